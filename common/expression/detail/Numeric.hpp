#pragma once
// Numeric helpers of the expression engine: checked conversions of doubles to
// integers (never undefined behaviour, never a trap), degree conversion, and
// the allocation of sample arrays.

#include "common/expression/ExpressionTypes.hpp"
#include "common/expression/ParseError.hpp"

#include <cstdint>
#include <limits>
#include <new>

namespace expression::detail {

inline constexpr double kPi = 3.141592653589793;

/// Truncation toward zero; not-a-number and values outside the signed 64-bit
/// range give INT64_MIN.
inline int64_t toInt64(double x) noexcept
{
    // -2^63 and 2^63 are exact doubles; everything in [-2^63, 2^63) truncates
    // into range.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

/// Truncation toward zero; not-a-number and values outside the signed 32-bit
/// range give INT32_MIN.
inline int32_t toInt32(double x) noexcept
{
    if (!(x > -2147483649.0 && x < 2147483648.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

/// Remainder with the sign of the dividend; the caller has excluded b == 0.
/// A divisor of -1 always leaves 0 (INT64_MIN % -1 would trap).
inline int64_t remainder64(int64_t a, int64_t b) noexcept
{
    return b == -1 ? 0 : a % b;
}

inline double rad(double x) noexcept { return x * kPi / 180; }
inline double deg(double r) noexcept { return r * 180 / kPi; }

/// A value counts as true when it is not 0; not-a-number is true.
inline bool isTrue(double x) noexcept { return x != 0.0; }
inline bool isZero(double x) noexcept { return x == 0.0; }

/// A new array of count samples; null for count < 1; kOutOfMemory on failure.
inline SampleArray allocateSamples(int count)
{
    if (count < 1)
        return nullptr;
    SampleArray samples(new (std::nothrow) double[static_cast<size_t>(count)]);
    if (!samples) {
        gParseError = { kOutOfMemory, -1, -1 };
        throw ParseErrorMsg { kOutOfMemory, -1, -1 };
    }
    return samples;
}

} // namespace expression::detail
