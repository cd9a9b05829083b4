// Highway row loops of the separable passes, compiled once per target and
// dispatched at run time. Lanes compute exactly what the scalar tails compute
// (one add or multiply at a time, no fused multiply-add), so a pixel's value
// is the same in a full vector, in a tail and on every target.

#undef HWY_TARGET_INCLUDE
// Filters and accumulates rows of floats, four channels to a pixel in the horizontal passes.
// foreach_target.h includes the file named here again for each target, so the loops are built
// several times in separate namespaces, and the wrappers at the end pick one at run time.
// BoxRowPass and TapsRowPass work along a row. For the vertical passes the caller owns an
// accumulator row: AddRow builds it up, SlideRow or SlideOutRow moves it by one row, and BoxOutRow
// turns it into output. WeightRows sums whole weighted rows instead.
#define HWY_TARGET_INCLUDE "platform/coreimage/src/evaluator/RowPasses.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include <algorithm>

HWY_BEFORE_NAMESPACE();
namespace ci::detail::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using VF = hn::Vec<DF>;

// ---- scalar forms, for row tails: the same operations as one lane ----

inline void rowTapsPixel(const float* p, const float* taps, size_t count, float* o)
{
    // The sum starts at zero and takes the taps in ascending order, as each vector lane does;
    // another order could round differently.
    for (int c = 0; c < 4; ++c) {
        float s = 0.0f;
        for (size_t k = 0; k < count; ++k)
            s = s + p[k * 4 + size_t(c)] * taps[k];
        o[c] = s;
    }
}

#if HWY_TARGET == HWY_SCALAR
constexpr size_t kRowGroup = 0; // no pixel fits a vector: scalar forms only
#else
/// Pixels (4 floats each) in one vector.
constexpr size_t kRowGroup = hn::MaxLanes(DF()) / 4;

/// One vector from the pixels at q[0], q[1], … (one pixel per 128-bit block).
template <class D>
HWY_INLINE hn::VFromD<D> rowGather(D d, const float* const* q)
{
    // Halves the vector until one pixel fills it. With 16 lanes the upper half starts at q[2] and
    // the lower at q[0]; Combine takes the upper half first.
    if constexpr (hn::MaxLanes(D()) <= 4) {
        return hn::LoadU(d, q[0]);
    } else {
        const hn::Half<D> dh;
        return hn::Combine(d, rowGather(dh, q + hn::MaxLanes(D()) / 8), rowGather(dh, q));
    }
}

/// Stores each 128-bit block of `v` at q[i] unless q[i] is null.
template <class D>
HWY_INLINE void rowScatter(D d, hn::VFromD<D> v, float* const* q)
{
    // The null test lets a block be computed without being written, so the arithmetic needs no
    // masks.
    if constexpr (hn::MaxLanes(D()) <= 4) {
        if (q[0])
            hn::StoreU(v, d, q[0]);
    } else {
        const hn::Half<D> dh;
        rowScatter(dh, hn::LowerHalf(dh, v), q);
        rowScatter(dh, hn::UpperHalf(dh, v), q + hn::MaxLanes(D()) / 8);
    }
}
#endif

