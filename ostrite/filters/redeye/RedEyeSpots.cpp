// Reading the red-eye filter's spot dictionaries into squares and strengths.

#include "ostrite/filters/redeye/detail/RedEyeSpots.hpp"

#include "fnd/BoxedValue.hpp"
#include "fnd/Dictionary.hpp"
#include "ostrite/filters/base/DGFilter.hpp"

#include <algorithm>
#include <cmath>

namespace redeye::detail {

DGFloat redEyeStrength(DGFloat sensitivity) noexcept
{
    // The slope makes sensitivity 0 a half-strength repair and 2 a strength of 0.7; from 5 upward
    // the result stays at 1, from -5 downward at 0.
    DGFloat s = 0.1 * sensitivity + 0.5;
    return s > 1 ? 1 : s > 0 ? s : 0; // NaN gives 0
}

DGRect_st redEyeSquare(double cx, double cy, double radius, DGRect_st bounds) noexcept
{
    if (DGRectIsEmpty(bounds))
        return DGZeroRect;
    // Clip in floating point first: the square's far edges may lie beyond
    // any integer.
    double x0 = std::max(std::floor(cx - radius), double(bounds.origin.x));
    double y0 = std::max(std::floor(cy - radius), double(bounds.origin.y));
    double x1 = std::min(std::ceil(cx + radius), double(DGRectMaxX(bounds)));
    double y1 = std::min(std::ceil(cy + radius), double(DGRectMaxY(bounds)));
    // Written negated so that a NaN edge also yields the empty rectangle. Radius 0 is empty at a
    // whole-number centre, but at 10.5 it still covers pixel 10.
    if (!(x1 > x0) || !(y1 > y0))
        return DGZeroRect;
    // The clipped edges lie within the bounds, so the casts cannot overflow: centre 10.5, radius 3
    // and bounds 0 to 12 give origin 7, width 5.
    return DGMakeRect(int64_t(x0), int64_t(y0), uint64_t(x1 - x0), uint64_t(y1 - y0));
}

std::vector<RedEyeSpot> redEyeSpots(const fnd::Array* spots, DGRect_st bounds)
{
    std::vector<RedEyeSpot> out;
    if (!spots)
        return out;
    for (const fnd::Value& entry : *spots) {
        auto spot = entry.asDictionary();
        if (!spot)
            continue;
        fnd::Point centre {};
        if (auto box = spot->objectForKey(fnd::Value("inputCenter")).as<fnd::BoxedValue>())
            centre = box->pointValue();
        fnd::Value radiusValue = spot->objectForKey(fnd::Value("inputRadius"));
        double radius = radiusValue.isNumber() ? double(radiusValue.floatValue()) : 0.0;
        // A small negative radius must be caught here, since outward rounding could still give it
        // a square: -0.2 at 10.5 spans 10 to 11.
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(radius)
            || radius < 0)
            continue;
        DGRect_st square = redEyeSquare(centre.x, centre.y, radius, bounds);
        if (DGRectIsEmpty(square))
            continue;
        // A missing sensitivity reads as 0, so the spot is kept at strength 0.5.
        float sensitivity = float(DGNumber(spot->objectForKey(fnd::Value("inputSensitivity"))));
        out.push_back({ square, redEyeStrength(sensitivity) });
    }
    return out;
}

DGRect_st redEyeRegion(const std::vector<RedEyeSpot>& spots) noexcept
{
    DGRect_st region = DGZeroRect;
    // The union must ignore the empty starting rectangle, or the region would stretch to the
    // origin.
    for (const RedEyeSpot& s : spots)
        region = DGUnionRect(region, s.square);
    return region;
}

} // namespace redeye::detail
