#pragma once
// The selection-network tile walks of the small square windows, shared by the
// files that instantiate them: the sample traits, the 3 × 3 median of sorted
// columns, the networks row by row with their prefetches, and the table of
// tile functions per radius and rank. Private to the median kernels.
// Threads: pure functions over the caller's views.

#include "ostrite/repair/median/detail/SelectNet.hpp"
#include "ostrite/repair/median/detail/SmallWindow.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// The instruction sets of the vector forms: attributes only x86 compilers
// know; elsewhere every form is the portable one and only the baseline is
// ever chosen.
#if defined(__x86_64__) || defined(__i386__)
#define MEDIAN_SMALL_AVX2 __attribute__((target("avx2")))
#define MEDIAN_SMALL_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#else
#define MEDIAN_SMALL_AVX2
#define MEDIAN_SMALL_AVX512
#endif

namespace median_detail::small {

// Vector bytes of each instruction set: 32 for the baseline (pairs of SSE2
// registers on x86-64) and AVX2, 64 for AVX-512.
constexpr int smallVecBytes(SmallIsa isa) noexcept { return isa == SmallIsa::Avx512 ? 64 : 32; }

// Vectors of B bytes of samples T, and their form of alignment 1 for loads
// and stores (a plain unaligned move into a register, never a copy through
// the stack). Spelt out per type and width: a vector size that depends on a
// template argument is not kept on a typedef.
template <class T, int B>
struct SmallVecs;
#define MEDIAN_SMALL_VECS(T, B) \
    template <> \
    struct SmallVecs<T, B> { \
        typedef T Vec __attribute__((vector_size(B))); \
        typedef T VecU __attribute__((vector_size(B), aligned(1), may_alias)); \
    };
MEDIAN_SMALL_VECS(uint8_t, 32)
MEDIAN_SMALL_VECS(uint8_t, 64)
MEDIAN_SMALL_VECS(uint16_t, 32)
MEDIAN_SMALL_VECS(uint16_t, 64)
MEDIAN_SMALL_VECS(int32_t, 32)
MEDIAN_SMALL_VECS(int32_t, 64)
#undef MEDIAN_SMALL_VECS

// Sample traits: the key the network orders and its vector of B bytes.
template <int B>
struct SmallU8 {
    using Key = uint8_t;
    static constexpr bool kFetchNextTile = false;
    using Vec = typename SmallVecs<Key, B>::Vec;
    using VecU = typename SmallVecs<Key, B>::VecU;
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept { *v = *reinterpret_cast<const VecU*>(p); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { *reinterpret_cast<VecU*>(p) = *v; }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { *v = *p; }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { *p = *v; }
};

template <int B>
struct SmallU16 {
    using Key = uint16_t;
    static constexpr bool kFetchNextTile = false;
    using Vec = typename SmallVecs<Key, B>::Vec;
    using VecU = typename SmallVecs<Key, B>::VecU;
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept { *v = *reinterpret_cast<const VecU*>(p); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { *reinterpret_cast<VecU*>(p) = *v; }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { std::memcpy(v, p, 2); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { std::memcpy(p, v, 2); }
};

// Floats as signed keys: flipping the low 31 bits of negatives makes the
// signed order of the bits the total order of the floats; the map is its own
// inverse.
template <int B>
struct SmallF32 {
    using Key = int32_t;
    using Vec = typename SmallVecs<Key, B>::Vec;
    using VecU = typename SmallVecs<Key, B>::VecU;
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
template <int B>
struct SmallF32Raw {
    using Key = int32_t;
    static constexpr bool kFetchNextTile = true;
    using Vec = typename SmallF32<B>::Vec;
    using VecU = typename SmallF32<B>::VecU;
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
template <int B>
struct SmallF32Keys {
    using Key = int32_t;
    static constexpr bool kFetchNextTile = false;  // the keys are on the stack
    using Vec = typename SmallF32<B>::Vec;
    using VecU = typename SmallF32<B>::VecU;
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept
    {
        *v = *reinterpret_cast<const VecU*>(p);
    }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { SmallF32<B>::store(p, v); }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { std::memcpy(v, p, 4); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { SmallF32<B>::store(p, v); }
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

// Outputs x .. x + lanes − 1 of two rows; rows[0..3] are the four source
// rows; a window's columns lie `step` samples apart (1 for a plane, the
// channel count for interleaved channels).
template <class Tr, class V>
[[gnu::always_inline]] inline void median9PairAt(const uint8_t* const* rows, uint8_t* out0, uint8_t* out1,
                                                 int x, int step) noexcept
{
    constexpr int kPixel = int(sizeof(typename Tr::Key));
    V lo0[3], mid0[3], hi0[3], lo1[3], mid1[3], hi1[3];
    for (int i = 0; i < 3; ++i) {
        const int at = (x + i * step) * kPixel;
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
                                               int width, int step) noexcept
{
    constexpr int kLanes = int(sizeof(typename Tr::Vec) / sizeof(typename Tr::Key));
    if (width < kLanes) {
        for (int x = 0; x < width; ++x)
            median9PairAt<Tr, typename Tr::Key>(rows, out0, out1, x, step);
        return;
    }
    for (int x = 0; x < width; x += kLanes)
        median9PairAt<Tr, typename Tr::Vec>(rows, out0, out1, x < width - kLanes ? x : width - kLanes, step);
}

// One output row: rows[dy] is source row y + dy, a window's columns `step`
// samples apart. Full vectors, the last one moved back to end at the row's
// end; rows narrower than a vector go lane by lane through the same network.
template <class Tr, int S, class V, std::size_t... I>
[[gnu::always_inline]] inline void smallLoadWindow(V* v, const uint8_t* const* rows, int x, int step,
                                                   std::index_sequence<I...>) noexcept
{
    constexpr int kPixel = int(sizeof(typename Tr::Key));
    (Tr::load(&v[I], rows[I / S] + (x + int(I % S) * step) * kPixel), ...);
}

template <class Tr, int S, int K, class V>
[[gnu::always_inline]] inline void smallWindowAt(const uint8_t* const* rows, uint8_t* out, int x, int step) noexcept
{
    constexpr int kPixel = int(sizeof(typename Tr::Key));
    V v[S * S];
    smallLoadWindow<Tr, S>(v, rows, x, step, std::make_index_sequence<std::size_t(S * S)>());
    const int o = median_detail::runSelectNet<S * S, K>(v);
    Tr::store(out + x * kPixel, &v[o]);
}

template <class Tr, int S, int K>
[[gnu::always_inline]] inline void smallWindowRow(const uint8_t* const* rows, uint8_t* out, int width,
                                                  int step) noexcept
{
    constexpr int kLanes = int(sizeof(typename Tr::Vec) / sizeof(typename Tr::Key));
    if (width < kLanes) {
        for (int x = 0; x < width; ++x)
            smallWindowAt<Tr, S, K, typename Tr::Key>(rows, out, x, step);
        return;
    }
    for (int x = 0; x < width; x += kLanes)
        smallWindowAt<Tr, S, K, typename Tr::Vec>(rows, out, x < width - kLanes ? x : width - kLanes, step);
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
// output rows of width samples (dstSpan bytes); a window's columns lie step
// samples apart (the channel count of interleaved samples, else 1).
struct SmallTile {
    const uint8_t* src;
    ptrdiff_t srcStride;
    uint32_t srcRows;
    uint8_t* dst;
    ptrdiff_t dstStride;
    uint32_t height;
    int width;
    size_t srcSpan, dstSpan;
    int step = 1;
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
        smallWindowRow<Tr, S, K>(rows, t.dstRow(y), t.width, t.step);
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
        median9Pair<Tr>(rows, t.dstRow(y), t.dstRow(y + 1), t.width, t.step);
    }
    if (y < t.height) {
        ahead.source(y + 4);
        ahead.output(y);
        for (uint32_t dy = 0; dy < 3; ++dy)
            rows[dy] = t.srcRow(y + dy);
        smallWindowRow<Tr, 3, 4>(rows, t.dstRow(y), t.width, t.step);
    }
}

using SmallTileFn = void (*)(const SmallTile&);

// The tile walks compiled for each instruction set (an attribute is not a
// template argument, hence one template per set).
template <class Tr, int S, int K>
void smallNetBase(const SmallTile& t)
{
    smallTileNet<Tr, S, K>(t);
}

template <class Tr, int S, int K>
MEDIAN_SMALL_AVX2 void smallNetAvx2(const SmallTile& t)
{
    smallTileNet<Tr, S, K>(t);
}

template <class Tr, int S, int K>
MEDIAN_SMALL_AVX512 void smallNetAvx512(const SmallTile& t)
{
    smallTileNet<Tr, S, K>(t);
}

template <class Tr>
void smallMedian9Base(const SmallTile& t)
{
    smallTileMedian9<Tr>(t);
}

template <class Tr>
MEDIAN_SMALL_AVX2 void smallMedian9Avx2(const SmallTile& t)
{
    smallTileMedian9<Tr>(t);
}

template <class Tr, int S, SmallIsa kIsa, std::size_t... K>
constexpr std::array<SmallTileFn, sizeof...(K)> smallNetTable(std::index_sequence<K...>)
{
    if constexpr (kIsa == SmallIsa::Avx512)
        return { &smallNetAvx512<Tr, S, int(K)>... };
    else if constexpr (kIsa == SmallIsa::Avx2)
        return { &smallNetAvx2<Tr, S, int(K)>... };
    else
        return { &smallNetBase<Tr, S, int(K)>... };
}

// The tile function for radius r and rank k on one instruction set, on the
// traits Tr of that set's vector width. The 3 × 3 windows run AVX2 even where
// AVX-512 is offered: their walks are bound by memory, and 64-byte vectors
// made them slower (measured on 6000 × 4000 images, one thread: 10 ms against
// 17 ms for the RGBA8 median), while the 5 × 5 networks, bound by their
// compare steps, run three to four times as fast on them. Each pair of traits
// and set is instantiated in a file of its own (the networks are large),
// declared below.
template <template <int> class Tr, SmallIsa kIsa>
SmallTileFn smallTileFor(int r, uint32_t k)
{
    using T = Tr<smallVecBytes(kIsa)>;
    if constexpr (kIsa == SmallIsa::Avx512) {
        if (r == 1)
            return smallTileFor<Tr, SmallIsa::Avx2>(r, k);
    } else {
        if (r == 1 && k == 4) {
            if constexpr (kIsa == SmallIsa::Avx2)
                return &smallMedian9Avx2<T>;
            else
                return &smallMedian9Base<T>;
        }
        if (r == 1) {
            static constexpr auto table = smallNetTable<T, 3, kIsa>(std::make_index_sequence<9>());
            return table[k];
        }
    }
    static constexpr auto table = smallNetTable<T, 5, kIsa>(std::make_index_sequence<25>());
    return table[k];
}

// Instantiated one pair to a file (SmallWindowNets*.cpp), so that no file
// compiles every network at once.
#define MEDIAN_SMALL_TILE_PAIRS(X) \
    X(SmallU8, Base) X(SmallU8, Avx2) X(SmallU8, Avx512) \
    X(SmallU16, Base) X(SmallU16, Avx2) X(SmallU16, Avx512) \
    X(SmallF32Raw, Base) X(SmallF32Raw, Avx2) X(SmallF32Raw, Avx512) \
    X(SmallF32Keys, Base) X(SmallF32Keys, Avx2) X(SmallF32Keys, Avx512)
#define MEDIAN_SMALL_EXTERN(Tr, isa) extern template SmallTileFn smallTileFor<Tr, SmallIsa::isa>(int, uint32_t);
MEDIAN_SMALL_TILE_PAIRS(MEDIAN_SMALL_EXTERN)
#undef MEDIAN_SMALL_EXTERN

} // namespace median_detail::small
