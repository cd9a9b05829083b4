// Executing a render plan: the tiles of the 8-bit fixed-point road (Lanczos
// scales and exact blurs).
// The horizontal pass turns its input's working values into fine units (an
// 8-bit level is 64) and keeps 16-bit sums; the vertical pass sums those rows
// and rounds to whole 8-bit levels, which the output writes unchanged.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/RowPasses8.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <vector>

namespace ci::detail {

namespace {

// Per-thread buffers of a fixed-point tile (grown, never shrunk); `levels`
// is a stack for the nested reads of fineSpan.
struct FixedScratch {
    std::vector<int16_t> fine, zeros;
    std::vector<int32_t> first;
    std::vector<const int16_t*> rows;
    std::vector<std::vector<int16_t>> levels;
    std::vector<std::vector<int32_t>> wide; ///< beside `levels`, one per depth
    size_t depth = 0;
    int16_t* push(size_t values)
    {
        if (depth == levels.size()) {
            levels.emplace_back();
            wide.emplace_back();
        }
        auto& v = levels[depth++];
        if (v.size() < values)
            v.resize(values);
        return v.data();
    }
    /// The 32-bit buffer of the level pushed last, zeroed.
    int32_t* wideTop(size_t values)
    {
        auto& v = wide[depth - 1];
        v.assign(values, 0);
        return v.data();
    }
};
thread_local FixedScratch tFixedScratch;

bool isRGBA8(const pixfmt::Layout& l) noexcept
{
    return l.model == pixfmt::Model::RGB && l.bitsPerComponent == 8 && l.bitsPerPixel == 32
        && l.alphaInfo() == pixfmt::kAlphaPremultipliedLast && l.byteOrder() == pixfmt::kByteOrderDefault;
}

} // namespace

bool Plan::Impl::readsFineDirectly(int index) const
{
    const PlanNode& n = nodes[size_t(index)];
    switch (n.op) {
    case Op::Bitmap:
        return !n.tables && isRGBA8(n.node->layout);
    case Op::Clamp:
    case Op::Crop:
    case Op::Shift:
    case Op::Shrink:
        return readsFineDirectly(n.inputs[0]);
    default:
        return false;
    }
}

void Plan::Impl::fineSpan(int index, int64_t x, int64_t y, size_t count, int16_t* out)
{
    // As span(): transparent outside the node's definition; here in fine units
    // straight from the bytes (64 a level), shrinks as exact integer means.
    const PlanNode& n = nodes[size_t(index)];
    std::memset(out, 0, count * 4 * sizeof(int16_t));
    const Box& d = n.def;
    const int64_t a = std::max(x, d.x0), e = std::min(x + int64_t(count), d.x1);
    if (y < d.y0 || y >= d.y1 || a >= e)
        return;
    int16_t* o = out + (a - x) * 4;
    const size_t c = size_t(e - a);
    FixedScratch& s = tFixedScratch;
    switch (n.op) {
    case Op::Bitmap: {
        const Node& src = *n.node;
        const int64_t w = int64_t(src.width), h = int64_t(src.height);
        const int64_t b0 = std::max<int64_t>(a, 0), b1 = std::min<int64_t>(e, w);
        if (y < 0 || y >= h || b0 >= b1)
            return;
        const uint8_t* row = src.data->bytes() + size_t(h - 1 - y) * src.rowBytes + size_t(b0) * 4;
        int16_t* q = o + (b0 - a) * 4;
        for (size_t i = 0; i < size_t(b1 - b0) * 4; ++i)
            q[i] = int16_t(row[i] * 64);
        return;
    }
    case Op::Shift:
        fineSpan(n.inputs[0], a - n.dx, y - n.dy, c, o);
        return;
    case Op::Crop: {
        const int64_t b0 = std::max(a, n.box.x0), b1 = std::min(e, n.box.x1);
        if (y >= n.box.y0 && y < n.box.y1 && b0 < b1)
            fineSpan(n.inputs[0], b0, y, size_t(b1 - b0), o + (b0 - a) * 4);
        return;
    }
    case Op::Clamp: {
        const Box& b = n.box;
        const int64_t sy = std::clamp(y, b.y0, b.y1 - 1);
        const int64_t ca = std::clamp(a, b.x0, b.x1 - 1), cb = std::clamp(e - 1, b.x0, b.x1 - 1) + 1;
        int16_t* p = s.push(size_t(cb - ca) * 4);
        fineSpan(n.inputs[0], ca, sy, size_t(cb - ca), p);
        // Columns inside the box as they are; those outside repeat its edge pixels.
        const int64_t in0 = std::clamp(ca, a, e), in1 = std::clamp(cb, a, e);
        for (int64_t i = a; i < in0; ++i)
            std::memcpy(o + (i - a) * 4, p, 4 * sizeof(int16_t));
        if (in0 < in1)
            std::memcpy(o + (in0 - a) * 4, p + (in0 - ca) * 4, size_t(in1 - in0) * 4 * sizeof(int16_t));
        for (int64_t i = std::max(in1, a); i < e; ++i)
            std::memcpy(o + (i - a) * 4, p + (cb - 1 - ca) * 4, 4 * sizeof(int16_t));
        --s.depth;
        return;
    }
    case Op::Shrink: {
        const int64_t kx = n.shrinkX, ky = n.shrinkY;
        const int32_t area = int32_t(kx * ky);
        // Shrinks are by powers of two: the mean as a shift where it is one.
        const int shift = std::has_single_bit(uint32_t(area)) ? std::countr_zero(uint32_t(area)) : -1;
        auto mean = [&](int32_t sum) { // sums are never negative
            return int16_t(shift >= 0 ? (sum + area / 2) >> shift : (sum + area / 2) / area);
        };
        // Pixels [b0, b1) of the span: the block's rows summed value by value, then each run of kx pixels.
        auto blocks = [&](int64_t b0, int64_t b1) {
            const size_t m = size_t(b1 - b0), wide = m * size_t(kx) * 4;
            int16_t* p = s.push(wide);
            int32_t* column = s.wideTop(wide);
            for (int64_t j = 0; j < ky; ++j) {
                fineSpan(n.inputs[0], b0 * kx, y * ky + j, m * size_t(kx), p);
                for (size_t i = 0; i < wide; ++i)
                    column[i] += p[i];
            }
            --s.depth;
            int16_t* q = o + (b0 - a) * 4;
            for (size_t i = 0; i < m; ++i) {
                const int32_t* col = column + i * size_t(kx) * 4;
                int32_t sum[4] = { col[0], col[1], col[2], col[3] };
                for (int64_t k = 1; k < kx; ++k)
                    for (size_t ch = 0; ch < 4; ++ch)
                        sum[ch] += col[size_t(k) * 4 + ch];
                for (size_t ch = 0; ch < 4; ++ch)
                    q[i * 4 + ch] = mean(sum[ch]);
            }
        };
        // A 2 × 2 shrink of an RGBA8 bitmap (clamped to its extent or not):
        // the blocks inside the picture summed straight from its bytes (the
        // same exact sums, 64 a level), the others as above.
        const PlanNode* in = &nodes[size_t(n.inputs[0])];
        const bool clamped = in->op == Op::Clamp;
        if (clamped)
            in = &nodes[size_t(in->inputs[0])];
        const Node* bitmap = in->op == Op::Bitmap && !in->tables ? in->node : nullptr;
        const int64_t w = bitmap ? int64_t(bitmap->width) : 0, h = bitmap ? int64_t(bitmap->height) : 0;
        const PlanNode& first = nodes[size_t(n.inputs[0])];
        if (kx == 2 && ky == 2 && bitmap && (!clamped || (first.box.x0 == 0 && first.box.y0 == 0 && first.box.x1 == w && first.box.y1 == h))) {
            // Blocks [in0, in1) lie inside the picture's columns.
            const int64_t in0 = std::clamp<int64_t>(0, a, e), in1 = std::clamp<int64_t>(w / 2, in0, e);
            if (a < in0)
                blocks(a, in0);
            if (in1 < e)
                blocks(in1, e);
            const uint8_t* rows[2];
            for (int64_t j = 0; j < 2; ++j) {
                int64_t sy = y * 2 + j;
                if (clamped)
                    sy = std::clamp<int64_t>(sy, 0, h - 1);
                rows[j] = sy >= 0 && sy < h ? bitmap->data->bytes() + size_t(h - 1 - sy) * bitmap->rowBytes : nullptr;
            }
            for (int64_t i = in0; i < in1; ++i) {
                const size_t at = size_t(i) * 8;
                int16_t* q = o + (i - a) * 4;
                for (size_t ch = 0; ch < 4; ++ch) {
                    int32_t sum = 0;
                    for (const uint8_t* r : rows)
                        if (r)
                            sum += int32_t(r[at + ch]) + int32_t(r[at + 4 + ch]);
                    q[ch] = mean(sum * 64);
                }
            }
            return;
        }
        blocks(a, e);
        return;
    }
    default:
        assert(false && "fine span of an operation the fixed-point road does not read");
    }
}

void Plan::Impl::prepareFixedTaps(PlanNode& n)
{
    // An exact blur's taps are the same for every column or row: one line of them.
    const bool lanczos = n.op == Op::LanczosH || n.op == Op::LanczosV;
    std::vector<LanczosTaps> blurTaps;
    if (!lanczos)
        blurTaps.push_back({ -n.blur->radius, n.blur->taps });
    const std::vector<LanczosTaps>& taps = lanczos ? n.taps : blurTaps;
    size_t count = 0;
    for (const LanczosTaps& t : taps)
        count = std::max(count, t.weights.size());
    count += count & 1; // whole pairs
    FixedTaps& f = n.fixedTaps;
    f.count = count;
    const size_t lines = taps.size();
    if (n.op == Op::LanczosH) {
        // Pair by pair, each column's block of eight: (w0, w1) for each channel.
        f.weights.assign(count / 2 * lines * 8, 0);
        std::vector<int16_t> q(count);
        for (size_t x = 0; x < lines; ++x) {
            quantizeTaps(taps[x].weights, count, q.data());
            for (size_t t = 0; t < count / 2; ++t)
                for (int c = 0; c < 4; ++c) {
                    f.weights[(t * lines + x) * 8 + size_t(2 * c)] = q[2 * t];
                    f.weights[(t * lines + x) * 8 + size_t(2 * c) + 1] = q[2 * t + 1];
                }
        }
    } else {
        f.weights.assign(count * lines, 0);
        for (size_t y = 0; y < lines; ++y)
            quantizeTaps(taps[y].weights, count, f.weights.data() + y * count);
    }
}

void Plan::Impl::produceFixedTile(PlanNode& n, const Box& t)
{
    FixedScratch& s = tFixedScratch;
    const size_t stride = size_t(n.need.width());
    const size_t tw = size_t(t.width());
    const FixedTaps& f = n.fixedTaps;
    if (n.op == Op::LanczosH || n.op == Op::TapsH) {
        // Input pixels [a, e) cover every tap (pair) of every column of the tile.
        const bool blur = n.op == Op::TapsH;
        int64_t a = blur ? t.x0 - n.blur->radius : n.taps[size_t(t.x0 - n.need.x0)].first, e = a;
        if (blur) {
            e = t.x1 - n.blur->radius + int64_t(f.count);
        } else {
            s.first.resize(tw);
            for (int64_t x = t.x0; x < t.x1; ++x) {
                const auto& tp = n.taps[size_t(x - n.need.x0)];
                a = std::min(a, tp.first);
                e = std::max(e, tp.first + int64_t(f.count));
            }
            for (int64_t x = t.x0; x < t.x1; ++x)
                s.first[size_t(x - t.x0)] = int32_t(n.taps[size_t(x - n.need.x0)].first - a);
        }
        const size_t count = size_t(e - a);
        s.fine.resize(count * 4);
        auto* plane = reinterpret_cast<int16_t*>(n.plane);
        const bool direct = readsFineDirectly(n.inputs[0]);
        for (int64_t y = t.y0; y < t.y1; ++y) {
            if (direct) {
                fineSpan(n.inputs[0], a, y, count, s.fine.data());
            } else {
                fineFromFloat(span(n.inputs[0], a, y, count), s.fine.data(), count * 4);
                SpanScratch::pop();
            }
            int16_t* o = plane + (size_t(y - n.need.y0) * stride + size_t(t.x0 - n.need.x0)) * 4;
            if (blur)
                fixedSharedRowPass(s.fine.data(), f.weights.data(), f.count, tw * 4, o);
            else
                fixedRowPass(s.fine.data(), s.first.data(), f.weights.data() + size_t(t.x0 - n.need.x0) * 8, f.count / 2,
                    stride, tw, o);
        }
        return;
    }
    assert(n.op == Op::LanczosV || n.op == Op::TapsV);
    const bool blur = n.op == Op::TapsV;
    // Rows of the horizontal pass's plane; rows outside it are zero.
    const PlanNode& in = nodes[size_t(n.inputs[0])];
    const auto* inPlane = reinterpret_cast<const int16_t*>(in.plane);
    const size_t inStride = size_t(in.need.width());
    assert(t.x0 >= in.need.x0 && t.x1 <= in.need.x1);
    s.zeros.assign(tw * 4, 0);
    s.rows.resize(f.count);
    for (int64_t y = t.y0; y < t.y1; ++y) {
        const int64_t first = blur ? y - n.blur->radius : n.taps[size_t(y - n.need.y0)].first;
        for (size_t k = 0; k < f.count; ++k) {
            const int64_t r = first + int64_t(k);
            s.rows[k] = r >= in.need.y0 && r < in.need.y1
                ? inPlane + (size_t(r - in.need.y0) * inStride + size_t(t.x0 - in.need.x0)) * 4
                : s.zeros.data();
        }
        float* o = n.plane + (size_t(y - n.need.y0) * stride + size_t(t.x0 - n.need.x0)) * 4;
        fixedColumnPass(s.rows.data(), f.weights.data() + (blur ? 0 : size_t(y - n.need.y0) * f.count), f.count, tw * 4, o);
    }
}

} // namespace ci::detail
