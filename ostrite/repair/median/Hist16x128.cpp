// The strip histogram of the 16x128, 32x128 and 16x96 kernels. Input is a tile
// of unique indices (apart from 0 and the largest index, which stand for
// samples wholly below or above every answer). A strip of s output columns
// (s a multiple of 16, at most 128 and at most 2r) keeps one code byte per
// index that says which columns' windows hold it: its source column decides
// it. Every column keeps a position (a multiple of 16, at least 16) and the
// count of its window's indices below it; a read walks from there through
// groups of 16 indices, testing the membership of all 16 at once.

#include "ostrite/repair/detail/CpuFeatures.hpp"
#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/detail/Hist16x128.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace median_detail {

namespace {

// Bit i is set when index p + i lies in the window of the column whose
// membership offset is add (127 − column).
[[gnu::always_inline]] inline unsigned memberMask(const uint8_t* codes, uint8_t add) noexcept
{
#if defined(__SSE2__)
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
    v = _mm_add_epi8(v, _mm_set1_epi8(char(add)));
    return unsigned(_mm_movemask_epi8(v));
#else
    unsigned m = 0;
    for (int i = 0; i < 16; ++i)
        m |= unsigned((uint8_t(codes[i] + add) >> 7) & 1) << i;
    return m;
#endif
}

// Set bits of a 16-bit mask. The baseline has no popcount instruction and the
// library call costs more than the bit arithmetic; the AVX2 build has one.
template <bool Wide>
[[gnu::always_inline]] inline int maskBits(unsigned m) noexcept
{
    if constexpr (Wide) {
        return __builtin_popcount(m);
    } else {
        m = m - ((m >> 1) & 0x5555u);
        m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
        m = (m + (m >> 4)) & 0x0F0Fu;
        return int((m + (m >> 8)) & 0x1Fu);
    }
}

// The position of the set bit of rank n (from 0) in mask.
template <bool Wide>
[[gnu::always_inline]] inline int selectBit(unsigned mask, int n) noexcept
{
    if constexpr (Wide) {
        // Halve the search by the count of each lower half, without branches
        // (where the bit lies is as random as the image).
        int pos = 0;
        for (int width = 8; width >= 1; width >>= 1) {
            const int c = __builtin_popcount(mask & ((1u << width) - 1));
            const int take = -int(n >= c);
            n -= c & take;
            mask >>= width & take;
            pos += width & take;
        }
        return pos;
    } else {
        for (int i = 0; i < n; ++i)
            mask &= mask - 1;
        return std::countr_zero(mask);
    }
}

// The below-count lanes: 16 columns per step on AVX2, 8 on the baseline. The
// counts are exact in either width.
template <bool Wide>
struct Lanes {
    static constexpr int kCount = Wide ? 16 : 8;
    typedef int16_t Vec __attribute__((vector_size(kCount * 2)));
};

// Samples of one strip row: s + D − 1 source columns at most.
constexpr int kRowCap = 128 + 2 * int(CMedian::CxParms::kMaxRadius);

// Column numbers of a strip, loaded as lanes.
constexpr int16_t kColumns[128] = {
#define LANES16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15
    LANES16(0), LANES16(16), LANES16(32), LANES16(48), LANES16(64), LANES16(80), LANES16(96), LANES16(112)
#undef LANES16
};

struct Strip {
    Hist16x128* h;
    int s;  // strip width
    int D;  // window width
    const uint8_t* codes;  // codeOf(x) for the s + D − 1 source columns

    static uint8_t codeOf(int x, int s, int D) noexcept
    {
        if (x <= s - 2)
            return uint8_t(x + 1);
        if (x <= D - 1)
            return 128;
        return uint8_t(128 + (x - D + 1));
    }

    [[gnu::always_inline]] void enter(const uint16_t* row) const noexcept
    {
        const int n = s + D - 1;
        for (int x = 0; x < n; ++x)
            h->code[row[x]] = codes[x];
    }

    [[gnu::always_inline]] void leave(const uint16_t* row) const noexcept
    {
        const int n = s + D - 1;
        for (int x = 0; x < n; ++x)
            h->code[row[x]] = 0;
    }

    void clearEnds() const noexcept
    {
        h->code[0] = 0;
        h->code[65535] = 0;
    }

