// Decode workers of the final write: pictures decoded, converted (JPEG
// segments by ExportYuv.hpp, anything else by the scaler) and put through
// the contrast tables ahead of the encoder, in slots taken in order.

#include "platform/media/src/export/ExportPictures.hpp"

#include "platform/media/src/decode/DecodeAccess.hpp"
#include "platform/media/src/export/ExportYuv.hpp"
#include "platform/media/src/export/Processors.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <pthread.h>

namespace media::detail {
namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

constexpr int kMaxWorkers = 8;

// The codec library's own frame threads hand buffers over with atomics
// the race checker cannot see (the library is not instrumented); under it
// a lone decoder runs on one thread, else on as many as the library picks.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MEDIA_PICTURES_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(MEDIA_PICTURES_UNDER_TSAN)
constexpr int kLoneDecoderThreads = 1;
#else
constexpr int kLoneDecoderThreads = 0;
#endif

// The intra-only property sits on the codec's descriptor, so the decoder name is first resolved to
// a codec id. A name libavcodec does not know answers false, which leaves that media to a single
// worker decoding in order.
bool codesFramesAlone(const StreamFacts& facts)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(facts.codec.c_str());
    const AVCodecDescriptor* d = codec ? avcodec_descriptor_get(codec->id) : nullptr;
    return d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
}

fnd::Ref<fnd::Error> pictureError(const fnd::String& path, std::string_view fault)
{
    return movieError(path, fault, kMovieErrorCannotWrite);
}

} // namespace

// One place in the ring that hands pictures to the writing thread; frame i uses slot i modulo the
// ring's size. A slot with `done` set and no picture carries a failure, so `take` wakes for that
// as well.
struct ExportPictures::Slot {
    int64_t index = -1;
    bool done = false;
    FramePtr picture;
    fnd::Ref<fnd::Error> error;
};

struct ExportPictures::Worker {
    int decoderThreads = 1;
    // One session per media, opened on first use; they hand out the decoded frame.
    std::vector<std::unique_ptr<DecompressionSession>> sessions;
    // Opening a session requires a context, but `frameAt` only answers the decoded frame and
    // presents nothing into it.
    fnd::Ref<VisualContext> context = VisualContext::create({});
    SwsContext* scaler = nullptr;
    ~Worker() { sws_freeContext(scaler); }
};

ExportPictures::ExportPictures(PictureSetup setup) : setup_(std::move(setup)) { }

