#pragma once
// The pixel protocols of the engine's images, providers and cache pages:
//   DGImageDataProvider         reads pixels: a rectangle into a caller's
//                               buffer, a read-only processor over an area, a
//                               byte streamer over the pixels;
//   DGMutableImageDataProvider  writes them: a caller's pixels into an area, a
//                               read-write processor over an area, and the
//                               copy-on-write reset of tiled providers;
//   DGImageDataInputStreamer    a byte stream over an image's pixels, row by
//                               row in the layout of a DGImageData record.
// Both extend the pixel sources of pixel access (extent, format and the
// processor calls). Beside the pixel operations DGImageDataProvider answers
// what a cache page needs to draw a source into itself (rotation, colour
// space and a Core Graphics image over the pixels); their defaults are the
// neutral answers of a source that has none of them.
// Rectangles are in the source's own pixel grid: origin top left, rows
// downward, whole pixels.
// Ownership: the protocols hold nothing. Processors and buffers passed in are
// borrowed for the call. New streamers and images are the caller's (Ref).
// Threads: as each adopting class says.

#include "corwick/files/XTStream.hpp"
#include "ostrite/core/color/DGColorSpace.hpp"
#include "ostrite/core/formats/DGImageData.hpp"
#include "ostrite/core/geometry/DGGeometry.hpp"
#include "ostrite/core/pixels/DGImageProcessor.hpp"

#include "cg/Image.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

/// A byte stream over an image's pixels (an XTIStream that also names the
/// layout it delivers). Readers bracket their reads with lock() and unlock().
/// Thrown by a Core Image provider callback (which returns nothing) when the
/// pixels asked for could not be read, so that the render asking for them
/// fails (the evaluator catches it and fails the render) in place of drawing
/// a transparent tile as if it were done.
struct DGTileReadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Logs that `who` could not provide `rect` and throws DGTileReadFailure.
[[noreturn]] void DGFailTileRead(std::string_view who, DGRect_st rect);

class DGImageDataInputStreamer : public fnd::Object, public XTIStream {
    FND_CLASS(DGImageDataInputStreamer, fnd::Object)
    /// The layout of the delivered bytes; valid while the streamer lives.
    virtual const DGImageData* imageData() const = 0;

protected:
    DGImageDataInputStreamer() = default;
    ~DGImageDataInputStreamer() override = default;
};

class DGImageDataProvider : public virtual DGPixelSource {
public:
    /// Copies the pixels of `rect` into `destination`, rows `bytesPerRow`
    /// apart, in the source's own format; false when nothing was copied.
    [[nodiscard]] virtual bool provideImageData(void* destination, size_t bytesPerRow, const DGRect_st* rect) = 0;
    /// A new streamer over the pixels for the layout `imageData`; null when none can be made.
    virtual fnd::Ref<DGImageDataInputStreamer> newImageDataInputStreamerForImageData(const DGImageData* imageData) = 0;

    // What a page reads of a source it draws (neutral answers by default).
    /// Degrees (0).
    virtual int64_t rotation() const { return 0; }
    /// The colour space of the pixels (none).
    virtual fnd::Ref<DGColorSpace> colorSpace() const { return nullptr; }
    /// A new Core Graphics image over the pixels, the caller's (none).
    virtual fnd::Ref<cg::Image> newStreamingCGImage() { return nullptr; }

protected:
    ~DGImageDataProvider() = default;
};

class DGMutableImageDataProvider : public DGMutablePixelSource {
public:
    /// Copies the caller's pixels (rows `sourceRowBytes` apart) into `area`.
    virtual void setPixelsForArea(DGRect_st area, const void* source, size_t sourceRowBytes) = 0;
    /// Tiled providers copy each tile again on its next write; others do nothing.
    virtual void resetCopyOnWriteFlag() = 0;

protected:
    ~DGMutableImageDataProvider() = default;
};
