#pragma once
// The red-eye filter's spots: each spot dictionary ("inputCenter" a point
// value, "inputRadius" and "inputSensitivity" numbers) becomes the square it
// repairs, clipped to the image, and the repair strength.
// A missing or non-numeric key reads as 0; a radius that is negative or not
// finite, or a centre that is not finite, skips the spot; so does a square
// wholly outside the bounds. Squares are clipped before anything is sized
// from them, so no radius can make a large buffer.
// Threads: pure functions.

#include "fnd/Array.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"

#include <vector>

namespace redeye::detail {

struct RedEyeSpot {
    DGRect_st square; ///< image pixels, y up
    DGFloat strength; ///< 0 to 1
};

/// 0.1 × sensitivity + 0.5, held to 0..1.
DGFloat redEyeStrength(DGFloat sensitivity) noexcept;

/// The square of a spot: (centre - radius, 2 × radius) rounded outward to
/// whole pixels, clipped to `bounds`; empty when nothing of it is left.
DGRect_st redEyeSquare(double cx, double cy, double radius, DGRect_st bounds) noexcept;

/// The spots of `spots` that leave a square inside `bounds`, in array order.
std::vector<RedEyeSpot> redEyeSpots(const fnd::Array* spots, DGRect_st bounds);

/// The smallest rectangle holding every spot's square (zero when none).
DGRect_st redEyeRegion(const std::vector<RedEyeSpot>& spots) noexcept;

} // namespace redeye::detail
