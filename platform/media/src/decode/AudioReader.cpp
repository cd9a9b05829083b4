// Sound of a file decoded by libavcodec and converted by libswresample to
// planar float, with exact seeks and the edit list's length.

#include "media/AudioReader.hpp"

#include "platform/media/src/container/FileMedia.hpp"
#include "platform/media/src/container/MovieLibraryLog.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace media {
namespace {

// The containers a sound may come in (the movie containers and the audio
// file formats); none opens further files named inside.
constexpr const char* kAudioContainers = "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpeg,mpegts,flv,asf,ogg,dv,mxf,"
                                         "wav,aiff,mp3,flac,aac,caf,w64,au,ac3,eac3,amr,ape,wv,tta,mpc,mpc8,dts,truehd";

// Frames decoded and dropped before a seek target, so that codecs with
// overlapping transforms or bit reservoirs give the same samples as a read
// from the start.
constexpr int64_t kSeekPreroll = 8192;

// The library's free functions here take the address of a pointer in order to null it. Nulling the
// deleter's own copy is enough, as the unique_ptr gives up its pointer anyway. Only the fifo's
// function takes the pointer itself.
struct AudioFormatCloser {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct AudioCodecFreer {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct AudioFrameFreer {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct AudioPacketFreer {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct ResamplerFreer {
    void operator()(SwrContext* s) const noexcept { swr_free(&s); }
};
struct FifoFreer {
    void operator()(AVAudioFifo* f) const noexcept { av_audio_fifo_free(f); }
};

// Fills in what the codec parameters tell. A codec that none of the branches names keeps the
// default kind, and framesPerPacket 0 means that the packet length is not fixed or not known.
AudioNativeFormat describeNative(const AVCodecParameters& p)
{
    AudioNativeFormat n;
    n.framesPerPacket = p.frame_size > 0 ? p.frame_size : 0;
    const char* name = avcodec_get_name(p.codec_id);
    const std::string codec = name ? name : "";
    if (p.codec_id >= AV_CODEC_ID_FIRST_AUDIO && p.codec_id < AV_CODEC_ID_ADPCM_IMA_QT) {
        n.kind = AudioNativeFormat::Kind::PCM;
        n.bitsPerSample = av_get_bits_per_sample(p.codec_id);
        // Float and byte order are read from the codec's name: "pcm_f32be" is float and
        // big-endian, "pcm_s16le" is neither. One-byte formats such as "pcm_u8" have no order
        // suffix and count as not big-endian.
        n.isFloat = codec.rfind("pcm_f", 0) == 0;
        n.isBigEndian = codec.size() > 2 && codec.compare(codec.size() - 2, 2, "be") == 0;
        n.framesPerPacket = 1;
    } else if (p.codec_id == AV_CODEC_ID_AAC) {
        n.kind = AudioNativeFormat::Kind::AAC;
    } else if (p.codec_id == AV_CODEC_ID_MP3) {
        n.kind = AudioNativeFormat::Kind::MP3;
    } else if (p.codec_id == AV_CODEC_ID_FLAC) {
        n.kind = AudioNativeFormat::Kind::FLAC;
    } else if (p.codec_id == AV_CODEC_ID_ALAC) {
        n.kind = AudioNativeFormat::Kind::ALAC;
    }
    return n;
}

fnd::Ref<fnd::Error> readerError(const fnd::String& path, const std::string& fault, int64_t code)
{
    return detail::movieError(path, fault, code);
}

} // namespace

// Packets go from `format` to `decoder`, frames from there through `resampler` into `fifo`, and
// read() empties the fifo. Three clocks are in use: the stream's time base (startTime), native
// frames (nativeLength, dropNative, nextNative) and output frames (position, outLength). Convert
// before comparing values of different clocks.
struct AudioReader::Impl {
    fnd::String path;
    std::unique_ptr<AVFormatContext, AudioFormatCloser> format;
    std::unique_ptr<AVCodecContext, AudioCodecFreer> decoder;
    // The frame and the packet are allocated once and reused for the reader's whole life.
    // AudioReader::open checks both for null before anything uses them.
    std::unique_ptr<AVFrame, AudioFrameFreer> frame { av_frame_alloc() };
    std::unique_ptr<AVPacket, AudioPacketFreer> packet { av_packet_alloc() };
    std::unique_ptr<SwrContext, ResamplerFreer> resampler;
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
    int stream = -1;
    AVRational timeBase { 1, 1 };
    int64_t startTime = 0; // stream time base
    int nativeRate = 0;
    int nativeChannels = 0;
    AVChannelLayout nativeLayout {};
    int64_t nativeLength = -1;
    // True only when the length is the stream's own duration and the codec is not MP3.
    bool exact = false;
    int outRate = 0;
    int outChannels = 0;
    int64_t outLength = -1;
    // The resampler's input format as configured (the decoder's may change).
    int resamplerFormat = -1;

