// Pages on disk: the page index provider, the catalog-file memory and the
// disk catalog store, down to a page that is filled, saved, and read back
// after its file was closed and opened again; and removals, which take a
// key's entry out of the file once and never the entry of a later page.

#include "CacheStoresTestSupport.hpp"
#include "FilesTestFolder.hpp"

#include "corwick/cache/XTCacheCatalogFileMemory.hpp"
#include "corwick/cache/XTCacheControlRequest.hpp"
#include "corwick/cache/XTCacheDiskCatalogFileStore.hpp"
#include "corwick/cache/XTCachePageIndexProvider.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"
#include "fnd/Format.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace cachestorestest;

namespace {

// Fills a page with its key's pattern through the memory's stream.
class DiskFactory final : public XTCacheFactory {
    FND_CLASS(DiskFactory, XTCacheFactory)
    static fnd::Ref<DiskFactory> create() { return fnd::Ref<DiskFactory>::adopt(new DiskFactory()); }
    bool canHandleRequest(XTCacheRequest* request) override { return dynamic_cast<TestRequest*>(request); }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        return DiskPage::createWithKey(request->key(), kPageBytes);
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest* request,
        XTCachePageRef* intoPageRef) override
    {
        calls.fetch_add(1);
        auto* key = dynamic_cast<TestKey*>(request->key().get());
        fnd::Ref<XTCacheMemory> backing = intoPageRef->page()->backing();
        if (!key || !backing)
            return false;
        const std::vector<uint8_t> bytes(kPageBytes, patternFor(key->id()));
        uint32_t written = 0;
        backing->lockFocusForUpdate();
        backing->rewindStream();
        const bool ok = backing->writeStream(bytes.data(), kPageBytes, &written) && written == kPageBytes;
        backing->unlockFocusForPage(intoPageRef->page());
        return ok;
    }
    std::atomic<int> calls { 0 };

private:
    DiskFactory() = default;
};

FND_DEFINE_CLASS(DiskFactory)

fnd::Ref<XTCachePageIndexProvider> diskProvider()
{
    auto provider = XTCachePageIndexProvider::createWithCachePageClass(XTCachePageClass::of<DiskPage>());
    provider->setCompareFunction(&DiskPage::compare);
    return provider;
}

// The bytes a page's memory holds after taking the focus.
std::string contentsOf(XTCachePage& page)
{
    fnd::Ref<XTCacheMemory> memory = page.backing();
    if (!memory)
        return "(no backing)";
    memory->lockFocus();
    std::string bytes = memory->bytes() ? std::string(reinterpret_cast<const char*>(memory->bytes()), memory->memoryLength())
                                        : std::string("(no bytes)");
    memory->unlockFocusForPage(&page);
    return bytes;
}

// Writes the text as the page's whole data; the release of the focus saves it.
void writeText(XTCachePage& page, const std::string& text)
{
    fnd::Ref<XTCacheMemory> memory = page.backing();
    ASSERT_TRUE(memory);
    uint32_t written = 0;
    memory->lockFocus();
    memory->rewindStream();
    EXPECT_TRUE(memory->writeStream(text.data(), uint32_t(text.size()), &written));
    memory->unlockFocusForPage(&page);
}

// A page's contents, with a whole fill of its key's pattern written short.
std::string shownContentsOf(XTCachePage& page, int id)
{
    std::string text = contentsOf(page);
    return text == std::string(kPageBytes, char(patternFor(id))) ? std::string("(fill)") : text;
}

// The ways a cached key is removed.
struct RemovalRoad {
    const char* label;
    std::function<void(XTCache&, int)> remove;
};

const RemovalRoad kRemovalRoads[] = {
    { "removeCachedObjectForKey",
        [](XTCache& cache, int id) { cache.removeCachedObjectForKey(TestKey::create(id)); } },
    { "removeCachedObjectsForRequest",
        [](XTCache& cache, int id) {
            cache.removeCachedObjectsForRequest(TestRequest::create(id, true).get());
        } },
    { "a control request that marks the page removed",
        [](XTCache& cache, int id) {
            cache.administrativeRequest(RemovingControlRequest::create(id).get());
        } },
};

