// The engine's caches: the build of the five caches with their stores,
// policies, warehouses and maintenance thread; a repeated build; the host's
// tier-2 caches and the choice among them; purges and removal.

#include "fixtures/FacadeTestEngine.hpp"

#include "ostrite/core/engine/DGTier2Cache.hpp"
#include "ostrite/core/engine/OstriteMessages.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCache64BitWarehouse.hpp"
#include "corwick/cache/XTCacheBackingPool.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCacheCOWFactory.hpp"
#include "corwick/cache/XTCacheLRUEvictionPolicy.hpp"
#include "corwick/cache/XTCacheStore.hpp"
#include "corwick/threads/XTThread.hpp"
#include "ci/Context.hpp"
#include "ci/Image.hpp"
#include "ci/RenderSettings.hpp"
#include "fnd/Data.hpp"
#include "fnd/ClassInfo.hpp"
#include "testing/Eventually.hpp"

#include <cstdlib>

using facadetest::engine;

namespace {

// An LRU policy that counts the purges and key removals reaching it.
class FacadeCountingPolicy final : public XTCacheLRUEvictionPolicy {
    FND_CLASS(FacadeCountingPolicy, XTCacheLRUEvictionPolicy)
    static fnd::Ref<FacadeCountingPolicy> create() { return fnd::Ref<FacadeCountingPolicy>::adopt(new FacadeCountingPolicy()); }
    // Counts first and then forwards to the LRU policy, so eviction still takes place and the
    // tests observe real behaviour. The removal override below works the same way.
    void purgeCache(XTObject* cache, XTCachePageHost* store) override
    {
        ++purges;
        XTCacheLRUEvictionPolicy::purgeCache(cache, store);
    }
    void removeCachedObjectsForKey(const XTCacheKey& key) override
    {
        ++removals;
        XTCacheLRUEvictionPolicy::removeCachedObjectsForKey(key);
    }
    // Atomic because a purge sent as a message runs on another thread while the test thread polls
    // the count.
    std::atomic<int> purges { 0 };
    std::atomic<int> removals { 0 };

private:
    FacadeCountingPolicy() = default;
};

// A host tier-2 cache: it answers whether it handles a request and the
// longest edge it could give, and keeps one store over a counting policy.
class FacadeHostTier2Cache final : public XTCache, public DGTier2Cache {
    FND_CLASS(FacadeHostTier2Cache, XTCache)
    static fnd::Ref<FacadeHostTier2Cache> create(const char* name, bool handles, uint64_t edge)
    {
        // The policy and store are attached only after initWithName succeeds; on failure the
        // caller gets null and the half-built cache is released with the local reference.
        auto cache = fnd::Ref<FacadeHostTier2Cache>::adopt(new FacadeHostTier2Cache(handles, edge));
        if (!cache->initWithName(fnd::String(name)))
            return nullptr;
        // The same policy object is kept here and given to the store, so a test can read through
        // the cache the counts that the store's purges and removals produce.
        cache->policy = FacadeCountingPolicy::create();
        cache->addCacheStore(XTCacheStore::createWithEvictionPolicy(cache->policy, nullptr));
        return cache;
    }
    // Counts each question, which lets a test prove that a request was routed without consulting
    // the host at all.
    bool canHandleRequest(DGImageRequest*) override
    {
        ++questions;
        return handles_;
    }
    // The edge is fixed at creation and ignores the request, so the outcome of a choice depends
    // only on the order and values of the caches a test adds.
    uint64_t longestEdgeForRequest(DGImageRequest*) override { return edge_; }
    fnd::Ref<XTCacheRequest> newTier2Request(DGImageRequest*) override { return nullptr; }
    fnd::Ref<XTCacheRequest> newEmbeddedJPEGRequest(DGImageRequest*) override { return nullptr; }
    void rotatedImageForKey(DGImageKey*) override { }

    fnd::Ref<FacadeCountingPolicy> policy;
    std::atomic<int> questions { 0 };

private:
    FacadeHostTier2Cache(bool handles, uint64_t edge)
        : handles_(handles)
        , edge_(edge)
    {
    }
    bool handles_;
    uint64_t edge_;
};

// Builds a request whose region starts at the origin, so its size is exactly the width and height
// passed in. The choice tests compare that size before and after to see whether the request was
// re-keyed.
fnd::Ref<DGImageRequest> facadeRequestOfSize(uint64_t width, uint64_t height)
{
    return DGImageRequest::createWithKey(
        DGImageKey::createWithExtent(DGRect_st { { 0, 0 }, { width, height } }, 0, kDGFormatRGBA8, nullptr));
}

// One row of the expected layout: a cache, the name it is registered under, and the names of its
// two stores in chain order, RAM first.
struct FacadeExpectedCache {
    fnd::Ref<XTCache> cache;
    const char* name;
    const char* ramStore;
    const char* virtualStore;
};

} // namespace

