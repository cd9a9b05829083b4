// Executing a render plan: the regions of a render (split when their stage
// buffers do not fit), the stages of each region in order with planes
// released after their last reader, and the output's spans on the pool.
// Spans: PlanSpans.cpp; sources: PlanSources.cpp; tiles: PlanTiles.cpp;
// planes: PlanPlanes.cpp.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/Pool.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace ci::detail {

bool Plan::render(const Box& bounds, const SpanWriter& write, const std::atomic<bool>& abort)
{
    Impl& p = *impl_;
    if (!p.valid || p.root < 0)
        return false;
    const size_t threads = poolThreadCount();
    size_t tileW, tileH;
    renderTileSize(tileW, tileH);
    const int64_t side = int64_t(renderRegionSize());

    std::function<bool(const Box&)> region = [&](const Box& r) -> bool {
        if (!p.planRegion(r)) {
            if (r.width() <= 64 && r.height() <= 64) {
                fnd::log("ci::Context: the image needs more than a region's stage buffers");
                return false;
            }
            // Results do not depend on the region size: split and go on.
            int64_t mx = r.width() > 64 ? r.x0 + r.width() / 2 : r.x1, my = r.height() > 64 ? r.y0 + r.height() / 2 : r.y1;
            for (const Box& q : { Box { r.x0, r.y0, mx, my }, Box { mx, r.y0, r.x1, my }, Box { r.x0, my, mx, r.y1 },
                     Box { mx, my, r.x1, r.y1 } })
                if (!q.empty() && !region(q))
                    return false;
            return true;
        }
        // The last stage reading each plane; the output's reads stay to the end.
        std::vector<int> lastReader(p.nodes.size(), -1), reads;
        for (int i = 0; i <= p.root; ++i) {
            const PlanNode& n = p.nodes[size_t(i)];
            if (!n.materialised || n.need.empty())
                continue;
            reads.clear();
            p.planeReads(i, reads);
            for (int q : reads)
                lastReader[size_t(q)] = i;
        }
        reads.clear();
        if (p.nodes[size_t(p.root)].materialised)
            reads.push_back(p.root);
        else
            p.planeReads(p.root, reads);
        for (int q : reads)
            lastReader[size_t(q)] = int(p.nodes.size());
        for (int i = 0; i <= p.root; ++i) {
            PlanNode& n = p.nodes[size_t(i)];
            if (!n.materialised || n.need.empty())
                continue;
            p.fillPlane(i, threads, tileW, tileH, abort);
            if (abort.load() || p.failed.load())
                break;
            for (int q = 0; q < i; ++q)
                if (lastReader[size_t(q)] == i && p.nodes[size_t(q)].plane) {
                    p.releasePlane(p.nodes[size_t(q)].plane);
                    p.nodes[size_t(q)].plane = nullptr;
                }
        }
        bool ok = !abort.load() && !p.failed.load();
        if (ok) {
            size_t across = (size_t(r.width()) + tileW - 1) / tileW, down = (size_t(r.height()) + tileH - 1) / tileH;
            poolRun(across * down, threads, [&](size_t t) {
                if (abort.load(std::memory_order_acquire) || p.failed.load(std::memory_order_acquire))
                    return;
                const size_t depth = SpanScratch::depth();
                try {
                    int64_t x0 = r.x0 + int64_t(t % across * tileW), y0 = r.y0 + int64_t(t / across * tileH);
                    int64_t x1 = std::min(x0 + int64_t(tileW), r.x1), y1 = std::min(y0 + int64_t(tileH), r.y1);
                    for (int64_t y = y0; y < y1; ++y)
                        for (int64_t x = x0; x < x1; x += int64_t(kRunSpan)) {
                            size_t c = size_t(std::min<int64_t>(int64_t(kRunSpan), x1 - x));
                            write(x, y, c, p.span(p.root, x, y, c));
                            SpanScratch::pop();
                        }
                } catch (...) {
                    p.failed.store(true);
                }
                SpanScratch::restore(depth);
            });
        }
        for (auto& n : p.nodes)
            n.plane = nullptr;
        p.releasePlanes();
        return ok && !abort.load() && !p.failed.load();
    };

    for (int64_t y = bounds.y0; y < bounds.y1; y += side)
        for (int64_t x = bounds.x0; x < bounds.x1; x += side)
            if (!region({ x, y, std::min(x + side, bounds.x1), std::min(y + side, bounds.y1) }))
                return false;
    return true;
}

} // namespace ci::detail
