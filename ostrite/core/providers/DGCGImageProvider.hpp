#pragma once
// DGCGImageProvider: an image over a Core Graphics image, reporting a
// rotation of its own. Reads take the image's bytes in order through an
// access session on its data provider; rotateImage redraws the image turned
// into new memory and replaces the held image.
// cgImageOfAspectRatioFromImage widens or heightens an image to an aspect
// ratio: the whole image centred over a stretched copy of itself.
// Ownership: the provider keeps the image (replaced by rotateImage).
// Threads: reads take no lock and may run on any thread; rotateImage
// replaces the image and the rotation without a lock, so callers do not
// rotate a provider while another thread reads it.

#include "ostrite/core/providers/DGImageProvider.hpp"

class DGCGImageProvider : public DGImageProvider {
    FND_CLASS(DGCGImageProvider, DGImageProvider)
public:
    /// initWithCGImage:rotation: (a null image gives a provider without pixels).
    static fnd::Ref<DGCGImageProvider> createWithCGImage(
        fnd::Ref<cg::Image> image, int64_t rotation);

    /// (0, 0, width, height); the zero rectangle without an image.
    DGRect_st extent() const override;
    /// The format the image's layout is (kDGFormatNil without an image).
    int format() const override;
    /// The image's space as an engine space (sRGB for a space of no known
    /// name); none without an image.
    fnd::Ref<DGColorSpace> colorSpace() const override;
    int64_t rotation() const override { return rotation_; }
    bool isReady() override { return image_ != nullptr; }
    bool isReadyForRect(DGRect_st rect) override;
    fnd::Ref<ci::Image> CIImage() override;
    /// The held image, one more reference for the caller.
    fnd::Ref<cg::Image> retainedCGImage() override { return image_; }
    /// Copies the part of `rect` inside the image to its place in the
    /// destination, read in order from the image's bytes. NO without an
    /// image, for an empty overlap, a null destination, rows longer than
    /// `bytesPerRow`, or bytes that cannot be read.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    /// Redraws the image turned from its rotation to `degrees` (a multiple of
    /// 90): 8-bit formats as ARGB8, 16-bit ones as RGBA16, others in their
    /// own layout. YES without change for the current angle; NO, with the
    /// provider unchanged, for other angles or a drawing that fails.
    bool rotateImage(int64_t degrees) override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

    bool providesOwnCIImage() const override { return true; }
    bool offersRetainedCGImage() const override { return true; }

    const fnd::Ref<cg::Image>& image() const noexcept { return image_; }

protected:
    DGCGImageProvider() = default;
    ~DGCGImageProvider() override = default;
    bool initWithCGImage(fnd::Ref<cg::Image> image, int64_t rotation);

private:
    fnd::Ref<cg::Image> image_;
    int64_t rotation_ = 0;
};

/// A new RGB image of `aspectRatio` (width over height) holding the whole of
/// `image` centred over a copy of it stretched to the full size (the width
/// kept for ratios above 1, the height otherwise), 8 bits per component,
/// premultiplied alpha first; `image` itself when its ratio already is
/// `aspectRatio`. Null for a null image, a ratio that is not positive and
/// finite, a size that comes out empty or a drawing that fails.
fnd::Ref<cg::Image> cgImageOfAspectRatioFromImage(
    const fnd::Ref<cg::Image>& image, double aspectRatio);
