#pragma once
// What the retouching filters share when they build Core Image graphs:
// image extents as whole-pixel engine rectangles, engine rectangles as
// Core Image rectangles, and the platform filters they chain (crop, constant
// colours, compositing) run once with their image inputs cleared afterwards.
// Ownership: images are shared, immutable Refs.
// Threads: pure functions; each call makes its own platform filters.

#include "ci/Image.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

/// The extent rounded outward to whole pixels: origin truncated to integers,
/// width and height as unsigned integers (negative becomes 0).
DGRect_st DGIntegralExtent(const ci::Image& image);
cg::Rect DGCGRectFromRect(DGRect_st rect);
/// "CICrop" of `image` to `rect`.
fnd::Ref<ci::Image> DGCropImage(const fnd::Ref<ci::Image>& image, DGRect_st rect);
/// "CIConstantColorGenerator" of (r, g, b, a).
fnd::Ref<ci::Image> DGConstantColorImage(double r, double g, double b, double a);
/// A two-image platform filter ("CIMultiplyCompositing", "CISourceOverCompositing").
fnd::Ref<ci::Image> DGCompositeImages(std::string_view filterName, const fnd::Ref<ci::Image>& image,
    const fnd::Ref<ci::Image>& background);
/// "CIBlendWithMask" of `image` over `background` through `mask`.
fnd::Ref<ci::Image> DGBlendImagesWithMask(const fnd::Ref<ci::Image>& image,
    const fnd::Ref<ci::Image>& background, const fnd::Ref<ci::Image>& mask);
/// The mask scaled by an opacity: `mask` itself at 1 or more (or not a
/// number); the clear colour at 0 or less; otherwise the mask multiplied by
/// an opaque grey of level `opacity`, cropped to the mask's whole-pixel extent.
fnd::Ref<ci::Image> DGApplyOpacityToMaskImage(double opacity, const fnd::Ref<ci::Image>& mask);
