// Cache pages and page references: sizes, status, keys, pins, responses, copies.

#include "CacheTestSupport.hpp"

#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/threads/XTThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using cachetest::CountingMemory;
using cachetest::FakeStore;
using cachetest::TestKey;
using cachetest::TestPage;

namespace {

// Builds a request that is not synchronous, with a key object of its own, so requests of the same
// name match by key equality and not by pointer.
fnd::Ref<XTCacheRequest> asyncRequest(const char* name, bool aborted = false)
{
    auto r = XTCacheRequest::createWithKey(TestKey::create(name));
    r->setIsAborted(aborted);
    return r;
}

} // namespace

TEST(XTCachePage, RequiredSizeIsWholePages)
{
    const uint32_t page = XTCacheMemory::pageSize();
    auto p = TestPage::create("a", 1);
    // The size given at creation is rounded up to whole pages, while setRequiredSize below keeps
    // 5000 as it is and leaves the rounding to pageAlignedSize.
    EXPECT_EQ(p->requiredSize(), page);
    EXPECT_EQ(p->pageAlignedSize(), page);
    p->setRequiredSize(5000);
    EXPECT_EQ(p->requiredSize(), 5000u);
    // With pages of 4096 bytes this is (5000 + 4095) / 4096 = 2 pages, or 8192 bytes.
    EXPECT_EQ(p->pageAlignedSize(), ((5000 + page - 1) / page) * page);
    EXPECT_FALSE(XTCachePage::createWithKey(nullptr, 10));
}

