#pragma once
// DGRedEyeCIImageProvider: the pixels of the red-eye filter. Asked for its
// region, it renders that region of the input image into Core Image's
// 16-bit RGBA tile and repairs each spot's square in place with the third
// generation, spots in array order (a later spot sees an earlier one's
// result). It serves the whole region at once, as an image over it without
// a tile size is always asked; any other request gets a transparent tile,
// so the filter's composite shows the input there.
// The region is rendered through the engine core's provider rendering
// (DGCIImageProviderRendering, installed by the render pipeline at load).
// Squares are clipped to the region and to the input's extent.
// Ownership: keeps its image handle and colour space; the spots are read
// into squares and strengths when it is made.
// Threads: immutable after creation; Core Image may call it on any thread,
// for several renders at once.

#include "ci/Types.hpp"
#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/filters/redeye/detail/RedEyeSpots.hpp"

#include <stdexcept>
#include <vector>

class DGImage;

class DGRedEyeCIImageProvider final : public fnd::Object, public ci::ImageProvider {
    FND_CLASS(DGRedEyeCIImageProvider, fnd::Object)
public:
    /// initWithInputImage:colorSpace:ROI:spots: null without an image or colour space.
    /// Thrown by provideImageData when the region could not be rendered.
    struct DGRedEyeRenderFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static fnd::Ref<DGRedEyeCIImageProvider> createWithInputImage(fnd::Ref<DGImage> inputImage,
        fnd::Ref<DGColorSpace> colorSpace, DGRect_st roi, const fnd::Array* spots);

    /// provideImageData:bytesPerRow:origin::size::userInfo: a request for the
    /// whole region (x = y = 0, the region's size) is rendered and repaired;
    /// any other is left transparent. Rows top-down, 8 bytes a pixel. When the
    /// region's render fails it is logged and DGRedEyeRenderFailure thrown, so
    /// that the render asking for these pixels fails instead of showing a
    /// transparent region as done.
    void provideImageData(void* data, size_t rowBytes, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;

    DGRect_st ROI() const noexcept { return roi_; }
    const std::vector<redeye::detail::RedEyeSpot>& spots() const noexcept { return spots_; }

private:
    DGRedEyeCIImageProvider() = default;
    fnd::Ref<DGImage> inputImage_;
    fnd::Ref<DGColorSpace> colorSpace_;
    DGRect_st roi_ = DGZeroRect;
    std::vector<redeye::detail::RedEyeSpot> spots_;
};
