#pragma once
// Ostrite: the engine's facade and the host's way in. One shared instance
// exists per process, made by OstriteInit when the library loads. Starting
// the engine registers its vocabulary (error objects, message category and
// tasks, pixel-format tables), reads the tuning defaults, and, when the host
// asks, builds the five named page caches over the core services' two memory
// warehouses with the factories that fill misses and the cache maintenance
// thread. The facade turns image requests into images whose providers read
// the cache chosen for the request's kind (OstriteRequests.cpp), renders
// whole images on the host's async render thread, registers and chooses
// among the host's tier-2 caches,
// removes and purges cached objects, runs background initialisation on the
// general thread, tells the host when the operation plug-ins have loaded,
// and holds the per-process tuning values other engine parts read.
// To the parts below it, it is their DGEngineServices (engine/DGEngineServices.hpp).
// Ownership: the shared instance lives for the process. The facade owns its
// maintenance thread, caches, cache table and tier-2 list; it retains the
// async render thread and the custom tier-1 policy. Accessors answer
// references the caller may keep. Raw request pointers are borrowed.
// Threads: thread-safe. The start-up lock guards the shared instance's
// creation, the cache build and tile-size changes; the cache-table lock every
// use of the cache table; the tier-2 lock every walk and change of the tier-2
// list (no method holds both). The caches, the tuning values and the
// shutting-down flag are written once and read without locking. Handlers run
// on the general thread, the whole-image render handler on the async render
// thread and its reply on the requesting thread; any thread may call the rest.

#include "fnd/Array.hpp"
#include "fnd/Bundle.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/engine/DGEngineServices.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/engine/DGLockRanks.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class DGImage;
class DGImageRequest;
class DGTier2Cache;
class XTCache;
class XTCacheEvictionPolicy;
class XTCacheKey;
class XTFile;
class XTMessage;
class XTThread;

namespace fnd {
class UserDefaults;
}

/// The library's initialiser (run at load; a later call does nothing).
extern "C" void OstriteInit();

// The cache names.
inline constexpr const char* kDGTier1CacheName = "Ostrite Tier 1 Cache";
inline constexpr const char* kDGMasterCacheName = "Ostrite Master Cache";
inline constexpr const char* kDGProxyCacheName = "Ostrite Proxy Cache";
inline constexpr const char* kDGRenderCacheName = "Ostrite Render Cache";
inline constexpr const char* kDGTier3CacheName = "Ostrite Tier 3 Cache";
inline constexpr const char* kDGMaintenanceThreadName = "Ostrite Maintenance Thread";

/// The tuning values read from the user defaults.
struct OstriteTuning {
    uint32_t tileSizeInPages = 2048; ///< "__tileSize": virtual-memory pages per tile
    int64_t ciTileSize = 256; ///< "__ciTileSize": Core Image tile edge, pixels
    bool useOpenCL = false; ///< "__useOpenCL"
    bool useFullFloat = false; ///< "__useFullFloat"
    float tileLimit = 22.0f; ///< "__tileLimit"
};

class Ostrite final : public fnd::Object, public DGEngineServices {
    FND_CLASS(Ostrite, fnd::Object)
    // Class side.
    /// The shared instance; null before OstriteInit (borrowed; never freed).
    static Ostrite* sharedInstance();
    /// The engine's bundle ("Ostrite.bundle" beside the module holding the
    /// engine); null when it is not installed.
    static fnd::Ref<fnd::Bundle> bundle();
    /// The bundle's string for the key in the default table; the key itself
    /// when the table has none.
    static fnd::String localizedStringForKey(const fnd::String& key);
    /// The same with a missing value answered when the table has none.
    static fnd::String localizedStringForKey(const fnd::String& key, const fnd::String& missingValue);
    /// Reads the tuning defaults ("0" or absent integers and absent objects
    /// keep the defaults).
    static OstriteTuning readTuningDefaults(const fnd::UserDefaults& defaults);