TEST(XTCachePage, StatusStringNamesSetBitsInOrder)
{
    // The order of the names is fixed and does not follow the bit values: 0x21 gives "Data Ready"
    // for 0x20 before "REMOVED" for 0x1. Each name ends in a comma and a space. The custom flags
    // are the word shifted right by 16, so 0x30020 gives 0x3, with nothing after it.
    const struct {
        uint32_t word;
        const char* text;
    } cases[] = {
        { 0x0, "" },
        { 0x21, "Data Ready, REMOVED, " },
        { 0x2 | 0x8 | 0x40, "Backing Allocated, Data Requested, MODIFIED, " },
        { 0x380 | 0x10 | 0x4, "Data Purged, Data Interpolated, Synchronous, Aborted, Purgable, " },
        { 0x30020, "Data Ready, Custom Flags: 0x3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XTCacheStatusString(&c.word), fnd::String(c.text));
    }
}

TEST(XTCachePage, ReadyClearsRequestedAndCustomFlagsShareTheWord)
{
    auto p = TestPage::create("a");
    p->setIsRequested(true);
    p->setIsReady(true);
    EXPECT_TRUE(p->isReady());
    EXPECT_FALSE(p->isRequested());
    // Custom flags are a mask in the upper 16 bits. The value 3 sets the masks 1 and 2, so asking
    // for 2 answers true and asking for 4 answers false.
    p->setCustomFlag(3);
    EXPECT_EQ(p->status() >> 16, 3u);
    EXPECT_TRUE(p->isCustomFlagSet(2));
    EXPECT_FALSE(p->isCustomFlagSet(4));
}

// Showing a requested page ready clears the request in the same step: no
// thread ever sees the page both ready and requested (a purge that read it
// so would pass over a page its asker has already let go of).
TEST(XTCachePage, ReadyAndRequestedAreNeverSeenTogether)
{
    auto p = TestPage::create("a");
    std::atomic<bool> watching { false }, done { false };
    std::atomic<uint64_t> both { 0 };
    std::thread watcher([&] {
        watching.store(true);
        while (!done.load()) {
            // The word is read once and both bits are tested in that copy. Separate calls to
            // isReady and isRequested could fall on either side of a change and report a pair that
            // never existed.
            const uint32_t word = p->status();
            if ((word & kXTCachePageDataReady) && (word & kXTCachePageDataRequested))
                both.fetch_add(1);
        }
    });
    // Without this wait the loop could be over before the watcher first looks, and the test would
    // pass without having watched anything.
    while (!watching.load())
        std::this_thread::yield();
    for (int i = 0; i < 200000; ++i) {
        p->setIsRequested(true);
        p->setIsReady(true);
        // Ready is taken away before the next round, since setting the requested bit on a page
        // that is still ready would itself show both bits.
        p->setIsReady(false);
    }
    // The watcher loops until it sees this, so it has to be set before the join.
    done.store(true);
    watcher.join();
    EXPECT_EQ(both.load(), 0u);
    EXPECT_FALSE(p->isRequested());
}

TEST(XTCachePage, ModifiedListsThePageWithItsStore)
{
    auto store = FakeStore::create();
    auto p = TestPage::create("a");
    p->setIsModified(true); // no store: nothing to tell
    p->setStore(store);
    p->setIsModified(true);
    p->setIsModified(true);
    p->setIsModified(false);
    // Two of the calls count: both that set the mark while the store was attached, the repeated
    // one included. The call made before setStore and the one clearing the mark add nothing.
    EXPECT_EQ(store->flushListed.load(), 2);
    EXPECT_FALSE(p->isModified());
}

TEST(XTCachePage, SetKeyGoesThroughTheStoreOnlyForADifferentKey)
{
    auto store = FakeStore::create();
    auto p = TestPage::create("a");
    p->setStore(store);
    // This is a different key object with an equal value, so the store is not asked to rekey the
    // page.
    p->setKey(TestKey::create("a")); // equal by isEqualToKey
    EXPECT_EQ(store->rekeys.load(), 0);
    p->setKey(TestKey::create("b"));
    EXPECT_EQ(store->rekeys.load(), 1);
    EXPECT_EQ(static_cast<TestKey&>(*p->key()).name(), "b");

    auto alone = TestPage::create("c");
    // A page without a store has nobody to ask and takes the new key directly.
    alone->setKey(TestKey::create("d"));
    EXPECT_EQ(static_cast<TestKey&>(*alone->key()).name(), "d");
}

TEST(XTCachePage, ReferencesPinAndTheLastOneUnloadsOnce)
{
    auto p = TestPage::create("a");
    auto memory = CountingMemory::create(10);
    p->setBacking(memory);
    EXPECT_TRUE(p->isBackingAllocated());
    {
        auto first = p->newCachePageRef();
        // Copying a reference returns the same object and adds no pin, while newCachePageRef makes
        // another one that pins the page again. Three variables therefore give a pin count of 2.
        auto second = first->copy();
        EXPECT_EQ(second.get(), first.get());
        auto third = p->newCachePageRef();
        EXPECT_TRUE(p->isPinned());
        EXPECT_EQ(p->pinCount(), 2);
    }
    EXPECT_FALSE(p->isPinned());
    // Both pins went at the end of the block, but the memory is unloaded only when the count
    // reaches zero, so once and not twice.
    EXPECT_EQ(memory->unloads.load(), 1);
    p->setBacking(nullptr);
    EXPECT_FALSE(p->isBackingAllocated());
}

TEST(XTCachePage, SynchronousRequestsNeverWaitInTheList)
{
    auto p = TestPage::create("a");
    auto sync = asyncRequest("a");
    sync->setIsSynchronous(true);
    // A synchronous request is passed over here. The asynchronous one is added twice below but
    // listed once, which leaves a count of 1.
    p->addRequestToResponseList(sync);
    auto async = asyncRequest("a");
    p->addRequestToResponseList(async);
    p->addRequestToResponseList(async);
    EXPECT_EQ(p->responseCount(), 1u);
    // Sending the responses also empties the list, so a later completion does not answer the same
    // requests again.
    p->sendCompletedResponse();
    EXPECT_EQ(p->responseCount(), 0u);
}

TEST(XTCachePage, AbortStopsWorkOnlyWhenNobodyElseWaits)
{
    auto p = TestPage::create("a");
    auto gone = asyncRequest("a", true);
    auto waiting = asyncRequest("a");
    p->setIsRequested(true);
    EXPECT_FALSE(p->shouldAbortForRequest(waiting.get())); // not aborted

    p->addRequestToResponseList(gone);
    p->addRequestToResponseList(waiting);
    // The aborted request leaves the list, which goes from 2 entries to 1. The other still wants
    // the page, so work goes on and the requested mark stays.
    EXPECT_FALSE(p->shouldAbortForRequest(gone.get()));
    EXPECT_TRUE(p->isRequested());
    EXPECT_EQ(p->responseCount(), 1u);

    waiting->abort();
    // The call above took this request off the list, so it is put back. Now both listed requests
    // are aborted, and the work may stop.
    p->addRequestToResponseList(gone);
    EXPECT_TRUE(p->shouldAbortForRequest(gone.get()));
    EXPECT_FALSE(p->isRequested());

    p->setIsRequested(true);
    auto lone = TestPage::create("b");
    lone->setIsRequested(true);
    // With no response list there is nobody else to wait for, so one aborted request is enough to
    // stop the work and clear the mark.
    EXPECT_TRUE(lone->shouldAbortForRequest(gone.get())); // no list at all
    EXPECT_FALSE(lone->isRequested());
}

TEST(XTCachePage, CopyBackingDataCopiesAndMarksReadyAndModified)
{
    auto source = TestPage::create("a");
    source->setBacking(CountingMemory::create(2 * XTCacheMemory::pageSize()));
    auto memory = source->backing();
    memory->lockFocus();
    // 6000 bytes do not fit in one page of 4096, so the one-page target below has to grow during
    // the copy.
    const std::string text(6000, 'x');
    uint32_t written = 0;
    ASSERT_TRUE(memory->writeStream(text.data(), static_cast<uint32_t>(text.size()), &written));
    memory->unlockFocusForPage(nullptr);

    auto copy = fnd::staticRefCast<TestPage>(source->copyPage());
    // copyPage carries over neither the status bits nor the backing; the data needs the separate
    // call below.
    EXPECT_EQ(copy->status(), 0u);
    EXPECT_FALSE(copy->backing());
    EXPECT_FALSE(copy->copyBackingDataFromPage(*source, false)); // no backing yet
    EXPECT_FALSE(copy->isReady());

    auto store = FakeStore::create();
    copy->setStore(store);
    copy->setBacking(CountingMemory::create(1)); // too small: grows
    // The source is locked by the caller for the length of the copy, so its contents hold still
    // while they are read.
    source->lock();
    EXPECT_TRUE(copy->copyBackingDataFromPage(*source, false));
    source->unlock();
    EXPECT_TRUE(copy->isReady());
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(store->flushListed.load(), 1);
    ASSERT_EQ(copy->backing()->memoryLength(), 6000u);
    EXPECT_EQ(std::memcmp(copy->backing()->bytes(), text.data(), text.size()), 0);
    // The target goes from one page to two, and only that extra page is reported to the store;
    // setting the first backing was not counted.
    EXPECT_EQ(store->bytes.load(), int64_t(XTCacheMemory::pageSize())); // the growth was counted
}

TEST(XTCachePage, GrowingTheBackingKeepsDataOnlyWhenModified)
{
    const uint32_t page = XTCacheMemory::pageSize();
    auto store = FakeStore::create();
    auto p = TestPage::create("a", 1);
    p->setStore(store);
    p->setBacking(CountingMemory::create(1));
    auto memory = p->backing();
    memory->lockFocus();
    uint32_t written = 0;
    memory->writeStream("abc", 3, &written);
    memory->unlockFocusForPage(nullptr);

    // The mark makes the backing worth keeping: growing to page + 1 bytes rounds up to two pages
    // and the three bytes move along.
    p->setIsModified(true);
    p->setRequiredBackingSize(page + 1);
    EXPECT_EQ(p->requiredSize(), 2 * page);
    EXPECT_EQ(p->backing()->capacity(), 2 * page);
    EXPECT_EQ(p->backing()->memoryLength(), 3u);
    EXPECT_EQ(store->bytes.load(), int64_t(page));

    p->setIsModified(false);
    p->setRequiredBackingSize(3 * page);
    // An unmodified page loses its contents when it grows, so the length falls to 0 and the page
    // would have to be filled again. The store's count still rises by the third page.
    EXPECT_EQ(p->backing()->memoryLength(), 0u);
    EXPECT_EQ(store->bytes.load(), int64_t(2 * page));
    // The backing grows here but never shrinks: a request for 10 bytes leaves both the three pages
    // and the required size as they were.
    p->setRequiredBackingSize(10); // smaller and held: nothing changes
    EXPECT_EQ(p->requiredSize(), 3 * page);
}
