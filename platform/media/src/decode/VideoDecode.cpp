// The decompression session over libavcodec: samples fed in decode order
// from a sample table (SampleTable.hpp), frames kept by display time, and
// converted (FrameConverter.hpp) straight into allocator memory; the rule
// of codecs decoded out of process. The sessions of a track are opened
// in TrackDecode.cpp (the movie part), which reads the track's media.

#include "media/VideoDecode.hpp"

#include "platform/media/src/container/SampleTable.hpp"
#include "platform/media/src/decode/DecodeAccess.hpp"
#include "platform/media/src/decode/FrameConverter.hpp"

#include "fnd/ClassInfo.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

FND_DEFINE_CLASS(media::PixelBuffer)
FND_DEFINE_CLASS(media::VisualContext)

namespace media {
namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

bool inProcessCodec(const std::string& codec)
{
    static constexpr std::string_view kList[] = { "h264", "hevc", "mpeg4", "mpeg1video", "mpeg2video", "mjpeg", "prores",
        "dvvideo", "vp8", "vp9", "av1", "png" };
    if (const char* mode = std::getenv("MEDIA_OUT_OF_PROCESS_DECODE")) {
        if (std::string_view(mode) == "all")
            return false;
        if (std::string_view(mode) == "none")
            return true;
    }
    return std::find(std::begin(kList), std::end(kList), codec) != std::end(kList);
}

// The codec library's own threads hand frames over with atomics the race
// checker cannot see (the library is not instrumented): under it a session
// decodes on the calling thread alone, whatever thread count it is given.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MEDIA_DECODE_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(MEDIA_DECODE_UNDER_TSAN)
constexpr bool kOneDecoderThread = true;
#else
constexpr bool kOneDecoderThread = false;
#endif

// The sync sample at or before `sample` (the first sample when none is).
size_t syncAtOrBefore(const std::vector<SampleInfo>& s, size_t sample)
{
    for (size_t i = std::min(sample, s.size() - 1) + 1; i-- > 0;)
        if (s[i].sync)
            return i;
    return 0;
}

fnd::Ref<fnd::Error> decodeError(const fnd::String& path, std::string_view fault, int64_t code = kMovieErrorDecode)
{
    return detail::movieError(path, fault, code);
}

} // namespace

PixelBuffer::~PixelBuffer()
{
    if (allocator_)
        allocator_->release(base_);
    else
        std::free(base_);
}

fnd::Ref<VisualContext> VisualContext::create(const VisualContextOptions& options)
{
    auto context = fnd::Ref<VisualContext>::adopt(new VisualContext());
    context->options_ = options;
    return context;
}

fnd::Ref<PixelBuffer> VisualContext::copyImage()
{
    fresh_ = false;
    return current_;
}

fnd::Ref<PixelBuffer> VisualContext::newBuffer(int width, int height, fnd::Ref<fnd::Error>* outError)
{
    const size_t rowBytes = size_t(width) * 4;
    const size_t bytes = rowBytes * size_t(height);
    void* base = options_.allocator ? options_.allocator->allocate(bytes) : std::malloc(bytes);
    if (!base) {
        fnd::Error::fill(outError, decodeError(fnd::String(), "got no memory for a frame from its allocator"));
        return nullptr;
    }
    auto buffer = fnd::Ref<PixelBuffer>::adopt(new PixelBuffer());
    buffer->base_ = static_cast<uint8_t*>(base);
    buffer->rowBytes_ = rowBytes;
    buffer->width_ = width;
    buffer->height_ = height;
    buffer->layout_ = options_.layout;
    buffer->allocator_ = options_.allocator;
    return buffer;
}

struct DecompressionSession::Impl {
    fnd::String path;
    int stream = -1;
    detail::StreamFacts facts;
    fnd::Ref<VisualContext> context;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format { nullptr,
        [](AVFormatContext* f) { avformat_close_input(&f); } };
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder { nullptr,
        [](AVCodecContext* c) { avcodec_free_context(&c); } };
    detail::SampleTable table;
    detail::FrameConverter converter;
    int64_t nextFeed = -1; // decode index of the next sample to feed; -1: seek first
    PacketPtr pending; // the packet of sample nextFeed, found after a seek
    bool flushed = false;
    std::map<int64_t, FramePtr> ready; // decoded frames by display time, not yet shown
    FramePtr current; // the frame last answered, and its display time
    int64_t currentTime = 0;
    std::optional<int64_t> shown; // display time of the context's frame
    int64_t decoded = 0;

