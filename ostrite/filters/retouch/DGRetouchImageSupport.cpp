// Core Image helpers of the retouching filters.

#include "ostrite/filters/retouch/DGRetouchImageSupport.hpp"

#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"
#include "ostrite/filters/retouch/DGRetouchMath.hpp"

#include <cmath>

// Small building blocks for Core Image graphs: conversion between image extents and whole-pixel
// rectangles, and one-shot wrappers around platform filters. A wrapper creates a filter, sets its
// inputs, takes the output image and then clears the image inputs; it returns null if the filter
// cannot be had. The opacity helper chains them, multiplying a cropped constant grey over the mask
// and cropping the result.
DGRect_st DGIntegralExtent(const ci::Image& image)
{
    const cg::Rect e = image.extent();
    // Null and infinite extents count as empty. An unbounded mask or image therefore makes the
    // retouch filter return its input unchanged.
    if (cg::rectIsNull(e) || !std::isfinite(e.origin.x) || !std::isfinite(e.origin.y)
        || !std::isfinite(e.size.width) || !std::isfinite(e.size.height))
        return DGZeroRect;
    // The edges are rounded, not the width, so partly covered pixels are included. An extent from
    // 0.5 with width 1 covers 0 to 2, two pixels, where rounding the width alone would give one.
    const double x0 = std::floor(e.origin.x), y0 = std::floor(e.origin.y);
    const double x1 = std::ceil(e.origin.x + e.size.width),
                 y1 = std::ceil(e.origin.y + e.size.height);
    return DGMakeRect(dgretouch::truncToInt64(x0), dgretouch::truncToInt64(y0),
        dgretouch::toSize(x1 - x0), dgretouch::toSize(y1 - y0));
}

cg::Rect DGCGRectFromRect(DGRect_st rect)
{
    return { { double(rect.origin.x), double(rect.origin.y) },
        { double(rect.size.width), double(rect.size.height) } };
}

fnd::Ref<ci::Image> DGCropImage(const fnd::Ref<ci::Image>& image, DGRect_st rect)
{
    auto crop = ci::filterWithName("CICrop");
    if (!crop || !image)
        return nullptr;
    crop->setValue(fnd::Value(image), ci::kCIInputImageKey);
    crop->setValue(
        fnd::Value(ci::Vector::vectorWithRect(DGCGRectFromRect(rect))), "inputRectangle");
    // The output has to be taken before the input is cleared, since the filter builds it from the
    // inputs set at that moment.
    auto out = crop->outputImage();
    crop->setValue(fnd::Value(), ci::kCIInputImageKey);
    return out;
}

// The generated image has no bounds, so a caller that needs a finite extent must crop it.
fnd::Ref<ci::Image> DGConstantColorImage(double r, double g, double b, double a)
{
    auto generator = ci::filterWithName("CIConstantColorGenerator");
    if (!generator)
        return nullptr;
    generator->setValue(fnd::Value(ci::Color::colorWithRed(r, g, b, a)), ci::kCIInputColorKey);
    return generator->outputImage();
}

// The order of the arguments matters for source-over: the image lies on top of the background.
fnd::Ref<ci::Image> DGCompositeImages(std::string_view filterName, const fnd::Ref<ci::Image>& image,
    const fnd::Ref<ci::Image>& background)
{
    auto filter = ci::filterWithName(filterName);
    if (!filter)
        return nullptr;
    filter->setValue(fnd::Value(image), ci::kCIInputImageKey);
    filter->setValue(fnd::Value(background), ci::kCIInputBackgroundImageKey);
    auto out = filter->outputImage();
    filter->setValue(fnd::Value(), ci::kCIInputImageKey);
    filter->setValue(fnd::Value(), ci::kCIInputBackgroundImageKey);
    return out;
}

fnd::Ref<ci::Image> DGBlendImagesWithMask(const fnd::Ref<ci::Image>& image,
    const fnd::Ref<ci::Image>& background, const fnd::Ref<ci::Image>& mask)
{
    auto blend = ci::filterWithName("CIBlendWithMask");
    if (!blend)
        return nullptr;
    // White areas of the mask show the image, black areas the background, and greys mix the two.
    blend->setValue(fnd::Value(image), ci::kCIInputImageKey);
    blend->setValue(fnd::Value(background), ci::kCIInputBackgroundImageKey);
    blend->setValue(fnd::Value(mask), "inputMaskImage");
    auto out = blend->outputImage();
    blend->setValue(fnd::Value(), ci::kCIInputImageKey);
    blend->setValue(fnd::Value(), ci::kCIInputBackgroundImageKey);
    blend->setValue(fnd::Value(), "inputMaskImage");
    return out;
}

fnd::Ref<ci::Image> DGApplyOpacityToMaskImage(double opacity, const fnd::Ref<ci::Image>& mask)
{
    // The negated comparison also catches an opacity that is not a number, which then leaves the
    // mask as it is.
    if (!mask || !(opacity < 1))
        return mask;
    const double o = opacity > 0 ? opacity : 0;
    const DGRect_st R = DGIntegralExtent(*mask);
    // A mask with an empty or unbounded extent has no rectangle to crop to and is handed back
    // unscaled.
    if (DGRectIsEmpty(R))
        return mask;
    fnd::Ref<ci::Image> result;
    if (o > 0) {
        // Multiply compositing of an opaque grey o over the mask scales every
        // coverage value by o. (A half-transparent white would leave an opaque
        // mask unchanged: src·dst + dst·(1 − src.a) gives back dst.)
        auto grey = DGCropImage(DGConstantColorImage(o, o, o, 1), R);
        // In an opaque mask, a coverage of 0.8 under a grey of 0.5 becomes 0.4.
        result = DGCompositeImages("CIMultiplyCompositing", grey, mask);
    } else {
        result = DGConstantColorImage(0, 0, 0, 0);
    }
    // The crop gives the unbounded clear colour the mask's extent. If the filter above produced
    // nothing, the null passes through.
    return DGCropImage(result, R);
}
