// Sample tables from the demuxer's index, else by a demux-only scan.

#include "platform/media/src/container/SampleTable.hpp"

#include "platform/media/src/container/FileMedia.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace media::detail {
namespace {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

fnd::Ref<fnd::Error> tableError(const fnd::String& path, std::string_view fault)
{
    return movieError(path, fault, kMovieErrorDecode);
}

// Packets read at the start against which the index's times are checked.
constexpr int kPacketsChecked = 16;

// A box of an ISO base media (MOV, MP4) file: where its payload lies.
struct Box {
    uint32_t type = 0;
    uint64_t payload = 0, end = 0;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The box at `at`, which must end by `limit`.
std::optional<Box> boxAt(int fd, uint64_t at, uint64_t limit)
{
    uint8_t h[16];
    if (limit - at < 8 || ::pread(fd, h, 8, off_t(at)) != 8)
        return std::nullopt;
    uint64_t size = be32(h);
    uint64_t header = 8;
    if (size == 1) {
        if (limit - at < 16 || ::pread(fd, h + 8, 8, off_t(at + 8)) != 8)
            return std::nullopt;
        size = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
        header = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < header || size > limit - at)
        return std::nullopt;
    return Box { be32(h + 4), at + header, at + size };
}

// The first child of `parent` of type `type` (`skip` bytes of the payload come first).
std::optional<Box> child(int fd, const Box& parent, const char (&type)[5], uint64_t skip = 0)
{
    const uint32_t wanted = be32(reinterpret_cast<const uint8_t*>(type));
    for (uint64_t at = parent.payload + skip; at < parent.end;) {
        auto box = boxAt(fd, at, parent.end);
        if (!box)
            return std::nullopt;
        if (box->type == wanted)
            return box;
        at = box->end;
    }
    return std::nullopt;
}

// The composition offsets ('ctts') of track `trackID`, one per sample;
// zeros without the box; none when the file cannot be read so or the
// offsets do not cover exactly `samples` samples.
std::optional<std::vector<int64_t>> compositionOffsets(const fnd::String& path, int trackID, size_t samples)
{
    const int fd = ::open(std::string(path.utf8()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer { fd };
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size <= 0)
        return std::nullopt;
    const Box file { 0, 0, uint64_t(st.st_size) };
    auto moov = child(fd, file, "moov");
    if (!moov)
        return std::nullopt;
    for (uint64_t at = moov->payload; at < moov->end;) {
        auto trak = boxAt(fd, at, moov->end);
        if (!trak)
            return std::nullopt;
        at = trak->end;
        if (trak->type != be32(reinterpret_cast<const uint8_t*>("trak")))
            continue;
        auto tkhd = child(fd, *trak, "tkhd");
        uint8_t head[24];
        if (!tkhd || tkhd->end - tkhd->payload < sizeof head
            || ::pread(fd, head, sizeof head, off_t(tkhd->payload)) != sizeof head)
            return std::nullopt;
        if (int(be32(head + (head[0] == 1 ? 20 : 12))) != trackID)
            continue;
        auto mdia = child(fd, *trak, "mdia");
        auto minf = mdia ? child(fd, *mdia, "minf") : std::nullopt;
        auto stbl = minf ? child(fd, *minf, "stbl") : std::nullopt;
        if (!stbl)
            return std::nullopt;
        auto ctts = child(fd, *stbl, "ctts");
        if (!ctts)
            return std::vector<int64_t>(samples, 0);
        uint8_t counts[8];
        if (ctts->end - ctts->payload < 8 || ::pread(fd, counts, 8, off_t(ctts->payload)) != 8)
            return std::nullopt;
        const uint64_t entries = be32(counts + 4);
        if (entries > DecompressionSession::kMaxSamples || entries * 8 > ctts->end - ctts->payload - 8)
            return std::nullopt;
        std::vector<uint8_t> table(size_t(entries) * 8);
        if (!table.empty() && ::pread(fd, table.data(), table.size(), off_t(ctts->payload + 8)) != ssize_t(table.size()))
            return std::nullopt;
        std::vector<int64_t> offsets;
        offsets.reserve(samples);
        for (size_t e = 0; e < entries; ++e) {
            const uint32_t count = be32(&table[e * 8]);
            const int64_t offset = int32_t(be32(&table[e * 8 + 4]));
            if (count > samples - offsets.size())
                return std::nullopt;
            offsets.insert(offsets.end(), count, offset);
        }
        if (offsets.size() != samples)
            return std::nullopt;
        return offsets;
    }
    return std::nullopt;
}

// The index lists every sample in decode order; display times are decode
// times, or decode times plus the track's composition offsets (which the
// index does not hold) and a constant shift. Either way the first packets
// read must agree. Fills the display times' offsets (empty: none).
bool indexUsable(AVFormatContext& format, int stream, const fnd::String& path, std::vector<int64_t>& displayOffsets)
{
    const AVStream& st = *format.streams[stream];
    if (!format.iformat || !std::strstr(format.iformat->name, "mov"))
        return false; // other demuxers index key frames only, or nothing
    const int count = avformat_index_get_entries_count(&st);
    if (count <= 0 || (st.nb_frames > 0 && st.nb_frames != count))
        return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || av_seek_frame(&format, stream, st.start_time != AV_NOPTS_VALUE ? st.start_time : 0, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    std::vector<std::pair<int64_t, int64_t>> read; // (decode, display) times
    while (int(read.size()) < std::min(count, kPacketsChecked) && av_read_frame(&format, packet.get()) >= 0) {
        if (packet->stream_index == stream)
            read.emplace_back(packet->dts, packet->pts);
        av_packet_unref(packet.get());
    }
    if (read.empty())
        return false;
    const bool plain = st.codecpar->video_delay == 0
        && std::all_of(read.begin(), read.end(), [](const auto& p) { return p.first == p.second; });
    displayOffsets.clear();
    if (!plain) {
        auto offsets = compositionOffsets(path, st.id, size_t(count));
        if (!offsets)
            return false;
        displayOffsets = std::move(*offsets);
    }
    // Each packet read has its entry's decode time and the display time foretold.
    const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(&st), 0);
    if (!first || read[0].second == AV_NOPTS_VALUE)
        return false;
    const int64_t shift = plain ? 0 : read[0].second - first->timestamp - displayOffsets[0];
    for (size_t k = 0; k < read.size(); ++k) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(&st), int(k));
        if (!e || read[k].first != e->timestamp)
            return false;
        if (!plain && read[k].second != e->timestamp + displayOffsets[k] + shift)
            return false;
    }
    for (int64_t& offset : displayOffsets)
        offset += shift;
    return true;
}

bool fromIndex(AVFormatContext& format, int stream, const fnd::String& path, const std::vector<int64_t>& displayOffsets,
    SampleTable& out, fnd::Ref<fnd::Error>* outError)
{
    const AVStream& st = *format.streams[stream];
    const size_t count = size_t(avformat_index_get_entries_count(&st));
    if (count > DecompressionSession::kMaxSamples)
        return fnd::Error::fill(outError, tableError(path, "has more samples than a table takes"));
    out.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(&st), int(i));
        if (!e)
            return fnd::Error::fill(outError, tableError(path, "has an index that cannot be read"));
        SampleInfo& s = out.samples[i];
        s.decodeTime = e->timestamp;
        s.displayTime = e->timestamp + (displayOffsets.empty() ? 0 : displayOffsets[i]);
        s.size = e->size;
        s.sync = e->flags & AVINDEX_KEYFRAME;
        if (i > 0)
            out.samples[i - 1].duration = s.decodeTime - out.samples[i - 1].decodeTime;
    }
    // The last sample lasts to the stream's end, else as long as the one before.
    SampleInfo& last = out.samples.back();
    const int64_t end = st.duration != AV_NOPTS_VALUE && st.duration > 0
        ? (st.start_time != AV_NOPTS_VALUE ? st.start_time : 0) + st.duration
        : AV_NOPTS_VALUE;
    const bool reordered = !displayOffsets.empty();
    last.duration = !reordered && end != AV_NOPTS_VALUE && end > last.decodeTime ? end - last.decodeTime
        : count > 1                                                              ? out.samples[count - 2].duration
                                                                                 : 0;
    return true;
}