void BoxRowPass(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out)
{
    // The position of p[0]: the first window's low edge tap lies r + 1 pixels before start.
    const int64_t a = start - r - 1;
    // Rounded up so that a short last segment counts: start 0, x1 10 and restart 4 give 13 / 4 = 3
    // segments, at 0, 4 and 8, the last with 2 pixels.
    const int64_t segments = (x1 - start + restart - 1) / restart;
#if HWY_TARGET == HWY_SCALAR
    for (int64_t j = 0; j < segments; ++j) {
        const int64_t s = start + j * restart, e = std::min(s + restart, x1);
        float sum[4] = {};
        for (int64_t x = s; x < e; ++x) {
            const float* c = p + (x - a) * 4;
            for (int ch = 0; ch < 4; ++ch) {
                // A new segment sums its 2r + 1 pixels afresh. That keeps rounding error from
                // building up beyond one segment, and makes segments independent, which the vector
                // form relies on.
                if (x == s) {
                    sum[ch] = 0.0f;
                    for (int64_t k = -r; k <= r; ++k)
                        sum[ch] = sum[ch] + c[k * 4 + ch];
                } else {
                    // The entering pixel is added before the leaving one is subtracted, the same
                    // order as in the vector form.
                    sum[ch] = (sum[ch] + c[r * 4 + ch]) - c[-(r + 1) * 4 + ch];
                }
                // Pixels before x0 still move the sum on; only the store is skipped, so the stored
                // values do not depend on x0.
                if (x >= x0)
                    out[(x - x0) * 4 + ch] = sum[ch] * inner + (c[-(r + 1) * 4 + ch] + c[(r + 1) * 4 + ch]) * edge;
            }
        }
    }
#else
    // Each 128-bit block of a vector follows its own segment (one running sum per segment);
    // several vectors run side by side so that the sums' additions overlap.
    constexpr size_t kVectors = 4;
    constexpr size_t kLanes = kVectors * kRowGroup;
    const DF df;
    const VF vInner = hn::Set(df, inner), vEdge = hn::Set(df, edge);
    for (int64_t j0 = 0; j0 < segments; j0 += int64_t(kLanes)) {
        const size_t lanes = size_t(std::min<int64_t>(int64_t(kLanes), segments - j0));
        // With two pixels per vector and 3 segments left, lanes is 3 and vectors is 2; the fourth
        // block repeats the third segment.
        const size_t vectors = (lanes + kRowGroup - 1) / kRowGroup;
        int64_t begin[kLanes], length[kLanes];
        for (size_t l = 0; l < vectors * kRowGroup; ++l) {
            // Blocks past the last segment repeat it and store nothing.
            const int64_t j = j0 + int64_t(std::min(l, lanes - 1));
            begin[l] = start + j * restart;
            length[l] = std::min(restart, x1 - begin[l]);
        }
        // Only the last segment can be short, so the first in the batch is as long as any other.
        const int64_t steps = length[0];
        VF sum[kVectors];
        const float* c[kLanes];
        float* o[kLanes];
        // Step i: pixel begin[l] + i of each block's segment, at c[l], stored at o[l] (null: not stored).
        auto step = [&](int64_t i) {
            const float* q[kRowGroup];
            for (size_t v = 0; v < vectors; ++v) {
                const float* const* cv = c + v * kRowGroup;
                for (size_t l = 0; l < kRowGroup; ++l)
                    q[l] = cv[l] - (r + 1) * 4;
                const VF lo = rowGather(df, q); // the pixel leaving the sum is the low edge tap
                if (i == 0) {
                    sum[v] = hn::Zero(df);
                    for (int64_t k = -r; k <= r; ++k) {
                        for (size_t l = 0; l < kRowGroup; ++l)
                            q[l] = cv[l] + k * 4;
                        sum[v] = hn::Add(sum[v], rowGather(df, q));
                    }
                } else {
                    for (size_t l = 0; l < kRowGroup; ++l)
                        q[l] = cv[l] + r * 4;
                    sum[v] = hn::Sub(hn::Add(sum[v], rowGather(df, q)), lo);
                }
                for (size_t l = 0; l < kRowGroup; ++l)
                    q[l] = cv[l] + (r + 1) * 4;
                const VF hi = rowGather(df, q);
                rowScatter(df, hn::Add(hn::Mul(sum[v], vInner), hn::Mul(hn::Add(lo, hi), vEdge)), o + v * kRowGroup);
            }
        };
        // A block whose segment has ended stays on its last pixel, which keeps the reads inside p.
        // Its sum is then meaningless, but its output pointer is null. With length 2, step 3 reads
        // the second pixel again and stores nothing.
        auto place = [&](int64_t i) {
            for (size_t l = 0; l < vectors * kRowGroup; ++l) {
                const int64_t x = begin[l] + std::min(i, length[l] - 1);
                c[l] = p + (x - a) * 4;
                o[l] = (l < lanes && i < length[l] && x >= x0) ? out + (x - x0) * 4 : nullptr;
            }
        };
        // Steps [fast, end): every block has its pixel and each stores it but the blocks past the
        // last segment, so the pointers only move on.
        const int64_t fast = std::max<int64_t>(1, x0 - begin[0]);
        int64_t end = steps;
        // The shortest segment bounds the fast range: lengths 4, 4 and 2 give end 2, leaving steps
        // 2 and 3 to the last loop.
        for (size_t l = 0; l < vectors * kRowGroup; ++l)
            end = std::min(end, length[l]);
        int64_t i = 0;
        for (; i < std::min(fast, steps); ++i) {
            place(i);
            step(i);
        }
        if (i < end) {
            place(i);
            for (; i < end; ++i) {
                step(i);
                for (size_t l = 0; l < vectors * kRowGroup; ++l) {
                    c[l] += 4;
                    // A null pointer must stay null, or a repeated block would begin to store.
                    if (o[l])
                        o[l] += 4;
                }
            }
        }
        for (; i < steps; ++i) {
            place(i);
            step(i);
        }
    }
#endif
}

