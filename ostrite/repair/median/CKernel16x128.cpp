#include "ostrite/repair/median/CKernel16x128.hpp"

#include "ostrite/repair/median/detail/Hist16x128.hpp"

#include <algorithm>
#include <cstring>

using namespace median_detail;

namespace {

constexpr uint32_t kMaxWraps16x128 = 515;

// Whether the eight counts from v (a multiple of 8) are all zero. A count that
// wrapped to zero is listed in the wraps, which the scans check apart.
bool zeroCounts(const uint8_t* counts, int v) noexcept
{
    uint64_t word;
    std::memcpy(&word, counts + v, sizeof word);
    return word == 0;
}

// The value table receives count copies of v from index next, up to 65,534;
// returns the next free index.
uint32_t fillTable(uint16_t* table, uint32_t next, uint32_t count, uint16_t v) noexcept
{
    const uint32_t n = std::min(count, 65535 - next);
    std::fill_n(table + next, n, v);
    return next + n;
}

// The two ways of counting the tile's values below both give every value of
// the tile its first index in the map and its step in the counts (1 between
// lo and hi, else 0) and fill the value table; they return the answer of a
// tile whose windows all have the same one, else -1.

// Counts in 8 bits with a list of the values whose counter wrapped: any tile.
int indexValuesByBytes(const CMedian::CxParms& p, const CMedian::Nav16& src, CMedian::Bufs16x128* bufs)
{
    const uint32_t W = src.width, H = src.height;
    const uint64_t S = p.supportCount, k = p.rankIndex;
    std::memset(bufs->counts, 0, sizeof bufs->counts);
    uint32_t wraps[kMaxWraps16x128 + 1];
    uint32_t nw = 0;
    for (uint32_t y = 0; y < H; ++y) {
        const uint16_t* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x)
            if (++bufs->counts[row[x]] == 0 && nw < kMaxWraps16x128)
                wraps[nw++] = row[x];
    }
    if (nw > 1)
        CMedian::vodsort(wraps, nw);
    wraps[nw] = 0xFFFFFFFFu;

    int hi = 0;
    {
        int wi = int(nw) - 1;
        uint64_t run = 0;
        for (int v = 65535; v >= 0; --v) {
            if ((v & 7) == 7 && (wi < 0 || wraps[wi] < uint32_t(v - 7)) && zeroCounts(bufs->counts, v - 7)) {
                v -= 7;
                continue;
            }
            uint64_t c = bufs->counts[v];
            while (wi >= 0 && wraps[wi] == uint32_t(v)) {
                c += 256;
                --wi;
            }
            run += c;
            if (run > S - k - 1) {
                hi = v;
                break;
            }
            // Above hi: the shared largest index, which does not move on.
            bufs->counts[v] = 0;
            bufs->map[v] = 65535;
        }
    }
    int lo = 65535;
    uint32_t wi = 0;
    {
        uint64_t run = 0;
        for (int v = 0; v < 65536; ++v) {
            if ((v & 7) == 0 && wraps[wi] > uint32_t(v + 7) && zeroCounts(bufs->counts, v)) {
                v += 7;
                continue;
            }
            uint64_t c = bufs->counts[v];
            while (wraps[wi] == uint32_t(v)) {
                c += 256;
                ++wi;
            }
            // Up to lo: the shared index 0.
            bufs->counts[v] = 0;
            bufs->map[v] = 0;
            run += c;
            if (run > k) {
                lo = v;
                break;
            }
        }
    }
    if (lo >= hi)
        return lo;
    bufs->counts[hi] = 0;
    bufs->map[hi] = 65535;

    bufs->table[0] = uint16_t(lo);
    uint32_t next = 1;
    for (int v = lo + 1; v < hi; ++v) {
        if ((v & 7) == 0 && v + 7 < hi && wraps[wi] > uint32_t(v + 7) && zeroCounts(bufs->counts, v)) {
            v += 7;
            continue;
        }
        uint32_t c = bufs->counts[v];
        while (wraps[wi] == uint32_t(v)) {
            c += 256;
            ++wi;
        }
        if (c == 0)
            continue;
        bufs->counts[v] = 1;
        bufs->map[v] = uint16_t(next);
        next = fillTable(bufs->table, next, c, uint16_t(v));
    }
    bufs->top = uint16_t(next);
    bufs->table[next] = uint16_t(hi);
    return -1;
}

