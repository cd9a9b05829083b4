#pragma once
// Stroke masks as Core Image images: an 8-bit grey image (generic grey; 0
// outside the stroke, 255 fully inside) whose pixels an image provider
// rasterises tile by tile from the stroke when Core Image asks for them.
// At scales of 1 and above the mask is rasterised at the stroke's own size
// and enlarged by Core Image.
// Ownership: the image holds the provider, which retains the stroke itself
// (not a copy): later changes to a mutable stroke show in later renders.
// Threads: the provider keeps no state of its own; tiles may be requested
// concurrently while the stroke does not change.

#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/filters/retouch/DGBrushStroke.hpp"

class DGBrushStrokeCIImageProvider final : public fnd::Object, public ci::ImageProvider {
    FND_CLASS(DGBrushStrokeCIImageProvider, fnd::Object)

    DGBrushStrokeCIImageProvider() = default;
    static fnd::Ref<DGBrushStrokeCIImageProvider> initWithStroke(
        fnd::Ref<DGBrushStroke> stroke, DGFloat scale, bool closed, int32_t pressureMode);

    /// Fills the tile at (x, y) (origin top left, rows downward) of size w × h.
    void provideImageData(void* data, size_t bytesPerRow, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;

    DGRect_st scaledExtent() const noexcept { return scaledExtent_; }

private:
    fnd::Ref<DGBrushStroke> stroke_;
    DGFloat scale_ = 1;
    bool closed_ = false;
    int32_t pressureMode_ = 0;
    DGRect_st scaledExtent_ {};
};

/// What the CISupport category adds to brush strokes.
namespace cisupport {
/// The stroke's mask at `scale`, placed at the scaled extent's origin;
/// tiles of 256 when `tile` is set, else one request for the whole image.
/// Null for a stroke without points (or a scale that is no positive number).
fnd::Ref<ci::Image> ciImageOfScale(const fnd::Ref<DGBrushStroke>& stroke, DGFloat scale, bool tile,
    bool closed, int32_t pressureMode);
} // namespace cisupport
