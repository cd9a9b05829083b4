#pragma once
// DGCachedTileImageDataInputStreamer: a tiled, cached image read as one
// sequential byte stream of whole pixel rows, top row first, for consumers
// that read bytes in order (above all the sequential data provider that
// feeds an image encoder). Stream row y is the row y of every tile of its
// tile row, left to right (each tile gives its page's roi width x bytes per
// pixel), followed by zero bytes up to the row bytes of the stream's
// DGImageData record; data that would pass the row bytes is not delivered.
// The stream holds `size.height` rows of `rowBytes` bytes.
// Memory: an image whose longer side is at most DGReadAllAtOnceMaxSize keeps
// a slot for every tile; it asks for each tile row one row ahead without
// waiting (the factory renders the next row while this one is read) and waits
// for a tile row before reading it, so reads never wait in the middle of a
// row; a larger image keeps one tile row of
// pages at a time, fetched when the row is reached and released as soon as
// its last pixel row has been delivered.
// Ownership: the streamer keeps the tile grid, the cache and the page
// references of its slots until it is closed (destruction closes it); the
// buffer answered by streamData belongs to the streamer until its next
// streamData call or its release.
// Threads: confined to one reader at a time; lock() and unlock() do nothing.
// Page memory is touched only under its focus; the blocking page fetches
// (and the waits for fills asked for at creation) run on the reader's thread.

#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/pages/DGImageDataProvider.hpp"
#include "ostrite/core/requests/DGTileArray.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

/// The longest image side (pixels) up to which a whole image is read in one
/// pass: the streamer then holds every tile, and whole-image prefetching of a
/// tiled image is allowed below it. 8000 at load; the host may change it.
extern std::atomic<uint64_t> DGReadAllAtOnceMaxSize;

class DGCachedTileImageDataInputStreamer final : public DGImageDataInputStreamer {
    FND_CLASS(DGCachedTileImageDataInputStreamer, DGImageDataInputStreamer)
public:
    /// initWithTileRequests:cache:imageData: keeps the grid and the cache and
    /// a copy of the record (buffer cleared), then fetches the pages of the
    /// first tile row (for an image no larger than DGReadAllAtOnceMaxSize
    /// asking for the second without waiting). Null without a record, grid
    /// or cache, for an empty grid or a record without rows.
    static fnd::Ref<DGCachedTileImageDataInputStreamer> createWithTileRequests(
        const fnd::Ref<DGTileArray>& tiles, const fnd::Ref<XTCache>& cache, const DGImageData* imageData);

    /// The delivered layout (the caller's record with the buffer cleared).
    const DGImageData* imageData() const override { return &destInfo_; }

    // XTStream.
    bool openStream() override { return true; }
    /// Waits for the fills it asked for ahead that are still under way, then
    /// drops the grid, the cache and every page; a second close does nothing.
    void closeStream() override;
    fnd::Ref<fnd::Error> getStreamError() override { return nullptr; }
    void lock() override { }
    void unlock() override { }
    /// rowBytes x height of the record.
    int64_t streamLength() override;
    /// 0: positions are not tracked.
    int64_t streamPosition() override { return 0; }
    /// Back to the first row; the pages of tile rows not yet finished are kept.
    bool rewindStream() override;
    /// Not supported (NO).
    bool rewindStream(int64_t) override { return false; }
    /// Not supported (NO).
    bool advanceStream() override { return false; }
    /// Skips forward without reading page memory; `distanceMoved` gets the
    /// bytes actually skipped (fewer at the end of the stream). YES when the
    /// whole distance was skipped.
    bool advanceStream(int64_t distance, int64_t* distanceMoved) override;

    // XTIStream.
    /// One stream row.
    uint32_t preferredStreamBlockSize() override { return destInfo_.rowBytes; }
    /// Delivers the next bytes; YES when all `length` were delivered. A read
    /// that reaches a tile the cache could not fill, or the end of the
    /// stream, stops there with the count of what was delivered.
    bool readStream(void* destination, uint32_t length, uint32_t* read) override;
    /// The next `*length` bytes (fewer at the end; `*length` becomes the
    /// count) in the streamer's buffer; null for a null or zero length, a
    /// failed allocation, the end of the stream or a tile that could not be read.
    const uint8_t* streamData(uint32_t* length) override;

    /// "<DGCachedTileImageDataStreamer:address" then, on the next line, the tile count.
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }

    ~DGCachedTileImageDataInputStreamer() override;

private:
    /// One held tile: its page and where the tile's part of the current row lies in the page memory.
    struct Slot {
        fnd::Ref<XTCachePageRef> pageRef;
        fnd::Ref<XTCacheMemory> memory; // null: the tile could not be had
        uint64_t memoryEnd = 0; // the memory length when the row was prepared
        uint64_t rows = 0; // page roi height
        uint64_t rowLength = 0; // page roi width x bytes per pixel
        uint64_t stride = 0; // page bpr
    };

    DGCachedTileImageDataInputStreamer() = default;
    bool initWithTileRequests(
        const fnd::Ref<DGTileArray>& tiles, const fnd::Ref<XTCache>& cache, const DGImageData* imageData);

    /// Fetches (when needed) and measures the slots of the current tile row.
    void prepareTileRow();
    /// Asks, without waiting, for the tiles of the tile row that starts at
    /// `firstIndex` that have no page yet (every-tile slots only).
    void askForTileRow(uint64_t firstIndex);
    /// Asks the cache for tile `index` into `slot`: waiting for its page to
    /// be filled, or (not `wait`) leaving the fill to the cache's factory.
    void requestTile(Slot& slot, uint64_t index, bool wait);
    /// Releases the pages of the current tile row's slots.
    void finishedWithTileRow();
    /// The first slot of the current tile row.
    Slot* rowSlots();
    /// Moves or skips `length` bytes (`destination` null: skip); answers the
    /// count moved and sets `*failed` when a tile's memory stopped it.
    uint64_t deliver(uint8_t* destination, uint64_t length, bool* failed);
    /// The current stream row is complete: the next row, tile row or the end.
    void finishStreamRow();

    fnd::Ref<DGTileArray> tileRequests_;
    fnd::Ref<XTCache> cache_;
    std::vector<Slot> tiles_; // one tile row of slots, or one slot per tile
    bool slotsForEveryTile_ = false;
    bool rowPrepared_ = false; // false after a rewind: the next read prepares the first row
    uint64_t tileRowStartIndex_ = 0; // tile index of the current tile row's first tile
    uint64_t tilesWide_ = 0;
    uint64_t tileCount_ = 0;
    DGImageData destInfo_ {};
    uint64_t currentRow_ = 0; // stream rows finished within the current tile row
    uint64_t rowsDelivered_ = 0; // stream rows finished since the start
    uint64_t rowPosition_ = 0; // bytes of the current stream row delivered
    uint64_t currentSlot_ = 0; // the slot (within the tile row) where the next read continues
    uint64_t currentSlotStart_ = 0; // bytes of the row before that slot's part
    uint64_t tileRowHeight_ = 0; // pixel rows of the current tile row
    uint64_t rowDataLength_ = 0; // bytes of the current tile row's data, at most rowBytes
    uint8_t* buffer_ = nullptr; // owned (malloc): streamData's block
    uint32_t bufferLength_ = 0;
};
