/*
 * Runs mixing and encoding on a thread of its own and hands the packets over through a bounded
 * queue. start() fills in Impl and launches run(), which works through mixAndEncode(), drain() and
 * put(), while next() takes packets off the other end. One mutex and one condition variable serve
 * both directions: put() waits for room, next() for a packet or the end. The outcome travels in
 * `ended` and `failure`, and the destructor sets `stopped` to call the thread back.
 */
#include "platform/media/src/export/SoundAhead.hpp"

#include "platform/media/src/container/FileMedia.hpp"

#include "media/Movie.hpp"
#include "media/TimelineMixer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace media::detail {
namespace {

// About five seconds of 1024-sample AAC blocks at 48 kHz.
constexpr size_t kPacketsAhead = 256;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

fnd::Ref<fnd::Error> soundError(const fnd::String& path, std::string_view fault)
{
    return movieError(path, fault, kMovieErrorCannotWrite);
}

} // namespace

// The encoder is borrowed, not freed here. The first four fields are set before the thread starts
// and not reassigned afterwards, so the sound thread reads them without the lock.
struct SoundAhead::Impl {
    AVCodecContext* encoder = nullptr;
    std::unique_ptr<TimelineMixer> mixer;
    int64_t samples = 0;
    fnd::String path;

    std::mutex lock; // guards the fields down to `thread`
    std::condition_variable changed;
    std::deque<PacketPtr> packets;
    bool ended = false; // every packet is in the queue
    bool stopped = false; // the writer wants no more
    fnd::Ref<fnd::Error> failure;
    std::thread thread;

    // The sound thread: false once stopped.
    bool put(PacketPtr packet)
    {
        std::unique_lock guard(lock);
        // With 256 packets queued this sleeps until next() takes one or the destructor sets
        // `stopped`; without the second condition the join could wait forever.
        changed.wait(guard, [&] { return stopped || packets.size() < kPacketsAhead; });
        if (stopped)
            return false;
        packets.push_back(std::move(packet));
        changed.notify_all();
        return true;
    }

    // The encoder's packets so far into the queue; false once stopped or failed.
    bool drain(fnd::Ref<fnd::Error>* outError)
    {
        for (;;) {
            PacketPtr packet(av_packet_alloc());
            if (!packet)
                return fnd::Error::fill(outError, soundError(path, "out of memory for sound"));
            const int got = avcodec_receive_packet(encoder, packet.get());
            // EAGAIN means the encoder wants another frame and EOF that its flush is complete, so
            // both end the drain as successes.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return fnd::Error::fill(outError, soundError(path, "could not encode"));
            if (!put(std::move(packet)))
                return false;
        }
    }

    bool mixAndEncode(fnd::Ref<fnd::Error>* outError)
    {
        const int block = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        FramePtr sound(av_frame_alloc());
        if (!sound)
            return fnd::Error::fill(outError, soundError(path, "out of memory for sound"));
        sound->format = encoder->sample_fmt;
        sound->nb_samples = block;
        sound->sample_rate = encoder->sample_rate;
        if (av_channel_layout_copy(&sound->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(sound.get(), 0) < 0)
            return fnd::Error::fill(outError, soundError(path, "out of memory for sound"));
        for (int64_t written = 0; written < samples;) {
            // The encoder may still hold a reference to the buffers of the frame sent last; this
            // gives the frame its own copy before the mixer overwrites them.
            if (av_frame_make_writable(sound.get()) < 0)
                return fnd::Error::fill(outError, soundError(path, "out of memory for sound"));
            // The last block may be short: 2500 samples in blocks of 1024 go out as 1024, 1024 and
            // 452, with pts 0, 1024 and 2048.
            const int64_t n = std::min<int64_t>(block, samples - written);
            sound->nb_samples = int(n);
            // Left and right are written as separate float planes, so the encoder must have been
            // opened with a planar float format and two channels.
            if (!mixer->render(reinterpret_cast<float*>(sound->data[0]), reinterpret_cast<float*>(sound->data[1]), n, outError))
                return false;
            sound->pts = written;
            written += n;
            if (avcodec_send_frame(encoder, sound.get()) < 0)
                return fnd::Error::fill(outError, soundError(path, "could not encode sound"));
            // Back to the full block, so that a buffer reallocated by av_frame_make_writable has
            // room for one.
            sound->nb_samples = block;
            if (!drain(outError))
                return false;
        }
        // A null frame starts the flush; the drain after it collects the packets the encoder was
        // still holding back.
        avcodec_send_frame(encoder, nullptr);
        return drain(outError);
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "Media Sound");
        fnd::Ref<fnd::Error> error;
        const bool ok = mixAndEncode(&error);
        {
            std::lock_guard guard(lock);
            // Set on failure too, or next() would wait forever on an empty queue. A stop makes
            // mixAndEncode() return false without an error, hence the test of `stopped` before a
            // failure is recorded.
            ended = true;
            if (!ok && !stopped)
                failure = error ? error : soundError(path, "could not encode sound");
        }
        changed.notify_all();
    }
};

SoundAhead::SoundAhead() : impl_(std::make_unique<Impl>()) { }

SoundAhead::~SoundAhead()
{
    Impl& s = *impl_;
    // Not joinable when start() could not create the thread. Otherwise the join must come before
    // Impl goes, since run() uses it throughout; the stop is noticed only in put(), so a block in
    // progress is finished first.
    if (s.thread.joinable()) {
        {
            std::lock_guard guard(s.lock);
            s.stopped = true;
        }
        s.changed.notify_all();
        s.thread.join();
    }
}

std::unique_ptr<SoundAhead> SoundAhead::start(Movie& movie, AVCodecContext& encoder, int64_t samples, const fnd::String& path,
    fnd::Ref<fnd::Error>* outError)
{
    std::unique_ptr<SoundAhead> sound(new SoundAhead());
    Impl& s = *sound->impl_;
    s.encoder = &encoder;
    s.mixer = std::make_unique<TimelineMixer>(fnd::Ref<Movie>::retain(&movie));
    s.samples = samples;
    s.path = path;
    try {
        s.thread = std::thread([&s] { s.run(); });
    } catch (const std::system_error&) {
        fnd::Error::fill(outError, soundError(path, "could not start its sound thread"));
        return nullptr;
    }
    return sound;
}

bool SoundAhead::next(AVPacket& packet, bool* ended, fnd::Ref<fnd::Error>* outError)
{
    Impl& s = *impl_;
    PacketPtr taken;
    {
        std::unique_lock guard(s.lock);
        s.changed.wait(guard, [&] { return !s.packets.empty() || s.ended; });
        // The queue is looked at before the outcome, so packets made ahead of a failure are still
        // delivered. `ended` and `failure` stay set, and further calls give the same answer.
        if (s.packets.empty()) {
            *ended = !s.failure;
            if (s.failure)
                fnd::Error::fill(outError, s.failure);
            return false;
        }
        taken = std::move(s.packets.front());
        s.packets.pop_front();
    }
    s.changed.notify_all();
    // av_packet_move_ref overwrites its destination without releasing it, so whatever the caller's
    // packet still holds is dropped first.
    av_packet_unref(&packet);
    av_packet_move_ref(&packet, taken.get());
    return true;
}

} // namespace media::detail
