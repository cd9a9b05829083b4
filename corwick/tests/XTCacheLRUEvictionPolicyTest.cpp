// Eviction policies: LRU filing, lookup, eviction order, removal, intake from
// an upper store, and the persistent policy.

#include "CacheTestSupport.hpp"

#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"
#include "corwick/cache/XTCachePersistentPolicy.hpp"
#include "corwick/messaging/XTMessage.hpp"

#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

using cachetest::FakeStore;
using cachetest::TestKey;
using cachetest::TestPage;

namespace {

// Exercises the eviction policies against a fake store, checking which pages stay filed, which are
// found, and which lose their backing. The fixture ties one LRU policy to one store; its helpers
// file a page and also return it, so a test can still inspect the page after the policy has let it
// go. A lookup is not neutral: it refreshes the page's recency and may move it between the
// purgable and non-purgable lists, so the order of calls decides what is evicted next. A reference
// from newCachePageRef pins a page until it is cleared, and that decides whether eviction, purge
// and removal can finish.
struct LRUFixture : ::testing::Test {
    LRUFixture()
    {
        policy->setStore(store.get());
    }
    // A ready, backed page of the store filed with the policy.
    fnd::Ref<TestPage> file(const char* name, uint32_t size = 1, bool purgable = false, const char* group = "")
    {
        auto page = TestPage::create(name, size, purgable, group);
        page->setStore(store);
        store->allocCachePageBacking(page.get(), nullptr);
        page->setIsReady(true);
        // A null error means the page was filed. EXPECT is needed here because ASSERT returns
        // without a value, which does not compile in a function that returns one.
        EXPECT_FALSE(policy->addPage(page, nullptr));
        return page;
    }
    // The default asks for a non-purgable page, which turns a purgable page it finds into a
    // non-purgable one. Pass true to leave such a page in its list.
    fnd::Ref<XTCachePage> lookup(const char* name, bool purgable = false)
    {
        auto request = XTCacheRequest::createWithKey(TestKey::create(name));
        request->setIsPurgable(purgable);
        return policy->newCachePageLookupForRequest(*request);
    }
    // Sizes with exact byte totals (pages keep their set size).
    fnd::Ref<TestPage> fileSized(const char* name, uint32_t bytes, bool purgable)
    {
        auto page = TestPage::create(name, 1, purgable);
        page->setRequiredSize(bytes);
        page->setStore(store);
        EXPECT_FALSE(policy->addPage(page, nullptr));
        return page;
    }

    // Declared before the policy so that it is destroyed after it: members go in reverse order,
    // and the policy was given a raw pointer to this store.
    fnd::Ref<FakeStore> store = FakeStore::create();
    fnd::Ref<XTCacheLRUEvictionPolicy> policy = XTCacheLRUEvictionPolicy::create();
};

} // namespace

TEST_F(LRUFixture, DuplicateKeyIsRefusedUnlessTheFiledPageIsRemoved)
{
    auto first = file("a");
    auto again = TestPage::create("a");
    auto error = policy->addPage(again, nullptr);
    ASSERT_TRUE(error);
    EXPECT_TRUE(XTIsCacheError(error.get(), kXTCacheDuplicateKey));
    EXPECT_EQ(error->severity(), 3u);
    // Only the page's flag changes; the policy is not told. The next add must therefore notice
    // that the filed page is dead and replace it, which keeps the count at 1 instead of 2.
    first->setIsRemoved(true);
    EXPECT_FALSE(policy->addPage(again, nullptr));
    EXPECT_EQ(policy->count(), 1u);
    EXPECT_EQ(lookup("a").get(), again.get());
}

TEST_F(LRUFixture, MaximumCountEvictsTheLeastRecentBeforeFiling)
{
    policy->setMaxObjectCount(2);
    auto a = file("a");
    auto b = file("b");
    lookup("a"); // b is now the least recent
    auto c = file("c");
    EXPECT_EQ(policy->count(), 2u);
    EXPECT_EQ(store->purged.load(), 1);
    // The local reference keeps the page object alive after eviction, so its lost backing can be
    // checked.
    EXPECT_FALSE(b->backing());
    EXPECT_FALSE(lookup("b"));
    EXPECT_TRUE(lookup("a"));
    EXPECT_TRUE(lookup("c"));
}

