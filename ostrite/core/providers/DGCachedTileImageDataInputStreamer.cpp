// The tiled image data streamer: slots, tile-row preparation, reading,
// skipping and rewinding.

#include "ostrite/core/providers/DGCachedTileImageDataInputStreamer.hpp"

#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/providers/detail/CachedProviderSupport.hpp"

#include "corwick/cache/XTCacheRequest.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

FND_DEFINE_CLASS(DGCachedTileImageDataInputStreamer)

std::atomic<uint64_t> DGReadAllAtOnceMaxSize { 8000 };

fnd::Ref<DGCachedTileImageDataInputStreamer> DGCachedTileImageDataInputStreamer::createWithTileRequests(
    const fnd::Ref<DGTileArray>& tiles, const fnd::Ref<XTCache>& cache, const DGImageData* imageData)
{
    auto streamer = fnd::Ref<DGCachedTileImageDataInputStreamer>::adopt(new DGCachedTileImageDataInputStreamer());
    return streamer->initWithTileRequests(tiles, cache, imageData) ? streamer : nullptr;
}

bool DGCachedTileImageDataInputStreamer::initWithTileRequests(
    const fnd::Ref<DGTileArray>& tiles, const fnd::Ref<XTCache>& cache, const DGImageData* imageData)
{
    if (!imageData || !tiles || !cache || tiles->count() == 0 || tiles->size().width == 0)
        return false;
    if (imageData->rowBytes == 0 || imageData->size.height == 0)
        return false;
    tileRequests_ = tiles;
    cache_ = cache;
    destInfo_ = *imageData;
    destInfo_.buffer = nullptr;
    tilesWide_ = tiles->size().width;
    tileCount_ = tiles->count();

    const DGSize_st imageSize = tiles->imageSize();
    slotsForEveryTile_ = std::max(imageSize.width, imageSize.height) <= DGReadAllAtOnceMaxSize.load();
    tiles_.resize(slotsForEveryTile_ ? tileCount_ : tilesWide_);

    // A small image asks for its first two tile rows now without waiting,
    // and for the next row each time it reaches one, so that the factory
    // renders a row while the one before is read; it waits for each tile
    // row before it reads from it (reads never wait in the middle of a row).
    // A large one fetches only its first tile row.
    tileRowStartIndex_ = 0;
    if (slotsForEveryTile_)
        askForTileRow(0);
    prepareTileRow();
    return true;
}

DGCachedTileImageDataInputStreamer::~DGCachedTileImageDataInputStreamer()
{
    closeStream();
    std::free(buffer_);
}

void DGCachedTileImageDataInputStreamer::closeStream()
{
    // Fills asked for ahead and still under way (a read that stopped early)
    // end before the streamer lets go: nothing it started outlives it.
    if (slotsForEveryTile_ && tileRequests_ && cache_)
        for (uint64_t index = 0; index < tiles_.size() && index < tileCount_; ++index)
            if (XTCachePage* page = tiles_[index].pageRef ? tiles_[index].pageRef->page() : nullptr;
                page && page->isRequested() && !page->isReady())
                requestTile(tiles_[index], index, true);
    tiles_.clear();
    tiles_.shrink_to_fit();
    tileRequests_ = nullptr;
    cache_ = nullptr;
    rowPrepared_ = false;
}

int64_t DGCachedTileImageDataInputStreamer::streamLength()
{
    return static_cast<int64_t>(uint64_t(destInfo_.rowBytes) * destInfo_.size.height);
}

DGCachedTileImageDataInputStreamer::Slot* DGCachedTileImageDataInputStreamer::rowSlots()
{
    const uint64_t first = slotsForEveryTile_ ? tileRowStartIndex_ : 0;
    return first + tilesWide_ <= tiles_.size() ? tiles_.data() + first : nullptr;
}

