// Movie files opened for their streams: probing, and the frames of video
// streams (seek, decode, convert).

#include "FileMedia.hpp"

#include "MovieLibraryLog.hpp"

#include "media/MovieAttributes.hpp"

#include "cg/ColorSpace.hpp"
#include "cg/DataProvider.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"
#include "pixfmt/PixelFormat.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <cstring>
#include <mutex>
#include <string>

namespace media::detail {
namespace {

// Frames larger than this on a side are refused before anything is allocated.
constexpr int kMovieMaxFrameSide = 16384;

// Containers a movie may be; demuxers that open further files or URLs named
// inside the file (playlists, concatenations) are not among them.
constexpr const char* kMovieContainers
    = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts,flv,asf,ogg,dv,mxf,gif,wav,aiff,mp3,flac,aac,caf,w64";

// Lets unique_ptr own the demuxer, so each early return in open also closes the file.
// avformat_close_input wants the pointer's address; it nulls only this local copy.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct CodecContextFreer {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// The kind picks the branch that fills StreamFacts in open. A cover picture counts as Other, so it
// gets no media type, width or height there.
MovieTrackKind trackKindOf(const AVStream& stream)
{
    switch (stream.codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // A cover picture is a still, not a visual track.
        return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) ? MovieTrackKind::Other : MovieTrackKind::Video;
    case AVMEDIA_TYPE_AUDIO:
        return MovieTrackKind::Audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return MovieTrackKind::Subtitle;
    default:
        return MovieTrackKind::Other;
    }
}

// The full-range formats the scaler knows under their plain names.
AVPixelFormat plainPixelFormat(AVPixelFormat format, bool* fullRange)
{
    // The flag is raised here but never cleared, so the caller's starting value, taken from the
    // frame's colour range, survives for formats not listed.
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        *fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return format;
    }
}

} // namespace

// The path goes in twice: quoted in the text, as in "/a/b.mov": has no readable tracks, and alone
// under its own key. Each fault is therefore worded to follow the quoted path.
fnd::Ref<fnd::Error> movieError(const fnd::String& path, std::string_view fault, int64_t code)
{
    std::string text(1, '"');
    text.append(path.utf8());
    text.append("\": ");
    text.append(fault);
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(text), fnd::Value(fnd::NSLocalizedDescriptionKey));
    info->setObject(fnd::Value(path), fnd::Value(fnd::NSFilePathErrorKey));
    return fnd::Error::create(fnd::String(kMovieErrorDomain), code, info);
}

// av_strerror writes a generic text even for a code it does not know, so the result is usable in a
// message for any negative status.
std::string movieLibraryErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}


struct FileMedia::Impl {
    // Taken by frameAt and setStreamDiscarded. The methods of Impl take no lock themselves and
    // expect it to be held; a std::mutex locked twice by one thread is undefined behaviour.
    std::mutex lock; // guards everything below
    fnd::String path;
    std::unique_ptr<AVFormatContext, FormatContextCloser> format;
    // The open decoder and the stream it decodes (-1: none yet).
    std::unique_ptr<AVCodecContext, CodecContextFreer> decoder;
    // Changes together with the decoder: a failed open leaves a null decoder and -1, so the next
    // call tries afresh.
    int decoderTrack = -1;

    bool openDecoder(int track, fnd::Ref<fnd::Error>* outError);
    // The target is a timestamp of the stream itself, start time included, not a media time
    // counted from 0.
    FramePtr decodeFrameAt(int track, int64_t target, fnd::Ref<fnd::Error>* outError);
    fnd::Ref<cg::Image> imageOfFrame(const AVFrame& frame, fnd::Ref<fnd::Error>* outError) const;
};