TEST_F(LRUFixture, PinnedBackPageOfTwoIsNotEvictedAndStays)
{
    auto front = file("front", 1, true);
    auto back = file("back", 1, true);
    // Makes "back" the least recent. The lookup is purgable so that both pages stay in one list;
    // otherwise the choice between lists would come into play as well.
    lookup("front", true);
    auto ref = back->newCachePageRef();
    // The policy reports busy and does not take the unpinned front page instead, so a caller
    // cannot expect a retry to make progress while the pin lasts.
    EXPECT_EQ(policy->evictPage(), kXTEvictBusy);
    EXPECT_EQ(policy->count(), 2u);
    EXPECT_TRUE(back->backing());
    ref = nullptr;
    EXPECT_EQ(policy->evictPage(), kXTEvictEvicted); // still the back page
    EXPECT_FALSE(back->backing());
    EXPECT_TRUE(front->backing());
    EXPECT_EQ(policy->evictPage(), kXTEvictEvicted);
    EXPECT_EQ(policy->evictPage(), kXTEvictNothing);
}

// The purgable share of all bytes picks the list. 10 of 110 bytes is about 9%, so the non-purgable
// page goes; 20 of 120 is about 17%, so the purgable one goes; 10 of 10 leaves no other choice.
// These cases place the switch between 9% and 17% without fixing it exactly.
TEST_F(LRUFixture, ListChoiceFollowsThePurgableShare)
{
    const struct {
        uint32_t purgable, nonPurgable;
        const char* first;
    } cases[] = { { 10, 100, "keep" }, { 20, 100, "drop" }, { 10, 0, "drop" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.purgable);
        auto policy = XTCacheLRUEvictionPolicy::create();
        auto store = FakeStore::create();
        policy->setStore(store.get());
        auto drop = TestPage::create("drop", 1, true);
        drop->setRequiredSize(c.purgable);
        policy->addPage(drop, nullptr);
        fnd::Ref<TestPage> keep;
        if (c.nonPurgable) {
            keep = TestPage::create("keep", 1, false);
            keep->setRequiredSize(c.nonPurgable);
            policy->addPage(keep, nullptr);
        }
        EXPECT_EQ(policy->purgableBytes(), c.purgable);
        EXPECT_EQ(policy->nonPurgableBytes(), c.nonPurgable);
        ASSERT_EQ(policy->evictPage(), kXTEvictEvicted);
        const bool dropGone = !policy->newCachePageOnLookupForRequest(
            *XTCacheRequest::createWithKey(TestKey::create("drop")));
        // An eviction was already confirmed, so if "drop" is still found, "keep" must be the page
        // that went.
        EXPECT_EQ(dropGone, std::string(c.first) == "drop");
    }
}

TEST_F(LRUFixture, NonPurgableLookupMovesAPurgablePageAndItsBytes)
{
    auto page = fileSized("a", 300, true);
    EXPECT_EQ(policy->purgableBytes(), 300u);
    lookup("a", true);
    EXPECT_TRUE(page->isPurgable());
    // The page moves with its whole size: the purgable total falls from 300 to 0 and the other
    // rises from 0 to 300. List 1 is the non-purgable one.
    lookup("a", false);
    EXPECT_FALSE(page->isPurgable());
    EXPECT_EQ(policy->purgableBytes(), 0u);
    EXPECT_EQ(policy->nonPurgableBytes(), 300u);
    EXPECT_EQ(policy->bytesInList(1), 300u);
}

TEST_F(LRUFixture, HitRateCountsBackedPagesOnly)
{
    // With no lookups yet the rate is 0, not the result of a division by zero. Later, one hit in
    // two lookups gives 50, so the rate is a percentage.
    EXPECT_EQ(policy->cacheHitRate(), 0.0f);
    file("a");
    lookup("a");
    lookup("missing");
    EXPECT_FLOAT_EQ(policy->cacheHitRate(), 50.0f);
}