    // Below counts: each column gains the entering indices of its window
    // below its position and loses the leaving ones. A column's change is the
    // change below the strip's lowest position, a sliding sum over the row
    // that every column shares, plus that of the samples between the lowest
    // and its own position, which are few while the positions lie close
    // together (each is added to the columns it counts for). When more than
    // about 3D/4 samples lie between the lowest and highest position, every
    // column comparing its whole window costs less.
    template <bool Wide>
    [[gnu::always_inline]] void delta(const uint16_t* in, const uint16_t* out) const noexcept
    {
        const int n = s + D - 1;
        uint16_t lowest = 65535, highest = 0;
        for (int j = 0; j < s; ++j) {
            lowest = std::min(lowest, h->positions[j]);
            highest = std::max(highest, h->positions[j]);
        }
        const uint16_t span = uint16_t(highest - lowest);
        uint32_t between[2 * ((kRowCap + 31) / 32)];
        const int spread = betweenBits(in, out, n, lowest, span, between);
        if (spread > 3 * D / 4) {
            deltaByWindows<Wide>(in, out);
            return;
        }
        int16_t change[kRowCap];
        for (int x = 0; x < n; ++x)
            change[x] = int16_t(int(in[x] < lowest) - int(out[x] < lowest));
        int t = 0;
        for (int x = 0; x < D; ++x)
            t += change[x];
        h->below[0] = uint16_t(h->below[0] + t);
        for (int j = 1; j < s; ++j) {
            t += change[j + D - 1] - change[j - 1];
            h->below[j] = uint16_t(h->below[j] + t);
        }
        if (spread == 0)
            return;
        const int words = (n + 31) / 32;
        for (int w = 0; w < 2 * words; ++w) {
            const bool entering = w < words;
            const uint16_t* row = entering ? in : out;
            for (uint32_t m = between[w]; m != 0; m &= m - 1) {
                const int x = (entering ? w : w - words) * 32 + std::countr_zero(m);
                countBetween<Wide>(x, row[x], entering ? 1 : -1);
            }
        }
    }

    // Bits of the entering (first words) and leaving samples whose index v
    // has lowest ≤ v < lowest + span; returns how many there are.
    static int betweenBits(const uint16_t* in, const uint16_t* out, int n, uint16_t lowest, uint16_t span,
                           uint32_t* bits) noexcept
    {
        const int words = (n + 31) / 32;
        int count = 0;
        for (int row = 0; row < 2; ++row) {
            const uint16_t* v = row == 0 ? in : out;
            for (int w = 0; w < words; ++w) {
                const int x0 = w * 32;
                uint32_t m = 0;
#if defined(__SSE2__)
                if (x0 + 32 <= n) {
                    const __m128i base = _mm_set1_epi16(short(lowest));
                    const __m128i limit = _mm_set1_epi16(short(span ^ 0x8000u));
                    const __m128i flip = _mm_set1_epi16(short(0x8000));
                    auto lanes = [&](int at) {
                        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + at));
                        a = _mm_xor_si128(_mm_sub_epi16(a, base), flip);
                        return _mm_cmplt_epi16(a, limit);
                    };
                    const uint32_t lo = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lanes(x0), lanes(x0 + 8))));
                    const uint32_t hi
                        = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lanes(x0 + 16), lanes(x0 + 24))));
                    m = lo | (hi << 16);
                } else
