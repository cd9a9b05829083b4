#pragma once
// Image requests: the engine's questions to its caches for the pixels of one
// image key.
// DGImageRequest: a cache request (XTCacheRequest) with a ready handler told
// once, on the thread that registered it, when the pixels are in the cache;
// two engine flags in the framework's custom flag bits (tier-3, can-tile); a
// row-bytes and a capacity hint for the page that will hold the pixels; and,
// for large images, a lazily built grid of tile requests (DGTileArray), one
// per tile. It hands image readers the write targets of the tiles they fill
// as tile consumer records.
// DGImageReady: the protocol of ready handlers.
// DGTileConsumer: the write target of one tile for an image reader.
// Ownership: the request owns its ready handler (one reference, dropped after
// the completion), its tile grid and a copy of its key. Getters of borrowed
// pointers say so. Consumer arrays belong to the reader that asked for them:
// it releases each record's page reference and unlocks each page whose
// record says unlockPage.
// Threads: the flags change through the framework's atomic OR and AND. The
// handler, the grid and the two hints are guarded (a mutex, a build-once
// gate, atomics), so any thread may read them; everything else is set before
// the request is handed to a cache. The handler is called on the thread that
// set it, which must run the framework's message loop.

#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/keys/DGImageKey.hpp"
#include "ostrite/core/requests/DGTileArray.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class DGColorSpace;
class DGImageRequest;

/// Custom flag numbers of the engine's requests (stored shifted left 16).
inline constexpr uint32_t kDGTier3RequestCustomFlag = 1;
inline constexpr uint32_t kDGCanTileRequestCustomFlag = 2;
/// Requests whose key's longer side is above this many pixels are tiled.
inline constexpr uint64_t kDGUntiledRequestMaxSide = 1024;

/// The protocol of ready handlers. A handler is an fnd::Object as well (the
/// request keeps a reference to it).
class DGImageReady {
public:
    /// imageReadyForRequest:forRect: the completed request and its roi.
    virtual void imageReadyForRequest(DGImageRequest* request, const DGRect_st& rect) = 0;

protected:
    ~DGImageReady() = default;
};

/// The write target of one tile for an image reader.
struct DGTileConsumer {
    /// The tile's page (owned): the reader releases it and clears the field when done.
    fnd::Ref<XTCachePageRef> pageRef;
    /// Write position in the page's backing; the reader advances it by bytesPerRow per row.
    uint8_t* bytes = nullptr;
    /// Filled by the prepare-tile function: the row being written.
    DGImageData tileData {};
    /// Format of the page.
    int format = 0;
    /// Region of the page, image pixels.
    DGRect_st roi {};
    uint32_t bytesPerRow = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t bitsPerComponent = 0;
    uint32_t componentCount = 0;
    /// The format's Core Graphics alpha info.
    uint32_t alphaInfo = 0;
    /// 0 at creation; the reader adds bytesPerRow per row and finally sets the backing's length to
    /// it.
    uint32_t bytesWritten = 0;
    /// Capacity in bytes of the page's backing.
    uint32_t capacity = 0;
    /// True when this record locked the page itself (the reader unlocks it).
    bool unlockPage = false;
};

/// The prepare-tile function of a reader: called once per record with the
/// reader's opaque source pointer, the record's tileData and the record.
using DGPrepareTileFn
    = void (*)(void* imageSourceData, DGImageData* tileData, DGTileConsumer* consumer);

class DGImageRequest : public XTCacheRequest, public DGTileRequestCreationDelegate {
    FND_CLASS(DGImageRequest, XTCacheRequest)
    /// initWithKey: nil for a null key. For an image key: quality 0, and
    /// can-tile when the key's longer side is more than 1024 pixels.
    static fnd::Ref<DGImageRequest> createWithKey(const fnd::Ref<XTCacheKey>& key);

    // Ready handler.
    /// The same handler keeps everything (none twice: synchronous). Another
    /// handler replaces the old one: a handler is held, the response thread
    /// becomes the calling thread and the request asynchronous; none makes the
    /// request synchronous. `handler` must be an fnd::Object (else it counts as none).
    virtual void setReadyHandler(DGImageReady* handler);
    /// Borrowed; null when there is none.
    DGImageReady* readyHandler() const;

    // Flag overrides.
    /// From clear to set with a grid: every tile request of the grid is
    /// aborted too, once. The flag is set first, so that a tile request made
    /// meanwhile takes it over.
    void setIsAborted(bool aborted) override;
    /// Also every tile request of the grid.
    void setIsSynchronous(bool synchronous) override;

    // Responses.
    using XTCacheRequest::abortedRequest;
    using XTCacheRequest::completedRequest;
    /// Tells the handler (unless the engine is shutting down), then drops it.
    void completedRequest(XTCacheRequest* request) override;
    /// Nothing: the handler is neither told nor dropped.
    void abortedRequest(XTCacheRequest* request) override;

