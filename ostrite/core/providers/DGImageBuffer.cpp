/*
 * Keeps an image as a grid of tile blocks in a DGImageBufferImp that several buffers can share.
 * Reads and writes clip their area to the extent, split it into one part per tile, lock that
 * tile's block and hand the processor a pointer to the part's first pixel. Copies share the imp,
 * and a mutable buffer detaches itself through COW before it writes. impLock_ guards the pointer
 * to the imp, while writeLock_ keeps the writes of one buffer apart.
 */
#include "ostrite/core/providers/DGImageBuffer.hpp"

#include "ostrite/core/pixels/DGBufferProcessors.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"

#include "fnd/ClassInfo.hpp"

#include <vector>

FND_DEFINE_CLASS(DGImageBuffer)
FND_DEFINE_CLASS(DGMutableImageBuffer)

namespace {

// Releases a block's lock and reference on every path, also when a processor throws.
struct BufferBlockHold {
    fnd::Ref<DGImageBufferBlock> block;
    ~BufferBlockHold()
    {
        // Any block held here must already be locked, so users take the lock right after filling
        // the struct. The member goes after this body, so the lock is released before the
        // reference.
        if (block)
            block->releaseLock();
    }
};

// Calls `visit(index, part, tileBounds)` for each tile part of `clipped`.
template<class Visit>
void bufferForEachTilePart(const DGImageBufferImp& imp, DGRect_st clipped, Visit&& visit)
{
    // The area must be non-empty and start at zero or above, which callers ensure by clipping to
    // the extent. The - 1 picks the tile of the last pixel: with tiles of 256, x 200 and width 400
    // end at 599 / 256 = 2, and x 0 with width 256 stays in column 0.
    const uint64_t tile = imp.tileSize();
    const uint64_t firstColumn = static_cast<uint64_t>(clipped.origin.x) / tile;
    const uint64_t lastColumn = (static_cast<uint64_t>(clipped.origin.x) + clipped.size.width - 1) / tile;
    const uint64_t firstRow = static_cast<uint64_t>(clipped.origin.y) / tile;
    const uint64_t lastRow = (static_cast<uint64_t>(clipped.origin.y) + clipped.size.height - 1) / tile;
    for (uint64_t row = firstRow; row <= lastRow; ++row) {
        for (uint64_t column = firstColumn; column <= lastColumn; ++column) {
            const uint64_t index = row * imp.tilesWide() + column;
            const DGRect_st bounds = imp.boundsForTileAtIndex(index);
            const DGRect_st part = dg::intersect(bounds, clipped);
            if (part.size.width != 0)
                visit(index, part, bounds);
        }
    }
}

// Rows above the part, then pixels to its left. A part at (300, 260) in a tile at (256, 256), with
// 1024 row bytes and 4-byte pixels, starts at 4 * 1024 + 44 * 4 = 4272.
uint64_t bufferPartOffset(const DGImageBufferImp& imp, DGRect_st part, DGRect_st bounds)
{
    return static_cast<uint64_t>(part.origin.y - bounds.origin.y) * imp.tileRowBytes()
        + static_cast<uint64_t>(part.origin.x - bounds.origin.x) * imp.bytesPerPixel();
}

} // namespace

// ---- Creation and copies ----------------------------------------------------------------

void DGImageBuffer::initWithImp(fnd::Ref<DGImageBufferImp> imp)
{
    // The imp must not be null. Its size and format are read first, because the move on the last
    // line empties the parameter.
    width_ = imp->width();
    height_ = imp->height();
    format_ = imp->format();
    priv_ = std::move(imp);
}

fnd::Ref<DGImageBuffer> DGImageBuffer::create(uint64_t width, uint64_t height, int format,
    const void* fill, fnd::Ref<DGImageBufferBlockAllocator> allocator)
{
    auto imp = DGImageBufferImp::create(width, height, format, fill, std::move(allocator));
    if (!imp)
        return nullptr;
    auto buffer = fnd::Ref<DGImageBuffer>::adopt(new DGImageBuffer());
    buffer->initWithImp(std::move(imp));
    return buffer;
}

fnd::Ref<DGImageBuffer> DGImageBuffer::create(
    uint64_t width, uint64_t height, int format, const void* fill)
{
    return create(width, height, format, fill, DGImageBufferDefaultBlockAllocator::create());
}

fnd::Ref<DGImageBufferImp> DGImageBuffer::currentImp() const
{
    // The lock covers only taking the reference. The caller then works on its own imp, which stays
    // alive even if COW replaces the buffer's.
    std::lock_guard<std::mutex> held(impLock_);
    return priv_;
}

fnd::Ref<fnd::Object> DGImageBuffer::copy() const
{
    auto buffer = fnd::Ref<DGImageBuffer>::adopt(new DGImageBuffer());
    // No pixels are copied: both buffers hold the same imp until a mutable one writes.
    buffer->initWithImp(currentImp());
    return buffer;
}

fnd::Ref<fnd::Object> DGImageBuffer::mutableCopy() const { return DGMutableImageBuffer::createSharing(*this); }

// ---- Reads ---------------------------------------------------------------------------------

