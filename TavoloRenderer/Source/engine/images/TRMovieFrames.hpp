#pragma once
// The movie side of an image record (the image manager's MovieSupport
// section): what a movie decoded in this process keeps between requests
// (its decompression session, the last decoded and the prefetched sample)
// and what a movie decoded by the frame server keeps (its key, whether the
// server took it, the shared buffers mapped for live images and their
// counts). Frames leave as qc images over BGRA8 memory in sRGB (colour
// space index 2), turned by the track's display transform when it is a
// quarter turn or a mirror (other matrices are left unapplied, as the
// media stand-in leaves them).
// Errors: null or false as each function says; a movie the server refuses is
// given up (no more frames).
// Ownership: the record owns its movie state; images over server buffers
// hold the record until their mapping entry is let go.
// Threads: every field is guarded by the record's lock.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Image.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ipc {
class FrameMapping;
}
namespace media {
class DecompressionSession;
class Movie;
class PixelBuffer;
class Track;
class VisualContext;
}

/// A display transform as whole pixel steps: (x, y) of the source picture,
/// rows top first, goes to (a x + c y, b x + d y), moved back to start at 0.
struct TR_EXPORT TRFrameTurn {
    int a = 1, b = 0, c = 0, d = 1;
    bool isIdentity() const noexcept { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool swapsSides() const noexcept { return a == 0; }
    /// The turn of a transform record (m12 = -b, m21 = -c); none for a
    /// matrix that is no quarter turn or mirror.
    static std::optional<TRFrameTurn> ofTransform(const fnd::AffineRecord& transform);
};

/// Which pixels a source frame holds.
enum class TRFramePixels { BGRA8, XRGB8 };

/// A new image of the frame's pixels, turned, as BGRA8 in sRGB (alpha 255);
/// null for a size outside 1…16384 or rows shorter than the pixels.
/// `released` (optional) runs once, when the image's pixels go.
TR_EXPORT fnd::Ref<qc::Image> TRMovieFrameImageCopy(const uint8_t* base, size_t rowBytes, int width, int height,
    TRFramePixels pixels, const TRFrameTurn& turn, std::function<void()> released = {});

/// A frame reply of the server, checked: every field of its type, the name
/// 30 upper-case hexadecimal digits (the pattern the server is told to
/// use), sides 1…16384, rowBytes ≥ 4 × width, rowBytes × height ≤ size,
/// an affine transform when there is one.
struct TRFrameReply {
    std::string name;
    size_t size = 0, rowBytes = 0;
    int width = 0, height = 0;
    std::optional<fnd::AffineRecord> affineTransform;
};
/// The reply checked, or none with the reason.
TR_EXPORT std::optional<TRFrameReply> TRCheckFrameReply(const fnd::Dictionary& reply, std::string* why);

/// Bytes of a shared buffer mapped read-only (the real one over ipc's
/// mapping; tests and the fuzzer make their own).
class TRMappedFrameBuffer {
public:
    virtual ~TRMappedFrameBuffer() = default;
    virtual const uint8_t* bytes() const = 0;
    virtual size_t size() const = 0;
};

/// What a movie decoded in this process keeps.
struct TR_EXPORT TRInProcessMovie {
    fnd::Ref<media::Movie> movie;
    fnd::Ref<media::Track> track;
    fnd::Ref<media::VisualContext> visualContext;
    std::unique_ptr<media::DecompressionSession> session;
    std::optional<fnd::AffineRecord> affineTransform; // absent for the identity
    TRFrameTurn turn;
    uint64_t lastFrameSampleNumber = 0; // 1-based; 0: none yet
    fnd::Ref<media::PixelBuffer> nextFrame;
    uint64_t nextFrameSampleNumber = 0;
    ~TRInProcessMovie();
};

/// What a movie decoded by the frame server keeps.
struct TR_EXPORT TRServerMovie {
    std::string key; // the decimal text of a process-wide counter
    std::string path;
    TRFloatSize fittedSize;
    bool configured = false; // the server answered YES
    bool gaveUp = false; // refused, or the server went: no more frames
    struct Mapping {
        std::unique_ptr<TRMappedFrameBuffer> mapping;
        uint32_t retainCount = 0;
    };
    std::map<std::string, Mapping, std::less<>> mappings; // by buffer name
    /// The mapping for `reply`: the entry under its name counted once more,
    /// else a new entry from `open` (null: none made). Null as well when
    /// the kept mapping is smaller than the reply says.
    const TRMappedFrameBuffer* retainMapping(
        const TRFrameReply& reply, const std::function<std::unique_ptr<TRMappedFrameBuffer>()>& open);
    /// One image over `name` went: the entry's count down, the entry out
    /// with its last (handed back, to be let go outside the record's lock).
    /// False when no entry has that name.
    bool releaseMapping(std::string_view name, std::unique_ptr<TRMappedFrameBuffer>* unmapped);
    ~TRServerMovie();
};

/// A fresh movie key: the decimal text of a process-wide 64-bit counter.
TR_EXPORT std::string TRNextMovieKey();