    int64_t position = 0; // output frames handed out
    // This holds the index of the target frame, not a count that goes down: takeFrame compares it
    // with the start of each decoded frame. 0 means that nothing is to be dropped.
    int64_t dropNative = 0; // native frames still to drop before the target
    int64_t nextNative = 0; // native frame index of the next decoded frame without a time
    bool demuxEnded = false;
    bool decoderEnded = false;
    bool flushed = false;
    bool fromStart = false; // the seek landed late once: decoding from the start
    bool restartPending = true; // the decoder is not where `position` says: a seek reopens
    AVCodecID codecId = AV_CODEC_ID_NONE;
    AudioNativeFormat native;

    // (Re)opens the file and its decoder; `options` on the first open only.
    bool openFile(const AudioReaderOptions* options, fnd::Ref<fnd::Error>* outError);

    // A channel layout can own memory for a custom channel map, which no unique_ptr here would
    // free.
    ~Impl() { av_channel_layout_uninit(&nativeLayout); }

    // A converter from `inputFormat` to the given output, or none when the
    // library refuses the pair.
    std::unique_ptr<SwrContext, ResamplerFreer> makeResampler(int inputFormat, int rate, int channels)
    {
        // Changes no member, so setOutputFormat can use it to try a format before it commits to
        // it.
        SwrContext* made = nullptr;
        AVChannelLayout outLayout {};
        av_channel_layout_default(&outLayout, channels);
        const int status = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &nativeLayout,
            AVSampleFormat(inputFormat), nativeRate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        // The context is owned from here on, so each failure below frees it by resetting `owned`.
        std::unique_ptr<SwrContext, ResamplerFreer> owned(made);
        // A single channel goes to every output channel whole, as a mono
        // track plays on both sides (the library's own upmix lowers it by 3 dB).
        if (status >= 0 && made && nativeChannels == 1 && channels > 1) {
            // One weight per output channel with a stride of 1: for stereo {1, 1}, so both sides
            // get the sample unchanged. The library takes a matrix only before swr_init.
            std::vector<double> matrix(size_t(channels), 1.0);
            if (swr_set_matrix(made, matrix.data(), 1) < 0)
                owned.reset();
        }
        // The order matters: `made` dangles once `owned` was reset above, and testing `owned`
        // first keeps swr_init from touching it.
        if (status < 0 || !owned || swr_init(made) < 0)
            owned.reset();
        return owned;
    }

    bool configureResampler(int inputFormat, fnd::Ref<fnd::Error>* outError)
    {
        // Replacing the resampler also discards the samples and filter history the old one held.
        // restartAt relies on this to forget the old place.
        resampler = makeResampler(inputFormat, outRate, outChannels);
        if (!resampler) {
            // Nothing configured: the next frame tries again (and fails again).
            resamplerFormat = -1;
            fnd::Error::fill(outError, readerError(path, "has sound the converter cannot take", kMovieErrorNoAudio));
            return false;
        }
        resamplerFormat = inputFormat;
        return true;
    }

