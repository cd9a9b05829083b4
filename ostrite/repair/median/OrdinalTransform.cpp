// The ordinal transform: a stable least-significant-digit radix sort of a
// tile's samples (three passes of 11, 11 and 10 bits over the float sort key,
// or for the windowed form two of 12 bits when the tile's keys span less than
// 2^24; two of 8 bits for 16-bit samples) that replaces every sample by its
// unique rank and keeps the sorted samples in a value table; and its inverse.

#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/detail/WindowedRanks.hpp"

#include <cstring>
#include <utility>

namespace {

using median_detail::floatKey;

template <typename Count>
void startPositions(Count* table, int n) noexcept
{
    Count sum = 0;
    for (int i = 0; i < n; ++i) {
        Count c = table[i];
        table[i] = sum;
        sum = Count(sum + c);
    }
}

// The three-pass float sort; leaves the sorted records in records1. Records
// hold key bits 22-31, the row in bits 11-21 and the column in bits 0-10. The
// counts of all three digits are taken in one pass over the samples, so the
// scatter passes only move records.
template <typename Count>
void sortFloat(const CMedian::NavF& src, uint32_t W, uint32_t H, Count* count1, Count* count2, uint16_t* middle,
               uint32_t* records1, uint32_t* records2) noexcept
{
    const uint32_t n = W * H;
    Count count3[1024] = {};
    std::memset(count1, 0, 2048 * sizeof(Count));
    std::memset(count2, 0, 2048 * sizeof(Count));
    for (uint32_t y = 0; y < H; ++y) {
        const float* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t key = floatKey(row[x]);
            ++count1[key & 0x7FF];
            ++count2[(key >> 11) & 0x7FF];
            ++count3[key >> 22];
        }
    }
    startPositions(count1, 2048);
    startPositions(count2, 2048);
    startPositions(count3, 1024);
    for (uint32_t y = 0; y < H; ++y) {
        const float* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t key = floatKey(row[x]);
            uint32_t slot = count1[key & 0x7FF]++;
            middle[slot] = uint16_t((key >> 11) & 0x7FF);
            records1[slot] = (key & 0xFFC00000u) | (y << 11) | x;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        records2[count2[middle[i]]++] = records1[i];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = records2[i];
        records1[count3[rec >> 22]++] = rec;
    }
}

// The smallest key and the span of keys of every fourth row, compared as
// signed words (the key with its top bit flipped), which the baseline's
// vectors do.
void sampledKeySpan(const CMedian::NavF& src, uint32_t W, uint32_t H, uint32_t& smallest, uint32_t& span) noexcept
{
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (uint32_t y = 0; y < H; y += 4) {
        const float* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            const int32_t k = int32_t(floatKey(row[x]) ^ 0x80000000u);
            lo = k < lo ? k : lo;
            hi = k > hi ? k : hi;
        }
    }
    smallest = uint32_t(lo) ^ 0x80000000u;
    span = uint32_t(hi) - uint32_t(lo);
}

inline uint32_t bitsFor(uint32_t n) noexcept { return n <= 1 ? 0 : uint32_t(32 - __builtin_clz(n - 1)); }

// Where the tile's keys span less than 2^24, the sort of the keys relative to
// a base below the smallest needs two passes of 12 bits. The base comes from
// sampled rows, with the room left split below and above them; the count
// pass checks that every key fits. Records hold the high digit in bits 20-31
// and the row and column below (column in the low xBits). Leaves the sorted
// records in records1; false (nothing sorted) for wider keys or tiles.
bool sortFloatNarrow(const CMedian::NavF& src, uint32_t W, uint32_t H, uint32_t* counts, uint32_t* records1,
                     uint32_t* records2, uint32_t& xBits) noexcept
{
    const uint32_t columnBits = bitsFor(W);
    if (columnBits + bitsFor(H) > 20)
        return false;
    uint32_t smallest, span;
    sampledKeySpan(src, W, H, smallest, span);
    if (span >= (1u << 24))
        return false;
    const uint32_t room = ((1u << 24) - 1 - span) / 2;
    const uint32_t base = smallest > room ? smallest - room : 0;
    const uint32_t n = W * H;
    uint32_t* low = counts;
    uint32_t* high = counts + 4096;
    std::memset(counts, 0, 8192 * sizeof(uint32_t));
    uint32_t all = 0;  // a key below the base wraps to a large one
    for (uint32_t y = 0; y < H; ++y) {
        const float* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t d = floatKey(row[x]) - base;
            all |= d;
            ++low[d & 0xFFF];
            ++high[(d >> 12) & 0xFFF];
        }
    }
    if (all >= (1u << 24))
        return false;
    startPositions(low, 4096);
    startPositions(high, 4096);
    for (uint32_t y = 0; y < H; ++y) {
        const float* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t d = floatKey(row[x]) - base;
            records2[low[d & 0xFFF]++] = ((d >> 12) << 20) | (y << columnBits) | x;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = records2[i];
        records1[high[rec >> 20]++] = rec;
    }
    xBits = columnBits;
    return true;
}

