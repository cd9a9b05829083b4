// Selection-network rank filters of 3 × 3 and 5 × 5 square windows: one
// network per window size and rank, each walking a whole tile, compiled for
// AVX2 and for the baseline, chosen once at run time. The 3 × 3 median has a
// shorter path of its own (sorted columns, two output rows at a time). Float
// samples order as their keys; a tile without a sign bit is its own keys and
// is read in place, any other tile is mapped to keys once per sample, band by
// band, into a small block on the stack.

#include "ostrite/repair/median/detail/SmallWindow.hpp"

#include "ostrite/repair/detail/CpuFeatures.hpp"
#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

#include <cstring>

namespace {

using median_detail::SmallKind;
using namespace median_detail::small;

// Whether any source sample of the tile has its sign bit set (a negative
// float, −0.0 or a negative NaN). Reading the tile also brings it into the
// cache before the network runs over it.
template <class V>
[[gnu::always_inline]] inline bool smallAnySignTile(const SmallTile& t) noexcept
{
    constexpr int kLanes = int(sizeof(V) / 4);
    typedef int32_t VecU __attribute__((vector_size(sizeof(V)), aligned(1), may_alias));
    const int count = int(t.srcSpan / 4);
    V acc = {};
    int32_t tail = 0;
    for (uint32_t y = 0; y < t.srcRows; ++y) {
        const uint8_t* p = t.srcRow(y);
        if (count < kLanes) {
            for (int x = 0; x < count; ++x) {
                int32_t w;
                std::memcpy(&w, p + 4 * x, 4);
                tail |= w;
            }
            continue;
        }
        for (int x = 0; x < count; x += kLanes)
            acc |= *reinterpret_cast<const VecU*>(p + 4 * (x < count - kLanes ? x : count - kLanes));
    }
    for (int i = 0; i < kLanes; ++i)
        tail |= acc[i];
    return tail < 0;
}

__attribute__((target("avx2"))) bool smallAnySignAvx2(const SmallTile& t)
{
    return smallAnySignTile<SmallF32::Vec>(t);
}

bool smallAnySignBase(const SmallTile& t) { return smallAnySignTile<SmallF32::Vec>(t); }

// Maps count floats at p to keys at q (vectors, the last moved back).
template <class V>
[[gnu::always_inline]] inline void smallMapRow(int32_t* q, const uint8_t* p, int count) noexcept
{
    constexpr int kLanes = int(sizeof(SmallF32::Vec) / 4);
    if (count < kLanes) {
        for (int x = 0; x < count; ++x) {
            int32_t k;
            SmallF32::load(&k, p + 4 * x);
            std::memcpy(q + x, &k, 4);
        }
        return;
    }
    for (int x = 0; x < count; x += kLanes) {
        const int at = x < count - kLanes ? x : count - kLanes;
        SmallF32::Vec v;
        SmallF32::load(&v, p + 4 * at);
        *reinterpret_cast<SmallF32::VecU*>(q + at) = v;
    }
}

using SmallMapFn = void (*)(int32_t*, const uint8_t*, int);

__attribute__((target("avx2"))) void smallMapAvx2(int32_t* q, const uint8_t* p, int count)
{
    smallMapRow<SmallF32::Vec>(q, p, count);
}

void smallMapBase(int32_t* q, const uint8_t* p, int count) { smallMapRow<SmallF32::Vec>(q, p, count); }

} // namespace

void median_detail::smallSquareRank(const CGrNavigator& src, const CGrNavigator& dst, int r, uint32_t k,
                                    SmallKind kind) noexcept
{
    static const bool avx2 = repair_detail::processorHasAvx2();
    const uint32_t reach = 2 * uint32_t(r);
    // Interleaved channels are filtered in place: a row is width × channels
    // samples, a window's columns lie `channels` samples apart.
    const int channels = int(src.pixelBytes / (kind == SmallKind::U8 ? 1u : kind == SmallKind::U16 ? 2u : 4u));
    const SmallTile tile { src.Row(0),
                           ptrdiff_t(src.rowBytes),
                           dst.height + reach,
                           dst.Row(0),
                           ptrdiff_t(dst.rowBytes),
                           dst.height,
                           int(dst.width) * channels,
                           size_t(dst.width + reach) * src.pixelBytes,
                           size_t(dst.width) * dst.pixelBytes,
                           channels };
    if (kind == SmallKind::U8) {
        (avx2 ? smallTileFor<SmallU8, true>(r, k) : smallTileFor<SmallU8, false>(r, k))(tile);
        return;
    }
    if (kind == SmallKind::U16) {
        (avx2 ? smallTileFor<SmallU16, true>(r, k) : smallTileFor<SmallU16, false>(r, k))(tile);
        return;
    }
    // Without a sign bit in the tile every float is its own key.
    if (!(avx2 ? smallAnySignAvx2(tile) : smallAnySignBase(tile))) {
        (avx2 ? smallTileFor<SmallF32Raw, true>(r, k) : smallTileFor<SmallF32Raw, false>(r, k))(tile);
        return;
    }
    // Otherwise the tile in bands of rows within chunks of columns, each
    // band's source rows mapped to keys once into a block on the stack, then
    // walked like a tile of its own.
    const SmallTileFn walk = avx2 ? smallTileFor<SmallF32Keys, true>(r, k) : smallTileFor<SmallF32Keys, false>(r, k);
    const SmallMapFn map = avx2 ? &smallMapAvx2 : &smallMapBase;
    constexpr int kChunk = 256;
    constexpr int kBandKeys = 4096;  // at least 15 rows of a chunk and its reach (4 channels: 9 rows)
    alignas(32) int32_t keys[kBandKeys];
    const int samples = int(dst.width) * channels, reachSamples = int(reach) * channels;
    for (int cx = 0; cx < samples; cx += kChunk) {
        const int cw = samples - cx < kChunk ? samples - cx : kChunk;
        const int cols = cw + reachSamples;
        const uint32_t band = uint32_t(kBandKeys / cols) - reach;
        for (uint32_t y0 = 0; y0 < dst.height; y0 += band) {
            const uint32_t h = dst.height - y0 < band ? dst.height - y0 : band;
            for (uint32_t i = 0; i < h + reach; ++i)
                map(keys + size_t(i) * size_t(cols), src.Row(int32_t(y0 + i)) + size_t(cx) * 4, cols);
            const SmallTile part { reinterpret_cast<const uint8_t*>(keys),
                                   ptrdiff_t(cols) * 4,
                                   h + reach,
                                   dst.Row(int32_t(y0)) + size_t(cx) * 4,
                                   ptrdiff_t(dst.rowBytes),
                                   h,
                                   cw,
                                   size_t(cols) * 4,
                                   size_t(cw) * 4,
                                   channels };
            walk(part);
        }
    }
}
