#pragma once
// The fixture of the cached-provider and tiled-streamer tests: a real cache
// (a heap warehouse store, the copy-on-write factory, and a test factory with
// a fulfilment thread) whose factory fills image pages from a bitmap the
// fixture owns. Asynchronous requests are filled on the factory's thread;
// fills can be held at a gate, made to fail for chosen tiles, and are
// counted, so tests see what reached the cache.

#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCache32BitWarehouse.hpp"
#include "corwick/cache/XTCacheCOWFactory.hpp"
#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/threads/XTThread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cachedtest {

/// Pixels of `format` whose bytes depend on their position: byte b of pixel
/// (x, y) is (x * 7 + y * 13 + b * 29 + (x >> 8) * 3) & 255.
struct Bitmap {
    uint64_t width = 0;
    uint64_t height = 0;
    int format = kDGFormatARGB8;
    uint64_t pixelBytes = 4;
    std::vector<uint8_t> bytes; // rows of width x pixelBytes, top row first

    Bitmap(uint64_t w, uint64_t h, int f)
        : width(w)
        , height(h)
        , format(f)
        , pixelBytes(DGComponentCountsPtr[f] * DGBitsPerComponentsPtr[f] / 8)
        , bytes(w * h * pixelBytes)
    {
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x)
                for (uint64_t b = 0; b < pixelBytes; ++b)
                    bytes[(y * w + x) * pixelBytes + b] = uint8_t((x * 7 + y * 13 + b * 29 + (x >> 8) * 3) & 255);
    }
    const uint8_t* pixel(uint64_t x, uint64_t y) const { return bytes.data() + (y * width + x) * pixelBytes; }
};

/// Fills image pages from a bitmap: the page's roi is copied out of it.
class BitmapFactory final : public XTCacheFactory {
public:
    static fnd::Ref<BitmapFactory> create(const Bitmap& bitmap)
    {
        return fnd::Ref<BitmapFactory>::adopt(new BitmapFactory(bitmap));
    }

    bool canHandleRequest(XTCacheRequest* request) override { return dynamic_cast<DGImageRequest*>(request); }
    fnd::Ref<XTCachePage> newCachePageForRequest(XTCacheRequest* request) override
    {
        auto* imageRequest = dynamic_cast<DGImageRequest*>(request);
        return imageRequest ? DGImageCachePage::createWithRequest(*imageRequest) : nullptr;
    }
    bool cacheCacheStoreOnFulfillRequestIntoPageRef(
        XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* ref) override
    {
        auto* page = dynamic_cast<DGImageCachePage*>(ref->page());
        auto key = page ? page->imageKey() : nullptr;
        if (!page || !key)
            return false;
        started.fetch_add(1);
        if (onFill)
            onFill(*request);
        {
            std::unique_lock held(gateLock_);
            // Bounded: a test that forgets to open the gate fails instead of hanging.
            gateChanged_.wait_for(held, std::chrono::seconds(20), [&] { return gateOpen_; });
            if (failing_.count(key->tileIndex()))
                return false;
        }
        auto memory = page->backing();
        const DGRect_st roi = page->roi();
        const uint64_t bpr = page->bpr();
        if (!memory || page->format() != bitmap_.format)
            return false;
        memory->lockFocusForUpdate();
        uint8_t* bytes = memory->bytes();
        const bool fits = bytes && bpr * roi.size.height <= memory->capacity();
        if (fits) {
            for (uint64_t y = 0; y < roi.size.height; ++y)
                std::memcpy(bytes + y * bpr, bitmap_.pixel(uint64_t(roi.origin.x), uint64_t(roi.origin.y) + y),
                    roi.size.width * bitmap_.pixelBytes);
            memory->setMemoryLength(uint32_t(bpr * roi.size.height));
        }
        memory->unlockFocusForPage(page);
        {
            std::lock_guard held(gateLock_);
            filledTiles_.push_back(key->tileIndex());
        }
        filled.fetch_add(1);
        return fits;
    }

