#pragma once
// DGPowerTable: x^p for one power p by a table over the bit pattern of x, for
// per-pixel kernels that raise every channel to the same power (a few loads
// and one interpolation in place of a call to powf per channel).
//
// The table holds x^p at every float whose low 13 mantissa bits are 0, for
// x in [2^-16, 16): 1024 entries per octave. Between two entries the value is
// interpolated linearly in x, so the relative error is at most
// p·|p − 1|/8 · 2^-20 (1e-7 · p·|p − 1|; 6e-7 at p = e) plus float rounding,
// checked in tests/FastPowTest.cpp. Outside that range, and for negative,
// infinite or NaN x, the value is std::pow's (negative x: −|x|^p, the sign
// kept as the gamma kernels keep it).
// Ownership: forThread hands out a table owned by the calling thread, valid
// until that thread asks for more than kPerThread other powers.
// Threads: a table is immutable once built; forThread touches only the
// calling thread's cache.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class DGPowerTable {
public:
    static constexpr int kMinExponent = -16, kMaxExponent = 4; // x in [2^-16, 2^4)
    static constexpr int kShift = 13;                          // 1024 entries per octave
    static constexpr size_t kPerThread = 4;
    /// The bit patterns of 2^-16 and 2^4: |x| in [kLowBits, kHighBits) reads the table.
    static constexpr uint32_t kLowBits = uint32_t(127 + kMinExponent) << 23;
    static constexpr uint32_t kHighBits = uint32_t(127 + kMaxExponent) << 23;

    explicit DGPowerTable(float power);

    float power() const noexcept { return power_; }

    /// sign(x)·|x|^p (see the bounds above).
    float operator()(float x) const noexcept
    {
        const uint32_t bits = std::bit_cast<uint32_t>(x);
        const uint32_t magnitude = bits & 0x7fffffffu;
        if (magnitude - kLowBits >= kHighBits - kLowBits) [[unlikely]]
            return exact(x);
        const uint32_t offset = magnitude - kLowBits;
        const uint32_t i = offset >> kShift;
        const float f = float(offset & ((1u << kShift) - 1)) * (1.0f / float(1u << kShift));
        const float v = values_[i] + (values_[i + 1] - values_[i]) * f;
        return std::bit_cast<float>(std::bit_cast<uint32_t>(v) | (bits & 0x80000000u));
    }

    /// The entries: entry i is the power at the float of bit pattern kLowBits + (i << kShift).
    const float* values() const noexcept { return values_.data(); }

    /// The calling thread's table for `power`, built when it has none.
    static const DGPowerTable& forThread(float power);

private:
    float exact(float x) const noexcept
    {
        if (x != x)
            return x;
        return x < 0 ? -std::pow(-x, power_) : std::pow(x, power_);
    }

    float power_;
    std::vector<float> values_;
};
