// Buffer processors and the memory-buffer adapter.

#include "ostrite/core/pixels/DGBufferProcessors.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pixels/DGPixelAccess.hpp"
#include "ostrite/core/pixels/detail/DGPixelSize.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cstring>

FND_DEFINE_CLASS(DGBufferProcessingAdapter)
FND_DEFINE_CLASS(DGGetPixelsProcessor)
FND_DEFINE_CLASS(DGSetPixelsProcessor)
FND_DEFINE_CLASS(GetScaledPixelsProcessor)
FND_DEFINE_CLASS(DGInvertMaskProcessor)
FND_DEFINE_CLASS(DGFindNonTransparentAreaMaskProcessor)
FND_DEFINE_CLASS(DGCopyToBufferProcessor)

using dg::detail::pixelOffset;

// ---- adapter ----

DGBufferProcessingAdapter::DGBufferProcessingAdapter(DGRect_st extent, void* bufferPtr, int64_t rowBytes,
                                                     int format) noexcept
    : extent_(extent)
    , bufferPtr_(bufferPtr)
    , rowBytes_(rowBytes)
    , format_(format)
{
}

// The adapter keeps the pointer and takes no copy of the pixels, so the buffer has to outlive it.
// bufferPtr addresses the pixel at the extent's origin, not at (0, 0).
fnd::Ref<DGBufferProcessingAdapter> DGBufferProcessingAdapter::initWithExtent(DGRect_st extent, void* bufferPtr,
                                                                              int64_t rowBytes, int format)
{
    return fnd::make<DGBufferProcessingAdapter>(extent, bufferPtr, rowBytes, format);
}

// Clips `area` to the extent and returns the address of the first pixel left, or null when there
// is nothing to process. `inside` is meaningful only when the result is not null.
uint8_t* DGBufferProcessingAdapter::blockFor(DGRect_st area, DGRect_st& inside) const
{
    if (bufferPtr_ == nullptr)
        return nullptr;
    inside = DGIntersectionRect(area, extent_);
    if (DGRectIsEmpty(inside))
        return nullptr;
    // Offsets are counted from the extent's corner: with an extent at (10, 20), a part that starts
    // at (14, 22) lies 4 columns and 2 rows into the buffer.
    return static_cast<uint8_t*>(bufferPtr_)
        + pixelOffset(inside.origin.x - extent_.origin.x, inside.origin.y - extent_.origin.y,
                      DGFormatBytesPerPixel(format_), rowBytes_);
}

// Hands the processor the whole clipped part as a single block. The row stride stays that of the
// full buffer, so the processor must step by rowBytes and not by the width of the part.
void DGBufferProcessingAdapter::processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor)
{
    DGRect_st inside;
    // The processor is tested first, and `inside` is read only after blockFor has returned an
    // address and so has set it.
    if (uint8_t* block = processor ? blockFor(area, inside) : nullptr)
        processor->processConstArea(inside, block, rowBytes_, format_);
}

// Same path as the const version, but the processor gets a writable pointer and changes the
// caller's buffer in place.
void DGBufferProcessingAdapter::processPixelsInArea(DGRect_st area, DGImageProcessor* processor)
{
    DGRect_st inside;
    if (uint8_t* block = processor ? blockFor(area, inside) : nullptr)
        processor->processArea(inside, block, rowBytes_, format_);
}

// ---- get and set ----

