// Selection-network rank filters of 3 × 3 and 5 × 5 square windows: one
// network per window size and rank, each walking a whole tile, compiled for
// AVX2 and for the baseline, chosen once at run time. The 3 × 3 median has a
// shorter path of its own (sorted columns, two output rows at a time). Float
// samples order as their keys; a tile without a sign bit is its own keys and
// is read in place, any other tile is mapped to keys once per sample, band by
// band, into a small block on the stack.

#include "ostrite/repair/median/detail/SmallWindow.hpp"

#include "ostrite/repair/detail/CpuFeatures.hpp"
#include "ostrite/repair/median/detail/SelectNet.hpp"

#include <array>
#include <cstring>

namespace {

using median_detail::SmallKind;

constexpr int kSmallLaneBytes = 32;

// Sample traits: the key the network orders and its vector of 32 bytes.
// Vector loads and stores go through types of alignment 1 (a plain unaligned
// move into a register, never a copy through the stack).
struct SmallU8 {
    using Key = uint8_t;
    static constexpr bool kFetchNextTile = false;
    typedef uint8_t Vec __attribute__((vector_size(kSmallLaneBytes)));
    typedef uint8_t VecU __attribute__((vector_size(kSmallLaneBytes), aligned(1), may_alias));
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept { *v = *reinterpret_cast<const VecU*>(p); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { *reinterpret_cast<VecU*>(p) = *v; }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { *v = *p; }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { *p = *v; }
};

struct SmallU16 {
    using Key = uint16_t;
    static constexpr bool kFetchNextTile = false;
    typedef uint16_t Vec __attribute__((vector_size(kSmallLaneBytes)));
    typedef uint16_t VecU __attribute__((vector_size(kSmallLaneBytes), aligned(1), may_alias));
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept { *v = *reinterpret_cast<const VecU*>(p); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { *reinterpret_cast<VecU*>(p) = *v; }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { std::memcpy(v, p, 2); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { std::memcpy(p, v, 2); }
};

// Floats as signed keys: flipping the low 31 bits of negatives makes the
// signed order of the bits the total order of the floats; the map is its own
// inverse.
struct SmallF32 {
    using Key = int32_t;
    typedef int32_t Vec __attribute__((vector_size(kSmallLaneBytes)));
    typedef int32_t VecU __attribute__((vector_size(kSmallLaneBytes), aligned(1), may_alias));
    template <class T>
    [[gnu::always_inline]] static void flip(T* v) noexcept
    {
        *v ^= (*v >> 31) & 0x7FFFFFFF;
    }
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept
    {
        *v = *reinterpret_cast<const VecU*>(p);
        flip(v);
    }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept
    {
        Vec t = *v;
        flip(&t);
        *reinterpret_cast<VecU*>(p) = t;
    }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept
    {
        std::memcpy(v, p, 4);
        flip(v);
    }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept
    {
        Key t = *v;
        flip(&t);
        std::memcpy(p, &t, 4);
    }
};

// Floats without a sign bit, each its own key: loads and stores are plain.
struct SmallF32Raw {
    using Key = int32_t;
    static constexpr bool kFetchNextTile = true;
    using Vec = SmallF32::Vec;
    using VecU = SmallF32::VecU;
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept
    {
        *v = *reinterpret_cast<const VecU*>(p);
    }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { *reinterpret_cast<VecU*>(p) = *v; }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { std::memcpy(v, p, 4); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { std::memcpy(p, v, 4); }
};

// Float keys already mapped (bands of a tile mapped once into a block on the
// stack, so that a sample is mapped once and not once per window): loads are
// plain, stores map back to floats.
struct SmallF32Keys {
    using Key = int32_t;
    static constexpr bool kFetchNextTile = false;  // the keys are on the stack
    using Vec = SmallF32::Vec;
    using VecU = SmallF32::VecU;
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept
    {
        *v = *reinterpret_cast<const VecU*>(p);
    }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { SmallF32::store(p, v); }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { std::memcpy(v, p, 4); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { SmallF32::store(p, v); }
};

// The median of a 3 × 3 window from its sorted columns: with each column
// sorted into (low, middle, high), the median of the nine is the median of
// the largest low, the median middle and the smallest high. Two output rows
// are made together: they share the two middle source rows of their windows,
// whose sorted pair is made once, then merged with the row above for the
// first output and with the row below for the second.
template <class V>
[[gnu::always_inline]] inline void smallMinMax(V* lo, V* hi, const V* a, const V* b) noexcept
{
    *lo = *b < *a ? *b : *a;
    *hi = *b < *a ? *a : *b;
}

template <class V>
[[gnu::always_inline]] inline void smallMin3(V* out, const V* a, const V* b, const V* c) noexcept
{
    const V ab = *b < *a ? *b : *a;
    *out = *c < ab ? *c : ab;
}

template <class V>
[[gnu::always_inline]] inline void smallMax3(V* out, const V* a, const V* b, const V* c) noexcept
{
    const V ab = *b < *a ? *a : *b;
    *out = *c < ab ? ab : *c;
}

template <class V>
[[gnu::always_inline]] inline void smallMed3(V* out, const V* a, const V* b, const V* c) noexcept
{
    V lo, hi;
    smallMinMax(&lo, &hi, a, b);
    const V m = *c < hi ? *c : hi;
    *out = m < lo ? lo : m;
}

// One sorted column of a window from the sorted middle pair (p ≤ q) and the
// outer sample e.
template <class V>
[[gnu::always_inline]] inline void smallColumn(V* lo, V* mid, V* hi, const V* p, const V* q, const V* e) noexcept
{
    *lo = *e < *p ? *e : *p;
    *hi = *e < *q ? *q : *e;
    const V m = *e < *q ? *e : *q;
    *mid = m < *p ? *p : m;
}

template <class V>
[[gnu::always_inline]] inline void smallMedianOfColumns(V* out, const V* lo, const V* mid, const V* hi) noexcept
{
    V l, m, h;
    smallMax3(&l, &lo[0], &lo[1], &lo[2]);
    smallMed3(&m, &mid[0], &mid[1], &mid[2]);
    smallMin3(&h, &hi[0], &hi[1], &hi[2]);
    smallMed3(out, &l, &m, &h);
}

// Outputs x .. x + lanes − 1 of two rows; rows[0..3] are the four source rows.
template <class Tr, class V>
[[gnu::always_inline]] inline void median9PairAt(const uint8_t* const* rows, uint8_t* out0, uint8_t* out1,
                                                 int x) noexcept
{
    constexpr int kPixel = int(sizeof(typename Tr::Key));
    V lo0[3], mid0[3], hi0[3], lo1[3], mid1[3], hi1[3];
    for (int i = 0; i < 3; ++i) {
        const int at = (x + i) * kPixel;
        V a, b, c, d, p, q;
        Tr::load(&a, rows[0] + at);
        Tr::load(&b, rows[1] + at);
        Tr::load(&c, rows[2] + at);
        Tr::load(&d, rows[3] + at);
        smallMinMax(&p, &q, &b, &c);
        smallColumn(&lo0[i], &mid0[i], &hi0[i], &p, &q, &a);
        smallColumn(&lo1[i], &mid1[i], &hi1[i], &p, &q, &d);
    }
    V v0, v1;
    smallMedianOfColumns(&v0, lo0, mid0, hi0);
    smallMedianOfColumns(&v1, lo1, mid1, hi1);
    Tr::store(out0 + x * kPixel, &v0);
    Tr::store(out1 + x * kPixel, &v1);
}

template <class Tr>
[[gnu::always_inline]] inline void median9Pair(const uint8_t* const* rows, uint8_t* out0, uint8_t* out1,
                                               int width) noexcept
{
    constexpr int kLanes = int(sizeof(typename Tr::Vec) / sizeof(typename Tr::Key));
    if (width < kLanes) {
        for (int x = 0; x < width; ++x)
            median9PairAt<Tr, typename Tr::Key>(rows, out0, out1, x);
        return;
    }
    for (int x = 0; x < width; x += kLanes)
        median9PairAt<Tr, typename Tr::Vec>(rows, out0, out1, x < width - kLanes ? x : width - kLanes);
}

// One output row: rows[dy] is source row y + dy. Full vectors, the last one
// moved back to end at the row's end; rows narrower than a vector go lane by
// lane through the same network.
template <class Tr, int S, class V, std::size_t... I>
[[gnu::always_inline]] inline void smallLoadWindow(V* v, const uint8_t* const* rows, int x,
                                                   std::index_sequence<I...>) noexcept
{
    constexpr int kPixel = int(sizeof(typename Tr::Key));
    (Tr::load(&v[I], rows[I / S] + (x + int(I % S)) * kPixel), ...);
}

template <class Tr, int S, int K, class V>
[[gnu::always_inline]] inline void smallWindowAt(const uint8_t* const* rows, uint8_t* out, int x) noexcept
{
    constexpr int kPixel = int(sizeof(typename Tr::Key));
    V v[S * S];
    smallLoadWindow<Tr, S>(v, rows, x, std::make_index_sequence<std::size_t(S * S)>());
    const int o = median_detail::runSelectNet<S * S, K>(v);
    Tr::store(out + x * kPixel, &v[o]);
}

template <class Tr, int S, int K>
[[gnu::always_inline]] inline void smallWindowRow(const uint8_t* const* rows, uint8_t* out, int width) noexcept
{
    constexpr int kLanes = int(sizeof(typename Tr::Vec) / sizeof(typename Tr::Key));
    if (width < kLanes) {
        for (int x = 0; x < width; ++x)
            smallWindowAt<Tr, S, K, typename Tr::Key>(rows, out, x);
        return;
    }
    for (int x = 0; x < width; x += kLanes)
        smallWindowAt<Tr, S, K, typename Tr::Vec>(rows, out, x < width - kLanes ? x : width - kLanes);
}



// A tile is a narrow column of a wide image, so its rows are far apart in
// memory and no hardware prefetcher follows them: each source row is fetched
// a few rows ahead of its use and each output row ahead for writing. For
// float tiles, which move the most bytes per sample, the same rows of the
// tile to the right (the one a task's walk usually takes next) are fetched
// too, row by row, so that the next tile starts in the cache (measured: no
// gain for 16-bit tiles, uneven run times for the wide 8-bit ones). Those
// addresses can lie past the image: prefetches never fault.
constexpr uint32_t kSmallAhead = 8;

[[gnu::always_inline]] inline void smallPrefetch(uintptr_t at, size_t span, bool write) noexcept
{
    for (size_t b = 0; b < span; b += 64) {
        if (write)
            __builtin_prefetch(reinterpret_cast<const void*>(at + b), 1);
        else
            __builtin_prefetch(reinterpret_cast<const void*>(at + b));
    }
    if (write)
        __builtin_prefetch(reinterpret_cast<const void*>(at + span - 1), 1);
    else
        __builtin_prefetch(reinterpret_cast<const void*>(at + span - 1));
}

// One tile, read in place: srcRows source rows of srcSpan bytes, height
// output rows of width samples (dstSpan bytes).
struct SmallTile {
    const uint8_t* src;
    ptrdiff_t srcStride;
    uint32_t srcRows;
    uint8_t* dst;
    ptrdiff_t dstStride;
    uint32_t height;
    int width;
    size_t srcSpan, dstSpan;
    [[gnu::always_inline]] const uint8_t* srcRow(uint32_t y) const noexcept { return src + ptrdiff_t(y) * srcStride; }
    [[gnu::always_inline]] uint8_t* dstRow(uint32_t y) const noexcept { return dst + ptrdiff_t(y) * dstStride; }
};

// The prefetches of one walk down a tile: source(end) when the source rows
// below end are about to be read, output(y) when output row y is written.
template <bool kNextTile>
struct SmallAhead {
    const SmallTile& t;
    uint32_t fetched = 0;
    [[gnu::always_inline]] void source(uint32_t end) noexcept
    {
        for (; fetched < end && fetched < t.srcRows; ++fetched) {
            const uintptr_t row = reinterpret_cast<uintptr_t>(t.srcRow(fetched));
            if (fetched + kSmallAhead < t.srcRows)
                smallPrefetch(row + kSmallAhead * uintptr_t(t.srcStride), t.srcSpan, false);
            if (kNextTile)
                smallPrefetch(row + t.srcSpan, t.dstSpan, false);  // the next tile's new columns
        }
    }
    [[gnu::always_inline]] void output(uint32_t y) const noexcept
    {
        const uintptr_t row = reinterpret_cast<uintptr_t>(t.dstRow(y));
        if (y + kSmallAhead < t.height)
            smallPrefetch(row + kSmallAhead * uintptr_t(t.dstStride), t.dstSpan, true);
        if (kNextTile)
            smallPrefetch(row + t.dstSpan, t.dstSpan, true);
    }
};

// A whole tile through one network, row by row.
template <class Tr, int S, int K>
[[gnu::always_inline]] inline void smallTileNet(const SmallTile& t) noexcept
{
    SmallAhead<Tr::kFetchNextTile> ahead { t };
    const uint8_t* rows[S];
    for (uint32_t y = 0; y < t.height; ++y) {
        ahead.source(y + S + 1);
        ahead.output(y);
        for (int dy = 0; dy < S; ++dy)
            rows[dy] = t.srcRow(y + uint32_t(dy));
        smallWindowRow<Tr, S, K>(rows, t.dstRow(y), t.width);
    }
}

// A whole tile through the 3 × 3 median, two rows at a time.
template <class Tr>
[[gnu::always_inline]] inline void smallTileMedian9(const SmallTile& t) noexcept
{
    SmallAhead<Tr::kFetchNextTile> ahead { t };
    const uint8_t* rows[4];
    uint32_t y = 0;
    for (; y + 2 <= t.height; y += 2) {
        ahead.source(y + 6);
        ahead.output(y);
        ahead.output(y + 1);
        for (uint32_t dy = 0; dy < 4; ++dy)
            rows[dy] = t.srcRow(y + dy);
        median9Pair<Tr>(rows, t.dstRow(y), t.dstRow(y + 1), t.width);
    }
    if (y < t.height) {
        ahead.source(y + 4);
        ahead.output(y);
        for (uint32_t dy = 0; dy < 3; ++dy)
            rows[dy] = t.srcRow(y + dy);
        smallWindowRow<Tr, 3, 4>(rows, t.dstRow(y), t.width);
    }
}

using SmallTileFn = void (*)(const SmallTile&);

template <class Tr, int S, int K>
__attribute__((target("avx2"))) void smallNetAvx2(const SmallTile& t)
{
    smallTileNet<Tr, S, K>(t);
}

template <class Tr, int S, int K>
void smallNetBase(const SmallTile& t)
{
    smallTileNet<Tr, S, K>(t);
}

template <class Tr>
__attribute__((target("avx2"))) void smallMedian9Avx2(const SmallTile& t)
{
    smallTileMedian9<Tr>(t);
}

template <class Tr>
void smallMedian9Base(const SmallTile& t)
{
    smallTileMedian9<Tr>(t);
}

template <class Tr, int S, std::size_t... K>
constexpr std::array<SmallTileFn, sizeof...(K)> smallNetTable(bool avx2, std::index_sequence<K...>)
{
    return { (avx2 ? &smallNetAvx2<Tr, S, int(K)> : &smallNetBase<Tr, S, int(K)>)... };
}

template <class Tr>
SmallTileFn smallTileFor(int r, uint32_t k, bool avx2)
{
    if (r == 1 && k == 4)
        return avx2 ? &smallMedian9Avx2<Tr> : &smallMedian9Base<Tr>;
    if (r == 1) {
        static const auto base = smallNetTable<Tr, 3>(false, std::make_index_sequence<9>());
        static const auto wide = smallNetTable<Tr, 3>(true, std::make_index_sequence<9>());
        return (avx2 ? wide : base)[k];
    }
    static const auto base = smallNetTable<Tr, 5>(false, std::make_index_sequence<25>());
    static const auto wide = smallNetTable<Tr, 5>(true, std::make_index_sequence<25>());
    return (avx2 ? wide : base)[k];
}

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
    const SmallTile tile { src.Row(0),
                           ptrdiff_t(src.rowBytes),
                           dst.height + reach,
                           dst.Row(0),
                           ptrdiff_t(dst.rowBytes),
                           dst.height,
                           int(dst.width),
                           size_t(dst.width + reach) * src.pixelBytes,
                           size_t(dst.width) * dst.pixelBytes };
    if (kind == SmallKind::U8) {
        smallTileFor<SmallU8>(r, k, avx2)(tile);
        return;
    }
    if (kind == SmallKind::U16) {
        smallTileFor<SmallU16>(r, k, avx2)(tile);
        return;
    }
    // Without a sign bit in the tile every float is its own key.
    if (!(avx2 ? smallAnySignAvx2(tile) : smallAnySignBase(tile))) {
        smallTileFor<SmallF32Raw>(r, k, avx2)(tile);
        return;
    }
    // Otherwise the tile in bands of rows within chunks of columns, each
    // band's source rows mapped to keys once into a block on the stack, then
    // walked like a tile of its own.
    const SmallTileFn walk = smallTileFor<SmallF32Keys>(r, k, avx2);
    const SmallMapFn map = avx2 ? &smallMapAvx2 : &smallMapBase;
    constexpr int kChunk = 256;
    constexpr int kBandKeys = 4096;  // at least 15 rows of a chunk and its reach
    alignas(32) int32_t keys[kBandKeys];
    for (int cx = 0; cx < int(dst.width); cx += kChunk) {
        const int cw = int(dst.width) - cx < kChunk ? int(dst.width) - cx : kChunk;
        const int cols = cw + int(reach);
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
                                   size_t(cw) * 4 };
            walk(part);
        }
    }
}
