#pragma once
// DGCIImageProvider: an image over a Core Image image with the format,
// colour space, extent and rotation it is to be read in. Its pixels and its
// Core Graphics form are rendered by the render pipeline's bitmap drawing
// contexts, reached through DGCIImageProviderRendering, which the render
// pipeline installs at load; until it does, reads answer NO and
// retainedCGImage none.
// Ownership: the provider keeps the Core Image image and the colour space.
// The rendering hooks are plain functions, kept for the process.
// Threads: immutable; any thread. The hooks are installed and read under a
// lock and must be callable from any thread.

#include "ostrite/core/providers/DGImageProvider.hpp"

/// What the Core Image provider needs of the render pipeline's context manager.
struct DGCIImageProviderRendering {
    /// Renders `fromRect` of `image` (Core Image coordinates: origin bottom
    /// left, rows upward; an engine image, or an image provider that the
    /// pipeline reads through an engine image over it) into `inRect` of
    /// `buffer` (rows `rowBytes` apart) through a new, not accelerated bitmap
    /// drawing context for `format` and `outputSpace`
    /// (newBitmapContextWithFormat:outputColorSpace:accelerated: and
    /// renderImage:toBuffer:bpr:fromRect:inRect:); false when no context
    /// renders the format or the render fails.
    bool (*renderImage)(DGImageDataProvider& image, int format, DGColorSpace* outputSpace, void* buffer,
        size_t rowBytes, DGRect_st fromRect, DGRect_st inRect)
        = nullptr;
    /// A new Core Graphics image of `fromRect` of `image`, made by the Core
    /// Image context of a new, not accelerated bitmap drawing context for
    /// `outputSpace` (newBitmapContextWithOutputColorSpace:accelerated:).
    fnd::Ref<cg::Image> (*createCGImage)(
        const fnd::Ref<ci::Image>& image, DGColorSpace* outputSpace, const cg::Rect& fromRect)
        = nullptr;
};

class DGCIImageProvider : public DGImageProvider {
    FND_CLASS(DGCIImageProvider, DGImageProvider)
public:
    /// initWithCIImage:format:colorSpace:isGpuOnly:extent:rotation:.
    static fnd::Ref<DGCIImageProvider> createWithCIImage(fnd::Ref<ci::Image> image, int format,
        const DGColorSpace* colorSpace, bool isGpuOnly, DGRect_st extent, int64_t rotation);
    /// initWithCIImage:format:colorSpace:isGpuOnly:rotation:: the extent is the
    /// image's extent made integral (origin truncated, size clamped to 0 ...
    /// 4294967295; the zero rectangle for null and infinite extents).
    static fnd::Ref<DGCIImageProvider> createWithCIImage(fnd::Ref<ci::Image> image, int format,
        const DGColorSpace* colorSpace, bool isGpuOnly, int64_t rotation);

    /// Installs the render pipeline's hooks (members may be null).
    static void setRendering(const DGCIImageProviderRendering& rendering);
    static DGCIImageProviderRendering rendering();

    DGRect_st extent() const override { return extent_; }
    int format() const override { return format_; }
    fnd::Ref<DGColorSpace> colorSpace() const override { return colorSpace_; }
    int64_t rotation() const override { return rotation_; }
    bool isGpuOnly() const override { return isGpuOnly_; }
    bool isReady() override { return image_ != nullptr; }
    bool isReadyForRect(DGRect_st rect) override;
    fnd::Ref<ci::Image> CIImage() override { return image_; }
    /// A new Core Graphics image of the Core Image image over its own extent,
    /// rendered for the colour space; none without the render pipeline.
    fnd::Ref<cg::Image> retainedCGImage() override;
    /// Renders `rect` (rows downward from the top of the extent) of the image
    /// into (0, 0, rect's size) of the destination in the provider's format
    /// and colour space, top row first; NO for an empty rectangle, a null
    /// destination, without the render pipeline or when the render fails.
    bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) override;
    using DGImageProvider::provideImageData;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;

    bool providesOwnCIImage() const override { return true; }
    bool offersRetainedCGImage() const override { return true; }

protected:
    DGCIImageProvider() = default;
    ~DGCIImageProvider() override = default;
    bool initWithCIImage(fnd::Ref<ci::Image> image, int format, const DGColorSpace* colorSpace,
        bool isGpuOnly, DGRect_st extent, int64_t rotation);

private:
    fnd::Ref<ci::Image> image_;
    fnd::Ref<DGColorSpace> colorSpace_;
    int format_ = 0;
    bool isGpuOnly_ = false;
    DGRect_st extent_ {};
    int64_t rotation_ = 0;
};