    bool restartAt(size_t sample, fnd::Ref<fnd::Error>* outError);
    PacketPtr nextStreamPacket();
    bool isSamplePacket(const AVPacket& packet, size_t sample) const;
    bool findAfterSeek(size_t sample);
    bool findFromFirst(size_t sample);
    int feedOne(fnd::Ref<fnd::Error>* outError); // 1 fed, 0 nothing left, -1 error
    const AVFrame* frameFor(size_t target, fnd::Ref<fnd::Error>* outError);
    bool present(const AVFrame& frame, int64_t time, fnd::Ref<fnd::Error>* outError);
};

DecompressionSession::DecompressionSession() : impl_(std::make_unique<Impl>()) { }
DecompressionSession::~DecompressionSession() = default;

int32_t detail::DecodeAccess::outOfProcessStatus(const StreamFacts& facts)
{
    return facts.kind == MovieTrackKind::Video && !inProcessCodec(facts.codec) ? kMediaNotThreadSafeErr : 0;
}

std::unique_ptr<DecompressionSession> detail::DecodeAccess::open(const fnd::String& path, int stream, const StreamFacts& facts,
    fnd::Ref<VisualContext> context, bool anyCodec, int libraryThreads, fnd::Ref<fnd::Error>* outError)
{
    if (!context || facts.kind != MovieTrackKind::Video) {
        fnd::Error::fill(outError, decodeError(path, "has no video track to decode", kMovieErrorNoVisualTrack));
        return nullptr;
    }
    if (!anyCodec && !inProcessCodec(facts.codec)) {
        fnd::Error::fill(outError, decodeError(path, "needs a decoder that is not thread-safe", kMediaNotThreadSafeErr));
        return nullptr;
    }
    std::unique_ptr<DecompressionSession> session(new DecompressionSession());
    DecompressionSession::Impl& m = *session->impl_;
    m.path = path;
    m.stream = stream;
    m.facts = facts;
    m.context = std::move(context);
    AVFormatContext* raw = nullptr;
    if (openMovieDemuxer(path, &raw) < 0) {
        fnd::Error::fill(outError, decodeError(path, "cannot be read", kMovieErrorCannotOpen));
        return nullptr;
    }
    m.format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0 || m.stream < 0 || unsigned(m.stream) >= raw->nb_streams
        || raw->streams[m.stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        fnd::Error::fill(outError, decodeError(path, "has no such video track", kMovieErrorNoVisualTrack));
        return nullptr;
    }
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = int(i) == m.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodecParameters& par = *raw->streams[m.stream]->codecpar;
    if (par.width <= 0 || par.height <= 0 || par.width > DecompressionSession::kMaxSide || par.height > DecompressionSession::kMaxSide) {
        fnd::Error::fill(outError, decodeError(path, "has frames of a size that is refused"));
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    m.decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!m.decoder || avcodec_parameters_to_context(m.decoder.get(), &par) < 0) {
        fnd::Error::fill(outError, decodeError(path, "has no decoder for its frames"));
        return nullptr;
    }
    m.decoder->thread_count = kOneDecoderThread ? 1 : libraryThreads;
    m.decoder->pkt_timebase = raw->streams[m.stream]->time_base;
    if (avcodec_open2(m.decoder.get(), codec, nullptr) < 0) {
        fnd::Error::fill(outError, decodeError(path, "cannot open its decoder"));
        return nullptr;
    }
    if (!detail::buildSampleTable(*raw, m.stream, m.facts.startTime, path, m.table, outError))
        return nullptr;
    return session;
}

const AVFrame* detail::DecodeAccess::frameAt(DecompressionSession& session, int64_t time, fnd::Ref<fnd::Error>* outError)
{
    return session.impl_->frameFor(session.sampleAtDisplayTime(time), outError);
}

int32_t DecompressionSession::mediaTimeScale() const noexcept { return impl_->facts.mediaScale(); }
const std::vector<SampleInfo>& DecompressionSession::samples() const noexcept { return impl_->table.samples; }
int64_t DecompressionSession::decodedSampleCount() const noexcept { return impl_->decoded; }
bool DecompressionSession::samplesFromIndex() const noexcept { return impl_->table.fromIndex; }

size_t DecompressionSession::sampleAtDisplayTime(int64_t time) const
{
    const auto& order = impl_->table.byDisplay;
    const auto& s = impl_->table.samples;
    auto it = std::upper_bound(order.begin(), order.end(), time,
        [&](int64_t t, size_t index) { return t < s[index].displayTime; });
    return it == order.begin() ? order.front() : *(it - 1);
}

