// The streamed final write: four frame buffers between the caller and the
// "Media Stream" thread, which runs the final write (ExportSession.cpp) with
// this queue as its picture feed. Conversion workers ("Media Convert", one
// per four processors, two to three) turn the queued frames into the
// encoder's 4:2:0 in one pass each (ExportRgbYuv.hpp), oldest first and
// several frames at once, while the encoder works on earlier ones; the
// encoder takes the pictures in the caller's order.

#include "media/MovieStream.hpp"

#include "platform/media/src/export/ExportRgbYuv.hpp"
#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/export/PictureFeed.hpp"
#include "platform/media/src/export/Processors.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace media {
namespace {

// Frame buffers: one the caller fills, the rest queued or being converted.
constexpr size_t kFrameBuffers = 4;
// Frames between the caller and the encoder (queued, converting or
// converted), repeats aside.
constexpr size_t kQueuedFrames = 4;
// Converted pictures per conversion worker whose buffers are used again
// once the encoder lets them go.
constexpr size_t kPooledPictures = 4;
// At least two, so that frames converted out of turn are met on any machine.
constexpr int kMinConverters = 2, kMaxConverters = 3;
constexpr int kEncoderNiceness = 5;

struct StreamFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using StreamFramePtr = std::unique_ptr<AVFrame, StreamFrameFree>;

fnd::Ref<fnd::Error> streamError(const fnd::String& path, std::string_view fault, int64_t code = kMovieErrorCannotWrite)
{
    return detail::movieError(path, fault, code);
}

int64_t rateHundredths(double rate) { return std::llround(rate * 100); }

// One frame between the caller and the encoder, in the caller's order.
struct QueuedFrame {
    enum class Stage { Waiting, Converting, Converted, Failed, Repeat };
    Stage stage = Stage::Waiting;
    uint64_t number = 0;
    size_t buffer = 0; // while waiting or converting
    StreamFramePtr picture; // once converted
    fnd::Ref<fnd::Error> error; // once failed
};

// A conversion worker's own state: its scaler and its pooled pictures.
struct Converter {
    SwsContext* scaler = nullptr;
    SwsContext* scalerSetUp = nullptr; // the scaler whose colourspace is set
    std::vector<StreamFramePtr> pool;
    std::thread thread;
    ~Converter() { sws_freeContext(scaler); }
};

// A picture of the setup's format to fill: a reference to a pooled one whose
// buffers nobody else holds any more (the encoder and the last picture let
// go), else a new one, pooled while the pool has room.
StreamFramePtr allocatePicture(const detail::PictureSetup& setup, std::vector<StreamFramePtr>* pool)
{
    if (pool)
        for (const auto& pooled : *pool)
            if (av_frame_is_writable(pooled.get()))
                return StreamFramePtr(av_frame_clone(pooled.get()));
    StreamFramePtr picture(av_frame_alloc());
    if (!picture)
        return nullptr;
    picture->format = setup.pixelFormat;
    picture->width = setup.width;
    picture->height = setup.height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return nullptr;
    if (!pool || pool->size() >= kPooledPictures)
        return picture;
    pool->emplace_back(av_frame_clone(picture.get()));
    if (!pool->back())
        pool->pop_back();
    return picture;
}

} // namespace

struct MovieStream::Impl final : detail::PictureFeed, ProgressDelegate {
    fnd::String path;
    uint32_t type = 0;
    ExportSettings settings;
    fnd::Ref<Movie> movie;
    Frames frames;
    size_t frameBytes = 0;

    std::mutex lock; // guards the fields down to `thread`
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<size_t> spare;
    std::deque<QueuedFrame> queued;
    size_t framesQueued = 0; // entries of `queued` that are not repeats
    uint64_t nextNumber = 0;
    bool ended = false; // no more frames come
    bool cancelled = false;
    bool draining = false; // the writer wants no more frames
    bool done = false; // the writer has returned
    bool stopConverters = false;
    bool written = false;
    bool atEnd = false; // the writer waits for the caller's word to put the file in place
    bool endAgreed = false;
    float share = 0; // of the movie written
    fnd::Ref<fnd::Error> failure;
    std::thread thread;
    std::atomic<float> sharePublished { 0 };

    // The caller's alone.
    std::optional<size_t> acquired;
    bool submittedAny = false;

    // The encode thread's alone (`setup` is read by the converters, which
    // it starts after setting it).
    detail::PictureSetup setup;
    StreamFramePtr last;
    std::vector<std::unique_ptr<Converter>> converters;

