// The image manager's MovieSupport section: movies opened and decoded in
// this process, or by the movie frame server over shared buffers.

#include "TavoloRenderer/Source/engine/images/TRImageManager.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieFrames.hpp"
#include "TavoloRenderer/Source/engine/images/TRMovieServerLink.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Log.hpp"
#include "ipc/SharedFrames.hpp"
#include "media/Movie.hpp"
#include "media/Track.hpp"
#include "media/VideoDecode.hpp"
#include "qc/PixelBuffer.hpp"
#include "qc/PixelFormat.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// Frames handed to decompression sessions, process-wide.
std::atomic<uint64_t> gMovieFrameCounter { 0 };

// A server buffer mapped through the service stand-in's checked mapping.
class TRSharedFrameBuffer final : public TRMappedFrameBuffer {
public:
    // Takes sole ownership of a mapping that must not be null, since bytes() and size() use it
    // unchecked; serverFrame() tests it before coming here.
    explicit TRSharedFrameBuffer(std::unique_ptr<ipc::FrameMapping> mapping) : mMapping(std::move(mapping)) { }
    const uint8_t* bytes() const override { return mMapping->bytes(); }
    size_t size() const override { return mMapping->size(); }

private:
    std::unique_ptr<ipc::FrameMapping> mMapping;
};

// Rounds before clamping, so 99.5 gives 100 and 0.4 gives 0, which is raised to 1.
int fittedSide(float side) { return std::clamp(int(std::lround(side)), 1, media::DecompressionSession::kMaxSide); }

// A session for `track` delivering BGRA8 at width × height.
std::unique_ptr<media::DecompressionSession> makeSession(const media::Track& track, int width, int height,
    fnd::Ref<media::VisualContext>* context, fnd::Ref<fnd::Error>* error)
{
    media::VisualContextOptions options;
    options.width = width;
    options.height = height;
    options.layout = media::PixelLayout::BGRA8;
    options.colorSpace = cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB);
    *context = media::VisualContext::create(options);
    return *context ? media::DecompressionSession::create(track, *context, error) : nullptr;
}

// The frame as an image: over the decoder's own memory when it needs no
// turn, else turned into a copy.
fnd::Ref<qc::Image> frameImage(const fnd::Ref<media::PixelBuffer>& frame, const TRInProcessMovie& movie)
{
    if (!frame)
        return nullptr;
    // The turned copy has memory of its own, so the decoder's frame need not outlive this call.
    if (!movie.turn.isIdentity())
        return TRMovieFrameImageCopy(frame->base(), frame->rowBytes(), frame->width(), frame->height(), TRFramePixels::BGRA8,
            movie.turn);
    // No pixels are copied here; the captured `held` keeps the decoder's frame alive for as long
    // as the image uses its memory.
    fnd::Ref<qc::PixelBuffer> buffer = qc::PixelBuffer::wrap(frame->base(), frame->rowBytes(), frame->width(), frame->height(),
        qc::PixelFormat::get(qc::PixelFormat::Kind::BGRA8), false, cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB),
        [held = frame] { });
    return buffer ? qc::Image::withPixelBuffer(std::move(buffer)) : nullptr;
}

// Shows display time `time` (media units); the session's decode errors logged.
void showDisplayTime(media::DecompressionSession& session, int64_t time)
{
    // The count is compared before and after because showing one time may decode several samples:
    // going from 10 to 14 adds 4.
    const int64_t before = session.decodedSampleCount();
    fnd::Ref<fnd::Error> error;
    if (!session.showDisplayTime(time, &error))
        fnd::log("ICMDecompressionSessionDecodeFrame: %d\n", error ? int(error->code()) : -1);
    // The floor of 0 keeps a negative difference from turning into a huge unsigned number. Samples
    // decoded before an error are counted as well.
    gMovieFrameCounter.fetch_add(uint64_t(std::max<int64_t>(0, session.decodedSampleCount() - before)), std::memory_order_relaxed);
}

} // namespace