    // Caches.
    /// The first call builds the caches with these capacities (bytes); later
    /// calls only set the two warehouses' capacities.
    void initializeCachesRAMCapacity(uint64_t ramCapacity, uint64_t virtualCapacity);
    /// The cache of that name from the cache table; null when none.
    fnd::Ref<XTCache> cacheForName(const fnd::String& name) const;
    /// Enters a named cache in the cache table and appends it to the tier-2
    /// list. Null and caches that do not adopt DGTier2Cache are ignored. A
    /// cache still in the default lock band takes kDGTier2CacheLockRanks, so
    /// add it before it serves requests.
    void addTier2Cache(const fnd::Ref<XTCache>& cache);
    /// The cache serving a tier-1 miss of the request: a tier-2 cache (the
    /// request may be re-keyed to the size that cache gives) or the tier-3 cache.
    fnd::Ref<XTCache> tier2CacheForRequest(DGImageRequest* request) override;
    /// The tier-2 caches in registration order.
    std::vector<fnd::Ref<XTCache>> tier2Caches() const;
    /// YES when the tier-1 cache already holds a ready page for the request.
    bool isImageAvailable(DGImageRequest* request);
    void uncacheTier1Object(const fnd::Ref<XTCacheKey>& key);
    void uncacheTier1Objects(const std::vector<fnd::Ref<XTCacheKey>>& keys);
    void uncacheTier2Objects(const std::vector<fnd::Ref<XTCacheKey>>& keys);
    /// Purges every cache of the cache table (marking each as shutting down
    /// first once shutdownImminent was called), then releases the memory kept
    /// for later renders: the evaluator's stage buffers and the backing pool
    /// (the memory-pressure call).
    void purgeAllCaches();
    /// Purges every cache of the cache table as purgeAllCaches does, so no
    /// pixels stay cached, but keeps the allocator's memory: the backing pool
    /// and the evaluator's stage buffers stay for the next render.
    void purgeCachedImages();
    void purgeAllCachesHandler(const fnd::Ref<XTMessage>& message);
    void setCustomTier1EvictionPolicy(const fnd::Ref<XTCacheEvictionPolicy>& policy);
    fnd::Ref<XTCacheEvictionPolicy> customTier1EvictionPolicy() const;

    // Image requests.
    /// The image of the request, over a provider reading the cache chosen for
    /// its kind (file reads: master; proxies: proxy; renders: render; tier-3
    /// requests: tier 3; a host request's own cache; else tier 1). Tiled for
    /// requests that can tile, whole-image for thumbnails and the rest; a host
    /// request may make its own provider (DGHostImageRequest). Null for a null
    /// request, a side above 100000 pixels or caches not built yet.
    fnd::Ref<DGImage> imageForRequest(const fnd::Ref<DGImageRequest>& request) override;
    /// The request's image over a tiled provider on the master cache; null for null.
    fnd::Ref<DGImage> masterForRequest(const fnd::Ref<DGImageRequest>& request);
    /// The tier-1 image most like the request in size, among those of the
    /// request's rotation, for a copy of the request keyed to that page; null
    /// when there is none.
    fnd::Ref<DGImage> similarImageForRequest(const fnd::Ref<DGImageRequest>& request);
    /// The render request's whole image from the render cache, answered at
    /// once; when it is not ready, the request is asynchronous and an async
    /// render thread is set, that thread prefetches it and the request's
    /// ready handler is told on the calling thread. Null for anything but a
    /// render request.
    fnd::Ref<DGImage> renderEntireImageForRequest(const fnd::Ref<DGImageRequest>& request);
    /// The whole-image render's reply, on the requesting thread: tells the
    /// ready handler of the image's request.
    void renderImageReplyHandler(const fnd::Ref<XTMessage>& reply);

    // Files.
    /// imageForFile:size: with the zero size.
    fnd::Ref<DGImage> imageForFile(const XTFile* file);
    /// The file's first image, decoded without caching and, when the size is
    /// not zero, scaled to it (the unscaled image when scaling fails); null
    /// when the file cannot be opened as an image or its image not decoded.
    fnd::Ref<DGImage> imageForFile(const XTFile* file, DGSize_st size);

    // Shutting down.
    void shutdownImminent();
    bool isShuttingDown() const noexcept override;