void DGCachedTileImageDataInputStreamer::prepareTileRow()
{
    rowPrepared_ = true;
    currentRow_ = 0;
    rowPosition_ = 0;
    currentSlot_ = 0;
    currentSlotStart_ = 0;
    Slot* slots = rowSlots();
    if (!slots || !tileRequests_ || tileRowStartIndex_ >= tileCount_) {
        tileRowHeight_ = 0;
        rowDataLength_ = 0;
        return;
    }
    // The row's geometry comes from the grid, so that a tile the cache could
    // not fill still holds its place in the row.
    const DGSize_st imageSize = tileRequests_->imageSize();
    const DGRect_st imageRect = DGMakeRect(0, 0, imageSize.width, imageSize.height);
    const uint64_t fallbackPixelBytes = dgcached::pixelBytes(destInfo_.format);
    uint64_t dataLength = 0;
    tileRowHeight_ = DGIntersectionRect(tileRequests_->tileAreaForIndex(uint32_t(tileRowStartIndex_)), imageRect).size.height;
    if (slotsForEveryTile_)
        askForTileRow(tileRowStartIndex_ + tilesWide_); // the next row renders while this one is read
    for (uint64_t i = 0; i < tilesWide_; ++i) {
        Slot& slot = slots[i];
        const uint64_t index = tileRowStartIndex_ + i;
        DGImageCachePage* held = dgcached::imagePage(slot.pageRef.get());
        if ((!held || !held->isReady()) && index < tileCount_)
            requestTile(slot, index, true); // waits for a fill asked for earlier
        DGImageCachePage* page = dgcached::imagePage(slot.pageRef.get());
        slot.memory = page && page->isReady() ? page->backing() : nullptr;
        if (slot.memory) {
            slot.memory->lockFocus();
            slot.memoryEnd = slot.memory->bytes() ? slot.memory->memoryLength() : 0;
            slot.memory->unlockFocusForPage(page);
            const DGRect_st roi = page->roi();
            slot.rows = roi.size.height;
            slot.rowLength = roi.size.width * dgcached::pixelBytes(page->format());
            slot.stride = page->bpr();
        } else {
            const DGRect_st area = DGIntersectionRect(tileRequests_->tileAreaForIndex(uint32_t(index)), imageRect);
            slot.memoryEnd = 0;
            slot.rows = area.size.height;
            slot.rowLength = area.size.width * fallbackPixelBytes;
            slot.stride = 0;
        }
        dataLength += slot.rowLength;
    }
    rowDataLength_ = std::min<uint64_t>(dataLength, destInfo_.rowBytes);
}

void DGCachedTileImageDataInputStreamer::askForTileRow(uint64_t firstIndex)
{
    for (uint64_t index = firstIndex; index < firstIndex + tilesWide_ && index < tileCount_ && index < tiles_.size();
         ++index)
        if (!tiles_[index].pageRef)
            requestTile(tiles_[index], index, false);
}

void DGCachedTileImageDataInputStreamer::requestTile(Slot& slot, uint64_t index, bool wait)
{
    auto entry = tileRequests_->tileEntryAtIndex(uint32_t(index));
    auto request = entry ? entry->request() : nullptr;
    if (!request)
        return;
    // Not waiting: the cache's factory fills it on its own thread (or here when it has none).
    std::optional<dgcached::SynchronousScope> synchronous;
    if (wait)
        synchronous.emplace(*request);
    slot.pageRef = cache_->newObjectForRequest(request.get());
}

void DGCachedTileImageDataInputStreamer::finishedWithTileRow()
{
    Slot* slots = rowSlots();
    if (!slots)
        return;
    for (uint64_t i = 0; i < tilesWide_; ++i)
        slots[i] = Slot {};
}

void DGCachedTileImageDataInputStreamer::finishStreamRow()
{
    rowPosition_ = 0;
    currentSlot_ = 0;
    currentSlotStart_ = 0;
    ++currentRow_;
    ++rowsDelivered_;
    if (currentRow_ < tileRowHeight_)
        return;
    finishedWithTileRow();
    tileRowStartIndex_ += tilesWide_;
    currentRow_ = 0;
    if (tileRowStartIndex_ < tileCount_)
        prepareTileRow();
    else
        tileRowHeight_ = 0;
}

