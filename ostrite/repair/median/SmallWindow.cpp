// Selection-network rank filters of 3 × 3 and 5 × 5 square windows: one
// network per window size and rank, each walking a whole tile, compiled for
// AVX-512 (the 5 × 5 windows), AVX2 and the baseline, the widest the
// processor runs chosen once; rows narrower than a 64-byte vector take
// 32-byte ones. The 3 × 3 median has a
// shorter path of its own (sorted columns, two output rows at a time). Float
// samples order as their keys; a tile without a sign bit is its own keys and
// is read in place, any other tile is mapped to keys once per sample, band by
// band, into a small block on the stack.

#include "ostrite/repair/median/detail/SmallWindow.hpp"

#include "ostrite/repair/detail/CpuFeatures.hpp"
#include "ostrite/repair/median/detail/SmallWindowNets.hpp"

#include <cstring>

namespace {

using median_detail::SmallIsa;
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
        // The tile's rows lie far apart: fetched ahead as the walks fetch theirs.
        if (y + kSmallAhead < t.srcRows)
            smallPrefetch(reinterpret_cast<uintptr_t>(t.srcRow(y + kSmallAhead)), t.srcSpan, false);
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

MEDIAN_SMALL_AVX2 bool smallAnySignAvx2(const SmallTile& t)
{
    return smallAnySignTile<SmallF32<32>::Vec>(t);
}

bool smallAnySignBase(const SmallTile& t) { return smallAnySignTile<SmallF32<32>::Vec>(t); }

// Maps count floats at p to keys at q (vectors, the last moved back).
template <class V>
[[gnu::always_inline]] inline void smallMapRow(int32_t* q, const uint8_t* p, int count) noexcept
{
    constexpr int kLanes = int(sizeof(SmallF32<32>::Vec) / 4);
    if (count < kLanes) {
        for (int x = 0; x < count; ++x) {
            int32_t k;
            SmallF32<32>::load(&k, p + 4 * x);
            std::memcpy(q + x, &k, 4);
        }
        return;
    }
    for (int x = 0; x < count; x += kLanes) {
        const int at = x < count - kLanes ? x : count - kLanes;
        SmallF32<32>::Vec v;
        SmallF32<32>::load(&v, p + 4 * at);
        *reinterpret_cast<SmallF32<32>::VecU*>(q + at) = v;
    }
}

using SmallMapFn = void (*)(int32_t*, const uint8_t*, int);

MEDIAN_SMALL_AVX2 void smallMapAvx2(int32_t* q, const uint8_t* p, int count)
{
    smallMapRow<SmallF32<32>::Vec>(q, p, count);
}

void smallMapBase(int32_t* q, const uint8_t* p, int count) { smallMapRow<SmallF32<32>::Vec>(q, p, count); }

// The tile function of traits Tr for radius r and rank k on one set.
template <template <int> class Tr>
SmallTileFn smallTileOn(SmallIsa isa, int r, uint32_t k)
{
    if (isa == SmallIsa::Avx512)
        return smallTileFor<Tr, SmallIsa::Avx512>(r, k);
    if (isa == SmallIsa::Avx2)
        return smallTileFor<Tr, SmallIsa::Avx2>(r, k);
    return smallTileFor<Tr, SmallIsa::Base>(r, k);
}

// The set for rows of `bytes`: no wider than a row, so that a row is walked
// in vectors and not lane by lane.
SmallIsa smallIsaFor(SmallIsa isa, size_t bytes) noexcept
{
    return isa == SmallIsa::Avx512 && bytes < size_t(smallVecBytes(SmallIsa::Avx512)) ? SmallIsa::Avx2 : isa;
}

} // namespace

median_detail::SmallIsa median_detail::smallWidestIsa() noexcept
{
    static const SmallIsa widest = repair_detail::processorHasAvx512bw() ? SmallIsa::Avx512
        : repair_detail::processorHasAvx2()                             ? SmallIsa::Avx2
                                                                        : SmallIsa::Base;
    return widest;
}

void median_detail::smallSquareRank(const CGrNavigator& src, const CGrNavigator& dst, int r, uint32_t k,
                                    SmallKind kind) noexcept
{
    smallSquareRank(src, dst, r, k, kind, smallWidestIsa());
}

void median_detail::smallSquareRank(const CGrNavigator& src, const CGrNavigator& dst, int r, uint32_t k,
                                    SmallKind kind, SmallIsa most) noexcept
{
    const SmallIsa widest = smallWidestIsa();
    const SmallIsa isa = smallIsaFor(most < widest ? most : widest, size_t(dst.width) * dst.pixelBytes);
    const bool avx2 = isa != SmallIsa::Base;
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
        smallTileOn<SmallU8>(isa, r, k)(tile);
        return;
    }
    if (kind == SmallKind::U16) {
        smallTileOn<SmallU16>(isa, r, k)(tile);
        return;
    }
    // Without a sign bit in the tile every float is its own key.
    if (!(avx2 ? smallAnySignAvx2(tile) : smallAnySignBase(tile))) {
        smallTileOn<SmallF32Raw>(isa, r, k)(tile);
        return;
    }
    // Otherwise the tile in bands of rows within chunks of columns, each
    // band's source rows mapped to keys once into a block on the stack, then
    // walked like a tile of its own.
    const SmallMapFn map = avx2 ? &smallMapAvx2 : &smallMapBase;
    constexpr int kChunk = 256;
    constexpr int kBandKeys = 4096;  // at least 15 rows of a chunk and its reach (4 channels: 9 rows)
    alignas(64) int32_t keys[kBandKeys];
    const int samples = int(dst.width) * channels, reachSamples = int(reach) * channels;
    for (int cx = 0; cx < samples; cx += kChunk) {
        const int cw = samples - cx < kChunk ? samples - cx : kChunk;
        const int cols = cw + reachSamples;
        const SmallTileFn walk = smallTileOn<SmallF32Keys>(smallIsaFor(isa, size_t(cw) * 4), r, k);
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