    void run()
    {
        pthread_setname_np(pthread_self(), "Media Stream"); // at most 15 characters
        // The encoder yields to the frames' producer: this thread, and the
        // encoder and conversion threads it starts (which inherit it), run a
        // few steps nicer, so that a rasteriser's fork-join frame is not
        // held up by them; they take the cores the producer leaves idle, and
        // a full queue leaves the producer waiting for them.
        ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), std::min(19, ::getpriority(PRIO_PROCESS, 0) + kEncoderNiceness));
        const detail::FedPictures fed { this, frames.width, frames.height, frames.count };
        fnd::Ref<fnd::Error> error;
        const bool ok = detail::writeMovieExport(*movie, path, type, settings, this, &fed, &error);
        std::deque<QueuedFrame> dropped;
        {
            std::lock_guard guard(lock);
            done = true;
            stopConverters = true;
            written = ok;
            if (!ok)
                failure = error ? error : streamError(path, "could not be written");
            // Frames still queued are never encoded.
            dropped = releaseQueued();
        }
        changed.notify_all();
        for (auto& converter : converters)
            converter->thread.join();
        converters.clear();
        dropped.clear();
        last.reset();
    }

    // Under the lock: the queue emptied, its waiting buffers back to the
    // spares (those being converted come back from their converter); the
    // entries returned to be let go of without the lock.
    std::deque<QueuedFrame> releaseQueued()
    {
        for (const QueuedFrame& entry : queued)
            if (entry.stage == QueuedFrame::Stage::Waiting)
                spare.push_back(entry.buffer);
        framesQueued = 0;
        return std::exchange(queued, {});
    }

    // The writer's progress: a cancel stops it between frames; at the end it
    // waits for the input to end and the caller's word before the file is
    // put in place.
    bool shouldContinue(Movie&, MovieOperationPhase phase, float percent) override
    {
        std::unique_lock guard(lock);
        if (phase == MovieOperationPhase::UpdatePercent && percent > share) {
            const bool moved = percent - share >= 0.01f || percent >= 1;
            share = percent;
            sharePublished.store(percent, std::memory_order_relaxed);
            if (moved)
                changed.notify_all();
        }
        if (phase == MovieOperationPhase::End) {
            draining = true;
            atEnd = true;
            std::deque<QueuedFrame> dropped = releaseQueued();
            changed.notify_all();
            guard.unlock();
            dropped.clear();
            guard.lock();
            changed.wait(guard, [&] { return (ended && endAgreed) || cancelled; });
        }
        return !cancelled;
    }

    // The conversion workers start once the encoder's format is known.
    bool start(const detail::PictureSetup& given, fnd::Ref<fnd::Error>* outError) override
    {
        setup = given;
        const int count = std::clamp(detail::schedulableProcessors() / 4, kMinConverters, kMaxConverters);
        for (int i = 0; i < count; ++i) {
            auto converter = std::make_unique<Converter>();
            try {
                converter->thread = std::thread([this, c = converter.get()] { convertFrames(*c); });
            } catch (const std::system_error&) {
                return fnd::Error::fill(outError, streamError(path, "could not start its conversion threads"));
            }
            converters.push_back(std::move(converter));
        }
        return true;
    }

    // A conversion worker: converts the oldest waiting frame, hands its
    // buffer back and files the picture in its place, until stopped.
    void convertFrames(Converter& converter)
    {
        pthread_setname_np(pthread_self(), "Media Convert");
        std::unique_lock guard(lock);
        for (;;) {
            auto waiting = queued.end();
            changed.wait(guard, [&] {
                waiting = std::find_if(queued.begin(), queued.end(), [](const QueuedFrame& e) { return e.stage == QueuedFrame::Stage::Waiting; });
                return stopConverters || cancelled || waiting != queued.end();
            });
            if (stopConverters || cancelled)
                return;
            waiting->stage = QueuedFrame::Stage::Converting;
            const size_t buffer = waiting->buffer;
            const uint64_t number = waiting->number;
            guard.unlock();
            fnd::Ref<fnd::Error> error;
            StreamFramePtr picture = convert(converter, buffers[buffer].data(), &error);
            if (!picture && !error)
                error = streamError(path, "has no memory for a picture");
            guard.lock();
            spare.push_back(buffer);
            const auto entry = std::find_if(queued.begin(), queued.end(), [&](const QueuedFrame& e) { return e.number == number; });
            if (entry != queued.end()) {
                entry->stage = picture ? QueuedFrame::Stage::Converted : QueuedFrame::Stage::Failed;
                entry->picture = std::move(picture);
                entry->error = std::move(error);
            }
            changed.notify_all();
            if (picture) {
                // Dropped meanwhile (the writer is draining or done).
                guard.unlock();
                picture.reset();
                guard.lock();
            }
        }
    }

    AVFrame* take(int64_t index, fnd::Ref<fnd::Error>* outError) override
    {
        std::optional<QueuedFrame> next;
        {
            std::unique_lock guard(lock);
            const auto ready = [&] {
                if (queued.empty())
                    return ended;
                const QueuedFrame::Stage stage = queued.front().stage;
                return stage != QueuedFrame::Stage::Waiting && stage != QueuedFrame::Stage::Converting;
            };
            changed.wait(guard, [&] { return cancelled || ready(); });
            if (cancelled) {
                fnd::Error::fill(outError, streamError(path, "was cancelled", kMovieErrorCancelled));
                return nullptr;
            }
            if (!queued.empty()) {
                next = std::move(queued.front());
                queued.pop_front();
                if (next->stage != QueuedFrame::Stage::Repeat)
                    --framesQueued;
            }
        }
        changed.notify_all();
        StreamFramePtr picture;
        if (next && next->stage == QueuedFrame::Stage::Failed) {
            fnd::Error::fill(outError, next->error);
            return nullptr;
        }
        if (next && next->stage == QueuedFrame::Stage::Converted) {
            picture = std::move(next->picture);
        } else if (last) {
            // A repeat, or the input has ended and the last frame is held
            // while the sound goes on: the last picture again, no new pixels.
            picture.reset(av_frame_clone(last.get()));
        } else {
            picture = blank();
        }
        if (!picture) {
            if (outError && !*outError)
                *outError = streamError(path, "has no memory for a picture");
            return nullptr;
        }
        picture->pts = index;
        last.reset(av_frame_clone(picture.get()));
        return picture.release();
    }

    StreamFramePtr blank() const
    {
        StreamFramePtr picture = allocatePicture(setup, nullptr);
        if (!picture)
            return nullptr;
        const bool full = setup.pixelFormat == AV_PIX_FMT_YUVJ420P;
        for (int p = 0; p < 3; ++p) {
            const int height = p == 0 ? picture->height : picture->height / 2;
            const int width = p == 0 ? picture->width : picture->width / 2;
            for (int y = 0; y < height; ++y)
                std::memset(picture->data[p] + y * picture->linesize[p], p == 0 ? (full ? 0 : 16) : 128, size_t(width));
        }
        return picture;
    }

    StreamFramePtr convert(Converter& converter, const uint8_t* pixels, fnd::Ref<fnd::Error>* outError) const
    {
        StreamFramePtr picture = allocatePicture(setup, &converter.pool);
        if (!picture)
            return nullptr;
        const bool full = setup.pixelFormat == AV_PIX_FMT_YUVJ420P;
        const size_t rowBytes = size_t(frames.width) * 4;
        const detail::RgbFrame from { pixels, frames.width, frames.height, rowBytes, frames.bottomUp, frames.bgra };
        if (full != setup.bt601 || !detail::convertRgbToYuv420(from, *picture, full)) {
            // Another size (a device type's limit, an odd side): through the scaler.
            converter.scaler = sws_getCachedContext(converter.scaler, frames.width, frames.height,
                frames.bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA, setup.width, setup.height, AVPixelFormat(setup.pixelFormat),
                SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!converter.scaler) {
                fnd::Error::fill(outError, streamError(path, "has frames that cannot be converted"));
                return nullptr;
            }
            if (converter.scaler != converter.scalerSetUp) {
                // Once per scaler, not per frame: the cached context keeps it.
                const int* to = sws_getCoefficients(setup.bt601 ? SWS_CS_ITU601 : SWS_CS_ITU709);
                sws_setColorspaceDetails(converter.scaler, to, 1, to, full ? 1 : 0, 0, 1 << 16, 1 << 16);
                converter.scalerSetUp = converter.scaler;
            }
            const uint8_t* source[4] = { frames.bottomUp ? pixels + rowBytes * size_t(frames.height - 1) : pixels, nullptr, nullptr, nullptr };
            const int stride[4] = { frames.bottomUp ? -int(rowBytes) : int(rowBytes), 0, 0, 0 };
            sws_scale(converter.scaler, source, stride, 0, frames.height, picture->data, picture->linesize);
        }
        detail::applyContrastTables(*picture, setup.lumaTable, setup.chromaTable);
        return picture;
    }
};

