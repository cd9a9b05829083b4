// Executing a render plan: one tile of a materialised node (resampling, the
// separable passes, convolutions and the other area operations).

#include "platform/coreimage/src/evaluator/BilinearRows.hpp"
#include "platform/coreimage/src/evaluator/ColumnStream.hpp"
#include "platform/coreimage/src/evaluator/LanczosRows.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ci::detail {

namespace {

// A column of an axis-aligned resampling: its first source column and
// fraction, and whether its source position is finite.
struct ResampleColumn {
    int64_t i0;
    float fx;
    bool valid;
};
// Per-thread tables of the axis-aligned resampling: columns, and for the
// row loop each column's offset into a source row and its fraction four times.
thread_local std::vector<ResampleColumn> tResampleColumns;
thread_local std::vector<int64_t> tResampleOffsets;
thread_local std::vector<float> tResampleFractions;

// One output pixel of a bilinear resampling from the four pixels around it.
inline void blendPixel(const PlanNode& in, int64_t i0, int64_t j0, float fx, float fy, float* o)
{
    const px4 p00 = planePixel(in, i0, j0), p10 = planePixel(in, i0 + 1, j0);
    const px4 p01 = planePixel(in, i0, j0 + 1), p11 = planePixel(in, i0 + 1, j0 + 1);
    px4 top = p00 * (1 - fx) + p10 * fx;
    px4 bottom = p01 * (1 - fx) + p11 * fx;
    storePx(o, top * (1 - fy) + bottom * fy);
}

// A bilinear resampling whose inverse transform has no rotation or shear:
// each column's source column and fraction are the same in every row and each
// row's in every column, so they are worked out once a tile, with the
// operations of the general case (the terms that are 0 here add a signed
// zero, which changes no floor and no fraction), and the pixels are blended
// as there, runs of columns whose four pixels lie in the plane by the
// vector row loop.
template <class OutRow>
void resampleAlongAxes(const PlanNode& n, const PlanNode& in, const Box& t, OutRow outRow)
{
    const auto& m = n.inverse;
    const Box& b = in.need;
    const int64_t inStride = b.width() * 4;
    const size_t tw = size_t(t.width());
    tResampleColumns.resize(tw);
    tResampleOffsets.resize(tw);
    tResampleFractions.resize(tw * 4);
    ResampleColumn* const columns = tResampleColumns.data();
    int64_t* const offsets = tResampleOffsets.data();
    float* const fractions = tResampleFractions.data();
    const double uRow = m.m21 * (double(t.y0) + 0.5), vColumn = m.m12 * (double(t.x0) + 0.5);
    for (size_t i = 0; i < tw; ++i) {
        const double cx = double(t.x0 + int64_t(i)) + 0.5;
        const double u = m.m11 * cx + uRow + m.tX - 0.5, fu = std::floor(u);
        const bool valid = std::fabs(fu) < 1e15;
        columns[i] = { valid ? int64_t(fu) : 0, float(u - fu), valid };
        offsets[i] = (columns[i].i0 - b.x0) * 4;
        std::fill_n(fractions + i * 4, 4, columns[i].fx);
    }
    auto inside = [&](size_t i) {
        return columns[i].valid && columns[i].i0 >= b.x0 && columns[i].i0 + 1 < b.x1;
    };
    for (int64_t y = t.y0; y < t.y1; ++y) {
        float* o = outRow(y);
        const double cy = double(y) + 0.5;
        const double v = vColumn + m.m22 * cy + m.tY - 0.5, fv = std::floor(v);
        if (!(std::fabs(fv) < 1e15)) {
            std::memset(o, 0, tw * 4 * sizeof(float));
            continue;
        }
        const int64_t j0 = int64_t(fv);
        const float fy = float(v - fv);
        const bool rowsInside = j0 >= b.y0 && j0 + 1 < b.y1;
        const float* row = rowsInside ? in.plane + (j0 - b.y0) * inStride : nullptr;
        for (size_t i = 0; i < tw;) {
            if (rowsInside && inside(i)) {
                size_t e = i + 1;
                while (e < tw && inside(e))
                    ++e;
                bilinearRow(
                    row, row + inStride, offsets + i, fractions + i * 4, e - i, fy, o + i * 4);
                i = e;
                continue;
            }
            if (columns[i].valid)
                blendPixel(in, columns[i].i0, j0, columns[i].fx, fy, o + i * 4);
            else
                storePx(o + i * 4, px4 { 0, 0, 0, 0 });
            ++i;
        }
    }
}

} // namespace

void Plan::Impl::produceColumnChain(PlanNode& n, const Box& t)
{
    const int64_t stride = n.need.width();
    produceColumnChain(n, t, [&](int64_t y) { return n.plane + ((y - n.need.y0) * stride + (t.x0 - n.need.x0)) * 4; }, {});
}