class XTCacheDiskCatalogFileStoreTest : public ::testing::Test {
protected:
    void open()
    {
        file = XTCatalogFile::createWithPath(fnd::String(path.c_str()), diskProvider());
        ASSERT_TRUE(file);
        handle = XTCatalogFileHandle::createWithFile(file);
    }
    void close()
    {
        handle = nullptr;
        file->closeNow();
        file = nullptr;
    }
    // A page of the store's file with a catalog memory, not in any cache.
    fnd::Ref<DiskPage> looseDiskPage(int id)
    {
        auto page = DiskPage::createWithKey(TestKey::create(id), kPageBytes);
        page->setBacking(XTCacheCatalogFileMemory::createWithCatalogFileHandle(handle, page.get()));
        return page;
    }
    fnd::Ref<fnd::Object> lookup(int id)
    {
        return file->newIdentifierWithSearchCriteria(TestRequest::create(id, true));
    }

    // A cache that fills pages with their key's pattern, over a disk store on the file.
    struct DiskCache {
        fnd::Ref<XTCache> cache;
        fnd::Ref<DiskFactory> factory;
        fnd::Ref<XTCacheDiskCatalogFileStore> store;
        ~DiskCache()
        {
            if (!cache->isShuttingDown())
                cache->shutdown();
        }
        fnd::Ref<XTCachePageRef> request(int id)
        {
            auto request = TestRequest::create(id, true);
            return cache->newObjectForRequest(request.get());
        }
    };
    std::unique_ptr<DiskCache> diskCache()
    {
        auto made = std::make_unique<DiskCache>();
        made->cache = XTCache::createWithName(fnd::String(fnd::format("DiskStoreTest %d", ++caches)));
        made->factory = DiskFactory::create();
        made->cache->addCacheFactory(made->factory);
        made->store = XTCacheDiskCatalogFileStore::createWithCatalogFileHandle(handle);
        made->cache->addCacheStore(made->store);
        return made;
    }
    // What a new cache on the file, opened again, reads for the key.
    std::string readAfterReopening(int id)
    {
        close();
        open();
        auto again = diskCache();
        fnd::Ref<XTCachePageRef> ref = again->request(id);
        std::string text = ref ? shownContentsOf(*ref->page(), id) : std::string("(nothing)");
        EXPECT_EQ(again->factory->calls.load(), 0) << "the key should be on disk";
        return text;
    }

    FilesTestFolder folder;
    std::string path = folder.path("pages.catalog");
    fnd::Ref<XTCatalogFile> file;
    fnd::Ref<XTCatalogFileHandle> handle;
    int caches = 0;
};

} // namespace

TEST(XTCachePageIndexProvider, AnswersForItsPageClass)
{
    auto provider = diskProvider();
    EXPECT_EQ(provider->indexEntrySize(), 32u);
    EXPECT_EQ(provider->version(), 3u);
    EXPECT_EQ(provider->dataType(), 9u);

    uint8_t entry[32] = {};
    sXTSetIndexCapacityFN(entry, 4096);
    void* buffer = nullptr;
    ASSERT_EQ(provider->dataPointer(&buffer, entry), 4096u);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + 4096),
        std::vector<uint8_t>(4096, 0));
    EXPECT_TRUE(provider->releaseDataPointer(buffer, entry));
    sXTSetIndexCapacityFN(entry, 0);
    EXPECT_EQ(provider->dataPointer(&buffer, entry), 0u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(provider->dataPointer(nullptr, entry), 0u);

    // Anything but a cache request or a page is not the provider's.
    EXPECT_FALSE(provider->newSearchIdentifierForCriteria(TestKey::create(1)));
    EXPECT_FALSE(provider->newSearchIndexEntryForIdentifier(TestKey::create(1)));
    EXPECT_FALSE(provider->initializeEntry(entry, TestKey::create(1)));
    EXPECT_FALSE(provider->updateEntry(entry, TestKey::create(1)));
    EXPECT_FALSE(provider->newIdentifierForIndexEntry(nullptr, 3, 9));
    EXPECT_FALSE(provider->verifyIndexEntry(nullptr, entry));

    // A request becomes a search page of the class; a page its search entry.
    auto search = fnd::dynamicRefCast<DiskPage>(provider->newSearchIdentifierForCriteria(TestRequest::create(42, true)));
    ASSERT_TRUE(search);
    EXPECT_EQ(dynamic_cast<TestKey*>(search->key().get())->id(), 42);
    XTIndexEntryBuffer searchEntry = provider->newSearchIndexEntryForIdentifier(search);
    ASSERT_TRUE(searchEntry);
    auto made = fnd::dynamicRefCast<DiskPage>(provider->newIdentifierForIndexEntry(searchEntry.get(), 3, 9));
    ASSERT_TRUE(made);
    EXPECT_EQ(dynamic_cast<TestKey*>(made->key().get())->id(), 42);
    EXPECT_TRUE(provider->verifyIndexEntry(searchEntry.get(), searchEntry.get()));
    EXPECT_FALSE(provider->newIdentifierForIndexEntry(searchEntry.get(), 2, 9)); // another version

    // A copy is a page provider of the same class, functions and unit size.
    provider->setFixedUnitSize(64);
    auto copy = fnd::dynamicRefCast<XTCachePageIndexProvider>(provider->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fixedUnitSize(), 64u);
    EXPECT_EQ(copy->indexEntrySize(), 32u);
    EXPECT_EQ(std::memcmp(copy->indexEntryFunctions(), provider->indexEntryFunctions(), sizeof(XTIndexEntryFunctions)), 0);
}