// Opens the movie, then chooses by its first video track's status between the frame server and a
// session in this process. For a server movie false may just mean that the link is still binding;
// the record keeps what is needed and serverFrame() asks again.
bool TRImageManager::configureMovieAtPath(
    const std::string& path, TRFloatSize size, TRImageRecord& record, qc::Context& context)
{
    (void)context; // frames are made in memory; the context uploads them when drawn
    std::lock_guard recordLock(record.lock);
    fnd::Ref<media::Movie> movie;
    fnd::Ref<fnd::Error> error;
    int32_t status = 0;
    fnd::Ref<media::Track> track;
    {
        // Taken after the record's lock; code needing both must keep that order. It covers opening
        // and the status query and is let go before a session is made.
        std::lock_guard<fnd::Lock> movieLock(gGlobalUglyHackMovieLock);
        media::OpenOptions options;
        options.active = false;
        options.wantsAudio = false;
        movie = media::Movie::createWithFile(fnd::String(path), options, &error);
        if (movie)
            for (const auto& candidate : movie->trackObjects())
                if (candidate->kind() == media::MovieTrackKind::Video) {
                    track = candidate;
                    break;
                }
        // Without a video track the status stays 0, so such a movie never goes to the server and
        // fails further down.
        if (track)
            status = media::DecompressionSession::outOfProcessStatus(*track);
    }
    if (status == media::kMediaNotThreadSafeErr) {
        // Decoded by the frame server, bound the first time one is needed.
        record.notThreadSafe = true;
        record.serverMovie = std::make_unique<TRServerMovie>();
        record.serverMovie->key = TRNextMovieKey();
        record.serverMovie->path = path;
        record.serverMovie->fittedSize = size;
        TRMovieServerLink& link = TRMovieServerLink::shared();
        link.bindInBackground();
        return configureOnServer(record);
    }
    if (!movie) {
        fnd::log("Error opening movie at path '%@': %d\n", fnd::String(path), error ? int(error->code()) : -1);
        return false;
    }
    // Set even when there is no video track, whereas inProcessMovie is filled at the very end,
    // once a working session exists.
    record.movie = movie;
    if (!track)
        return false;
    auto state = std::make_unique<TRInProcessMovie>();
    state->movie = movie;
    state->track = track;
    int width = fittedSide(size.width), height = fittedSide(size.height);
    state->session = makeSession(*track, width, height, &state->visualContext, &error);
    // The turn is known only once a session exists, hence the second one. A movie fitted to 1080 ×
    // 1920 with a quarter turn is decoded at 1920 × 1080, and the turned copy is 1080 × 1920
    // again.
    if (state->session && state->session->transform().quarterTurn) {
        // A quarter turn: the picture before turning has the sides swapped.
        std::swap(width, height);
        state->session = makeSession(*track, width, height, &state->visualContext, &error);
    }
    if (!state->session) {
        fnd::log("TRImageManager: no frames from the movie '%@': %@\n", fnd::String(path),
            error ? error->description() : fnd::String());
        return false;
    }
    const media::DisplayTransform t = state->session->transform();
    const fnd::AffineRecord affine { t.m11, t.m12, t.m21, t.m22, t.tX, t.tY };
    // The comparison includes the translation: a matrix that merely shifts is stored, yet its turn
    // comes out as the identity.
    if (!(affine == fnd::AffineRecord {})) {
        state->affineTransform = affine;
        // A matrix that is no mirror, half turn or quarter turn, such as a skew, falls back to the
        // identity, so its frames are shown unturned.
        state->turn = TRFrameTurn::ofTransform(affine).value_or(TRFrameTurn {});
    }
    record.inProcessMovie = std::move(state);
    return true;
}

