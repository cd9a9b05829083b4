#pragma once
// Helpers of the fitting steps: the sound-duration rule, the option values
// the steps read (made safe to compute with), the minimum of a container
// and the gate of the fitting by beats.
// Every duration the steps write goes through writes that refuse values
// that are not sound (not finite, negative, or longer than a year), so the
// model keeps its old value then (its own setters refuse only negative and
// NaN values). The bound keeps the sum of a layer's containers finite
// whatever the options: option values beyond it count as absent.
// Threads: the caller's; the catalogue queries are thread-safe.

#include "fnd/Dictionary.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

class TPEffect;
class TPEffectContainer;
class TPTransition;

namespace tpfitting {

/// The longest duration the steps write or read from an option: a year.
inline constexpr double kLongestDuration = 365 * 24 * 3600.0;

inline bool isSoundDuration(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0 && seconds <= kLongestDuration;
}

/// An option's seconds, 0 when not sound.
inline double optionSeconds(double seconds) { return isSoundDuration(seconds) ? seconds : 0; }

/// The options the steps read, each made safe to compute with.
struct FitOptions {
    double audioDuration = 0; ///< A; 0 when absent, not sound or not positive
    double minimumEffect = 0; ///< the minimum effect duration option
    double minimumTransition = 0;
    bool matchPhases = false;
    bool lockTransitions = false;
    int32_t scalingMode = 0;

    static FitOptions from(const fnd::Dictionary* options);
};

/// The largest of `optionMinimum` and the catalogue minima of the
/// container's effects (of its first effect only when `firstOnly`).
double minimumOfContainer(const TPEffectContainer& container, double optionMinimum, bool firstOnly);

/// Whether a layer of `containers` is fitted by beats to `beats` beats over
/// `audioDuration` seconds. Kept as the system has it, and as its edge
/// cases pin it: the rate compared is beats per second (not seconds per
/// beat) against the minimum effect less the minimum transition duration,
/// in seconds, as plain numbers.
bool canFitByBeats(size_t containers, size_t beats, double audioDuration, double minimumEffect,
    double minimumTransition);

/// Sound writes: a value that is not finite or negative is not written.
void setContainerDuration(TPEffectContainer& container, double seconds);
void setTransitionDuration(TPTransition& transition, double seconds);
void setPhases(TPEffect& effect, double phaseIn, double main, double phaseOut);

} // namespace tpfitting
