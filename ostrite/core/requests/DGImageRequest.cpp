// Image requests: ready handler, engine flags, tile grid, copies and text.
// The tile consumer arrays are in DGImageRequestConsumers.cpp.

#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/requests/DGEngineState.hpp"
#include "ostrite/core/requests/DGTileRequest.hpp"

#include <algorithm>

namespace {

// The operations that grids send their tile requests by name
// (makeObjectsPerformSelector).
void setUpImageRequestClass(fnd::ClassBuilder<DGImageRequest>& builder)
{
    builder
        .method("abort",
            [](DGImageRequest& request, std::span<const fnd::Value>) {
                request.abort();
                return fnd::Value();
            })
        .method("setIsAborted:",
            [](DGImageRequest& request, std::span<const fnd::Value> args) {
                // A call without arguments counts as NO. The call is virtual, so a subclass
                // override runs.
                request.setIsAborted(!args.empty() && args[0].boolValue());
                return fnd::Value();
            })
        .method("setIsSynchronous:", [](DGImageRequest& request, std::span<const fnd::Value> args) {
            request.setIsSynchronous(!args.empty() && args[0].boolValue());
            return fnd::Value();
        });
}

} // namespace

FND_DEFINE_CLASS(DGImageRequest, setUpImageRequestClass)

fnd::Ref<DGImageRequest> DGImageRequest::createWithKey(const fnd::Ref<XTCacheKey>& key)
{
    auto request = fnd::Ref<DGImageRequest>::adopt(new DGImageRequest());
    return request->initWithKey(key) ? request : nullptr;
}

DGImageRequest::~DGImageRequest()
{
    // The grid and its tile requests may outlive this request (an enumerator
    // or a cache may hold them): cut their links back to it.
    if (tiles_) {
        // The grid asks its delegate for new tile requests, so the link must go before this object
        // does.
        tiles_->setDelegate(nullptr);
        // Only tiles that still name this request as parent are changed; one that has been given
        // another parent keeps it.
        tiles_->makeObjectsPerform([this](fnd::Object& object) {
            if (auto* tile = dynamic_cast<DGTileRequest*>(&object);
                tile && tile->parentRequest() == this)
                tile->setParentRequest(nullptr);
        });
    }
}

bool DGImageRequest::initWithKey(const fnd::Ref<XTCacheKey>& key)
{
    if (!XTCacheRequest::initWithKey(key))
        return false;
    // A key of another kind is accepted too, but leaves can-tile as it was. The limit itself is
    // not tiled: a 1024 x 768 key stays untiled, a 1025 x 10 key may tile.
    if (const auto* imageKey = dynamic_cast<const DGImageKey*>(key.get())) {
        quality_ = 0;
        const DGSize_st side = imageKey->size();
        if (std::max(side.width, side.height) > kDGUntiledRequestMaxSide)
            setCanTile(true);
    }
    return true;
}

// Ready handler

void DGImageRequest::setReadyHandler(DGImageReady* handler)
{
    // The request holds its handler through the object it is.
    fnd::Object* object = handler ? dynamic_cast<fnd::Object*>(handler) : nullptr;
    // Without an fnd::Object there is no reference to hold the handler by, so it is treated as
    // none.
    if (!object)
        handler = nullptr;
    // Declared outside the locked block so that the old handler's last release happens after the
    // unlock. Its destructor could otherwise call back into this request and block on
    // handlerLock_, which is not recursive.
    fnd::Ref<fnd::Object> old;
    {
        std::lock_guard<std::mutex> held(handlerLock_);
        if (handler == readyHandler_) {
            if (handler)
                return; // the same handler: nothing changes
            // none twice: the request becomes synchronous below
        } else {
            old = std::move(readyHandlerObject_);
            readyHandlerObject_ = fnd::Ref<fnd::Object>::retain(object);
            readyHandler_ = handler;
        }
    }
    // Runs after the unlock, because setIsSynchronous is virtual and walks the tile grid. The
    // response thread is set before the request turns asynchronous, so that it is never
    // asynchronous with the previous handler's thread.
    if (handler) {
        setResponseThread(XTThread::currentThread());
        setIsSynchronous(false);
    } else {
        setIsSynchronous(true);
    }
}

