// Sample tables from the demuxer's index, else by a demux-only scan.

#include "SampleTable.hpp"

#include "FileMedia.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace media::detail {
namespace {

// Lists the samples of one stream with their times, sizes and sync flags, plus an order by display
// time. buildSampleTable lets indexUsable judge the demuxer's index, then fills the table through
// fromIndex or, if the index fails that test, through byScan, which reads the packets themselves.
// These steps share one format context, so a build moves its read position.
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

fnd::Ref<fnd::Error> tableError(const fnd::String& path, std::string_view fault)
{
    return movieError(path, fault, kMovieErrorDecode);
}

// Packets read at the start that must show display time = decode time
// before the index is trusted for display times.
constexpr int kPacketsChecked = 16;

// The index lists every sample, in decode order, and no packet read shows
// a display time other than its decode time.
bool indexUsable(AVFormatContext& format, int stream)
{
    const AVStream& st = *format.streams[stream];
    if (!format.iformat || !std::strstr(format.iformat->name, "mov"))
        return false; // other demuxers index key frames only, or nothing
    const int count = avformat_index_get_entries_count(&st);
    // A count that differs from the stream's frame count means the index does not match the
    // samples, and a video delay means reordered frames, whose display times the index does not
    // hold. An nb_frames of 0 means unknown and is not compared.
    if (count <= 0 || (st.nb_frames > 0 && st.nb_frames != count) || st.codecpar->video_delay > 0)
        return false;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet || av_seek_frame(&format, stream, st.start_time != AV_NOPTS_VALUE ? st.start_time : 0, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // Only packets of this stream count toward the 16. Running out of packets ends the check
    // without failing it, so a stream of 5 samples passes if all 5 agree.
    for (int seen = 0; seen < kPacketsChecked && av_read_frame(&format, packet.get()) >= 0;) {
        const bool ours = packet->stream_index == stream;
        const bool reordered = ours && packet->pts != packet->dts;
        // The comparison is made before this call because unreferencing resets the packet's
        // fields.
        av_packet_unref(packet.get());
        if (reordered)
            return false;
        seen += ours;
    }
    return true;
}

// Call this only after indexUsable has returned true: that ensures at least one entry, which
// back() below needs.
bool fromIndex(AVFormatContext& format, int stream, const fnd::String& path, SampleTable& out, fnd::Ref<fnd::Error>* outError)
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
        s.decodeTime = s.displayTime = e->timestamp;
        s.size = e->size;
        s.sync = e->flags & AVINDEX_KEYFRAME;
        // A duration is the gap to the next decode time, so it is filled in one step late: times
        // 0, 100 and 250 give 100 and 150.
        if (i > 0)
            out.samples[i - 1].duration = s.decodeTime - out.samples[i - 1].decodeTime;
    }
    // The last sample lasts to the stream's end, else as long as the one before.
    SampleInfo& last = out.samples.back();
    const int64_t end = st.duration != AV_NOPTS_VALUE && st.duration > 0
        ? (st.start_time != AV_NOPTS_VALUE ? st.start_time : 0) + st.duration
        : AV_NOPTS_VALUE;
    // With a last decode time of 250, an end of 400 gives 150. An end of 250 or less is ignored
    // and the previous duration is repeated, or 0 is used for a lone sample.
    last.duration = end != AV_NOPTS_VALUE && end > last.decodeTime ? end - last.decodeTime
        : count > 1                                               ? out.samples[count - 2].duration
                                                                  : 0;
    return true;
}

bool byScan(AVFormatContext& format, int stream, const fnd::String& path, SampleTable& out, fnd::Ref<fnd::Error>* outError)
{
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return fnd::Error::fill(outError, tableError(path, "out of memory"));
    const AVStream& st = *format.streams[stream];
    // The probe in indexUsable may have consumed packets, so the scan first seeks back to the
    // start.
    av_seek_frame(&format, stream, st.start_time != AV_NOPTS_VALUE ? st.start_time : 0, AVSEEK_FLAG_BACKWARD);
    out.samples.clear();
    while (av_read_frame(&format, packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            if (out.samples.size() >= DecompressionSession::kMaxSamples)
                return fnd::Error::fill(outError, tableError(path, "has more samples than a table takes"));
            SampleInfo s;
            // Either time stands in for the other when one is missing. With both missing, the
            // sample goes one unit after the previous decode time, or at 0 if it is the first.
            s.decodeTime = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            s.displayTime = packet->pts != AV_NOPTS_VALUE ? packet->pts : s.decodeTime;
            if (s.decodeTime == AV_NOPTS_VALUE)
                s.decodeTime = s.displayTime = out.samples.empty() ? 0 : out.samples.back().decodeTime + 1;
            s.duration = packet->duration;
            s.size = packet->size;
            s.sync = packet->flags & AV_PKT_FLAG_KEY;
            out.samples.push_back(s);
        }
        av_packet_unref(packet.get());
    }
    return true;
}

} // namespace

bool buildSampleTable(AVFormatContext& format, int stream, int64_t startTime, const fnd::String& path, SampleTable& out,
    fnd::Ref<fnd::Error>* outError)
{
    out = SampleTable {};
    out.fromIndex = indexUsable(format, stream);
    if (out.fromIndex ? !fromIndex(format, stream, path, out, outError) : !byScan(format, stream, path, out, outError))
        return false;
    if (out.samples.empty())
        return fnd::Error::fill(outError, tableError(path, "has no video samples"));
    // Times count from the stream's start, as the track's media times do.
    for (SampleInfo& s : out.samples) {
        s.decodeTime -= startTime;
        s.displayTime -= startTime;
    }
    out.byDisplay.resize(out.samples.size());
    // The entries are positions in samples: display times 0, 300, 100, 200 give the order 0, 2, 3,
    // 1. Equal times keep decode order because the sort is stable.
    std::iota(out.byDisplay.begin(), out.byDisplay.end(), size_t(0));
    std::stable_sort(out.byDisplay.begin(), out.byDisplay.end(),
        [&](size_t a, size_t b) { return out.samples[a].displayTime < out.samples[b].displayTime; });
    return true;
}

} // namespace media::detail
