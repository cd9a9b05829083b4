#pragma once
// The 8-bit strip median design shared by the 8x96, 8x48 and 8x16 kernels:
// a tile is cut into strips of S output columns; for every column j of a
// strip the exact 256-bin histogram H_j of its (2r+1)² window is kept while
// the strip walks down one output row at a time. The histograms are stored
// hierarchically in 16-bit counters that wrap modulo 65,536: the histogram of
// the middle group's reference column, the differences of the other groups'
// reference columns to it, and per column the difference to its group's
// reference column (blocks of 16 columns whose lanes of one bin are adjacent
// in the 96-wide design, of 8 columns otherwise; 8 lanes a 16-byte vector,
// 16 a 32-byte one on processors with AVX2). So H_j =
// lane_j + middle + difference of j's group, and adding a source row costs
// about one pass over the row plus short masked vector runs at the window
// edges, whatever the radius.
// Rank mode: pivot groups of P columns share a pivot value; each column keeps
// the count of its window's values below the pivot; a read moves the pivot to
// the group's smallest output and walks each column up to its own.
// Bilateral mode: the tent-weighted mean of each window's values around a
// reference value (StripBilateral.hpp).
// Threads: one strip at a time on the task's own work area.

#include "ostrite/repair/median/CMedianParms.hpp"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace median_detail {

/// Chooses the AVX2 strip code (when the processor has it) or the baseline;
/// both give the same results. For tests.
void setStrip8VectorsWide(bool wide) noexcept;

typedef uint16_t v8u16 __attribute__((vector_size(16)));
typedef int16_t v8i16 __attribute__((vector_size(16)));
typedef uint8_t v16u8 __attribute__((vector_size(16)));
typedef int8_t v16i8 __attribute__((vector_size(16)));
// 16 lanes of one bin; used only by code compiled for AVX2.
typedef uint16_t v16u16 __attribute__((vector_size(32)));

/// Geometry and work-area layout of one strip design.
template <int S, int G, int P>
struct StripLayout {
    static constexpr int kGroups = S / G;
    static constexpr int kBlocks = S / 8;
    static constexpr int kPivots = S / P;
    static constexpr bool kDiffs = kGroups == 3;
    // 8-lane vectors per bin of a lane block: the 96-wide design keeps 16
    // columns of one bin adjacent, the others 8.
    static constexpr int kHalves = S == 96 ? 2 : 1;
    // Offsets in bytes from the slice's first 32-byte boundary; the lanes
    // come first so that every bin of a block is aligned.
    static constexpr size_t kLanes = 0;
    static constexpr size_t kMid = kLanes + size_t(kBlocks) * 256 * 16;
    static constexpr size_t kLeft = kMid + 512;
    static constexpr size_t kRight = kLeft + (kDiffs ? 512 : 0);
    static constexpr size_t kBelow = kRight + (kDiffs ? 512 : 0);
    static constexpr size_t kPivot = kBelow + size_t(S) * 2;
    static constexpr size_t kEnd = kPivot + kPivots;

    static constexpr int refColumn(int group) noexcept { return group * G + G / 2; }
    static constexpr int groupOf(int column) noexcept { return column / G; }
    /// Index of the vector of 8-column block b at bin v in the lane array.
    static constexpr int laneIndex(int b, int v) noexcept
    {
        return (b / kHalves) * 256 * kHalves + v * kHalves + b % kHalves;
    }
};

/// The slice's first 32-byte boundary: slices are 16-byte aligned and have
/// room for the shift.
inline uint8_t* alignedSlice(uint8_t* slice) noexcept
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(slice) + 31) & ~uintptr_t(31));
}

/// Per-strip state, views into a task's slice.
template <int S, int G, int P>
struct StripState {
    typedef StripLayout<S, G, P> L;
    v8u16* lanes;     // [kBlocks][256]
    uint16_t* mid;    // 256
    uint16_t* left;   // 256 (three groups only)
    uint16_t* right;  // 256 (three groups only)
    uint16_t* below;  // S
    uint8_t* pivot;   // kPivots
    int r;

