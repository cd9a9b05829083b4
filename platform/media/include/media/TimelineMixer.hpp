#pragma once
// TimelineMixer: a movie's sound as 48 kHz stereo float, block by block.
// Each block is mixed from the movie's latest snapshot (every edit of the
// movie publishes a new one, so tracks added while a mix runs are heard):
// every enabled sound track plays through its edits with the gain
// track volume × its volume modifier (a tween track named by its input map,
// value / 256) × movie volume, clamped to [0, 4]; a change of the track or
// movie volume ramps over 10 ms; the sum is limited to ±1. Times past every
// track are silence and cost nothing.
// Ownership: the caller owns the mixer; the mixer holds the movie and one
// sound reader per track it has played.
// Threads: confined to one thread at a time; the movie may be edited from
// any other thread meanwhile.

#include "media/Movie.hpp"

#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace media {

class TimelineMixer {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    /// Frames over which a volume change ramps (10 ms).
    static constexpr int kRampFrames = kSampleRate / 100;

    explicit TimelineMixer(fnd::Ref<Movie> movie);
    ~TimelineMixer();
    TimelineMixer(const TimelineMixer&) = delete;
    TimelineMixer& operator=(const TimelineMixer&) = delete;

    /// The movie's duration in output frames.
    int64_t lengthInFrames() const;
    /// The next frame to mix.
    int64_t position() const noexcept;
    /// Moves the position (at or after 0); gains jump to their values there,
    /// or keep ramping from where they were with `keepGains`.
    void seek(int64_t frame, bool keepGains = false);
    /// Mixes `frames` frames into `left` and `right` and moves on. False with
    /// an error when a track's sound could not be read (the block then holds
    /// the other tracks' sound).
    bool render(float* left, float* right, int64_t frames, fnd::Ref<fnd::Error>* outError = nullptr);

    /// Each track's gain, target and ramp as they stand after the last block.
    struct GainState {
        struct Entry {
            uint32_t trackID;
            double gain, target;
            int rampLeft;
        };
        std::vector<Entry> tracks;
    };
    GainState gainState() const;
    /// Puts the gains back as they were (for mixing again from an earlier
    /// point after an edit, so the edit ramps from what was heard there).
    void restoreGainState(const GainState& state);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media