FND_DEFINE_CLASS(FacadeCountingPolicy)
FND_DEFINE_CLASS(FacadeHostTier2Cache)

TEST(OstriteCaches, BuildsFiveNamedCachesOverTheTwoWarehouses)
{
    Ostrite& facade = engine();
    // This one thread is later compared by identity with the maintenance thread of both warehouses
    // and of each cache, so a second thread with the same name and priorities would still fail.
    fnd::Ref<XTThread> maintenance = facade.cacheMaintenanceThread();
    ASSERT_TRUE(maintenance);
    EXPECT_EQ(maintenance->name(), fnd::String("Ostrite Maintenance Thread"));
    EXPECT_EQ(maintenance->priority(), 0);
    EXPECT_EQ(maintenance->diskPriority(), 3);
    EXPECT_TRUE(maintenance->isRunning());

    auto ram = XTCache32BitWarehouse::defaultWarehouse();
    auto virt = XTCache64BitWarehouse::defaultWarehouse();
    // These exact values hold only while no other test leaves the default warehouses at another
    // size, which is why the repeated-build test puts the capacities back before it ends.
    EXPECT_EQ(ram->capacityInBytes(), facadetest::kRAMCapacity);
    EXPECT_EQ(virt->capacityInBytes(), facadetest::kVirtualCapacity);
    EXPECT_FLOAT_EQ(ram->flushRate(), 20.0f);
    EXPECT_FLOAT_EQ(virt->flushRate(), 30.0f);
    EXPECT_EQ(ram->maintenanceThread(), maintenance);
    EXPECT_EQ(virt->maintenanceThread(), maintenance);

    const FacadeExpectedCache expected[] = {
        { facade.tier1Cache(), "Ostrite Tier 1 Cache", "Tier1 RAM", "Tier1 Virtual" },
        { facade.masterCache(), "Ostrite Master Cache", "Master RAM", "Master Virtual" },
        { facade.proxyCache(), "Ostrite Proxy Cache", "Proxy RAM", "Proxy Virtual" },
        { facade.renderCache(), "Ostrite Render Cache", "Render RAM", "Render Virtual" },
        { facade.tier3Cache(), "Ostrite Tier 3 Cache", "Tier3 RAM", "Tier3 Virtual" },
    };
    // The trace puts the cache's name in any failure message, since the same checks run for five
    // rows.
    for (const FacadeExpectedCache& c : expected) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.cache);
        EXPECT_EQ(c.cache->name(), fnd::String(c.name));
        // The lookup by name has to return the very object that the accessor returned, not an
        // equal one.
        EXPECT_EQ(facade.cacheForName(c.name), c.cache);
        EXPECT_EQ(c.cache->maintenanceThread(), maintenance);
        // Walks the chain from its head: the RAM store, then the virtual store as its successor,
        // then nothing. Each ASSERT guards the dereferences that follow it.
        fnd::Ref<XTCacheStore> ramStore = c.cache->storeChain();
        ASSERT_TRUE(ramStore);
        EXPECT_EQ(ramStore->name(), fnd::String(c.ramStore));
        EXPECT_EQ(ramStore->warehouse(), fnd::Ref<XTCacheWarehouse>(ram));
        // The two levels differ in policy: the RAM store accepts purgeable and interpolated
        // objects, and the virtual store behind it refuses both.
        EXPECT_TRUE(ramStore->evictionPolicy()->acceptPurgableObjects());
        EXPECT_TRUE(ramStore->evictionPolicy()->acceptInterpolatedObjects());
        fnd::Ref<XTCacheStore> virtualStore = ramStore->successor();
        ASSERT_TRUE(virtualStore);
        EXPECT_EQ(virtualStore->name(), fnd::String(c.virtualStore));
        EXPECT_EQ(virtualStore->warehouse(), fnd::Ref<XTCacheWarehouse>(virt));
        EXPECT_FALSE(virtualStore->evictionPolicy()->acceptPurgableObjects());
        EXPECT_FALSE(virtualStore->evictionPolicy()->acceptInterpolatedObjects());
        EXPECT_FALSE(virtualStore->successor());
    }
    EXPECT_FALSE(facade.cacheForName("No Such Cache"));
    // The master cache copies on write through the core services' factory.
    fnd::Ref<XTCacheBroker> broker = facade.masterCache()->brokerChain();
    // The factory may sit anywhere in the broker chain, so the loop visits every broker and
    // remembers a match instead of fixing a position.
    bool hasCOW = false;
    for (; broker; broker = broker->successor())
        hasCOW = hasCOW || broker->factory()->isKindOfClass(XTCacheCOWFactory::staticClass());
    EXPECT_TRUE(hasCOW);
}

