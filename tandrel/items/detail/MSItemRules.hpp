#pragma once
// The rules by which the library reads items: the required uuid, the
// required last-modified date of matched items, "later than the last sync
// date" and "changed since the last sync". Shared by the pairs and the manager.
// A nil last sync date stands for a first synchronisation: every date is then
// later than it. A nil date is never later than anything.
// Threads: pure functions.

#include "tandrel/items/MSProtocols.hpp"

#include "fnd/Date.hpp"
#include "fnd/String.hpp"

#include <optional>

namespace ms::detail {

/// The item's uuid; raises NSInternalInconsistencyException "Object does not
/// implement uuid" for a null item or a nil or empty uuid.
fnd::String requireUuid(const MSItemProtocol* item);

/// The item's last-modified date; raises NSInternalInconsistencyException
/// "Object (%@) does not implement lastModifiedDate" when it does not answer it.
std::optional<fnd::Date> requireLastModifiedDate(const MSItemProtocol& item);

/// `date` is later than `since` (isGreaterThan:); a nil `since` is a first sync.
inline bool isLater(const std::optional<fnd::Date>& date, const std::optional<fnd::Date>& since)
{
    if (!date)
        return false;
    return !since || *date > *since;
}

/// The item's last-modified date is later than `since`.
bool isModifiedSince(const MSItemProtocol& item, const std::optional<fnd::Date>& since);

/// Changed since `since`: modified since, or (for a container that answers it) childModified YES.
bool isChangedSince(const MSItemProtocol& item, const std::optional<fnd::Date>& since);

/// A new item on its side: created after `since`, with no creation date, or
/// on a first synchronisation. Never taken as deleted on the other side
/// without a known creation date.
bool isNewSince(const MSItemProtocol& item, const std::optional<fnd::Date>& since);

} // namespace ms::detail
