#pragma once
// The sample table of one video stream: from the demuxer's index when it
// lists every sample (MOV and MP4), display times taken from the track's
// composition offsets ('ctts', which the index does not hold) and checked
// against the first packets read; else from one demux-only scan of the
// packets from the stream's first picture on (MPEG pictures whose packet
// carries no display time get the one the decoder shows them at). Times count from the stream's start; at most
// DecompressionSession::kMaxSamples entries.

#include "fnd/Error.hpp"
#include "fnd/String.hpp"
#include "media/VideoDecode.hpp"

#include <cstdint>
#include <vector>

struct AVFormatContext;

namespace media::detail {

struct SampleTable {
    std::vector<SampleInfo> samples; ///< decode order
    std::vector<size_t> byDisplay; ///< sample indexes in display order
    bool fromIndex = false;
    /// Scanned tables: a fingerprint of each sample's last bytes
    /// (packetTail), which names its packet after a seek, where the demuxer
    /// may hand it out with bytes of the picture before it in front.
    std::vector<uint64_t> tails;
};

/// The fingerprint of the last `length` bytes of `data` (at most
/// kTailBytes; fewer when `size` is smaller).
inline constexpr int kTailBytes = 1024;
uint64_t packetTail(const uint8_t* data, int size, int length);

/// Moves the demuxer before `stream`'s first packet, where the scan
/// started: packets read from here come in the table's order.
bool seekToFirstPacket(AVFormatContext& format, int stream);

/// Builds the table of `stream` (whose start time is `startTime`); false
/// with an error naming `path` for no samples or too many. Leaves the
/// demuxer at an unknown place (seek before reading).
bool buildSampleTable(AVFormatContext& format, int stream, int64_t startTime, const fnd::String& path, SampleTable& out,
    fnd::Ref<fnd::Error>* outError);

} // namespace media::detail
