#pragma once
// The playback soundtrack's timing and volume rules, as plain functions the
// main-thread soundtrack applies to its audio movies every 0.05 s: where a
// movie must stand at a show time, when it has drifted far enough to be
// moved, the closing fade of the show, and the volume of a movie from the
// renderer's volume, the closing fade and the ducking of the movies of
// higher priority. Every gain returned is clamped to [0, 1]: past the end of
// the show the closing factor would be negative, which inverts the phase.
// Errors: none: plain functions; gains are clamped to [0, 1].
// Threads: plain functions.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include "media/MovieTime.hpp"

#include <span>
#include <vector>

namespace trsoundtrack {

/// A movie drifted further than this from its target is moved (seconds).
inline constexpr double kDriftTolerance = 1.0;
/// The closing fade with the automatic fade-out and ducking switch.
inline constexpr double kAutomaticClosingFade = 2.0;

/// Where the movie of a top-level plug stands at `showTime`: for a plug
/// that loops (more than one loop) and has started, the time within the
/// plug's loop counted from its start `timeIn`; otherwise the show time.
TR_EXPORT double movieTargetTime(double showTime, double timeIn, double fullDuration, double numberOfLoops);
/// Whether a movie at `current` must be moved to `target`.
TR_EXPORT bool needsSeek(double current, double target);
/// The time a seek to `showTime` sets on a movie of `duration`: zero for a
/// bad duration, the time within the loop for a looping movie, else at most
/// one time unit before its end.
TR_EXPORT media::MovieTime seekTime(double showTime, const media::MovieTime& duration, bool loops);
/// A movie's own time at `showTime`: within its length when it loops.
TR_EXPORT double localTime(double showTime, double durationSeconds, bool loops);
/// The closing fade's factor at `showTime` for a show of `showLength`
/// seconds and a fade of `fadeLength` (none when it is not above 0).
TR_EXPORT double closingFactor(double showLength, double showTime, double fadeLength);

/// What one more important movie asks: its envelopes (of every layer) and
/// its own time.
struct DuckingSource {
    int priority = 0;
    double localTime = 0;
    std::vector<TRVolumeEnvelope> envelopes;
};
/// The ducking of a movie of `priority`: over the sources of strictly higher
/// priority, the product of each source's lowest envelope value.
TR_EXPORT double duckingFactor(int priority, std::span<const DuckingSource> sources);
/// A movie's volume: renderer volume × closing factor × ducking, clamped.
TR_EXPORT float movieVolume(float rendererVolume, double closing, double ducking);
/// A track's volume: its fading envelope at the movie's time, or 1 without one.
TR_EXPORT float trackVolume(const TRVolumeEnvelope* envelope, double localTime);

} // namespace trsoundtrack
