// The final write: pictures over the visual track's edits made ahead by
// decode workers (ExportPictures.hpp) in the encoder's format, libx264 or
// MJPEG fed on this thread, the mixer's sound through AAC made ahead on a
// thread of its own (SoundAhead.hpp), interleaved into
// the MP4 or MOV muxer writing a temporary file beside the destination,
// which is synced and renamed.

#include "media/ExportSession.hpp"

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/export/ExportPictures.hpp"
#include "platform/media/src/export/PictureFeed.hpp"
#include "platform/media/src/export/SoundAhead.hpp"
#include "platform/media/src/export/UserFileMode.hpp"
#include "platform/media/src/movie/MovieState.hpp"

#include "media/ExportSettings.hpp"
#include "media/TimelineMixer.hpp"

#include "fnd/Data.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace media {
namespace {

struct OutputFree {
    void operator()(AVFormatContext* f) const
    {
        // Freeing the format context does not close its file. After a successful run pb is already
        // null, because avio_closep clears it, so nothing is closed twice.
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The limit applies to each side on its own, after scaling and rounding to even.
constexpr int kMaxSide = 16384;

// The codec library's own slice threads of the MJPEG encoder hand buffers
// over with atomics the race checker cannot see (the library is not
// instrumented); under it they run on one thread, else on as many as the
// library picks.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MEDIA_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(MEDIA_UNDER_TSAN)
constexpr int kLibraryThreads = 1;
#else
constexpr int kLibraryThreads = 0;
#endif

// What the export needs of the movie's pictures, copied under its lock.
struct VideoSource {
    /// The track's own media, then those of inserted segments (Edit::media k: media[k]).
    std::vector<detail::PictureMedia> media;
    detail::EditList edits;
    int width = 0, height = 0;
};
struct MovieFacts {
    int32_t scale = 600;
    // In units of 1/scale second: 1800 at scale 600 is three seconds.
    int64_t duration = 0;
    bool hasSound = false;
    std::optional<VideoSource> video;
    std::vector<std::pair<std::string, std::string>> metadata;
    float contrast = 1.0f;
};

// Takes everything the writer needs in one locked copy, so the lock is not held through the
// export. The first enabled video track that has a file supplies the pictures and later ones are
// ignored; a single enabled audio track with a file is enough to turn sound on.
MovieFacts factsOf(const Movie& movie)
{
    auto& impl = *detail::StateAccess::of(movie);
    MovieFacts facts;
    std::lock_guard guard(impl.shared->lock);
    facts.scale = impl.shared->timeScale;
    facts.duration = impl.longestTrack();
    facts.metadata = impl.metadata;
    facts.contrast = impl.contrast;
    for (const auto& track : impl.tracks) {
        const Track::State& t = detail::StateAccess::of(*track);
        if (!t.enabled || !t.media.file)
            continue;
        if (t.media.facts.kind == MovieTrackKind::Audio)
            facts.hasSound = true;
        if (t.media.facts.kind == MovieTrackKind::Video && !facts.video) {
            VideoSource v;
            v.media.push_back({ t.media.file->path(), t.media.stream, t.media.facts });
            v.edits = t.edits;
            // Media without a file still gets an entry, with an empty path, because the edits
            // refer to media by position and a skipped entry would shift those after it.
            for (const detail::TrackMedia& m : t.moreMedia)
                v.media.push_back({ m.file ? m.file->path() : fnd::String(), m.stream, m.facts });
            v.width = t.media.facts.width;
            v.height = t.media.facts.height;
            facts.video = v;
        }
    }
    return facts;
}

fnd::Ref<fnd::Error> exportError(const fnd::String& path, std::string_view fault, int64_t code = kMovieErrorCannotWrite)
{
    return detail::movieError(path, fault, code);
}

// Carries the state of one export through a single call of run. Members are destroyed in reverse
// order of declaration, so the sound thread and the picture workers go before the encoders, and
// the encoders before the output context. Keep that order when adding members.
class Writer {
public:
    Writer(Movie& movie, const fnd::String& path, ProgressDelegate* delegate, const detail::FedPictures* fed)
        : movie_(movie), path_(path), delegate_(delegate), fed_(fed)
    {
    }

    bool run(uint32_t type, const ExportSettings& settings, fnd::Ref<fnd::Error>* outError);

private:
    bool fail(fnd::Ref<fnd::Error>* outError, std::string_view fault, int64_t code = kMovieErrorCannotWrite)
    {
        return fnd::Error::fill(outError, exportError(path_, fault, code));
    }
    bool setUpVideo(uint32_t type, const ExportSettings& settings, fnd::Ref<fnd::Error>* outError);
    bool setUpAudio(fnd::Ref<fnd::Error>* outError);
    bool writeVideoFrame(int64_t index, fnd::Ref<fnd::Error>* outError);
    bool writeAudioPacket(fnd::Ref<fnd::Error>* outError);
    void makeContrastTables(bool fullRange);
    // The picture maker gets pointers to these tables, not copies, so they live in the writer and
    // stand before pictures_.
    uint8_t lumaTable_[256] = {}, chromaTable_[256] = {};
    bool drain(AVCodecContext* codec, AVStream* stream, fnd::Ref<fnd::Error>* outError);

    Movie& movie_;
    fnd::String path_;
    ProgressDelegate* delegate_;
    const detail::FedPictures* fed_; // pictures from outside the movie, or null
    MovieFacts facts_;
    int64_t soundDuration_ = 0; // the movie's own length, before fed pictures lengthen it
    std::unique_ptr<AVFormatContext, OutputFree> out_;
    std::unique_ptr<AVCodecContext, CodecFree> video_, audio_;
    // Both streams belong to out_ and are freed with it.
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    // The pictures, made ahead by decode workers.
    std::unique_ptr<detail::ExportPictures> pictures_;
    // The sound, mixed and encoded ahead on its own thread (after `audio_`:
    // it stops before the encoder it uses goes).
    std::unique_ptr<detail::SoundAhead> sound_;
    // Set through a pointer by SoundAhead::next; it tells the end of the sound from an error,
    // since both come back as false.
    bool soundEnded_ = false;
    PacketPtr packet_;
    AVRational frameRate_ { 30, 1 };
    int64_t videoFrames_ = 0;
    int64_t audioFrames_ = 0; // total to write
    // Counted in samples, like audioFrames_, so the two compare directly.
    int64_t audioWritten_ = 0; // the time reached by the sound packets written
};

// Settles the size, opens the encoder, adds the stream, counts the pictures and starts their
// making, in that order. It needs out_ to exist, and it must finish before the header is written,
// since the muxer takes its streams and their parameters from there.
bool Writer::setUpVideo(uint32_t type, const ExportSettings& settings, fnd::Ref<fnd::Error>* outError)
{
    const VideoSource& source = *facts_.video;
    // A side below 1 in the settings means the source's own, decided for each side alone: width
    // 1280 with height 0 keeps the source height, whatever shape results.
    int width = settings.width >= 1 ? int(std::lround(settings.width)) : source.width;
    int height = settings.height >= 1 ? int(std::lround(settings.height)) : source.height;
    if (auto exporter = MovieExporter::find(kMovieExportComponentType, type, 0); exporter && exporter->maximumWidth() > 0) {
        // Device types: within 1920 × 1080, the shape kept.
        const double fit = std::min({ 1.0, double(exporter->maximumWidth()) / width, double(exporter->maximumHeight()) / height });
        // For 3840 × 2160 the factor is min(1, 0.5, 0.5) = 0.5, giving 1920 × 1080. The 1.0 in the
        // minimum keeps smaller pictures from being enlarged.
        width = int(width * fit);
        height = int(height * fit);
    }
    // 4:2:0 chroma needs even sides, so 853 becomes 852. A side of 1 becomes 0 and is refused by
    // the check that follows.
    width &= ~1;
    height &= ~1;
    if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide)
        return fail(outError, "has pictures of a size that cannot be exported");
    // JPEG is honoured for the movie type alone; every other combination of type and codec setting
    // gets H.264.
    const bool jpeg = type == kExportTypeMovie && settings.codecType == kCodecTypeJPEG;
    const AVCodec* codec = jpeg ? avcodec_find_encoder(AV_CODEC_ID_MJPEG) : avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail(outError, "needs a video encoder this system lacks");
    video_.reset(avcodec_alloc_context3(codec));
    if (!video_)
        return fail(outError, "out of memory for the video encoder");
    // No rate means 30. A rate of 29.96999 times 100 rounds to 2997 and gives 2997/100, while 30
    // reduces to 30/1. The clamp holds the rate between 0.01 and 1000 per second, so the time base
    // derived from it can be neither zero nor negative.
    const double fps = settings.frameRate > 0 ? settings.frameRate : 30.0;
    // Rates count in hundredths (the settings hold 16.16: 29.97 arrives as 29.96999).
    av_reduce(&frameRate_.num, &frameRate_.den, std::clamp<int64_t>(std::llround(fps * 100), 1, 100000), 100, 1 << 30);
    AVCodecContext& c = *video_;
    c.width = width;
    c.height = height;
    // One tick is one picture, so timestamps in this base are plain picture numbers.
    c.time_base = av_inv_q(frameRate_);
    c.framerate = frameRate_;
    c.pix_fmt = jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_range = jpeg ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    c.sample_aspect_ratio = AVRational { 1, 1 };
    // Without an interval a key picture comes every ten seconds, which is 300 pictures at 30 per
    // second. The cap at 3000 is applied while the value is still unsigned, so a huge setting
    // cannot turn negative as an int.
    const int keyInterval = settings.keyFrameRate > 0 ? int(std::min<uint32_t>(settings.keyFrameRate, 3000)) : int(std::lround(fps * 10));
    // At very low rates the ten-second interval rounds to 0 (0.01 × 10 = 0.1), hence the floor of
    // 1.
    c.gop_size = std::max(1, keyInterval);
    // MP4 and MOV keep the codec's parameter sets in the file header. The flag must be set before
    // the encoder is opened, since that is when it produces them.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER)
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (jpeg) {
        // JPEG quality to the encoder's scale (2 best, 31 worst).
        const int quality = jpegQualityForCodecQuality(settings.spatialQuality);
        // Quality 100 gives 2, 75 gives 2 + 725 / 75 = 11 in integer division, and 25, the lowest
        // the table yields, gives 31.
        const int q = std::clamp(2 + (100 - quality) * 29 / 75, 2, 31);
        c.flags |= AV_CODEC_FLAG_QSCALE;
        // The fixed quality is expressed in the library's lambda units. Equal qmin and qmax pin
        // the quantiser, so rate control cannot move it.
        c.global_quality = FF_QP2LAMBDA * q;
        c.qmin = c.qmax = q;
        c.thread_count = kLibraryThreads;
    } else {
        // Device types get the Main profile, the two general types High.
        const bool device = type != kExportTypeMPEG4 && type != kExportTypeMovie;
        av_dict_set(&options, "preset", std::string(presetForTemporalQuality(settings.temporalQuality)).c_str(), 0);
        const double crf = crfForSpatialQuality(settings.spatialQuality);
        if (crf <= 0)
            av_dict_set(&options, "qp", "0", 0);
        else
            av_dict_set(&options, "crf", std::to_string(crf).c_str(), 0);
        av_dict_set(&options, "profile", device ? "main" : "high", 0);
        // The encoder's own thread choice, as the command-line tools leave
        // it: frame threads half as many again as the processors the
        // process may use, lookahead threads and the lookahead's own
        // thread ahead of them picked by the library.
        c.thread_count = 0;
    }
    // Opening takes the options it knows out of the dictionary and leaves the others in it, so the
    // dictionary is freed whether or not opening worked.
    const int opened = avcodec_open2(&c, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return fail(outError, "cannot open the video encoder");
    videoStream_ = avformat_new_stream(out_.get(), nullptr);
    // The parameters are copied after opening, because the global header exists only from then on.
    if (!videoStream_ || avcodec_parameters_from_context(videoStream_->codecpar, &c) < 0)
        return fail(outError, "cannot add the video stream");
    // This is only a request: the muxer may choose another time base when the header is written,
    // so packets are rescaled to the stream's value at the time of writing.
    videoStream_->time_base = c.time_base;
    videoStream_->avg_frame_rate = frameRate_;
    videoStream_->r_frame_rate = frameRate_;
    const double seconds = double(facts_.duration) / facts_.scale;
    // A started picture counts as a whole one: 10.01 s at 30 per second is 300.3, so 301 pictures.
    // The small subtraction keeps a floating-point result a hair above 300 from becoming 301. Even
    // the shortest movie gets one picture.
    videoFrames_ = std::max<int64_t>(1, int64_t(std::ceil(seconds * av_q2d(frameRate_) - 1e-6)));
    if (fed_) {
        // Every fed frame, and the last one held while the sound goes on.
        const double sound = double(soundDuration_) / facts_.scale;
        // The movie's own length is used here, since facts_.duration already includes the fed
        // frames. With 90 fed frames at 30 per second and 4 s of movie the count is 120.
        videoFrames_ = std::max<int64_t>({ 1, fed_->frames, int64_t(std::ceil(sound * av_q2d(frameRate_) - 1e-6)) });
    }
    detail::PictureSetup pictures;
    pictures.media = source.media;
    pictures.edits = source.edits;
    pictures.movieScale = facts_.scale;
    pictures.frameRateNum = frameRate_.num;
    pictures.frameRateDen = frameRate_.den;
    pictures.frames = videoFrames_;
    pictures.width = width;
    pictures.height = height;
    pictures.pixelFormat = c.pix_fmt;
    pictures.bt601 = jpeg; // JPEG's Y'CbCr is BT.601 to every decoder; the tags stay BT.709 (the sRGB primaries)
    // The tables must be filled before the picture making starts, as it reads them through these
    // pointers. At a contrast of exactly 1 they are not handed over at all.
    if (facts_.contrast != 1.0f) {
        makeContrastTables(jpeg);
        pictures.lumaTable = lumaTable_;
        pictures.chromaTable = chromaTable_;
    }
    // With fed pictures no ExportPictures is created and pictures_ stays null; writeVideoFrame
    // makes the same choice when it takes a frame.
    if (fed_)
        return fed_->feed->start(pictures, outError);
    pictures_ = std::make_unique<detail::ExportPictures>(std::move(pictures));
    return pictures_->start(outError);
}

// Mirrors the video set-up for stereo AAC at 160 kbit/s. The encoder is only opened here; it gets
// its first samples once SoundAhead has been started.
bool Writer::setUpAudio(fnd::Ref<fnd::Error>* outError)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return fail(outError, "needs an AAC encoder this system lacks");
    audio_.reset(avcodec_alloc_context3(codec));
    if (!audio_)
        return fail(outError, "out of memory for the sound encoder");
    AVCodecContext& c = *audio_;
    c.sample_rate = TimelineMixer::kSampleRate;
    c.sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c.ch_layout, 2);
    c.bit_rate = 160000;
    // One tick is one sample, so packet timestamps can be compared with audioFrames_ and
    // audioWritten_ without conversion.
    c.time_base = AVRational { 1, TimelineMixer::kSampleRate };
    if (out_->oformat->flags & AVFMT_GLOBALHEADER)
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(&c, codec, nullptr) < 0)
        return fail(outError, "cannot open the sound encoder");
    audioStream_ = avformat_new_stream(out_.get(), nullptr);
    if (!audioStream_ || avcodec_parameters_from_context(audioStream_->codecpar, &c) < 0)
        return fail(outError, "cannot add the sound stream");
    audioStream_->time_base = c.time_base;
    // Uses the length after fed pictures may have stretched it, so the sound track then covers the
    // pictures too.
    audioFrames_ = detail::mulDivRound(facts_.duration, TimelineMixer::kSampleRate, facts_.scale);
    return true;
}

