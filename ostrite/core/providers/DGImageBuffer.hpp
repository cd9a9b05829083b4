#pragma once
// DGImageBuffer: an in-memory pixel buffer in square tiles of 256 pixels
// (operation masks, media, images built in memory), stored copy-on-write:
// copies share the storage, untouched tiles are never duplicated, and a
// tile is copied only when a writer touches it while someone else still
// holds it. DGMutableImageBuffer adds the writes. A buffer can be seen as a
// Core Image image of any size (ciImageOfSize: a snapshot, scaled by nearest
// neighbour as Core Image pulls its tiles), drawn into from a Core Image
// image (drawCIImage) and copied out as a Core Graphics image
// (createCGImageWithColorSpace).
// Coordinates are the buffer's pixels: origin top left, rows downward;
// extent (0, 0, width, height). drawCIImage's point is in Core Image
// coordinates of the buffer (origin bottom left).
// Ownership: a buffer retains its storage (DGImageBufferImp), shared with
// its copies; a mutable buffer swaps in its own copy of the storage at its
// first write while the storage is shared. Processors are borrowed for the
// call. Core Image images keep a snapshot copy of the buffer.
// Threads: thread-safe for readers of any buffer and writers of other
// buffers sharing its storage: a writer copies a tile that someone else
// holds. Writes to one mutable buffer are serialised by its write lock
// (processors run under it and do not write to the same buffer again).
// Reading a tile of a mutable buffer while that buffer writes the tile is
// the caller's to avoid: readers that run beside writes read a copy, which
// no write reaches. Locks in order: the buffer's write lock, its storage lock (held
// only while the storage is read or swapped), the storage's tile array
// lock, a block's lock.

#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGImageProcessor.hpp"
#include "ostrite/core/providers/DGImageBufferBlock.hpp"
#include "ostrite/core/providers/DGImageBufferImp.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/Image.hpp"
#include "ci/Image.hpp"
#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace dg {

/// The intersection of two rectangles, or the all-zero rectangle when they
/// do not overlap (rectangles that only touch, or with no width or height).
template<class Rect>
Rect intersect(const Rect& a, const Rect& b)
{
    if (a.size.width == 0 || a.size.height == 0 || b.size.width == 0 || b.size.height == 0)
        return Rect {};
    const auto left = std::max(a.origin.x, b.origin.x);
    const auto top = std::max(a.origin.y, b.origin.y);
    const auto right = std::min(a.origin.x + static_cast<decltype(a.origin.x)>(a.size.width),
        b.origin.x + static_cast<decltype(b.origin.x)>(b.size.width));
    const auto bottom = std::min(a.origin.y + static_cast<decltype(a.origin.y)>(a.size.height),
        b.origin.y + static_cast<decltype(b.origin.y)>(b.size.height));
    if (left >= right || top >= bottom)
        return Rect {};
    Rect result {};
    result.origin.x = left;
    result.origin.y = top;
    result.size.width = static_cast<decltype(result.size.width)>(right - left);
    result.size.height = static_cast<decltype(result.size.height)>(bottom - top);
    return result;
}

} // namespace dg

class DGImageBuffer : public fnd::Object, public virtual DGPixelSource {
    FND_CLASS(DGImageBuffer, fnd::Object)
public:
    /// initWithSize::format:fill:allocator: `fill` is one pixel of `format`
    /// or null. Null when no storage can be made: no allocator, an empty
    /// size, a format without whole-byte pixels, or a size beyond the
    /// storage's tile limit.
    static fnd::Ref<DGImageBuffer> create(uint64_t width, uint64_t height, int format,
        const void* fill, fnd::Ref<DGImageBufferBlockAllocator> allocator);
    /// With the default allocator.
    static fnd::Ref<DGImageBuffer> create(
        uint64_t width, uint64_t height, int format, const void* fill = nullptr);

    /// copyWithZone: an immutable buffer sharing the storage (also of a mutable receiver).
    fnd::Ref<fnd::Object> copy() const override;
    /// mutableCopyWithZone: a mutable buffer sharing the storage.
    fnd::Ref<fnd::Object> mutableCopy() const override;