    // Tiles.
    /// The tile grid, built on first call over the request's size with the
    /// preferred tile size (when both sides are non-zero) or the format's tile
    /// size; null when no grid can be made for that size.
    fnd::Ref<DGTileArray> tiles();
    /// The grid when it has been built; never builds it.
    fnd::Ref<DGTileArray> existingTiles() const;
    /// A new DGTileRequest for the area and index; null without a grid yet or
    /// when the area does not meet the roi.
    fnd::Ref<XTCacheRequest> newTileRequestForArea(
        const DGRect_st& area, int32_t tileIndex) override;
    /// One record per tile of the area (the caller holds `lockedPage`, the
    /// page of `requestedTile`, locked); empty when the area has no tiles, a
    /// page cannot be had or a page's backing is too small for its rows. The
    /// pages are locked in tile-index order: when tiles come before the
    /// caller's, its page is unlocked meanwhile and locked again on return.
    std::vector<DGTileConsumer> tileConsumersForImageArea(const DGRect_st& area,
        XTCacheRequest* requestedTile, XTCachePage* lockedPage, DGPrepareTileFn prepareTileFn,
        void* imageSourceData);
    /// One record for an untiled request whose page the caller holds locked.
    std::vector<DGTileConsumer> tileConsumerForLockedPage(
        XTCachePage* lockedPage, DGPrepareTileFn prepareTileFn, void* imageSourceData);

    // Sizing hints and properties.
    /// Zero width or height: the format's tile size.
    const DGSize_st& preferredTileSize() const noexcept { return preferredTileSize_; }
    void setPreferredTileSize(const DGSize_st& size) noexcept { preferredTileSize_ = size; }
    uint32_t bpr() const noexcept { return bpr_.load(std::memory_order_acquire); }
    void setBpr(uint32_t bpr) noexcept { bpr_.store(bpr, std::memory_order_release); }
    uint32_t suggestedCapacity() const noexcept
    {
        return suggestedCapacity_.load(std::memory_order_acquire);
    }
    void setSuggestedCapacity(uint32_t capacity) noexcept
    {
        suggestedCapacity_.store(capacity, std::memory_order_release);
    }
    int32_t quality() const noexcept { return quality_; }
    /// The key as an image key; null when it is none.
    fnd::Ref<DGImageKey> imageKey() const;
    /// The key's extent (zero without an image key).
    DGRect_st roi() const;
    DGSize_st size() const;
    int format() const;
    int64_t rotation() const;
    fnd::Ref<DGColorSpace> colorSpace() const;

    // Engine flags.
    bool isTier3Request() const noexcept { return isCustomFlagSet(kDGTier3RequestCustomFlag); }
    void setIsTier3Request(bool on) noexcept;
    /// The tier-3 flag under its other name.
    bool isRenderRequest() const noexcept { return isTier3Request(); }
    void setIsRenderRequest(bool on) noexcept { setIsTier3Request(on); }
    bool canTile() const noexcept { return isCustomFlagSet(kDGCanTileRequestCustomFlag); }
    void setCanTile(bool on) noexcept;

    /// The framework copy plus a copy of the grid (its delegate and its tile
    /// requests' parent the copy), the hints (the preferred tile size too),
    /// the quality and the same handler.
    fnd::Ref<XTCacheRequest> copyRequest() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

protected:
    DGImageRequest() = default;
    /// Clears the grid's delegate and its tile requests' parent.
    ~DGImageRequest() override;
    bool initWithKey(const fnd::Ref<XTCacheKey>& key) override;
    /// The copy initialiser: the key, flag word and user context of `source`,
    /// then the fields above. Subclasses call it first from their copyRequest.
    virtual bool initCopyOfRequest(const DGImageRequest& source);
    /// Keeps the handler without touching the flags or the response thread.
    void replaceReadyHandler(DGImageReady* handler);

private:
    /// Fills one record for `page` (locked by the caller); false when it cannot be used.
    static bool fillConsumer(DGTileConsumer& record, XTCachePage& page);

    DGImageReady* readyHandler_ = nullptr; // the same object as readyHandlerObject_
    fnd::Ref<fnd::Object> readyHandlerObject_; // owned reference to the handler
    mutable std::mutex handlerLock_; // guards the two fields above
    DGSize_st preferredTileSize_ {};
    fnd::Ref<DGTileArray> tiles_;
    std::atomic<bool> tilesBuilt_ { false }; // tiles_ is set and never changes again
    mutable std::mutex tilesLock_; // guards building tiles_
    std::atomic<uint32_t> bpr_ { 0 };
    std::atomic<uint32_t> suggestedCapacity_ { 0 };
    int32_t quality_ = 0;
    std::atomic<bool> tileAbortSent_ {
        false
    }; // the tiles were aborted since the flag was last clear
};
