#pragma once
// Inline float 2^y for the per-pixel kernels, on four lanes at once (one
// vector instruction per step, no library call, no branch) and on one float.
// Bound (checked densely in tests/FastPowTest.cpp against exp2f): relative
// error below 4e-7 for y in [-126, 128); 0 below -126 (where the exact value
// is below the smallest normal float), +inf from 128 on, NaN stays NaN.
// Threads: pure functions.

#include <bit>
#include <cstdint>

/// Four floats (the layout of the evaluator's pixel) and their bit patterns.
typedef float DGFloat4 __attribute__((vector_size(16)));
typedef int32_t DGInt4 __attribute__((vector_size(16)));

// Lane helpers the kernels share.
namespace dgvec4 {

inline DGFloat4 bitsAsFloat(DGInt4 v) noexcept { return std::bit_cast<DGFloat4>(v); }
inline DGInt4 floatAsBits(DGFloat4 v) noexcept { return std::bit_cast<DGInt4>(v); }
/// Lanes of `a` where `mask` is all ones, of `b` elsewhere.
inline DGFloat4 select(DGInt4 mask, DGFloat4 a, DGFloat4 b) noexcept
{
    return bitsAsFloat((mask & floatAsBits(a)) | (~mask & floatAsBits(b)));
}
inline DGFloat4 splat(float v) noexcept { return DGFloat4 { v, v, v, v }; }

} // namespace dgvec4

/// 2^y per lane: y split into a nearest integer i and a fraction f in
/// [-0.5, 0.5]; a degree-7 Taylor polynomial of 2^f (the first term left out
/// is below 6e-9 of the value); i placed straight into the exponent bits.
inline DGFloat4 dgFastExp2(DGFloat4 y) noexcept
{
    using namespace dgvec4;
    const DGFloat4 lo = splat(-126.0f), hi = splat(127.99999f), top = splat(128.0f);
    DGFloat4 c = select(y < lo, lo, y);
    c = select(c > hi, hi, c);
    // Nearest integer by the 1.5·2^23 shift (exact for |c| < 2^22); the C
    // library's rounding would be a call on a plain x86-64 target.
    const DGFloat4 shift = splat(12582912.0f);
    const DGFloat4 i = (c + shift) - shift;
    const DGFloat4 f = c - i;
    DGFloat4 p = splat(1.5252733e-5f); // ln2^7 / 7!
    p = p * f + 1.5403530e-4f;
    p = p * f + 1.3333558e-3f;
    p = p * f + 9.6181291e-3f;
    p = p * f + 5.5504109e-2f;
    p = p * f + 2.4022651e-1f;
    p = p * f + 6.9314718e-1f;
    p = p * f + 1.0f;
    // i = 128 (y just under 128) has no exponent pattern of its own: 2^127, doubled.
    const DGInt4 i32 = __builtin_convertvector(i, DGInt4);
    const DGInt4 last = i32 > 127;
    p = select(last, p * 2.0f, p);
    DGFloat4 r = p * bitsAsFloat(((i32 + last) + 127) << 23);
    r = select(y >= top, splat(__builtin_inff()), r);
    r = select(y < lo, splat(0.0f), r);
    return select(y != y, y, r);
}

inline float dgFastExp2(float y) noexcept { return dgFastExp2(dgvec4::splat(y))[0]; }