void TapsRowPass(const float* p, const float* taps, size_t count, size_t width, float* out)
{
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const DF df;
    const size_t n = hn::Lanes(df);
    // Four vectors of consecutive pixels at a time, then one.
    for (; x + 4 * kRowGroup <= width; x += 4 * kRowGroup) {
        const float* q = p + x * 4;
        VF s0 = hn::Zero(df), s1 = s0, s2 = s0, s3 = s0;
        // q moves on one pixel per tap, so each lane meets its own pixel x + k and the loads
        // overlap, hence LoadU.
        for (size_t k = 0; k < count; ++k, q += 4) {
            const VF t = hn::Set(df, taps[k]);
            // Multiply and add stay separate because a fused form rounds once instead of twice and
            // would differ from the scalar tail.
            s0 = hn::Add(s0, hn::Mul(hn::LoadU(df, q), t));
            s1 = hn::Add(s1, hn::Mul(hn::LoadU(df, q + n), t));
            s2 = hn::Add(s2, hn::Mul(hn::LoadU(df, q + 2 * n), t));
            s3 = hn::Add(s3, hn::Mul(hn::LoadU(df, q + 3 * n), t));
        }
        float* o = out + x * 4;
        hn::StoreU(s0, df, o);
        hn::StoreU(s1, df, o + n);
        hn::StoreU(s2, df, o + 2 * n);
        hn::StoreU(s3, df, o + 3 * n);
    }
    // With two pixels per vector, a width of 21 takes two rounds of 8 above, two of 2 here and one
    // scalar pixel.
    for (; x + kRowGroup <= width; x += kRowGroup) {
        const float* q = p + x * 4;
        VF s = hn::Zero(df);
        for (size_t k = 0; k < count; ++k, q += 4)
            s = hn::Add(s, hn::Mul(hn::LoadU(df, q), hn::Set(df, taps[k])));
        hn::StoreU(s, df, out + x * 4);
    }
#endif
    for (; x < width; ++x)
        rowTapsPixel(p + x * 4, taps, count, out + x * 4);
}

void AddRow(float* acc, const float* row, size_t n)
{
    const DF df;
    const size_t lanes = hn::Lanes(df);
    size_t i = 0;
    // n counts floats, not pixels, so the tail may begin at any channel. A row shorter than one
    // vector goes straight to the tail.
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::Add(hn::LoadU(df, acc + i), hn::LoadU(df, row + i)), df, acc + i);
    for (; i < n; ++i)
        acc[i] = acc[i] + row[i];
}

void SlideRow(float* acc, const float* add, const float* sub, size_t n)
{
    const DF df;
    const size_t lanes = hn::Lanes(df);
    size_t i = 0;
    // The order shows in the result: with acc 1 and add and sub both 1e8, (1 + 1e8) - 1e8 is 0 in
    // floats, while subtracting first would give 1.
    for (; i + lanes <= n; i += lanes)
        hn::StoreU(hn::Sub(hn::Add(hn::LoadU(df, acc + i), hn::LoadU(df, add + i)), hn::LoadU(df, sub + i)), df, acc + i);
    for (; i < n; ++i)
        acc[i] = (acc[i] + add[i]) - sub[i];
}

void BoxOutRow(float* out, const float* acc, const float* lo, const float* hi, float inner, float edge, size_t n)
{
    const DF df;
    const size_t lanes = hn::Lanes(df);
    const VF vInner = hn::Set(df, inner), vEdge = hn::Set(df, edge);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        // The two edge rows are added before the one multiplication. With acc 8, lo 2, hi 4, inner
        // 0.25 and edge 0.125 the output is 2 + 0.75 = 2.75.
        const VF side = hn::Add(hn::LoadU(df, lo + i), hn::LoadU(df, hi + i));
        hn::StoreU(hn::Add(hn::Mul(hn::LoadU(df, acc + i), vInner), hn::Mul(side, vEdge)), df, out + i);
    }
    for (; i < n; ++i)
        out[i] = acc[i] * inner + (lo[i] + hi[i]) * edge;
}

