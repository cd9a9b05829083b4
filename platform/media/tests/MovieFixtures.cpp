// Movie fixtures: flat-colour MJPEG frames and a quiet PCM track in a
// QuickTime container, encoded and muxed by the movie library.

#include "MovieFixtures.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace mediatest {
namespace {

// Owns everything a write allocates, so writeMovieFixture can return at any step without cleaning
// up. Members start null and the library's free functions accept null, which covers a write that
// stops halfway. The two streams are borrowed: they belong to the format context and go with it.
struct Muxer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Muxer()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        // The file must be closed before the format context is freed, since the context holds the
        // only pointer to it.
        if (format && !(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

// Returns false so that a caller can record the reason and leave in one statement; a null `why`
// drops the text.
bool fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

// Sends one frame (null: the end) and writes every packet that comes out.
bool encodeAndWrite(Muxer& m, AVCodecContext* codec, AVStream* stream, AVFrame* frame)
{
    if (avcodec_send_frame(codec, frame) < 0)
        return false;
    // One frame may yield no packet or several, so the encoder is emptied each time. EAGAIN means
    // it wants more input and EOF that a flush is complete; both are normal ends.
    for (;;) {
        const int got = avcodec_receive_packet(codec, m.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        // Each video frame lasts one tick, the last one too (the muxer
        // would otherwise give it no length and the movie would end before it).
        if (m.packet->duration == 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO)
            m.packet->duration = 1;
        // The stream's time base is read here because avformat_write_header may have changed it.
        // With a base of 1/1000, tick 3 at 4 frames per second becomes 750. The duration is
        // rescaled too, so it has to be set before this.
        av_packet_rescale_ts(m.packet, codec->time_base, stream->time_base);
        m.packet->stream_index = stream->index;
        // The call takes over the packet's data and leaves the packet blank, ready for the next
        // round.
        if (av_interleaved_write_frame(m.format, m.packet) < 0)
            return false;
    }
}

// Adds a half before truncating, so 76.245 gives 76 and 84.998 gives 85.
uint8_t clampByte(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

} // namespace

MovieFixture fourColourMovie()
{
    MovieFixture fixture;
    fixture.frames = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    return fixture;
}

std::string makeMovieFixtureFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/movieFixtureXXXXXX";
    // mkdtemp overwrites the six X characters in place, so the same string then holds the real
    // folder name.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

bool writeMovieFixture(const std::string& path, const MovieFixture& fixture, std::string* why)
{
    Muxer m;
    // Naming the format makes the container QuickTime whatever the extension of `path`.
    if (avformat_alloc_output_context2(&m.format, nullptr, "mov", path.c_str()) < 0 || !m.format)
        return fail(why, "no QuickTime muxer");
    // When the container keeps codec headers in its own header, each encoder has to be told before
    // it is opened.
    const bool globalHeader = m.format->oformat->flags & AVFMT_GLOBALHEADER;
    m.packet = av_packet_alloc();
    m.frame = av_frame_alloc();

    // The audio track first, so the visual one is not the movie's first track.
    if (fixture.withAudio) {
        const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        m.audio = pcm ? avcodec_alloc_context3(pcm) : nullptr;
        if (!m.audio)
            return fail(why, "no PCM encoder");
        m.audio->sample_fmt = AV_SAMPLE_FMT_S16;
        m.audio->sample_rate = 8000;
        m.audio->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        m.audio->time_base = AVRational { 1, 8000 };
        if (globalHeader)
            m.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m.audio, pcm, nullptr) < 0)
            return fail(why, "PCM encoder does not open");
        m.audioStream = avformat_new_stream(m.format, nullptr);
        // Copied after opening, because opening the encoder may fill in parameters that the
        // container needs.
        avcodec_parameters_from_context(m.audioStream->codecpar, m.audio);
        m.audioStream->time_base = m.audio->time_base;
    }

    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    m.video = mjpeg ? avcodec_alloc_context3(mjpeg) : nullptr;
    if (!m.video)
        return fail(why, "no MJPEG encoder");
    m.video->width = fixture.width;
    m.video->height = fixture.height;
    // With 4:4:4 chroma the three planes have equal size, so one loop can fill them all.
    m.video->pix_fmt = AV_PIX_FMT_YUVJ444P;
    // One tick is one frame, so the frame index serves directly as its timestamp.
    m.video->time_base = AVRational { 1, fixture.framesPerSecond };
    m.video->framerate = AVRational { fixture.framesPerSecond, 1 };
    // Finest quantiser: flat colours come back within a step or two.
    m.video->flags |= AV_CODEC_FLAG_QSCALE;
    m.video->global_quality = FF_QP2LAMBDA * 1;
    m.video->qmin = m.video->qmax = 1;
    if (globalHeader)
        m.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m.video, mjpeg, nullptr) < 0)
        return fail(why, "MJPEG encoder does not open");
    m.videoStream = avformat_new_stream(m.format, nullptr);
    avcodec_parameters_from_context(m.videoStream->codecpar, m.video);
    m.videoStream->time_base = m.video->time_base;

