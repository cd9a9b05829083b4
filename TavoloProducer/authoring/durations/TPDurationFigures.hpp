#pragma once
// What the duration steps share: a figure read from the options, the style
// or a medium's facts used only when it is a usable duration, so that no
// NaN, infinite or negative value reaches a model duration.
// Threads: plain functions.

#include <cmath>

namespace tpdurations {

/// `value` when it is finite and not negative, else `fallback`.
inline double usableDuration(double value, double fallback) noexcept
{
    return std::isfinite(value) && value >= 0 ? value : fallback;
}

} // namespace tpdurations