// The picture coding type of an MPEG-1/2 video packet (1 I, 2 P, 3 B, 4 D;
// 0 when it holds no picture header).
int mpegPictureType(const uint8_t* data, int size)
{
    for (int i = 0; i + 5 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0)
            return (data[i + 5] >> 3) & 7;
    return 0;
}

// Program and transport streams stamp a display time only on the packets
// whose picture begins a packet of the container. The rest get what an MPEG
// video decoder shows them at: a B picture at its decode time, an I or P
// picture when the next I or P picture is decoded.
void fillMpegDisplayTimes(std::vector<SampleInfo>& samples, const std::vector<int>& types, const std::vector<bool>& stamped)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        if (stamped[i])
            continue;
        SampleInfo& s = samples[i];
        if (types[i] == 3) {
            s.displayTime = s.decodeTime;
            continue;
        }
        size_t next = i + 1;
        while (next < samples.size() && types[next] == 3)
            ++next;
        s.displayTime = next < samples.size() ? samples[next].decodeTime : s.decodeTime + std::max<int64_t>(s.duration, 1);
    }
}

// The timestamp to seek to for the stream's first packet: the earliest the
// demuxer indexes (a program stream's first picture decodes before the
// stream's start time, and a seek to that lands inside it).
int64_t firstSeekTime(const AVStream& st)
{
    int64_t t = st.start_time != AV_NOPTS_VALUE ? st.start_time : 0;
    if (avformat_index_get_entries_count(&st) > 0)
        if (const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(&st), 0))
            t = std::min(t, e->timestamp);
    return t;
}

} // namespace