// Takes references to the existing cache, store, broker chain and thread, builds again, and
// compares by identity. Objects that were rebuilt with the same names would fail, because callers
// may still hold the first ones.
TEST(OstriteCaches, SecondBuildChangesOnlyTheCapacities)
{
    Ostrite& facade = engine();
    fnd::Ref<XTCache> tier1 = facade.tier1Cache();
    fnd::Ref<XTCacheStore> store = tier1->storeChain();
    fnd::Ref<XTCacheBroker> brokers = facade.masterCache()->brokerChain();
    fnd::Ref<XTThread> maintenance = facade.cacheMaintenanceThread();
    // The factors 3 and 5 differ from each other and from 1, so an ignored call cannot pass as a
    // change of capacity.
    facade.initializeCachesRAMCapacity(3 * facadetest::kRAMCapacity, 5 * facadetest::kVirtualCapacity);
    EXPECT_EQ(XTCache32BitWarehouse::defaultWarehouse()->capacityInBytes(), 3 * facadetest::kRAMCapacity);
    EXPECT_EQ(XTCache64BitWarehouse::defaultWarehouse()->capacityInBytes(), 5 * facadetest::kVirtualCapacity);
    EXPECT_EQ(facade.tier1Cache(), tier1);
    EXPECT_EQ(facade.tier1Cache()->storeChain(), store);
    EXPECT_EQ(facade.masterCache()->brokerChain(), brokers);
    EXPECT_EQ(facade.cacheMaintenanceThread(), maintenance);
    EXPECT_EQ(facade.cacheForName("Ostrite Tier 1 Cache"), tier1);
    // The warehouses are process-wide defaults and this test is not isolated, so the original
    // capacities are restored for the tests that share the process.
    facade.initializeCachesRAMCapacity(facadetest::kRAMCapacity, facadetest::kVirtualCapacity);
}

TEST(OstriteCaches, NothingIsAvailableBeforeItIsCached)
{
    Ostrite& facade = engine();
    // A null request has to be answered with false instead of being dereferenced; the next line
    // asks the same of a valid request whose image was never cached.
    EXPECT_FALSE(facade.isImageAvailable(nullptr));
    EXPECT_FALSE(facade.isImageAvailable(facadeRequestOfSize(640, 480).get()));
}

// The tier-2 list lives as long as the facade, so each sequence runs in a
// process of its own.
TEST(OstriteTier2, ChoiceWalksTheListInOrder)
{
    // Traces the choice step by step on one growing list. With edges 1024, 2048 and 2048 the
    // longest wins, and on the tie the cache added first is kept. Fitting 4000 by 3000 into 2048
    // scales by 0.512, giving 2048 by 1536. The handler is added last and with an edge of only 16,
    // so its win shows that handling a request outranks both order and size. The last additions
    // must leave the list at four.
    FACADE_RUN_ISOLATED({
        Ostrite& facade = engine();
        // No tier-2 cache: the tier-3 cache, the key unchanged.
        auto request = facadeRequestOfSize(4000, 3000);
        fnd::Ref<XTCacheKey> before = request->key();
        EXPECT_EQ(facade.tier2CacheForRequest(request.get()), facade.tier3Cache());
        EXPECT_TRUE(request->key()->isEqual(*before));

        // None handles the request: the one with the longest edge, the request
        // re-keyed to its region fitted in that square.
        auto small = FacadeHostTier2Cache::create("Host Small", false, 1024);
        auto large = FacadeHostTier2Cache::create("Host Large", false, 2048);
        auto equal = FacadeHostTier2Cache::create("Host Equal", false, 2048);
        facade.addTier2Cache(small);
        facade.addTier2Cache(large);
        facade.addTier2Cache(equal);
        EXPECT_EQ(facade.tier2Caches().size(), 3u);
        EXPECT_EQ(facade.cacheForName("Host Large"), fnd::Ref<XTCache>(large));
        EXPECT_EQ(facade.tier2CacheForRequest(request.get()), fnd::Ref<XTCache>(large));
        EXPECT_EQ(request->size().width, 2048u);
        EXPECT_EQ(request->size().height, 1536u);
        EXPECT_EQ(request->imageKey()->resolution().width, 2048u);
        EXPECT_EQ(request->imageKey()->format(), kDGFormatRGBA8);
        EXPECT_EQ(request->rotation(), 0);

        // A cache that handles it wins over every edge, and the key stays.
        auto handler = FacadeHostTier2Cache::create("", true, 16);
        facade.addTier2Cache(handler);
        EXPECT_EQ(facade.tier2Caches().size(), 4u);
        auto other = facadeRequestOfSize(300, 200);
        EXPECT_EQ(facade.tier2CacheForRequest(other.get()), fnd::Ref<XTCache>(handler));
        EXPECT_EQ(other->size().width, 300u);

        // A tier-3 request never asks the host.
        const int asked = handler->questions.load();
        other->setIsTier3Request(true);
        EXPECT_EQ(facade.tier2CacheForRequest(other.get()), facade.tier3Cache());
        EXPECT_EQ(handler->questions.load(), asked);

        // Caches that do not adopt the protocol are ignored.
        facade.addTier2Cache(XTCache::createWithName("Not A Tier 2 Cache"));
        facade.addTier2Cache(nullptr);
        EXPECT_EQ(facade.tier2Caches().size(), 4u);
        EXPECT_FALSE(facade.cacheForName("Not A Tier 2 Cache"));
    });
}