    // Created only once both encoders are open, so a missing encoder leaves no file.
    if (avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return fail(why, "cannot create " + path);
    if (avformat_write_header(m.format, nullptr) < 0)
        return fail(why, "cannot write the header");

    // At 4 frames per second this is 2000 samples. The division is whole, so the frame rate must
    // not be 0, and 30 gives 266.
    const int samplesPerFrame = 8000 / fixture.framesPerSecond;
    for (size_t i = 0; i < fixture.frames.size(); ++i) {
        const FlatColour c = fixture.frames[i];
        // The unref drops the old buffer, which the encoder may still hold, and clears the fields,
        // so format and size are set again before a new buffer is requested.
        av_frame_unref(m.frame);
        m.frame->format = m.video->pix_fmt;
        m.frame->width = fixture.width;
        m.frame->height = fixture.height;
        if (av_frame_get_buffer(m.frame, 0) < 0)
            return fail(why, "no frame buffer");
        // Full-range BT.601, as JPEG stores it.
        const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        // Pure red gives y = 76.245, so the planes hold 76, 85 and 255; the last comes to 255.45
        // and is clamped.
        const uint8_t planes[3] = { clampByte(y), clampByte(128 + (c.b - y) * 0.564),
            clampByte(128 + (c.r - y) * 0.713) };
        for (int p = 0; p < 3; ++p)
            for (int row = 0; row < fixture.height; ++row)
                std::fill_n(m.frame->data[p] + row * m.frame->linesize[p], fixture.width, planes[p]);
        m.frame->pts = int64_t(i);
        if (!encodeAndWrite(m, m.video, m.videoStream, m.frame))
            return fail(why, "video frame does not encode");

        if (m.audio) {
            // The same frame now carries sound: the sample count and channel layout, in place of
            // width and height, make the library allocate an audio buffer.
            av_frame_unref(m.frame);
            m.frame->format = m.audio->sample_fmt;
            m.frame->nb_samples = samplesPerFrame;
            m.frame->sample_rate = m.audio->sample_rate;
            av_channel_layout_copy(&m.frame->ch_layout, &m.audio->ch_layout);
            if (av_frame_get_buffer(m.frame, 0) < 0)
                return fail(why, "no audio buffer");
            auto* samples = reinterpret_cast<int16_t*>(m.frame->data[0]);
            // A sawtooth from -2000 to 1900 that repeats every 40 samples, or 200 times a second
            // at 8000 Hz.
            for (int s = 0; s < samplesPerFrame; ++s)
                samples[s] = int16_t((s % 40) * 100 - 2000);
            // Counted in samples: at 4 frames per second, block 2 starts at 4000, half a second
            // in, together with video frame 2.
            m.frame->pts = int64_t(i) * samplesPerFrame;
            if (!encodeAndWrite(m, m.audio, m.audioStream, m.frame))
                return fail(why, "audio does not encode");
        }
    }
    // A null frame makes each encoder release what it still holds. This must come before the
    // trailer, after which no packet can be added.
    if (!encodeAndWrite(m, m.video, m.videoStream, nullptr)
        || (m.audio && !encodeAndWrite(m, m.audio, m.audioStream, nullptr)))
        return fail(why, "encoders do not flush");
    // The trailer completes the movie's index, without which players cannot find the samples.
    if (av_write_trailer(m.format) < 0)
        return fail(why, "cannot write the trailer");
    return true;
}

} // namespace mediatest