TEST_F(XTCacheDiskCatalogFileStoreTest, MemorySavesOnReleaseAndLoadsOnFocus)
{
    open();
    auto page = looseDiskPage(7);
    fnd::Ref<XTCacheMemory> memory = page->backing();
    EXPECT_EQ(memory->capacity(), 8192u);
    EXPECT_EQ(memory->bytes(), nullptr);

    // No block yet: the focus gives a fresh zero-filled one.
    memory->lockFocus();
    ASSERT_TRUE(memory->bytes());
    EXPECT_EQ(memory->memoryLength(), 0u);
    EXPECT_EQ(memory->bytes()[8191], 0);
    uint32_t written = 0;
    ASSERT_TRUE(memory->writeStream("0123456789", 10, &written));
    EXPECT_TRUE(page->isModified());
    // Writing in the middle ends the data where the write ends.
    memory->rewindStream();
    int64_t moved = 0;
    memory->advanceStream(4, &moved);
    ASSERT_TRUE(memory->writeStream("ab", 2, &written));
    EXPECT_EQ(memory->memoryLength(), 6u);
    // advanceStream never moves back; truncating changes nothing.
    memory->advanceStream();
    EXPECT_EQ(memory->streamPosition(), 6);
    EXPECT_TRUE(memory->truncateLength(1));
    EXPECT_EQ(memory->capacity(), 8192u);
    memory->unlockFocusForPage(page.get());

    // Saved, no longer modified, and given back (the page is not pinned).
    EXPECT_FALSE(page->isModified());
    EXPECT_EQ(memory->bytes(), nullptr);
    EXPECT_TRUE(lookup(7));
    EXPECT_EQ(contentsOf(*page), "0123ab");

    EXPECT_TRUE(memory->description().hasPrefix(fnd::String("<XTCacheCatalogFileMemory:0x")));
}

TEST_F(XTCacheDiskCatalogFileStoreTest, CapacityGrowsIntoANewBlockKeepingTheData)
{
    open();
    auto page = looseDiskPage(8);
    fnd::Ref<XTCacheMemory> memory = page->backing();
    const std::string big(10000, 'q');
    uint32_t written = 0;
    memory->lockFocusForUpdate();
    ASSERT_TRUE(memory->writeStream("head", 4, &written));
    ASSERT_TRUE(memory->writeStream(big.data(), uint32_t(big.size()), &written));
    EXPECT_EQ(memory->capacity(), 12288u);
    EXPECT_EQ(memory->memoryLength(), 10004u);
    // Reserving answers what it achieved (it grows the capacity and says so).
    EXPECT_TRUE(memory->reserveLength(20000));
    EXPECT_EQ(memory->capacity(), 20480u);
    EXPECT_TRUE(memory->reserveLength(100));
    memory->unlockFocusForPage(page.get());
    EXPECT_EQ(contentsOf(*page), "head" + big);
}

