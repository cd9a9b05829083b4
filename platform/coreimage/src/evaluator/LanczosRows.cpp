// The horizontal Lanczos row loop, compiled once per target and dispatched at
// run time, and the layout of its taps. A lane computes what the plain loop
// computes for its channel: products added one at a time in tap order from
// zero, no fused multiply-add; taps past a pixel's own are left out (not added
// as zeros, which would turn an infinite input into a NaN).

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/LanczosRows.cpp"
#include "platform/coreimage/src/evaluator/LanczosRows.hpp"

#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr size_t kGroup = LanczosRowTaps::kGroup;

#if HWY_TARGET == HWY_SCALAR

void LanczosRowPass(
    const float* p, int64_t a, const LanczosRowTaps& taps, size_t i0, size_t i1, float* out)
{
    for (size_t i = i0; i < i1; ++i) {
        const float* q = p + (taps.first[i] - a) * 4;
        const float* w = taps.weights.data() + taps.offset[i / kGroup] + (i % kGroup) * 4;
        for (size_t c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (size_t k = 0; k < taps.count[i]; ++k)
                s = s + q[k * 4 + c] * w[k * 16];
            out[(i - i0) * 4 + c] = s;
        }
    }
}

#else

// At most one group (four pixels) a vector; scalable vectors take one pixel.
#if HWY_HAVE_SCALABLE
using DG = hn::FixedTag<float, 4>;
#else
using DG = hn::CappedTag<float, 4 * kGroup>;
#endif
using VG = hn::Vec<DG>;
/// Pixels a vector, and vectors a group.
constexpr size_t kPixels = hn::MaxLanes(DG()) / 4;
constexpr size_t kParts = kGroup / kPixels;

/// One vector from the pixels at q[0], q[1], … (one pixel per 128-bit block).
template <class D> HWY_INLINE hn::VFromD<D> gatherPixels(D d, const float* const* q)
{
    if constexpr (hn::MaxLanes(D()) <= 4) {
        return hn::LoadU(d, q[0]);
    } else {
        const hn::Half<D> dh;
        return hn::Combine(d, gatherPixels(dh, q + hn::MaxLanes(D()) / 8), gatherPixels(dh, q));
    }
}

void GeneralPass(
    const float* p, int64_t a, const LanczosRowTaps& taps, size_t i0, size_t i1, float* out)
{
    const DG d;
    for (size_t g = i0 / kGroup; g * kGroup < i1; ++g) {
        const size_t gb = g * kGroup;
        const float* w = taps.weights.data() + taps.offset[g];
        const float* counts = taps.counts.data() + g * 16;
        const size_t most = taps.most[g];
        // Each block reads the taps of its pixel; blocks of pixels outside
        // [i0, i1) read those of the nearest pixel inside and store nothing.
        const float* q[kGroup];
        size_t last[kGroup];
        size_t least = taps.least[g];
        const bool whole = gb >= i0 && gb + kGroup <= i1;
        for (size_t b = 0; b < kGroup; ++b) {
            const size_t i = whole ? gb + b : std::clamp(gb + b, i0, i1 - 1);
            q[b] = p + (taps.first[i] - a) * 4;
            last[b] = taps.count[i] - 1;
            if (!whole)
                least = std::min<size_t>(least, taps.count[i]);
        }
        VG s[kParts];
        for (VG& v : s)
            v = hn::Zero(d);
        size_t k = 0;
        // Taps every pixel of the group has.
        for (; k < least; ++k) {
            const float* wk = w + k * 16;
            for (size_t v = 0; v < kParts; ++v) {
                const float* qk[kPixels];
                for (size_t j = 0; j < kPixels; ++j)
                    qk[j] = q[v * kPixels + j] + k * 4;
                s[v] = hn::Add(
                    s[v], hn::Mul(gatherPixels(d, qk), hn::LoadU(d, wk + v * kPixels * 4)));
            }
        }
        // Taps some pixels have: the others keep their sums.
        for (; k < most; ++k) {
            const float* wk = w + k * 16;
            const VG tap = hn::Set(d, float(k));
            for (size_t v = 0; v < kParts; ++v) {
                const float* qk[kPixels];
                for (size_t j = 0; j < kPixels; ++j)
                    qk[j] = q[v * kPixels + j] + std::min(k, last[v * kPixels + j]) * 4;
                const VG added = hn::Add(
                    s[v], hn::Mul(gatherPixels(d, qk), hn::LoadU(d, wk + v * kPixels * 4)));
                s[v] = hn::IfThenElse(
                    hn::Lt(tap, hn::LoadU(d, counts + v * kPixels * 4)), added, s[v]);
            }
        }
        for (size_t v = 0; v < kParts; ++v) {
            const size_t i = gb + v * kPixels;
            if (i >= i0 && i + kPixels <= i1) {
                hn::StoreU(s[v], d, out + (i - i0) * 4);
            } else {
                float block[4 * kPixels];
                hn::StoreU(s[v], d, block);
                for (size_t j = 0; j < kPixels; ++j)
                    if (i + j >= i0 && i + j < i1)
                        std::memcpy(out + (i + j - i0) * 4, block + j * 4, 4 * sizeof(float));
            }
        }
    }
}

