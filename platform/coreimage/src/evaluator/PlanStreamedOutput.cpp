// Executing a render plan: a region whose last stage is a fused vertical box
// pass, read by the output through operations that keep each pixel where it
// is, writes its output from the pass's rows as each strip makes them. The
// pass's plane (written and read once, the size of the region in floats) and
// the output pass are left out; the pixels are the same.

#include "platform/coreimage/src/evaluator/OutputBands.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/Pool.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace ci::detail {

namespace {

// The row a span of this thread reads in place of a streamed pass's plane.
struct StreamedRow {
    const Plan::Impl* plan = nullptr;
    int index = -1;
    PlanNode view; ///< need: the row's strip; plane: its pixels
};
thread_local StreamedRow tStreamedRow;

// Faults in the huge-page blocks of region `r`'s output, one thread a block,
// without changing a byte: otherwise every strip, each over all the rows,
// would first write each block at about the same time as the others, and
// threads first writing one block at once each zero a block of their own.
void faultInOutput(const Box& r, const OutputMemory& memory, size_t threads)
{
    const std::vector<RowBand> blocks = outputBlocks(r, memory);
    poolRun(blocks.size(), threads, [&](size_t i) {
        // An atomic add of zero to the block's first pixel: a write access (it faults the page
        // in for writing) that keeps the byte.
        auto* byte = reinterpret_cast<uint8_t*>(rowStart(r, memory, blocks[i].y1 - 1));
        __atomic_fetch_add(byte, uint8_t(0), __ATOMIC_RELAXED);
    });
}

} // namespace

const PlanNode* Plan::Impl::streamedRow(int index) const noexcept
{
    const StreamedRow& s = tStreamedRow;
    return s.plan == this && s.index == index ? &s.view : nullptr;
}

int Plan::Impl::streamedOutputNode(int top, const Box& r) const
{
    // Down from `top` through span operations that read their one input at the same pixel.
    int v = top;
    while (v >= 0) {
        const PlanNode& n = nodes[size_t(v)];
        if (n.materialised)
            break;
        if ((n.op != Op::Crop && n.op != Op::Convert && n.op != Op::PointKernel) || n.inputs.size() != 1)
            return -1;
        v = n.inputs[0];
    }
    if (v < 0)
        return -1;
    const PlanNode& n = nodes[size_t(v)];
    if (!n.fusedColumns || n.kept || n.fixed8 || n.consumers != 1 || n.randomConsumer || !n.need.contains(r))
        return -1;
    // The region's last stage: nothing after it makes a plane.
    for (int i = v + 1; i <= top; ++i)
        if (nodes[size_t(i)].materialised && !nodes[size_t(i)].kept && !nodes[size_t(i)].need.empty())
            return -1;
    return v;
}

void Plan::Impl::streamIntoOutput(int v, int top, const Box& r, const Plan::SpanWriter& out, size_t threads,
    const OutputMemory* memory, const std::atomic<bool>& abort)
{
    PlanNode& n = nodes[size_t(v)];
    const Box& b = n.need;
    if (memory && threads > 1)
        faultInOutput(r, *memory, threads);
    const size_t tileW = fusedStripWidth(size_t(b.width()), threads);
    const size_t across = (size_t(b.width()) + tileW - 1) / tileW;
    poolRun(across, threads, [&](size_t t) {
        if (abort.load(std::memory_order_acquire) || failed.load(std::memory_order_acquire))
            return;
        const size_t depth = SpanScratch::depth();
        StreamedRow& row = tStreamedRow;
        // A render nested in this thread's work finds the row of its own plan, and leaves this one's.
        const auto saved = std::make_tuple(row.plan, row.index, row.view.need, row.view.plane);
        try {
            const Box strip { b.x0 + int64_t(t * tileW), b.y0, std::min(b.x0 + int64_t((t + 1) * tileW), b.x1), b.y1 };
            const int64_t x0 = std::max(strip.x0, r.x0), x1 = std::min(strip.x1, r.x1);
            float* const pixels = SpanScratch::push(size_t(strip.width()) * 4); // popped by the restore below
            row.plan = this;
            row.index = v;
            row.view.plane = pixels;
            produceColumnChain(n, strip, [&](int64_t) { return pixels; }, [&](int64_t y) {
                if (y < r.y0 || y >= r.y1)
                    return;
                row.view.need = { strip.x0, y, strip.x1, y + 1 };
                for (int64_t x = x0; x < x1; x += int64_t(kRunSpan)) {
                    const size_t c = size_t(std::min<int64_t>(int64_t(kRunSpan), x1 - x));
                    out(x, y, c, span(top, x, y, c));
                    SpanScratch::pop();
                }
            });
        } catch (...) {
            failed.store(true);
        }
        std::tie(row.plan, row.index, row.view.need, row.view.plane) = saved;
        SpanScratch::restore(depth);
    });
}

} // namespace ci::detail