MovieStream::MovieStream() : impl_(std::make_unique<Impl>()) { }

MovieStream::~MovieStream() { cancel(); }

bool MovieStream::canStream(const fnd::Dictionary& attributes, double frameRate)
{
    uint32_t type = 0;
    ExportSettings settings;
    if (!detail::exportTypeAndSettings(fnd::String(), attributes, &type, &settings, nullptr))
        return false;
    const double rate = settings.frameRate > 0 ? settings.frameRate : 30.0;
    return frameRate > 0 && rateHundredths(rate) == rateHundredths(frameRate);
}

std::unique_ptr<MovieStream> MovieStream::start(const fnd::String& path, const fnd::Dictionary& attributes,
    fnd::Ref<Movie> movie, const Frames& frames, fnd::Ref<fnd::Error>* outError)
{
    if (frames.width < 1 || frames.height < 1 || frames.width > 16384 || frames.height > 16384 || frames.count < 1) {
        fnd::Error::fill(outError, streamError(path, "was given frames of no size", kMovieErrorBadArgument));
        return nullptr;
    }
    std::unique_ptr<MovieStream> stream(new MovieStream());
    Impl& s = *stream->impl_;
    if (!detail::exportTypeAndSettings(path, attributes, &s.type, &s.settings, outError))
        return nullptr;
    if (!canStream(attributes, frames.frameRate)) {
        fnd::Error::fill(outError, streamError(path, "has settings of another frame rate than its frames", kMovieErrorBadArgument));
        return nullptr;
    }
    s.path = path;
    s.movie = movie ? std::move(movie) : Movie::createEditable(int32_t(std::clamp<int64_t>(rateHundredths(frames.frameRate), 1, 100000)));
    s.frames = frames;
    s.frameBytes = size_t(frames.width) * size_t(frames.height) * 4;
    s.buffers.resize(kFrameBuffers);
    for (size_t i = 0; i < kFrameBuffers; ++i) {
        s.buffers[i].resize(s.frameBytes);
        s.spare.push_back(i);
    }
    try {
        s.thread = std::thread([&s] { s.run(); });
    } catch (const std::system_error&) {
        fnd::Error::fill(outError, streamError(path, "could not start its encode thread"));
        return nullptr;
    }
    return stream;
}

