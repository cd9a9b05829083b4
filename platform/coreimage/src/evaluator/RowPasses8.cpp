// Highway row loops of the 8-bit fixed-point road (Lanczos scales and exact
// blurs), compiled once per target and dispatched at run time. Products are
// summed exactly in 32 bits (pairwise 16-bit multiply-adds), so the order of
// the additions never shows in a result.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/RowPasses8.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/coreimage/src/evaluator/RowPasses8.hpp"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using D32 = hn::Repartition<int32_t, D16>;
using DF = hn::Repartition<float, D16>;

// ---- scalar forms, for tails: the same integers as one lane ----

inline int16_t saturate16(int32_t v) noexcept { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

inline void rowPassPixel(const int16_t* fine, int32_t first, const int16_t* weights, size_t pairs, size_t stride,
    int16_t* out)
{
    int32_t s[4] = {};
    for (size_t t = 0; t < pairs; ++t) {
        const int16_t* q = fine + (size_t(first) + 2 * t) * 4;
        const int16_t* w = weights + t * stride * 8;
        for (int c = 0; c < 4; ++c)
            s[c] += int32_t(q[c]) * w[2 * c] + int32_t(q[4 + c]) * w[2 * c + 1];
    }
    for (int c = 0; c < 4; ++c)
        out[c] = saturate16((s[c] + (1 << 13)) >> 14);
}

inline float columnValue(const int16_t* const* rows, const int16_t* w, size_t count, size_t i)
{
    int32_t s = 0;
    for (size_t k = 0; k < count; ++k)
        s += int32_t(rows[k][i]) * w[k];
    const int32_t level = std::clamp<int32_t>((s + (1 << 19)) >> 20, 0, 255);
    return float(level) * (1.0f / 255.0f);
}

#if HWY_TARGET == HWY_SCALAR
constexpr size_t kPixelGroup = 0; // no pixel fits a vector: scalar forms only
#else
/// Output pixels (4 sums of 32 bits each, one 128-bit block) in one vector.
constexpr size_t kPixelGroup = hn::MaxLanes(D32()) / 4;

/// One vector from the 128-bit blocks at q[0], q[1], ….
template <class D>
HWY_INLINE hn::VFromD<D> blockGather(D d, const int16_t* const* q)
{
    if constexpr (hn::MaxLanes(D()) <= 8) {
        return hn::LoadU(d, q[0]);
    } else {
        const hn::Half<D> dh;
        return hn::Combine(d, blockGather(dh, q + hn::MaxLanes(D()) / 16), blockGather(dh, q));
    }
}
#endif

void FineFromFloat(const float* in, int16_t* out, size_t n)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const DF df;
    const hn::Rebind<int16_t, DF> dh;
    const size_t lanes = hn::Lanes(df);
    const auto scale = hn::Set(df, float(kFineOne));
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::DemoteTo(dh, hn::NearestInt(hn::Mul(hn::LoadU(df, in + i), scale))), dh, out + i);
#endif
    for (; i < n; ++i) {
        const float v = std::nearbyint(in[i] * float(kFineOne));
        out[i] = !(v >= -32768.0f) ? int16_t(-32768) : v > 32767.0f ? int16_t(32767) : int16_t(v);
    }
}

void FixedRowPass(const int16_t* fine, const int32_t* first, const int16_t* weights, size_t pairs, size_t stride,
    size_t width, int16_t* out)
{
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const D16 d16;
    const D32 d32;
    const hn::Repartition<uint64_t, D16> d64;
    const hn::Rebind<int16_t, D32> dh;
    const auto half = hn::Set(d32, 1 << 13);
    for (; x + kPixelGroup <= width; x += kPixelGroup) {
        auto sum0 = hn::Zero(d32), sum1 = hn::Zero(d32);
        for (size_t t = 0; t < pairs; ++t) {
            const int16_t* q[kPixelGroup];
            for (size_t j = 0; j < kPixelGroup; ++j)
                q[j] = fine + (size_t(first[x + j]) + 2 * t) * 4;
            // Each block holds pixels m and m + 1: channel by channel, (c of m, c of m + 1).
            const auto v = blockGather(d16, q);
            const auto pairsOf = hn::InterleaveLower(d16, v, hn::BitCast(d16, hn::Shuffle01(hn::BitCast(d64, v))));
            const auto w = hn::LoadU(d16, weights + (t * stride + x) * 8);
            sum0 = hn::ReorderWidenMulAccumulate(d32, pairsOf, w, sum0, sum1);
        }
        const auto s = hn::RearrangeToOddPlusEven(sum0, sum1);
        hn::StoreU(hn::DemoteTo(dh, hn::ShiftRight<14>(hn::Add(s, half))), dh, out + x * 4);
    }
#endif
    for (; x < width; ++x)
        rowPassPixel(fine, first[x], weights + x * 8, pairs, stride, out + x * 4);
}

#if HWY_TARGET != HWY_SCALAR
/// Σ_k rows[k][i..] · w[k] for the N16 values at i, as the sums of the even
/// values (lane j: value 2j) and of the odd ones (lane j: value 2j + 1): each
/// weight paired with a zero, so the pairwise multiply-add of 16-bit lanes is
/// an exact 16 × 16 → 32-bit multiply that keeps every lane in its place.
HWY_INLINE void tapSums(const int16_t* const* rows, const int16_t* w, size_t count, size_t i, hn::Vec<D32>& even,
    hn::Vec<D32>& odd)
{
    const D16 d16;
    const D32 d32;
    auto e0 = hn::Zero(d32), e1 = e0, o0 = e0, o1 = e0;
    for (size_t k = 0; k < count; ++k) {
        const auto v = hn::LoadU(d16, rows[k] + i);
        const uint32_t u = uint16_t(w[k]);
        e0 = hn::ReorderWidenMulAccumulate(d32, v, hn::BitCast(d16, hn::Set(d32, int32_t(u))), e0, e1);
        o0 = hn::ReorderWidenMulAccumulate(d32, v, hn::BitCast(d16, hn::Set(d32, int32_t(u << 16))), o0, o1);
    }
    even = hn::RearrangeToOddPlusEven(e0, e1);
    odd = hn::RearrangeToOddPlusEven(o0, o1);
}

