#pragma once
// Rank filters of the smallest square windows (3 × 3 and 5 × 5) by selection
// networks on vectors of samples, for the kernels that serve them: the 8-bit
// circular kernel and the 13x9 kernels. The result equals the histogram and
// ordinal-transform walks exactly: the k-th smallest sample of each window
// (floats in the total order of their bit patterns, −0.0 below +0.0).
// AVX-512 (64-byte vectors, for the 5 × 5 windows) or AVX2 is used when the
// processor has it, the portable form (SSE2 on x86-64) otherwise; the lanes
// never interact, so the result does not depend on the vector width.
// Threads: pure functions over the caller's views.

#include "ostrite/repair/CGrNavigator.hpp"

#include <cstdint>

namespace median_detail {

/// Sample kinds of the network path.
enum class SmallKind : uint8_t { U8, U16, F32 };

/// Instruction sets of the network path, narrowest first.
enum class SmallIsa : uint8_t { Base, Avx2, Avx512 };

/// The widest set this processor runs (Base off x86).
SmallIsa smallWidestIsa() noexcept;

/// Whether the network path serves a square window of radius r at rank k.
constexpr bool smallSquareServes(int r, uint32_t k) noexcept
{
    return (r == 1 || r == 2) && k < uint32_t((2 * r + 1) * (2 * r + 1));
}

/// dst(x, y) = the k-th smallest of src(x .. x + 2r, y .. y + 2r), for a
/// radius and rank that smallSquareServes accepts; src covers dst plus 2r on
/// each axis and both have pixels of one to four interleaved samples of the
/// kind's size (each channel filtered on its own).
void smallSquareRank(const CGrNavigator& src, const CGrNavigator& dst, int r, uint32_t k, SmallKind kind) noexcept;
/// The same on no set wider than `most` (so that tests compare the sets).
void smallSquareRank(const CGrNavigator& src, const CGrNavigator& dst, int r, uint32_t k, SmallKind kind,
                     SmallIsa most) noexcept;

} // namespace median_detail