uint64_t DGCachedTileImageDataInputStreamer::deliver(uint8_t* destination, uint64_t length, bool* failed)
{
    *failed = false;
    if (!tileRequests_ || tiles_.empty())
        return 0;
    if (!rowPrepared_)
        prepareTileRow();
    const uint64_t rowBytes = destInfo_.rowBytes;
    uint64_t moved = 0;
    while (moved < length && rowsDelivered_ < destInfo_.size.height && tileRowStartIndex_ < tileCount_
        && tileRowHeight_ > 0) {
        uint64_t n;
        if (rowPosition_ < rowDataLength_) {
            // The slot that holds this byte of the row (the row position only
            // grows within a row, so the walk goes on from the current slot).
            Slot* slots = rowSlots();
            while (currentSlot_ + 1 < tilesWide_ && currentSlotStart_ + slots[currentSlot_].rowLength <= rowPosition_)
                currentSlotStart_ += slots[currentSlot_++].rowLength;
            Slot& slot = slots[currentSlot_];
            const uint64_t used = rowPosition_ - currentSlotStart_;
            n = std::min({ length - moved, slot.rowLength - used, rowDataLength_ - rowPosition_ });
            if (destination) {
                const uint64_t offset = currentRow_ * slot.stride + used;
                if (!slot.memory || currentRow_ >= slot.rows || offset + n > slot.memoryEnd) {
                    *failed = true;
                    break;
                }
                slot.memory->lockFocus();
                const uint8_t* bytes = slot.memory->bytes();
                const bool inside = bytes && offset + n <= slot.memory->memoryLength()
                    && offset + n <= slot.memory->capacity();
                if (inside)
                    std::memcpy(destination + moved, bytes + offset, n);
                slot.memory->unlockFocusForPage(slot.pageRef ? slot.pageRef->page() : nullptr);
                if (!inside) {
                    *failed = true;
                    break;
                }
            }
        } else {
            // The row's padding: zeros, so that no stale memory reaches the reader.
            n = std::min(length - moved, rowBytes - rowPosition_);
            if (destination)
                std::memset(destination + moved, 0, n);
        }
        moved += n;
        rowPosition_ += n;
        if (rowPosition_ == rowBytes)
            finishStreamRow();
    }
    return moved;
}

bool DGCachedTileImageDataInputStreamer::readStream(void* destination, uint32_t length, uint32_t* read)
{
    if (read)
        *read = 0;
    if (!destination || length == 0)
        return false;
    bool failed = false;
    const uint64_t count = deliver(static_cast<uint8_t*>(destination), length, &failed);
    if (read)
        *read = static_cast<uint32_t>(count);
    return count == length;
}

bool DGCachedTileImageDataInputStreamer::advanceStream(int64_t distance, int64_t* distanceMoved)
{
    if (distanceMoved)
        *distanceMoved = 0;
    if (distance <= 0)
        return distance == 0;
    bool failed = false;
    const uint64_t moved = deliver(nullptr, uint64_t(distance), &failed);
    if (distanceMoved)
        *distanceMoved = static_cast<int64_t>(moved);
    return moved == uint64_t(distance);
}

bool DGCachedTileImageDataInputStreamer::rewindStream()
{
    if (tileRowStartIndex_ != 0)
        finishedWithTileRow();
    tileRowStartIndex_ = 0;
    rowPrepared_ = false;
    currentRow_ = 0;
    rowsDelivered_ = 0;
    rowPosition_ = 0;
    currentSlot_ = 0;
    currentSlotStart_ = 0;
    return true;
}

const uint8_t* DGCachedTileImageDataInputStreamer::streamData(uint32_t* length)
{
    if (!length || *length == 0)
        return nullptr;
    if (bufferLength_ < *length) {
        std::free(buffer_);
        bufferLength_ = 0;
        buffer_ = static_cast<uint8_t*>(std::malloc(*length));
        if (!buffer_)
            return nullptr;
        bufferLength_ = *length;
    }
    bool failed = false;
    const uint64_t count = deliver(buffer_, *length, &failed);
    *length = static_cast<uint32_t>(count);
    // The tail of the stream is handed out even when shorter than asked; a
    // tile that could not be read ends the data.
    return count > 0 && !failed ? buffer_ : nullptr;
}

fnd::String DGCachedTileImageDataInputStreamer::descriptionWithPrefix(const fnd::String& prefix) const
{
    return fnd::format("%@<DGCachedTileImageDataStreamer:%p\n%@\tTiles: %llu >", prefix, static_cast<const void*>(this),
        prefix, static_cast<unsigned long long>(tileCount_));
}