// Keeps one decoder at a time. Repeated calls for one track reuse it; alternating between two
// tracks opens a new one at each switch. The track must be a valid stream index, which frameAt
// checks.
bool FileMedia::Impl::openDecoder(int track, fnd::Ref<fnd::Error>* outError)
{
    if (decoder && decoderTrack == track)
        return true;
    decoder.reset();
    decoderTrack = -1;
    const AVCodecParameters& parameters = *format->streams[track]->codecpar;
    // Runs before any decoder is allocated. A sound stream has width 0 and is refused here as
    // well.
    if (parameters.width <= 0 || parameters.height <= 0 || parameters.width > kMovieMaxFrameSide
        || parameters.height > kMovieMaxFrameSide)
        return fnd::Error::fill(outError, movieError(path, "has a visual track of unusable size", kMovieErrorDecode));
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec)
        return fnd::Error::fill(outError, movieError(path, "has a visual track in a format without a decoder", kMovieErrorDecode));
    // Held locally until avcodec_open2 succeeds, so a half-prepared context never becomes the
    // member and is freed on each failing return.
    std::unique_ptr<AVCodecContext, CodecContextFreer> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), &parameters) < 0)
        return fnd::Error::fill(outError, movieError(path, "cannot set up its decoder", kMovieErrorDecode));
    // The decode runs on the caller's thread alone.
    context->thread_count = 1;
    // Tells the decoder the unit of the packets' timestamps; the codec parameters copied above do
    // not carry it.
    context->pkt_timebase = format->streams[track]->time_base;
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0)
        return fnd::Error::fill(outError,
            movieError(path, "cannot open its decoder (" + movieLibraryErrorText(status) + ")", kMovieErrorDecode));
    decoder = std::move(context);
    decoderTrack = track;
    return true;
}

