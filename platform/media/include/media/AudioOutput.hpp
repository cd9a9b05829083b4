#pragma once
// Playback: one output ("Audio Output" thread) takes 10-ms blocks of 48 kHz
// stereo from every playing movie, sums them (limited to ±1) and hands them
// to its sink. Each playing movie has a reader thread that keeps 0.5 s
// mixed ahead (TimelineMixer); an edit of the movie (a volume, a track)
// drops what was read ahead, so that it is heard at the next block, with
// the mixer's 10-ms ramp. Sinks: NullSink (paced by fnd::Date, so that a
// fnd::ManualClock drives it), CaptureSink (tests pull blocks), and the
// sound device through ALSA (MEDIA_AUDIO_SINK=alsa; when it cannot open,
// the output falls back to the null sink with one log line).
// Ownership: AudioOutput::shared() lives for the process; a playing movie
// is held by the output until it stops.
// Threads: every call from any thread; the output's lock comes after a
// player's, never around a mix, a decode, a sink write or a callback.

#include "fnd/Date.hpp"
#include "fnd/Error.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual bool open(fnd::Ref<fnd::Error>* outError) = 0;
    /// Frames the sink takes now.
    virtual int64_t framesWanted() = 0;
    /// Waits a little for demand (a bounded wait; may return without it).
    virtual void waitForDemand() = 0;
    /// Takes `frames` frames of planar stereo.
    virtual void write(const float* left, const float* right, int frames) = 0;
    /// Wakes a waitForDemand (the output is stopping).
    virtual void wake() { }
    /// A device that plays on whether fed or not: a player that has not
    /// mixed a block in time gives silence at once instead of waiting.
    virtual bool isRealTime() const { return false; }
};

/// Takes frames as fnd::Date moves on: (now - start) × 48000 in all.
class NullSink final : public AudioSink {
public:
    bool open(fnd::Ref<fnd::Error>*) override;
    int64_t framesWanted() override;
    void waitForDemand() override;
    void write(const float*, const float*, int frames) override;

private:
    std::mutex lock_;
    fnd::Date start_;
    int64_t written_ = 0;
};

/// Takes exactly the frames a test pulls, and gives them to it.
class CaptureSink final : public AudioSink {
public:
    bool open(fnd::Ref<fnd::Error>*) override { return true; }
    int64_t framesWanted() override;
    void waitForDemand() override;
    void write(const float* left, const float* right, int frames) override;
    void wake() override;
    /// Asks for `frames` frames and waits (at most `timeoutSeconds`) until
    /// they are written: interleaved stereo, fewer on time-out.
    std::vector<float> pull(int64_t frames, double timeoutSeconds = 30);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t requested_ = 0, written_ = 0;
    std::vector<float> captured_;
};

/// The sound device "default" (48 kHz stereo, 10-ms periods); null when
/// ALSA is not built in.
std::unique_ptr<AudioSink> makeAlsaSink();

class AudioOutput {
public:
    static constexpr int kBlockFrames = 480;
    /// The process's output, over the sink MEDIA_AUDIO_SINK names ("null",
    /// the default, or "alsa").
    static AudioOutput& shared();
    /// An output over `sink` (opened here; a sink that does not open is
    /// replaced by a NullSink, logged once).
    explicit AudioOutput(std::unique_ptr<AudioSink> sink);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    /// Whether the sink given was replaced by the null sink.
    bool fellBack() const noexcept { return fellBack_; }

    /// A playing movie: gives `frames` frames of its sound (zeros when it has none).
    struct Source {
        virtual ~Source() = default;
        /// `realTime`: give what is there at once (else wait for the reader).
        virtual void pull(float* left, float* right, int frames, bool realTime) = 0;
    };
    void add(std::shared_ptr<Source> source);
    void remove(const std::shared_ptr<Source>& source);

private:
    void run();
    std::unique_ptr<AudioSink> sink_;
    bool fellBack_ = false;
    std::mutex lock_;
    std::vector<std::shared_ptr<Source>> sources_;
    bool stopping_ = false;
    std::unique_ptr<std::thread> thread_;
};

} // namespace media