#endif
                {
                    for (int x = x0; x < n && x < x0 + 32; ++x)
                        m |= uint32_t(uint16_t(v[x] - lowest) < span) << (x - x0);
                }
                bits[row * words + w] = m;
                count += std::popcount(m);
            }
        }
        return count;
    }

    // A sample v in source column x that enters (sign 1) or leaves (−1):
    // every column whose window holds x and whose position is above v.
    template <bool Wide>
    [[gnu::always_inline]] void countBetween(int x, uint16_t v, int sign) const noexcept
    {
        using V = typename Lanes<Wide>::Vec;
        constexpr int L = Lanes<Wide>::kCount;
        const int first = std::max(0, x - D + 1), last = std::min(s - 1, x);
        const int16_t flipped = int16_t(v ^ 0x8000u);
        for (int j = first & ~(L - 1); j <= last; j += L) {
            V pos, column;
            std::memcpy(&pos, h->positions + j, sizeof pos);
            pos ^= int16_t(-32768);
            std::memcpy(&column, kColumns + j, sizeof column);
            V hit = (V)(pos > flipped) & (V)(column >= int16_t(first)) & (V)(column <= int16_t(last));
            V below;
            std::memcpy(&below, h->below + j, sizeof below);
            below = sign > 0 ? below - hit : below + hit;
            std::memcpy(h->below + j, &below, sizeof below);
        }
    }

    // Every column compares each sample of its window with its position.
    template <bool Wide>
    [[gnu::always_inline]] void deltaByWindows(const uint16_t* in, const uint16_t* out) const noexcept
    {
        using V = typename Lanes<Wide>::Vec;
        constexpr int L = Lanes<Wide>::kCount;
        constexpr int16_t kFlip = int16_t(-32768);
        // Both rows flipped once, not once per column group.
        const int n = s + D - 1;
        int16_t a[kRowCap], b[kRowCap];
        for (int x = 0; x < n; ++x) {
            a[x] = int16_t(in[x] ^ 0x8000u);
            b[x] = int16_t(out[x] ^ 0x8000u);
        }
        for (int j = 0; j < s; j += L) {
            V pos;
            std::memcpy(&pos, h->positions + j, sizeof pos);
            pos ^= kFlip;
            V acc = {};
            for (int t = 0; t < D; ++t) {
                V va, vb;
                std::memcpy(&va, a + j + t, sizeof va);
                std::memcpy(&vb, b + j + t, sizeof vb);
                acc += (V)(va < pos);
                acc -= (V)(vb < pos);
            }
            V below;
            std::memcpy(&below, h->below + j, sizeof below);
            below -= acc;
            std::memcpy(h->below + j, &below, sizeof below);
        }
    }

    // Members among the 32 indices from p.
    template <bool Wide>
    [[gnu::always_inline]] int members32(int p, uint8_t add) const noexcept
    {
        return maskBits<Wide>(memberMask(h->code + p, add)) + maskBits<Wide>(memberMask(h->code + p + 16, add));
    }

    // The walk takes two groups a step while the answer is farther away,
    // then one group; it ends at the group that holds the answer, as a walk
    // one group a step would.
    template <bool Wide>
    [[gnu::always_inline]] uint16_t read(int j, int k, uint32_t largest) const noexcept
    {
        const uint8_t add = uint8_t(127 - j);
        int p = h->positions[j];
        int b = h->below[j];
        int result = 0;
        bool found = false;
        if (b > k) {
            while (b > k && p >= 48) {
                p -= 32;
                b -= members32<Wide>(p, add);
            }
            while (b > k && p > 16) {
                p -= 16;
                b -= maskBits<Wide>(memberMask(h->code + p, add));
            }
            if (b > k) {
                // p is 16: the answer lies in 0..15; index 0 is never coded.
                unsigned m = memberMask(h->code, add);
                int base = b - maskBits<Wide>(m);
                result = base > k ? 0 : selectBit<Wide>(m, k - base);
                found = true;
            }
        }
        if (!found) {
            while (p <= 65488 && uint32_t(p) <= largest) {
                const int c = members32<Wide>(p, add);
                if (b + c > k)
                    break;
                b += c;
                p += 32;
            }
            for (;;) {
                if (uint32_t(p) > largest || p > 65520) {
                    result = int(largest);
                    break;
                }
                unsigned m = memberMask(h->code + p, add);
                int c = maskBits<Wide>(m);
                if (b + c > k) {
                    result = p + selectBit<Wide>(m, k - b);
                    break;
                }
                if (p == 65520) {
                    result = int(largest);
                    break;
                }
                b += c;
                p += 16;
            }
        }
        h->positions[j] = uint16_t(p);
        h->below[j] = uint16_t(b);
        return uint16_t(result > int(largest) ? largest : result);
    }
};

// Where every column's first read starts: the rank-k quantile of a grid of
// samples spread over the middle column's first window, so that the first
// walks are short. Any start gives the same answers.
template <typename RowOf>
[[gnu::always_inline]] inline int firstPosition(const RowOf& row, int s, int D, int k) noexcept
{
    const int g = std::min(16, D / 2);
    uint16_t samples[16 * 16];
    int m = 0;
    for (int i = 0; i < g; ++i) {
        const uint16_t* line = row((2 * i + 1) * D / (2 * g)) + s / 2;
        for (int j = 0; j < g; ++j)
            samples[m++] = line[(2 * j + 1) * D / (2 * g)];
    }
    const int at = int(int64_t(k) * m / (int64_t(D) * D));
    std::nth_element(samples, samples + at, samples + m);
    const int t0 = samples[at] & ~15;
    return t0 == 0 ? 16 : t0;
}