TEST_F(XTCacheDiskCatalogFileStoreTest, FailedSaveKeepsTheModifiedFlagAndTheBytes)
{
    open();
    auto page = looseDiskPage(9);
    fnd::Ref<XTCacheMemory> memory = page->backing();
    uint32_t written = 0;
    page->refuseUpdates = true; // the provider cannot refresh the entry: the save fails
    memory->lockFocus();
    ASSERT_TRUE(memory->writeStream("precious", 8, &written));
    memory->unlockFocusForPage(page.get());
    EXPECT_TRUE(page->isModified());
    ASSERT_TRUE(memory->bytes()); // the only copy stays

    page->refuseUpdates = false;
    memory->lockFocus();
    memory->unlockFocusForPage(page.get());
    EXPECT_FALSE(page->isModified());
    EXPECT_EQ(memory->bytes(), nullptr);
    EXPECT_EQ(contentsOf(*page), "precious");
}

TEST_F(XTCacheDiskCatalogFileStoreTest, RemovedPageLosesItsEntryEvenWithoutBytes)
{
    open();
    auto page = looseDiskPage(10);
    fnd::Ref<XTCacheMemory> memory = page->backing();
    uint32_t written = 0;
    memory->lockFocus();
    memory->writeStream("x", 1, &written);
    memory->unlockFocusForPage(page.get());
    ASSERT_TRUE(lookup(10));
    ASSERT_EQ(memory->bytes(), nullptr);

    page->setIsRemoved(true);
    memory->unloadDataForPage(nullptr);
    EXPECT_FALSE(lookup(10));
    // A search with something that is not a request finds nothing.
    EXPECT_FALSE(file->newIdentifierWithSearchCriteria(TestKey::create(10)));
}

TEST_F(XTCacheDiskCatalogFileStoreTest, PageFilledThroughTheStoreReadsBackAfterReopening)
{
    open();
    {
        auto cache = XTCache::createWithName(fnd::String("DiskStoreTest"));
        auto factory = DiskFactory::create();
        cache->addCacheFactory(factory);
        auto store = XTCacheDiskCatalogFileStore::createWithCatalogFileHandle(handle);
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->warehouse());
        cache->addCacheStore(store);
        for (int id : { 3, 4 }) {
            auto request = TestRequest::create(id, true);
            fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
            ASSERT_TRUE(ref);
            EXPECT_TRUE(ref->isReady());
            EXPECT_FALSE(ref->page()->isModified());
            EXPECT_EQ(store->bytesUsed(), 0u); // pages on disk are not counted
        }
        EXPECT_EQ(factory->calls.load(), 2);
        cache->shutdown();
    }
    close();

    open();
    auto cache = XTCache::createWithName(fnd::String("DiskStoreTest Again"));
    auto factory = DiskFactory::create();
    cache->addCacheFactory(factory);
    auto store = XTCacheDiskCatalogFileStore::createWithCatalogFileHandle(handle);
    cache->addCacheStore(store);
    auto request = TestRequest::create(4, true);
    fnd::Ref<XTCachePageRef> ref = cache->newObjectForRequest(request.get());
    ASSERT_TRUE(ref);
    EXPECT_TRUE(ref->isReady());
    EXPECT_EQ(factory->calls.load(), 0); // found on disk, not made again
    EXPECT_EQ(contentsOf(*ref->page()), std::string(kPageBytes, char(patternFor(4))));
    // A key the file never held is made by the factory.
    auto missing = TestRequest::create(5, true);
    EXPECT_TRUE(cache->newObjectForRequest(missing.get()));
    EXPECT_EQ(factory->calls.load(), 1);
    ref = nullptr;
    cache->shutdown();
}

TEST_F(XTCacheDiskCatalogFileStoreTest, RemovedKeyIsFilledAfreshNotReadBack)
{
    int id = 20;
    for (const auto& road : kRemovalRoads) {
        SCOPED_TRACE(road.label);
        ++id;
        open();
        {
            auto disk = diskCache();
            fnd::Ref<XTCachePageRef> ref = disk->request(id);
            ASSERT_TRUE(ref);
            writeText(*ref->page(), "removed version");
            ref = nullptr; // not pinned when removed
            ASSERT_TRUE(lookup(id));

            road.remove(*disk->cache, id);
            EXPECT_FALSE(lookup(id)) << "the entry should go with the page";
            ref = disk->request(id);
            ASSERT_TRUE(ref);
            EXPECT_EQ(disk->factory->calls.load(), 2);
            EXPECT_EQ(shownContentsOf(*ref->page(), id), "(fill)");
        }
        EXPECT_EQ(readAfterReopening(id), "(fill)");
        close();
    }
}