namespace {

/// Copies the part of `block` inside `bufferArea` between the block and the
/// caller's buffer (toBuffer: block to buffer). False, with a log line, when
/// the block's pixel size has no copy: nothing is copied.
bool processorCopyBlockAndBuffer(DGRect_st block, uint8_t* blockPtr, int64_t blockRowBytes, int format,
                               DGRect_st bufferArea, uint8_t* bufferPtr, int64_t bufferRowBytes, bool toBuffer)
{
    // No overlap counts as success: a block that misses the buffer's area has no pixel to copy,
    // and false is kept for a pixel size that cannot be copied.
    const DGRect_st inside = DGIntersectionRect(block, bufferArea);
    if (DGRectIsEmpty(inside) || blockPtr == nullptr || bufferPtr == nullptr)
        return true;
    const uint32_t p = DGFormatBytesPerPixel(format);
    // The same pixel is located twice, once from each corner. For a block at x = 64 and a buffer
    // area at x = 50, the overlap starts 0 columns into the block and 14 into the buffer.
    uint8_t* inBlock = blockPtr
        + pixelOffset(inside.origin.x - block.origin.x, inside.origin.y - block.origin.y, p, blockRowBytes);
    uint8_t* inBuffer = bufferPtr
        + pixelOffset(inside.origin.x - bufferArea.origin.x, inside.origin.y - bufferArea.origin.y, p, bufferRowBytes);
    // Both directions share the rectangle and the pixel size; only source and destination change
    // places.
    const bool copied = toBuffer ? dg::detail::copyPixelRect(p, inside, inBlock, blockRowBytes, inBuffer, bufferRowBytes)
                                 : dg::detail::copyPixelRect(p, inside, inBuffer, bufferRowBytes, inBlock, blockRowBytes);
    if (!copied)
        fnd::log("Pixel copy: a block of format %d (%u bytes a pixel) has no copy; %s left as it was", format, p,
            toBuffer ? "the buffer" : "the block");
    return copied;
}

} // namespace

DGGetPixelsProcessor::DGGetPixelsProcessor(DGRect_st area, void* destPtr, int64_t rowBytes) noexcept
    : destArea_(area)
    , destPtr_(destPtr)
    , rowBytes_(rowBytes)
{
}

// destPtr addresses the pixel at the area's origin. No format is given because each block brings
// its own, and pixels are copied unconverted, so the buffer's rows must be laid out for that pixel
// size.
fnd::Ref<DGGetPixelsProcessor> DGGetPixelsProcessor::initWithArea(DGRect_st area, void* destPtr, int64_t rowBytes)
{
    return fnd::make<DGGetPixelsProcessor>(area, destPtr, rowBytes);
}

// Handles one block, so a large area can be filled piece by piece over several calls. copiedAll_
// is only cleared here, so a later block that copies well cannot hide an earlier one that did not.
void DGGetPixelsProcessor::processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format)
{
    // The block is only read: the copy runs from it into the caller's buffer.
    if (!processorCopyBlockAndBuffer(area, const_cast<uint8_t*>(static_cast<const uint8_t*>(bufferPtr)), rowBytes,
            format, destArea_, static_cast<uint8_t*>(destPtr_), rowBytes_, true))
        copiedAll_ = false;
}

DGSetPixelsProcessor::DGSetPixelsProcessor(DGRect_st area, const void* srcPtr, int64_t rowBytes) noexcept
    : srcArea_(area)
    , srcPtr_(srcPtr)
    , rowBytes_(rowBytes)
{
}

// The source pixels are borrowed and must stay valid until the last block has been processed. They
// have to be in the blocks' own format, as nothing is converted.
fnd::Ref<DGSetPixelsProcessor> DGSetPixelsProcessor::initWithArea(DGRect_st area, const void* srcPtr, int64_t rowBytes)
{
    return fnd::make<DGSetPixelsProcessor>(area, srcPtr, rowBytes);
}

// Writes only where the block overlaps srcArea_; the block's other pixels keep their values. A
// refused block clears copiedAll_, as in the get processor.
void DGSetPixelsProcessor::processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format)
{
    // The caller's buffer is only read: the copy runs from it into the block.
    if (!processorCopyBlockAndBuffer(area, static_cast<uint8_t*>(bufferPtr), rowBytes, format, srcArea_,
            const_cast<uint8_t*>(static_cast<const uint8_t*>(srcPtr_)), rowBytes_, false))
        copiedAll_ = false;
}

// ---- scaled sampling ----

GetScaledPixelsProcessor::GetScaledPixelsProcessor(DGRect_st area, void* destPtr, int64_t rowBytes,
                                                   const int64_t* hLookup, const int64_t* vLookup) noexcept
    : destArea_(area)
    , destPtr_(destPtr)
    , rowBytes_(rowBytes)
    , vLookup_(vLookup)
    , hLookup_(hLookup)
{
}