TEST_F(LRUFixture, RemovingAPinnedPageWaitsForItsLastReference)
{
    auto page = file("a");
    auto ref = page->newCachePageRef();
    // Removal has two stages. The page leaves the count and is marked at once, but while pinned it
    // waits among the removed pages with its backing intact, and a cleanup after the last
    // reference has gone frees it.
    policy->removeCachedObjectForKey(*TestKey::create("a"));
    EXPECT_TRUE(page->isRemoved());
    EXPECT_EQ(policy->count(), 0u);
    EXPECT_EQ(policy->removedPageCount(), 1u);
    policy->cleanupRemovedPages();
    EXPECT_TRUE(page->backing()); // still pinned
    ref = nullptr;
    policy->cleanupRemovedPages();
    EXPECT_EQ(policy->removedPageCount(), 0u);
    EXPECT_FALSE(page->backing());
    EXPECT_EQ(store->finalized.load(), 1);

    auto idle = file("b");
    policy->removeCachedObjectForKey(*TestKey::create("b"));
    EXPECT_FALSE(idle->backing()); // finished at once
    EXPECT_EQ(policy->removedPageCount(), 0u);
}

TEST_F(LRUFixture, SimilarKeysAndReKeying)
{
    file("a1", 1, false, "a");
    file("a2", 1, true, "a");
    auto other = file("b1", 1, false, "b");
    // No page is named "any", so the two matches come from the group "a" alone, one from each
    // list.
    auto request = XTCacheRequest::createWithKey(TestKey::create("any", "a"));
    EXPECT_EQ(policy->objectsSimilarToRequest(*request).size(), 2u);
    policy->removeCachedObjectsForKey(*TestKey::create("x", "a"));
    EXPECT_EQ(policy->count(), 1u);

    // The new key comes first and the old one second. The page must be filed again under the new
    // key, not just relabelled, or the lookup of "b2" would miss.
    policy->updateKey(TestKey::create("b2"), TestKey::create("b1"), other.get());
    EXPECT_EQ(static_cast<TestKey&>(*other->key()).name(), "b2");
    EXPECT_FALSE(lookup("b1"));
    EXPECT_EQ(lookup("b2").get(), other.get());
}

TEST_F(LRUFixture, PurgeKeepsModifiedPagesTheNextStoreRefuses)
{
    auto clean = file("clean");
    auto dirty = file("dirty");
    dirty->setIsModified(true);
    auto pinned = file("pinned");
    auto ref = pinned->newCachePageRef();
    // The clean page goes despite the refusal, as it holds no changes to pass on. The two left are
    // the modified page and the pinned one; both go once the refusal and the pin are lifted.
    store->refusePurge = true;
    policy->purgeCache(nullptr, store.get());
    EXPECT_EQ(policy->count(), 2u);
    EXPECT_FALSE(clean->backing());
    EXPECT_TRUE(dirty->backing());
    store->refusePurge = false;
    ref = nullptr;
    policy->purgeCache(nullptr, store.get());
    EXPECT_EQ(policy->count(), 0u);
    EXPECT_EQ(store->bytes.load(), 0);
}

// A background fill may show its page ready while it still holds the page
// lock and its own pin; the asker then lets go. A purge in that moment waits
// for the fill and purges the page once the fill's pin has gone (under the
// lock, its data unloaded there), instead of passing it over as in use.
TEST_F(LRUFixture, PurgeWaitsForAPageItsBackgroundFillShowedReady)
{
    auto page = file("shown");
    auto fillPin = page->newCachePageRef();
    page->setFulfillmentMessage(XTMessage::createWithCategory(1, 1));
    // An own reference keeps the memory alive after the page drops its backing, so the unload
    // counter stays readable.
    const fnd::Ref<XTCacheMemory> backing = page->backing();
    auto* memory = static_cast<cachetest::CountingMemory*>(backing.get());
    const int unloadsBefore = memory->unloads.load();
    page->lock(); // the fill, past showing the page ready
    std::thread purge([&] { policy->purgeCache(nullptr, store.get()); });
    // Contention proves that the purge has reached this page's lock; without this wait the count
    // below could be read before the purge began. EXPECT is used because an early return would
    // destroy a thread not yet joined, which ends the process.
    EXPECT_TRUE(lumtest::eventually([&] { return page->isLockContended(); }));
    EXPECT_EQ(policy->count(), 1u);
    // The pin must go before the unlock, so that the purge finds the page unpinned when it gets
    // the lock. Moving it in leaves no second reference here.
    page->releaseRefLockHeld(std::move(fillPin));
    EXPECT_EQ(memory->unloads.load(), unloadsBefore + 1); // the last pin unloaded under the lock held
    page->unlock();
    purge.join();
    EXPECT_EQ(policy->count(), 0u);
    EXPECT_FALSE(page->backing());

    // A page pinned by whoever asked for it stays, waited for or not.
    auto kept = file("kept");
    auto askerPin = kept->newCachePageRef();
    kept->setFulfillmentMessage(XTMessage::createWithCategory(1, 1));
    kept->lock();
    std::thread again([&] { policy->purgeCache(nullptr, store.get()); });
    EXPECT_TRUE(lumtest::eventually([&] { return kept->isLockContended(); }));
    kept->unlock();
    again.join();
    EXPECT_EQ(policy->count(), 1u);
    EXPECT_TRUE(kept->backing());
}