// Called with the record's lock held and serverMovie set. The server is asked at most once for
// each movie state, since either answer sets configured or gaveUp and later calls return early.
bool TRImageManager::configureOnServer(TRImageRecord& record)
{
    TRServerMovie& server = *record.serverMovie;
    if (server.configured || server.gaveUp)
        return server.configured;
    TRMovieServerLink& link = TRMovieServerLink::shared();
    switch (link.state()) {
    case TRMovieServerLink::State::Unbound:
    case TRMovieServerLink::State::Binding:
        return false; // asked again at the next frame
    case TRMovieServerLink::State::Unavailable:
        server.gaveUp = true;
        return false;
    case TRMovieServerLink::State::Bound:
        break;
    }
    std::optional<bool> answer = link.configureMovie(server.path, server.fittedSize.width, server.fittedSize.height, server.key);
    // A missing answer is treated like a NO, and both give the movie up for good.
    server.configured = answer.value_or(false);
    server.gaveUp = !server.configured;
    return server.configured;
}

// Maps the time to a sample and answers from the prefetched frame, from a fresh decode, or with
// null when nothing new is to be shown. In steady playback, request 1 decodes samples 1 and 2,
// request 2 takes the kept frame, and request 3 decodes 3 and 4.
fnd::Ref<qc::Image> TRImageManager::imageFromMovieWithImageInfo(TRImageRecord& record, double time)
{
    std::lock_guard recordLock(record.lock);
    // NaN and infinities have to go before llround, which has no defined result for them.
    if (!std::isfinite(time))
        return nullptr;
    if (record.notThreadSafe)
        return serverFrame(record, time);
    if (!record.inProcessMovie || !record.inProcessMovie->session)
        return nullptr;
    TRInProcessMovie& movie = *record.inProcessMovie;
    media::DecompressionSession& session = *movie.session;
    const std::vector<media::SampleInfo>& samples = session.samples();
    if (samples.empty())
        return nullptr;
    // The target display time in media units, within the media.
    const int64_t scale = std::max<int32_t>(1, session.mediaTimeScale());
    // 2.5 s at a scale of 600 gives 1500. The cap of 1e9 s keeps the product inside 64 bits even
    // at the largest 32-bit scale, at about 2.1e18.
    int64_t target = std::llround(std::clamp(time, 0.0, 1e9) * double(scale));
    const media::MovieTime length = movie.track->mediaDuration();
    // Brings the length to the session's scale: 900 units at 300 per second become 1800 at 600, so
    // the latest target is 1799. An unknown length gives 0 and sets no upper limit.
    const int64_t duration = length.timeScale > 0 ? length.timeValue * scale / length.timeScale : 0;
    if (duration > 0 && target >= duration)
        target = duration - 1;
    // Up to here time counts from 0; the samples may start later. With a first display time of
    // 100, target 1500 becomes 1600.
    target += samples.front().displayTime;

    const size_t index = session.sampleAtDisplayTime(target);
    // Sample numbers are the index plus 1, so that 0 can stand for none.
    const uint64_t sample = index + 1, last = movie.lastFrameSampleNumber, next = movie.nextFrameSampleNumber;
    if (sample == next && movie.nextFrame) {
        // The prefetched frame is the answer, without decoding.
        fnd::Ref<qc::Image> image = frameImage(movie.nextFrame, movie);
        // The kept frame is handed out once. Nothing further is prefetched on this path, so the
        // next new sample is decoded on request.
        movie.nextFrame = nullptr;
        movie.nextFrameSampleNumber = 0;
        movie.lastFrameSampleNumber = sample;
        return image;
    }
    // A move to another sample makes the kept frame useless; a repeat of the last sample leaves it
    // in place for the request after.
    if (sample != last) {
        movie.nextFrame = nullptr;
        movie.nextFrameSampleNumber = 0;
        showDisplayTime(session, samples[index].displayTime);
    }
    // Recorded before the test below, so a sample that failed to decode is not decoded again while
    // requests stay on it.
    movie.lastFrameSampleNumber = sample;
    if (!movie.visualContext->isNewImageAvailable())
        return nullptr; // the same sample again: the caller keeps its frame
    // Taken before the look-ahead shows another sample in the same visual context.
    fnd::Ref<qc::Image> image = frameImage(movie.visualContext->copyImage(), movie);
    // The frame after it, kept for the next request.
    const media::SampleInfo& shown = samples[index];
    // A sample at 1500 lasting 20 leads to a lookup at 1520. The minimum of 1 moves the lookup
    // forward even for a duration of 0.
    const size_t following = session.sampleAtDisplayTime(shown.displayTime + std::max<int64_t>(1, shown.duration));
    // At the end of the media the lookup may not lead to a later sample; then nothing is
    // prefetched.
    if (following != index && samples[following].displayTime > shown.displayTime) {
        showDisplayTime(session, samples[following].displayTime);
        if (movie.visualContext->isNewImageAvailable()) {
            movie.nextFrame = movie.visualContext->copyImage();
            movie.nextFrameSampleNumber = following + 1;
        }
    }
    return image;
}

