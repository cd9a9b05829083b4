/*
 * Turns the answers of single items into the yes or no decisions used when two stores are
 * compared. The two require functions raise on a missing answer, and the modified and changed
 * tests go through them, so a broken item stops the run instead of passing as unchanged.
 */
#include "tandrel/items/detail/MSItemRules.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"

namespace ms::detail {

fnd::String requireUuid(const MSItemProtocol* item)
{
    // A null item takes the same path as an empty uuid, so one test catches both.
    fnd::String uuid = item ? item->uuid() : fnd::String();
    if (uuid.isEmpty())
        fnd::raise(fnd::NSInternalInconsistencyException, fnd::String("Object does not implement uuid"));
    return uuid;
}

std::optional<fnd::Date> requireLastModifiedDate(const MSItemProtocol& item)
{
    if (!item.answersLastModifiedDate())
        fnd::raise(fnd::NSInternalInconsistencyException,
            fnd::format("Object (%@) does not implement lastModifiedDate", objectOf(&item)));
    return item.lastModifiedDate();
}

bool isModifiedSince(const MSItemProtocol& item, const std::optional<fnd::Date>& since)
{
    return isLater(requireLastModifiedDate(item), since);
}

bool isChangedSince(const MSItemProtocol& item, const std::optional<fnd::Date>& since)
{
    // The date is asked first, so a container without lastModifiedDate raises even if
    // childModified would have said YES.
    if (isModifiedSince(item, since))
        return true;
    auto* container = dynamic_cast<const MSContainerProtocol*>(&item);
    return container && container->answersChildModified() && container->childModified();
}

bool isNewSince(const MSItemProtocol& item, const std::optional<fnd::Date>& since)
{
    if (!since || !item.answersCreationDate())
        return true;
    std::optional<fnd::Date> created = item.creationDate();
    // The comparison is strict: with a last sync on day 10, an item made on day 12 is new, while
    // one made on day 8 or exactly at the sync date is not.
    return !created || *created > *since;
}

} // namespace ms::detail
