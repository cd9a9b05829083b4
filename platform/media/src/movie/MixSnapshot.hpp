#pragma once
// The mixer's view of a movie: an immutable snapshot of its enabled sound
// tracks (file, stream, edits, volume) with each one's volume modifier as a
// piecewise-linear gain curve over movie time, made from the tween track
// that its input map names. A movie rebuilds it when its generation moved
// (every edit bumps it) and publishes it for the mixer to pick up.
// Threads: the snapshot is immutable; mixSnapshotOf may be called from any
// thread (it takes the movie's lock to build, never while publishing).

#include "platform/media/src/movie/Timeline.hpp"
#include "platform/media/src/movie/TrackState.hpp"

#include "fnd/String.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace media {
class Movie;
}

namespace media::detail {

/// A corner of a gain curve: the gain (1 is unity) at a movie time. Two
/// corners at one time make a step.
struct GainPoint {
    double seconds = 0;
    double gain = 1;
};
using GainCurve = std::vector<GainPoint>;

struct MixTrack {
    uint32_t trackID = 0;
    fnd::String path;
    int stream = -1;
    int sampleRate = 0;
    EditList edits; ///< the movie's units
    float volume = 1;
    bool hasCurve = false;
    GainCurve curve;
};

struct MixSnapshot {
    uint64_t generation = 0;
    int32_t scale = 600;
    float movieVolume = 1;
    bool loops = false;
    int64_t duration = 0; ///< the movie's units
    std::vector<MixTrack> tracks;
};

std::shared_ptr<const MixSnapshot> mixSnapshotOf(const Movie& movie);

/// The gain curve a tween track's samples and edits make (movie scale
/// `movieScale`); empty when it has no usable tween sample.
GainCurve tweenCurve(const Track::State& tween, int32_t movieScale);
/// The curve's value at `seconds`: held before the first corner and after
/// the last. `hint` speeds up calls at rising times (start it at 0).
double curveValue(const GainCurve& curve, double seconds, size_t& hint) noexcept;
/// The tween track ID that an input map's volume modifier names through
/// `references`, or 0 ('in' atom whose ID is an 'ssrc' reference index,
/// with 'ty' 3 and 'subi' 1).
uint32_t volumeModifierTrack(const std::vector<uint8_t>& inputMap, const std::vector<TrackReference>& references);

} // namespace media::detail