/// 16-bit lanes in value order from the even and odd values (each in 16 bits' range).
HWY_INLINE hn::Vec<D16> packEvenOdd(hn::Vec<D32> even, hn::Vec<D32> odd)
{
    const D32 d32;
    return hn::BitCast(D16(), hn::Or(hn::And(even, hn::Set(d32, 0xFFFF)), hn::ShiftLeft<16>(odd)));
}
#endif

void FixedColumnPass(const int16_t* const* rows, const int16_t* w, size_t count, size_t n, float* out)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const D16 d16;
    const D32 d32;
    const hn::Half<D16> dh16;
    const hn::Rebind<float, hn::Half<D16>> df;
    const size_t lanes = hn::Lanes(d16);
    const auto half = hn::Set(d32, 1 << 19);
    const auto zero = hn::Zero(d32), top = hn::Set(d32, 255);
    const auto inv = hn::Set(df, 1.0f / 255.0f);
    auto level = [&](hn::Vec<D32> s) { return hn::Min(hn::Max(hn::ShiftRight<20>(hn::Add(s, half)), zero), top); };
    for (; i + lanes <= n; i += lanes) {
        hn::Vec<D32> even, odd;
        tapSums(rows, w, count, i, even, odd);
        const auto levels = packEvenOdd(level(even), level(odd));
        const hn::Rebind<int32_t, hn::Half<D16>> di;
        hn::StoreU(hn::Mul(hn::ConvertTo(df, hn::PromoteTo(di, hn::LowerHalf(dh16, levels))), inv), df, out + i);
        hn::StoreU(hn::Mul(hn::ConvertTo(df, hn::PromoteTo(di, hn::UpperHalf(dh16, levels))), inv), df, out + i + lanes / 2);
    }
#endif
    for (; i < n; ++i)
        out[i] = columnValue(rows, w, count, i);
}

void FixedSharedRowPass(const int16_t* fine, const int16_t* w, size_t count, size_t n, int16_t* out)
{
    // Tap k of value i is fine[i + 4k]: the vertical sums over rows four values apart.
    const int16_t* rows[64];
    const size_t taps = std::min<size_t>(count, 64);
    for (size_t k = 0; k < taps; ++k)
        rows[k] = fine + 4 * k;
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    const D32 d32;
    const size_t lanes = hn::Lanes(D16());
    const auto half = hn::Set(d32, 1 << 13);
    const auto lo = hn::Set(d32, -32768), hi = hn::Set(d32, 32767);
    auto fineOf = [&](hn::Vec<D32> s) { return hn::Min(hn::Max(hn::ShiftRight<14>(hn::Add(s, half)), lo), hi); };
    for (; i + lanes <= n; i += lanes) {
        hn::Vec<D32> even, odd;
        tapSums(rows, w, taps, i, even, odd);
        hn::StoreU(packEvenOdd(fineOf(even), fineOf(odd)), D16(), out + i);
    }
#endif
    for (; i < n; ++i) {
        int32_t s = 0;
        for (size_t k = 0; k < taps; ++k)
            s += int32_t(rows[k][i]) * w[k];
        out[i] = saturate16((s + (1 << 13)) >> 14);
    }
}

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

HWY_EXPORT(FineFromFloat);
HWY_EXPORT(FixedRowPass);
HWY_EXPORT(FixedColumnPass);
HWY_EXPORT(FixedSharedRowPass);

void fineFromFloat(const float* in, int16_t* out, size_t n) noexcept { HWY_DYNAMIC_DISPATCH(FineFromFloat)(in, out, n); }

void fixedRowPass(const int16_t* fine, const int32_t* first, const int16_t* weights, size_t pairs, size_t stride,
    size_t width, int16_t* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(FixedRowPass)(fine, first, weights, pairs, stride, width, out);
}

void fixedColumnPass(const int16_t* const* rows, const int16_t* w, size_t count, size_t n, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(FixedColumnPass)(rows, w, count, n, out);
}

void fixedSharedRowPass(const int16_t* fine, const int16_t* w, size_t count, size_t n, int16_t* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(FixedSharedRowPass)(fine, w, count, n, out);
}

void quantizeTaps(const std::vector<float>& weights, size_t count, int16_t* out) noexcept
{
    int32_t sum = 0;
    size_t largest = 0;
    for (size_t k = 0; k < count; ++k) {
        const int32_t q = k < weights.size() ? int32_t(std::lround(double(weights[k]) * 16384.0)) : 0;
        out[k] = int16_t(std::clamp<int32_t>(q, -32768, 32767));
        sum += out[k];
        if (k < weights.size() && std::fabs(weights[k]) > std::fabs(weights[largest]))
            largest = k;
    }
    if (!weights.empty() && sum != 0)
        out[largest] = int16_t(std::clamp<int32_t>(out[largest] + (16384 - sum), -32768, 32767));
}

} // namespace ci::detail
#endif
