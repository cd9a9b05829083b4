#pragma once
// DGRetouchCIImageProvider: the healing behind the retouch filter. For the
// filter's region it renders the parts of the input image and of the mask
// it needs into memory (the destination, its source at the offset or at an
// automatically found position, and a border of context around both),
// heals the masked destination through the repair bridges and delivers the
// region's pixels as RGBA float, top row first.
// Every request is filled: what is not healed stays transparent (the tile
// is cleared first), so the composite shows the input there. A request for
// part of the region renders the whole region and copies the part.
// Coordinates: engine rectangles in image pixels, y up.
// Ownership: retains the input image, the mask and the colour space.
// Threads: keeps no state between calls; its Core Image drawing runs in its
// own contexts, so several renders may call it at once.

#include "ci/Image.hpp"
#include "ci/Types.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGPixelTypes.hpp"

class DGRetouchCIImageProvider final : public fnd::Object, public ci::ImageProvider {
    FND_CLASS(DGRetouchCIImageProvider, fnd::Object)

    DGRetouchCIImageProvider() = default;
    static fnd::Ref<DGRetouchCIImageProvider> initWithInputImage(fnd::Ref<ci::Image> inputImage,
        fnd::Ref<ci::Image> maskImage, fnd::Ref<DGColorSpace> colorSpace, DGRect_st ROI,
        fnd::Point offset, float opacity, float radius, bool detectEdges);

    void provideImageData(void* data, size_t bytesPerRow, size_t x, size_t y, size_t w, size_t h,
        const fnd::Value& userInfo) override;

    /// The destination (mask extent ∩ image) and its source at `offset`,
    /// slid back inside the image when it would leave it.
    static void _calcExtentsForMask(const ci::Image& mask, DGRect_st imageExtent, DGPoint_st offset,
        DGRect_st* destExtent, DGRect_st* sourceExtent);
    /// The destination and the five-fold box around its origin corner in
    /// which the automatic source search looks (both inside the image).
    static void _calcExtentsForAutoFixWithMask(const ci::Image& mask, DGRect_st imageExtent,
        DGRect_st* destExtent, DGRect_st* textureSourceExtent);
    /// The whole-pixel offset of a filter offset: components floored,
    /// limited to ±2^40 (non-finite components count as 0).
    static DGPoint_st integerOffset(fnd::Point offset) noexcept;
    /// 2 × floor(radius + 0.5) + 1 (0 for a negative result or not a number).
    static uint64_t brushDiameterForRadius(float radius) noexcept;

private:
    /// Heals the whole region into `region` (ROI-sized, rows of `rowBytes`).
    void healRegion(uint8_t* region, size_t rowBytes) const;

    fnd::Ref<ci::Image> _inputImage;
    fnd::Ref<ci::Image> _maskImage;
    fnd::Ref<DGColorSpace> _colorSpace;
    DGRect_st _ROI {};
    fnd::Point _offset {};
    float _opacity = 1;
    float _radius = 0;
    bool _detectEdges = false;
};

/// Renders rectangle `rect` of `image` into `buffer` (RGBA float, premultiplied,
/// `rowBytes` a row, the first row the rectangle's top row) through a Core
/// Image context whose working and output space is `space`.
bool renderImageToRGBAf(
    DGRect_st rect, void* buffer, size_t rowBytes, cg::ColorSpace* space, const ci::Image& image);
