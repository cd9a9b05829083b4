// Movie files opened for their streams: the demuxer's options and probing.

#include "platform/media/src/container/FileMedia.hpp"

#include "platform/media/src/container/MovieLibraryLog.hpp"

#include "media/MovieAttributes.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <memory>
#include <cstring>
#include <mutex>
#include <string>

namespace media::detail {
namespace {

// Containers a movie may be; demuxers that open further files or URLs named
// inside the file (playlists, concatenations) are not among them.
constexpr const char* kMovieContainers
    = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts,flv,asf,ogg,dv,mxf,gif,wav,aiff,mp3,flac,aac,caf,w64";

struct FormatContextCloser {
    // avformat_close_input takes the address of a pointer so that it can null it; here that is
    // only the local parameter.
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};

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

} // namespace

// The description is the quoted path, a colon and the fault, as in "a.mov": has no video samples.
// The bare path is stored under its own key, so a caller need not take the text apart.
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

std::string movieLibraryErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // The call writes a generic text for codes it does not know, so its result is not tested.
    av_strerror(code, text, sizeof text);
    return text;
}


struct FileMedia::Impl {
    std::mutex lock; // guards format's stream flags
    std::unique_ptr<AVFormatContext, FormatContextCloser> format;
};

// Returns the library's status, negative on failure. Set *out to null before the call, as
// avformat_open_input then allocates the context; on success the caller owns it and must close it.
int openMovieDemuxer(const fnd::String& path, AVFormatContext** out)
{
    installMovieLibraryLog();
    AVDictionary* options = nullptr;
    // Local files only, whatever the path or the file names.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMovieContainers, 0);
    // The "file:" prefix keeps a path that looks like a URL a path.
    const std::string url = "file:" + std::string(path.utf8());
    const int status = avformat_open_input(out, url.c_str(), nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, which has to be freed
    // here on success and failure alike.
    av_dict_free(&options);
    return status;
}

// Audio at 48000 Hz gives 48000. For other media a time base of 1/600 gives 600, while 1001/30000
// gives 0, which Track::mediaDuration reports as an indefinite time.
int32_t StreamFacts::mediaScale() const noexcept
{
    if (kind == MovieTrackKind::Audio && sampleRate > 0)
        return sampleRate;
    // Units of num / den seconds: whole units per second only when num is 1.
    return timeBaseNum == 1 && timeBaseDen <= INT32_MAX ? int32_t(timeBaseDen) : 0;
}

// The format inside stays null until open stores it as its last step, and setStreamDiscarded
// dereferences it without a test.
FileMedia::FileMedia() : impl_(std::make_unique<Impl>()) { }
FileMedia::~FileMedia() = default;

// Works in two stages, each with its own error text: opening recognizes the container, then
// avformat_find_stream_info may read packets to learn what the header leaves out. Failure returns
// null.
fnd::Ref<FileMedia> FileMedia::open(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    installMovieLibraryLog();
    if (path.isEmpty()) {
        fnd::Error::fill(outError, movieError(path, "no movie path given", kMovieErrorCannotOpen));
        return nullptr;
    }
    AVFormatContext* opened = nullptr;
    const int status = openMovieDemuxer(path, &opened);
    if (status < 0) {
        fnd::Error::fill(outError,
            movieError(path, "cannot be opened as a movie (" + movieLibraryErrorText(status) + ")", kMovieErrorCannotOpen));
        return nullptr;
    }
    // From here on the context has an owner, so the early return below closes the file too.
    std::unique_ptr<AVFormatContext, FormatContextCloser> format(opened);
    if (const int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
        fnd::Error::fill(outError,
            movieError(path, "has no readable tracks (" + movieLibraryErrorText(found) + ")", kMovieErrorCannotOpen));
        return nullptr;
    }
    auto media = fnd::Ref<FileMedia>::adopt(new FileMedia());
    media->path_ = path;
    // Counted in AV_TIME_BASE units, which are microseconds; -1 stands for unknown.
    media->containerLength_ = format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration : -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream& stream = *format->streams[i];
        const AVCodecParameters& parameters = *stream.codecpar;
        StreamFacts facts;
        facts.kind = trackKindOf(stream);
        // The fallback to 1 keeps a zero out of the rescaling below and out of mediaScale.
        facts.timeBaseNum = stream.time_base.num > 0 ? stream.time_base.num : 1;
        facts.timeBaseDen = stream.time_base.den > 0 ? stream.time_base.den : 1;
        facts.startTime = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        const AVRational base { int(facts.timeBaseNum), int(facts.timeBaseDen) };
        int64_t length = stream.duration != AV_NOPTS_VALUE && stream.duration > 0 ? stream.duration : -1;
        // A stream without a duration borrows the container's: 10000000 microseconds at a time
        // base of 1/600 become 6000 units.
        if (length < 0 && media->containerLength_ > 0)
            length = av_rescale_q(media->containerLength_, AV_TIME_BASE_Q, base);
        switch (facts.kind) {
        case MovieTrackKind::Video: {
            facts.mediaType = QTMediaTypeVideo;
            facts.width = parameters.width;
            facts.codec = avcodec_get_name(parameters.codec_id);
            if (const uint8_t* m = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
                int32_t v[9];
                // The side data is a plain byte pointer, so its nine numbers are copied out
                // instead of being read through a cast pointer. The third column is not kept.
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
            // Pixels that are not square change the width and leave the height: 720 pixels at an
            // aspect of 16:15 become 768. Track::bounds therefore reports the corrected size.
            if (aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den && facts.width > 0)
                facts.width = int(av_rescale(facts.width, aspect.num, aspect.den));
            facts.length = length;
            break;
        }
        case MovieTrackKind::Audio:
            facts.mediaType = QTMediaTypeSound;
            // A rate outside 1 to 1000000 becomes 0, which leaves the length unknown and makes
            // mediaScale fall back to the time base.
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
        // Streams of kind Other are stored too, so a position in streams_ equals the demuxer's
        // stream number, which setStreamDiscarded expects.
        media->streams_.push_back(facts);
    }
    media->impl_->format = std::move(format);
    return media;
}

void FileMedia::setStreamDiscarded(int stream, bool discarded)
{
    std::lock_guard guard(impl_->lock);
    if (stream < 0 || unsigned(stream) >= impl_->format->nb_streams)
        return;
    // With AVDISCARD_ALL the demuxer drops the stream's packets while reading, so later
    // av_read_frame calls on this context do not return them.
    impl_->format->streams[stream]->discard = discarded ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

} // namespace media::detail
