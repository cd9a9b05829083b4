#pragma once
// Quarter-turn rotation of 8-bit page rasters (ARGB8, RGBA8 and RGB8 pages):
// the pixels are turned in a 4-byte-per-pixel scratch raster (RGB8 rows are
// widened with opaque alpha first) and stored back into a page's rows in the
// page's own format. Internal to the pages.
// Ownership: the rotated raster owns its bytes; source and destination
// memory are the caller's, borrowed for the call.
// Threads: pure functions over the memory they are given.

#include "ostrite/core/formats/DGImageData.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace pages_detail {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

/// A 4-byte-per-pixel raster: rows padded to a multiple of 64 bytes.
struct RotatedRaster {
    std::unique_ptr<uint8_t, FreeDeleter> bytes;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t rowBytes = 0;
};

/// True for the formats whose pages rotate: ARGB8, RGB8 and RGBA8.
bool formatRotates(int format) noexcept;

/// Turns `source` (width x height pixels of `format`, rows `rowBytes` apart)
/// by `quarters` quarter turns counter-clockwise into `out`, whose rows are
/// the default 4-byte row bytes of the turned width. False (out untouched)
/// for formats that do not rotate, empty or oversized rasters, a failed
/// allocation or a failed turn.
bool rotateRasterByQuarters(const DGImageData& source, int quarters, RotatedRaster* out);

/// Writes `raster` into `destination` (rows `destinationRowBytes` apart) in
/// `format`: RGB8 drops the alpha byte, the 4-byte formats copy the pixels of
/// each row. The caller has checked that the destination holds raster.height
/// rows of at least the pixels of a row.
bool storeRotatedRaster(const RotatedRaster& raster, int format, uint8_t* destination, uint64_t destinationRowBytes);

} // namespace pages_detail
