// The stroke mask image and its tile provider.

#include "ostrite/filters/retouch/DGBrushStrokeCIImageProvider.hpp"

#include "fnd/AffineTransform.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"

#include <cmath>
#include <cstring>

// Draws a brush stroke as a grey mask image on demand. ciImageOfScale picks the drawing size,
// wraps the stroke in a provider and positions the image; when Core Image wants pixels it calls
// provideImageData, which maps the tile to stroke coordinates and has the stroke rasterise it. The
// scaled extent computed at creation anchors that mapping.
fnd::Ref<DGBrushStrokeCIImageProvider> DGBrushStrokeCIImageProvider::initWithStroke(
    fnd::Ref<DGBrushStroke> stroke, DGFloat scale, bool closed, int32_t pressureMode)
{
    auto provider = fnd::make<DGBrushStrokeCIImageProvider>();
    provider->scaledExtent_ = stroke ? DGRectUniformScale(stroke->extent(), scale) : DGZeroRect;
    provider->stroke_ = std::move(stroke);
    provider->scale_ = scale;
    provider->closed_ = closed;
    provider->pressureMode_ = pressureMode;
    return provider;
}

void DGBrushStrokeCIImageProvider::provideImageData(
    void* data, size_t bytesPerRow, size_t x, size_t y, size_t w, size_t h, const fnd::Value&)
{
    if (!data)
        return;
    // Stamps blend onto the bytes already there, so the tile must start at zero. It also stays
    // empty when the check below stops the drawing.
    std::memset(data, 0, bytesPerRow * h);
    if (!stroke_ || w == 0 || h == 0 || bytesPerRow < w)
        return;
    // Tile rows count down from the top, stroke y counts up: with a scaled extent from y 10 to
    // 110, a tile at y = 0 with h = 30 starts at 110 − 0 − 30 = 80.
    const DGRect_st tile = DGMakeRect(scaledExtent_.origin.x + int64_t(x),
        DGRectMaxY(scaledExtent_) - int64_t(y) - int64_t(h), w, h);
    stroke_->rasterizeToMask(tile, static_cast<uint8_t*>(data), int64_t(bytesPerRow), scale_,
        closed_, -1, nullptr, pressureMode_, false);
}

namespace cisupport {

fnd::Ref<ci::Image> ciImageOfScale(const fnd::Ref<DGBrushStroke>& stroke, DGFloat scale, bool tile,
    bool closed, int32_t pressureMode)
{
    if (!stroke || !std::isfinite(scale) || !(scale > 0))
        return nullptr;
    const DGRect_st S = DGRectUniformScale(stroke->extent(), scale);
    if (DGRectIsEmpty(S))
        return nullptr;
    const DGRect_st unscaled = stroke->extent();
    // At scale 2 a 50 × 40 stroke is drawn as 50 × 40 and enlarged to 100 × 80 below; at 0.5 it is
    // drawn directly at the reduced size.
    const DGSize_st size = scale < 1 ? S.size : unscaled.size;
    auto provider = DGBrushStrokeCIImageProvider::initWithStroke(
        stroke, scale < 1 ? scale : 1, closed, pressureMode);
    fnd::Value options;
    if (tile)
        options = fnd::Value(fnd::Dictionary::create(
            { { fnd::Value(ci::kCIImageProviderTileSize), fnd::Value(256) } }));
    auto grey = DGColorSpace::newGenericGrayColorSpace();
    auto image
        = ci::Image::imageWithImageProvider(provider, size.width, size.height, ci::kCIFormatI8,
            fnd::Ref<cg::ColorSpace>::retain(grey ? grey->CGColorSpaceRef() : nullptr), options);
    if (!image)
        return nullptr;
    if (scale > 1)
        image = image->imageByApplyingTransform(fnd::affineMakeScale(scale, scale));
    // The move comes after the enlargement because S.origin is already scaled and would otherwise
    // be multiplied again.
    return image->imageByApplyingTransform(
        fnd::affineMakeTranslation(double(S.origin.x), double(S.origin.y)));
}

} // namespace cisupport

FND_DEFINE_CLASS(DGBrushStrokeCIImageProvider)