void DGImageRequest::replaceReadyHandler(DGImageReady* handler)
{
    fnd::Object* object = handler ? dynamic_cast<fnd::Object*>(handler) : nullptr;
    // Declared before the lock guard and so destroyed after it: the old handler is released once
    // the mutex is free.
    fnd::Ref<fnd::Object> old;
    std::lock_guard<std::mutex> held(handlerLock_);
    old = std::move(readyHandlerObject_);
    readyHandlerObject_ = fnd::Ref<fnd::Object>::retain(object);
    readyHandler_ = object ? handler : nullptr;
}

DGImageReady* DGImageRequest::readyHandler() const
{
    std::lock_guard<std::mutex> held(handlerLock_);
    return readyHandler_;
}

void DGImageRequest::completedRequest(XTCacheRequest* request)
{
    // Take the handler out first: it is told at most once and dropped in every case.
    fnd::Ref<fnd::Object> object;
    DGImageReady* handler;
    {
        // The local reference keeps the handler alive during the call below, which is made without
        // the lock, so the handler may itself set a new handler on this request. A second
        // completion finds null and returns.
        std::lock_guard<std::mutex> held(handlerLock_);
        object = std::move(readyHandlerObject_);
        handler = readyHandler_;
        readyHandler_ = nullptr;
    }
    // During shutdown the handler has already been taken out, so it is dropped without being told.
    if (!handler || DGEngineIsShuttingDown())
        return;
    auto* response = dynamic_cast<DGImageRequest*>(request);
    // The handler gets the completed request when that is an image request, otherwise this one;
    // the rectangle is this request's roi in both cases.
    handler->imageReadyForRequest(response ? response : this, roi());
}

void DGImageRequest::abortedRequest(XTCacheRequest*) { }

// Flags

void DGImageRequest::setIsAborted(bool aborted)
{
    if (!aborted) {
        // Clearing rearms the tile abort for the next step to set. It does not reach the tiles,
        // which keep their own flags.
        tileAbortSent_.store(false);
        XTCacheRequest::setIsAborted(false);
        return;
    }
    // Only the step from clear to set reaches the tiles, and only once. The
    // flag is set before the grid is walked: a tile request made meanwhile
    // takes the flag over from this request, one made before is walked.
    const bool wasClear = !isAborted();
    XTCacheRequest::setIsAborted(true);
    // Two threads may both have seen the flag clear; the exchange lets only the first of them walk
    // the grid.
    if (!wasClear || tileAbortSent_.exchange(true))
        return;
    // Uses the grid only if it is there: building one just to abort its tiles would be wasted
    // work.
    if (fnd::Ref<DGTileArray> grid = existingTiles()) {
        grid->makeObjectsPerform([](fnd::Object& object) {
            if (auto* request = dynamic_cast<XTCacheRequest*>(&object))
                request->abort();
        });
    }
}

void DGImageRequest::setIsSynchronous(bool synchronous)
{
    XTCacheRequest::setIsSynchronous(synchronous);
    if (fnd::Ref<DGTileArray> grid = existingTiles()) {
        grid->makeObjectsPerform([synchronous](fnd::Object& object) {
            if (auto* request = dynamic_cast<XTCacheRequest*>(&object))
                request->setIsSynchronous(synchronous);
        });
    }
}

void DGImageRequest::setIsTier3Request(bool on) noexcept
{
    on ? setCustomFlag(kDGTier3RequestCustomFlag) : clearCustomFlag(kDGTier3RequestCustomFlag);
}

void DGImageRequest::setCanTile(bool on) noexcept
{
    on ? setCustomFlag(kDGCanTileRequestCustomFlag) : clearCustomFlag(kDGCanTileRequestCustomFlag);
}

// Properties read from the key

fnd::Ref<DGImageKey> DGImageRequest::imageKey() const
{
    // Null when the key is not an image key; the getters below then answer with zero, nil format
    // or null.
    return fnd::dynamicRefCast<DGImageKey>(key());
}

DGRect_st DGImageRequest::roi() const
{
    fnd::Ref<DGImageKey> k = imageKey();
    return k ? k->extent() : DGZeroRect;
}

DGSize_st DGImageRequest::size() const { return roi().size; }

int DGImageRequest::format() const
{
    fnd::Ref<DGImageKey> k = imageKey();
    return k ? k->format() : kDGFormatNil;
}

int64_t DGImageRequest::rotation() const
{
    fnd::Ref<DGImageKey> k = imageKey();
    return k ? k->rotation() : 0;
}

fnd::Ref<DGColorSpace> DGImageRequest::colorSpace() const
{
    fnd::Ref<DGImageKey> k = imageKey();
    return k ? fnd::Ref<DGColorSpace>::retain(k->colorSpace()) : nullptr;
}

