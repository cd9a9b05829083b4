#pragma once
// What the duration steps share: a figure read from the options, the style
// or a medium's facts used only when it is a usable duration, so that no
// NaN, infinite or negative value reaches a model duration; and a layer's
// time calculations held while a step changes many of its containers.
// Threads: plain functions; the holder belongs to the step's thread.

#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>

namespace tpdurations {

/// `value` when it is finite and not negative, else `fallback`.
inline double usableDuration(double value, double fallback) noexcept
{
    return std::isfinite(value) && value >= 0 ? value : fallback;
}

/// Suspends a layer's time calculations for a scope; resuming recomputes the
/// start times and the document's duration once, so that a step changing
/// every container costs one pass over them, not one per change.
class SuspendedTimeCalculations {
public:
    explicit SuspendedTimeCalculations(TPLayer& layer)
        : layer_(layer)
    {
        layer_.setSkipTimeCalculations(true);
    }
    ~SuspendedTimeCalculations() { layer_.setSkipTimeCalculations(false); }
    SuspendedTimeCalculations(const SuspendedTimeCalculations&) = delete;
    SuspendedTimeCalculations& operator=(const SuspendedTimeCalculations&) = delete;

private:
    TPLayer& layer_;
};

} // namespace tpdurations
