// Executing a render plan: the planes of materialised nodes (their memory,
// their release) and filling a plane tile by tile on the pool.

#include "platform/coreimage/src/evaluator/HugePages.hpp"
#include "platform/coreimage/src/evaluator/LanczosRows.hpp"
#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/PlanePool.hpp"
#include "platform/coreimage/src/evaluator/PlanRunSupport.hpp"
#include "platform/coreimage/src/evaluator/Pool.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace ci::detail {

void PlaneDeleter::operator()(float* plane) const noexcept { std::free(plane); }

PlaneMemory allocatePlaneMemory(size_t floats)
{
    constexpr size_t kHugePage = kHugePageBytes;
    const size_t bytes = floats * sizeof(float);
    if (bytes < kHugePage) {
        void* small = std::malloc(bytes);
        if (!small)
            throw std::bad_alloc();
        return PlaneMemory(static_cast<float*>(small));
    }
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    if (!memory)
        throw std::bad_alloc();
    adviseHugePages(memory, rounded);
    return PlaneMemory(static_cast<float*>(memory));
}

float* Plan::Impl::allocatePlane(size_t floats)
{
    // Sizes rounded up to a power of two, so that the stages of later regions,
    // larger or smaller, reuse the buffers of the first. Only the pages a
    // stage writes are ever backed by memory, so the rounding costs address
    // space, not memory.
    constexpr size_t kPlaneGrain = size_t(1) << 18;
    floats = std::max(kPlaneGrain, std::bit_ceil(floats));
    std::lock_guard lock(arenaLock);
    size_t best = freePlanes.size();
    for (size_t i = 0; i < freePlanes.size(); ++i)
        if (freePlanes[i].first >= floats && (best == freePlanes.size() || freePlanes[i].first < freePlanes[best].first))
            best = i;
    if (best == freePlanes.size()) {
        // Not zeroed: every pixel of a plane is written by its tiles. A
        // buffer kept from an earlier render first, its pages already backed.
        if (std::optional<PooledPlane> kept = takePooledPlane(floats))
            usedPlanes.push_back(std::move(*kept));
        else
            usedPlanes.emplace_back(floats, allocatePlaneMemory(floats));
    } else {
        usedPlanes.push_back(std::move(freePlanes[best]));
        freePlanes.erase(freePlanes.begin() + ptrdiff_t(best));
    }
    return usedPlanes.back().second.get();
}

void Plan::Impl::releasePlane(float* plane)
{
    std::lock_guard lock(arenaLock);
    for (size_t i = 0; i < usedPlanes.size(); ++i)
        if (usedPlanes[i].second.get() == plane) {
            freePlanes.push_back(std::move(usedPlanes[i]));
            usedPlanes.erase(usedPlanes.begin() + ptrdiff_t(i));
            return;
        }
}

Plan::Impl::~Impl()
{
    // The render's buffers go to the pool for the next render.
    std::vector<PooledPlane> planes;
    planes.reserve(freePlanes.size() + usedPlanes.size());
    for (auto& p : freePlanes)
        planes.push_back(std::move(p));
    for (auto& p : usedPlanes)
        planes.push_back(std::move(p));
    givePooledPlanes(std::move(planes));
}

void Plan::Impl::planeReads(int index, std::vector<int>& out) const
{
    for (int in : nodes[size_t(index)].inputs) {
        const PlanNode& n = nodes[size_t(in)];
        if (n.need.empty())
            continue;
        if (n.materialised) {
            if (std::find(out.begin(), out.end(), in) == out.end())
                out.push_back(in);
        } else {
            planeReads(in, out);
        }
    }
}

void Plan::Impl::releasePlanes()
{
    std::lock_guard lock(arenaLock);
    for (auto& p : usedPlanes)
        freePlanes.push_back(std::move(p));
    usedPlanes.clear();
}

void Plan::Impl::fillPlane(int index, size_t threads, size_t tileW, size_t tileH, const std::atomic<bool>& abort)
{
    PlanNode& n = nodes[size_t(index)];
    const Box& b = n.need;
    // A fixed-point horizontal pass keeps four 16-bit values a pixel.
    const bool fine = n.fixed8 && (n.op == Op::LanczosH || n.op == Op::TapsH);
    n.plane = allocatePlane(size_t(b.width()) * size_t(b.height()) * (fine ? 2 : 4));
    if (n.op == Op::LanczosH || n.op == Op::LanczosV) {
        bool h = n.op == Op::LanczosH;
        int64_t lo = h ? b.x0 : b.y0, hi = h ? b.x1 : b.y1;
        n.taps.resize(size_t(hi - lo));
        for (int64_t i = lo; i < hi; ++i)
            lanczosTaps(i, n.scale, n.taps[size_t(i - lo)]);
    }
    if (n.fixed8)
        prepareFixedTaps(n);
    else if (n.op == Op::LanczosH)
        n.rowTaps = std::make_shared<const LanczosRowTaps>(layoutLanczosRows(n.taps));
    // Passes along rows work in bands of whole rows: a row's reach past its
    // ends (and the horizontal passes computed inside it) is paid once a row.
    if (n.op == Op::BoxH || n.op == Op::TapsH || n.op == Op::LanczosH) {
        const size_t width = size_t(b.width()), height = size_t(b.height());
        const size_t rows = std::min(tileW * tileH / width, height / (4 * std::max<size_t>(1, threads)));
        tileW = width;
        tileH = std::max<size_t>(1, rows);
    }
    // Fused vertical passes work in strips of whole columns.
    if (n.fusedColumns) {
        tileW = fusedStripWidth(size_t(b.width()), threads);
        tileH = size_t(b.height());
    }
    size_t across = (size_t(b.width()) + tileW - 1) / tileW, down = (size_t(b.height()) + tileH - 1) / tileH;
    // Tiles are taken from the top of the image down (plan rows run upward),
    // the order in which a streamed source's rows become ready: tiles over
    // decoded rows run while the source still decodes the rows below.
    poolRun(across * down, threads, [&](size_t t) {
        if (abort.load(std::memory_order_acquire) || failed.load(std::memory_order_acquire))
            return;
        const size_t depth = SpanScratch::depth();
        try {
            Box tile { b.x0 + int64_t(t % across * tileW), b.y0 + int64_t((down - 1 - t / across) * tileH), 0, 0 };
            tile.x1 = std::min(tile.x0 + int64_t(tileW), b.x1);
            tile.y1 = std::min(tile.y0 + int64_t(tileH), b.y1);
            produceTile(n, tile);
        } catch (...) {
            failed.store(true);
        }
        SpanScratch::restore(depth);
    });
}

} // namespace ci::detail
