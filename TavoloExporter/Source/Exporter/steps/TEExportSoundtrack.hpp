#pragma once
// The export soundtrack's volume envelopes as tween tracks: for every sound
// track of a soundtrack movie, the track's own fade (found by its display
// name among the fading infos), the ducking of every group of a higher
// priority, and the final fade-out before the end, written as one volume
// tween track linked to the track as its volume modifier.
// Fading infos: group key → { track display name → 32-byte envelope }.
// Ducking infos: group key → { "audioPriority": integer, "timeVols": array
// of 32-byte envelopes }. Entries of other kinds or sizes are ignored.
// Envelopes: four (time, volume) float pairs in host byte order
// (TRVolumeEnvelope's byte form).
// Threads: the caller's; one movie is edited by one thread at a time.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include "fnd/Dictionary.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace media {
class Movie;
}

inline constexpr std::string_view kTEAudioPriorityKey = "audioPriority";
inline constexpr std::string_view kTETimeVolsKey = "timeVols";

/// Adds one volume tween track per track the movie holds on entry.
/// `duration` is the soundtrack's end, `fadeOutDuration` its final fade (0:
/// none); values that are not finite, or a negative fade-out, are taken as
/// no fade and change nothing else.
TE_EXPORT void ApplyFadingAndDuckingToMovie(media::Movie& movie, double duration, double fadeOutDuration,
    const fnd::Dictionary* fadingInfos, const fnd::Dictionary* duckingInfos);

namespace te {

/// One tween sample: from → to over `duration` units of 1/600 s.
struct VolumeStep {
    int16_t from = 0;
    int16_t to = 0;
    int64_t duration = 0;
    bool operator==(const VolumeStep&) const = default;
};
using Envelope = std::array<float, 8>; // T0, L0, T1, L1, T2, L2, T3, L3

/// The samples of one track: its own envelope (may be none), the envelopes
/// of each higher-priority group (one list per group), the end and fade-out.
TE_EXPORT std::vector<VolumeStep> volumeSteps(const std::optional<Envelope>& own,
    const std::vector<std::vector<Envelope>>& duckingGroups, double duration, double fadeOutDuration);
/// A gain as a tween volume: ⌊gain × 255⌋, gain clamped to [0, 1].
TE_EXPORT int16_t tweenVolume(double gain) noexcept;

} // namespace te