    DGSize_st size() const noexcept { return { width_, height_ }; }
    /// (0, 0, width, height).
    DGRect_st extent() const override { return DGMakeRect(0, 0, width_, height_); }
    uint64_t width() const noexcept { return width_; }
    uint64_t height() const noexcept { return height_; }
    int format() const override { return format_; }

    /// The bounds of every tile meeting `area` clipped to the buffer, as
    /// DGRect_st values, tile rows top to bottom, tiles left to right; null
    /// when the clipped area is empty.
    fnd::Ref<fnd::Data> tilesIntersectingArea(DGRect_st area) const;
    /// Calls `processor` once per tile part of `area` clipped to the buffer,
    /// with the part, its first pixel, the tile row bytes and the format.
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;

    // Pixel copies (the pixel-access functions over the receiver).
    void getPixelsForArea(DGRect_st area, void* destPtr, int64_t destRowBytes);
    void getPaddedPixelsForArea(
        DGRect_st area, void* destPtr, int64_t destRowBytes, const void* padValue);
    void getEdgeDuplicatedPixelsForArea(DGRect_st area, void* destPtr, int64_t destRowBytes);
    /// Nearest-neighbour scaled, one scale for both axes.
    void getScaledPaddedPixelsForArea(
        DGRect_st area, double scale, void* destPtr, int64_t destRowBytes, const void* padValue);

    // Core Image and Core Graphics forms.
    /// A Core Image image of `width` x `height` over a snapshot of the
    /// buffer, scaled by the larger of the two ratios on both axes, tiles of
    /// 256 pulled on demand; null for an empty size or a format Core Image
    /// does not read.
    fnd::Ref<ci::Image> ciImageOfSize(uint64_t width, uint64_t height, cg::ColorSpace* colorSpace);
    /// A new Core Graphics image holding a copy of the pixels, rows rounded
    /// up to 16 bytes; null when the memory or the image cannot be made.
    fnd::Ref<cg::Image> createCGImageWithColorSpace(cg::ColorSpace* colorSpace);

protected:
    DGImageBuffer() = default;
    ~DGImageBuffer() override = default;
    void initWithImp(fnd::Ref<DGImageBufferImp> imp);
    /// The current storage, retained for the caller.
    fnd::Ref<DGImageBufferImp> currentImp() const;

    mutable std::mutex impLock_; // priv_
    fnd::Ref<DGImageBufferImp> priv_;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    int format_ = 0;

    friend class DGMutableImageBuffer;
};

class DGMutableImageBuffer final : public DGImageBuffer, public DGMutablePixelSource {
    FND_CLASS(DGMutableImageBuffer, DGImageBuffer)
public:
    /// As DGImageBuffer::create, mutable.
    static fnd::Ref<DGMutableImageBuffer> create(uint64_t width, uint64_t height, int format,
        const void* fill, fnd::Ref<DGImageBufferBlockAllocator> allocator);
    static fnd::Ref<DGMutableImageBuffer> create(
        uint64_t width, uint64_t height, int format, const void* fill = nullptr);
    /// A mutable buffer over `source`'s storage.
    static fnd::Ref<DGMutableImageBuffer> createSharing(const DGImageBuffer& source);

    /// Gives the receiver its own storage when the storage is shared.
    void COW();
    /// COW, then `processor` once per tile part of `area` clipped to the
    /// buffer, each tile made its own first when its block is shared.
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;
    /// Copies the caller's pixels (the pixel at `area`'s origin first, rows
    /// `srcRowBytes` apart) into the part of `area` inside the buffer.
    void setPixelsForArea(DGRect_st area, const void* srcPtr, int64_t srcRowBytes);

    /// Renders `fromRect` of `image` (its own coordinates) into the buffer
    /// with the rectangle's origin on `point`, tile by tile, through the
    /// render pipeline's bitmap contexts in `outputColorSpace`; nothing for
    /// an empty rectangle or without the render pipeline.
    void drawCIImage(const fnd::Ref<ci::Image>& image, DGPoint_st point, DGRect_st fromRect,
        cg::ColorSpace* outputColorSpace);

private:
    DGMutableImageBuffer() = default;
    std::mutex writeLock_; // one write at a time
};
