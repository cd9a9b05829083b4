#pragma once
// Page geometry: the default row length of an engine raster (rows padded to
// a multiple of 64 bytes) and the byte size of a raster. Sizes are computed
// in 64 bits and saturate instead of wrapping, so a caller can tell a raster
// that does not fit the 32-bit size fields of a cache page
// (DGPageBytesFitBacking) and refuse it.
// Ownership: plain functions over values.
// Threads: pure functions.

#include "ostrite/core/geometry/DGGeometry.hpp"

#include <cstdint>

/// Default row bytes for the rectangle's width in `format`: the row of
/// (bits per component x components) / 8 bytes per pixel rounded up to a
/// multiple of 64. Only the rectangle's size is read. UINT64_MAX when the
/// product overflows.
uint64_t bytesPerRowForRectAndFormat(DGRect_st rect, int format) noexcept;

/// `bytesPerRow` x the rectangle's height; a `bytesPerRow` of 0 stands for
/// the default row bytes. UINT64_MAX when the product overflows.
uint64_t bytesForRectAndFormat(DGRect_st rect, int format, uint64_t bytesPerRow) noexcept;

/// The largest byte count a page's 32-bit size fields hold once it is
/// rounded up to whole virtual-memory pages.
uint64_t DGMaximumPageBytes() noexcept;

/// True when `bytes` can be a page's required size (it fits DGMaximumPageBytes).
inline bool DGPageBytesFitBacking(uint64_t bytes) noexcept { return bytes <= DGMaximumPageBytes(); }
