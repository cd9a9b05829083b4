// The windowed ordinal transform by buckets of the key's top 16 bits. Three
// steps: count the buckets (8-bit counters with a list of wraps) and gather
// each bucket's key pattern, which says whether it holds one key; walk the
// buckets in key order to give each its first sorted position; number the
// samples in scan order, the samples of a bucket with several keys that
// reaches into the window being listed and sorted by their low 16 bits
// afterwards. Sorted positions below the window fold onto rank 0, those above
// onto 65,535, as in the full sort.
//
// Work area, inside Bufs32x128: the bucket counters in records2 (which later
// lists the samples to sort), each bucket's first position (or its list
// cursor) in `middle`, each bucket's key pattern in records1 with the two
// sort arrays behind, the listed buckets in count1 and the digit counts in
// count2. The value table is filled bucket by bucket.

#include "ostrite/repair/median/detail/WindowedRanks.hpp"

#include "ostrite/repair/median/CMedian.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <type_traits>

namespace median_detail {

namespace {

// Next sorted position of a bucket while numbering, relative to the window:
// far out for buckets below or above it, the list cursor from kListedFirst
// on for buckets to sort.
constexpr int32_t kListedFirst = INT32_MIN;
constexpr int32_t kListedEnd = INT32_MIN + (1 << 20);
constexpr int32_t kBelow = INT32_MIN / 2;
constexpr int32_t kAbove = INT32_MAX / 2;
constexpr uint32_t kMaxWraps = 520;        // 131,072 samples wrap at most 512 times
constexpr uint32_t kMaxSorted = 32768;     // samples of one bucket to sort
constexpr uint32_t kMaxListedBuckets = 1024;
constexpr uint32_t kJudgedRows = 4;        // rows that decide for the full sort

// A bucket's key pattern: the OR of its samples' low 16 key bits above and the
// OR of their complements below. The bucket holds one key exactly when no bit
// is set in both halves; that key's low bits are then the upper half.
[[gnu::always_inline]] inline uint32_t patternOf(uint32_t low) noexcept { return (low << 16) | (low ^ 0xFFFF); }
inline bool oneKey(uint32_t pattern) noexcept { return ((pattern >> 16) & pattern & 0xFFFF) == 0; }

inline float keyFloat(uint32_t key) noexcept
{
    const uint32_t u = (key & 0x80000000u) ? (key ^ 0x80000000u) : ~key;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Rank of sorted position s relative to the window start.
[[gnu::always_inline]] inline uint16_t fold(int32_t s) noexcept
{
    const int32_t low = s < 0 ? 0 : s;
    return uint16_t(low > 65535 ? 65535 : low);
}

// Rank of sorted position s relative to the window start; the value table
// gets the sample when the position is inside the window. Without branches:
// which samples fall inside is as random as the image.
[[gnu::always_inline]] inline void place(int32_t s, uint16_t* rank, float f, float* values, float* sink) noexcept
{
    const int32_t folded = fold(s);
    *rank = uint16_t(folded);
    float* to = folded == s ? values + folded : sink;
    *to = f;
}

// Stable sort of the bucket's sort words (low key bits above, list order
// below) by bits 15-30, two digits of 8 bits.
void sortWords(uint32_t* a, uint32_t* b, uint32_t m, uint32_t* counts) noexcept
{
    if (m <= 24) {
        for (uint32_t i = 1; i < m; ++i) {
            const uint32_t w = a[i];
            uint32_t j = i;
            for (; j > 0 && a[j - 1] > w; --j)
                a[j] = a[j - 1];
            a[j] = w;
        }
        return;
    }
    for (int shift : { 15, 23 }) {
        std::memset(counts, 0, 256 * sizeof(uint32_t));
        for (uint32_t i = 0; i < m; ++i)
            ++counts[(a[i] >> shift) & 0xFF];
        uint32_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            const uint32_t c = counts[d];
            counts[d] = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < m; ++i)
            b[counts[(a[i] >> shift) & 0xFF]++] = a[i];
        std::swap(a, b);
    }
    // Two passes: the sorted words are back in the first array.
}

} // namespace

bool windowedRanksByBuckets(const CMedian::NavF& src, const CMedian::Nav16& ranks, CMedian::Bufs32x128* bufs,
                            uint32_t skip) noexcept
{
    const uint32_t W = ranks.width, H = ranks.height;
    uint8_t* counters = reinterpret_cast<uint8_t*>(bufs->records2);
    int32_t* first = reinterpret_cast<int32_t*>(bufs->middle);
    uint32_t* pattern = bufs->records1;
    uint32_t* sortA = bufs->records1 + 65536;
    uint32_t* sortB = sortA + kMaxSorted;
    uint32_t* listed = bufs->records2;
    uint32_t* listedBuckets = bufs->count1;
    int32_t* listedFirst = reinterpret_cast<int32_t*>(bufs->count1) + kMaxListedBuckets;
    static_assert(sizeof bufs->middle >= 65536 * sizeof(int32_t)
                  && sizeof bufs->records1 >= (65536 + 2 * kMaxSorted) * sizeof(uint32_t)
                  && sizeof bufs->records2 >= 131072 * sizeof(uint32_t)
                  && sizeof bufs->count1 >= 2 * kMaxListedBuckets * sizeof(uint32_t));

    // Counts, and the key pattern of every bucket.
    std::memset(counters, 0, 65536);
    std::memset(pattern, 0, 65536 * sizeof(uint32_t));
    uint32_t wraps[kMaxWraps + 1];
    uint32_t nw = 0;
    for (uint32_t y = 0; y < H; ++y) {
        const float* row = src.RowT(int32_t(y));
        for (uint32_t x = 0; x < W; ++x) {
            const uint32_t key = floatKey(row[x]);
            const uint32_t q = key >> 16;
            const uint8_t c = counters[q];
            counters[q] = uint8_t(c + 1);
            if (c == 255) [[unlikely]] {
                if (nw == kMaxWraps)
                    return false;
                wraps[nw++] = q;
            }
            pattern[q] |= patternOf(key & 0xFFFF);
        }
        // Keys that vary within the buckets throughout: the full sort costs
        // less. Judged once, by the share of the first rows' samples whose
        // bucket holds several keys so far.
        if (y + 1 == std::min(H, kJudgedRows)) {
            uint32_t mixed = 0;
            for (uint32_t yy = 0; yy <= y; ++yy) {
                const float* judged = src.RowT(int32_t(yy));
                for (uint32_t x = 0; x < W; ++x)
                    mixed += !oneKey(pattern[floatKey(judged[x]) >> 16]);
            }
            if (4 * mixed > (y + 1) * W)
                return false;
        }
    }
    std::sort(wraps, wraps + nw);
    wraps[nw] = UINT32_MAX;

    // First sorted position of every bucket present, relative to the window.
    const uint64_t windowEnd = uint64_t(skip) + 65536;
    uint64_t position = 0;
    uint32_t wi = 0, nb = 0, listedTotal = 0;
    for (uint32_t q = 0; q < 65536; ++q) {
        if ((q & 7) == 0 && wraps[wi] > q + 7) {
            uint64_t word;
            std::memcpy(&word, counters + q, 8);
            if (word == 0) {
                q += 7;
                continue;
            }
        }
        uint32_t c = counters[q];
        while (wraps[wi] == q) {
            c += 256;
            ++wi;
        }
        if (c == 0)
            continue;
        const uint64_t end = position + c;
        if (end <= skip) {
            first[q] = kBelow;
        } else if (position >= windowEnd) {
            first[q] = kAbove;
        } else {
            first[q] = int32_t(int64_t(position) - int64_t(skip));
            if (oneKey(pattern[q])) {
                // One key: its positions inside the window all hold it.
                const uint32_t from = position > skip ? uint32_t(position - skip) : 0;
                const uint32_t to = uint32_t(std::min(end, windowEnd) - skip);
                std::fill(bufs->valuesF + from, bufs->valuesF + to, keyFloat((q << 16) | (pattern[q] >> 16)));
            } else {
                if (c > kMaxSorted || nb == kMaxListedBuckets)
                    return false;
                listedBuckets[nb] = q;
                listedFirst[nb++] = first[q];
                first[q] = kListedFirst + int32_t(listedTotal);
                listedTotal += c;
            }
        }
        position = end;
    }

    // Numbering in scan order; listed samples keep their place for the sort
    // (their ranks are written again then). Without listed buckets the pass
    // leaves the list out.
    uint32_t sinkPlace;
    auto number = [&](auto withList) {
        for (uint32_t y = 0; y < H; ++y) {
            const float* row = src.RowT(int32_t(y));
            uint16_t* out = ranks.RowT(int32_t(y));
            for (uint32_t x = 0; x < W; ++x) {
                const uint32_t q = floatKey(row[x]) >> 16;
                const int32_t s = first[q];
                first[q] = s + 1;
                out[x] = fold(s);
                if constexpr (decltype(withList)::value) {
                    uint32_t* to = s < kListedEnd ? listed + (s - kListedFirst) : &sinkPlace;
                    *to = (y << 11) | x;
                }
            }
        }
    };
    if (nb == 0) {
        number(std::false_type {});
        return true;
    }
    number(std::true_type {});

    float* values = bufs->valuesF;
    float sink;

    // The listed buckets, each sorted by its keys' low bits (stable).
    uint32_t at = 0;
    for (uint32_t b = 0; b < nb; ++b) {
        const uint32_t q = listedBuckets[b];
        const uint32_t m = uint32_t(first[q] - kListedFirst) - at;
        const uint32_t* where = listed + at;
        for (uint32_t j = 0; j < m; ++j) {
            const uint32_t xy = where[j];
            const uint32_t low = floatKey(src.RowT(int32_t(xy >> 11))[xy & 0x7FF]) & 0xFFFF;
            sortA[j] = (low << 15) | j;
        }
        sortWords(sortA, sortB, m, bufs->count2);
        const int32_t s0 = listedFirst[b];
        for (uint32_t j = 0; j < m; ++j) {
            const uint32_t w = sortA[j];
            const uint32_t xy = where[w & 0x7FFF];
            const uint32_t y = xy >> 11, x = xy & 0x7FF;
            place(s0 + int32_t(j), ranks.RowT(int32_t(y)) + x, keyFloat((q << 16) | (w >> 15)), values, &sink);
        }
        at += m;
    }
    return true;
}

} // namespace median_detail