TEST_F(LRUFixture, IntakeFromAnUpperStore)
{
    auto upperStore = FakeStore::create();
    auto upper = TestPage::create("up", 10);
    upper->setStore(upperStore);
    upperStore->allocCachePageBacking(upper.get(), nullptr);
    upper->backing()->lockFocus();
    uint32_t written = 0;
    upper->backing()->writeStream("data", 4, &written);
    upper->backing()->unlockFocusForPage(nullptr);
    upper->setIsReady(true);
    upper->setIsModified(true);

    // Being filled: not taken.
    upper->setIsRequested(true);
    EXPECT_FALSE(policy->acceptFlushedPage(upper.get(), store.get()));
    upper->setIsRequested(false);

    // No memory below: refused, so the upper store keeps its only copy.
    store->failAllocation = true;
    // The caller holds the upper page's lock across the hand-down, here and for the flush below.
    upper->lock();
    EXPECT_FALSE(policy->acceptPurgedPage(upper.get(), store.get()));
    upper->unlock();
    EXPECT_TRUE(upper->isModified());
    EXPECT_EQ(policy->count(), 0u);
    store->failAllocation = false;

    upper->lock();
    EXPECT_TRUE(policy->acceptFlushedPage(upper.get(), store.get()));
    upper->unlock();
    // The duty to write the data on passes to the copy: the upper page becomes unmodified while
    // the new page below is marked modified.
    EXPECT_FALSE(upper->isModified());
    auto below = lookup("up");
    ASSERT_TRUE(below);
    EXPECT_NE(below.get(), upper.get());
    EXPECT_TRUE(below->isReady());
    EXPECT_TRUE(below->isModified()); // flows on down
    // The length is that of the 4 bytes written, not the size of 10 the page was created with.
    EXPECT_EQ(below->backing()->memoryLength(), 4u);

    // A purgable page is not wanted here: answered YES, nothing filed.
    policy->setAcceptPurgableObjects(false);
    auto purgable = TestPage::create("p", 1, true);
    EXPECT_TRUE(policy->acceptFlushedPage(purgable.get(), store.get()));
    EXPECT_FALSE(lookup("p"));
}

TEST(XTCachePersistentPolicy, FilesOnceAndNeverEvicts)
{
    auto policy = XTCachePersistentPolicy::create();
    auto store = FakeStore::create();
    policy->setStore(store.get());
    auto page = TestPage::create("a");
    EXPECT_FALSE(policy->addPage(page, nullptr));
    EXPECT_TRUE(XTIsCacheError(policy->addPage(TestPage::create("a"), nullptr).get(), kXTCacheDuplicateKey));
    // A page is filed and unpinned at this point, so the 0 does not come from an empty policy or a
    // busy page.
    EXPECT_EQ(policy->evictPage(), 0u);
    auto request = XTCacheRequest::createWithKey(TestKey::create("a"));
    EXPECT_EQ(policy->newCachePageLookupForRequest(*request).get(), page.get());
    policy->updateKey(TestKey::create("b"), TestKey::create("a"), page.get());
    EXPECT_EQ(static_cast<TestKey&>(*page->key()).name(), "b");
    // This pin lasts to the end of the test: it keeps the page through the purge, and then makes
    // the removal leave it among the removed pages instead of finishing it at once.
    auto ref = page->newCachePageRef();
    policy->purgeCache(nullptr, store.get());
    EXPECT_EQ(policy->count(), 1u); // pinned stays
    policy->removeCachedObjectForKey(*TestKey::create("b"));
    EXPECT_TRUE(page->isRemoved());
    EXPECT_EQ(policy->removedPageCount(), 1u);
    EXPECT_EQ(policy->count(), 0u);
}
