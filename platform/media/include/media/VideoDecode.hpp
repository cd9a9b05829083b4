#pragma once
// Video decoding for the movie frames of the renderer and the movie server:
// a track's sample table, a decompression session feeding samples in
// decode order to the decoder, and a visual context holding the frames
// that come out, converted at the context's target size into BGRA8 or
// XRGB8 (a pad byte, then R, G, B) memory from its allocator, so that each
// frame starts at the first byte of a buffer the allocator returned.
// A pixel buffer gives its memory back to the allocator only when its last
// reference goes. The display matrix becomes the transform m11 = a,
// m12 = -b, m21 = -c, m22 = d, tX, tY (each / 65536); a quarter turn swaps
// the natural width and height.
// Decoders outside the in-process list (h264, hevc, mpeg4, mpeg1video,
// mpeg2video, mjpeg, prores, dvvideo, vp8, vp9, av1, png) answer -2098 (a
// needed decoder is not thread-safe: decode in the server);
// MEDIA_OUT_OF_PROCESS_DECODE=all sends every codec there, =none none.
// Ownership: the session holds its own reader of the track's file and its
// visual context; pixel buffers live as long as their references.
// A context may also ask for frames turned and flipped by the display
// matrix (quarter, half and three-quarter turns, mirrors), and for a colour
// space other than sRGB, into which the decoded sRGB pixels are converted.
// Sample tables come from the demuxer's index when it lists every sample
// (MOV and MP4; display times of reordered frames from the track's
// composition offsets), else from one demux-only scan of the file.
// Threads: a session and its context are confined to one thread at a time;
// pixel buffers may be released on any thread (the allocator must allow it).

#include "media/Track.hpp"

#include "cg/ColorSpace.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace media {

namespace detail {
struct DecodeAccess;
}

/// A needed decoder is not thread-safe (decode out of process).
inline constexpr int32_t kMediaNotThreadSafeErr = -2098;

enum class PixelLayout {
    BGRA8, ///< B, G, R, A bytes (alpha 255)
    XRGB8, ///< a pad byte, then R, G, B (pixel format 32)
    ARGB8, ///< A (255), R, G, B
};

/// Memory for frames: `allocate` answers `bytes` bytes or null; `release`
/// takes back what it gave.
class FrameAllocator {
public:
    virtual ~FrameAllocator() = default;
    virtual void* allocate(size_t bytes) = 0;
    virtual void release(void* base) = 0;
};

class PixelBuffer final : public fnd::Object {
    FND_CLASS(PixelBuffer, fnd::Object)
public:
    uint8_t* base() const noexcept { return base_; }
    size_t rowBytes() const noexcept { return rowBytes_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    PixelLayout layout() const noexcept { return layout_; }
    /// The frame's display time in media units.
    int64_t displayTime() const noexcept { return time_; }
    ~PixelBuffer() override;

private:
    friend class VisualContext;
    friend class DecompressionSession;
    PixelBuffer() = default;
    uint8_t* base_ = nullptr;
    size_t rowBytes_ = 0;
    int width_ = 0, height_ = 0;
    PixelLayout layout_ = PixelLayout::BGRA8;
    int64_t time_ = 0;
    FrameAllocator* allocator_ = nullptr; // null: our own memory
};

struct VisualContextOptions {
    int width = 0; ///< 0: the track's (turned) natural size
    int height = 0;
    PixelLayout layout = PixelLayout::BGRA8;
    /// The frames' colour space; null or sRGB: as decoded (the sources' BT.709
    /// primaries are sRGB's), else converted into it (gray: Y in R, G and B).
    fnd::Ref<cg::ColorSpace> colorSpace;
    FrameAllocator* allocator = nullptr; ///< not owned; null: our own memory
    /// Frames turned and flipped by the track's display matrix, so that they
    /// show upright as they are (the transform is then not to be applied
    /// again); width and height are the turned frame's. Matrices that are no
    /// quarter turn or mirror are left unapplied.
    bool orient = false;
};

/// One sample of a video track: times in media units (decode order).
struct SampleInfo {
    int64_t decodeTime = 0;
    int64_t displayTime = 0;
    int64_t duration = 0;
    int64_t size = 0;
    bool sync = false;
    bool droppable = false; ///< always false: known only after reading
};

/// The display matrix as a transform.
struct DisplayTransform {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tX = 0, tY = 0;
    /// Row 0, column 1 is not 0: the picture turns by a quarter.
    bool quarterTurn = false;
};

class VisualContext final : public fnd::Object {
    FND_CLASS(VisualContext, fnd::Object)
public:
    static fnd::Ref<VisualContext> create(const VisualContextOptions& options);
    const VisualContextOptions& options() const noexcept { return options_; }
    /// A frame came since the last copyImage.
    bool isNewImageAvailable() const noexcept { return fresh_; }
    /// The current frame (the latest at or before the display time set); null before the first.
    fnd::Ref<PixelBuffer> copyImage();
    /// Nothing to do: frames arrive as samples decode.
    void task() { }

private:
    friend class DecompressionSession;
    VisualContext() = default;
    VisualContextOptions options_;
    fnd::Ref<PixelBuffer> current_;
    bool fresh_ = false;
    /// A new buffer from the allocator (null with an error when it answers null).
    fnd::Ref<PixelBuffer> newBuffer(int width, int height, fnd::Ref<fnd::Error>* outError);
};

class DecompressionSession {
public:
    /// The largest sample table taken.
    static constexpr size_t kMaxSamples = 1000000;
    static constexpr int kMaxSide = 16384;

    /// A session for the first enabled video track's media of a file
    /// movie, delivering into `context`. Null with an error (code
    /// kMediaNotThreadSafeErr for a codec decoded out of process).
    /// `decoderThreads`: the decoder's own threads (1: the calling thread
    /// alone; 0: as many as the decoder picks for the machine; 1 under
    /// ThreadSanitizer, which cannot see the codec library's own hand-overs).
    static std::unique_ptr<DecompressionSession> create(const Track& track, fnd::Ref<VisualContext> context,
        fnd::Ref<fnd::Error>* outError, int decoderThreads = 1);
    /// kMediaNotThreadSafeErr when the track's codec is decoded out of process, else 0.
    static int32_t outOfProcessStatus(const Track& track);
    ~DecompressionSession();

    int32_t mediaTimeScale() const noexcept;
    const std::vector<SampleInfo>& samples() const noexcept;
    /// The sample (decode-order index) shown at a display time: the last one
    /// starting at or before it; the first before the start, the last past the end.
    size_t sampleAtDisplayTime(int64_t time) const;
    /// The sync sample at or before a sample.
    size_t syncSampleAtOrBefore(size_t sample) const;
    DisplayTransform transform() const noexcept;
    /// The natural size, width and height swapped for a quarter turn.
    int naturalWidth() const noexcept;
    int naturalHeight() const noexcept;

    /// Decodes what showing `time` needs and makes that frame the context's
    /// current one: nothing when it is already current, the following
    /// samples for a later time, from the sync sample for an earlier one.
    bool showDisplayTime(int64_t time, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Samples given to the decoder so far.
    int64_t decodedSampleCount() const noexcept;
    /// The sample table came from the demuxer's index (no scan of the file).
    bool samplesFromIndex() const noexcept;

private:
    friend struct detail::DecodeAccess;
    DecompressionSession();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media
