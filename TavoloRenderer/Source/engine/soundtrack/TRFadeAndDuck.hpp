#pragma once
// The fade and duck functions of the renderer library: they turn the volume
// envelopes of a soundtrack into tween tracks that ramp each sound track's
// 16-bit volume (255 full, 0 silent), linked to it as its volume modifier.
// ApplyFadingAndDuckingToMovie does it for every track of a soundtrack
// movie; VolumeAtomContainer builds one ramp sample; MUSetVolumeTweenTrack
// links a tween track to a sound track; CreateHandleDataRef makes the
// in-memory data reference the tween media lives under.
// Inputs of ApplyFadingAndDuckingToMovie: fading infos map a group key (a
// top-level plug's identifier) to a dictionary from track display name to a
// 32-byte envelope (TRVolumeEnvelope's byte form); ducking infos map the same
// keys to {"audioPriority": integer, "duckingTimVols": array of envelopes}.
// Every level is clamped to [0, 1] before it becomes a volume.
// Errors: null for a track that cannot be made; nothing is thrown.
// Ownership: CreateHandleDataRef and VolumeAtomContainer return a new
// reference the caller releases. Threads: the caller's; one movie is edited
// by one thread at a time.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <cstddef>
#include <cstdint>

namespace fnd {
class Data;
class Dictionary;
}
namespace media {
class AtomContainer;
class Movie;
class Track;
}

/// The ducking info key of the group's list of ducking envelopes.
TR_EXPORT extern const char* const kTRDuckingTimVolsKey; // "duckingTimVols"
/// The ducking info key of the group's priority.
TR_EXPORT extern const char* const kTRAudioPriorityKey; // "audioPriority"

extern "C" {
/// Adds one volume tween track per track the movie has on entry, from the
/// track's fading envelope (found by display name), the ducking of groups
/// of higher priority, the final fade-out of `fadeOutDuration` before
/// `duration` and the overall `volume`.
TR_EXPORT void ApplyFadingAndDuckingToMovie(media::Movie* movie, double duration, double fadeOutDuration,
    float volume, const fnd::Dictionary* fadingInfos, const fnd::Dictionary* duckingInfos);
/// One ramp sample: 'twen' (ID 1) holding 'twnt' = 1, 'data' = start and
/// end volume, 'twst' = start offset, 'twdu' = ramp length (1/600 s), big-endian.
TR_EXPORT media::AtomContainer* VolumeAtomContainer(
    int16_t startVolume, int16_t endVolume, int32_t startOffset, int32_t duration);
/// Links `tweenTrack` to `audioTrack` as its volume modifier ('ssrc'
/// reference and an input map entry); the last step's result code.
TR_EXPORT int32_t MUSetVolumeTweenTrack(media::Track* audioTrack, media::Track* tweenTrack);
/// The 13-byte handle data reference: 4 zero bytes, an empty name, and an
/// empty 'data' extension atom of size 8.
TR_EXPORT fnd::Data* CreateHandleDataRef(void);
}

/// A gain as a volume: the integer part of 255 × gain, gain clamped to [0, 1].
TR_EXPORT int16_t TRVolumeForGain(double gain) noexcept;
/// Adds a volume tween track of `samples` ramps to `movie`, each (duration
/// in 1/600 s, start volume, end volume); the new track, or null.
struct TRVolumeRamp {
    int32_t duration;
    int16_t from;
    int16_t to;
};
TR_EXPORT media::Track* TRMakeVolumeTweenTrack(media::Movie& movie, const TRVolumeRamp* ramps, size_t count);
