// Executing a render plan: the regions of a render (split when their stage
// buffers do not fit), the stages of each region in order with planes
// released after their last reader, and the output's spans on the pool.
// Spans: PlanSpans.cpp; sources: PlanSources.cpp; tiles: PlanTiles.cpp;
// planes: PlanPlanes.cpp.

#include "platform/coreimage/src/evaluator/OutputBands.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/PlanePool.hpp"
#include "platform/coreimage/src/evaluator/Pool.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace ci::detail {

namespace {

// Horizontal blur passes read by another horizontal pass only: computed row
// by row inside their reader's rows (PlanSpans.cpp) instead of as planes of
// their own, which saves a stage, its plane and its pass over memory.
void fuseRowPasses(Plan::Impl& p, int top)
{
    auto rowPass = [](Op op) { return op == Op::BoxH || op == Op::TapsH; };
    for (int i = 0; i < top; ++i) {
        PlanNode& n = p.nodes[size_t(i)];
        if (!rowPass(n.op) || !n.materialised || n.kept || n.need.empty() || n.consumers != 1 || n.randomConsumer)
            continue;
        for (int c = i + 1; c <= top; ++c) {
            const PlanNode& reader = p.nodes[size_t(c)];
            if (!reader.need.empty() && std::find(reader.inputs.begin(), reader.inputs.end(), i) != reader.inputs.end()) {
                if (rowPass(reader.op))
                    n.materialised = false;
                break;
            }
        }
    }
}

// Vertical box passes read by another vertical box pass only (up to two
// under a third): computed inside their reader's column strips, each strip
// over the whole height (PlanTiles.cpp), which saves their stages and planes.
void fuseColumnPasses(Plan::Impl& p, int top)
{
    auto pass = [&](const PlanNode& n) { return n.op == Op::BoxV && n.materialised && !n.kept && !n.need.empty(); };
    auto fusable = [&](const PlanNode& n) { return pass(n) && n.consumers == 1; };
    for (PlanNode& n : p.nodes)
        n.fusedColumns = false;
    for (int i = top; i >= 0; --i) {
        PlanNode& n = p.nodes[size_t(i)];
        if (!pass(n))
            continue;
        int below = n.inputs[0];
        for (int depth = 0; depth < 2; ++depth) {
            PlanNode& b = p.nodes[size_t(below)];
            // Read by `n` (or the pass fused into it) alone; its plane held nothing else.
            if (!fusable(b) || b.fusedColumns)
                break;
            b.materialised = false;
            n.fusedColumns = true;
            below = b.inputs[0];
        }
    }
}

// Whether the region just planned materialises a node of its own (kept nodes are read as leaves).
bool needsPlanes(const Plan::Impl& p) noexcept
{
    for (const PlanNode& n : p.nodes)
        if (n.materialised && !n.kept && !n.need.empty())
            return true;
    return false;
}

} // namespace