// Moves every packet the encoder has ready into the muxer. One picture sent may yield no packet or
// several, so the loop runs until the encoder wants more input (EAGAIN) or, after a flush, has
// nothing left (EOF); both count as success.
bool Writer::drain(AVCodecContext* codec, AVStream* stream, fnd::Ref<fnd::Error>* outError)
{
    for (;;) {
        const int got = avcodec_receive_packet(codec, packet_.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return fail(outError, "could not encode");
        av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves packet_ blank, even on failure, so the
        // same packet can be filled again on the next turn.
        if (av_interleaved_write_frame(out_.get(), packet_.get()) < 0)
            return fail(outError, "could not be written (the disk may be full)");
    }
}

// Contrast c about mid-grey on R, G and B is, on Y'CbCr (linear in them),
// Y' about the range's middle grey and Cb, Cr about 128, each times c:
// two 256-entry tables.
void Writer::makeContrastTables(bool full)
{
    // Limited range has its middle at 125.5. With contrast 0.5, luma 200 becomes 125.5 + 74.5 ×
    // 0.5 = 162.75, stored as 163; with contrast 2 it would reach 274.5 and is held at 235.
    const double grey = full ? 127.5 : (16.0 + 235.0) / 2;
    const double lo = full ? 0 : 16, hi = full ? 255 : 235, chromaLo = full ? 0 : 16, chromaHi = full ? 255 : 240;
    for (int v = 0; v < 256; ++v) {
        lumaTable_[v] = uint8_t(std::lround(std::clamp(grey + (v - grey) * facts_.contrast, lo, hi)));
        // Chroma 128 maps to itself at any contrast, so greys stay grey. Limited range ends at 240
        // here, not at 235 as for luma.
        chromaTable_[v] = uint8_t(std::lround(std::clamp(128 + (v - 128) * double(facts_.contrast), chromaLo, chromaHi)));
    }
}

bool Writer::writeVideoFrame(int64_t index, fnd::Ref<fnd::Error>* outError)
{
    // The frame belongs to this function and is released on return. That does not disturb the
    // encoder, which keeps a reference of its own to the data it still needs.
    FramePtr picture(fed_ ? fed_->feed->take(index, outError) : pictures_->take(index, outError));
    if (!picture)
        return false;
    // Because the encoder is drained after every picture, it has room for the next one, and EAGAIN
    // needs no handling here.
    if (avcodec_send_frame(video_.get(), picture.get()) < 0)
        return fail(outError, "could not encode a picture");
    return drain(video_.get(), videoStream_, outError);
}

// Writes a single packet that the sound thread has already encoded, so run can alternate between
// sound and pictures.
bool Writer::writeAudioPacket(fnd::Ref<fnd::Error>* outError)
{
    // False without the end flag is an error that next was given outError to report, so it is
    // passed on without a message of its own.
    if (!sound_->next(*packet_, &soundEnded_, outError)) {
        if (!soundEnded_)
            return false;
        // Marks the sound as complete even if the last timestamps fell short of the total;
        // otherwise the main loop would go on asking for packets.
        audioWritten_ = audioFrames_;
        return true;
    }
    // Read before rescaling, while the timestamps still count samples. The maximum keeps the
    // position from going backwards or below zero, as an AAC encoder's first packets can carry
    // negative times.
    audioWritten_ = std::max(audioWritten_, packet_->pts + packet_->duration);
    av_packet_rescale_ts(packet_.get(), audio_->time_base, audioStream_->time_base);
    packet_->stream_index = audioStream_->index;
    if (av_interleaved_write_frame(out_.get(), packet_.get()) < 0)
        return fail(outError, "could not be written (the disk may be full)");
    return true;
}

// Everything is written to a temporary file, and the destination is touched only by the rename
// near the end. A failure or cancellation before that leaves an existing file there as it was.
bool Writer::run(uint32_t type, const ExportSettings& settings, fnd::Ref<fnd::Error>* outError)
{
    facts_ = factsOf(movie_);
    // Saved before the fed pictures can lengthen facts_.duration, as setUpVideo needs the
    // unstretched value.
    soundDuration_ = facts_.duration;
    if (fed_) {
        // The fed frames are the pictures; the movie's sound lasts as long as it does.
        facts_.video = VideoSource { {}, {}, fed_->width, fed_->height };
        const double fps = settings.frameRate > 0 ? settings.frameRate : 30.0;
        // Rounded and clamped exactly as in setUpVideo, so the length computed here agrees with
        // the rate the encoder gets. For 90 frames at 30 per second and scale 600: 9000 × 600 /
        // 3000 = 1800 units, three seconds.
        const int64_t rate = std::clamp<int64_t>(std::llround(fps * 100), 1, 100000);
        facts_.duration = std::max(facts_.duration, detail::mulDivRound(fed_->frames * 100, facts_.scale, rate));
    }
    // Checked after the stretching, so a movie of no length can still be exported with fed
    // pictures.
    if (facts_.duration <= 0)
        return fail(outError, "is an empty movie: nothing to export");
    if (!facts_.video && !facts_.hasSound)
        return fail(outError, "has neither pictures nor sound to export");
    const bool mov = type == kExportTypeMovie;
    const std::string destination(path_.utf8());
    const std::filesystem::path target(destination);
    // A bare file name has no parent path and means the current folder. The temporary file has to
    // be in the destination's folder, since a rename cannot cross file systems.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string temp = (folder / ("." + target.filename().string() + ".partial-XXXXXX")).string();
    // Replaces the X characters inside temp itself, so temp holds the real name only from here on.
    // The descriptor just reserves the name and is closed, as the muxer opens the file by path.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(outError, std::string("cannot create a file beside it: ") + std::strerror(errno));
    ::close(fd);
    // Deletes the temporary file on every return until keep is set, so the error paths below need
    // no clean-up of their own. It copies the name after mkostemp has completed it.
    struct Remove {
        std::string path;
        bool keep = false;
        ~Remove()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } partial { temp };

    // The container is named outright because the temporary name has no extension from which the
    // library could guess it.
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, mov ? "mov" : "mp4", temp.c_str()) < 0 || !raw)
        return fail(outError, "cannot set up the file writer");
    out_.reset(raw);
    packet_.reset(av_packet_alloc());
    if (!packet_)
        return fail(outError, "out of memory");
    // Both streams must be added before the header is written; a stream cannot join the file
    // afterwards.
    if (facts_.video && !setUpVideo(type, settings, outError))
        return false;
    if (facts_.hasSound && !setUpAudio(outError))
        return false;
    AVDictionary* muxOptions = nullptr;
    // The movie's metadata goes into MOV only, where use_metadata_tags lets arbitrary keys be
    // written.
    if (mov) {
        av_dict_set(&muxOptions, "movflags", "+write_colr+write_gama+use_metadata_tags", 0);
        av_dict_set(&muxOptions, "mov_gamma", "2.2", 0);
        for (const auto& [key, value] : facts_.metadata)
            av_dict_set(&out_->metadata, key.c_str(), value.c_str(), 0);
    } else {
        av_dict_set(&muxOptions, "movflags", "+write_colr", 0);
    }
    if (avio_open(&out_->pb, temp.c_str(), AVIO_FLAG_WRITE) < 0) {
        av_dict_free(&muxOptions);
        return fail(outError, "cannot open the file beside it for writing");
    }
    const int header = avformat_write_header(out_.get(), &muxOptions);
    av_dict_free(&muxOptions);
    if (header < 0)
        return fail(outError, "cannot start the file");

    if (delegate_ && !delegate_->shouldContinue(movie_, MovieOperationPhase::Begin, 0))
        return fail(outError, "was cancelled", kMovieErrorCancelled);
    if (audio_) {
        // From here the sound encoder works on the other thread; this thread only reads its time
        // base.
        sound_ = detail::SoundAhead::start(movie_, *audio_, audioFrames_, path_, outError);
        if (!sound_)
            return false;
    }
    int64_t video = 0;
    const double duration = double(facts_.duration) / facts_.scale;
    // Writes whichever stream is further behind, which keeps the muxer from queueing long runs of
    // one stream. A finished or absent stream counts as infinitely late, so the other runs on
    // alone. At 30 pictures per second, picture 0 goes first, then sound until it passes 1/30 s,
    // then picture 1.
    while ((video_ && video < videoFrames_) || (audio_ && audioWritten_ < audioFrames_)) {
        const double videoTime = video_ && video < videoFrames_ ? double(video) / av_q2d(frameRate_) : INFINITY;
        const double audioTime = audio_ && audioWritten_ < audioFrames_ ? double(audioWritten_) / TimelineMixer::kSampleRate : INFINITY;
        if (videoTime <= audioTime) {
            if (!writeVideoFrame(video++, outError))
                return false;
        } else if (!writeAudioPacket(outError)) {
            return false;
        }
        // Progress is that of the slower stream as it stood before this write. The loop condition
        // guarantees that at least one of the two times is finite.
        const float percent = float(std::min(1.0, std::min(videoTime, audioTime) / duration));
        if (delegate_ && !delegate_->shouldContinue(movie_, MovieOperationPhase::UpdatePercent, percent))
            return fail(outError, "was cancelled", kMovieErrorCancelled);
    }
    // The sound's packets still ahead (its encoder flushed on its thread).
    while (sound_ && !soundEnded_)
        if (!writeAudioPacket(outError))
            return false;
    if (video_) {
        // A null picture starts the flush. The encoder holds pictures back for lookahead and
        // reordering, and without this step the last ones would be missing from the file.
        avcodec_send_frame(video_.get(), nullptr);
        if (!drain(video_.get(), videoStream_, outError))
            return false;
    }
    // The trailer completes the file's index, so it must follow the last packet and come before
    // the close.
    if (av_write_trailer(out_.get()) < 0)
        return fail(outError, "could not be finished (the disk may be full)");
    // Closing writes out the last buffered bytes, so its result has to be checked like any other
    // write.
    if (avio_closep(&out_->pb) < 0)
        return fail(outError, "could not be closed");
    // The last point at which the delegate can cancel: the rename has not happened yet, so the old
    // destination survives.
    if (delegate_ && !delegate_->shouldContinue(movie_, MovieOperationPhase::End, 1))
        return fail(outError, "was cancelled", kMovieErrorCancelled);
    // Given the user's mode (0666 less the umask), synced, then renamed over
    // the destination.
    const int sync = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // mkostemp creates the file readable by its owner only, hence the change of mode. The sync
    // comes before the rename so that a crash cannot leave the destination's name on data that
    // never reached the disk.
    const bool synced = sync >= 0 && ::fchmod(sync, detail::userFileMode()) == 0 && ::fsync(sync) == 0;
    if (sync >= 0)
        ::close(sync);
    if (!synced || ::rename(temp.c_str(), destination.c_str()) != 0)
        return fail(outError, std::string("could not be put in place: ") + std::strerror(errno));
    // The temporary name no longer exists after the rename, so there is nothing left to delete.
    partial.keep = true;
    // Syncing the folder makes the rename itself durable. The result is ignored, because the file
    // is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

