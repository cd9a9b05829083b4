#pragma once
// Small helpers shared by the interactive road's files.

#include "cg/ColorSpace.hpp"
#include "cg/Geometry.hpp"
#include "ci/Image.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cmath>
#include <cstdint>

namespace dgsession {

/// The side of the thumbnail bitmap and the longest side of a thumbnail.
constexpr uint64_t kThumbnailSide = 1024;

/// The Core Graphics space of an engine colour space, or null.
inline fnd::Ref<cg::ColorSpace> cgSpaceOf(const DGColorSpace* space)
{
    return space ? fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()) : nullptr;
}

/// Finite, with a positive width and height.
inline bool usableRect(const cg::Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width)
        && std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

/// Truncated toward zero; non-finite values as 0.
inline int64_t truncated(double v) { return std::isfinite(v) ? int64_t(std::trunc(v)) : 0; }
/// A size truncated toward zero; negative and non-finite values as 0.
inline uint64_t truncatedSize(double v) { return std::isfinite(v) && v > 0 ? uint64_t(std::trunc(v)) : 0; }

/// The view's from-rectangles agree: both empty (a side below 1e-6, or not
/// a usable rectangle), or every value within 1e-6.
inline bool sameViewFromRect(const cg::Rect& a, const cg::Rect& b)
{
    const auto empty = [](const cg::Rect& r) {
        return !usableRect(r) || std::fabs(r.size.width) < 1e-6 || std::fabs(r.size.height) < 1e-6;
    };
    if (empty(a) && empty(b))
        return true;
    return std::fabs(a.origin.x - b.origin.x) <= 1e-6 && std::fabs(a.origin.y - b.origin.y) <= 1e-6
        && std::fabs(a.size.width - b.size.width) <= 1e-6 && std::fabs(a.size.height - b.size.height) <= 1e-6;
}

/// The transform that puts `fromRect` onto `inRect`.
inline cg::AffineTransform transformFromRectToRect(const cg::Rect& fromRect, const cg::Rect& inRect)
{
    const double sx = inRect.size.width / fromRect.size.width;
    const double sy = inRect.size.height / fromRect.size.height;
    return cg::AffineTransform { sx, 0, 0, sy, inRect.origin.x - fromRect.origin.x * sx,
        inRect.origin.y - fromRect.origin.y * sy };
}

/// `image` scaled onto (0, 0, size) (when its extent has area) and cropped to it.
inline fnd::Ref<ci::Image> fittedTo(fnd::Ref<ci::Image> image, DGSize_st size)
{
    if (!image)
        return nullptr;
    const cg::Rect e = image->extent();
    const double w = double(size.width), h = double(size.height);
    if (e.size.width > 0 && e.size.height > 0)
        image = image->imageByApplyingTransform(cg::AffineTransform { w / e.size.width, 0, 0, h / e.size.height,
            -e.origin.x * w / e.size.width, -e.origin.y * h / e.size.height });
    return image ? image->imageByCroppingToRect(fnd::makeRect(0, 0, w, h)) : nullptr;
}

} // namespace dgsession
