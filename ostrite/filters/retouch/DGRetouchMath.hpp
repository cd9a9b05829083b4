#pragma once
// Small numeric helpers of the retouching code: conversions of floating
// values to integers that never overflow (values outside the 64-bit range
// saturate, NaN becomes 0), and row lengths rounded up to an alignment.
// Threads: pure functions.

#include <cmath>
#include <cstdint>
#include <limits>

namespace dgretouch {

/// `v` truncated toward zero, saturated to ±2^62; NaN gives 0.
inline int64_t truncToInt64(double v) noexcept
{
    constexpr double kLimit = 4611686018427387904.0; // 2^62
    if (!(v == v))
        return 0;
    if (v >= kLimit)
        return int64_t(1) << 62;
    if (v <= -kLimit)
        return -(int64_t(1) << 62);
    return static_cast<int64_t>(v);
}

/// floor(v) as an integer, saturated as truncToInt64.
inline int64_t floorToInt64(double v) noexcept { return truncToInt64(std::floor(v)); }

/// `v` as an unsigned size: negative and NaN give 0, saturated at 2^62.
inline uint64_t toSize(double v) noexcept
{
    int64_t i = truncToInt64(v);
    return i > 0 ? static_cast<uint64_t>(i) : 0;
}

/// `n` rounded up to a multiple of `alignment` (a power of two).
constexpr uint64_t roundUp(uint64_t n, uint64_t alignment) noexcept
{
    return (n + alignment - 1) & ~(alignment - 1);
}

} // namespace dgretouch
