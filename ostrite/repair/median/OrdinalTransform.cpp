// The ordinal transform: a stable least-significant-digit radix sort of a
// tile's samples (three passes of 11, 11 and 10 bits over the float sort key,
// two of 8 bits for 16-bit samples) that replaces every sample by its unique
// rank and keeps the sorted samples in a value table; and its inverse.

#include "ostrite/repair/median/CMedian.hpp"
#include "ostrite/repair/median/detail/WindowedRanks.hpp"

#include <cstring>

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

inline uint32_t recordColumn(uint32_t rec) noexcept { return rec & 0x7FF; }
inline uint32_t recordRow(uint32_t rec) noexcept { return (rec >> 11) & 0x7FF; }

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
    sortFloat(src, W, H, bufs->count1, bufs->count2, bufs->middle, bufs->records1, bufs->records2);
    // In sorted order, so the value table is written in order and the
    // branches follow the window's three parts.
    const uint32_t n = W * H;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t rec = bufs->records1[i];
        uint32_t x = recordColumn(rec), y = recordRow(rec);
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
