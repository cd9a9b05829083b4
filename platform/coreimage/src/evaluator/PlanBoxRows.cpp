// Executing a render plan: the tiles of a horizontal box pass, with the box
// passes computed inside its rows, four rows at a time where the rows allow
// (BoxRows4.hpp): the input's rows are read as spans and interleaved once,
// the passes run over the interleaved rows, and the last one's rows are
// taken apart into the plane. A pass's pixel depends only on its column and
// its input (sums restart at fixed columns), and an inner pass is zero
// outside its definition, as its spans are; so the values are those of the
// row-by-row road, which takes the rows left over.

#include "platform/coreimage/src/evaluator/BoxRows4.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include <algorithm>
#include <cstring>

namespace ci::detail {

namespace {

constexpr size_t kMaxBoxChain = 4;

} // namespace

void Plan::Impl::produceBoxRows(PlanNode& n, const Box& t)
{
    const size_t stride = size_t(n.need.width());
    auto outRow = [&](int64_t y) { return n.plane + ((y - n.need.y0) * int64_t(stride) + (t.x0 - n.need.x0)) * 4; };
    const BlurPlan& b = *n.blur;
    // One row as a span of the passes below gives it.
    auto oneRow = [&](int64_t y) {
        const int64_t r = b.radius;
        const int64_t start = floorDiv(t.x0, kBoxRestart) * kBoxRestart;
        const int64_t a = start - r - 1;
        const float* p = span(n.inputs[0], a, y, size_t(t.x1 + r + 1 - a));
        boxRowPass(p, start, t.x0, t.x1, r, kBoxRestart, b.inner, b.edge, outRow(y));
        SpanScratch::pop();
    };
    // The passes computed inside the rows, innermost first, then `n`.
    const PlanNode* chain[kMaxBoxChain];
    size_t passes = 0;
    for (const PlanNode* p = &n; passes < kMaxBoxChain;) {
        chain[passes++] = p;
        const PlanNode& below = nodes[size_t(p->inputs[0])];
        if (below.op != Op::BoxH || below.materialised)
            break;
        p = &below;
    }
    std::reverse(chain, chain + passes);
    const int input = chain[0]->inputs[0];
    if (nodes[size_t(input)].op == Op::BoxH && !nodes[size_t(input)].materialised) {
        // A chain longer than this road takes: row by row.
        for (int64_t y = t.y0; y < t.y1; ++y)
            oneRow(y);
        return;
    }
    // Columns: pass k writes [o0[k], o1[k]) from its input's [start[k] - r - 1, o1[k] + r + 1).
    int64_t o0[kMaxBoxChain], o1[kMaxBoxChain], start[kMaxBoxChain];
    o0[passes - 1] = t.x0;
    o1[passes - 1] = t.x1;
    for (size_t k = passes; k-- > 0;) {
        start[k] = floorDiv(o0[k], kBoxRestart) * kBoxRestart;
        if (k > 0) {
            o0[k - 1] = start[k] - chain[k]->blur->radius - 1;
            o1[k - 1] = o1[k] + chain[k]->blur->radius + 1;
        }
    }
    const int64_t in0 = start[0] - chain[0]->blur->radius - 1, in1 = o1[0] + chain[0]->blur->radius + 1;
    // The interleaved rows, the input's and then each pass's, on the thread's scratch stack.
    float* fourRows[kMaxBoxChain + 1];
    for (size_t k = 0; k <= passes; ++k) {
        const int64_t width = k == 0 ? in1 - in0 : o1[k - 1] - o0[k - 1];
        fourRows[k] = SpanScratch::push(size_t(width) * kFourRowsPixel);
    }
    int64_t y = t.y0;
    for (; y + 4 <= t.y1; y += 4) {
        // Rows outside an inner pass's definition are zero there: those groups go row by row.
        bool inside = true;
        for (size_t k = 0; k + 1 < passes; ++k)
            inside = inside && y >= chain[k]->def.y0 && y + 4 <= chain[k]->def.y1;
        if (!inside) {
            for (int64_t j = 0; j < 4; ++j)
                oneRow(y + j);
            continue;
        }
        const size_t count = size_t(in1 - in0);
        float* interleaved = fourRows[0];
        for (int64_t j = 0; j < 4; ++j) {
            const float* p = span(input, in0, y + j, count);
            for (size_t i = 0; i < count; ++i)
                std::memcpy(interleaved + i * kFourRowsPixel + size_t(j) * 4, p + i * 4, 4 * sizeof(float));
            SpanScratch::pop();
        }
        for (size_t k = 0; k < passes; ++k) {
            const BlurPlan& blur = *chain[k]->blur;
            float* out = fourRows[k + 1];
            boxRowsInterleaved(fourRows[k], start[k], o0[k], o1[k], blur.radius, kBoxRestart, blur.inner,
                blur.edge, out);
            if (k + 1 == passes)
                break;
            // An inner pass is transparent outside its definition, as its spans are.
            const Box& def = chain[k]->def;
            const int64_t in0k = std::clamp(def.x0, o0[k], o1[k]), in1k = std::clamp(def.x1, in0k, o1[k]);
            std::memset(out, 0, size_t(in0k - o0[k]) * kFourRowsPixel * sizeof(float));
            std::memset(out + size_t(in1k - o0[k]) * kFourRowsPixel, 0, size_t(o1[k] - in1k) * kFourRowsPixel * sizeof(float));
        }
        const float* last = fourRows[passes];
        const size_t width = size_t(t.width());
        for (int64_t j = 0; j < 4; ++j) {
            float* row = outRow(y + j);
            for (size_t i = 0; i < width; ++i)
                std::memcpy(row + i * 4, last + i * kFourRowsPixel + size_t(j) * 4, 4 * sizeof(float));
        }
    }
    for (; y < t.y1; ++y)
        oneRow(y);
    for (size_t k = 0; k <= passes; ++k)
        SpanScratch::pop();
}

} // namespace ci::detail
