#pragma once
// LibRaw glue: the facts of a RAW file (sizes, orientation, colour data, the
// embedded preview and where it lies in the file) read once by a source's
// own decoder instance, and full decodes, each on an instance of its own, to
// camera-linear or rendered 16-bit RGB. Every LibRaw result is checked, its
// memory limit follows the library's decoded-byte limit, and sizes are
// checked against the library's limits before LibRaw unpacks anything.
// Ownership: RawFile owns its decoder instance. Threads: a RawFile is
// confined to its source's thread; decodeRawPixels may run on any thread.

#include "RawCache.hpp"
#include "RawSettings.hpp"
#include "SourceBytes.hpp"

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LibRaw;

namespace iio::detail {

struct RawFacts {
    size_t width = 0, height = 0;          ///< decoded size, full resolution, not turned
    size_t halfWidth = 0, halfHeight = 0;  ///< decoded size on the half-size path
    int orientation = 1;                   ///< EXIF orientation of the camera's flip
    unsigned colors = 3;
    float cameraMultipliers[4] = {};       ///< as-shot white balance multipliers
    float daylightMultipliers[4] = {};
    float rgbFromCamera[3][4] = {};        ///< balanced camera → linear sRGB
    float baselineExposure = 0;
    std::string make, model;
    fnd::Ref<fnd::Data> jpegPreview;       ///< the embedded JPEG preview, or null
    int64_t jpegPreviewOffset = -1;        ///< its offset in the file when found there (SOI checked)
    size_t bitmapPreviewWidth = 0, bitmapPreviewHeight = 0;
    fnd::Ref<fnd::Data> bitmapPreview;     ///< an embedded RGB8 preview, or null
};

class RawFile {
public:
    RawFile();
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    /// Identifies the file and reads its facts; false with an error naming it.
    bool open(const SourceBytes& bytes, fnd::Ref<fnd::Error>* outError);
    const RawFacts& facts() const noexcept { return facts_; }

private:
    std::unique_ptr<LibRaw> processor_;
    RawFacts facts_;
};

/// Decodes the file with `settings` into pixels of exactly width × height;
/// null when LibRaw fails or gives another size.
RawDecodeCache::Pixels decodeRawPixels(const SourceBytes& bytes, const RawDecodeSettings& settings, size_t width,
    size_t height);

/// The CIE xy chromaticity of the as-shot white: the camera's neutral (the
/// inverse of its multipliers) through its colour matrix. D65 when the facts
/// carry no usable colour data.
void rawWhitePoint(const RawFacts& facts, double& x, double& y);
/// The camera matrix (XYZ → camera, row-major 3 × 3, D65 white mapping to
/// the camera's daylight response); false for cameras of other than three colours.
bool rawCameraMatrix(const RawFacts& facts, double matrix[9]);

} // namespace iio::detail
