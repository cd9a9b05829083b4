#pragma once
// The steps shared by the evaluations of animation paths and description
// animations: keyframe times made safe, the segment search and the eased
// cubic between two keyframes, and the model's vector as a Core Image vector.
// Internal to the renderer library.
// Errors: none raised: unusable times count as 0 and a vector that cannot be
// made is null, as each function says.
// Ownership: plain values; the vector answer is a new object.
// Threads: pure functions, safe from any thread.

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Assets/TCVector.hpp"

#include "ci/Vector.hpp"

#include <cmath>
#include <cstddef>
#include <optional>

/// A Core Image vector of the record's first `length` components (a length
/// above 4 counts as 4); null for a length below 2, which ci::Vector cannot
/// hold.
fnd::Ref<ci::Vector> TCVectorToCIVector(const TCVector& vector);

namespace trdescriptions {

/// A time that is not a finite number (a plug of no full duration divides
/// by zero) counts as 0.
inline double finiteTime(double time) noexcept { return std::isfinite(time) ? time : 0.0; }

/// The normalized time of a keyframe on its path.
inline double keyframeTime(const TCAnimationPath& path, const TCAnimationKeyframe& keyframe)
{
    return finiteTime(path.relativeTimeForKeyframe(keyframe));
}

/// The eased cubic h(u) with h(0) = 0, h(1) = 1 and slopes tan((c + 1)π/4)
/// at both ends, each control limited to at most 0.99 (a NaN becomes 0.99).
/// A control of -infinity gives no finite slope: the segment is then not
/// eased.
inline double easedFraction(double u, double postControl, double preControl) noexcept
{
    const double p = postControl <= 0.99 ? postControl : 0.99;
    const double q = preControl <= 0.99 ? preControl : 0.99;
    const double k1 = std::tan((p + 1.0) * M_PI * 0.25);
    const double k2 = std::tan((q + 1.0) * M_PI * 0.25);
    const double s = k1 + k2 - 2.0;
    const double c = 1.0 - k1 - s;
    const double h = s * u * u * u + c * u * u + k1 * u;
    return std::isfinite(h) ? h : u;
}

/// (t − τa) / (τb − τa), 0 for a segment of zero (or no finite) length.
inline double segmentFraction(double t, double ta, double tb) noexcept
{
    const double length = tb - ta;
    if (!(length != 0.0) || !std::isfinite(length))
        return 0.0;
    const double f = (t - ta) / length;
    return std::isfinite(f) ? f : 0.0;
}

/// Segment search over keyframes 0 … n−1 (n ≥ 2) with times from `timeAt`:
/// the smallest i from 1 to n−1 with t ≤ τi, or nothing past the last
/// keyframe. Index 0 is never tested, so a time before τ0 selects segment 1.
/// `ta` and `tb` receive τ(i−1) and τi.
template<class TimeAt>
std::optional<size_t> findSegment(double t, size_t n, TimeAt&& timeAt, double& ta, double& tb)
{
    double previous = 0;
    for (size_t i = 1; i < n; ++i) {
        double current = timeAt(i);
        if (t <= current) {
            ta = i == 1 ? timeAt(0) : previous;
            tb = current;
            return i;
        }
        previous = current;
    }
    return std::nullopt;
}

} // namespace trdescriptions