// hLookup needs one entry for each destination column and vLookup one for each destination row. An
// entry is the source coordinate to sample, in the same coordinates as the blocks' areas. Both
// tables are borrowed and must be in ascending order, repeats allowed, because the search below is
// binary.
fnd::Ref<GetScaledPixelsProcessor> GetScaledPixelsProcessor::initWithArea(DGRect_st area, void* destPtr,
                                                                          int64_t rowBytes, const int64_t* hLookup,
                                                                          const int64_t* vLookup)
{
    return fnd::make<GetScaledPixelsProcessor>(area, destPtr, rowBytes, hLookup, vLookup);
}

// Writes the destination pixels whose sample lies in this block, so the blocks together fill the
// image in any order. For hLookup {0, 2, 4, 6} and a block covering x = 4..7, the search finds
// index 2, and destination columns 2 and 3 take block columns 0 and 2.
void GetScaledPixelsProcessor::processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format)
{
    if (!destPtr_ || !bufferPtr || !hLookup_ || !vLookup_ || DGRectIsEmpty(area) || DGRectIsEmpty(destArea_))
        return;
    // Both edges are exclusive, one past the block's last row and column.
    const int64_t bottom = DGRectMaxY(area), right = DGRectMaxX(area);
    const int64_t* vEnd = vLookup_ + destArea_.size.height;
    const int64_t* hEnd = hLookup_ + destArea_.size.width;
    // The tables never decrease: the first entry at or past the block's near edge.
    const int64_t* firstRow = std::lower_bound(vLookup_, vEnd, area.origin.y);
    const int64_t* firstColumn = std::lower_bound(hLookup_, hEnd, area.origin.x);
    // A block can fall between two samples: with entries {0, 10, 20} and a block covering 4..7,
    // the first entry at or past 4 is 10, beyond the block, so nothing is read.
    if (firstRow == vEnd || *firstRow >= bottom || firstColumn == hEnd || *firstColumn >= right)
        return;
    const auto* block = static_cast<const uint8_t*>(bufferPtr);
    auto* dest = static_cast<uint8_t*>(destPtr_);
    // T stands for a whole pixel, so one assignment moves all its channels. This is plain sampling
    // without blending; entries {0, 0, 1, 1} simply repeat each source pixel.
    dg::detail::withPixelType(DGFormatBytesPerPixel(format), [&]<class T>(T) {
        for (const int64_t* v = firstRow; v != vEnd && *v < bottom; ++v) {
            const T* in = reinterpret_cast<const T*>(block + (*v - area.origin.y) * rowBytes);
            // The position in the table is the destination row, counted from destPtr_; the origin
            // of destArea_ plays no part.
            T* out = reinterpret_cast<T*>(dest + (v - vLookup_) * rowBytes_);
            for (const int64_t* h = firstColumn; h != hEnd && *h < right; ++h)
                out[h - hLookup_] = in[*h - area.origin.x];
        }
    });
}

// ---- masks ----

fnd::Ref<DGInvertMaskProcessor> DGInvertMaskProcessor::init() { return fnd::make<DGInvertMaskProcessor>(); }

// Complements each mask value in place, so running it twice restores the mask. Formats other than
// the two mask formats are left unchanged.
void DGInvertMaskProcessor::processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format)
{
    if (bufferPtr == nullptr || DGRectIsEmpty(area))
        return;
    auto* row = static_cast<uint8_t*>(bufferPtr);
    if (format == kDGFormatI8) {
        // For 8-bit values the complement equals 255 - v: 0 becomes 255 and 200 becomes 55.
        for (uint64_t y = 0; y < area.size.height; ++y, row += rowBytes)
            for (uint64_t x = 0; x < area.size.width; ++x)
                row[x] = static_cast<uint8_t>(~row[x]);
    } else if (format == kDGFormatI16) {
        for (uint64_t y = 0; y < area.size.height; ++y, row += rowBytes) {
            for (uint64_t x = 0; x < area.size.width; ++x) {
                uint16_t v;
                // Going through memcpy avoids an aligned 16-bit access, which the row address may
                // not allow. The value 1000 becomes 64535.
                std::memcpy(&v, row + 2 * x, 2);
                v = static_cast<uint16_t>(~v);
                std::memcpy(row + 2 * x, &v, 2);
            }
        }
    }
}