    explicit StripState(uint8_t* slice, int radius) noexcept
        : StripState(alignedSlice(slice), radius, 0)
    {
    }

    StripState(uint8_t* slice, int radius, int) noexcept
        : lanes(reinterpret_cast<v8u16*>(slice + L::kLanes))
        , mid(reinterpret_cast<uint16_t*>(slice + L::kMid))
        , left(reinterpret_cast<uint16_t*>(slice + L::kLeft))
        , right(reinterpret_cast<uint16_t*>(slice + L::kRight))
        , below(reinterpret_cast<uint16_t*>(slice + L::kBelow))
        , pivot(slice + L::kPivot)
        , r(radius)
    {
        std::memset(slice, 0, L::kEnd);
        buildEdges();
    }

    /// The shared part of H_j (middle plus group difference) at bin v.
    uint16_t shared(int group, int v) const noexcept
    {
        if constexpr (L::kDiffs) {
            if (group == 0)
                return uint16_t(mid[v] + left[v]);
            if (group == 2)
                return uint16_t(mid[v] + right[v]);
        }
        return mid[v];
    }

    /// H of the 8 columns of block b at bin v.
    v8u16 hist8(int b, int v) const noexcept
    {
        return lanes[L::laneIndex(b, v)] + shared(L::groupOf(b * 8), v);
    }

    static void runAdd(uint16_t* h, const uint8_t* row, int a, int b, uint16_t delta) noexcept
    {
        for (int x = a; x <= b; ++x)
            h[row[x]] += delta;
    }

    /// Lane deltas of the window edges: for block b of 8 columns, entries
    /// edgeCount[b] pairs of a strip column x and the change (+1, −1 or 0 per
    /// lane) that a pixel at x makes to the block's lanes when a row is
    /// added; the wide lists hold the same for the 96-wide design's blocks of
    /// 16 columns, one 32-byte vector each. They depend only on the geometry,
    /// so they are built once per strip.
    static constexpr int kEdgeMax = 2 * G + 16;
    static constexpr int kWideBlocks = L::kHalves == 2 ? L::kBlocks / 2 : 0;
    int16_t edgeX[L::kBlocks][kEdgeMax];
    v8u16 edgeD[L::kBlocks][kEdgeMax];
    int edgeCount[L::kBlocks];
    int16_t wideX[kWideBlocks + 1][kEdgeMax];
    alignas(32) uint16_t wideD[kWideBlocks + 1][kEdgeMax][16];
    int wideCount[kWideBlocks + 1];

    /// The edge entries of the N ≤ 16 columns a .. a + N − 1 (one group):
    /// the strip columns whose pixels change some lane, with the changes.
    template <int N>
    int buildEdgeList(int a, int16_t* xs, uint16_t (*ds)[N]) const noexcept
    {
        const int w = 2 * r;
        const int c = L::refColumn(L::groupOf(a));
        const int lo = a < c ? a : c;
        const int hi = a + N - 1 > c ? a + N - 1 : c;
        int n = 0;
        auto edge = [&](int x0, int x1) {
            for (int x = x0; x <= x1; ++x) {
                const int inC = x >= c && x <= c + w;
                for (int l = 0; l < N; ++l) {
                    const int inJ = x >= a + l && x <= a + l + w;
                    ds[n][l] = uint16_t(inJ - inC);
                }
                xs[n] = int16_t(x);
                ++n;
            }
        };
        if (lo + w + 1 <= hi) {
            edge(lo, hi + w);
        } else {
            edge(lo, hi - 1);
            edge(lo + w + 1, hi + w);
        }
        return n;
    }

    void buildEdges() noexcept
    {
        for (int b = 0; b < L::kBlocks; ++b) {
            uint16_t d[kEdgeMax][8];
            edgeCount[b] = buildEdgeList<8>(b * 8, edgeX[b], d);
            std::memcpy(edgeD[b], d, sizeof(v8u16) * size_t(edgeCount[b]));
        }
        for (int b = 0; b < kWideBlocks; ++b)
            wideCount[b] = buildEdgeList<16>(b * 16, wideX[b], wideD[b]);
    }

