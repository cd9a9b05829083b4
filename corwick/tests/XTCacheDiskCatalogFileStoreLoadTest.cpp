// Load on a disk catalog store: several threads request, write, remove (with
// the page pinned or not, through the store or a control request) and purge
// through one cache, a fixed number of operations each. Every page's data
// carries its key and a version; each thread owns its keys, so it knows which
// version every read must see: none may be lost (a fresh fill where a write
// should be), stale (an older or removed version) or empty. A few keys shared
// by all threads are only checked to hold some whole page of their own key.
// At the end the file, opened again, holds every key's last version.

#include "CacheStoresTestSupport.hpp"
#include "FilesTestFolder.hpp"

#include "corwick/cache/XTCacheControlRequest.hpp"
#include "corwick/cache/XTCacheDiskCatalogFileStore.hpp"
#include "corwick/cache/XTCachePageIndexProvider.hpp"
#include "corwick/cache/XTCatalogFile.hpp"
#include "corwick/cache/XTCatalogFileHandle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace cachestorestest;

namespace {

constexpr int kThreads = 4;
constexpr int kKeysPerThread = 12;
constexpr int kSharedKeys = 4;
constexpr int kSharedBase = 1000; // ids of the shared keys
constexpr int kOperationsPerThread = 500;
constexpr uint32_t kDataBytes = 3000;
constexpr uint32_t kMagic = 0x4c4f4144;

// The head of a page's data; the rest is a filler byte made from the head.
struct Stamp {
    uint32_t magic;
    int32_t id;
    uint32_t version; // 0: the factory's fill
    uint32_t check;
};

uint32_t checkOf(int32_t id, uint32_t version) { return kMagic ^ uint32_t(id) * 2654435761u ^ version; }
uint8_t fillerOf(int32_t id, uint32_t version) { return uint8_t(id * 31 + version * 7 + 1); }

std::vector<uint8_t> dataFor(int id, uint32_t version)
{
    std::vector<uint8_t> data(kDataBytes, fillerOf(id, version));
    const Stamp stamp { kMagic, id, version, checkOf(id, version) };
    std::memcpy(data.data(), &stamp, sizeof stamp);
    return data;
}

// Writes the data at the start of the page's memory; releasing the focus saves it.
bool writeData(XTCachePage& page, const std::vector<uint8_t>& data)
{
    fnd::Ref<XTCacheMemory> memory = page.backing();
    if (!memory)
        return false;
    uint32_t written = 0;
    memory->lockFocus();
    memory->rewindStream();
    const bool ok = memory->writeStream(data.data(), uint32_t(data.size()), &written)
        && written == data.size();
    memory->unlockFocusForPage(&page);
    return ok;
}

// Fills a page with version 0 of its key.
class LoadFactory final : public XTCacheFactory {
    FND_CLASS(LoadFactory, XTCacheFactory)
    static fnd::Ref<LoadFactory> create() { return fnd::Ref<LoadFactory>::adopt(new LoadFactory()); }
    bool canHandleRequest(XTCacheRequest* request) override { return dynamic_cast<TestRequest*>(request); }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        return DiskPage::createWithKey(request->key(), kDataBytes);
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(XTCache*, XTCacheStore*, XTCacheRequest* request,
        XTCachePageRef* intoPageRef) override
    {
        auto* key = dynamic_cast<TestKey*>(request->key().get());
        return key && writeData(*intoPageRef->page(), dataFor(key->id(), 0));
    }

private:
    LoadFactory() = default;
};

// An administrative request that marks the page of its key removed.
FND_DEFINE_CLASS(LoadFactory)

struct Counts {
    std::atomic<int> reads { 0 };
    std::atomic<int> lost { 0 }; // a fresh fill where a version was written
    std::atomic<int> stale { 0 }; // another version than the last one written, or a removed one
    std::atomic<int> empty { 0 }; // no page, or no whole page of data
    std::atomic<int> foreign { 0 }; // data that is not a whole page of the key
};

enum class Seen { Version, Empty, Foreign };

// What the page holds: the version of a whole page of its key, or why not.
Seen readPage(XTCachePage& page, int id, uint32_t* version)
{
    fnd::Ref<XTCacheMemory> memory = page.backing();
    if (!memory || !page.isReady())
        return Seen::Empty;
    memory->lockFocus();
    Seen seen = Seen::Empty;
    const uint8_t* bytes = memory->dataPtr();
    if (bytes && memory->memoryLength() == kDataBytes) {
        Stamp stamp;
        std::memcpy(&stamp, bytes, sizeof stamp);
        seen = Seen::Foreign;
        if (stamp.magic == kMagic && stamp.id == id && stamp.check == checkOf(id, stamp.version)) {
            const uint8_t filler = fillerOf(id, stamp.version);
            bool whole = true;
            for (uint32_t i = sizeof stamp; whole && i < kDataBytes; ++i)
                whole = bytes[i] == filler;
            if (whole) {
                *version = stamp.version;
                seen = Seen::Version;
            }
        }
    } else if (bytes && memory->memoryLength() != 0) {
        seen = Seen::Foreign;
    }
    memory->unlockFocusForPage(&page);
    return seen;
}

// Tallies one read of a key whose last written version is `expected`.
void tally(Counts& counts, Seen seen, uint32_t version, uint32_t expected)
{
    counts.reads.fetch_add(1);
    if (seen == Seen::Empty)
        counts.empty.fetch_add(1);
    else if (seen == Seen::Foreign)
        counts.foreign.fetch_add(1);
    else if (version != expected)
        (version == 0 ? counts.lost : counts.stale).fetch_add(1);
}

// Tallies what a reference (or its absence) shows of the key.
void tallyRead(Counts& counts, const fnd::Ref<XTCachePageRef>& ref, int id, uint32_t expected)
{
    uint32_t version = 0;
    const Seen seen = ref ? readPage(*ref->page(), id, &version) : Seen::Empty;
    tally(counts, seen, version, expected);
}

struct LoadCache {
    explicit LoadCache(const fnd::Ref<XTCatalogFileHandle>& handle, const char* name)
        : cache(XTCache::createWithName(fnd::String(name)))
    {
        cache->addCacheFactory(LoadFactory::create());
        cache->addCacheStore(XTCacheDiskCatalogFileStore::createWithCatalogFileHandle(handle));
    }
    ~LoadCache() { cache->shutdown(); }
    fnd::Ref<XTCachePageRef> request(int id)
    {
        auto request = TestRequest::create(id, true);
        return cache->newObjectForRequest(request.get());
    }
    fnd::Ref<XTCache> cache;
};

} // namespace

