#pragma once
// The buffer processors of the engine core and the adapter that presents a
// plain memory buffer as a pixel source. Copying an area out of or into a
// source's storage (pixel access and the mutable providers use these),
// nearest-neighbour sampling for the scaled read, inverting a mask, finding
// the box of a mask's non-zero pixels and copying an image into another at
// an offset. The protocols they adopt, and the rules every source keeps, are
// in DGImageProcessor.hpp.
// Block copies handle the pixel sizes 1, 2, 3, 4, 6, 8, 12 and 16 bytes and
// copy nothing for any other; no processor converts formats.
// Ownership: processors borrow the caller's buffers and sampling tables,
// which the caller keeps alive while a source runs them; the copy-to-buffer
// processor alone retains an object, its destination.
// Threads: confined: one thread runs a processor at a time, block after
// block; processors take no locks.

#include "ostrite/core/pixels/DGImageProcessor.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>

/// A memory buffer seen as a source: one block, the whole buffer.
class DGBufferProcessingAdapter final : public fnd::Object, public DGMutablePixelSource {
    FND_CLASS(DGBufferProcessingAdapter, fnd::Object)

    /// `bufferPtr` is the pixel at the extent's origin (borrowed; null makes
    /// a source that never calls a processor).
    static fnd::Ref<DGBufferProcessingAdapter> initWithExtent(DGRect_st extent, void* bufferPtr, int64_t rowBytes,
                                                              int format);

    DGRect_st extent() const override { return extent_; }
    int format() const override { return format_; }
    /// One call with the part of `area` inside the extent, if any.
    void processConstPixelsInArea(DGRect_st area, DGConstImageProcessor* processor) override;
    void processPixelsInArea(DGRect_st area, DGImageProcessor* processor) override;

    DGBufferProcessingAdapter(DGRect_st extent, void* bufferPtr, int64_t rowBytes, int format) noexcept;

private:
    /// The pointer to the first pixel of the part of `area` inside the
    /// extent, which it stores in `inside`; null when nothing overlaps.
    uint8_t* blockFor(DGRect_st area, DGRect_st& inside) const;

    DGRect_st extent_;
    void* bufferPtr_;
    int64_t rowBytes_;
    int format_;
};

/// Copies blocks into the caller's buffer, each at its offset from the
/// buffer's area; the buffer has the blocks' format.
class DGGetPixelsProcessor final : public fnd::Object, public DGConstImageProcessor {
    FND_CLASS(DGGetPixelsProcessor, fnd::Object)

    /// `destPtr` is the pixel at `area`'s origin (borrowed).
    static fnd::Ref<DGGetPixelsProcessor> initWithArea(DGRect_st area, void* destPtr, int64_t rowBytes);
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override;

    DGGetPixelsProcessor(DGRect_st area, void* destPtr, int64_t rowBytes) noexcept;

    /// False once a block it was given could not be copied (its pixel size has no copy).
    bool copiedAll() const noexcept { return copiedAll_; }

private:
    bool copiedAll_ = true;
    DGRect_st destArea_;
    void* destPtr_;
    int64_t rowBytes_;
};

/// Copies the caller's buffer into the blocks it is given.
class DGSetPixelsProcessor final : public fnd::Object, public DGImageProcessor {
    FND_CLASS(DGSetPixelsProcessor, fnd::Object)

    /// `srcPtr` is the pixel at `area`'s origin (borrowed).
    static fnd::Ref<DGSetPixelsProcessor> initWithArea(DGRect_st area, const void* srcPtr, int64_t rowBytes);
    void processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format) override;

    DGSetPixelsProcessor(DGRect_st area, const void* srcPtr, int64_t rowBytes) noexcept;

    /// False once a block it was given could not be copied (its pixel size has no copy).
    bool copiedAll() const noexcept { return copiedAll_; }

private:
    bool copiedAll_ = true;
    DGRect_st srcArea_;
    const void* srcPtr_;
    int64_t rowBytes_;
};

/// Nearest-neighbour sampling: destination column c and row r of the area
/// (in scaled coordinates) receive source pixel (hLookup[c], vLookup[r]) from
/// the block that holds it. The tables never decrease.
class GetScaledPixelsProcessor final : public fnd::Object, public DGConstImageProcessor {
    FND_CLASS(GetScaledPixelsProcessor, fnd::Object)

    /// The tables hold one entry per destination column and row (borrowed).
    static fnd::Ref<GetScaledPixelsProcessor> initWithArea(DGRect_st area, void* destPtr, int64_t rowBytes,
                                                           const int64_t* hLookup, const int64_t* vLookup);
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override;

    GetScaledPixelsProcessor(DGRect_st area, void* destPtr, int64_t rowBytes, const int64_t* hLookup,
                             const int64_t* vLookup) noexcept;

private:
    DGRect_st destArea_;
    void* destPtr_;
    int64_t rowBytes_;
    const int64_t* vLookup_;
    const int64_t* hLookup_;
};

/// Complements every value of I8 and I16 blocks; other formats stay as they are.
class DGInvertMaskProcessor final : public fnd::Object, public DGImageProcessor {
    FND_CLASS(DGInvertMaskProcessor, fnd::Object)

    static fnd::Ref<DGInvertMaskProcessor> init();
    void processArea(DGRect_st area, void* bufferPtr, int64_t rowBytes, int format) override;
};

/// The bounding box of the non-zero pixels of I8 and I16 blocks, gathered
/// over every block and area of the processor's life.
class DGFindNonTransparentAreaMaskProcessor final : public fnd::Object, public DGConstImageProcessor {
    FND_CLASS(DGFindNonTransparentAreaMaskProcessor, fnd::Object)

    static fnd::Ref<DGFindNonTransparentAreaMaskProcessor> init();
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override;
    /// The box found so far; DGZeroRect when no pixel counted.
    DGRect_st nonTransparentArea() const;

private:
    int64_t minX_ = 2147483647;
    int64_t minY_ = 2147483647;
    int64_t maxX_ = -2147483647 - 1; ///< exclusive
    int64_t maxY_ = -2147483647 - 1; ///< exclusive
};

/// Writes every block into a destination at the block's place moved by an
/// offset; the destination must have the blocks' pixel format, and pixels
/// falling outside its extent are dropped.
class DGCopyToBufferProcessor final : public fnd::Object, public DGConstImageProcessor {
    FND_CLASS(DGCopyToBufferProcessor, fnd::Object)

    /// The destination is retained while the processor lives (when it is an
    /// object; a plain source is borrowed).
    static fnd::Ref<DGCopyToBufferProcessor> initWithOffset(DGPoint_st offset, DGMutablePixelSource* destination);
    void processConstArea(DGRect_st area, const void* bufferPtr, int64_t rowBytes, int format) override;

    DGCopyToBufferProcessor(DGPoint_st offset, DGMutablePixelSource* destination);

private:
    DGMutablePixelSource* destBuffer_;
    fnd::Ref<fnd::Object> destOwner_; ///< keeps destBuffer_ alive
    DGPoint_st offset_;
};