uint8_t* MovieStream::acquire(fnd::Ref<fnd::Error>* outError)
{
    Impl& s = *impl_;
    if (!s.acquired) {
        std::unique_lock guard(s.lock);
        s.changed.wait(guard, [&] { return s.done || s.cancelled || (!s.spare.empty() && s.framesQueued < kQueuedFrames); });
        if (s.done || s.cancelled) {
            fnd::Error::fill(outError, s.failure ? s.failure : streamError(s.path, "takes no more frames"));
            return nullptr;
        }
        s.acquired = s.spare.back();
        s.spare.pop_back();
    }
    // The buffer is the caller's until it is queued.
    return s.buffers[*s.acquired].data();
}

void MovieStream::submit()
{
    Impl& s = *impl_;
    if (!s.acquired)
        return;
    {
        std::lock_guard guard(s.lock);
        if (s.draining) {
            s.spare.push_back(*s.acquired); // more frames than the movie holds
        } else {
            QueuedFrame entry;
            entry.number = s.nextNumber++;
            entry.buffer = *s.acquired;
            s.queued.push_back(std::move(entry));
            ++s.framesQueued;
        }
    }
    s.acquired.reset();
    s.submittedAny = true;
    s.changed.notify_all();
}

bool MovieStream::submitRepeat()
{
    Impl& s = *impl_;
    if (!s.submittedAny)
        return false;
    {
        std::lock_guard guard(s.lock);
        if (!s.draining) {
            QueuedFrame entry;
            entry.stage = QueuedFrame::Stage::Repeat;
            entry.number = s.nextNumber++;
            s.queued.push_back(std::move(entry));
        }
    }
    s.changed.notify_all();
    return true;
}

float MovieStream::progress() const noexcept
{
    return impl_->sharePublished.load(std::memory_order_relaxed);
}

bool MovieStream::finish(fnd::Ref<fnd::Error>* outError, const std::function<bool(float)>& shouldContinue)
{
    Impl& s = *impl_;
    if (s.thread.joinable()) {
        std::unique_lock guard(s.lock);
        s.ended = true;
        s.endAgreed = !shouldContinue;
        s.changed.notify_all();
        // The caller is told of the progress on its own thread, the lock let go.
        float told = -1;
        while (shouldContinue) {
            s.changed.wait(guard, [&] { return s.done || (s.atEnd && !s.endAgreed) || s.share - told >= 0.01f; });
            if (s.done)
                break;
            const bool end = s.atEnd && !s.endAgreed;
            told = end ? 1.0f : s.share;
            guard.unlock();
            const bool go = shouldContinue(told);
            guard.lock();
            if (!go) {
                s.cancelled = true;
                s.changed.notify_all();
                break;
            }
            if (end) {
                s.endAgreed = true;
                s.changed.notify_all();
            }
        }
        guard.unlock();
        s.thread.join();
    }
    // The thread has ended: its results are read without the lock.
    if (!s.written)
        fnd::Error::fill(outError, s.failure ? s.failure : streamError(s.path, "was not written"));
    return s.written;
}

void MovieStream::cancel()
{
    Impl& s = *impl_;
    if (!s.thread.joinable())
        return;
    {
        std::lock_guard guard(s.lock);
        s.cancelled = true;
    }
    s.changed.notify_all();
    s.thread.join();
}

} // namespace media
