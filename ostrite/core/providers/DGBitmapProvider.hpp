#pragma once
// DGBitmapProvider: an image over a bitmap held in a data object: `size`
// pixels in `format`, rows `bytesPerRow` apart, the top row first. The
// image's extent places the bitmap: its origin is the bitmap's first pixel.
// Reads copy rectangles out of the bitmap; the Core Image and Core Graphics
// forms read the bitmap's bytes in place.
// Ownership: the provider keeps the data object (an immutable copy when the
// caller hands in mutable data, so later changes of it cannot move the bytes
// under the images) and the colour space.
// Threads: immutable; any thread.

#include "fnd/Data.hpp"
#include "ostrite/core/providers/DGImageProvider.hpp"

class DGBitmapProvider : public DGImageProvider {
    FND_CLASS(DGBitmapProvider, DGImageProvider)
public:
    /// initWithBitmap:bytesPerRow:size:format:colorSpace:extent:rotation:.
    /// Null for null data, a format without pixels, row bytes shorter than a
    /// row, or data shorter than the rows it must hold.
    static fnd::Ref<DGBitmapProvider> createWithBitmap(fnd::Ref<fnd::Data> bitmap,
        size_t bytesPerRow, DGSize_st size, int format, const DGColorSpace* colorSpace,
        DGRect_st extent, int64_t rotation);

    DGRect_st extent() const override { return extent_; }
    int format() const override { return format_; }
    fnd::Ref<DGColorSpace> colorSpace() const override { return colorSpace_; }
    int64_t rotation() const override { return rotation_; }
    bool isGpuOnly() const override { return false; }
    /// Always YES.
    bool isReady() override { return true; }
    /// YES when the extent contains `rect`.
    bool isReadyForRect(DGRect_st rect) override;
    /// A Core Image image over the bitmap bytes; null for formats Core Image does not read.
    fnd::Ref<ci::Image> CIImage() override;
    /// A new Core Graphics image over the bitmap bytes (interpolation on, default intent).
    fnd::Ref<cg::Image> retainedCGImage() override;
    /// Copies the part of `rect` inside the bitmap to its place in the
    /// destination (the rest is left untouched); YES, also when nothing
    /// overlaps. NO for a null destination or rows longer than `bytesPerRow`.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

    bool providesOwnCIImage() const override { return true; }
    bool offersRetainedCGImage() const override { return true; }

    const fnd::Ref<fnd::Data>& bitmap() const noexcept { return bitmap_; }
    size_t bytesPerRow() const noexcept { return bpr_; }
    DGSize_st size() const noexcept { return size_; }

protected:
    DGBitmapProvider() = default;
    ~DGBitmapProvider() override = default;
    bool initWithBitmap(fnd::Ref<fnd::Data> bitmap, size_t bytesPerRow, DGSize_st size, int format,
        const DGColorSpace* colorSpace, DGRect_st extent, int64_t rotation);

private:
    fnd::Ref<fnd::Data> bitmap_;
    size_t bpr_ = 0;
    DGSize_st size_ {};
    fnd::Ref<DGColorSpace> colorSpace_;
    int format_ = 0;
    DGRect_st extent_ {};
    int64_t rotation_ = 0;
};