void Plan::Impl::produceColumnChain(const PlanNode& n, const Box& t, const std::function<float*(int64_t)>& outRow,
    const std::function<void(int64_t)>& rowDone)
{
    // The passes of the chain, lowest first: those below `n` are not
    // materialised; each makes the rows of its need, streamed into the next.
    std::vector<const PlanNode*> chain { &n };
    for (;;) {
        const PlanNode& below = nodes[size_t(chain.front()->inputs[0])];
        if (below.materialised || below.op != Op::BoxV || chain.size() == 3)
            break;
        chain.insert(chain.begin(), &below);
    }
    ColumnPass passes[kMaxColumnPasses];
    for (size_t i = 0; i < chain.size(); ++i)
        passes[i] = { chain[i]->blur.get(), chain[i]->need.y0, chain[i]->need.y1 };
    passes[chain.size() - 1].y0 = t.y0;
    passes[chain.size() - 1].y1 = t.y1;
    streamColumnChain(nodes[size_t(chain.front()->inputs[0])], t.x0, size_t(t.width()), passes, chain.size(), outRow,
        rowDone);
}

void Plan::Impl::produceTile(PlanNode& n, const Box& t)
{
    const size_t stride = size_t(n.need.width());
    auto outRow = [&](int64_t y) {
        return n.plane + ((y - n.need.y0) * int64_t(stride) + (t.x0 - n.need.x0)) * 4;
    };
    const size_t tw = size_t(t.width());
    if (n.fixed8) {
        produceFixedTile(n, t);
        return;
    }
    if (n.fusedColumns) {
        produceColumnChain(n, t);
        return;
    }
    switch (n.op) {
    case Op::Resample: {
        const PlanNode& in = nodes[size_t(n.inputs[0])];
        const auto& m = n.inverse;
        if (m.m12 == 0 && m.m21 == 0) {
            resampleAlongAxes(n, in, t, outRow);
            return;
        }
        const Box& b = in.need;
        const int64_t inStride = b.width() * 4;
        for (int64_t y = t.y0; y < t.y1; ++y) {
            float* o = outRow(y);
            const double cy = double(y) + 0.5;
            const double uRow = m.m21 * cy, vRow = m.m22 * cy;
            for (int64_t x = t.x0; x < t.x1; ++x, o += 4) {
                const double cx = double(x) + 0.5;
                double u = m.m11 * cx + uRow + m.tX - 0.5, v = m.m12 * cx + vRow + m.tY - 0.5;
                double fu = std::floor(u), fv = std::floor(v);
                if (!(std::fabs(fu) < 1e15 && std::fabs(fv) < 1e15)) {
                    storePx(o, px4 { 0, 0, 0, 0 });
                    continue;
                }
                int64_t i0 = int64_t(fu), j0 = int64_t(fv);
                float fx = float(u - fu), fy = float(v - fv);
                px4 p00, p10, p01, p11;
                if (i0 >= b.x0 && j0 >= b.y0 && i0 + 1 < b.x1 && j0 + 1 < b.y1) {
                    // All four taps inside the plane: read them in place.
                    const float* q = in.plane + (j0 - b.y0) * inStride + (i0 - b.x0) * 4;
                    p00 = loadPx(q);
                    p10 = loadPx(q + 4);
                    p01 = loadPx(q + inStride);
                    p11 = loadPx(q + inStride + 4);
                } else {
                    p00 = planePixel(in, i0, j0);
                    p10 = planePixel(in, i0 + 1, j0);
                    p01 = planePixel(in, i0, j0 + 1);
                    p11 = planePixel(in, i0 + 1, j0 + 1);
                }
                px4 top = p00 * (1 - fx) + p10 * fx;
                px4 bottom = p01 * (1 - fx) + p11 * fx;
                storePx(o, top * (1 - fy) + bottom * fy);
            }
        }
        return;
    }
    case Op::TileKernel: {
        const Node& k = *n.node;
        std::vector<SamplerPlane> planes(n.inputs.size());
        for (size_t i = 0; i < n.inputs.size(); ++i) {
            const PlanNode& in = nodes[size_t(n.inputs[i])];
            planes[i].node = &in;
            planes[i].allowed = roi(n, i, t);
            planes[i].filter = k.samplers[i].filter;
            planes[i].extent = rectOfBox(in.def);
        }
        // Pixels the body leaves alone are transparent.
        for (int64_t y = t.y0; y < t.y1; ++y)
            std::memset(outRow(y), 0, tw * 4 * sizeof(float));
        TileOutput out(t.x0, t.y0, t.x1, t.y1, outRow(t.y0), stride);
        k.kernel->tileBody()(out, TileSamplers(planes.data()), *n.args);
        if (k.kernel->flags().preservesOpacity && !planes.empty())
            for (int64_t y = t.y0; y < t.y1; ++y)
                for (int64_t x = t.x0; x < t.x1; ++x)
                    out.at(x, y)[3] = planePixel(*planes[0].node, x, y)[3];
        return;
    }
    case Op::BoxH:
        produceBoxRows(n, t);
        return;
    case Op::TapsH: {
        const BlurPlan& b = *n.blur;
        const int64_t r = b.radius;
        for (int64_t y = t.y0; y < t.y1; ++y) {
            const float* p = span(n.inputs[0], t.x0 - r, y, tw + size_t(2 * r));
            tapsRowPass(p, b.taps.data(), b.taps.size(), tw, outRow(y));
            SpanScratch::pop();
        }
        return;
    }
    case Op::LanczosH: {
        const auto& first = n.taps[size_t(t.x0 - n.need.x0)];
        const auto& last = n.taps[size_t(t.x1 - 1 - n.need.x0)];
        int64_t a = first.first, e = last.first + int64_t(last.weights.size());
        const size_t i0 = size_t(t.x0 - n.need.x0), i1 = size_t(t.x1 - n.need.x0);
        for (int64_t y = t.y0; y < t.y1; ++y) {
            const float* p = span(n.inputs[0], a, y, size_t(e - a));
            lanczosRowPass(p, a, *n.rowTaps, i0, i1, outRow(y));
            SpanScratch::pop();
        }
        return;
    }
    case Op::BoxV: {
        // One pass, as a stream of one (its sums restart at the fixed rows).
        const ColumnPass pass { n.blur.get(), t.y0, t.y1 };
        streamColumnChain(nodes[size_t(n.inputs[0])], t.x0, tw, &pass, 1, outRow);
        return;
    }
    case Op::TapsV:
    case Op::LanczosV: {
        const PlanNode& in = nodes[size_t(n.inputs[0])];
        const size_t f = tw * 4;
        constexpr size_t kRowsAtOnce = 4;
        float* scratch[kRowsAtOnce];
        for (auto& s : scratch)
            s = SpanScratch::push(f);
        float* acc = SpanScratch::push(f);
        {
            for (int64_t y = t.y0; y < t.y1; ++y) {
                int64_t first;
                const float* w;
                size_t taps;
                if (n.op == Op::TapsV) {
                    first = y - n.blur->radius;
                    w = n.blur->taps.data();
                    taps = n.blur->taps.size();
                } else {
                    const auto& tp = n.taps[size_t(y - n.need.y0)];
                    first = tp.first;
                    w = tp.weights.data();
                    taps = tp.weights.size();
                }
                float* o = outRow(y);
                if (taps == 0)
                    std::memset(o, 0, f * sizeof(float));
                // A few rows at a time, added in tap order.
                for (size_t k = 0; k < taps; k += kRowsAtOnce) {
                    const size_t c = std::min(kRowsAtOnce, taps - k);
                    const float* rows[kRowsAtOnce];
                    for (size_t j = 0; j < c; ++j)
                        rows[j] = planeRow(in, t.x0, first + int64_t(k + j), tw, scratch[j]);
                    weightRows(k + c < taps ? acc : o, k == 0 ? nullptr : acc, rows, w + k, c, f);
                }
            }
        }
        for (size_t i = 0; i <= kRowsAtOnce; ++i)
            SpanScratch::pop();
        return;
    }
    default:
        // Leaves and span operations kept as planes: their spans, row by row.
        for (int64_t y = t.y0; y < t.y1; ++y)
            for (int64_t x = t.x0; x < t.x1; x += int64_t(kRunSpan)) {
                size_t c = size_t(std::min<int64_t>(int64_t(kRunSpan), t.x1 - x));
                float* o = outRow(y) + (x - t.x0) * 4;
                const Box& d = n.def;
                int64_t a = std::max(x, d.x0), e = std::min(x + int64_t(c), d.x1);
                if (y < d.y0 || y >= d.y1 || a >= e) {
                    std::memset(o, 0, c * 4 * sizeof(float));
                    continue;
                }
                // Transparent outside the definition; a span writes all of its own pixels.
                std::memset(o, 0, size_t(a - x) * 4 * sizeof(float));
                std::memset(o + (e - x) * 4, 0, size_t(x + int64_t(c) - e) * 4 * sizeof(float));
                produceSpan(n, a, y, size_t(e - a), o + (a - x) * 4);
            }
    }
}

} // namespace ci::detail