    // Starts decoding at native frame `target`, dropping what comes before.
    bool restartAt(int64_t target, fnd::Ref<fnd::Error>* outError)
    {
        // PCM at target 48000 starts at frame 48000. With fromStart set it starts at 0 instead,
        // and takeFrame drops the 48000 frames before the target.
        const int64_t from = fromStart ? 0 : std::max<int64_t>(0, target - (exactStartSeek() ? 0 : kSeekPreroll));
        // The demuxer counts in the stream's time base from startTime: with a time base of 1/1000
        // and a rate of 48000, frame 48000 is startTime + 1000.
        const int64_t ts = startTime + av_rescale_q(from, AVRational { 1, nativeRate }, timeBase);
        int status;
        // For the very start, the range from INT64_MIN to startTime makes the demuxer land at or
        // before the first frame, not after it.
        if (from == 0)
            status = avformat_seek_file(format.get(), stream, INT64_MIN, startTime, startTime, 0);
        else
            status = av_seek_frame(format.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
        // Second try at the stream's start, this time accepting a place that is not a key frame.
        if (status < 0)
            status = av_seek_frame(format.get(), stream, startTime, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        // The decoder may still hold frames of the old place, and once drained it takes no packets
        // until it is flushed. The fifo and the resampler are emptied for the same reason, or old
        // sound would come out before the target.
        avcodec_flush_buffers(decoder.get());
        if (fifo)
            av_audio_fifo_reset(fifo.get());
        if (resamplerFormat >= 0 && !configureResampler(resamplerFormat, outError))
            return false;
        demuxEnded = decoderEnded = flushed = false;
        dropNative = target;
        // Frames without a time are counted from where the demuxer was sent; the first frame with
        // a time corrects the count in takeFrame.
        nextNative = from;
        if (status < 0) {
            fnd::Error::fill(outError, readerError(path, "cannot be sought in", kMovieErrorDecode));
            return false;
        }
        return true;
    }
    // PCM and FLAC frames decode on their own: the demuxer's seek is exact.
    bool exactStartSeek() const
    {
        // The codec ids from the first audio id up to the first ADPCM id are the PCM formats, the
        // same range that describeNative tests.
        return (codecId >= AV_CODEC_ID_FIRST_AUDIO && codecId < AV_CODEC_ID_ADPCM_IMA_QT) || codecId == AV_CODEC_ID_FLAC;
    }

    // Decodes one more frame into the fifo. False at the end (with no
    // error) or on a failure (with one).
    bool decodeMore(bool* failed, fnd::Ref<fnd::Error>* outError)
    {
        // The decoder is asked for a frame first and fed only when it answers EAGAIN, so it has no
        // finished frames waiting when a packet is sent.
        for (;;) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got >= 0) {
                // A frame may add nothing to the fifo: it can lie before the target, cause a
                // restart, or leave its samples inside the resampler. The result is still true,
                // and read() calls again until the fifo has frames or the end comes.
                const bool ok = takeFrame(outError);
                av_frame_unref(frame.get());
                if (!ok) {
                    *failed = true;
                    return false;
                }
                return true;
            }
            if (got == AVERROR_EOF) {
                decoderEnded = true;
                return false;
            }
            if (got != AVERROR(EAGAIN)) {
                // A frame that does not decode is skipped, as players do.
                continue;
            }
            // The null packet starts draining: the following receives return the frames the
            // decoder held back, then AVERROR_EOF, which ends the loop.
            if (demuxEnded) {
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            const int read = av_read_frame(format.get(), packet.get());
            // The end of the file and a read error are treated alike: what was demuxed so far
            // still comes out of the decoder.
            if (read < 0) {
                demuxEnded = true;
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(decoder.get(), packet.get()); // a bad packet just gives no frame
            av_packet_unref(packet.get());
        }
    }

    bool takeFrame(fnd::Ref<fnd::Error>* outError)
    {
        const int count = frame->nb_samples;
        if (count <= 0)
            return true;
        // The resampler's input rate and layout and the plane count below all come from the first
        // open, so a frame of another shape cannot be converted. A change of sample format alone
        // is fine: the resampler is configured anew for it.
        if (frame->ch_layout.nb_channels != nativeChannels || frame->sample_rate != nativeRate) {
            fnd::Error::fill(outError, readerError(path, "changes its sound format midway", kMovieErrorDecode));
            return false;
        }
        if (frame->format != resamplerFormat && !configureResampler(frame->format, outError))
            return false;
        // Where the frame starts, from its time when it has one.
        int64_t start = nextNative;
        // Times are taken relative to startTime and turned into native frames: 90000 ticks of
        // 1/90000 s at rate 48000 give frame 48000.
        if (frame->pts != AV_NOPTS_VALUE)
            start = av_rescale_q(frame->pts - startTime, timeBase, AVRational { 1, nativeRate });
        // Set before anything is dropped, so that an untimed frame that follows is placed right
        // after this one.
        nextNative = start + count;
        int64_t skip = 0;
        // The frames from the target up to `start` would be missing. fromStart lets this retry
        // happen once per seek; without it, a file whose first frame starts after the target would
        // restart forever.
        if (dropNative > 0 && start > dropNative && !fromStart) {
            // The container sought past the target: decode from the start.
            fromStart = true;
            return restartAt(dropNative, outError);
        }
        if (dropNative > 0) {
            // Example: with target 5000 and a frame holding 4608 to 5631, `skip` is 392,
            // dropNative becomes 0 and 632 frames are converted. A frame that ends before the
            // target is skipped whole and leaves dropNative as it is, so the next frame is tested
            // too.
            skip = std::clamp<int64_t>(dropNative - start, 0, count);
            // Frames from before the target (or, when the seek landed late,
            // the target's own frames are lost: read on from where it is).
            dropNative = start + count >= dropNative ? 0 : dropNative;
            if (skip >= count)
                return true;
        }
        const AVSampleFormat sampleFormat = AVSampleFormat(frame->format);
        const int bytes = av_get_bytes_per_sample(sampleFormat);
        const bool planar = av_sample_fmt_is_planar(sampleFormat);
        const uint8_t* input[AV_NUM_DATA_POINTERS + 64] = {};
        // Interleaved sound has all its channels in one plane, planar sound has one plane per
        // channel. `data` holds only the first AV_NUM_DATA_POINTERS planes, the others are reached
        // through `extended_data`.
        const int planes = planar ? nativeChannels : 1;
        for (int p = 0; p < planes; ++p) {
            const uint8_t* base = p < AV_NUM_DATA_POINTERS ? frame->data[p] : frame->extended_data[p];
            // Skipping 392 frames of 16-bit stereo moves 1568 bytes when interleaved, but 784
            // bytes in each plane when planar.
            input[p] = base + skip * bytes * (planar ? 1 : nativeChannels);
        }
        return convert(input, int(count - skip), outError);
    }

    // Null input with a count of 0 makes the resampler give out the samples it still holds; read()
    // does this once, at the end.
    bool convert(const uint8_t** input, int count, fnd::Ref<fnd::Error>* outError)
    {
        if (!resampler)
            return fnd::Error::fill(outError, readerError(path, "has sound the converter cannot take", kMovieErrorNoAudio));
        // An upper bound that includes what the resampler has buffered from earlier calls, so
        // `room` can be larger than `count` even at equal rates.
        const int room = swr_get_out_samples(resampler.get(), count);
        if (room < 0)
            return fnd::Error::fill(outError, readerError(path, "could not be converted", kMovieErrorDecode));
        std::vector<float*> planes(static_cast<size_t>(outChannels));
        // The fifo is grown before the conversion, so the write below fits whatever swr_convert
        // makes.
        if (av_audio_fifo_realloc(fifo.get(), av_audio_fifo_size(fifo.get()) + room + 1) < 0)
            return fnd::Error::fill(outError, readerError(path, "out of memory for its sound", kMovieErrorDecode));
        // The planes lie one behind the other, room + 1 floats each: with room 1024 the second
        // channel starts at float 1025. Resizing may move the storage, so the plane pointers are
        // set only afterwards.
        scratch.resize(size_t(outChannels) * size_t(room + 1));
        for (int c = 0; c < outChannels; ++c)
            planes[size_t(c)] = scratch.data() + size_t(c) * size_t(room + 1);
        const int made = swr_convert(resampler.get(), reinterpret_cast<uint8_t**>(planes.data()), room + 1, input, count);
        if (made < 0)
            return fnd::Error::fill(outError, readerError(path, "could not be converted", kMovieErrorDecode));
        // Getting no output is no failure: the resampler may need more input before it can make a
        // frame.
        if (made > 0)
            av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(planes.data()), made);
        return true;
    }

    std::vector<float> scratch;
};

AudioReader::AudioReader() : impl_(std::make_unique<Impl>()) { }
AudioReader::~AudioReader() = default;

// With options this is the first open, which picks the stream and records its facts. With null it
// is a reopen from setOutputFormat or seek, which takes the same stream and keeps the facts, so
// that lengths and positions stay comparable. After success decoding stands at native frame 0; the
// fifo and the resampler are left for the caller to reset.
bool AudioReader::Impl::openFile(const AudioReaderOptions* options, fnd::Ref<fnd::Error>* outError)
{
    decoder.reset();
    format.reset();
    AVDictionary* dictionary = nullptr;
    // These limits hold for whatever the demuxer opens on behalf of this file as well: local files
    // only, in the listed containers only.
    av_dict_set(&dictionary, "protocol_whitelist", "file", 0);
    av_dict_set(&dictionary, "format_whitelist", kAudioContainers, 0);
    AVFormatContext* opened = nullptr;
    // With the prefix, a path that contains a colon is not taken for a URL with some other
    // protocol.
    const std::string url = "file:" + std::string(path.utf8());
    const int status = avformat_open_input(&opened, url.c_str(), nullptr, &dictionary);
    // The library leaves the options it did not use in the dictionary, so it is freed here before
    // the status is looked at.
    av_dict_free(&dictionary);
    if (status < 0)
        return fnd::Error::fill(outError,
            readerError(path, "cannot be opened as sound (" + detail::movieLibraryErrorText(status) + ")", kMovieErrorCannotOpen));
    // The new demuxer and decoder stay in locals until all checks have passed, so an early return
    // closes them.
    std::unique_ptr<AVFormatContext, AudioFormatCloser> opening(opened);
    if (const int found = avformat_find_stream_info(opening.get(), nullptr); found < 0)
        return fnd::Error::fill(outError,
            readerError(path, "has no readable streams (" + detail::movieLibraryErrorText(found) + ")", kMovieErrorCannotOpen));
    if (options && options->audioFilesOnly)
        for (unsigned i = 0; i < opening->nb_streams; ++i) {
            const AVStream& s = *opening->streams[i];
            // A cover picture is stored as a video stream too, but carries the attached-picture
            // mark, so a song with cover art still counts as an audio file.
            if (s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s.disposition & AV_DISPOSITION_ATTACHED_PIC))
                return fnd::Error::fill(outError,
                    readerError(path, "has pictures: it is a movie, not an audio file", kMovieErrorNotAnAudioFile));
        }
    // A negative index lets the library choose the best audio stream. An index given by the caller
    // is checked for range and type below.
    int index = options ? options->streamIndex : stream;
    if (index < 0)
        index = av_find_best_stream(opening.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0 || unsigned(index) >= opening->nb_streams
        || opening->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return fnd::Error::fill(outError, readerError(path, "has no sound", kMovieErrorNoAudio));
    AVStream& s = *opening->streams[index];
    const AVCodecParameters& parameters = *s.codecpar;
    const int channels = parameters.ch_layout.nb_channels;
    if (parameters.sample_rate <= 0 || parameters.sample_rate > kMaxSampleRate || channels <= 0 || channels > kMaxChannels)
        return fnd::Error::fill(outError, readerError(path, "has sound of an unusable rate or channel count", kMovieErrorNoAudio));
    // A file reopened must be the file first opened.
    if (options == nullptr && (parameters.sample_rate != nativeRate || channels != nativeChannels))
        return fnd::Error::fill(outError, readerError(path, "changed while it was read", kMovieErrorDecode));
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec)
        return fnd::Error::fill(outError, readerError(path, "has sound in a format without a decoder", kMovieErrorNoAudio));
    std::unique_ptr<AVCodecContext, AudioCodecFreer> opener(avcodec_alloc_context3(codec));
    if (!opener || avcodec_parameters_to_context(opener.get(), &parameters) < 0)
        return fnd::Error::fill(outError, readerError(path, "cannot set up its sound decoder", kMovieErrorNoAudio));
    opener->thread_count = 1;
    // The decoder needs the time base to move a frame's time when it trims samples at the start;
    // takeFrame reads frame times in the same unit.
    opener->pkt_timebase = s.time_base;
    if (const int started = avcodec_open2(opener.get(), codec, nullptr); started < 0)
        return fnd::Error::fill(outError,
            readerError(path, "cannot open its sound decoder (" + detail::movieLibraryErrorText(started) + ")", kMovieErrorNoAudio));
    // Other streams' packets are dropped by the demuxer.
    for (unsigned i = 0; i < opening->nb_streams; ++i)
        if (int(i) != index)
            opening->streams[i]->discard = AVDISCARD_ALL;
    stream = index;
    if (options) {
        // Without a valid time base, one tick is taken as one native frame.
        timeBase = s.time_base.num > 0 && s.time_base.den > 0 ? s.time_base : AVRational { 1, parameters.sample_rate };
        startTime = s.start_time != AV_NOPTS_VALUE ? s.start_time : 0;
        nativeRate = parameters.sample_rate;
        nativeChannels = channels;
        av_channel_layout_uninit(&nativeLayout);
        // Files may give a channel count without saying which channel is which. The default layout
        // for the count is then used, stereo for two channels.
        if (parameters.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
            || av_channel_layout_copy(&nativeLayout, &parameters.ch_layout) < 0)
            av_channel_layout_default(&nativeLayout, channels);
        // The length: the stream's, after the edit list; for MP3 the
        // library's estimate less the encoder delay it put before the first frame.
        const AVRational frames { 1, nativeRate };
        codecId = parameters.codec_id;
        native = describeNative(parameters);
        if (s.duration != AV_NOPTS_VALUE && s.duration > 0) {
            int64_t length = s.duration;
            if (parameters.codec_id == AV_CODEC_ID_MP3 && startTime > 0)
                length -= startTime;
            nativeLength = av_rescale_q(length, timeBase, frames);
            exact = parameters.codec_id != AV_CODEC_ID_MP3;
        } else if (opening->duration != AV_NOPTS_VALUE && opening->duration > 0) {
            // The container's duration is in microseconds and covers all its streams, so `exact`
            // stays false. With neither duration the length stays -1.
            nativeLength = av_rescale_q(opening->duration, AV_TIME_BASE_Q, frames);
        }
    }
    format = std::move(opening);
    decoder = std::move(opener);
    demuxEnded = decoderEnded = flushed = false;
    nextNative = 0;
    dropNative = 0;
    return true;
}

std::unique_ptr<AudioReader> AudioReader::open(const fnd::String& path, const AudioReaderOptions& options,
    fnd::Ref<fnd::Error>* outError)
{
    detail::installMovieLibraryLog();
    if (path.isEmpty()) {
        fnd::Error::fill(outError, readerError(path, "no sound file given", kMovieErrorCannotOpen));
        return nullptr;
    }
    std::unique_ptr<AudioReader> reader(new AudioReader());
    Impl& impl = *reader->impl_;
    impl.path = path;
    if (!impl.frame || !impl.packet || !impl.openFile(&options, outError))
        return nullptr;
    // A new reader hands out sound at the file's own rate and channel count until the caller sets
    // another format. This call also makes the fifo and the resampler that read() needs.
    if (!reader->setOutputFormat(impl.nativeRate, impl.nativeChannels, outError))
        return nullptr;
    return reader;
}

int AudioReader::nativeSampleRate() const noexcept { return impl_->nativeRate; }
int AudioReader::nativeChannels() const noexcept { return impl_->nativeChannels; }
int64_t AudioReader::nativeLength() const noexcept { return impl_->nativeLength; }
bool AudioReader::isLengthExact() const noexcept { return impl_->exact; }
std::string AudioReader::codecName() const { return impl_->decoder->codec ? impl_->decoder->codec->name : ""; }
const AudioNativeFormat& AudioReader::nativeFormat() const noexcept { return impl_->native; }
int AudioReader::outputSampleRate() const noexcept { return impl_->outRate; }
int AudioReader::outputChannels() const noexcept { return impl_->outChannels; }
int64_t AudioReader::outputLength() const noexcept { return impl_->outLength; }
int64_t AudioReader::position() const noexcept { return impl_->position; }

// A successful change puts the reader back at frame 0, whatever it had read before, so a caller
// who wants to go on must seek again in the new rate's frames.
bool AudioReader::setOutputFormat(int sampleRate, int channels, fnd::Ref<fnd::Error>* outError)
{
    Impl& impl = *impl_;
    if (sampleRate <= 0 || sampleRate > kMaxSampleRate || channels <= 0 || channels > kMaxChannels)
        return fnd::Error::fill(outError, readerError(impl.path, "was asked for sound of an unusable rate or channel count", kMovieErrorBadArgument));
    // A pair the converter refuses leaves the reader as it was.
    const int inputFormat = impl.resamplerFormat >= 0 ? impl.resamplerFormat : impl.decoder->sample_fmt;
    // The converter made here is only a trial and is dropped at once; it runs before any member
    // changes.
    if (!impl.makeResampler(inputFormat, sampleRate, channels))
        return fnd::Error::fill(outError, readerError(impl.path, "has sound the converter cannot take", kMovieErrorNoAudio));
    impl.outRate = sampleRate;
    impl.outChannels = channels;
    // Rounding up counts a partial last frame: 1001 frames at 44100 Hz are 1089.52 at 48000 Hz, so
    // the length is 1090.
    impl.outLength = impl.nativeLength < 0 ? -1
        : sampleRate == impl.nativeRate ? impl.nativeLength
                                        : av_rescale_rnd(impl.nativeLength, sampleRate, impl.nativeRate, AV_ROUND_UP);
    // A fifo's channel count is fixed when it is made, so a new format needs a new one. 4096
    // frames is only its first size; convert() grows it.
    impl.fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096));
    if (!impl.fifo)
        return fnd::Error::fill(outError, readerError(impl.path, "out of memory for its sound", kMovieErrorDecode));
    // A reader fresh from open() is at position 0 with restartPending still true and its file just
    // opened, so it needs no reopening. Later calls find restartPending false or the position
    // moved, and open the file again to start from frame 0.
    if (impl.position != 0 || !impl.restartPending) {
        impl.restartPending = true;
        if (!impl.openFile(nullptr, outError))
            return false;
    }
    if (!impl.configureResampler(inputFormat, outError))
        return false;
    impl.position = 0;
    impl.restartPending = false;
    return true;
}

// `frame` counts output frames. There are four ways: nothing to do, past the known end, a direct
// jump in the demuxer, or reading and throwing away frames up to the target. The last takes time
// in proportion to the distance read.
bool AudioReader::seek(int64_t frame, fnd::Ref<fnd::Error>* outError)
{
    Impl& impl = *impl_;
    if (frame < 0)
        return fnd::Error::fill(outError, readerError(impl.path, "was asked to seek before its start", kMovieErrorBadArgument));
    if (frame == impl.position && !impl.restartPending)
        return true;
    // The decoder is not moved, so restartPending records that it no longer stands where
    // `position` says.
    if (impl.outLength >= 0 && frame >= impl.outLength) {
        // Nothing to read: the next read answers 0.
        impl.position = frame;
        impl.demuxEnded = impl.decoderEnded = impl.flushed = true;
        impl.restartPending = true;
        av_audio_fifo_reset(impl.fifo.get());
        return true;
    }
    // Each seek gets its own single retry from the start in takeFrame.
    impl.fromStart = false;
    // Equal rates are required because restartAt takes a native frame index: only then is output
    // frame n also native frame n.
    if (impl.exactStartSeek() && impl.outRate == impl.nativeRate) {
        // Frames that decode on their own: the demuxer goes there.
        impl.position = frame;
        impl.restartPending = false;
        return impl.restartAt(frame, outError);
    }
    // Decoders with state (overlapping transforms, noise generators, bit
    // reservoirs) and the resampler give the samples of a read from the
    // start only when they ran from the start: read on to the frame, from
    // where the reader is or from a fresh open.
    if (frame < impl.position || impl.restartPending) {
        // From position 10000, a seek to 4000 reopens the file and reads 4000 frames, while a seek
        // to 15000 reads on in blocks of 4096 and 904.
        if (!impl.openFile(nullptr, outError)
            || !impl.configureResampler(impl.resamplerFormat >= 0 ? impl.resamplerFormat : impl.decoder->sample_fmt, outError))
            return false;
        // Frames converted before the reopening would otherwise be handed out as the first frames
        // of the file.
        av_audio_fifo_reset(impl.fifo.get());
        impl.position = 0;
        impl.restartPending = false;
    }
    std::vector<float> scratch(static_cast<size_t>(impl.outChannels) * 4096);
    std::vector<float*> planes(static_cast<size_t>(impl.outChannels));
    for (int c = 0; c < impl.outChannels; ++c)
        planes[size_t(c)] = scratch.data() + size_t(c) * 4096;
    while (impl.position < frame) {
        // read() itself advances `position`, which is what brings this loop to its end.
        const int64_t got = read(planes.data(), std::min<int64_t>(4096, frame - impl.position), outError);
        if (got < 0)
            return false;
        if (got == 0) {
            impl.position = frame; // past what the file holds: reads give nothing
            break;
        }
    }
    return true;
}

// Returns the frames written to each plane, or -1 with an error. Fewer than asked for means the
// end was reached: a short answer from the decoder makes the loop go on, not return.
int64_t AudioReader::read(float* const* planes, int64_t frames, fnd::Ref<fnd::Error>* outError)
{
    Impl& impl = *impl_;
    if (frames <= 0)
        return 0;
    // Decoder and resampler may make more frames than the length says, such as padding at the end;
    // those are cut off here. A position beyond the end gives 0 frames, not a negative count.
    if (impl.outLength >= 0)
        frames = std::min(frames, std::max<int64_t>(0, impl.outLength - impl.position));
    int64_t done = 0;
    std::vector<float*> at(static_cast<size_t>(impl.outChannels));
    while (done < frames) {
        const int available = av_audio_fifo_size(impl.fifo.get());
        if (available > 0) {
            // The fifo counts in int, so a larger request is served in several rounds.
            const int take = int(std::min<int64_t>(available, std::min<int64_t>(frames - done, INT_MAX)));
            for (int c = 0; c < impl.outChannels; ++c)
                at[size_t(c)] = planes[c] + done;
            av_audio_fifo_read(impl.fifo.get(), reinterpret_cast<void**>(at.data()), take);
            done += take;
            continue;
        }
        // The fifo is empty and the resampler has given its last samples, so nothing more can
        // come.
        if (impl.flushed)
            break;
        bool failed = false;
        // decodeMore answers false both at the end and on an error; `failed` tells them apart.
        if (impl.decoderEnded || !impl.decodeMore(&failed, outError)) {
            if (failed)
                return -1;
            // The resampler's last frames.
            impl.flushed = true;
            // The loop then runs once more to take these last frames from the fifo. `flushed`, set
            // before, keeps the resampler from being flushed twice.
            if (!impl.convert(nullptr, 0, outError))
                return -1;
        }
    }
    impl.position += done;
    return done;
}

} // namespace media
