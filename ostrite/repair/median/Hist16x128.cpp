// The strip histogram of the 16x128, 32x128 and 16x96 kernels. Input is a tile
// of unique indices (apart from 0 and the largest index, which stand for
// samples wholly below or above every answer). A strip of s output columns
// (s a multiple of 16, at most 128 and at most 2r) keeps one code byte per
// index that says which columns' windows hold it: its source column decides
// it. Every column keeps a position (a multiple of 16, at least 16) and the
// count of its window's indices below it; a read walks from there through
// groups of 16 indices, testing the membership of all 16 at once.

#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/CMedianParms.hpp"
#include "ostrite/repair/median/detail/Hist16x128.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace median_detail {

namespace {

typedef uint16_t v8u16 __attribute__((vector_size(16)));
typedef int16_t v8i16 __attribute__((vector_size(16)));

// Bit i is set when index p + i lies in the window of the column whose
// membership offset is add (127 − column).
inline unsigned memberMask(const uint8_t* codes, uint8_t add) noexcept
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

// Set bits of a 32-bit mask, inline: the baseline has no popcount
// instruction and the library call costs more than the bit arithmetic.
inline int indexMaskBits(unsigned m) noexcept
{
    m = m - ((m >> 1) & 0x55555555u);
    m = (m & 0x33333333u) + ((m >> 2) & 0x33333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0Fu;
    return int((m * 0x01010101u) >> 24);
}

inline int selectBit(unsigned mask, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        mask &= mask - 1;
    return std::countr_zero(mask);
}

struct Strip {
    Hist16x128* h;
    int s;  // strip width
    int D;  // window width

    uint8_t codeOf(int x) const noexcept
    {
        if (x <= s - 2)
            return uint8_t(x + 1);
        if (x <= D - 1)
            return 128;
        return uint8_t(128 + (x - D + 1));
    }

    void enter(const uint16_t* row) const noexcept
    {
        const int n = s + D - 1;
        for (int x = 0; x < n; ++x)
            h->code[row[x]] = codeOf(x);
    }

    void leave(const uint16_t* row) const noexcept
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
    // below its position and loses the leaving ones; 8 columns per step.
    void delta(const uint16_t* in, const uint16_t* out) const noexcept
    {
        for (int j = 0; j < s; j += 8) {
            v8u16 pos;
            std::memcpy(&pos, h->positions + j, 16);
            v8i16 acc = {};
            for (int t = 0; t < D; ++t) {
                v8u16 a, b;
                std::memcpy(&a, in + j + t, 16);
                std::memcpy(&b, out + j + t, 16);
                acc -= (v8i16)(a < pos);
                acc += (v8i16)(b < pos);
            }
            v8u16 below;
            std::memcpy(&below, h->below + j, 16);
            below += (v8u16)acc;
            std::memcpy(h->below + j, &below, 16);
        }
    }

    uint16_t read(int j, int k, uint32_t largest) const noexcept
    {
        const uint8_t add = uint8_t(127 - j);
        int p = h->positions[j];
        int b = h->below[j];
        int result;
        if (b > k) {
            while (b > k && p > 16) {
                p -= 16;
                b -= indexMaskBits(memberMask(h->code + p, add));
            }
            if (b > k) {
                // p is 16: the answer lies in 0..15; index 0 is never coded.
                unsigned m = memberMask(h->code, add);
                int base = b - indexMaskBits(m);
                result = base > k ? 0 : selectBit(m, k - base);
            } else {
                result = p + selectBit(memberMask(h->code + p, add), k - b);
            }
        } else {
            for (;;) {
                if (uint32_t(p) > largest || p > 65520) {
                    result = int(largest);
                    break;
                }
                unsigned m = memberMask(h->code + p, add);
                int c = indexMaskBits(m);
                if (b + c > k) {
                    result = p + selectBit(m, k - b);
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

} // namespace

void filterIndexTile(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst, Hist16x128* hist,
                     uint32_t largest, int stripWidth)
{
    const int r = int(p.radius);
    const int D = 2 * r + 1;
    const int W = int(dst.width), H = int(dst.height);
    const int k = int(p.rankIndex);
    int s = stripWidth;
    if (s > W)
        s = W & ~15;
    if (s < 16 || H <= 0)
        return;
    uint16_t out[128];
    int written = 0;
    for (int x0 = 0; written < W; x0 += s) {
        if (x0 + s > W)
            x0 = W - s;
        const int firstWrite = written - x0;
        std::memset(hist, 0, sizeof(Hist16x128));
        Strip st { hist, s, D };
        auto row = [&](int y) { return reinterpret_cast<const uint16_t*>(src.Row(y)) + x0; };
        int t0 = row(r)[r + s / 2] & ~15;
        if (t0 == 0)
            t0 = 16;
        for (int j = 0; j < s; ++j)
            hist->positions[j] = uint16_t(t0);
        for (int y = 0; y < D; ++y) {
            const uint16_t* in = row(y);
            for (int x = 0; x < s + D - 1; ++x) {
                uint8_t code = st.codeOf(x);
                hist->code[in[x]] = code;
                if (in[x] < t0) {
                    if (code < 128)
                        ++hist->left[code];
                    else
                        ++hist->right[code - 128];
                }
            }
        }
        st.clearEnds();
        int b = hist->right[0];
        for (int c = 1; c < s; ++c)
            b += hist->left[c];
        hist->below[0] = uint16_t(b);
        for (int j = 0; j + 1 < s; ++j) {
            b += hist->right[j + 1] - hist->left[j + 1];
            hist->below[j + 1] = uint16_t(b);
        }
        for (int y = 0; y < H; ++y) {
            for (int j = 0; j < s; ++j)
                out[j] = st.read(j, k, largest);
            uint16_t* d = reinterpret_cast<uint16_t*>(dst.Row(y)) + x0;
            for (int j = firstWrite; j < s; ++j)
                d[j] = out[j];
            if (y == H - 1)
                break;
            const uint16_t* in = row(y + D);
            const uint16_t* gone = row(y);
            st.delta(in, gone);
            st.leave(gone);
            st.enter(in);
            st.clearEnds();
        }
        written = x0 + s;
    }
}

} // namespace median_detail

void CMedian::Median16x128_(const CxParms& p, const Nav16& src, const Nav16& dst, void* hist, uint32_t largest)
{
    int s = int(2 * p.radius) & ~15;
    if (s > 128)
        s = 128;
    median_detail::filterIndexTile(p, src, dst, static_cast<median_detail::Hist16x128*>(hist), largest, s);
}