// Seeks back to a key frame, then decodes forward until a frame covers the target or starts after
// it. With frames of length 10 at 0, 10 and 20 and target 15, frame 0 is held first, frame 10
// replaces it and, as 10 + 10 > 15, ends the search; frame 20 is not waited for.
FramePtr FileMedia::Impl::decodeFrameAt(int track, int64_t target, fnd::Ref<fnd::Error>* outError)
{
    if (!openDecoder(track, outError))
        return nullptr;
    // The key frame at or before the target; from the start when the
    // container cannot seek there.
    const AVStream& stream = *format->streams[track];
    if (av_seek_frame(format.get(), track, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(format.get(), track, stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0,
            AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // The decoder is reused between calls and may still hold frames and references from the old
    // position, or be in its drained state. Without the flush, those frames could come out as if
    // they belonged to the new one.
    avcodec_flush_buffers(decoder.get());

    // Two frames take turns: one keeps the best candidate so far, the other receives the next
    // output. Handing over moves buffer references and copies no pixels.
    FramePtr shown(av_frame_alloc());
    FramePtr decoded(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!shown || !decoded || !packet) {
        fnd::Error::fill(outError, movieError(path, "out of memory for a frame", kMovieErrorDecode));
        return nullptr;
    }
    bool haveShown = false;
    bool passed = false; // a frame after the target came out
    // Takes every frame the decoder has ready; the last one that starts at
    // or before the target is the one shown (the first one when all start later).
    auto drain = [&] {
        // A negative answer means the decoder needs more input, is fully drained or failed; each
        // ends this round. Once the target is passed, nothing more is taken, so the chosen frame
        // stays.
        while (!passed && avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
            // A frame without a timestamp is neither after the target nor covering it: it becomes
            // the candidate and decoding goes on.
            const int64_t start = decoded->best_effort_timestamp;
            const int64_t length = decoded->pkt_duration;
            const bool after = start != AV_NOPTS_VALUE && start > target;
            // A frame whose length reaches past the target is the one shown:
            // no need to decode the next one to find out.
            const bool covers = !after && start != AV_NOPTS_VALUE && length > 0 && start + length > target;
            // For target 5, a first frame at 8 is kept because there is nothing earlier. Had a
            // frame at 0 come before it, the one at 8 would be dropped and 0 kept.
            if (!after || !haveShown) {
                // av_frame_move_ref overwrites its destination without releasing it, so the
                // previous candidate must be let go first or its buffers leak.
                av_frame_unref(shown.get());
                av_frame_move_ref(shown.get(), decoded.get());
                haveShown = true;
            } else {
                av_frame_unref(decoded.get());
            }
            passed = after || covers;
        }
    };
    bool ended = false;
    // Draining after each packet, until the decoder asks for more, keeps its output from filling
    // up and the next packet from being turned away. The last round, after the end of input,
    // collects the delayed frames.
    while (!passed && !ended) {
        const int read = av_read_frame(format.get(), packet.get());
        // A read error counts as the end too, so frames decoded before the damage can still be
        // shown.
        if (read < 0) {
            ended = true;
            avcodec_send_packet(decoder.get(), nullptr); // flush the frames still held
        } else if (packet->stream_index == track) {
            avcodec_send_packet(decoder.get(), packet.get()); // a bad packet just gives no frame
        }
        // Needed for packets of other streams as well, which are read but not decoded. The decoder
        // keeps its own reference to data it still needs.
        av_packet_unref(packet.get());
        drain();
    }
    // The decoder was flushed or left mid-stream: the next call seeks again.
    if (ended)
        avcodec_flush_buffers(decoder.get());
    // Reached only when no frame came out at all. A target past the end gives the last frame
    // instead.
    if (!haveShown) {
        fnd::Error::fill(outError, movieError(path, "has no frame that decodes at that time", kMovieErrorDecode));
        return nullptr;
    }
    return shown;
}

// Converts to full-range 8-bit ARGB at the frame's own size. Pixels that are not square stay so
// here: the aspect-corrected width in StreamFacts is not applied.
fnd::Ref<cg::Image> FileMedia::Impl::imageOfFrame(const AVFrame& frame, fnd::Ref<fnd::Error>* outError) const
{
    const int width = frame.width;
    const int height = frame.height;
    // Checked again because a decoded frame can differ in size from what the container declared.
    // At the limit a row is 16384 × 4 = 65536 bytes, which fits the int stride, and the picture is
    // 1 GiB.
    if (width <= 0 || height <= 0 || width > kMovieMaxFrameSide || height > kMovieMaxFrameSide) {
        fnd::Error::fill(outError, movieError(path, "decoded a frame of unusable size", kMovieErrorDecode));
        return nullptr;
    }
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plainPixelFormat(AVPixelFormat(frame.format), &fullRange);
    std::unique_ptr<SwsContext, ScalerFreer> scaler(sws_getContext(
        width, height, source, width, height, AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scaler) {
        fnd::Error::fill(outError, movieError(path, "decoded frames in a pixel format without a converter", kMovieErrorDecode));
        return nullptr;
    }
    // The frame's own matrix (BT.601 unless it says otherwise) and range.
    const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    // The output range is full (1), as RGB expects. Brightness 0 and contrast and saturation of 1
    // << 16, which is 1.0 in 16.16 fixed point, leave the picture unadjusted.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(matrix), fullRange ? 1 : 0,
        sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const size_t rowBytes = size_t(width) * 4;
    auto pixels = fnd::Data::createMutable(rowBytes * size_t(height));
    pixels->setLength(rowBytes * size_t(height));
    // The converter takes up to four planes; packed ARGB uses only the first.
    uint8_t* rows[4] = { pixels->mutableBytes(), nullptr, nullptr, nullptr };
    int strides[4] = { int(rowBytes), 0, 0, 0 };
    // The whole picture goes through in one slice, so fewer output rows than the height means the
    // conversion failed.
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, height, rows, strides) != height) {
        fnd::Error::fill(outError, movieError(path, "could not convert a frame", kMovieErrorDecode));
        return nullptr;
    }
    auto provider = cg::DataProvider::createWithData(pixels);
    // 8 bits per component, 32 per pixel and alpha first describe the byte order of
    // AV_PIX_FMT_ARGB above; changing the scaler's output format means changing these too.
    return cg::Image::create(size_t(width), size_t(height), 8, 32, rowBytes,
        cg::ColorSpace::createWithName(cg::kCGColorSpaceSRGB), pixfmt::kAlphaPremultipliedFirst, provider, nullptr,
        false, cg::kCGRenderingIntentDefault);
}

// Gives 48000 for sound at 48 kHz and 600 for a time base of 1/600, but 0 for 1001/30000, which
// has no whole number of units per second. Sound without a usable rate falls back to the time
// base.
int32_t StreamFacts::mediaScale() const noexcept
{
    if (kind == MovieTrackKind::Audio && sampleRate > 0)
        return sampleRate;
    // Units of num / den seconds: whole units per second only when num is 1.
    return timeBaseNum == 1 && timeBaseDen <= INT32_MAX ? int32_t(timeBaseDen) : 0;
}

FileMedia::FileMedia() : impl_(std::make_unique<Impl>()) { }
// Defined here because the unique_ptr can destroy Impl only where that type is complete.
FileMedia::~FileMedia() = default;

// Opens the container, probes its streams and records plain facts about each one. No decoder is
// opened until frameAt asks for a frame.
fnd::Ref<FileMedia> FileMedia::open(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    installMovieLibraryLog();
    if (path.isEmpty()) {
        fnd::Error::fill(outError, movieError(path, "no movie path given", kMovieErrorCannotOpen));
        return nullptr;
    }
    AVDictionary* options = nullptr;
    // Local files only, whatever the path or the file names.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMovieContainers, 0);
    AVFormatContext* opened = nullptr;
    // The "file:" prefix keeps a path that looks like a URL a path.
    const std::string url = "file:" + std::string(path.utf8());
    const int status = avformat_open_input(&opened, url.c_str(), nullptr, &options);
    // avformat_open_input leaves unused options in the dictionary, so it is freed before the
    // status is looked at, on success and failure alike.
    av_dict_free(&options);
    if (status < 0) {
        fnd::Error::fill(outError,
            movieError(path, "cannot be opened as a movie (" + movieLibraryErrorText(status) + ")", kMovieErrorCannotOpen));
        return nullptr;
    }
    // On failure the library has already freed the context, so ownership starts only after the
    // status check.
    std::unique_ptr<AVFormatContext, FormatContextCloser> format(opened);
    // Reads some packets to fill in what the header leaves out, such as sizes and durations in
    // containers that do not state them.
    if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
        fnd::Error::fill(outError,
            movieError(path, "has no readable tracks (" + movieLibraryErrorText(found) + ")", kMovieErrorCannotOpen));
        return nullptr;
    }
    auto media = fnd::Ref<FileMedia>::adopt(new FileMedia());
    media->path_ = path;
    // In the library's microsecond units; -1 stands for an unknown length.
    media->containerLength_ = format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration : -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream& stream = *format->streams[i];
        const AVCodecParameters& parameters = *stream.codecpar;
        StreamFacts facts;
        facts.kind = trackKindOf(stream);
        // Both parts are kept at 1 or more, so the rescaling below never divides by 0.
        facts.timeBaseNum = stream.time_base.num > 0 ? stream.time_base.num : 1;
        facts.timeBaseDen = stream.time_base.den > 0 ? stream.time_base.den : 1;
        facts.startTime = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        const AVRational base { int(facts.timeBaseNum), int(facts.timeBaseDen) };
        int64_t length = stream.duration != AV_NOPTS_VALUE && stream.duration > 0 ? stream.duration : -1;
        // A stream that states no length borrows the container's: 2,500,000 microseconds at a time
        // base of 1/600 become 1500 units.
        if (length < 0 && media->containerLength_ > 0)
            length = av_rescale_q(media->containerLength_, AV_TIME_BASE_Q, base);
        switch (facts.kind) {
        case MovieTrackKind::Video: {
            facts.mediaType = QTMediaTypeVideo;
            facts.width = parameters.width;
            facts.codec = avcodec_get_name(parameters.codec_id);
            if (const uint8_t* m = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
                int32_t v[9];
                // Copied out since a byte pointer promises no alignment for int32_t. The third
                // column, entries 2, 5 and 8, is not kept.
                std::memcpy(v, m, sizeof v);
                // Rows of (a b u), (c d v), (tx ty w).
                facts.displayMatrix[0] = v[0];
                facts.displayMatrix[1] = v[1];
                facts.displayMatrix[2] = v[3];
                facts.displayMatrix[3] = v[4];
                facts.displayMatrix[4] = v[6];
                facts.displayMatrix[5] = v[7];
            }
            facts.primaries = int(parameters.color_primaries);
            facts.transfer = int(parameters.color_trc);
            facts.matrix = int(parameters.color_space);
            facts.height = parameters.height;
            const AVRational aspect = stream.sample_aspect_ratio.num > 0 ? stream.sample_aspect_ratio
                                                                          : parameters.sample_aspect_ratio;
            // Stretches the width to square pixels and leaves the height: 720 at an aspect of
            // 64:45 becomes 1024.
            if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den && facts.width > 0)
                facts.width = int(av_rescale(facts.width, aspect.num, aspect.den));
            facts.length = length;
            break;
        }
        case MovieTrackKind::Audio:
            facts.mediaType = QTMediaTypeSound;
            // A rate outside 1 to 1,000,000 is stored as 0, which makes the length below unknown.
            // With a good rate the length changes units: 180,000 at 1/90000 is 2 s, or 96,000
            // frames at 48 kHz.
            facts.sampleRate = parameters.sample_rate > 0 && parameters.sample_rate <= 1000000 ? parameters.sample_rate : 0;
            facts.channels = parameters.ch_layout.nb_channels;
            // Sound media counts frames at the sample rate.
            facts.length = length >= 0 && facts.sampleRate > 0
                ? av_rescale_q(length, base, AVRational { 1, facts.sampleRate })
                : -1;
            break;
        case MovieTrackKind::Subtitle:
            facts.mediaType = QTMediaTypeText;
            facts.length = length;
            break;
        default:
            facts.length = length;
            break;
        }
        // One entry per stream, whatever its kind, so an index here is also the container's stream
        // index; frameAt relies on that.
        media->streams_.push_back(facts);
    }
    media->impl_->path = path;
    // Handed over last, as the loop reads the streams through the local owner. No lock is needed
    // while no other thread can have the object.
    media->impl_->format = std::move(format);
    return media;
}

