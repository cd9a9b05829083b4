#pragma once
// Small helpers the crop steps share over regions of interest (rectangles
// in fractions of the image) and centres.
// Threads: pure functions.

#include "appkit/Geometry.hpp"
#include "fnd/Geometry.hpp"

#include <algorithm>
#include <vector>

namespace tpcrops {

/// Both the width and the height differ from 0.
inline bool isNonEmptyRegion(const fnd::Rect& region) noexcept
{
    return region.size.width != 0 && region.size.height != 0;
}

/// The union of the non-empty regions; the zero rectangle when there is none.
inline fnd::Rect unionOfNonEmptyRegions(const std::vector<fnd::Rect>& regions) noexcept
{
    fnd::Rect united {};
    for (const fnd::Rect& region : regions)
        if (isNonEmptyRegion(region))
            united = appkit::NSUnionRect(united, region);
    return united;
}

/// Each coordinate clamped to [0, 1].
inline fnd::Point clampedToUnit(fnd::Point point) noexcept
{
    return { std::clamp(point.x, 0.0, 1.0), std::clamp(point.y, 0.0, 1.0) };
}

inline double areaOf(const fnd::Rect& rect) noexcept { return rect.size.width * rect.size.height; }

} // namespace tpcrops
