#pragma once
// Small helpers shared by the providers and the image handle: the graphics
// space of an engine colour space, a format's graphics layout, and the
// conversion of a floating-point rectangle into an integral engine one.
// Threads: pure functions.

#include "cg/ColorSpace.hpp"
#include "cg/Geometry.hpp"
#include "ci/Types.hpp"
#include "fnd/Ref.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace dgprovider {

/// The graphics space of `space` (a new reference), or null.
inline fnd::Ref<cg::ColorSpace> graphicsSpace(const DGColorSpace* space)
{
    return space ? fnd::Ref<cg::ColorSpace>::retain(space->CGColorSpaceRef()) : nullptr;
}

/// The graphics rendering intent of `space` (default without one).
inline cg::ColorRenderingIntent graphicsIntent(const DGColorSpace* space)
{
    return static_cast<cg::ColorRenderingIntent>(space ? space->intent() : 0);
}

/// True for a format number with a table entry.
inline bool formatIsValid(int format) { return format > kDGFormatNil && format < kDGFormatCount; }
inline uint32_t bitsPerComponent(int format)
{
    return formatIsValid(format) ? DGBitsPerComponentsPtr[format] : 0;
}
inline uint32_t bitsPerPixel(int format)
{
    return formatIsValid(format) ? DGBitsPerComponentsPtr[format] * DGComponentCountsPtr[format]
                                 : 0;
}
inline uint32_t bitmapInfo(int format)
{
    return formatIsValid(format) ? DGFormatAlphaInfoPtr[format] : 0;
}
/// The Core Image format of `format`, 0 for none.
inline int32_t coreImageFormat(int format)
{
    return formatIsValid(format) ? DGFormatsPtr[format] : 0;
}

/// `rect` made integral (origin floored, far edge ceiled), the origin kept to
/// 32-bit coordinates and the size clamped to 0 ... 4294967295; the zero
/// rectangle for null, infinite and non-finite rectangles.
inline DGRect_st integralRect(const cg::Rect& rect)
{
    if (cg::rectIsNull(rect) || ci::rectIsInfinite(rect) || !std::isfinite(rect.origin.x)
        || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width)
        || !std::isfinite(rect.size.height))
        return DGZeroRect;
    const cg::Rect r = ci::rectIntegral(rect);
    auto coordinate = [](double v) {
        return static_cast<int64_t>(
            std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
    };
    auto extentOf
        = [](double v) { return static_cast<uint64_t>(std::clamp(v, 0.0, 4294967295.0)); };
    return DGMakeRect(coordinate(r.origin.x), coordinate(r.origin.y), extentOf(r.size.width),
        extentOf(r.size.height));
}

/// The engine rectangle as a floating-point one.
inline cg::Rect floatRect(DGRect_st rect)
{
    return cg::Rect { { double(rect.origin.x), double(rect.origin.y) },
        { double(rect.size.width), double(rect.size.height) } };
}

} // namespace dgprovider