// An edge of zero means the cache can supply nothing, so being the only entry in the list is not
// enough to be chosen.
TEST(OstriteTier2, EdgesOfZeroAreNeverChosen)
{
    // The request goes to the tier-3 cache and must keep its 800 pixel width: fitting it into a
    // square of edge zero would leave no image to ask for. Isolation keeps this host cache out of
    // the list that other tests see.
    FACADE_RUN_ISOLATED({
        Ostrite& facade = engine();
        facade.addTier2Cache(FacadeHostTier2Cache::create("Host Empty", false, 0));
        auto request = facadeRequestOfSize(800, 600);
        EXPECT_EQ(facade.tier2CacheForRequest(request.get()), facade.tier3Cache());
        EXPECT_EQ(request->size().width, 800u);
    });
}

// Follows one counter in the tier-1 cache and one in a host cache through a direct purge, a purge
// by message, key removals and a shutdown. The counts are cumulative, so each expected value
// depends on the steps before it.
TEST(OstritePurge, PurgesEveryCacheOfTheTableAndRemovesTier2Keys)
{
    // The custom policy is set before the caches are built, because a repeated build changes only
    // the capacities and would leave the tier-1 store with its earlier policy. The message is
    // handled on another thread, hence the polling for 2. Tier-1 removals reach 2 from one
    // single-key call and one list of one key, while the host stays at 1. shutdownImminent alone
    // does not mark the host cache; the purge after it does. That state is process-wide, so it
    // must not leak into other tests.
    FACADE_RUN_ISOLATED({
        Ostrite& facade = facadetest::startedEngine();
        auto tier1Policy = FacadeCountingPolicy::create();
        facade.setCustomTier1EvictionPolicy(tier1Policy);
        facade.initializeCachesRAMCapacity(facadetest::kRAMCapacity, facadetest::kVirtualCapacity);
        EXPECT_EQ(facade.tier1Cache()->storeChain()->evictionPolicy(), fnd::Ref<XTCacheEvictionPolicy>(tier1Policy));
        auto host = FacadeHostTier2Cache::create("Host Purged", false, 512);
        facade.addTier2Cache(host);

        facade.purgeAllCaches();
        EXPECT_EQ(tier1Policy->purges.load(), 1);
        EXPECT_EQ(host->policy->purges.load(), 1);

        // The purge message does the same on the general thread.
        XTMessage::sendMessageWithCategory(kDGCategory, kDG_PurgeAllCaches);
        EXPECT_TRUE(lumtest::eventually([&] { return host->policy->purges.load() == 2; }));
        EXPECT_TRUE(lumtest::eventually([&] { return tier1Policy->purges.load() == 2; }));

        // Removing tier-2 objects reaches every tier-2 cache; tier-1 removal the tier-1 cache.
        auto key = DGImageKey::createWithExtent(DGRect_st { { 0, 0 }, { 64, 64 } }, 0, kDGFormatARGB8, nullptr);
        facade.uncacheTier2Objects({ key });
        EXPECT_EQ(host->policy->removals.load(), 1);
        facade.uncacheTier1Object(key);
        facade.uncacheTier1Objects({ key });
        EXPECT_EQ(tier1Policy->removals.load(), 2);
        EXPECT_EQ(host->policy->removals.load(), 1);

        // Once shutting down, a purge also marks each cache.
        EXPECT_FALSE(DGEngineIsShuttingDown());
        facade.shutdownImminent();
        EXPECT_TRUE(facade.isShuttingDown());
        EXPECT_TRUE(DGEngineIsShuttingDown());
        EXPECT_FALSE(host->isShuttingDown());
        facade.purgeAllCaches();
        EXPECT_TRUE(host->isShuttingDown());
        EXPECT_TRUE(facade.tier1Cache()->isShuttingDown());
        EXPECT_TRUE(facade.renderCache()->isShuttingDown());
    });
}