inline uint32_t recordColumn(uint32_t rec) noexcept { return rec & 0x7FF; }
inline uint32_t recordRow(uint32_t rec) noexcept { return (rec >> 11) & 0x7FF; }

// Ranks of the sorted records in records1 (their column and row by place),
// and the window's value table. In sorted order, so the value table is
// written in order and the branches follow the window's three parts.
template <typename Place>
void writeWindowedRanks(const CMedian::NavF& src, const CMedian::Nav16& ranks, CMedian::Bufs32x128* bufs,
                        uint32_t skip, Place place) noexcept
{
    const uint32_t n = ranks.width * ranks.height;
    for (uint32_t i = 0; i < n; ++i) {
        const auto [x, y] = place(bufs->records1[i]);
        uint16_t rank;
        if (i < skip) {
            rank = 0;
        } else if (i - skip < 65536) {
            rank = uint16_t(i - skip);
            bufs->valuesF[rank] = src.RowT(int32_t(y))[x];
        } else {
            rank = 65535;
        }
        ranks.RowT(int32_t(y))[x] = rank;
    }
}

} // namespace

void CMedian::OrdinalTransform(const NavF& src, const Nav16& ranks, Bufs13x9* bufs) noexcept
{
    const uint32_t W = ranks.width, H = ranks.height;
    if (uint64_t(W) * H > 8192 || W > 2048 || H > 2048)
        return;
    sortFloat(src, W, H, bufs->count1, bufs->count2, bufs->middle, bufs->records1, bufs->records2);
    const uint32_t n = W * H;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t rec = bufs->records1[i];
        uint32_t x = recordColumn(rec), y = recordRow(rec);
        bufs->valuesF[i] = src.RowT(int32_t(y))[x];
        ranks.RowT(int32_t(y))[x] = uint16_t(i);
    }
}

void CMedian::OrdinalTransform(const Nav16& src, const Nav16& ranks, Bufs13x9* bufs) noexcept
{
    const uint32_t W = ranks.width, H = ranks.height;
    if (uint64_t(W) * H > 8192 || W > 256 || H > 256)
        return;
    const uint32_t n = W * H;
    uint16_t* count1 = bufs->count1;
    uint16_t* count2 = bufs->count2;
    std::memset(count1, 0, 256 * sizeof(uint16_t));
    std::memset(count2, 0, 256 * sizeof(uint16_t));
    for (uint32_t y = 0; y < H; ++y) {
        const uint16_t* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x)
            ++count1[row[x] & 0xFF];
    }
    startPositions(count1, 256);
    for (uint32_t y = 0; y < H; ++y) {
        const uint16_t* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t v = row[x];
            uint32_t slot = count1[v & 0xFF]++;
            ++count2[v >> 8];
            bufs->records1[slot] = (v << 16) | (y << 8) | x;
        }
    }
    startPositions(count2, 256);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t rec = bufs->records1[i];
        bufs->records2[count2[rec >> 24]++] = rec;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t rec = bufs->records2[i];
        ranks.RowT(int32_t((rec >> 8) & 0xFF))[rec & 0xFF] = uint16_t(i);
        bufs->values16[i] = uint16_t(rec >> 16);
    }
}

void CMedian::OrdinalTransform(const NavF& src, const Nav16& ranks, Bufs32x128* bufs, uint32_t skip) noexcept
{
    const uint32_t W = ranks.width, H = ranks.height;
    if (uint64_t(W) * H > 131072 || W > 2048 || H > 2048)
        return;
    if (median_detail::windowedRanksByBuckets(src, ranks, bufs, skip))
        return;
    uint32_t xBits;
    if (sortFloatNarrow(src, W, H, reinterpret_cast<uint32_t*>(bufs->middle), bufs->records1, bufs->records2, xBits)) {
        writeWindowedRanks(src, ranks, bufs, skip,
                           [xBits](uint32_t rec) { return std::pair(rec & ((1u << xBits) - 1), (rec & 0xFFFFF) >> xBits); });
        return;
    }
    sortFloat(src, W, H, bufs->count1, bufs->count2, bufs->middle, bufs->records1, bufs->records2);
    writeWindowedRanks(src, ranks, bufs, skip,
                       [](uint32_t rec) { return std::pair(recordColumn(rec), recordRow(rec)); });
}

void CMedian::OrdinalTransform(const Nav16& ranks, const Nav16& dst, const uint16_t* table) noexcept
{
    for (uint32_t y = 0; y < dst.height; ++y) {
        const uint16_t* in = ranks.RowT(int32_t(y));
        uint16_t* out = dst.RowT(int32_t(y));
        for (uint32_t x = 0; x < dst.width; ++x)
            out[x] = table[in[x]];
    }
}

void CMedian::OrdinalTransform(const Nav16& ranks, const NavF& dst, const float* table) noexcept
{
    for (uint32_t y = 0; y < dst.height; ++y) {
        const uint16_t* in = ranks.RowT(int32_t(y));
        float* out = dst.RowT(int32_t(y));
        for (uint32_t x = 0; x < dst.width; ++x)
            out[x] = table[in[x]];
    }
}
