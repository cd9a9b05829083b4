#pragma once
// The windowed ordinal transform of the float large-window kernel by buckets
// of the sort key's top 16 bits (WindowedRanks.cpp). Image tiles hold few
// distinct values per bucket, so most buckets need no sorting: a bucket whose
// samples share one key numbers them in scan order, as the stable sort would.
// Buckets wholly below or above the window of kept ranks are folded without
// sorting; the others holding several keys are sorted by their low 16 bits.
// Threads: one tile at a time on a task's own buffers.

#include "ostrite/repair/median/CMedian.hpp"

#include <cstdint>
#include <cstring>

namespace median_detail {

/// Float sort key: unsigned order of keys is the total order of the bit
/// patterns (negatives below positives, −0.0 just below +0.0).
inline uint32_t floatKey(float f) noexcept
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u ^ (uint32_t(int32_t(u) >> 31) | 0x80000000u);  // all bits when negative, else the sign
}

/// Ranks and the window's value table exactly as the windowed transform gives
/// them; false (nothing written that the full sort does not rewrite) when a
/// bucket to sort is larger than the buffers hold.
bool windowedRanksByBuckets(const CMedian::NavF& src, const CMedian::Nav16& ranks, CMedian::Bufs32x128* bufs,
                            uint32_t skip) noexcept;

} // namespace median_detail