    // Tile tables.
    /// Rebuilds the tile tables from the stored tile size in pages.
    void updateTileSizes();
    /// Stores a new tile size in pages and rebuilds the tables when it changed.
    void setTileSizeInPages(uint32_t pages);
    uint32_t tileSizeInPages() const;

    // Readiness.
    /// Blocks until the operation plug-ins have loaded; returns at once after that.
    void waitTillReady();
    /// The same, waiting at most `limit`; NO when loading had not completed by then.
    bool waitTillReadyFor(std::chrono::milliseconds limit);
    /// The load-complete handler: the engine is ready, whatever the message carries.
    void operationsLoaded(const fnd::Ref<XTMessage>& message);

    // Background work.
    /// Calls the target's registered method `selector` on the general thread.
    void backgroundInitializeTarget(const fnd::Ref<fnd::Object>& target, fnd::Selector selector);
    void backgroundInitializeHandler(const fnd::Ref<XTMessage>& message);
    void backgroundInitializeReplyHandler(const fnd::Ref<XTMessage>& reply);
    /// Retains the thread and subscribes the whole-image render handler on it
    /// (the old thread's subscription is removed); null clears it.
    void setAsyncRenderThread(const fnd::Ref<XTThread>& thread);
    fnd::Ref<XTThread> asyncRenderThread() const;
    /// The whole-image render handler on the async render thread.
    void asyncRenderHandler(const fnd::Ref<XTMessage>& message);

    // Accessors.
    fnd::Ref<XTCache> tier1Cache() const;
    fnd::Ref<XTCache> masterCache() const;
    fnd::Ref<XTCache> proxyCache() const;
    fnd::Ref<XTCache> renderCache() const;
    fnd::Ref<XTCache> tier3Cache() const override;
    fnd::Ref<XTThread> cacheMaintenanceThread() const;
    fnd::Ref<XTThread> tier2FactoryThread() const;
    fnd::Ref<XTThread> generalThread() const;
    int64_t ciTileSize() const noexcept { return tuning_.ciTileSize; }
    float tileLimit() const noexcept { return tuning_.tileLimit; }
    bool useOpenCL() const noexcept { return tuning_.useOpenCL; }
    bool useFullFloat() const noexcept { return tuning_.useFullFloat; }

private:
    friend void OstriteInit();
    Ostrite();
    ~Ostrite() override;
    /// The shared instance's set-up; NO when it cannot be made.
    bool init();
    /// Runs once, before the class is first used.
    static void initialize();
    void initializeCachesSyncRAMCapacity(uint64_t ramCapacity, uint64_t virtualCapacity);
    /// The cached image of the request on `cache` (tiled when `tiled`).
    static fnd::Ref<DGImage> cachedImage(const fnd::Ref<DGImageRequest>& request, const fnd::Ref<XTCache>& cache, bool tiled);

    struct Caches;
    /// Published once, complete, by the cache build (under the start-up lock).
    std::atomic<Caches*> caches_ { nullptr };
    const Caches* caches() const noexcept { return caches_.load(std::memory_order_acquire); }

    std::mutex readyLock_;
    std::condition_variable readyCondition_;
    bool ready_ = false;
    std::atomic<bool> shuttingDown_ { false };
    fnd::Ref<XTThread> generalThread_;
    mutable fnd::RankedLock<std::mutex> asyncLock_ { kDGAsyncLockRank }; // the async render thread and the custom policy
    fnd::Ref<XTThread> asyncRenderThread_;
    fnd::Ref<XTCacheEvictionPolicy> customTier1Policy_;
    mutable fnd::RankedLock<std::mutex> cacheTableLock_ { kDGCacheTableLockRank };
    fnd::Ref<fnd::Dictionary> cacheTable_; // name -> cache
    std::atomic<uint32_t> tileSizeInPages_ { 2048 };
    mutable fnd::RankedLock<std::mutex> tier2Lock_ { kDGTier2LockRank };
    std::vector<std::pair<fnd::Ref<XTCache>, DGTier2Cache*>> tier2List_;
    OstriteTuning tuning_;
};
