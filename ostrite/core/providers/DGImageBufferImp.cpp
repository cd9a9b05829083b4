/*
 * Maps pixel tiles to blocks and splits them apart as they are written. A new storage points every
 * tile at one prepared block, and a copy duplicates the array of references, so neither multiplies
 * the pixels. Readers take a reference under the array lock; while they hold it the share count is
 * raised, and a writer of that tile replaces the block in the array instead of changing the one
 * being read.
 */
#include "ostrite/core/providers/DGImageBufferImp.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/detail/DGPixelSize.hpp"

#include "fnd/ClassInfo.hpp"

#include <cstring>

FND_DEFINE_CLASS(DGImageBufferImp)

namespace {

// Writes one pixel of `pixelSize` bytes into every pixel of the block.
void bufferImpFillBlock(uint8_t* bytes, size_t length, const void* fill, uint32_t pixelSize)
{
    dg::detail::withPixelType(pixelSize, [&](auto pixel) {
        using Pixel = decltype(pixel);
        Pixel value;
        // Copied bytewise because fill need not be aligned for Pixel.
        std::memcpy(&value, fill, sizeof(Pixel));
        auto* first = reinterpret_cast<Pixel*>(bytes);
        std::fill_n(first, length / sizeof(Pixel), value);
    });
}

uint32_t bufferImpPixelBytes(int format)
{
    // Checked first because format indexes both tables below.
    if (format <= kDGFormatNil || format >= kDGFormatCount)
        return 0;
    const uint32_t bits = DGBitsPerComponentsPtr[format] * DGComponentCountsPtr[format];
    return bits % 8 == 0 ? bits / 8 : 0;
}

} // namespace

fnd::Ref<DGImageBufferImp> DGImageBufferImp::create(uint64_t width, uint64_t height, int format,
    const void* fill, fnd::Ref<DGImageBufferBlockAllocator> allocator)
{
    const uint32_t pixelBytes = bufferImpPixelBytes(format);
    if (!allocator || width == 0 || height == 0 || pixelBytes == 0)
        return nullptr;
    // Rounds up without adding to width, which could overflow: 600 gives 2 + 1 = 3 tiles, 512
    // gives 2.
    const uint64_t across = width / kTileSize + (width % kTileSize ? 1 : 0);
    const uint64_t down = height / kTileSize + (height % kTileSize ? 1 : 0);
    // Each factor is bounded before the multiplication, so the product is at most 2 to the power
    // 44 and cannot wrap.
    if (across > kMaxTileCount || down > kMaxTileCount || across * down > kMaxTileCount)
        return nullptr;

    auto imp = fnd::Ref<DGImageBufferImp>::adopt(new DGImageBufferImp());
    imp->width_ = width;
    imp->height_ = height;
    imp->format_ = format;
    imp->bytesPerPixel_ = pixelBytes;
    imp->tilesWide_ = across;
    imp->tilesHigh_ = down;
    imp->allocator_ = std::move(allocator);

    const size_t blockLength = static_cast<size_t>(imp->tileRowBytes() * kTileSize);
    fnd::Ref<DGImageBufferBlock> block = imp->allocator_->createBlockOfLength(blockLength);
    // The allocator can be another implementation, so a block too short for the fill is refused
    // before anything is written.
    if (!block || block->length() < blockLength)
        return nullptr;
    if (fill) {
        uint8_t* bytes = block->lockForReadWrite();
        struct Unlock {
            DGImageBufferBlock& block;
            ~Unlock() { block.releaseLock(); }
        } unlock { *block };
        if (bytes)
            bufferImpFillBlock(bytes, blockLength, fill, pixelBytes);
    }
    // One block shared by every tile until a tile is written.
    imp->tiles_.assign(static_cast<size_t>(across * down), block);
    return imp;
}

// In a storage 3 tiles wide, index 4 is column 1, row 1, which starts at pixel (256, 256).
DGRect_st DGImageBufferImp::boundsForTileAtIndex(uint64_t index) const noexcept
{
    const uint64_t column = index % tilesWide_;
    const uint64_t row = index / tilesWide_;
    return DGMakeRect(static_cast<int64_t>(column * kTileSize), static_cast<int64_t>(row * kTileSize),
        kTileSize, kTileSize);
}

fnd::Ref<DGImageBufferBlock> DGImageBufferImp::retainedReadOnlyTileAtIndex(uint64_t index)
{
    std::lock_guard<std::mutex> held(tilesLock_);
    return index < tiles_.size() ? tiles_[index] : nullptr;
}

fnd::Ref<DGImageBufferBlock> DGImageBufferImp::retainedWriteableTileAtIndex(uint64_t index)
{
    std::lock_guard<std::mutex> held(tilesLock_);
    if (index >= tiles_.size() || !tiles_[index])
        return nullptr;
    // A plain reference: a retained one would raise the share count above 1 and force a copy at
    // each write.
    DGImageBufferBlock& current = *tiles_[index];
    // Declared before the block's lock so that a replaced block outlives the
    // unlocking (its other holders may let it go meanwhile).
    fnd::Ref<DGImageBufferBlock> replaced;
    std::lock_guard<std::recursive_mutex> blockHeld(current.objectLock());
    // The default allocator locks the same block again on this thread, which the recursive mutex
    // permits. A null answer leaves the array as it was.
    fnd::Ref<DGImageBufferBlock> own = allocator_->COWBlock(current);
    if (!own)
        return nullptr;
    if (own.get() != &current) {
        replaced = tiles_[index];
        tiles_[index] = own;
    }
    return own;
}

fnd::Ref<fnd::Object> DGImageBufferImp::copy() const
{
    auto imp = fnd::Ref<DGImageBufferImp>::adopt(new DGImageBufferImp());
    imp->width_ = width_;
    imp->height_ = height_;
    imp->format_ = format_;
    imp->bytesPerPixel_ = bytesPerPixel_;
    imp->tilesWide_ = tilesWide_;
    imp->tilesHigh_ = tilesHigh_;
    imp->allocator_ = allocator_;
    // Guards the source's array; the new storage is not yet visible to another thread.
    std::lock_guard<std::mutex> held(tilesLock_);
    imp->tiles_ = tiles_;
    return imp;
}
