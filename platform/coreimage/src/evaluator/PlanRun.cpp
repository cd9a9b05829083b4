// Executing a render plan: regions, stages, tiles on the pool, fused point
// spans, the separable passes and the per-render source cache.

#include "platform/coreimage/src/evaluator/PlanImpl.hpp"
#include "platform/coreimage/src/evaluator/Pool.hpp"
#include "platform/coreimage/src/evaluator/RowPasses.hpp"

#include "cg/AccessSession.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace ci::detail {

namespace {

struct RunFailure { };

constexpr size_t kRunSpan = 256;

struct ScratchStack {
    std::vector<std::unique_ptr<std::vector<float>>> buffers;
    size_t depth = 0;
};
thread_local ScratchStack tRunScratch;

inline px4 loadPx(const float* p) noexcept
{
    px4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storePx(float* p, px4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// Pixel (x, y) of a materialised node's plane; transparent outside it.
inline px4 planePixel(const PlanNode& n, int64_t x, int64_t y) noexcept
{
    const Box& b = n.need;
    if (x < b.x0 || y < b.y0 || x >= b.x1 || y >= b.y1)
        return px4 { 0, 0, 0, 0 };
    return loadPx(n.plane + ((y - b.y0) * b.width() + (x - b.x0)) * 4);
}

// Pixels [x, x + count) of row y of a plane: in place, or copied into scratch with zeros outside.
const float* planeRow(const PlanNode& n, int64_t x, int64_t y, size_t count, float* scratch) noexcept
{
    const Box& b = n.need;
    if (y >= b.y0 && y < b.y1 && x >= b.x0 && x + int64_t(count) <= b.x1)
        return n.plane + ((y - b.y0) * b.width() + (x - b.x0)) * 4;
    std::memset(scratch, 0, count * 4 * sizeof(float));
    if (y < b.y0 || y >= b.y1)
        return scratch;
    int64_t a = std::max(x, b.x0), e = std::min(x + int64_t(count), b.x1);
    if (a < e)
        std::memcpy(scratch + (a - x) * 4, n.plane + ((y - b.y0) * b.width() + (a - b.x0)) * 4,
            size_t(e - a) * 4 * sizeof(float));
    return scratch;
}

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

const float* Plan::Impl::span(int index, int64_t x, int64_t y, size_t count)
{
    const PlanNode& n = nodes[size_t(index)];
    float* out = SpanScratch::push(count * 4);
    if (n.materialised && n.plane)
        return planeRow(n, x, y, count, out);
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
        std::memset(out, 0, count * 4 * sizeof(float));
        int64_t a = std::max(x, n.box.x0), e = std::min(x + int64_t(count), n.box.x1);
        if (y < n.box.y0 || y >= n.box.y1 || a >= e)
            return;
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
    case Op::PointKernel: {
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

SourceEntry* Plan::Impl::sourceBytes(const PlanNode& n, int index, int64_t tile)
{
    SourceEntry* entry;
    {
        std::lock_guard lock(cacheLock);
        auto& slot = cache[{ index, tile }];
        if (!slot)
            slot = std::make_unique<SourceEntry>();
        entry = slot.get();
    }
    std::unique_lock lock(entry->lock);
    if (entry->state == 0) {
        entry->state = 1;
        lock.unlock();
        bool ok = true;
        const Node& src = *n.node;
        try {
            if (n.op == Op::Provider) {
                size_t tsx = src.tileSize ? src.tileSize : src.width, tsy = src.tileSize ? src.tileSize : src.height;
                size_t across = (src.width + tsx - 1) / tsx;
                size_t gx = size_t(tile) % across * tsx, gy = size_t(tile) / across * tsy;
                size_t tw = std::min(tsx, src.width - gx), th = std::min(tsy, src.height - gy);
                entry->rowBytes = *src.layout.bytesPerRow(tw);
                entry->bytes.assign(entry->rowBytes * th, 0);
                src.providerCallbacks->provideImageData(entry->bytes.data(), entry->rowBytes, gx, gy, tw, th, src.userInfo);
            } else {
                const cg::Image& image = *src.cgImage;
                const auto& provider = image.dataProvider();
                size_t total = image.bytesPerRow() * (image.height() - 1) + *image.layout().bytesPerRow(image.width());
                entry->rowBytes = image.bytesPerRow();
                if (provider && provider->kind() == cg::DataProvider::Kind::Direct) {
                    ok = provider->knownLength() >= total;
                    entry->direct = provider->directBytes();
                } else {
                    auto session = cg::AccessSession::create(provider);
                    ok = session != nullptr;
                    if (ok) {
                        entry->bytes.assign(total, 0);
                        size_t got = 0;
                        while (got < total) {
                            size_t r = session->getBytes(entry->bytes.data() + got, total - got);
                            if (r == 0)
                                break;
                            got += r;
                        }
                        ok = got == total;
                    }
                }
            }
        } catch (...) {
            ok = false;
        }
        lock.lock();
        entry->state = ok ? 2 : 3;
        entry->ready.notify_all();
    } else {
        entry->ready.wait(lock, [&] { return entry->state >= 2; });
    }
    if (entry->state == 3) {
        fnd::log("ci::Context: an image source failed to deliver its pixels");
        throw RunFailure {};
    }
    return entry;
}

void Plan::Impl::readSource(const PlanNode& n, int index, int64_t x, int64_t y, size_t count, float* out)
{
    const Node& src = *n.node;
    std::memset(out, 0, count * 4 * sizeof(float));
    int64_t w = int64_t(src.width), h = int64_t(src.height);
    int64_t a = std::max<int64_t>(x, 0), e = std::min<int64_t>(x + int64_t(count), w);
    if (y < 0 || y >= h || a >= e)
        return;
    size_t gy = size_t(h - 1 - y);
    size_t bpp = src.layout.bytesPerPixel();
    if (n.op == Op::Bitmap) {
        n.converter->read(src.data->bytes() + gy * src.rowBytes + size_t(a) * bpp, out + (a - x) * 4, size_t(e - a));
        return;
    }
    if (n.op == Op::CGBytes) {
        SourceEntry* s = sourceBytes(n, index, 0);
        const uint8_t* base = s->direct ? s->direct : s->bytes.data();
        n.converter->read(base + gy * s->rowBytes + size_t(a) * bpp, out + (a - x) * 4, size_t(e - a));
        return;
    }
    size_t tsx = src.tileSize ? src.tileSize : src.width, tsy = src.tileSize ? src.tileSize : src.height;
    size_t across = (src.width + tsx - 1) / tsx;
    size_t ty = gy / tsy, rowInTile = gy - ty * tsy;
    for (size_t tx = size_t(a) / tsx; tx * tsx < size_t(e); ++tx) {
        SourceEntry* s = sourceBytes(n, index, int64_t(ty * across + tx));
        size_t c0 = std::max(size_t(a), tx * tsx), c1 = std::min(size_t(e), (tx + 1) * tsx);
        n.converter->read(s->bytes.data() + rowInTile * s->rowBytes + (c0 - tx * tsx) * bpp, out + (int64_t(c0) - x) * 4,
            c1 - c0);
    }
}

void Plan::Impl::produceTile(PlanNode& n, const Box& t)
{
    const size_t stride = size_t(n.need.width());
    auto outRow = [&](int64_t y) { return n.plane + ((y - n.need.y0) * int64_t(stride) + (t.x0 - n.need.x0)) * 4; };
    const size_t tw = size_t(t.width());
    switch (n.op) {
    case Op::Resample: {
        const PlanNode& in = nodes[size_t(n.inputs[0])];
        const auto& m = n.inverse;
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
    case Op::Clamp: {
        const PlanNode& in = nodes[size_t(n.inputs[0])];
        for (int64_t y = t.y0; y < t.y1; ++y) {
            float* o = outRow(y);
            int64_t sy = std::clamp(y, n.box.y0, n.box.y1 - 1);
            for (int64_t x = t.x0; x < t.x1; ++x, o += 4)
                storePx(o, planePixel(in, std::clamp(x, n.box.x0, n.box.x1 - 1), sy));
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
    case Op::BoxH: {
        const BlurPlan& b = *n.blur;
        const int64_t r = b.radius;
        const int64_t start = floorDiv(t.x0, kBoxRestart) * kBoxRestart;
        const int64_t a = start - r - 1;
        for (int64_t y = t.y0; y < t.y1; ++y) {
            const float* p = span(n.inputs[0], a, y, size_t(t.x1 + r + 1 - a));
            boxRowPass(p, start, t.x0, t.x1, r, kBoxRestart, b.inner, b.edge, outRow(y));
            SpanScratch::pop();
        }
        return;
    }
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
        for (int64_t y = t.y0; y < t.y1; ++y) {
            const float* p = span(n.inputs[0], a, y, size_t(e - a));
            float* o = outRow(y);
            for (int64_t x = t.x0; x < t.x1; ++x) {
                const auto& tp = n.taps[size_t(x - n.need.x0)];
                const float* q = p + (tp.first - a) * 4;
                px4 s {};
                for (size_t k = 0; k < tp.weights.size(); ++k)
                    s += loadPx(q + k * 4) * tp.weights[k];
                storePx(o + (x - t.x0) * 4, s);
            }
            SpanScratch::pop();
        }
        return;
    }
    case Op::BoxV:
    case Op::TapsV:
    case Op::LanczosV: {
        const PlanNode& in = nodes[size_t(n.inputs[0])];
        const size_t f = tw * 4;
        constexpr size_t kRowsAtOnce = 4;
        float* scratch[kRowsAtOnce];
        for (auto& s : scratch)
            s = SpanScratch::push(f);
        float* acc = SpanScratch::push(f);
        if (n.op == Op::BoxV) {
            const BlurPlan& b = *n.blur;
            const int64_t r = b.radius;
            const int64_t start = floorDiv(t.y0, kBoxRestart) * kBoxRestart;
            for (int64_t y = start; y < t.y1; ++y) {
                if (y == start || y % kBoxRestart == 0) {
                    std::fill(acc, acc + f, 0.0f);
                    for (int64_t k = -r; k <= r; ++k)
                        addRow(acc, planeRow(in, t.x0, y + k, tw, scratch[0]), f);
                } else {
                    slideRow(acc, planeRow(in, t.x0, y + r, tw, scratch[0]), planeRow(in, t.x0, y - r - 1, tw, scratch[1]), f);
                }
                if (y >= t.y0)
                    boxOutRow(outRow(y), acc, planeRow(in, t.x0, y - r - 1, tw, scratch[2]),
                        planeRow(in, t.x0, y + r + 1, tw, scratch[3]), b.inner, b.edge, f);
            }
        } else {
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
        // Leaves and point operations kept as planes: their spans, row by row.
        for (int64_t y = t.y0; y < t.y1; ++y)
            for (int64_t x = t.x0; x < t.x1; x += int64_t(kRunSpan)) {
                size_t c = size_t(std::min<int64_t>(int64_t(kRunSpan), t.x1 - x));
                float* o = outRow(y) + (x - t.x0) * 4;
                const Box& d = n.def;
                int64_t a = std::max(x, d.x0), e = std::min(x + int64_t(c), d.x1);
                std::memset(o, 0, c * 4 * sizeof(float));
                if (y >= d.y0 && y < d.y1 && a < e)
                    produceSpan(n, a, y, size_t(e - a), o + (a - x) * 4);
            }
    }
}

void PlaneDeleter::operator()(float* plane) const noexcept { std::free(plane); }

PlaneMemory allocatePlaneMemory(size_t floats)
{
    constexpr size_t kHugePage = size_t(2) << 20;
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
    // Only advice: where huge pages are off or used up, the buffer works as it is.
    ::madvise(memory, rounded, MADV_HUGEPAGE);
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
        // Not zeroed: every pixel of a plane is written by its tiles.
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
    n.plane = allocatePlane(size_t(b.width()) * size_t(b.height()) * 4);
    if (n.op == Op::LanczosH || n.op == Op::LanczosV) {
        bool h = n.op == Op::LanczosH;
        int64_t lo = h ? b.x0 : b.y0, hi = h ? b.x1 : b.y1;
        n.taps.resize(size_t(hi - lo));
        for (int64_t i = lo; i < hi; ++i)
            lanczosTaps(i, n.scale, n.taps[size_t(i - lo)]);
    }
    size_t across = (size_t(b.width()) + tileW - 1) / tileW, down = (size_t(b.height()) + tileH - 1) / tileH;
    poolRun(across * down, threads, [&](size_t t) {
        if (abort.load(std::memory_order_acquire) || failed.load(std::memory_order_acquire))
            return;
        size_t depth = tRunScratch.depth;
        try {
            Box tile { b.x0 + int64_t(t % across * tileW), b.y0 + int64_t(t / across * tileH), 0, 0 };
            tile.x1 = std::min(tile.x0 + int64_t(tileW), b.x1);
            tile.y1 = std::min(tile.y0 + int64_t(tileH), b.y1);
            produceTile(n, tile);
        } catch (...) {
            failed.store(true);
        }
        tRunScratch.depth = depth;
    });
}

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
                size_t depth = tRunScratch.depth;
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
                tRunScratch.depth = depth;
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
