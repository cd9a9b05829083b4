// The default items, the exported keys and the item rules (uuid, dates,
// "changed", "new") that the pairs and the manager share.

#include "tandrel/items/MSConstants.hpp"
#include "tandrel/items/MSContainer.hpp"
#include "tandrel/items/MSMedia.hpp"
#include "tandrel/items/detail/MSItemRules.hpp"
#include "tandrel/manager/MSSyncManager.hpp"

#include "fnd/Exception.hpp"

#include <gtest/gtest.h>

namespace {

using ms::detail::isChangedSince;
using ms::detail::isNewSince;

// An item with settable dates; `answers` switches the optional messages off.
class DatedMedia final : public MSMedia {
public:
    // Sets the uuid to "M" so that the dates and the two flags are all a test has to vary. A
    // nullopt date stands for an item that answers the message but has no date to give.
    static fnd::Ref<DatedMedia> make(std::optional<fnd::Date> created, std::optional<fnd::Date> modified)
    {
        auto m = fnd::Ref<DatedMedia>::adopt(new DatedMedia());
        m->created = created;
        m->modified = modified;
        m->setUuid("M");
        return m;
    }
    // The flag and the date are kept apart so that "does not answer" can be told from "answers
    // nil". An item may hold Date(1) and still be treated as having no creation date once
    // answersCreation is false, which one row of NewOrDeleted relies on.
    bool answersCreationDate() const override { return answersCreation; }
    std::optional<fnd::Date> creationDate() const override { return created; }
    bool answersLastModifiedDate() const override { return answersModified; }
    std::optional<fnd::Date> lastModifiedDate() const override { return modified; }
    std::optional<fnd::Date> created, modified;
    bool answersCreation = true, answersModified = true;
};

} // namespace

TEST(MSConstants, KeepTheirValues)
{
    // The texts are written out as literals so that a changed value fails here. Note that the
    // prefix is not uniform: this key and the two error domains carry the leading k in their text,
    // while the other keys start with "MS".
    EXPECT_EQ(kMSChildMedia, "kMSChildMedia");
    EXPECT_EQ(kMSChildContainers, "MSChildContainers");
    EXPECT_EQ(kMSLocalErrorDomain, "kMSLocalErrorDomain");
    EXPECT_EQ(kMSRemoteErrorDomain, "kMSRemoteErrorDomain");
    EXPECT_EQ(kMSUuid, "MSUuid");
    EXPECT_EQ(kMSName, "MSName");
    EXPECT_EQ(kMSCreationDate, "MSCreationDate");
    EXPECT_EQ(kMSLastModifiedDate, "MSLastModifiedDate");
    EXPECT_EQ(kMSLastSyncDate, "MSLastSyncDate");
}

TEST(MSContainer, DefaultsAndFields)
{
    auto c = MSContainer::create();
    EXPECT_TRUE(c->answersCreationDate());
    // A new container answers the message and still has no date, so callers must check both the
    // answer and the optional.
    EXPECT_FALSE(c->creationDate());
    EXPECT_FALSE(c->lastModifiedDate());
    EXPECT_TRUE(c->answersChildModified());
    EXPECT_FALSE(c->childModified());
    EXPECT_EQ(c->contentsDelegate(), nullptr); // does not answer `containers`
    // mergeComplete returns an error reference, so false means that nothing failed, not that the
    // merge is unfinished.
    EXPECT_FALSE(c->mergeComplete());
    // childModified and modified are separate flags with separate setters, so each is set and read
    // back on its own.
    c->setChildModified(true);
    c->setModified(true);
    c->setName("Album");
    c->setUuid("U1");
    EXPECT_TRUE(c->childModified());
    EXPECT_TRUE(c->modified());
    EXPECT_EQ(c->name(), "Album");
    EXPECT_EQ(c->uuid(), "U1");
    EXPECT_STREQ(c->className().data(), "MSContainer");
}

