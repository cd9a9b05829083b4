#pragma once
// The raster arithmetic the image page classes share: a page's row bytes and
// required size for a request, and where an area lies in a page's raster.
// All sizes are computed in 64 bits.
// Threads: pure functions.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

class DGImageRequest;

namespace dgpages {

/// Row bytes and required size of a page for a request. False when either
/// does not fit the page's 32-bit fields.
bool pageSizesForRequest(DGImageRequest& request, uint32_t* rowBytes, uint32_t* requiredSize);

/// The part of `area` inside `roi` and the byte offset of its first pixel in
/// a raster of `roi` with rows `bpr` apart; false when empty or when the
/// part's rows do not lie inside `capacity` bytes.
bool pageAreaInRaster(DGRect_st area, DGRect_st roi, uint64_t pixelBytes, uint64_t bpr, uint64_t capacity,
    DGRect_st* part, uint64_t* offset);

} // namespace dgpages
