#pragma once
// Helpers of the fitting steps: the sound-duration rule, the option values
// the steps read (made safe to compute with), the minimum of a container
// and the gate of the fitting by beats.
// Every duration the steps write goes through writes that refuse values
// that are not finite or negative, so the model keeps its old value then
// (its own setters refuse only negative and NaN values).
// Threads: the caller's; the catalogue queries are thread-safe.

#include "fnd/Dictionary.hpp"

#include <cmath>
#include <cstddef>

class TPEffect;
class TPEffectContainer;
class TPTransition;

namespace tpfitting {

inline bool isSoundDuration(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

/// An option's seconds, 0 when not finite or negative.
inline double optionSeconds(double seconds) { return isSoundDuration(seconds) ? seconds : 0; }

/// The options the steps read, each made safe to compute with.
struct FitOptions {
    double audioDuration = 0; ///< A; 0 when absent, not finite or not positive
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