uint64_t packetTail(const uint8_t* data, int size, int length)
{
    length = std::min({ length, size, kTailBytes });
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (const uint8_t* p = data + (size - length); p < data + size; ++p)
        hash = (hash ^ *p) * 0x100000001b3ull;
    return hash;
}

bool seekToFirstPacket(AVFormatContext& format, int stream)
{
    return av_seek_frame(&format, stream, firstSeekTime(*format.streams[stream]), AVSEEK_FLAG_BACKWARD) >= 0
        || av_seek_frame(&format, stream, firstSeekTime(*format.streams[stream]), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0;
}

namespace {

bool byScan(AVFormatContext& format, int stream, const fnd::String& path, SampleTable& out, fnd::Ref<fnd::Error>* outError)
{
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return fnd::Error::fill(outError, tableError(path, "out of memory"));
    const AVStream& st = *format.streams[stream];
    const bool mpegVideo = st.codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO || st.codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    seekToFirstPacket(format, stream);
    out.samples.clear();
    out.tails.clear();
    std::vector<int> types; // MPEG picture types
    std::vector<bool> stamped; // the packet carried its display time
    bool unstamped = false;
    while (av_read_frame(&format, packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if (out.samples.size() >= DecompressionSession::kMaxSamples)
                return fnd::Error::fill(outError, tableError(path, "has more samples than a table takes"));
            SampleInfo s;
            s.decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            s.displayTime = packet->pts != AV_NOPTS_VALUE ? packet->pts : s.decodeTime;
            if (s.decodeTime == AV_NOPTS_VALUE)
                s.decodeTime = s.displayTime = out.samples.empty() ? 0 : out.samples.back().decodeTime + 1;
            s.duration = packet->duration;
            s.size = packet->size;
            s.sync = packet->flags & AV_PKT_FLAG_KEY;
            out.samples.push_back(s);
            out.tails.push_back(packetTail(packet->data, packet->size, kTailBytes));
            if (mpegVideo) {
                types.push_back(mpegPictureType(packet->data, packet->size));
                stamped.push_back(packet->pts != AV_NOPTS_VALUE);
                unstamped |= !stamped.back();
            }
        }
        av_packet_unref(packet.get());
    }
    if (unstamped)
        fillMpegDisplayTimes(out.samples, types, stamped);
    return true;
}

} // namespace

bool buildSampleTable(AVFormatContext& format, int stream, int64_t startTime, const fnd::String& path, SampleTable& out,
    fnd::Ref<fnd::Error>* outError)
{
    out = SampleTable {};
    std::vector<int64_t> displayOffsets;
    out.fromIndex = indexUsable(format, stream, path, displayOffsets);
    if (out.fromIndex ? !fromIndex(format, stream, path, displayOffsets, out, outError)
                      : !byScan(format, stream, path, out, outError))
        return false;
    if (out.samples.empty())
        return fnd::Error::fill(outError, tableError(path, "has no video samples"));
    // Times count from the stream's start, as the track's media times do.
    for (SampleInfo& s : out.samples) {
        s.decodeTime -= startTime;
        s.displayTime -= startTime;
    }
    out.byDisplay.resize(out.samples.size());
    std::iota(out.byDisplay.begin(), out.byDisplay.end(), size_t(0));
    std::stable_sort(out.byDisplay.begin(), out.byDisplay.end(),
        [&](size_t a, size_t b) { return out.samples[a].displayTime < out.samples[b].displayTime; });
    return true;
}

} // namespace media::detail