bool Plan::render(const Box& bounds, const SpanWriter& write, const std::atomic<bool>& abort, const OutputMemory* memory)
{
    Impl& p = *impl_;
    if (!p.valid || p.root < 0)
        return false;
    const size_t threads = poolThreadCount();
    size_t tileW, tileH;
    renderTileSize(tileW, tileH);
    const int64_t side = int64_t(renderRegionSize());

    // One region of the node `top`: its stages in order, planes released
    // after their last reader, then its spans to `out` on the pool.
    // `mem`: where `out` writes (null where unknown).
    std::function<bool(int, const Box&, const SpanWriter&, const OutputMemory*)> region = [&](int top, const Box& r,
                                                                                const SpanWriter& out, const OutputMemory* mem) -> bool {
        const bool planned = p.planRegion(top, r);
        if (planned) {
            fuseRowPasses(p, top);
            fuseColumnPasses(p, top);
        }
        if (!planned) {
            if (r.width() <= 64 && r.height() <= 64) {
                fnd::log("ci::Context: the image needs more than a region's stage buffers");
                return false;
            }
            // Results do not depend on the region size: split and go on.
            int64_t mx = r.width() > 64 ? r.x0 + r.width() / 2 : r.x1, my = r.height() > 64 ? r.y0 + r.height() / 2 : r.y1;
            for (const Box& q : { Box { r.x0, r.y0, mx, my }, Box { mx, r.y0, r.x1, my }, Box { r.x0, my, mx, r.y1 },
                     Box { mx, my, r.x1, r.y1 } })
                if (!q.empty() && !region(top, q, out, mem))
                    return false;
            return true;
        }
        // The last stage reading each plane; the output's reads stay to the end.
        std::vector<int> lastReader(p.nodes.size(), -1), reads;
        for (int i = 0; i <= top; ++i) {
            const PlanNode& n = p.nodes[size_t(i)];
            if (!n.materialised || n.need.empty() || n.kept)
                continue;
            reads.clear();
            p.planeReads(i, reads);
            for (int q : reads)
                lastReader[size_t(q)] = i;
        }
        reads.clear();
        if (p.nodes[size_t(top)].materialised)
            reads.push_back(top);
        else
            p.planeReads(top, reads);
        for (int q : reads)
            lastReader[size_t(q)] = int(p.nodes.size());
        // A last stage that can write the output itself does (PlanStreamedOutput.cpp).
        const int streamed = p.streamedOutputNode(top, r);
        for (int i = 0; i <= top; ++i) {
            PlanNode& n = p.nodes[size_t(i)];
            if (!n.materialised || n.need.empty() || n.kept)
                continue;
            if (i == streamed)
                p.streamIntoOutput(i, top, r, out, threads, mem, abort);
            else
                p.fillPlane(i, threads, tileW, tileH, abort);
            if (abort.load() || p.failed.load())
                break;
            for (int q = 0; q < i; ++q)
                if (lastReader[size_t(q)] == i && p.nodes[size_t(q)].plane && !p.nodes[size_t(q)].kept) {
                    p.releasePlane(p.nodes[size_t(q)].plane);
                    p.nodes[size_t(q)].plane = nullptr;
                }
        }
        bool ok = !abort.load() && !p.failed.load();
        if (ok && streamed < 0) {
            // The output in bands of whole rows of the region: each band is
            // contiguous in the caller's memory, so threads first touching
            // fresh output fault in pages of their own instead of queueing
            // on the same page tables; a band is as many pixels as a tile,
            // or follows the output's huge-page blocks (OutputBands.hpp).
            const std::vector<RowBand> bands = outputBands(r, std::max<size_t>(tileW * tileH, size_t(1) << 18), threads,
                mem);
            poolRun(bands.size(), threads, [&](size_t t) {
                if (abort.load(std::memory_order_acquire) || p.failed.load(std::memory_order_acquire))
                    return;
                const size_t depth = SpanScratch::depth();
                try {
                    const int64_t x0 = r.x0, x1 = r.x1, y0 = bands[t].y0, y1 = bands[t].y1;
                    for (int64_t y = y0; y < y1; ++y)
                        for (int64_t x = x0; x < x1; x += int64_t(kRunSpan)) {
                            size_t c = size_t(std::min<int64_t>(int64_t(kRunSpan), x1 - x));
                            out(x, y, c, p.span(top, x, y, c));
                            SpanScratch::pop();
                        }
                } catch (...) {
                    p.failed.store(true);
                }
                SpanScratch::restore(depth);
            });
        }
        for (auto& n : p.nodes)
            if (!n.kept)
                n.plane = nullptr;
        p.releasePlanes();
        return ok && !abort.load() && !p.failed.load();
    };
    // Regions of at most `side` pixels a side over `b`; one region when the
    // whole of `b` needs no stage plane (point operations and spans only), so
    // that its output is one run on the pool instead of one per region.
    auto regions = [&](int top, const Box& b, int64_t side, const SpanWriter& out, const OutputMemory* mem) {
        if (p.planRegion(top, b) && !needsPlanes(p))
            return region(top, b, out, mem);
        // Rows of regions from the top of the image down (plan rows run
        // upward), as streamed sources deliver their rows.
        const int64_t rows = (b.height() + side - 1) / side;
        for (int64_t k = rows - 1; k >= 0; --k) {
            const int64_t y = b.y0 + k * side;
            for (int64_t x = b.x0; x < b.x1; x += side)
                if (!region(top, { x, y, std::min(x + side, b.x1), std::min(y + side, b.y1) }, out, mem))
                    return false;
        }
        return true;
    };

    // The reduced-resolution branches first, each once for the whole render
    // into a plane of its own that every later region reads.
    bool ok = true;
    const std::vector<int> kept = p.chooseKept(bounds);
    // A kept plane is copied as working values: a fixed-point horizontal pass
    // (16-bit values) kept for the whole render leaves its pair on the float road.
    for (int k : kept)
        if (p.nodes[size_t(k)].fixed8 && p.nodes[size_t(k)].op == Op::LanczosH)
            for (PlanNode& n : p.nodes)
                if (n.fixed8)
                    n.fixed8 = false;
    // Each branch's regions are smaller by its reduction, so that the planes
    // of its full-resolution inputs stay the size of a render region's.
    std::vector<Box> keptNeeds;
    std::vector<int64_t> keptSides;
    for (int k : kept) {
        const PlanNode& n = p.nodes[size_t(k)];
        keptNeeds.push_back(n.need);
        double ratio = 1;
        for (int in : n.inputs) {
            const Box& b = p.nodes[size_t(in)].need;
            if (!b.empty() && !n.need.empty())
                ratio = std::max(ratio, std::sqrt(double(b.width()) * double(b.height()) / (double(n.need.width()) * double(n.need.height()))));
        }
        keptSides.push_back(std::max<int64_t>(64, int64_t(double(side) / ratio)));
    }
    for (size_t i = 0; i < kept.size() && ok; ++i) {
        const Box need = keptNeeds[i];
        const size_t width = size_t(need.width());
        const size_t floats = width * size_t(need.height()) * 4;
        std::optional<PooledPlane> pooled = takePooledPlane(floats);
        PooledPlane plane = pooled ? std::move(*pooled) : PooledPlane(floats, allocatePlaneMemory(floats));
        float* base = plane.second.get();
        ok = regions(kept[i], need, keptSides[i], [&](int64_t x, int64_t y, size_t count, const float* pixels) {
            std::memcpy(base + ((size_t(y - need.y0) * width) + size_t(x - need.x0)) * 4, pixels, count * 4 * sizeof(float));
        }, nullptr);
        PlanNode& n = p.nodes[size_t(kept[i])];
        n.kept = true;
        n.need = need;
        n.plane = base;
        n.materialised = true;
        p.keptPlanes.push_back(std::move(plane));
    }
    if (ok)
        ok = regions(p.root, bounds, side, write, memory);
    for (auto& n : p.nodes)
        if (n.kept) {
            n.kept = false;
            n.plane = nullptr;
        }
    givePooledPlanes(std::move(p.keptPlanes));
    p.keptPlanes.clear();
    return ok;
}

} // namespace ci::detail