void SlideOutRow(float* acc, const float* add, const float* lo, const float* hi, float inner, float edge, float* out,
    size_t n)
{
    const DF df;
    const size_t lanes = hn::Lanes(df);
    const VF vInner = hn::Set(df, inner), vEdge = hn::Set(df, edge);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        // The row leaving the sum is also the low edge row, so one load serves both uses.
        const VF l = hn::LoadU(df, lo + i);
        const VF a = hn::Sub(hn::Add(hn::LoadU(df, acc + i), hn::LoadU(df, add + i)), l);
        // The moved sum is written back for the next output row, so each call depends on the one
        // before it.
        hn::StoreU(a, df, acc + i);
        const VF side = hn::Add(l, hn::LoadU(df, hi + i));
        hn::StoreU(hn::Add(hn::Mul(a, vInner), hn::Mul(side, vEdge)), df, out + i);
    }
    for (; i < n; ++i) {
        acc[i] = (acc[i] + add[i]) - lo[i];
        out[i] = acc[i] * inner + (lo[i] + hi[i]) * edge;
    }
}

void WeightRows(float* out, const float* acc, const float* const* rows, const float* w, size_t count, size_t n)
{
    const DF df;
    const size_t lanes = hn::Lanes(df);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        // Passing one call's output as the next call's acc continues the same sum: five rows taken
        // as three and then two add up in the same order as in one call.
        VF s = acc ? hn::LoadU(df, acc + i) : hn::Zero(df);
        for (size_t k = 0; k < count; ++k)
            s = hn::Add(s, hn::Mul(hn::LoadU(df, rows[k] + i), hn::Set(df, w[k])));
        hn::StoreU(s, df, out + i);
    }
    for (; i < n; ++i) {
        float s = acc ? acc[i] : 0.0f;
        for (size_t k = 0; k < count; ++k)
            s = s + rows[k][i] * w[k];
        out[i] = s;
    }
}

} // namespace ci::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace ci::detail {

// HWY_ONCE holds in just one of the repeated inclusions, so these tables of per-target functions
// and the wrappers are defined once.
HWY_EXPORT(BoxRowPass);
HWY_EXPORT(TapsRowPass);
HWY_EXPORT(AddRow);
HWY_EXPORT(SlideRow);
HWY_EXPORT(BoxOutRow);
HWY_EXPORT(SlideOutRow);
HWY_EXPORT(WeightRows);

void boxRowPass(const float* p, int64_t start, int64_t x0, int64_t x1, int64_t r, int64_t restart, float inner,
    float edge, float* out) noexcept
{
    // Calls the version chosen for the processor in use; the other wrappers do the same.
    HWY_DYNAMIC_DISPATCH(BoxRowPass)(p, start, x0, x1, r, restart, inner, edge, out);
}

void tapsRowPass(const float* p, const float* taps, size_t count, size_t width, float* out) noexcept
{
    HWY_DYNAMIC_DISPATCH(TapsRowPass)(p, taps, count, width, out);
}

void addRow(float* acc, const float* row, size_t n) noexcept { HWY_DYNAMIC_DISPATCH(AddRow)(acc, row, n); }

void slideRow(float* acc, const float* add, const float* sub, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH(SlideRow)(acc, add, sub, n);
}

void boxOutRow(float* out, const float* acc, const float* lo, const float* hi, float inner, float edge, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH(BoxOutRow)(out, acc, lo, hi, inner, edge, n);
}

void slideOutRow(float* acc, const float* add, const float* lo, const float* hi, float inner, float edge, float* out,
    size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH(SlideOutRow)(acc, add, lo, hi, inner, edge, out, n);
}

void weightRows(float* out, const float* acc, const float* const* rows, const float* w, size_t count, size_t n) noexcept
{
    HWY_DYNAMIC_DISPATCH(WeightRows)(out, acc, rows, w, count, n);
}

} // namespace ci::detail
#endif
