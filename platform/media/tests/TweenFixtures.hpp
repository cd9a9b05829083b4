#pragma once
// Tween and generic tracks built the way the fade and duck helpers and the
// legacy soundtrack build them: 600 units a second on the 13-byte handle
// data reference with the 16-byte 'hndl' description, one volume ramp
// sample each, inserted at 0; the volume modifier link through an 'ssrc'
// reference and the input map; the generic padding on the null handler.

#include "media/AtomContainer.hpp"
#include "media/Media.hpp"
#include "media/Movie.hpp"

#include <cstdint>
#include <vector>

namespace mediatest {

using Bytes = std::vector<uint8_t>;

/// CreateHandleDataRef: five zero bytes, then the 8-byte 'data' atom.
inline Bytes handleDataRef() { return { 0, 0, 0, 0, 0, 0, 0, 0, 8, 'd', 'a', 't', 'a' }; }

/// The 16-byte sample description: size 16, format 'hndl', the rest zero.
inline Bytes handleDescription() { return { 0, 0, 0, 16, 'h', 'n', 'd', 'l', 0, 0, 0, 0, 0, 0, 0, 0 }; }

/// VolumeAtomContainer's bytes.
inline Bytes volumeRamp(uint16_t from, uint16_t to, int32_t offset, int32_t duration)
{
    using media::fourCC;
    auto c = media::AtomContainer::create();
    const media::AtomRef tween = c->insertChild(media::kRootAtom, fourCC("twen"), 1, 1);
    c->insertChild(tween, fourCC("twnt"), 1, 0, media::bigEndian32(1));
    c->insertChild(tween, fourCC("data"), 1, 0, Bytes { uint8_t(from >> 8), uint8_t(from), uint8_t(to >> 8), uint8_t(to) });
    c->insertChild(tween, fourCC("twst"), 1, 0, media::bigEndian32(uint32_t(offset)));
    c->insertChild(tween, fourCC("twdu"), 1, 0, media::bigEndian32(uint32_t(duration)));
    return c->bytes();
}

struct RampSample {
    uint16_t from, to;
    int32_t offset, duration; ///< 1/600 s
    int64_t sampleDuration; ///< 1/600 s
};

/// A tween track holding the samples one after another from track time 0.
inline fnd::Ref<media::Track> addTweenTrack(media::Movie& movie, const std::vector<RampSample>& samples)
{
    auto track = movie.newTrack(0, 0, 0);
    const Bytes ref = handleDataRef();
    auto media = track->newMedia("twen", 600, "hndl", ref);
    media->beginEdits();
    const Bytes description = handleDescription();
    for (const RampSample& s : samples)
        media->addSample(volumeRamp(s.from, s.to, s.offset, s.duration), s.sampleDuration, description);
    media->endEdits();
    track->insertMedia(0, 0, media->duration().timeValue);
    return track;
}

/// MUSetVolumeTweenTrack: the 'ssrc' reference and the input atom.
inline int32_t linkVolumeTween(media::Track& sound, media::Track& tween, uint32_t type = 3, uint32_t subInput = 1)
{
    using media::fourCC;
    int32_t index = 0;
    sound.addReference(tween, fourCC("ssrc"), &index);
    auto map = media::AtomContainer::createWithData(*sound.media()->inputMap());
    const media::AtomRef in = map->insertChild(media::kRootAtom, fourCC("in"), uint32_t(index), 0);
    map->insertChild(in, fourCC("ty"), 1, 0, media::bigEndian32(type));
    map->insertChild(in, fourCC("subi"), 1, 0, media::bigEndian32(subInput));
    return sound.media()->setInputMap(map->bytes());
}

/// The generic padding of the legacy soundtrack: `units` of the movie's scale.
inline fnd::Ref<media::Track> addPadding(media::Movie& movie, int64_t units)
{
    auto track = movie.newTrack(0, 0, 0);
    auto media = track->newMedia("gnrc", movie.timeScale(), "null", {});
    media->beginEdits();
    media->addSampleReference(0, 1, units, Bytes(16, 0));
    media->endEdits();
    track->insertMedia(0, 0, units);
    return track;
}

} // namespace mediatest