TEST_F(XTCacheDiskCatalogFileStoreTest, PinnedRemovedPageNeverTakesALaterPagesEntry)
{
    // Between the removal and the last release of the removed page, a newer
    // page of the key is written and saved: in the same cache, or in a new
    // cache on the same file after the first one shut down.
    int id = 40;
    for (const auto& road : kRemovalRoads) {
        for (const bool sameCache : { true, false }) {
            SCOPED_TRACE(std::string(road.label)
                + (sameCache ? ", same cache" : ", new cache after shutdown"));
            ++id;
            open();
            {
                auto first = diskCache();
                fnd::Ref<XTCachePageRef> old = first->request(id);
                ASSERT_TRUE(old);
                writeText(*old->page(), "removed version");
                road.remove(*first->cache, id);
                EXPECT_FALSE(lookup(id));

                std::unique_ptr<DiskCache> second;
                if (!sameCache) {
                    first->cache->shutdown();
                    second = diskCache();
                }
                DiskCache& later = sameCache ? *first : *second;
                fnd::Ref<XTCachePageRef> newer = later.request(id);
                ASSERT_TRUE(newer);
                ASSERT_NE(newer->page(), old->page());
                EXPECT_EQ(later.factory->calls.load(), sameCache ? 2 : 1);
                EXPECT_EQ(shownContentsOf(*newer->page(), id), "(fill)");
                writeText(*newer->page(), "newer version");
                EXPECT_FALSE(newer->page()->isModified());
                newer = nullptr;

                // The removed page's holder still reads and writes its bytes,
                // which reach the file no more.
                EXPECT_EQ(contentsOf(*old->page()), "removed version");
                writeText(*old->page(), "written after the removal");
                EXPECT_EQ(contentsOf(*old->page()), "written after the removal");
                old = nullptr; // the last release of the removed page
                // A shut-down cache runs no more passes: what it still held
                // (the removed page, which holds the store) is let go by hand.
                if (!sameCache)
                    first->cache->purgeAllStores();

                later.cache->purgeAllStores(); // finishes the removed page, lets go of the newer one
                EXPECT_TRUE(lookup(id));
                newer = later.request(id);
                ASSERT_TRUE(newer);
                EXPECT_EQ(contentsOf(*newer->page()), "newer version");
                EXPECT_EQ(later.factory->calls.load(), sameCache ? 2 : 1);
            }
            EXPECT_EQ(readAfterReopening(id), "newer version");
            close();
        }
    }
}

TEST_F(XTCacheDiskCatalogFileStoreTest, RekeyedPageStandsForItsNewKey)
{
    open();
    auto disk = diskCache();
    fnd::Ref<XTCachePageRef> moved = disk->request(30);
    ASSERT_TRUE(moved);
    writeText(*moved->page(), "thirty");
    moved->page()->setKey(TestKey::create(31));
    writeText(*moved->page(), "thirty-one");
    moved = nullptr;
    ASSERT_TRUE(lookup(31));

    // Key 30 is made again from its entry and written anew.
    fnd::Ref<XTCachePageRef> stayed = disk->request(30);
    ASSERT_TRUE(stayed);
    EXPECT_EQ(contentsOf(*stayed->page()), "thirty");
    writeText(*stayed->page(), "thirty again");
    stayed = nullptr;

    disk->cache->removeCachedObjectForKey(TestKey::create(31));
    EXPECT_FALSE(lookup(31));
    ASSERT_TRUE(lookup(30));
    disk->cache->purgeAllStores();
    stayed = disk->request(30);
    ASSERT_TRUE(stayed);
    EXPECT_EQ(contentsOf(*stayed->page()), "thirty again");
    EXPECT_EQ(disk->factory->calls.load(), 1);
    stayed = nullptr;
    disk.reset();
    EXPECT_EQ(readAfterReopening(30), "thirty again");
}