    /// Fills wait until the gate opens.
    void closeGate()
    {
        std::lock_guard held(gateLock_);
        gateOpen_ = false;
    }
    void openGate()
    {
        {
            std::lock_guard held(gateLock_);
            gateOpen_ = true;
        }
        gateChanged_.notify_all();
    }
    /// Fills of the tile with this index fail.
    void failTile(int64_t index)
    {
        std::lock_guard held(gateLock_);
        failing_.insert(index);
    }
    /// Tile indexes filled so far, in order.
    std::vector<int64_t> filledTiles() const
    {
        std::lock_guard held(gateLock_);
        return filledTiles_;
    }

    std::atomic<int> started { 0 }; // fills begun
    std::atomic<int> filled { 0 }; // fills finished with pixels
    std::function<void(XTCacheRequest&)> onFill; // runs on the filling thread as a fill begins

private:
    explicit BitmapFactory(const Bitmap& bitmap)
        : bitmap_(bitmap)
    {
    }
    const Bitmap& bitmap_;
    mutable std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool gateOpen_ = true;
    std::set<int64_t> failing_;
    std::vector<int64_t> filledTiles_;
};

/// A cache over a heap warehouse with the bitmap factory (on its own
/// fulfilment thread) and the copy-on-write factory.
struct Cache {
    Cache(const char* name, const Bitmap& bitmap)
        : cache(XTCache::createWithName(fnd::String(name)))
        , warehouse(XTCache32BitWarehouse::createWithName(fnd::String(name)))
        , factory(BitmapFactory::create(bitmap))
        , worker(XTThread::createWithName(fnd::String((std::string(name) + " Fill").c_str())))
    {
        warehouse->setCapacityInBytes(1u << 28);
        cache->addCacheWarehouse(warehouse);
        cache->addCacheFactory(XTCacheCOWFactory::create());
        cache->addCacheFactory(factory);
        worker->start();
        factory->setFulfillmentThread(worker);
    }
    ~Cache()
    {
        factory->openGate();
        factory->shutdown();
        worker->stop();
        // Replies the fills posted to this (the main) thread hold pages: hand
        // them out now, not to whichever test next runs the main loop, nor to
        // the process's end.
        if (fnd::Ref<XTThread> current = XTThread::currentThread())
            current->processMessagesForSeconds(5.0); // returns once the queue is empty
        cache->shutdown();
        warehouse->shutdown();
    }
    /// The page for `request` when the cache holds it (never fills).
    fnd::Ref<XTCachePageRef> lookUp(XTCacheRequest* request) { return cache->newObjectLookupForRequest(request); }

    fnd::Ref<XTCache> cache;
    fnd::Ref<XTCache32BitWarehouse> warehouse;
    fnd::Ref<BitmapFactory> factory;
    fnd::Ref<XTThread> worker;
};

/// A tiled request for the bitmap's whole extent with square tiles of `tile` pixels.
inline fnd::Ref<DGImageRequest> newTiledRequest(const Bitmap& bitmap, uint64_t tile, bool synchronous)
{
    auto space = DGColorSpace::newsRGBColorSpace();
    auto key = DGImageKey::createWithExtent(DGMakeRect(0, 0, bitmap.width, bitmap.height), 0, bitmap.format, space.get());
    auto request = DGImageRequest::createWithKey(key);
    request->setCanTile(true);
    request->setPreferredTileSize(DGMakeSize(tile, tile));
    request->setIsSynchronous(synchronous);
    return request;
}

/// The tile request of grid index `index`.
inline fnd::Ref<XTCacheRequest> tileRequest(DGImageRequest& request, uint32_t index)
{
    auto entry = request.tiles()->tileEntryAtIndex(index);
    return entry ? entry->request() : nullptr;
}

/// The engine reports that it is shutting down for a scope.
struct ShuttingDown {
    ShuttingDown() { DGSetShuttingDownTest([] { return true; }); }
    ~ShuttingDown() { DGSetShuttingDownTest(nullptr); }
};

} // namespace cachedtest
