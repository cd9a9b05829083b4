#pragma once
// The strip histogram over unique indices shared by the 16x128, 32x128 and
// 16x96 kernels (Hist16x128.cpp): one code byte per index telling which
// columns of the strip hold it, and per column a position and a below count.
// Threads: one strip at a time on a task's own histogram.

#include "ostrite/repair/median/CMedian.hpp"

#include <cstdint>

namespace median_detail {

struct Hist16x128 {
    uint16_t positions[128];  ///< per column: start of the group where its last read ended
    uint16_t below[128];      ///< per column: window indices below its position
    uint16_t spare[256];      ///< unused; keeps the slice layout of the kernels
    uint8_t guardLow[256];
    uint8_t code[65536];      ///< membership code of each index (0: absent)
    uint8_t guardHigh[256];
};
static_assert(sizeof(Hist16x128) == 67072);

/// Whether the source tile covers the destination with its border and gives
/// indices that fit 16 bits (at most the window's count + 65,535 samples).
bool indexTileFits(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst) noexcept;

/// Filters a tile of indices (source (W + 2r) × (H + 2r), destination W × H) in
/// strips of stripWidth columns (a multiple of 16, at most 128 and 2r); the
/// last strip is moved left to end at W and writes only the columns its
/// neighbour did not. Outputs are indices; largest stands for everything
/// above the coded ones.
void filterIndexTile(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst, Hist16x128* hist,
                     uint32_t largest, int stripWidth);

/// Whether the strips run on AVX2 (the default where the processor has it) or
/// on the baseline vectors; results are the same. For tests of both builds.
void setStripVectorsWide(bool wide) noexcept;

} // namespace median_detail