// Renders a blur so that the stage buffer pool holds something, then expects a full purge to bring
// it to zero.
TEST(OstritePurge, AlsoReleasesTheStageBuffersKeptBetweenRenders)
{
    Ostrite& facade = engine();
    // The bitmap has 300 * 4 = 1200 bytes per row and 200 rows, 240000 bytes in all; the output
    // buffer takes the same size and row stride.
    std::vector<uint8_t> bytes(size_t(300) * 200 * 4, 128);
    auto image = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), 300 * 4, { 300, 200 },
        ci::kCIFormatRGBA8, nullptr)
                     ->imageByGaussianBlur(4);
    std::vector<uint8_t> out(bytes.size());
    ASSERT_TRUE(ci::Context::create()->render(*image, out.data(), 300 * 4, fnd::makeRect(0, 0, 300, 200), ci::kCIFormatRGBA8, nullptr));
    // Without this check the zero expected after the purge would also hold if the render had kept
    // nothing.
    EXPECT_GT(ci::renderBufferPoolBytes(), 0u);
    facade.purgeAllCaches();
    EXPECT_EQ(ci::renderBufferPoolBytes(), 0u);
}

// The cold purge empties the caches as the full one does but keeps the memory
// kept for later renders; the full purge then releases that too.
TEST(OstritePurge, ACachedImagesPurgeKeepsTheBackingPoolAndStageBuffers)
{
    // Both kinds of kept memory are filled before anything is purged: a blur leaves stage buffers,
    // and a block of twice kMinimumBytes is handed to the backing pool under a limit of 64 << 20 =
    // 67108864 bytes. The pool owns that block from then on, so the test does not free it. The
    // baselines are read after the filling and asserted to be non-zero, so equality after the
    // first purge means that nothing was released. Both policies count 1 and then 2, showing that
    // the two purges reach the caches alike and differ only in the kept memory.
    FACADE_RUN_ISOLATED({
        Ostrite& facade = facadetest::startedEngine();
        auto tier1Policy = FacadeCountingPolicy::create();
        facade.setCustomTier1EvictionPolicy(tier1Policy);
        facade.initializeCachesRAMCapacity(facadetest::kRAMCapacity, facadetest::kVirtualCapacity);
        auto host = FacadeHostTier2Cache::create("Host Cold", false, 512);
        facade.addTier2Cache(host);

        std::vector<uint8_t> bytes(size_t(300) * 200 * 4, 128);
        auto image = ci::Image::imageWithBitmapData(fnd::Data::create(bytes.data(), bytes.size()), 300 * 4, { 300, 200 },
            ci::kCIFormatRGBA8, nullptr)
                         ->imageByGaussianBlur(4);
        std::vector<uint8_t> out(bytes.size());
        ASSERT_TRUE(ci::Context::create()->render(
            *image, out.data(), 300 * 4, fnd::makeRect(0, 0, 300, 200), ci::kCIFormatRGBA8, nullptr));
        XTCacheBackingPool::setLimit(size_t(64) << 20);
        XTCacheBackingPool::release(
            std::malloc(XTCacheBackingPool::kMinimumBytes * 2), XTCache32BitWarehouse::defaultWarehouse()->backingAccount());
        const size_t kept = XTCacheBackingPool::keptBytes();
        const size_t stage = ci::renderBufferPoolBytes();
        ASSERT_GE(kept, XTCacheBackingPool::kMinimumBytes * 2);
        ASSERT_GT(stage, 0u);

        facade.purgeCachedImages();
        EXPECT_EQ(tier1Policy->purges.load(), 1);
        EXPECT_EQ(host->policy->purges.load(), 1);
        EXPECT_EQ(XTCacheBackingPool::keptBytes(), kept);
        EXPECT_EQ(ci::renderBufferPoolBytes(), stage);

        facade.purgeAllCaches();
        EXPECT_EQ(tier1Policy->purges.load(), 2);
        EXPECT_EQ(host->policy->purges.load(), 2);
        EXPECT_EQ(XTCacheBackingPool::keptBytes(), 0u);
        EXPECT_EQ(ci::renderBufferPoolBytes(), 0u);
    });
}