    /// Changes the lane blocks by the pixels of row in (added) and of row out
    /// (removed; null: none). Wide: 16 lanes of a bin at a time, AVX2 only.
    template <bool Wide>
    [[gnu::always_inline]] void edgeStep(const uint8_t* in, const uint8_t* out) noexcept
    {
        if constexpr (Wide && kWideBlocks > 0) {
            for (int b = 0; b < kWideBlocks; ++b) {
                v16u16* block = reinterpret_cast<v16u16*>(lanes + b * 512);
                const int16_t* xs = wideX[b];
                const v16u16* ds = reinterpret_cast<const v16u16*>(wideD[b]);
                const int n = wideCount[b];
                if (out) {
                    for (int e = 0; e < n; ++e) {
                        block[in[xs[e]]] += ds[e];
                        block[out[xs[e]]] -= ds[e];
                    }
                } else {
                    for (int e = 0; e < n; ++e)
                        block[in[xs[e]]] += ds[e];
                }
            }
        } else {
            constexpr int H = L::kHalves;
            for (int b = 0; b < L::kBlocks; ++b) {
                v8u16* block = lanes + L::laneIndex(b, 0);
                const int16_t* xs = edgeX[b];
                const v8u16* ds = edgeD[b];
                const int n = edgeCount[b];
                if (out) {
                    for (int e = 0; e < n; ++e) {
                        block[in[xs[e]] * H] += ds[e];
                        block[out[xs[e]] * H] -= ds[e];
                    }
                } else {
                    for (int e = 0; e < n; ++e)
                        block[in[xs[e]] * H] += ds[e];
                }
            }
        }
    }

    /// Adds one source row of S + 2r pixels (the first rows of a strip).
    template <bool Wide>
    [[gnu::always_inline]] void addRow(const uint8_t* row) noexcept
    {
        const int w = 2 * r;
        const int cm = L::refColumn(L::kGroups / 2);
        runAdd(mid, row, cm, cm + w, 1);
        if constexpr (L::kDiffs) {
            const int cl = L::refColumn(0), cr = L::refColumn(2);
            // left: +[cl, cl+w] \ [cm, cm+w], −[cm, cm+w] \ [cl, cl+w]
            runAdd(left, row, cl, (cl + w < cm - 1 ? cl + w : cm - 1), 1);
            runAdd(left, row, (cm > cl + w + 1 ? cm : cl + w + 1), cm + w, 0xFFFF);
            runAdd(right, row, (cr > cm + w + 1 ? cr : cm + w + 1), cr + w, 1);
            runAdd(right, row, cm, (cm + w < cr - 1 ? cm + w : cr - 1), 0xFFFF);
        }
        edgeStep<Wide>(row, nullptr);
    }

    /// Two pixels of each row a step, both additions before both removals:
    /// a removal then rarely waits for the addition just stored to its bin.
    static void runStep(uint16_t* h, const uint8_t* in, const uint8_t* out, int a, int b, uint16_t delta) noexcept
    {
        int x = a;
        for (; x < b; x += 2) {
            const unsigned i0 = in[x], i1 = in[x + 1], o0 = out[x], o1 = out[x + 1];
            h[i0] += delta;
            h[i1] += delta;
            h[o0] -= delta;
            h[o1] -= delta;
        }
        if (x == b) {
            h[in[x]] += delta;
            h[out[x]] -= delta;
        }
    }