TEST(MSContainer, RetainsItsManagerUntilItGoes)
{
    auto manager = MSSyncManager::create();
    // The starting count is measured instead of assumed, and the checks below are made relative to
    // it.
    const int32_t before = manager->retainCount();
    {
        auto c = MSContainer::create();
        c->setSyncManager(manager.get());
        c->setSyncManager(manager.get()); // same one: no second reference
        EXPECT_EQ(manager->retainCount(), before + 1);
        EXPECT_EQ(c->syncManager(), manager.get());
        auto m = MSMedia::create();
        m->setSyncManager(manager.get());
        // A media item takes a reference of its own, next to the container's: before + 2. Setting
        // the manager to null gives that reference back at once, without waiting for the item to
        // go.
        EXPECT_EQ(manager->retainCount(), before + 2);
        m->setSyncManager(nullptr);
        EXPECT_EQ(manager->retainCount(), before + 1);
    }
    // The end of the block destroyed the container, which returned its single reference. The media
    // item had already returned its own, so a second release on destruction would show here as
    // before - 1.
    EXPECT_EQ(manager->retainCount(), before);
}

TEST(MSItemRules, UuidIsRequired)
{
    auto m = MSMedia::create();
    try {
        // EXPECT_THROW cannot look at the name and reason, hence the try block. FAIL records a
        // fatal failure and returns without throwing, so the catch below cannot swallow it.
        ms::detail::requireUuid(m.get());
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::String(fnd::NSInternalInconsistencyException));
        EXPECT_EQ(e.reason(), "Object does not implement uuid");
    }
    // A null item is refused with the same exception type as an item without a uuid.
    EXPECT_THROW(ms::detail::requireUuid(nullptr), fnd::Exception);
    m->setUuid("X");
    EXPECT_EQ(ms::detail::requireUuid(m.get()), "X");
}

TEST(MSItemRules, MatchedItemsNeedLastModifiedDate)
{
    auto m = DatedMedia::make(std::nullopt, std::nullopt);
    // The switched-off flag is what raises the exception, not the nil date: with the flag on,
    // ChangedSince expects a nil date to count simply as unchanged.
    m->answersModified = false;
    try {
        isChangedSince(*m, fnd::Date(0));
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::String(fnd::NSInternalInconsistencyException));
        // The expected reason is formatted from the same item, so the check holds whatever text
        // the item's description gives.
        EXPECT_EQ(e.reason(), fnd::format("Object (%@) does not implement lastModifiedDate", m));
    }
}

// Unmatched items: only a known creation date at or before the last sync date
// makes an item a deletion on the other side.
TEST(MSItemRules, NewOrDeleted)
{
    const fnd::Date sync(1000);
    struct Case {
        const char* label;
        std::optional<fnd::Date> created;
        std::optional<fnd::Date> since;
        bool answers;
        bool isNew;
    } cases[] = {
        { "created after", fnd::Date(1001), sync, true, true },
        { "created before", fnd::Date(999), sync, true, false },
        { "created at", fnd::Date(1000), sync, true, false },
        { "nil creation date", std::nullopt, sync, true, true },
        { "does not answer creationDate", fnd::Date(1), sync, false, true },
        { "first synchronisation", fnd::Date(1), std::nullopt, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The modification date stays nil in every row, which shows that the answer rests on the
        // creation date alone.
        auto m = DatedMedia::make(c.created, std::nullopt);
        m->answersCreation = c.answers;
        EXPECT_EQ(isNewSince(*m, c.since), c.isNew);
    }
}

TEST(MSItemRules, ChangedSince)
{
    const fnd::Date sync(1000);
    // The comparison is strict: with a last sync at 1000, 1001 is a change and 1000 is not.
    // Without a last sync date a known modification date is enough, even -5, while a nil one still
    // means unchanged.
    EXPECT_TRUE(isChangedSince(*DatedMedia::make(std::nullopt, fnd::Date(1001)), sync));
    EXPECT_FALSE(isChangedSince(*DatedMedia::make(std::nullopt, fnd::Date(1000)), sync));
    EXPECT_FALSE(isChangedSince(*DatedMedia::make(std::nullopt, std::nullopt), sync));
    EXPECT_FALSE(isChangedSince(*DatedMedia::make(std::nullopt, std::nullopt), std::nullopt));
    EXPECT_TRUE(isChangedSince(*DatedMedia::make(std::nullopt, fnd::Date(-5)), std::nullopt));
    // A default container: nil dates, changed only through childModified.
    auto c = MSContainer::create();
    EXPECT_FALSE(isChangedSince(*c, sync));
    c->setChildModified(true);
    EXPECT_TRUE(isChangedSince(*c, sync));
}