ExportPictures::~ExportPictures()
{
    {
        // Set under the lock, so that a worker between testing its wait condition and going to
        // sleep cannot miss the wake-up. A worker busy with a picture finishes it before its join
        // returns.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

bool ExportPictures::start(fnd::Ref<fnd::Error>* outError)
{
    // With no media there is nothing to decode, only black to fill, and one worker is enough.
    bool alone = !setup_.media.empty();
    for (const PictureMedia& m : setup_.media)
        alone = alone && codesFramesAlone(m.facts);
    int count = setup_.workers > 0 ? setup_.workers : std::clamp(schedulableProcessors(), 1, kMaxWorkers);
    if (!alone)
        count = 1; // frames coded from others decode in order, once
    // Two slots per worker let each one run ahead of the writer: 8 workers share 16 slots. Slots
    // and workers are all in place before the first thread starts, because the threads read both
    // vectors.
    slots_.resize(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->decoderThreads = count == 1 && !alone ? kLoneDecoderThreads : 1;
        worker->sessions.resize(setup_.media.size());
        workers_.push_back(std::move(worker));
    }
    // If one thread cannot be created, the whole start fails. Those already running must be joined
    // here, and the list emptied so that the destructor does not join them again.
    try {
        for (auto& worker : workers_)
            threads_.emplace_back([this, w = worker.get()] { run(*w); });
    } catch (const std::system_error&) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        return fnd::Error::fill(outError, pictureError(fnd::String(), "could not start its decode workers"));
    }
    return true;
}

AVFrame* ExportPictures::take(int64_t index, fnd::Ref<fnd::Error>* outError)
{
    const size_t at = size_t(index) % slots_.size();
    FramePtr picture;
    fnd::Ref<fnd::Error> error;
    {
        std::unique_lock guard(lock_);
        // Both tests are needed: the slot serves many frames in turn and must hold this very one,
        // finished. The index must be below the setup's frame count, since no worker claims one
        // beyond it and the wait would not end.
        ready_.wait(guard, [&] { return slots_[at].index == index && slots_[at].done; });
        Slot& slot = slots_[at];
        picture = std::move(slot.picture);
        error = std::move(slot.error);
        slot.index = -1;
        slot.done = false;
        // Moves the claim window on by one frame, which is why the workers are woken once the lock
        // is released.
        taken_ = index + 1;
    }
    work_.notify_all();
    if (!picture)
        fnd::Error::fill(outError, error ? error : pictureError(fnd::String(), "could not make a picture"));
    return picture.release();
}

void ExportPictures::run(Worker& w)
{
    pthread_setname_np(pthread_self(), "Export Decode"); // at most 15 characters
    const PictureSetup& s = setup_;
    const auto fill = [&](AVFrame& picture) {
        // Black is luma 0 in full range and 16 in limited range; chroma 128 is neutral in both.
        const bool full = s.pixelFormat == AV_PIX_FMT_YUVJ420P;
        for (int y = 0; y < picture.height; ++y)
            std::memset(picture.data[0] + y * picture.linesize[0], full ? 0 : 16, size_t(picture.width));
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < picture.height / 2; ++y)
                std::memset(picture.data[p] + y * picture.linesize[p], 128, size_t(picture.width / 2));
    };
    // Any other picture: through the scaler, from its own matrix and range.
    const auto convertWithScaler = [&](Worker& w, const AVFrame& shown, AVFrame& picture, const PictureMedia& m,
                                       fnd::Ref<fnd::Error>* error) {
        // Returns the same scaler while sizes and formats stay the same, otherwise frees it and
        // makes another, so the old pointer must be overwritten by the result.
        w.scaler = sws_getCachedContext(w.scaler, shown.width, shown.height, AVPixelFormat(shown.format), s.width, s.height,
            AVPixelFormat(s.pixelFormat), SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!w.scaler)
            return fnd::Error::fill(error, pictureError(m.path, "has pictures that cannot be converted"));
        // A source not tagged BT.709, untagged ones included, is read as BT.601. The details are
        // set for each picture because a reused scaler may last have served a media with another
        // matrix or range.
        const int* from = sws_getCoefficients(shown.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        const bool fullIn = shown.color_range == AVCOL_RANGE_JPEG || shown.format == AV_PIX_FMT_YUVJ420P
            || shown.format == AV_PIX_FMT_YUVJ422P || shown.format == AV_PIX_FMT_YUVJ444P;
        const bool fullOut = s.pixelFormat == AV_PIX_FMT_YUVJ420P;
        sws_setColorspaceDetails(
            w.scaler, from, fullIn, sws_getCoefficients(s.bt601 ? SWS_CS_ITU601 : SWS_CS_ITU709), fullOut, 0, 1 << 16, 1 << 16);
        sws_scale(w.scaler, shown.data, shown.linesize, 0, shown.height, picture.data, picture.linesize);
        return true;
    };
    const auto applyContrast = [&](AVFrame& picture) { applyContrastTables(picture, s.lumaTable, s.chromaTable); };
    const auto make = [&](int64_t index, fnd::Ref<fnd::Error>* error) -> FramePtr {
        FramePtr picture(av_frame_alloc());
        if (!picture)
            return nullptr;
        picture->format = s.pixelFormat;
        picture->width = s.width;
        picture->height = s.height;
        if (av_frame_get_buffer(picture.get(), 0) < 0) {
            fnd::Error::fill(error, pictureError(fnd::String(), "has no memory for a picture"));
            return nullptr;
        }
        // Movie time of the frame, then the media and media time its edit shows there.
        const int64_t t = mulDiv(index * s.frameRateDen, s.movieScale, s.frameRateNum);
        // At 30/1 frames per second and a movie scale of 600, frame 45 falls at movie time 900. A
        // media time still at -1 after the mapping gives a black picture.
        int64_t mediaTime = -1;
        uint32_t media = 0;
        if (auto mapped = mapTrackTime(s.edits, t)) {
            media = s.edits[mapped->edit].media;
            mediaTime = mapped->mediaTime;
        } else if (!s.edits.empty() && t >= editListDuration(s.edits) && !s.edits.back().isEmpty()) {
            // Past the end of the edits the last one's end time is asked for, and the session
            // answers the last sample starting at or before it, so the picture holds. A list
            // ending in an empty edit stays black.
            media = s.edits.back().media;
            mediaTime = s.edits.back().mediaTime + s.edits.back().mediaDuration;
        }
        if (media >= s.media.size())
            media = 0;
        if (mediaTime < 0 || s.media.empty()) {
            fill(*picture); // no picture here: black
        } else {
            const PictureMedia& m = s.media[media];
            // A failed open leaves the entry null, so the next frame of this media tries again.
            auto& session = w.sessions[media];
            if (!session)
                session = DecodeAccess::open(m.path, m.stream, m.facts, w.context, true, w.decoderThreads, error);
            // The frame still belongs to the session and may be replaced by its next `frameAt`, so
            // it is converted into the picture's own buffer right away.
            const AVFrame* shown = session ? DecodeAccess::frameAt(*session, mediaTime, error) : nullptr;
            if (!shown)
                return nullptr;
            if (canConvertJpegToVideoYuv(*shown, *picture)) {
                convertJpegToVideoYuv(*shown, *picture);
            } else if (!convertWithScaler(w, *shown, *picture, m, error)) {
                return nullptr;
            }
        }
        // Black pictures go through the tables too, so they match the black of decoded ones.
        applyContrast(*picture);
        // Counted in output frames, not in movie time units.
        picture->pts = index;
        return picture;
    };
    for (;;) {
        int64_t index;
        {
            std::unique_lock guard(lock_);
            // Claims stay within one ring's length of the frames taken, so no two outstanding
            // frames share a slot. With 8 slots and 3 frames taken, frames 3 to 10 may be claimed;
            // frame 11 would land in slot 3, still owed to frame 3.
            work_.wait(guard, [&] {
                return stopping_ || nextClaim_ >= s.frames || nextClaim_ < taken_ + int64_t(slots_.size());
            });
            if (stopping_ || nextClaim_ >= s.frames)
                return;
            index = nextClaim_++;
        }
        fnd::Ref<fnd::Error> error;
        FramePtr picture = make(index, &error);
        {
            std::lock_guard guard(lock_);
            // No wait for a free slot is needed: the claim window ensures `take` has already
            // emptied it.
            Slot& slot = slots_[size_t(index) % slots_.size()];
            slot.index = index;
            slot.done = true;
            slot.picture = std::move(picture);
            slot.error = std::move(error);
        }
        ready_.notify_all();
    }
}

void applyContrastTables(AVFrame& picture, const uint8_t* lumaTable, const uint8_t* chromaTable)
{
    if (!lumaTable || !chromaTable)
        return;
    for (int p = 0; p < 3; ++p) {
        // Each table is indexed by the sample's byte value, so it must have 256 entries.
        const uint8_t* table = p == 0 ? lumaTable : chromaTable;
        const int width = p == 0 ? picture.width : picture.width / 2;
        const int height = p == 0 ? picture.height : picture.height / 2;
        for (int y = 0; y < height; ++y) {
            // Rows are stepped by line size, which may exceed the width; the padding is left
            // alone.
            uint8_t* row = picture.data[p] + y * picture.linesize[p];
            for (int x = 0; x < width; ++x)
                row[x] = table[row[x]];
        }
    }
}

} // namespace media::detail