// Tiles

fnd::Ref<DGTileArray> DGImageRequest::existingTiles() const
{
    // The acquire load pairs with the release store in tiles(): once it reads true, tiles_ is
    // fully set and can be read without the lock.
    if (!tilesBuilt_.load(std::memory_order_acquire))
        return nullptr;
    return tiles_;
}

fnd::Ref<DGTileArray> DGImageRequest::tiles()
{
    if (tilesBuilt_.load(std::memory_order_acquire))
        return tiles_;
    std::lock_guard<std::mutex> held(tilesLock_);
    // Another thread may have built the grid while this one waited for the lock, so the gate is
    // checked again and only one grid is ever made.
    if (tilesBuilt_.load(std::memory_order_acquire))
        return tiles_;
    // Both sides must be non-zero for the preference to count: 512 x 0 falls back to the format's
    // tile size.
    const DGSize_st tileSize = preferredTileSize_.width != 0 && preferredTileSize_.height != 0
        ? preferredTileSize_
        : tileSizeForFormat(format());
    fnd::Ref<DGTileArray> grid = DGTileArray::createWithImageSize(size(), tileSize, this);
    // The gate stays closed on failure, so the next call tries again.
    if (!grid)
        return nullptr;
    tiles_ = grid;
    // Opened last, since readers take tiles_ without the lock as soon as they see the gate open.
    tilesBuilt_.store(true, std::memory_order_release);
    return grid;
}

fnd::Ref<XTCacheRequest> DGImageRequest::newTileRequestForArea(
    const DGRect_st& area, int32_t tileIndex)
{
    if (!tilesBuilt_.load(std::memory_order_acquire) || !DGIntersectsRect(area, roi()))
        return nullptr;
    return DGTileRequest::createWithImageRequest(this, area, tileIndex);
}

// Copies and text

fnd::Ref<XTCacheRequest> DGImageRequest::copyRequest() const
{
    auto copy = fnd::Ref<DGImageRequest>::adopt(new DGImageRequest());
    return copy->initCopyOfRequest(*this) ? copy : nullptr;
}

bool DGImageRequest::initCopyOfRequest(const DGImageRequest& source)
{
    // Must come first: it sets quality to 0 and may set can-tile from the key, and the source's
    // flag word and quality then replace both.
    if (!initWithKey(source.key()))
        return false;
    setFlagWord(source.flags());
    setUserContext(source.userContext());
    // Only a grid already built is copied; otherwise the copy builds its own on its first call to
    // tiles().
    if (fnd::Ref<DGTileArray> grid = source.existingTiles()) {
        fnd::Ref<DGTileArray> gridCopy = fnd::dynamicRefCast<DGTileArray>(grid->copy());
        if (!gridCopy)
            return false;
        // Delegate and parent both move to the copy, so that new and existing tile requests of the
        // copied grid answer to it and not to the source.
        gridCopy->setDelegate(this);
        gridCopy->makeObjectsPerform([this](fnd::Object& object) {
            if (auto* tile = dynamic_cast<DGTileRequest*>(&object))
                tile->setParentRequest(this);
        });
        tiles_ = gridCopy;
        tilesBuilt_.store(true, std::memory_order_release);
    }
    // The preferred tile size goes too, so that a copy made before the grid
    // is built tiles as the source would.
    preferredTileSize_ = source.preferredTileSize_;
    setBpr(source.bpr());
    setSuggestedCapacity(source.suggestedCapacity());
    quality_ = source.quality_;
    // setReadyHandler would make the calling thread the response thread and change the synchronous
    // flag just copied, so the handler is stored directly.
    replaceReadyHandler(source.readyHandler());
    return true;
}

fnd::String DGImageRequest::descriptionWithPrefix(const fnd::String& prefix) const
{
    // Reads the existing grid only, so that printing a request never builds its tiles.
    fnd::Ref<DGTileArray> grid = existingTiles();
    const fnd::String gridText = grid
        ? fnd::format("\n%@", grid->descriptionWithPrefix(fnd::format("%@\t\t", prefix)))
        : fnd::String("");
    return fnd::format("%@<DGImageRequest:%p\n%@Tier3 Request: %@%@\n%@>", prefix,
        static_cast<const void*>(this), fnd::format("%@\t", prefix),
        fnd::String(isTier3Request() ? "YES" : "NO"), gridText,
        XTCacheRequest::descriptionWithPrefix(fnd::format("%@\t\t", prefix)));
}
