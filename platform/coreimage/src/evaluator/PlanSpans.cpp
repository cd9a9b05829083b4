// Executing a render plan: fused spans (a span of a node made from the spans
// of its inputs: point operations, clamps and shrinks) and the per-thread
// span scratch.

#include "platform/coreimage/src/evaluator/ColorMatrixPasses.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

namespace ci::detail {

namespace {

struct ScratchStack {
    std::vector<std::unique_ptr<std::vector<float>>> buffers;
    size_t depth = 0;
};
thread_local ScratchStack tRunScratch;

} // namespace

float* SpanScratch::push(size_t floats)
{
    auto& s = tRunScratch;
    if (s.depth == s.buffers.size())
        s.buffers.push_back(std::make_unique<std::vector<float>>());
    auto& v = *s.buffers[s.depth++];
    if (v.size() < floats)
        v.resize(std::max(floats, size_t(kRunSpan * 4)));
    return v.data();
}

void SpanScratch::pop() { --tRunScratch.depth; }

size_t SpanScratch::depth() { return tRunScratch.depth; }

void SpanScratch::restore(size_t depth) { tRunScratch.depth = depth; }

const float* Plan::Impl::span(int index, int64_t x, int64_t y, size_t count)
{
    const PlanNode& n = nodes[size_t(index)];
    // Crops, clamps and shifts that leave the whole span as it is pass their
    // input's span on instead of copying it (that span takes this one's place
    // on the scratch stack): a crop or a clamp over a span inside its box.
    const int64_t end = x + int64_t(count);
    if (!(n.materialised && n.plane) && (n.op == Op::Crop || n.op == Op::Shift || n.op == Op::Clamp)
        && y >= n.def.y0 && y < n.def.y1 && x >= n.def.x0 && end <= n.def.x1) {
        if (n.op == Op::Shift)
            return span(n.inputs[0], x - n.dx, y - n.dy, count);
        if (y >= n.box.y0 && y < n.box.y1 && x >= n.box.x0 && end <= n.box.x1)
            return span(n.inputs[0], x, y, count);
    }
    float* out = SpanScratch::push(count * 4);
    if (n.materialised && n.plane)
        return planeRow(n, x, y, count, out);
    if (n.materialised && n.fusedColumns)
        if (const PlanNode* row = streamedRow(index))
            return planeRow(*row, x, y, count, out);
    // Transparent outside the definition.
    const Box& d = n.def;
    int64_t a = std::max(x, d.x0), e = std::min(x + int64_t(count), d.x1);
    if (y < d.y0 || y >= d.y1 || a >= e) {
        std::memset(out, 0, count * 4 * sizeof(float));
        return out;
    }
    if (a > x)
        std::memset(out, 0, size_t(a - x) * 4 * sizeof(float));
    if (e < x + int64_t(count))
        std::memset(out + (e - x) * 4, 0, size_t(x + int64_t(count) - e) * 4 * sizeof(float));
    produceSpan(n, a, y, size_t(e - a), out + (a - x) * 4);
    (void)index;
    return out;
}

void Plan::Impl::colorMatrixChain(const PlanNode& n, int64_t x, int64_t y, size_t count, float* out)
{
    // The colour-matrix kernels below `n` that give their whole span as they
    // compute it (no plane, the span inside their definition) join its loop,
    // innermost first; the chain reads the span of the first other node.
    constexpr size_t kMaxChain = 32;
    const PlanNode* chain[kMaxChain];
    size_t length = 0;
    chain[length++] = &n;
    int below = n.inputs[0];
    const int64_t end = x + int64_t(count);
    while (length < kMaxChain) {
        const PlanNode& b = nodes[size_t(below)];
        if (b.op != Op::PointKernel || (b.materialised && b.plane) || b.inputs.size() != 1
            || !b.node->kernel->colorMatrix() || y < b.def.y0 || y >= b.def.y1 || x < b.def.x0 || end > b.def.x1)
            break;
        chain[length++] = &b;
        below = b.inputs[0];
    }
    ColorMatrixStage stages[kMaxChain];
    for (size_t i = 0; i < length; ++i) {
        const PlanNode& k = *chain[length - 1 - i];
        stages[i] = { k.node->kernel->colorMatrix()(*k.args), k.node->kernel->flags().preservesOpacity };
    }
    applyColorMatrices(span(below, x, y, count), out, count, stages, length);
    SpanScratch::pop();
}

void Plan::Impl::produceSpan(const PlanNode& n, int64_t x, int64_t y, size_t count, float* out)
{
    switch (n.op) {
    case Op::Bitmap:
    case Op::Provider:
    case Op::CGBytes:
        readSource(n, int(&n - nodes.data()), x, y, count, out);
        return;
    case Op::Constant: {
        const auto& c = n.node->color;
        for (size_t i = 0; i < count; ++i)
            std::memcpy(out + i * 4, c.data(), 4 * sizeof(float));
        return;
    }
    case Op::Shift: {
        const float* p = span(n.inputs[0], x - n.dx, y - n.dy, count);
        std::memcpy(out, p, count * 4 * sizeof(float));
        SpanScratch::pop();
        return;
    }
    case Op::Crop: {
        int64_t a = std::max(x, n.box.x0), e = std::min(x + int64_t(count), n.box.x1);
        if (y < n.box.y0 || y >= n.box.y1 || a >= e) {
            std::memset(out, 0, count * 4 * sizeof(float));
            return;
        }
        // Transparent beside the box only.
        std::memset(out, 0, size_t(a - x) * 4 * sizeof(float));
        std::memset(out + (e - x) * 4, 0, size_t(x + int64_t(count) - e) * 4 * sizeof(float));
        const float* p = span(n.inputs[0], a, y, size_t(e - a));
        std::memcpy(out + (a - x) * 4, p, size_t(e - a) * 4 * sizeof(float));
        SpanScratch::pop();
        return;
    }
    case Op::Convert: {
        const float* p = span(n.inputs[0], x, y, count);
        n.transform->convert(p, out, count);
        SpanScratch::pop();
        return;
    }
    case Op::Clamp: {
        // The input's row at the clamped y; columns outside the box repeat its edge pixels.
        const Box& e = n.box;
        const int64_t sy = std::clamp(y, e.y0, e.y1 - 1);
        const int64_t a = std::clamp(x, e.x0, e.x1 - 1), b = std::clamp(x + int64_t(count) - 1, e.x0, e.x1 - 1) + 1;
        const float* p = span(n.inputs[0], a, sy, size_t(b - a));
        const int64_t in0 = std::clamp(a, x, x + int64_t(count)), in1 = std::clamp(b, x, x + int64_t(count));
        for (int64_t i = x; i < in0; ++i)
            std::memcpy(out + (i - x) * 4, p, 4 * sizeof(float));
        if (in0 < in1)
            std::memcpy(out + (in0 - x) * 4, p + (in0 - a) * 4, size_t(in1 - in0) * 4 * sizeof(float));
        for (int64_t i = std::max(in1, x); i < x + int64_t(count); ++i)
            std::memcpy(out + (i - x) * 4, p + (b - 1 - a) * 4, 4 * sizeof(float));
        SpanScratch::pop();
        return;
    }
    case Op::Shrink: {
        // Each output pixel is the mean of its block: the block's rows summed
        // column by column, then each run of shrinkX columns.
        const int64_t kx = n.shrinkX, ky = n.shrinkY;
        const size_t f = count * size_t(kx) * 4;
        float* acc = SpanScratch::push(f);
        std::fill(acc, acc + f, 0.0f);
        for (int64_t j = 0; j < ky; ++j) {
            addRow(acc, span(n.inputs[0], x * kx, y * ky + j, count * size_t(kx)), f);
            SpanScratch::pop();
        }
        const float norm = 1.0f / float(kx * ky);
        for (size_t i = 0; i < count; ++i) {
            px4 s {};
            const float* q = acc + i * size_t(kx) * 4;
            for (int64_t k = 0; k < kx; ++k)
                s += loadPx(q + k * 4);
            storePx(out + i * 4, s * norm);
        }
        SpanScratch::pop();
        return;
    }
    case Op::BoxH: {
        // As a tile of the pass would: running sums restart at fixed columns,
        // so a span gives the values its tile does.
        const BlurPlan& b = *n.blur;
        const int64_t r = b.radius;
        const int64_t start = floorDiv(x, kBoxRestart) * kBoxRestart;
        const int64_t a = start - r - 1;
        const float* p = span(n.inputs[0], a, y, size_t(x + int64_t(count) + r + 1 - a));
        boxRowPass(p, start, x, x + int64_t(count), r, kBoxRestart, b.inner, b.edge, out);
        SpanScratch::pop();
        return;
    }
    case Op::TapsH: {
        const BlurPlan& b = *n.blur;
        const float* p = span(n.inputs[0], x - b.radius, y, count + size_t(2 * b.radius));
        tapsRowPass(p, b.taps.data(), b.taps.size(), count, out);
        SpanScratch::pop();
        return;
    }
    case Op::PointKernel: {
        if (n.node->kernel->colorMatrix() && n.inputs.size() == 1) {
            colorMatrixChain(n, x, y, count, out);
            return;
        }
        const float* samples[16];
        size_t k = std::min<size_t>(n.inputs.size(), 16);
        for (size_t i = 0; i < k; ++i)
            samples[i] = span(n.inputs[i], x, y, count);
        n.node->kernel->pointBody()(PointSpan { out, samples, count, x, y }, *n.args);
        if (n.node->kernel->flags().preservesOpacity && k > 0)
            for (size_t i = 0; i < count; ++i)
                out[i * 4 + 3] = samples[0][i * 4 + 3];
        for (size_t i = 0; i < k; ++i)
            SpanScratch::pop();
        return;
    }
    default:
        assert(false && "tile operation evaluated as a span");
        std::memset(out, 0, count * 4 * sizeof(float));
    }
}

} // namespace ci::detail