size_t DecompressionSession::syncSampleAtOrBefore(size_t sample) const { return syncAtOrBefore(impl_->table.samples, sample); }

DisplayTransform DecompressionSession::transform() const noexcept
{
    const int32_t* m = impl_->facts.displayMatrix;
    DisplayTransform t;
    t.m11 = m[0] / 65536.0;
    t.m12 = -m[1] / 65536.0;
    t.m21 = -m[2] / 65536.0;
    t.m22 = m[3] / 65536.0;
    t.tX = m[4] / 65536.0;
    t.tY = m[5] / 65536.0;
    t.quarterTurn = m[1] != 0;
    return t;
}

int DecompressionSession::naturalWidth() const noexcept
{
    return transform().quarterTurn ? impl_->facts.height : impl_->facts.width;
}

int DecompressionSession::naturalHeight() const noexcept
{
    return transform().quarterTurn ? impl_->facts.width : impl_->facts.height;
}

bool DecompressionSession::Impl::restartAt(size_t sample, fnd::Ref<fnd::Error>* outError)
{
    avcodec_flush_buffers(decoder.get());
    ready.clear();
    flushed = false;
    pending.reset();
    nextFeed = -1;
    // A seek by time lands near the sample, but where a container has no
    // index of its pictures only somewhere before it (or, rarely, past
    // it): from the stream's first packet the packets come in the table's
    // order, whatever the thread counts or slices of the file's encoder.
    const int64_t dts = table.samples[sample].decodeTime + facts.startTime;
    const bool seeked = av_seek_frame(format.get(), stream, dts, AVSEEK_FLAG_BACKWARD) >= 0
        || av_seek_frame(format.get(), stream, dts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
    if (!(seeked && findAfterSeek(sample)) && !findFromFirst(sample))
        return fnd::Error::fill(outError, decodeError(path, "cannot seek to a frame"));
    nextFeed = int64_t(sample);
    return true;
}

PacketPtr DecompressionSession::Impl::nextStreamPacket()
{
    PacketPtr packet(av_packet_alloc());
    while (packet && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream)
            return packet;
        av_packet_unref(packet.get());
    }
    return nullptr;
}

// The sample's own packet: of its size and kind, at or after its decode
// time where the packet carries one. A scanned table's sample is named by
// its last bytes: after a seek a demuxer without an index of pictures (a
// program stream) may hand it out with the tail of the picture before it
// in front.
bool DecompressionSession::Impl::isSamplePacket(const AVPacket& packet, size_t index) const
{
    const SampleInfo& sample = table.samples[index];
    if (sample.sync && !(packet.flags & AV_PKT_FLAG_KEY))
        return false;
    const int64_t dts = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    if (dts != AV_NOPTS_VALUE && dts < sample.decodeTime + facts.startTime)
        return false;
    if (table.tails.empty())
        return packet.size == sample.size;
    return packet.size >= sample.size && detail::packetTail(packet.data, packet.size, int(sample.size)) == table.tails[index];
}

bool DecompressionSession::Impl::findAfterSeek(size_t sample)
{
    const int64_t wanted = table.samples[sample].decodeTime + facts.startTime;
    while (PacketPtr packet = nextStreamPacket()) {
        if (isSamplePacket(*packet, sample)) {
            pending = std::move(packet);
            return true;
        }
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (dts != AV_NOPTS_VALUE && dts > wanted)
            return false; // the seek landed past the sample
    }
    return false;
}

bool DecompressionSession::Impl::findFromFirst(size_t sample)
{
    if (!detail::seekToFirstPacket(*format, stream))
        return false;
    for (size_t i = 0;; ++i) {
        PacketPtr packet = nextStreamPacket();
        if (!packet)
            return false;
        // The scan's order holds only while each packet is the table's own.
        const SampleInfo& s = table.samples[i];
        if (packet->size != s.size || (!table.tails.empty() && detail::packetTail(packet->data, packet->size, detail::kTailBytes) != table.tails[i]))
            return false;
        if (i == sample) {
            pending = std::move(packet);
            return true;
        }
    }
}

