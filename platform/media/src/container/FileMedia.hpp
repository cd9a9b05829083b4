#pragma once
// FileMedia: one movie file opened for its streams. It probes the file once
// (kinds, time bases, lengths, sizes) and keeps its demuxer. Pictures are
// decoded by decompression sessions (VideoDecode.hpp) and sound streams read
// through AudioReader, each of which opens the file anew (openMovieDemuxer).
// Ownership: reference counted; every track over one of its streams holds
// it, so the file stays open while any track refers to it.
// Threads: thread-safe; the stream facts are immutable after creation.

#include "media/MovieError.hpp"
#include "media/Track.hpp"

#include "cg/Image.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;

namespace media::detail {

/// Opens `path` as a local movie file for demuxing: the file protocol only
/// and the movie containers only, so that no name inside the file can make
/// the demuxer open other files or URLs. The library's status (< 0: failed).
int openMovieDemuxer(const fnd::String& path, AVFormatContext** out);

/// What the file says of one stream. Media units: frames at the sample rate
/// for sound, the stream's time base (num / den seconds) otherwise.
struct StreamFacts {
    MovieTrackKind kind = MovieTrackKind::Other;
    std::string_view mediaType; ///< QTMediaType… or ""
    int64_t timeBaseNum = 1;
    int64_t timeBaseDen = 1;
    int64_t length = -1; ///< media units; -1 unknown
    int64_t startTime = 0; ///< stream time base units (added to media time for seeking)
    int sampleRate = 0;
    int channels = 0;
    int width = 0; ///< display size (sample aspect ratio applied)
    int height = 0;
    /// The colour tags of a video stream (ISO/IEC 23091-2 codes; 2: unspecified).
    int primaries = 2, transfer = 2, matrix = 2;
    /// The decoder's short name ("h264", "mjpeg", ...).
    std::string codec;
    /// The display matrix a, b, c, d (16.16) and tx, ty (16.16), as stored.
    int32_t displayMatrix[6] = { 65536, 0, 0, 65536, 0, 0 };
    int32_t mediaScale() const noexcept;
};

fnd::Ref<fnd::Error> movieError(const fnd::String& path, std::string_view fault, int64_t code);
std::string movieLibraryErrorText(int code);

class FileMedia final : public fnd::Object {
public:
    /// Opens and probes `path`; null with an error naming the file.
    static fnd::Ref<FileMedia> open(const fnd::String& path, fnd::Ref<fnd::Error>* outError);

    const fnd::String& path() const noexcept { return path_; }
    const std::vector<StreamFacts>& streams() const noexcept { return streams_; }
    /// The container's length in microseconds; -1 unknown.
    int64_t containerLength() const noexcept { return containerLength_; }

    /// Lets the demuxer drop (or keep) a stream's packets.
    void setStreamDiscarded(int stream, bool discarded);

    ~FileMedia() override;

private:
    FileMedia();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    fnd::String path_;
    std::vector<StreamFacts> streams_;
    int64_t containerLength_ = -1;
};

} // namespace media::detail