// Use a new instance for each search: the bounds gather over blocks and are not reset here.
fnd::Ref<DGFindNonTransparentAreaMaskProcessor> DGFindNonTransparentAreaMaskProcessor::init()
{
    return fnd::make<DGFindNonTransparentAreaMaskProcessor>();
}

// Finds the bounds of the non-zero pixels in one block, then widens the running bounds with them.
// Since these are kept in the coordinates of `area`, blocks can come in any order.
void DGFindNonTransparentAreaMaskProcessor::processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes,
                                                             int format)
{
    if (bufferPtr == nullptr || DGRectIsEmpty(area) || (format != kDGFormatI8 && format != kDGFormatI16))
        return;
    const size_t p = format == kDGFormatI8 ? 1 : 2;
    const auto* row = static_cast<const uint8_t*>(bufferPtr);
    // A firstRow of -1 means no row with content so far; firstColumn starts one past the last
    // column so that the first hit replaces it.
    int64_t firstRow = -1, lastRow = -1;
    uint64_t firstColumn = area.size.width, lastColumn = 0;
    for (uint64_t y = 0; y < area.size.height; ++y, row += rowBytes) {
        // A pixel counts when any of its bytes is non-zero.
        uint64_t x = 0;
        while (x < area.size.width && std::all_of(row + x * p, row + x * p + p, [](uint8_t b) { return b == 0; }))
            ++x;
        if (x == area.size.width)
            continue;
        // The backward scan needs no lower limit: the pixel found at x is non-zero and stops it.
        uint64_t last = area.size.width - 1;
        while (std::all_of(row + last * p, row + last * p + p, [](uint8_t b) { return b == 0; }))
            --last;
        if (firstRow < 0)
            firstRow = static_cast<int64_t>(y);
        lastRow = static_cast<int64_t>(y);
        firstColumn = std::min(firstColumn, x);
        lastColumn = std::max(lastColumn, last);
    }
    // A blank block must leave the bounds alone, because its firstColumn and lastColumn are still
    // the starting values.
    if (firstRow < 0)
        return;
    const int64_t x = area.origin.x + static_cast<int64_t>(firstColumn);
    const int64_t y = area.origin.y + firstRow;
    minX_ = std::min(minX_, x);
    minY_ = std::min(minY_, y);
    // The maxima are exclusive, hence the + 1: in a block at x = 64 with content in columns 3 to
    // 9, minX_ is 67 and maxX_ is 74, a width of 7.
    maxX_ = std::max(maxX_, area.origin.x + static_cast<int64_t>(lastColumn) + 1);
    maxY_ = std::max(maxY_, area.origin.y + lastRow + 1);
}

// While the minima exceed the maxima there is no area to report, and the subtractions would wrap
// as unsigned sizes; the zero rectangle is returned instead.
DGRect_st DGFindNonTransparentAreaMaskProcessor::nonTransparentArea() const
{
    if (minX_ <= maxX_ && minY_ <= maxY_)
        return DGMakeRect(minX_, minY_, static_cast<uint64_t>(maxX_ - minX_), static_cast<uint64_t>(maxY_ - minY_));
    return DGZeroRect;
}

// ---- copy into another image ----

DGCopyToBufferProcessor::DGCopyToBufferProcessor(DGPoint_st offset, DGMutablePixelSource* destination)
    : destBuffer_(destination)
    , destOwner_(fnd::Ref<fnd::Object>::retain(dynamic_cast<fnd::Object*>(destination)))
    , offset_(offset)
{
}

// The processor holds a reference to a destination that is an fnd::Object. For another kind the
// dynamic_cast gives null, nothing is retained, and the caller must keep the destination alive.
fnd::Ref<DGCopyToBufferProcessor> DGCopyToBufferProcessor::initWithOffset(DGPoint_st offset,
                                                                          DGMutablePixelSource* destination)
{
    return fnd::make<DGCopyToBufferProcessor>(offset, destination);
}

// Writes the block into the destination at its own area moved by offset_. The block's format is
// ignored and not passed on, so its pixels must already have the destination's layout.
void DGCopyToBufferProcessor::processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int)
{
    DGSetPixelsForArea(destBuffer_, DGOffsetRect(area, offset_.x, offset_.y), bufferPtr, rowBytes);
}