    /// Adds source row in and removes source row out in one pass: the same
    /// counts as adding in and then removing out.
    template <bool Wide>
    [[gnu::always_inline]] void stepRow(const uint8_t* in, const uint8_t* out) noexcept
    {
        const int w = 2 * r;
        const int cm = L::refColumn(L::kGroups / 2);
        runStep(mid, in, out, cm, cm + w, 1);
        if constexpr (L::kDiffs) {
            const int cl = L::refColumn(0), cr = L::refColumn(2);
            runStep(left, in, out, cl, (cl + w < cm - 1 ? cl + w : cm - 1), 1);
            runStep(left, in, out, (cm > cl + w + 1 ? cm : cl + w + 1), cm + w, 0xFFFF);
            runStep(right, in, out, (cr > cm + w + 1 ? cr : cm + w + 1), cr + w, 1);
            runStep(right, in, out, cm, (cm + w < cr - 1 ? cm + w : cr - 1), 0xFFFF);
        }
        edgeStep<Wide>(in, out);
    }

    /// The sum of the 16 signed lanes.
    static int laneSum(v16i8 x) noexcept
    {
        const __m128i biased = __m128i(x ^ int8_t(-128));  // lane + 128, unsigned
        const __m128i halves = _mm_sad_epu8(biased, _mm_setzero_si128());
        return _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4) - 16 * 128;
    }

    /// −1 in the last N lanes (0 ≤ N ≤ 16), 0 elsewhere.
    static v16i8 lastLanes(int n) noexcept
    {
        static constexpr int8_t kOnes[32] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
        v16i8 m;
        std::memcpy(&m, kOnes + n, 16);
        return m;
    }

    /// Count of in[i] < p minus count of out[i] < p over n ≤ 255 samples,
    /// sixteen at a time; from 16 samples on, the rest by one load that ends
    /// at the last sample, the lanes already counted masked off.
    /// Wide: 32 samples a step first (AVX2 only).
    template <bool Wide>
    [[gnu::always_inline]] static int lessDifference(const uint8_t* in, const uint8_t* out, int n, int p) noexcept
    {
        v16i8 acc = {};
        const v16u8 pv = v16u8 {} + uint8_t(p);
        int i = 0;
        if constexpr (Wide) {
            typedef uint8_t v32u8 __attribute__((vector_size(32)));
            typedef int8_t v32i8 __attribute__((vector_size(32)));
            const v32u8 pw = v32u8 {} + uint8_t(p);
            v32i8 acc32 = {};
            for (; i + 32 <= n; i += 32) {
                v32u8 a, b;
                std::memcpy(&a, in + i, 32);
                std::memcpy(&b, out + i, 32);
                acc32 += (v32i8)(b < pw) - (v32i8)(a < pw);
            }
            // Lanes stay within ±7 for n ≤ 255: the sum of the halves fits.
            acc = __builtin_shufflevector(acc32, acc32, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                + __builtin_shufflevector(acc32, acc32, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        }
        for (; i + 16 <= n; i += 16)
            acc += lessChange(in + i, out + i, pv);  // each lane moves by at most 1 a step
        if (i == n)
            return laneSum(acc);
        if (n >= 16) {
            acc += lessChange(in + n - 16, out + n - 16, pv) & lastLanes(n - i);
            return laneSum(acc);
        }
        int sum = laneSum(acc);
        for (; i < n; ++i)
            sum += int(in[i] < p) - int(out[i] < p);
        return sum;
    }

    /// Below counts after a row step: new row in, old row out. Column j of a
    /// pivot group gains the change over its window [j, j + 2r]; the windows
    /// of a group share a core, counted once with vectors, and differ only in
    /// their P − 1 samples at each end.
    template <bool Wide>
    [[gnu::always_inline]] void deltaBelow(const uint8_t* inRow, const uint8_t* outRow) noexcept
    {
        const int w = 2 * r;
        if (w + 1 < P) {
            int pre[P + 2 * CMedian::CxParms::kMaxRadius + 2];
            for (int g = 0; g < L::kPivots; ++g) {
                const int g0 = g * P;
                const int p = pivot[g];
                const int len = P + w;
                int sum = 0;
                pre[0] = 0;
                for (int i = 0; i < len; ++i) {
                    sum += int(inRow[g0 + i] < p) - int(outRow[g0 + i] < p);
                    pre[i + 1] = sum;
                }
                for (int j = 0; j < P; ++j)
                    below[g0 + j] = uint16_t(below[g0 + j] + (pre[j + w + 1] - pre[j]));
            }
            return;
        }
        for (int g = 0; g < L::kPivots; ++g) {
            const int g0 = g * P;
            const int p = pivot[g];
            // Core [g0 + P − 1, g0 + w]: inside every window of the group.
            const int core = lessDifference<Wide>(inRow + g0 + P - 1, outRow + g0 + P - 1, w - P + 2, p);
            // The P − 1 samples at each end, one vector each: the left ends
            // are lanes 0 .. P − 2 of a load at g0, the right ends (from
            // g0 + w + 1) lanes 17 − P .. 15 of a load that ends at g0 + w + P − 1,
            // so that no load reaches past the row (w ≥ 16 − P here).
            const v16u8 pv = v16u8 {} + uint8_t(p);
            const v16i8 left = lessChange(inRow + g0, outRow + g0, pv) & firstLanes<P - 1>();
            const v16i8 right = shiftDown<17 - P>(lessChange(inRow + g0 + w + P - 16, outRow + g0 + w + P - 16, pv));
            // Column j: core + left ends j .. P − 2 + right ends 0 .. j − 1.
            v16i8 suffix = left;
            suffix += shiftDown<1>(suffix);
            suffix += shiftDown<2>(suffix);
            suffix += shiftDown<4>(suffix);
            suffix += shiftDown<8>(suffix);
            const v16i8 change = suffix + exclusivePrefix(right);
            addChange<P>(below + g0, change, int16_t(core));
        }
    }

    /// (in[i] < p) − (out[i] < p) for 16 samples.
    static v16i8 lessChange(const uint8_t* in, const uint8_t* out, v16u8 pv) noexcept
    {
        v16u8 a, b;
        std::memcpy(&a, in, 16);
        std::memcpy(&b, out, 16);
        return (v16i8)(b < pv) - (v16i8)(a < pv);
    }

    template <int N, std::size_t... I>
    static v16i8 shiftUpImpl(v16i8 x, std::index_sequence<I...>) noexcept
    {
        return __builtin_shufflevector(v16i8 {}, x, (I < N ? 0 : 16 + int(I) - N)...);
    }
    /// Lane i + N = lane i; the first N lanes 0.
    template <int N>
    static v16i8 shiftUp(v16i8 x) noexcept
    {
        return shiftUpImpl<N>(x, std::make_index_sequence<16>());
    }

    template <int N, std::size_t... I>
    static v16i8 shiftDownImpl(v16i8 x, std::index_sequence<I...>) noexcept
    {
        return __builtin_shufflevector(x, v16i8 {}, (int(I) + N < 16 ? int(I) + N : 16)...);
    }
    /// Lane i = lane i + N; the last N lanes 0.
    template <int N>
    static v16i8 shiftDown(v16i8 x) noexcept
    {
        return shiftDownImpl<N>(x, std::make_index_sequence<16>());
    }

    template <int N, std::size_t... I>
    static v16i8 firstLanesImpl(std::index_sequence<I...>) noexcept
    {
        return v16i8 { int8_t(int(I) < N ? -1 : 0)... };
    }
    /// −1 in lanes 0 .. N − 1, 0 elsewhere.
    template <int N>
    static v16i8 firstLanes() noexcept
    {
        return firstLanesImpl<N>(std::make_index_sequence<16>());
    }

    /// Lane j = the sum of lanes 0 .. j − 1.
    static v16i8 exclusivePrefix(v16i8 x) noexcept
    {
        x += shiftUp<1>(x);
        x += shiftUp<2>(x);
        x += shiftUp<4>(x);
        x += shiftUp<8>(x);
        return shiftUp<1>(x);
    }

    /// below[j] += core + change[j] for the N ≤ 16 columns of a pivot group.
    template <int N>
    static void addChange(uint16_t* below, v16i8 change, int16_t core) noexcept
    {
        typedef int8_t v8i8 __attribute__((vector_size(8)));
        const v8i8 lo8 = __builtin_shufflevector(change, change, 0, 1, 2, 3, 4, 5, 6, 7);
        v8i16 lo = __builtin_convertvector(lo8, v8i16) + core;
        v8u16 b;
        std::memcpy(&b, below, 16);
        b += (v8u16)lo;
        std::memcpy(below, &b, 16);
        if constexpr (N > 8) {
            const v8i8 hi8 = __builtin_shufflevector(change, change, 8, 9, 10, 11, 12, 13, 14, 15);
            v8i16 hi = __builtin_convertvector(hi8, v8i16) + core;
            std::memcpy(&b, below + 8, 16);
            b += (v8u16)hi;
            std::memcpy(below + 8, &b, 16);
        }
    }

    static bool anyLane(v8u16 m) noexcept
    {
        typedef uint64_t v2u64 __attribute__((vector_size(16)));
        const v2u64 q = (v2u64)m;
        return (q[0] | q[1]) != 0;
    }

    /// The rank-k outputs of the S columns into out: eight columns per
    /// vector (Wide: a pivot group's 16 columns, AVX2 only), comparisons
    /// unsigned.
    template <bool Wide>
    [[gnu::always_inline]] void readRank(int k, uint8_t* out) noexcept
    {
        if constexpr (Wide && L::kHalves == 2 && P == 16)
            readRankWide(k, out);
        else
            readRankNarrow(k, out);
    }

    // By reference: 32-byte vectors pass only between functions built for AVX.
    [[gnu::always_inline]] static bool anyLane(const v16u16& m) noexcept
    {
        typedef uint64_t v4u64 __attribute__((vector_size(32)));
        const v4u64 q = (v4u64)m;
        return (q[0] | q[1] | q[2] | q[3]) != 0;
    }

    /// readRank with a pivot group's 16 columns, one block of 16 lanes, in
    /// one vector.
    [[gnu::always_inline]] void readRankWide(int k, uint8_t* out) noexcept
    {
        const v16u16 kk = v16u16 {} + uint16_t(k);
        for (int g = 0; g < L::kPivots; ++g) {
            const int g0 = g * P;
            const int group = L::groupOf(g0);
            const v16u16* block = reinterpret_cast<const v16u16*>(lanes + L::laneIndex(g0 / 8, 0));
            int p = pivot[g];
            v16u16 bel;
            std::memcpy(&bel, below + g0, sizeof bel);
            if (anyLane((v16u16)(bel > kk))) {
                do {
                    --p;
                    bel -= block[p] + shared(group, p);
                } while (anyLane((v16u16)(bel > kk)));
            } else {
                for (;;) {
                    const v16u16 h = block[p] + shared(group, p);
                    if (anyLane((v16u16)(bel + h > kk)))
                        break;
                    bel += h;
                    ++p;
                }
            }
            pivot[g] = uint8_t(p);
            std::memcpy(below + g0, &bel, sizeof bel);
            v16u16 c = bel;
            v16u16 open = ~v16u16 {};
            v16u16 value = {};
            for (int v = p; v < 256; ++v) {
                c += block[v] + shared(group, v);
                const v16u16 hit = open & (v16u16)(c > kk);
                value |= hit & uint16_t(v);
                open &= ~hit;
                if (!anyLane(open))
                    break;
            }
            const v16u8 bytes = __builtin_convertvector(value, v16u8);
            std::memcpy(out + g0, &bytes, 16);
        }
    }

    void readRankNarrow(int k, uint8_t* out) noexcept
    {
        constexpr int kV = P / 8;  // vectors of one pivot group
        const v8u16 kk = v8u16 {} + uint16_t(k);
        for (int g = 0; g < L::kPivots; ++g) {
            const int g0 = g * P;
            const int b0 = g0 >> 3;
            int p = pivot[g];
            v8u16 bel[kV];
            std::memcpy(bel, below + g0, sizeof bel);
            v8u16 over = {};
            for (int i = 0; i < kV; ++i)
                over |= (v8u16)(bel[i] > kk);
            if (anyLane(over)) {
                do {
                    --p;
                    over = v8u16 {};
                    for (int i = 0; i < kV; ++i) {
                        bel[i] -= hist8(b0 + i, p);
                        over |= (v8u16)(bel[i] > kk);
                    }
                } while (anyLane(over));
            } else {
                for (;;) {
                    v8u16 h[kV];
                    v8u16 stop = {};
                    for (int i = 0; i < kV; ++i) {
                        h[i] = hist8(b0 + i, p);
                        stop |= (v8u16)(bel[i] + h[i] > kk);
                    }
                    if (anyLane(stop))
                        break;
                    for (int i = 0; i < kV; ++i)
                        bel[i] += h[i];
                    ++p;
                }
            }
            pivot[g] = uint8_t(p);
            std::memcpy(below + g0, bel, sizeof bel);
            for (int i = 0; i < kV; ++i) {
                const int b = b0 + i;
                v8u16 c = bel[i];
                v8u16 open = ~v8u16 {};
                v8u16 value = {};
                for (int v = p; v < 256; ++v) {
                    c += hist8(b, v);
                    const v8u16 hit = open & (v8u16)(c > kk);
                    value |= hit & uint16_t(v);
                    open &= ~hit;
                    if (!anyLane(open))
                        break;
                }
                typedef uint8_t v8u8 __attribute__((vector_size(8)));
                const v8u8 bytes = __builtin_convertvector(value, v8u8);
                std::memcpy(out + b * 8, &bytes, 8);
            }
        }
    }

    /// Bilateral outputs of columns j0..j0+7: tent weights around ref[j]
    /// narrowed by mod[j] (null: none); 8-bit, or 16-bit on 0..32,767.
    void readBilateral(uint32_t range8, const uint8_t* ref, const uint8_t* mod, int j0, uint8_t* out8,
                       uint16_t* out16) const noexcept
    {
        const int T = int(5 * range8 / 2);
        const int s = T <= 255 ? 0 : (T >> 1) <= 255 ? 1 : 2;
        const int Tp = T >> s;
        uint64_t D[8], N[8];
        const int b = j0 >> 3;
        int Tj[8], cj[8];
        for (int l = 0; l < 8; ++l) {
            int t = Tp;
            if (mod)
                t = Tp - int((uint32_t(Tp) * (65535u - 256u * mod[j0 + l])) >> 16);
            Tj[l] = t;
            cj[l] = ref[j0 + l];
            D[l] = N[l] = 0;
        }
        for (int v = 0; v < 256; ++v) {
            v8u16 h = hist8(b, v);
            for (int l = 0; l < 8; ++l) {
                int dv = v - cj[l];
                int wgt = Tj[l] - ((dv < 0 ? -dv : dv) >> s);
                if (wgt > 0 && h[l]) {
                    uint64_t wh = uint64_t(wgt) * h[l];
                    D[l] += wh;
                    N[l] += wh * uint64_t(v);
                }
            }
        }
        // Sums of windows of more than 32,767 values can reach 2^31: then all
        // sums of the eight columns are halved once, as the vector form does.
        bool large = false;
        for (int l = 0; l < 8; ++l)
            large |= N[l] >= (uint64_t(1) << 31);
        for (int l = 0; l < 8; ++l) {
            uint64_t d = large ? D[l] >> 1 : D[l];
            uint64_t n = large ? N[l] >> 1 : N[l];
            int value = 0;
            if (d != 0) {
                float q = float(n) / float(d);
                if (out16) {
                    float q16 = q * 128.5f;
                    value = q16 >= 32767.0f ? 32767 : int(q16 + 0.5f);
                    if (value > 32767)
                        value = 32767;
                } else {
                    value = q >= 255.0f ? 255 : int(q + 0.5f);
                }
            }
            if (out16)
                out16[l] = uint16_t(value);
            else
                out8[l] = uint8_t(value);
        }
    }
};

} // namespace median_detail