TEST(XTCacheDiskCatalogFileStoreLoad, RequestsWritesRemovalsAndPurgesLoseNothing)
{
    FilesTestFolder folder;
    auto provider = XTCachePageIndexProvider::createWithCachePageClass(XTCachePageClass::of<DiskPage>());
    provider->setCompareFunction(&DiskPage::compare);
    const fnd::String path(folder.path("load.catalog").c_str());
    auto file = XTCatalogFile::createWithPath(path, provider);
    ASSERT_TRUE(file);
    auto handle = XTCatalogFileHandle::createWithFile(file);

    Counts counts;
    Counts shared;
    // The last version written to each owned key (0 after a removal); the
    // version counters only grow, so a resurrected write is told apart.
    std::array<std::array<uint32_t, kKeysPerThread>, kThreads> expected {};
    std::array<std::array<uint32_t, kKeysPerThread>, kThreads> written {};
    {
        LoadCache load(handle, "DiskCatalogLoad");
        auto worker = [&](int t) {
            std::mt19937 random(4200 + t);
            auto& mine = expected[t];
            auto& counter = written[t];
            auto check = [&](int k, const fnd::Ref<XTCachePageRef>& ref) {
                tallyRead(counts, ref, k * kThreads + t, mine[k]);
            };
            for (int op = 0; op < kOperationsPerThread; ++op) {
                const int k = int(random() % kKeysPerThread);
                const int id = k * kThreads + t;
                const uint32_t choice = random() % 100;
                if (choice < 30) { // read
                    check(k, load.request(id));
                } else if (choice < 55) { // write a new version
                    fnd::Ref<XTCachePageRef> ref = load.request(id);
                    if (ref && writeData(*ref->page(), dataFor(id, ++counter[k])))
                        mine[k] = counter[k];
                } else if (choice < 65) { // remove, not pinned
                    load.cache->removeCachedObjectForKey(TestKey::create(id));
                    mine[k] = 0;
                } else if (choice < 70) { // a control request removes it
                    load.cache->administrativeRequest(RemovingControlRequest::create(id).get());
                    mine[k] = 0;
                } else if (choice < 82) { // remove while pinned; a newer page follows
                    fnd::Ref<XTCachePageRef> old = load.request(id);
                    load.cache->removeCachedObjectForKey(TestKey::create(id));
                    mine[k] = 0;
                    fnd::Ref<XTCachePageRef> newer = load.request(id);
                    check(k, newer);
                    if (newer && writeData(*newer->page(), dataFor(id, ++counter[k])))
                        mine[k] = counter[k];
                    newer = nullptr;
                    if (old) // written after its removal: must never be seen
                        writeData(*old->page(), dataFor(id, ++counter[k]));
                    old = nullptr;
                    check(k, load.request(id));
                } else if (choice < 90) { // purge: pages leave the store, data stays on disk
                    load.cache->purgeAllStores();
                } else { // a shared key
                    const int sharedId = kSharedBase + int(random() % kSharedKeys);
                    const uint32_t sharedChoice = random() % 3;
                    if (sharedChoice == 0) {
                        load.cache->removeCachedObjectForKey(TestKey::create(sharedId));
                    } else if (fnd::Ref<XTCachePageRef> ref = load.request(sharedId)) {
                        uint32_t version = 1000000u + uint32_t(t * kOperationsPerThread + op);
                        if (sharedChoice == 1)
                            writeData(*ref->page(), dataFor(sharedId, version));
                        else if (readPage(*ref->page(), sharedId, &version) == Seen::Foreign)
                            shared.foreign.fetch_add(1);
                    }
                }
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(worker, t);
        for (auto& thread : threads)
            thread.join();

        // Once more each key, from the pages and then from the disk.
        for (int pass = 0; pass < 2; ++pass) {
            for (int t = 0; t < kThreads; ++t) {
                for (int k = 0; k < kKeysPerThread; ++k) {
                    const int id = k * kThreads + t;
                    tallyRead(counts, load.request(id), id, expected[t][k]);
                }
            }
            load.cache->purgeAllStores();
        }
    }

    // A new cache on the file opened again finds every key's last version.
    handle = nullptr;
    file->closeNow();
    file = XTCatalogFile::createWithPath(path, provider);
    ASSERT_TRUE(file);
    handle = XTCatalogFileHandle::createWithFile(file);
    {
        LoadCache again(handle, "DiskCatalogLoad Again");
        for (int t = 0; t < kThreads; ++t) {
            for (int k = 0; k < kKeysPerThread; ++k) {
                const int id = k * kThreads + t;
                tallyRead(counts, again.request(id), id, expected[t][k]);
            }
        }
    }
    handle = nullptr;
    file->closeNow();

    EXPECT_GT(counts.reads.load(), kThreads * kOperationsPerThread / 4);
    EXPECT_EQ(counts.lost.load(), 0);
    EXPECT_EQ(counts.stale.load(), 0);
    EXPECT_EQ(counts.empty.load(), 0);
    EXPECT_EQ(counts.foreign.load(), 0);
    EXPECT_EQ(shared.foreign.load(), 0);
}