template <bool Wide>
[[gnu::always_inline]] inline void filterStrips(const CGrNavigator& src, const CGrNavigator& dst, Hist16x128* hist,
                                                uint32_t largest, int s, int D, int k)
{
    const int W = int(dst.width), H = int(dst.height);
    const int n = s + D - 1;
    uint8_t codes[kRowCap];
    for (int x = 0; x < n; ++x)
        codes[x] = Strip::codeOf(x, s, D);
    uint16_t out[128];
    int written = 0;
    bool clean = false;  // whether every code is 0
    // A small window's last rows are cleared faster than the whole code table.
    const bool clearByRows = int64_t(D) * n <= 16384;
    for (int x0 = 0; written < W; x0 += s) {
        if (x0 + s > W)
            x0 = W - s;
        const int firstWrite = written - x0;
        if (!clean)
            std::memset(hist, 0, sizeof(Hist16x128));
        Strip st { hist, s, D, codes };
        auto row = [&](int y) { return reinterpret_cast<const uint16_t*>(src.Row(y)) + x0; };
        const int t0 = firstPosition(row, s, D, k);
        for (int j = 0; j < s; ++j)
            hist->positions[j] = uint16_t(t0);
        // Per source column, the window's indices below the first position;
        // column 0's window covers source columns 0..D-1 and each next
        // column's window moves one to the right.
        uint16_t colBelow[kRowCap] = {};
        for (int y = 0; y < D; ++y) {
            const uint16_t* in = row(y);
            st.enter(in);
            for (int x = 0; x < n; ++x)
                colBelow[x] = uint16_t(colBelow[x] + (in[x] < t0));
        }
        st.clearEnds();
        int b = 0;
        for (int x = 0; x < D; ++x)
            b += colBelow[x];
        hist->below[0] = uint16_t(b);
        for (int j = 0; j + 1 < s; ++j) {
            b += colBelow[D + j] - colBelow[j];
            hist->below[j + 1] = uint16_t(b);
        }
        for (int y = 0; y < H; ++y) {
            for (int j = 0; j < s; ++j)
                out[j] = st.read<Wide>(j, k, largest);
            uint16_t* d = reinterpret_cast<uint16_t*>(dst.Row(y)) + x0;
            std::memcpy(d + firstWrite, out + firstWrite, size_t(s - firstWrite) * 2);
            if (y == H - 1)
                break;
            const uint16_t* in = row(y + D);
            const uint16_t* gone = row(y);
            st.delta<Wide>(in, gone);
            st.leave(gone);
            st.enter(in);
            st.clearEnds();
        }
        written = x0 + s;
        clean = clearByRows && written < W;
        if (clean)
            for (int y = H - 1; y < H - 1 + D; ++y)
                st.leave(row(y));
    }
}

__attribute__((target("avx2,popcnt"))) void filterStripsAvx2(const CGrNavigator& src, const CGrNavigator& dst,
                                                             Hist16x128* hist, uint32_t largest, int s, int D, int k)
{
    filterStrips<true>(src, dst, hist, largest, s, D, k);
}

void filterStripsBase(const CGrNavigator& src, const CGrNavigator& dst, Hist16x128* hist, uint32_t largest, int s,
                      int D, int k)
{
    filterStrips<false>(src, dst, hist, largest, s, D, k);
}

bool hasAvx2AndPopcnt() noexcept { return repair_detail::processorHasAvx2() && repair_detail::processorHasPopcnt(); }

std::atomic<bool> gWide { hasAvx2AndPopcnt() };

} // namespace

void setStripVectorsWide(bool wide) noexcept { gWide.store(wide && hasAvx2AndPopcnt(), std::memory_order_relaxed); }

bool indexTileFits(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst) noexcept
{
    const uint64_t r = p.radius;
    if (src.width < dst.width + 2 * r || src.height < dst.height + 2 * r)
        return false;
    const uint64_t n = (dst.width + 2 * r) * (dst.height + 2 * r);
    return n <= uint64_t(p.supportCount) + 65535 && n <= 131072 && uint64_t(dst.width) * dst.height <= 65536;
}

void filterIndexTile(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst, Hist16x128* hist,
                     uint32_t largest, int stripWidth)
{
    const int r = int(p.radius);
    const int W = int(dst.width), H = int(dst.height);
    int s = stripWidth;
    if (s > W)
        s = W & ~15;
    if (s < 16 || H <= 0)
        return;
    (gWide.load(std::memory_order_relaxed) ? filterStripsAvx2 : filterStripsBase)(src, dst, hist, largest, s, 2 * r + 1, int(p.rankIndex));
}

} // namespace median_detail

void CMedian::Median16x128_(const CxParms& p, const Nav16& src, const Nav16& dst, void* hist, uint32_t largest)
{
    int s = int(2 * p.radius) & ~15;
    if (s > 128)
        s = 128;
    median_detail::filterIndexTile(p, src, dst, static_cast<median_detail::Hist16x128*>(hist), largest, s);
}
