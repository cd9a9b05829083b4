// The output thread, the null and capture sinks, and the choice of sink.

#include "media/AudioOutput.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <string_view>

namespace media {

// One thread mixes the added sources block by block into a sink, which sets the pace through
// framesWanted. NullSink derives its demand from the clock, counted from open(), and CaptureSink
// from the frames requested through pull(). AudioOutput opens its sink before starting the thread,
// and falls back to a NullSink if that fails. Its lock guards the source list and the stop flag,
// while the sinks here have locks of their own.
bool NullSink::open(fnd::Ref<fnd::Error>*)
{
    std::lock_guard guard(lock_);
    start_ = fnd::Date::now();
    written_ = 0;
    return true;
}

int64_t NullSink::framesWanted()
{
    std::lock_guard guard(lock_);
    const double elapsed = fnd::Date::now().timeIntervalSinceReferenceDate() - start_.timeIntervalSinceReferenceDate();
    // Frames due by now less those written: after 0.5 s with 23520 written, 24000 - 23520 = 480. A
    // clock set back gives 0, not a negative demand.
    return std::max<int64_t>(0, int64_t(std::floor(elapsed * 48000)) - written_);
}

void NullSink::waitForDemand()
{
    // The clock may be a manual one: look again shortly (a bounded pause).
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void NullSink::write(const float*, const float*, int frames)
{
    std::lock_guard guard(lock_);
    written_ += frames;
}

int64_t CaptureSink::framesWanted()
{
    std::lock_guard guard(lock_);
    return requested_ - written_;
}

void CaptureSink::waitForDemand()
{
    std::unique_lock guard(lock_);
    // The time limit lets the output thread return to its stop check even if nobody pulls.
    changed_.wait_for(guard, std::chrono::milliseconds(50), [&] { return requested_ > written_; });
}

void CaptureSink::wake() { changed_.notify_all(); }

void CaptureSink::write(const float* left, const float* right, int frames)
{
    std::lock_guard guard(lock_);
    for (int i = 0; i < frames; ++i) {
        captured_.push_back(left[i]);
        captured_.push_back(right[i]);
    }
    written_ += frames;
    changed_.notify_all();
}

std::vector<float> CaptureSink::pull(int64_t frames, double timeoutSeconds)
{
    std::unique_lock guard(lock_);
    // Whole blocks: the request is rounded up to 10 ms.
    const int64_t blocks = (frames + AudioOutput::kBlockFrames - 1) / AudioOutput::kBlockFrames;
    // With blocks of 480 frames, a pull of 500 asks for 960.
    const int64_t target = written_ + blocks * AudioOutput::kBlockFrames;
    requested_ = std::max(requested_, target);
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [&] { return written_ >= target; });
    // After a timeout fewer frames than asked may be there, so the result can be short. The size
    // is halved because each frame holds two samples.
    const size_t take = size_t(std::min<int64_t>(frames, int64_t(captured_.size() / 2))) * 2;
    std::vector<float> out(captured_.begin(), captured_.begin() + ptrdiff_t(take));
    // Drops the whole blocks, not just the frames returned: the 460 left over from a pull of 500
    // are discarded.
    captured_.erase(captured_.begin(), captured_.begin() + ptrdiff_t(std::min(captured_.size(), size_t(blocks * AudioOutput::kBlockFrames * 2))));
    return out;
}

AudioOutput& AudioOutput::shared()
{
    // Built on first use, so the environment variable is read once per process.
    static AudioOutput output([] {
        const char* name = std::getenv("MEDIA_AUDIO_SINK");
        std::unique_ptr<AudioSink> sink;
        if (name && std::string_view(name) == "alsa")
            sink = makeAlsaSink();
        if (!sink)
            sink = std::make_unique<NullSink>();
        return sink;
    }());
    return output;
}

AudioOutput::AudioOutput(std::unique_ptr<AudioSink> sink) : sink_(std::move(sink))
{
    fnd::Ref<fnd::Error> error;
    if (!sink_ || !sink_->open(&error)) {
        fnd::logText("Audio output: the sound device does not open (" + std::string(error ? error->description().utf8() : "no sink")
            + "); playing into the null sink");
        sink_ = std::make_unique<NullSink>();
        sink_->open(nullptr);
        fellBack_ = true;
    }
    // Started last, because run() uses sink_ at once and without a lock.
    thread_ = std::make_unique<std::thread>([this] { run(); });
}

AudioOutput::~AudioOutput()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    // The flag is set before the wake, so a thread leaving its wait finds it. The join keeps sink_
    // alive until run() has returned.
    sink_->wake();
    thread_->join();
}

void AudioOutput::add(std::shared_ptr<Source> source)
{
    std::lock_guard guard(lock_);
    sources_.push_back(std::move(source));
}

void AudioOutput::remove(const std::shared_ptr<Source>& source)
{
    std::lock_guard guard(lock_);
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void AudioOutput::run()
{
    pthread_setname_np(pthread_self(), "Audio Output");
    std::vector<float> left(kBlockFrames), right(kBlockFrames), l(kBlockFrames), r(kBlockFrames);
    for (;;) {
        std::vector<std::shared_ptr<Source>> sources;
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
            // Copied so that sources are pulled without the lock, and add and remove needn't wait
            // for a block. The copy keeps a source alive, so it may be pulled once more after
            // remove() returns.
            sources = sources_;
        }
        if (sink_->framesWanted() < kBlockFrames) {
            sink_->waitForDemand();
            continue;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (const auto& source : sources) {
            // The scratch buffers aren't cleared between sources, so pull must fill the whole
            // block.
            source->pull(l.data(), r.data(), kBlockFrames, sink_->isRealTime());
            for (int i = 0; i < kBlockFrames; ++i) {
                left[size_t(i)] += l[size_t(i)];
                right[size_t(i)] += r[size_t(i)];
            }
        }
        for (int i = 0; i < kBlockFrames; ++i) {
            // Limits the sum, not each source: 0.7 + 0.6 is written as 1.0.
            left[size_t(i)] = std::clamp(left[size_t(i)], -1.0f, 1.0f);
            right[size_t(i)] = std::clamp(right[size_t(i)], -1.0f, 1.0f);
        }
        sink_->write(left.data(), right.data(), kBlockFrames);
    }
}

} // namespace media