// Makes the demuxer drop the stream's packets, or deliver them again. An index out of range is
// ignored.
void FileMedia::setStreamDiscarded(int stream, bool discarded)
{
    std::lock_guard guard(impl_->lock);
    if (stream < 0 || unsigned(stream) >= impl_->format->nb_streams)
        return;
    impl_->format->streams[stream]->discard = discarded ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

// The lock is held through seek, decode and conversion because all calls share one read position
// and one decoder; concurrent calls wait for each other.
fnd::Ref<cg::Image> FileMedia::frameAt(int stream, int64_t mediaTime, fnd::Ref<fnd::Error>* outError)
{
    std::lock_guard guard(impl_->lock);
    if (stream < 0 || unsigned(stream) >= impl_->format->nb_streams) {
        fnd::Error::fill(outError, movieError(path_, "has no such visual track", kMovieErrorNoVisualTrack));
        return nullptr;
    }
    // The stream decoded is read, whatever another movie over this file disabled.
    impl_->format->streams[stream]->discard = AVDISCARD_DEFAULT;
    // Media time counts from 0 while the stream's timestamps may not: with a start time of 900,
    // media time 100 seeks to 1000. The unit is the stream's time base.
    FramePtr frame = impl_->decodeFrameAt(stream, mediaTime + streams_[size_t(stream)].startTime, outError);
    return frame ? impl_->imageOfFrame(*frame, outError) : nullptr;
}

} // namespace media::detail