// Counts in the index map's 16-bit entries: one increment a sample, no wrap
// test. A value with 65,536 or more samples wraps its counter; the walks then
// miss samples, and the caller counts again in bytes. Returns -2 then.
int indexValuesByWords(const CMedian::CxParms& p, const CMedian::Nav16& src, CMedian::Bufs16x128* bufs)
{
    const uint32_t W = src.width, H = src.height;
    const uint64_t S = p.supportCount, k = p.rankIndex, N = uint64_t(W) * H;
    uint16_t* count = bufs->map;
    std::memset(count, 0, sizeof bufs->map);
    for (uint32_t y = 0; y < H; ++y) {
        const uint16_t* row = src.RowT(int32_t(y));
        // The tile's first reads of its source rows: each row lies on its
        // own pages, where the hardware does not run ahead, so the whole
        // row three ahead is asked for now.
        if (y + 3 < H) {
            const char* ahead = reinterpret_cast<const char*>(src.RowT(int32_t(y + 3)));
            for (uint32_t b = 0; b < W * 2; b += 64)
                __builtin_prefetch(ahead + b);
            __builtin_prefetch(ahead + W * 2 - 1);
        }
        for (uint32_t x = 0; x < W; ++x)
            ++count[row[x]];
    }
    // Whether the eight counts from v (a multiple of 8) are all zero.
    auto zeroWords = [count](int v) {
        uint64_t a, b;
        std::memcpy(&a, count + v, 8);
        std::memcpy(&b, count + v + 4, 8);
        return (a | b) == 0;
    };
    uint64_t seen = 0;  // samples the walks met; short of N after a wrap
    int hi = -1;
    {
        uint64_t run = 0;
        for (int v = 65535; v >= 0; --v) {
            if ((v & 7) == 7 && zeroWords(v - 7)) {
                v -= 7;
                continue;
            }
            run += count[v];
            if (run > S - k - 1) {
                hi = v;
                break;
            }
            // Above hi: the shared largest index, which does not move on.
            bufs->counts[v] = 0;
            count[v] = 65535;
        }
        seen += run;
    }
    int lo = -1;
    uint64_t atLo = 0;
    {
        uint64_t run = 0;
        for (int v = 0; v < 65536; ++v) {
            if ((v & 7) == 0 && zeroWords(v)) {
                v += 7;
                continue;
            }
            const uint16_t c = count[v];
            // Up to lo: the shared index 0.
            bufs->counts[v] = 0;
            count[v] = 0;
            run += c;
            if (run > k) {
                lo = v;
                atLo = c;
                break;
            }
        }
        seen += run;
    }
    // Exact counts give lo <= hi, and lo == hi only when every window of the
    // tile has that answer; both walks then met lo's samples.
    if (hi < 0 || lo < 0 || lo > hi)
        return -2;
    if (lo == hi)
        return seen - atLo == N ? lo : -2;
    bufs->counts[hi] = 0;
    count[hi] = 65535;

    bufs->table[0] = uint16_t(lo);
    uint32_t next = 1;
    for (int v = lo + 1; v < hi; ++v) {
        if ((v & 7) == 0 && v + 7 < hi && zeroWords(v)) {
            v += 7;
            continue;
        }
        const uint32_t c = count[v];
        if (c == 0)
            continue;
        seen += c;
        bufs->counts[v] = 1;
        count[v] = uint16_t(next);
        next = fillTable(bufs->table, next, c, uint16_t(v));
    }
    if (seen != N)
        return -2;
    bufs->top = uint16_t(next);
    bufs->table[next] = uint16_t(hi);
    return -1;
}

} // namespace

int CMedian::Median16x128FlattenHist_(const CxParms& p, const Nav16& src, const Nav16& index, Bufs16x128* bufs)
{
    int value = indexValuesByWords(p, src, bufs);
    if (value < -1)
        value = indexValuesByBytes(p, src, bufs);
    if (value >= 0)
        return value;

    const uint32_t W = index.width, H = index.height;
    // Each sample takes its value's next index, and the value moves on by its
    // step: 1 between lo and hi, 0 for the shared indices 0 and 65,535.
    const uint8_t* step = bufs->counts;
    for (uint32_t y = H; y-- > 0;) {
        const uint16_t* in = src.RowT(int32_t(y));
        uint16_t* out = index.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            const uint16_t v = in[x];
            const uint16_t next = bufs->map[v];
            bufs->map[v] = uint16_t(next + step[v]);
            out[x] = next;
        }
    }
    return -1;
}

uint32_t median_detail::filterFlattened16(const CMedian::CxParms& p, const CGrNavigator& src, const CGrNavigator& dst,
                                          uint8_t* slice, int stripWidth)
{
    if (!indexTileFits(p, src, dst) || src.pixelBytes != 2 || dst.pixelBytes != 2)
        return kStatusBadInput;
    const uint32_t r = p.radius;
    const uint32_t sw = dst.width + 2 * r, sh = dst.height + 2 * r;
    auto* hist = reinterpret_cast<Hist16x128*>(slice);
    auto* bufs = reinterpret_cast<CMedian::Bufs16x128*>(slice + sizeof(Hist16x128));
    uint8_t* grids = slice + sizeof(Hist16x128) + sizeof(CMedian::Bufs16x128);
    CMedian::Nav16 index(grids, int32_t(sw * 2), 2, sw, sh);
    CMedian::Nav16 out(grids + 131072 * 2, int32_t(dst.width * 2), 2, dst.width, dst.height);
    CRectT<int> rect(0, 0, int(sw), int(sh));
    CMedian::Nav16 srcView(CGrNavigator(src, &rect));
    int value = CMedian::Median16x128FlattenHist_(p, srcView, index, bufs);
    if (value >= 0) {
        for (uint32_t y = 0; y < dst.height; ++y) {
            uint16_t* d = reinterpret_cast<uint16_t*>(dst.Row(int32_t(y)));
            for (uint32_t x = 0; x < dst.width; ++x)
                d[x] = uint16_t(value);
        }
        return 0;
    }
    filterIndexTile(p, index, out, hist, bufs->top, stripWidth);
    CMedian::Median16RestoreHist_(out, CMedian::Nav16(dst), bufs->table);
    return 0;
}

CMedian::CKernel16x128::CKernel16x128(const CxParms* parms) noexcept
    : CMedKernel(parms)
{
    minTileWidth = 16;
    tileWidthMultiple = 16;
}

uint32_t CMedian::CKernel16x128::AllocData(uint32_t taskCount) { return AllocSlices(taskCount, kSliceBytes); }

std::pair<uint32_t, uint32_t> CMedian::CKernel16x128::IdealTSize() const { return parms->IdealTSize(16, false); }

uint32_t CMedian::CKernel16x128::Process_(const CGrNavigator& src, const CGrNavigator& dst, uint32_t taskIndex,
                                          const CGrNavigator*)
{
    int s = int(2 * parms->radius) & ~15;
    return filterFlattened16(*parms, src, dst, Slice(taskIndex, kSliceBytes), s > 128 ? 128 : s);
}
