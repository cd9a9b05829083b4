// Selection-network rank filters of 3 × 3 and 5 × 5 square windows: one
// network per window size and rank, compiled for AVX2 and for the baseline,
// chosen once at run time.

#include "ostrite/repair/median/detail/SmallWindow.hpp"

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
    typedef uint8_t Vec __attribute__((vector_size(kSmallLaneBytes)));
    typedef uint8_t VecU __attribute__((vector_size(kSmallLaneBytes), aligned(1), may_alias));
    [[gnu::always_inline]] static void load(Vec* v, const uint8_t* p) noexcept { *v = *reinterpret_cast<const VecU*>(p); }
    [[gnu::always_inline]] static void store(uint8_t* p, const Vec* v) noexcept { *reinterpret_cast<VecU*>(p) = *v; }
    [[gnu::always_inline]] static void load(Key* v, const uint8_t* p) noexcept { *v = *p; }
    [[gnu::always_inline]] static void store(uint8_t* p, const Key* v) noexcept { *p = *v; }
};

struct SmallU16 {
    using Key = uint16_t;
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

using SmallRowFn = void (*)(const uint8_t* const*, uint8_t*, int);

template <class Tr, int S, int K>
__attribute__((target("avx2"))) void smallRowAvx2(const uint8_t* const* rows, uint8_t* out, int width)
{
    smallWindowRow<Tr, S, K>(rows, out, width);
}

template <class Tr, int S, int K>
void smallRowBase(const uint8_t* const* rows, uint8_t* out, int width)
{
    smallWindowRow<Tr, S, K>(rows, out, width);
}

template <class Tr, int S, std::size_t... K>
constexpr std::array<SmallRowFn, sizeof...(K)> smallRowTable(bool avx2, std::index_sequence<K...>)
{
    return { (avx2 ? &smallRowAvx2<Tr, S, int(K)> : &smallRowBase<Tr, S, int(K)>)... };
}

template <class Tr>
SmallRowFn smallRowFor(int r, uint32_t k, bool avx2)
{
    if (r == 1) {
        static const auto base = smallRowTable<Tr, 3>(false, std::make_index_sequence<9>());
        static const auto wide = smallRowTable<Tr, 3>(true, std::make_index_sequence<9>());
        return (avx2 ? wide : base)[k];
    }
    static const auto base = smallRowTable<Tr, 5>(false, std::make_index_sequence<25>());
    static const auto wide = smallRowTable<Tr, 5>(true, std::make_index_sequence<25>());
    return (avx2 ? wide : base)[k];
}

bool smallHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace

void median_detail::smallSquareRank(const CGrNavigator& src, const CGrNavigator& dst, int r, uint32_t k,
                                    SmallKind kind) noexcept
{
    static const bool avx2 = smallHasAvx2();
    SmallRowFn row = kind == SmallKind::U8 ? smallRowFor<SmallU8>(r, k, avx2)
                   : kind == SmallKind::U16 ? smallRowFor<SmallU16>(r, k, avx2)
                                            : smallRowFor<SmallF32>(r, k, avx2);
    // A tile is a narrow column of a wide image, so the next source rows are
    // far apart in memory: fetch them a few rows ahead of their use.
    constexpr uint32_t kAhead = 4;
    const size_t rowSpan = size_t(dst.width + 2 * uint32_t(r)) * src.pixelBytes;
    const uint8_t* rows[5];
    for (uint32_t y = 0; y < dst.height; ++y) {
        if (y + 2 * uint32_t(r) + kAhead < src.height) {
            const uint8_t* ahead = src.Row(int32_t(y + 2 * uint32_t(r) + kAhead));
            for (size_t b = 0; b < rowSpan; b += 64)
                __builtin_prefetch(ahead + b);
            __builtin_prefetch(ahead + rowSpan - 1);
        }
        for (int dy = 0; dy <= 2 * r; ++dy)
            rows[dy] = src.Row(int32_t(y) + dy);
        row(rows, dst.Row(int32_t(y)), int(dst.width));
    }
}