fnd::Ref<fnd::Data> DGImageBuffer::tilesIntersectingArea(DGRect_st area) const
{
    const DGRect_st clipped = dg::intersect(area, extent());
    if (clipped.size.width == 0)
        return nullptr;
    auto imp = currentImp();
    std::vector<DGRect_st> bounds;
    // Collects the full bounds of each tile met, not the clipped part, row by row from the top.
    // The data is a plain array of DGRect_st, so its length gives the count.
    bufferForEachTilePart(*imp, clipped, [&](uint64_t, DGRect_st, DGRect_st tile) { bounds.push_back(tile); });
    return fnd::Data::create(bounds.data(), bounds.size() * sizeof(DGRect_st));
}

void DGImageBuffer::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    const DGRect_st clipped = dg::intersect(area, extent());
    if (clipped.size.width == 0 || !processor)
        return;
    auto imp = currentImp();
    bufferForEachTilePart(*imp, clipped, [&](uint64_t index, DGRect_st part, DGRect_st bounds) {
        BufferBlockHold hold { imp->retainedReadOnlyTileAtIndex(index) };
        // Leaves only this tile's visit; the walk goes on with the next one.
        if (!hold.block)
            return;
        const uint8_t* bytes = hold.block->lockForRead();
        // The row stride is the tile's own, since the part is read in place inside its block.
        processor->processConstArea(part, bytes + bufferPartOffset(*imp, part, bounds),
            static_cast<int64_t>(imp->tileRowBytes()), format_);
    });
}

void DGImageBuffer::getPixelsForArea(DGRect_st area, void* destPtr, int64_t destRowBytes)
{
    DGGetPixelsForArea(this, area, destPtr, destRowBytes);
}

void DGImageBuffer::getPaddedPixelsForArea(
    DGRect_st area, void* destPtr, int64_t destRowBytes, const void* padValue)
{
    DGGetPaddedPixelsForArea(this, area, destPtr, destRowBytes, padValue);
}

void DGImageBuffer::getEdgeDuplicatedPixelsForArea(DGRect_st area, void* destPtr, int64_t destRowBytes)
{
    DGGetEdgeDuplicatedPixelsForArea(this, area, destPtr, destRowBytes);
}

void DGImageBuffer::getScaledPaddedPixelsForArea(
    DGRect_st area, double scale, void* destPtr, int64_t destRowBytes, const void* padValue)
{
    // One scale serves both axes.
    DGGetScaledPaddedPixelsForArea(this, area, scale, scale, destPtr, destRowBytes, padValue);
}

// ---- Mutable buffers ---------------------------------------------------------------------

fnd::Ref<DGMutableImageBuffer> DGMutableImageBuffer::create(uint64_t width, uint64_t height,
    int format, const void* fill, fnd::Ref<DGImageBufferBlockAllocator> allocator)
{
    auto imp = DGImageBufferImp::create(width, height, format, fill, std::move(allocator));
    if (!imp)
        return nullptr;
    auto buffer = fnd::Ref<DGMutableImageBuffer>::adopt(new DGMutableImageBuffer());
    buffer->initWithImp(std::move(imp));
    return buffer;
}

fnd::Ref<DGMutableImageBuffer> DGMutableImageBuffer::create(
    uint64_t width, uint64_t height, int format, const void* fill)
{
    return create(width, height, format, fill, DGImageBufferDefaultBlockAllocator::create());
}

fnd::Ref<DGMutableImageBuffer> DGMutableImageBuffer::createSharing(const DGImageBuffer& source)
{
    auto buffer = fnd::Ref<DGMutableImageBuffer>::adopt(new DGMutableImageBuffer());
    buffer->initWithImp(source.currentImp());
    return buffer;
}

void DGMutableImageBuffer::COW()
{
    std::lock_guard<std::mutex> held(impLock_);
    // A count of one means this buffer alone holds the imp and may write in place. Another buffer,
    // or a read under way, raises it, and the writer then moves to a copy while they keep the old
    // pixels.
    if (priv_->retainCount() < 2)
        return;
    priv_ = fnd::dynamicRefCast<DGImageBufferImp>(priv_->copy());
}

void DGMutableImageBuffer::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    const DGRect_st clipped = dg::intersect(area, extent());
    if (clipped.size.width == 0 || !processor)
        return;
    // Held until the last tile is done. The mutex is not recursive, so a processor must not write
    // to this same buffer.
    std::lock_guard<std::mutex> writing(writeLock_);
    COW();
    // Has to follow COW: this local reference would itself raise the count to two and force a copy
    // on each write.
    auto imp = currentImp();
    bufferForEachTilePart(*imp, clipped, [&](uint64_t index, DGRect_st part, DGRect_st bounds) {
        BufferBlockHold hold { imp->retainedWriteableTileAtIndex(index) };
        if (!hold.block)
            return;
        uint8_t* bytes = hold.block->lockForReadWrite();
        processor->processArea(part, bytes + bufferPartOffset(*imp, part, bounds),
            static_cast<int64_t>(imp->tileRowBytes()), format_);
    });
}

void DGMutableImageBuffer::setPixelsForArea(DGRect_st area, const void* srcPtr, int64_t srcRowBytes)
{
    const DGRect_st clipped = dg::intersect(area, extent());
    if (clipped.size.width == 0 || !srcPtr)
        return;
    // The processor gets the unclipped area, because srcPtr belongs to that area's first pixel.
    // For an area starting at x -10 the first pixel written is column 10 of the source.
    auto processor = DGSetPixelsProcessor::initWithArea(area, srcPtr, srcRowBytes);
    if (processor)
        processPixelsInArea(clipped, processor.get());
}
