#pragma once
// Selection networks: a fixed sequence of compare-exchange steps that leaves
// the k-th smallest of n values on one wire, built at compile time from the
// odd-even merge sort of the next power of two (the median of nine from a
// shorter network of its own). Wires beyond n hold +infinity
// and are folded away; steps whose results never reach the output wire are
// dropped, and a step whose minimum (or maximum) alone is needed computes only
// that half. The network is branch-free, so it runs on vectors of any width
// with element-wise min and max and gives the same result on every lane as on
// a scalar.
// Threads: pure functions, no state.

#include <array>
#include <cstdint>
#include <utility>

namespace median_detail {

/// One compare-exchange: the minimum goes to wire a, the maximum to wire b;
/// `use` says which of the two is needed (1 minimum, 2 maximum, 3 both).
struct NetStep {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t use = 0;
};

/// A selection network of at most 32 inputs.
struct SelectNet {
    static constexpr int kMaxSteps = 192;  // the odd-even merge sort of 32 has 191
    std::array<NetStep, kMaxSteps> steps {};
    int count = 0;
    int out = 0;  ///< the wire that ends with the k-th smallest value
};

/// The network that leaves the k-th smallest (0-based) of n ≤ 32 values.
constexpr SelectNet makeSelectNet(int n, int k)
{
    int p2 = 1;
    while (p2 < n)
        p2 *= 2;
    // Odd-even merge sort of p2 wires, followed on the n real ones: slot[w] is
    // the storage that holds wire w's value, inf[w] whether it is +infinity.
    std::array<int, 32> slot {};
    std::array<bool, 32> inf {};
    for (int w = 0; w < 32; ++w) {
        slot[w] = w;
        inf[w] = w >= n;
    }
    std::array<NetStep, SelectNet::kMaxSteps> all {};
    int count = 0;
    if (n == 9 && k == 4) {
        // The median of nine has a shorter network of its own (19 steps).
        constexpr uint8_t kMedian9[19][2] = { { 1, 2 }, { 4, 5 }, { 7, 8 }, { 0, 1 }, { 3, 4 }, { 6, 7 }, { 1, 2 },
                                              { 4, 5 }, { 7, 8 }, { 0, 3 }, { 5, 8 }, { 4, 7 }, { 3, 6 }, { 1, 4 },
                                              { 2, 5 }, { 4, 7 }, { 4, 2 }, { 6, 4 }, { 4, 2 } };
        for (const auto& st : kMedian9)
            all[count++] = NetStep { st[0], st[1], 3 };
        p2 = 1;  // no merge sort below
    }
    for (int p = 1; p < p2; p *= 2)
        for (int kk = p; kk >= 1; kk /= 2)
            for (int j = kk % p; j < p2 - kk; j += 2 * kk)
                for (int i = 0; i < kk && i < p2 - j - kk; ++i) {
                    const int lo = i + j, hi = i + j + kk;
                    if ((lo / (2 * p)) != (hi / (2 * p)) || inf[hi])
                        continue;  // another merge, or min(x, inf) = x: nothing moves
                    if (inf[lo]) {  // the finite value moves down, infinity up
                        std::swap(slot[lo], slot[hi]);
                        inf[lo] = false;
                        inf[hi] = true;
                        continue;
                    }
                    all[count++] = NetStep { uint8_t(slot[lo]), uint8_t(slot[hi]), 3 };
                }
    // Keep only what reaches the output, walking backwards.
    SelectNet net;
    net.out = slot[k];
    std::array<bool, 32> live {};
    live[net.out] = true;
    std::array<NetStep, SelectNet::kMaxSteps> kept {};
    int keptCount = 0;
    for (int s = count - 1; s >= 0; --s) {
        NetStep st = all[s];
        const bool needMin = live[st.a], needMax = live[st.b];
        if (!needMin && !needMax)
            continue;
        st.use = uint8_t((needMin ? 1 : 0) | (needMax ? 2 : 0));
        live[st.a] = live[st.b] = true;
        kept[keptCount++] = st;
    }
    for (int s = 0; s < keptCount; ++s)
        net.steps[s] = kept[keptCount - 1 - s];
    net.count = keptCount;
    return net;
}

template <int N, int K>
inline constexpr SelectNet kSelectNet = makeSelectNet(N, K);

template <class V>
[[gnu::always_inline]] inline void netMin(V* a, const V* b) noexcept
{
    *a = *b < *a ? *b : *a;
}

template <class V>
[[gnu::always_inline]] inline void netMax(const V* a, V* b) noexcept
{
    *b = *b < *a ? *a : *b;
}

template <int Use, int A, int B, class V>
[[gnu::always_inline]] inline void netStep(V* v) noexcept
{
    if constexpr (Use == 3) {
        V lo = v[A];
        netMin(&lo, &v[B]);
        netMax(&v[A], &v[B]);
        v[A] = lo;
    } else if constexpr (Use == 1) {
        netMin(&v[A], &v[B]);
    } else {
        netMax(&v[A], &v[B]);
    }
}

template <int N, int K, class V, std::size_t... I>
[[gnu::always_inline]] inline void runNetSteps(V* v, std::index_sequence<I...>) noexcept
{
    (netStep<kSelectNet<N, K>.steps[I].use, kSelectNet<N, K>.steps[I].a, kSelectNet<N, K>.steps[I].b>(v), ...);
}

/// Runs the network for the K-th smallest of v[0..N-1]; returns its wire.
/// V is a scalar or a vector type with element-wise `<` and `?:`.
template <int N, int K, class V>
[[gnu::always_inline]] inline int runSelectNet(V* v) noexcept
{
    runNetSteps<N, K>(v, std::make_index_sequence<std::size_t(kSelectNet<N, K>.count)>());
    return kSelectNet<N, K>.out;
}

} // namespace median_detail