// Whole groups [ia, ib) of a regular layout (`step` s, `taps` K): the input
// pixels first[ia] + m + s·j copied into phase m's row at j, so that tap
// k = s·q + m of the pixels ia + j … ia + j + 3 reads phase m's pixels j + q …
// j + q + 3, one load. The same products added in the same order as the
// general loop, so the same bits.
void RegularPass(const float* p, int64_t a, const LanczosRowTaps& taps, size_t ia, size_t ib, float* out)
{
    const size_t s = taps.step, K = taps.taps, n = ib - ia;
    const size_t len = n + (K + s - 1) / s; // pixels a phase row holds at most
    thread_local std::vector<float> phases;
    if (phases.size() < s * len * 4)
        phases.resize(s * len * 4);
    const float* base = p + (taps.first[ia] - a) * 4;
    for (size_t m = 0; m < s && m < K; ++m) {
        // Phase m's pixels up to the last any tap of [ia, ib) reads.
        const size_t used = n - 1 + (K - m + s - 1) / s;
        float* row = phases.data() + m * len * 4;
        const float* from = base + m * 4;
        for (size_t j = 0; j < used; ++j)
            std::memcpy(row + j * 4, from + j * s * 4, 4 * sizeof(float));
    }
    // Two groups at a time: two independent chains of adds.
    const DG d;
    const size_t gEnd = ib / kGroup;
    for (size_t g = ia / kGroup; g < gEnd; g += 2) {
        const size_t g1 = g + 1 < gEnd ? g + 1 : g; // a last group alone is computed twice, stored once
        const float* w0 = taps.weights.data() + taps.offset[g];
        const float* w1 = taps.weights.data() + taps.offset[g1];
        const size_t j0 = g * kGroup - ia, j1 = g1 * kGroup - ia;
        VG a0[kParts], a1[kParts];
        for (size_t v = 0; v < kParts; ++v)
            a0[v] = a1[v] = hn::Zero(d);
        size_t m = 0, q = 0;
        for (size_t k = 0; k < K; ++k) {
            const float* row = phases.data() + (m * len + q) * 4;
            for (size_t v = 0; v < kParts; ++v) {
                a0[v] = hn::Add(a0[v], hn::Mul(hn::LoadU(d, row + (j0 + v * kPixels) * 4), hn::LoadU(d, w0 + k * 16 + v * kPixels * 4)));
                a1[v] = hn::Add(a1[v], hn::Mul(hn::LoadU(d, row + (j1 + v * kPixels) * 4), hn::LoadU(d, w1 + k * 16 + v * kPixels * 4)));
            }
            if (++m == s)
                m = 0, ++q;
        }
        for (size_t v = 0; v < kParts; ++v) {
            hn::StoreU(a0[v], d, out + (j0 + v * kPixels) * 4);
            if (g1 != g)
                hn::StoreU(a1[v], d, out + (j1 + v * kPixels) * 4);
        }
    }
}

void LanczosRowPass(
    const float* p, int64_t a, const LanczosRowTaps& taps, size_t i0, size_t i1, float* out)
{
    if (i0 >= i1)
        return;
    if (taps.step != 0) {
        const size_t ia = (i0 + kGroup - 1) / kGroup * kGroup, ib = i1 / kGroup * kGroup;
        if (ia < ib) {
            if (i0 < ia)
                GeneralPass(p, a, taps, i0, ia, out);
            RegularPass(p, a, taps, ia, ib, out + (ia - i0) * 4);
            if (ib < i1)
                GeneralPass(p, a, taps, ib, i1, out + (ib - i0) * 4);
            return;
        }
    }
    GeneralPass(p, a, taps, i0, i1, out);
}

#endif

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

HWY_EXPORT(LanczosRowPass);

void lanczosRowPass(const float* p, int64_t a, const LanczosRowTaps& taps, size_t i0, size_t i1,
    float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(LanczosRowPass)(p, a, taps, i0, i1, out);
}

LanczosRowTaps layoutLanczosRows(const std::vector<LanczosTaps>& taps)
{
    LanczosRowTaps out;
    constexpr size_t G = LanczosRowTaps::kGroup;
    const size_t n = taps.size(), groups = (n + G - 1) / G;
    out.first.resize(n);
    out.count.resize(n);
    out.most.assign(groups, 0);
    out.least.assign(groups, 0);
    out.offset.resize(groups);
    out.counts.assign(groups * 16, 0.0f);
    size_t floats = 0;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t most = 0, least = UINT32_MAX;
        for (size_t i = g * G; i < std::min(n, g * G + G); ++i) {
            // Lanczos taps are never empty (six at least).
            out.first[i] = taps[i].first;
            out.count[i] = uint32_t(taps[i].weights.size());
            most = std::max(most, out.count[i]);
            least = std::min(least, out.count[i]);
            std::fill_n(out.counts.data() + g * 16 + (i - g * G) * 4, 4, float(out.count[i]));
        }
        out.most[g] = most;
        out.least[g] = least;
        out.offset[g] = floats;
        floats += size_t(most) * 16;
    }
    // Regular: one tap count and a constant step between first inputs.
    if (n >= 2 && taps[1].first > taps[0].first) {
        const int64_t step = taps[1].first - taps[0].first;
        bool regular = true;
        for (size_t i = 1; i < n && regular; ++i)
            regular = taps[i].first - taps[i - 1].first == step && out.count[i] == out.count[0];
        if (regular) {
            out.step = size_t(step);
            out.taps = out.count[0];
        }
    }
    out.weights.assign(floats, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        float* w = out.weights.data() + out.offset[i / G] + (i % G) * 4;
        for (size_t k = 0; k < taps[i].weights.size(); ++k)
            std::fill_n(w + k * 16, 4, taps[i].weights[k]);
    }
    return out;
}

} // namespace ci::detail
#endif