// Runs under the record's lock, taken by its caller. A movie whose server was still binding is
// configured here on a later request, and the frame is asked for in the same call.
fnd::Ref<qc::Image> TRImageManager::serverFrame(TRImageRecord& record, double time)
{
    if (!record.serverMovie || !configureOnServer(record))
        return nullptr;
    TRServerMovie& server = *record.serverMovie;
    TRMovieServerLink& link = TRMovieServerLink::shared();
    fnd::Ref<fnd::Dictionary> reply = link.imageFromMovie(server.key, time);
    if (!reply)
        return nullptr;
    std::string why;
    std::optional<TRFrameReply> frame = TRCheckFrameReply(*reply, &why);
    if (!frame) {
        fnd::log("TRImageManager: a movie frame reply is refused: %s\n", why);
        return nullptr;
    }
    // The lambda runs only when no entry has this name, so a buffer the server uses again is
    // counted once more instead of being mapped anew.
    const TRMappedFrameBuffer* mapped = server.retainMapping(*frame, [&]() -> std::unique_ptr<TRMappedFrameBuffer> {
        std::string error;
        std::unique_ptr<ipc::FrameMapping> mapping = ipc::openFrame(*reply, link.proxy().get(), &error);
        if (!mapping) {
            fnd::log("TRImageManager: a movie frame buffer is refused: %s\n", error);
            return nullptr;
        }
        return std::make_unique<TRSharedFrameBuffer>(std::move(mapping));
    });
    if (!mapped)
        return nullptr;
    std::optional<TRFrameTurn> turn;
    if (frame->affineTransform)
        turn = TRFrameTurn::ofTransform(*frame->affineTransform);
    // The pixels leave the buffer now (the server reuses it once it has
    // answered); the entry stays counted until the image goes.
    fnd::Ref<TRImageRecord> holder = fnd::Ref<TRImageRecord>::retain(&record);
    // The callback gives back the count taken by retainMapping(). It captures the record, so the
    // mapping table outlives the image, and a copy of the name, as `frame` ends with this call.
    return TRMovieFrameImageCopy(mapped->bytes(), frame->rowBytes, frame->width, frame->height, TRFramePixels::XRGB8,
        turn.value_or(TRFrameTurn {}), [holder, name = frame->name] { movieFrameBufferReleased(*holder, name); });
}

void TRImageManager::movieFrameBufferReleased(TRImageRecord& record, const std::string& name)
{
    std::unique_ptr<TRMappedFrameBuffer> unmapped; // let go after the record's lock
    bool known = false;
    {
        std::lock_guard recordLock(record.lock);
        // A record without server state and a name without an entry both count as unknown.
        // `unmapped` is filled only when the last image over the buffer goes.
        known = record.serverMovie && record.serverMovie->releaseMapping(name, &unmapped);
    }
    if (!known)
        fnd::log("Houston we have a problem!!!\n");
}

// Covers samples decoded in this process, prefetched ones included; frames from the server do not
// add to it.
uint64_t TRImageManager::movieFrameCounter() noexcept { return gMovieFrameCounter.load(std::memory_order_relaxed); }