int DecompressionSession::Impl::feedOne(fnd::Ref<fnd::Error>* outError)
{
    const auto& samples = table.samples;
    if (nextFeed >= int64_t(samples.size())) {
        if (!flushed) {
            // Drains the decoder: what its threads or reordering still hold comes out.
            avcodec_send_packet(decoder.get(), nullptr);
            flushed = true;
            return 1;
        }
        return 0;
    }
    PacketPtr packet = pending ? std::move(pending) : nextStreamPacket();
    if (!packet) {
        nextFeed = int64_t(samples.size()); // the file ended early
        return 1;
    }
    const SampleInfo& sample = samples[size_t(nextFeed)];
    // The table's times, which hold where the container stamps none.
    packet->dts = sample.decodeTime + facts.startTime;
    packet->pts = sample.displayTime + facts.startTime;
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    ++nextFeed;
    ++decoded;
    (void)sent; // a sample the decoder refuses gives no frame; the others go on
    (void)outError;
    return 1;
}

const AVFrame* DecompressionSession::Impl::frameFor(size_t target, fnd::Ref<fnd::Error>* outError)
{
    const int64_t wanted = table.samples[target].displayTime;
    if (current && currentTime == wanted)
        return current.get();
    // Earlier than the frame held, or before where the decoder stands: from the sync sample.
    const size_t sync = syncAtOrBefore(table.samples, target);
    const bool backwards = current && wanted < currentTime;
    if ((nextFeed < 0 || backwards || nextFeed < int64_t(sync)) && !ready.count(wanted) && !restartAt(sync, outError))
        return nullptr;
    FramePtr best;
    int64_t bestTime = 0;
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        fnd::Error::fill(outError, decodeError(path, "out of memory"));
        return nullptr;
    }
    for (;;) {
        // The frames out so far, in display order: the last at or before the time is the one.
        for (auto it = ready.begin(); it != ready.end() && it->first <= wanted;) {
            best = std::move(it->second);
            bestTime = it->first;
            it = ready.erase(it);
        }
        if (best && bestTime == wanted)
            break;
        if (!ready.empty())
            break; // a later frame came out: none at or before the time will
        bool got = false;
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            int64_t t = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            t = t == AV_NOPTS_VALUE ? 0 : t - facts.startTime;
            if (ready.size() < 64)
                ready[t] = FramePtr(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            got = true;
        }
        if (got)
            continue;
        const int fed = feedOne(outError);
        if (fed < 0)
            return nullptr;
        if (fed == 0)
            break; // nothing more to decode: the last frame reached stands
    }
    if (!best) {
        if (current)
            return current.get(); // nothing newer: the frame held stays
        fnd::Error::fill(outError, decodeError(path, "gave no frame"));
        return nullptr;
    }
    current = std::move(best);
    currentTime = bestTime;
    return current.get();
}

bool DecompressionSession::Impl::present(const AVFrame& frame, int64_t time, fnd::Ref<fnd::Error>* outError)
{
    const VisualContextOptions& o = context->options_;
    const detail::Orientation turn = o.orient ? detail::Orientation::ofMatrix(facts.displayMatrix) : detail::Orientation {};
    const int naturalWidth = turn.swapsSides() ? frame.height : frame.width;
    const int naturalHeight = turn.swapsSides() ? frame.width : frame.height;
    const int width = o.width > 0 ? std::min(o.width, kMaxSide) : naturalWidth;
    const int height = o.height > 0 ? std::min(o.height, kMaxSide) : naturalHeight;
    if (width <= 0 || height <= 0 || naturalWidth > kMaxSide || naturalHeight > kMaxSide)
        return fnd::Error::fill(outError, decodeError(path, "decoded a frame of a size that is refused"));
    auto buffer = context->newBuffer(width, height, outError);
    if (!buffer)
        return false;
    if (!converter.convert(frame, width, height, o.layout, turn, o.colorSpace.get(), buffer->base_, buffer->rowBytes_))
        return fnd::Error::fill(outError, decodeError(path, "cannot convert its frames"));
    buffer->time_ = time;
    context->current_ = buffer;
    context->fresh_ = true;
    shown = time;
    return true;
}

bool DecompressionSession::showDisplayTime(int64_t time, fnd::Ref<fnd::Error>* outError)
{
    Impl& m = *impl_;
    const size_t target = sampleAtDisplayTime(time);
    if (m.shown && *m.shown == m.table.samples[target].displayTime)
        return true;
    const AVFrame* frame = m.frameFor(target, outError);
    if (!frame)
        return false;
    if (m.shown && *m.shown == m.currentTime)
        return true; // nothing newer came: the frame shown stays
    return m.present(*frame, m.currentTime, outError);
}

} // namespace media