// A missing type means a MOV movie, and a missing manufacturer is passed as 0, which matches any.
// Both outputs may already have been changed when it fails, so callers should use them only after
// success.
bool detail::exportTypeAndSettings(const fnd::String& path, const fnd::Dictionary& attributes, uint32_t* type,
    ExportSettings* settings, fnd::Ref<fnd::Error>* outError)
{
    const fnd::Value typeValue = attributes.objectForKey(fnd::Value(QTMovieExportType));
    *type = typeValue.hasValue() ? uint32_t(typeValue.integerValue()) : kExportTypeMovie;
    const fnd::Value manufacturer = attributes.objectForKey(fnd::Value(QTMovieExportManufacturer));
    auto exporter = MovieExporter::find(kMovieExportComponentType, *type,
        manufacturer.hasValue() ? uint32_t(manufacturer.integerValue()) : 0);
    if (!exporter)
        return fnd::Error::fill(outError, exportError(path, "names an export type no exporter writes", kMovieErrorBadArgument));
    *settings = exporter->settings();
    // Given bytes replace the exporter's settings as a whole: a field absent from them falls back
    // to the ExportSettings default, not to the exporter's value.
    if (auto data = attributes.objectForKey(fnd::Value(QTMovieExportSettings)).asData()) {
        auto parsed = ExportSettings::fromBytes(std::span<const uint8_t>(data->bytes(), data->length()));
        if (!parsed)
            return fnd::Error::fill(outError, exportError(path, "was given export settings that do not parse", kMovieErrorBadArgument));
        *settings = *parsed;
    }
    return true;
}

// Null fed means the pictures come from the movie's own video track. The writer only borrows the
// movie, delegate and feed, so all must outlive the call.
bool detail::writeMovieExport(Movie& movie, const fnd::String& path, uint32_t type, const ExportSettings& settings,
    ProgressDelegate* delegate, const FedPictures* fed, fnd::Ref<fnd::Error>* outError)
{
    Writer writer(movie, path, delegate, fed);
    return writer.run(type, settings, outError);
}

bool ExportSession::write(Movie& movie, const fnd::String& path, const fnd::Dictionary& attributes,
    ProgressDelegate* delegate, fnd::Ref<fnd::Error>* outError)
{
    uint32_t type = 0;
    ExportSettings settings;
    if (!detail::exportTypeAndSettings(path, attributes, &type, &settings, outError))
        return false;
    return detail::writeMovieExport(movie, path, type, settings, delegate, nullptr, outError);
}

} // namespace media
