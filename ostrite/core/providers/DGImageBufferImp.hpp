#pragma once
// DGImageBufferImp: the tile storage behind image buffers. Pixels are kept in
// square tiles of 256 pixels, row-major (index = tile row x tiles across +
// tile column), each tile in its own block of tile row bytes x 256 bytes;
// edge tiles are full size, their part beyond the image unused. A new
// storage holds one block, filled once, shared by every tile; the first
// write to a tile of a shared block gives that tile its own copy.
// Copies share the blocks (each retained once more by the copy's array).
// Ownership: the storage retains its blocks and its allocator; the tile
// accessors answer a block the caller owns.
// Threads: thread-safe. The tile array's lock is held while a block is taken
// from or put into the array; lock order: the array's lock, then a block's
// object lock.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/providers/DGImageBufferBlock.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

class DGImageBufferImp final : public fnd::Object {
    FND_CLASS(DGImageBufferImp, fnd::Object)
public:
    /// Tile edge in pixels.
    static constexpr uint32_t kTileSize = 256;
    /// Largest number of tiles a storage holds (sizes beyond it are refused).
    static constexpr uint64_t kMaxTileCount = uint64_t(1) << 22;

    /// initWithSize::format:fill:allocator: `fill` is one pixel of the
    /// format (or null); it is written into the shared block when the pixel
    /// size is 1, 2, 3, 4, 6, 8, 12 or 16 bytes. Null without an allocator,
    /// for an empty size, a format without whole-byte pixels, more tiles
    /// than kMaxTileCount, or a block that cannot be made.
    static fnd::Ref<DGImageBufferImp> create(uint64_t width, uint64_t height, int format,
        const void* fill, fnd::Ref<DGImageBufferBlockAllocator> allocator);

    uint64_t width() const noexcept { return width_; }
    uint64_t height() const noexcept { return height_; }
    int format() const noexcept { return format_; }
    uint32_t tileSize() const noexcept { return kTileSize; }
    uint64_t tilesWide() const noexcept { return tilesWide_; }
    uint64_t tilesHigh() const noexcept { return tilesHigh_; }
    uint64_t tileCount() const noexcept { return tilesWide_ * tilesHigh_; }
    uint32_t bytesPerPixel() const noexcept { return bytesPerPixel_; }
    /// Bytes per pixel x the tile size.
    uint64_t tileRowBytes() const noexcept { return uint64_t(bytesPerPixel_) * kTileSize; }
    /// (column x 256, row x 256, 256, 256), not cut to the image.
    DGRect_st boundsForTileAtIndex(uint64_t index) const noexcept;

    /// The block of tile `index`, retained for the caller (null out of range).
    fnd::Ref<DGImageBufferBlock> retainedReadOnlyTileAtIndex(uint64_t index);
    /// The block of tile `index`, made the tile's own first when shared (the
    /// copy replaces it in the array); retained for the caller.
    fnd::Ref<DGImageBufferBlock> retainedWriteableTileAtIndex(uint64_t index);

    /// Same size, format and allocator; a copy of the tile array (same blocks).
    fnd::Ref<fnd::Object> copy() const override;

private:
    DGImageBufferImp() = default;

    uint64_t width_ = 0;
    uint64_t height_ = 0;
    int format_ = 0;
    uint32_t bytesPerPixel_ = 0;
    uint64_t tilesWide_ = 0;
    uint64_t tilesHigh_ = 0;
    fnd::Ref<DGImageBufferBlockAllocator> allocator_;
    mutable std::mutex tilesLock_; // tiles_
    std::vector<fnd::Ref<DGImageBufferBlock>> tiles_;
};
