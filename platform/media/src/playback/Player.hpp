#pragma once
// A playing movie: its reader thread keeps up to 0.5 s mixed ahead of what
// the output took; the output pulls blocks. An edit of the movie drops the
// read-ahead (heard at the next block, ramped by the mixer from the gains
// heard); a seek drops it and moves the position at once, its gains
// jumping to their values there (also when an edit comes before anything
// is heard from it); a looping movie wraps at its length with no gap; a
// movie that does not loop ends there (rate 0).
// Threads: pull on the output thread, the rest from any thread; `lock_`
// guards the state and is never held across a mix.

#include "media/AudioOutput.hpp"
#include "media/Movie.hpp"
#include "media/TimelineMixer.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <thread>

namespace media::detail {

class Player final : public AudioOutput::Source {
public:
    static constexpr int64_t kReadAhead = TimelineMixer::kSampleRate / 2;
    static constexpr int64_t kPrerollFrames = TimelineMixer::kSampleRate / 10;

    Player(fnd::Ref<Movie> movie, std::atomic<uint64_t>& generation, int64_t startFrame);
    ~Player() override;
    /// Mixes up to 100 ms ahead on the calling thread (before start only).
    void preroll();
    void start();
    void pull(float* left, float* right, int frames, bool realTime) override;
    void seek(int64_t frame);
    int64_t position() const;
    bool ended() const;

private:
    void readLoop();
    fnd::Ref<Movie> movie_;
    std::atomic<uint64_t>& generation_;
    TimelineMixer mixer_; // the reader's (or preroll's, before the reader starts)
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<float> left_, right_;
    int64_t playPos_ = 0, readPos_ = 0;
    int64_t length_ = 0;
    bool loops_ = false;
    bool ended_ = false;
    bool stopping_ = false;
    bool reposition_ = true; // the mixer must move to readPos_
    bool keepGains_ = false;
    bool heardSinceSeek_ = false; // a frame was heard since the start or the last seek
    uint64_t epoch_ = 0; // bumped when the read-ahead is dropped
    uint64_t seenGeneration_ = 0;
    // The mixer's gains after each block read ahead (by the count of frames
    // mixed since the read-ahead was last dropped), the gains after the last
    // block heard, and those to restore when mixing again after an edit.
    std::deque<std::pair<uint64_t, TimelineMixer::GainState>> gainsAhead_;
    uint64_t mixedCount_ = 0, heardCount_ = 0;
    std::optional<TimelineMixer::GainState> heardGains_, restoreGains_;
    std::thread reader_;
};

} // namespace media::detail
