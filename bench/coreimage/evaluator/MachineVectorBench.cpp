// The machine's own ceiling for the speed-up of vector-bound work, beside the
// primitives' rows of scripts/bench-peers: independent multiply-adds on the
// widest vectors the processor has (dispatched as the evaluator's loops are),
// a fixed amount of work split evenly over the threads, no memory traffic.
// Where the cores' vector units are shared or slow down with more of them
// busy (a virtual machine's vCPUs on shared physical cores, power limits),
// this row's 1t/8t falls below 8 and bounds what any vector loop reaches.
// Case "peers/machine_vector_fma/ours/<threads>/".

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/coreimage/evaluator/MachineVectorBench.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace machinebench::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// `steps` rounds of eight independent multiply-adds; the sum of the lanes keeps them alive.
float MultiplyAdds(size_t steps)
{
    const hn::ScalableTag<float> d;
    auto a0 = hn::Set(d, 1.0f), a1 = hn::Set(d, 1.1f), a2 = hn::Set(d, 1.2f), a3 = hn::Set(d, 1.3f);
    auto a4 = hn::Set(d, 1.4f), a5 = hn::Set(d, 1.5f), a6 = hn::Set(d, 1.6f), a7 = hn::Set(d, 1.7f);
    const auto m = hn::Set(d, 0.9999f), c = hn::Set(d, 1e-7f);
    for (size_t i = 0; i < steps; ++i) {
        a0 = hn::MulAdd(a0, m, c), a1 = hn::MulAdd(a1, m, c), a2 = hn::MulAdd(a2, m, c), a3 = hn::MulAdd(a3, m, c);
        a4 = hn::MulAdd(a4, m, c), a5 = hn::MulAdd(a5, m, c), a6 = hn::MulAdd(a6, m, c), a7 = hn::MulAdd(a7, m, c);
    }
    const auto s = hn::Add(hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)), hn::Add(hn::Add(a4, a5), hn::Add(a6, a7)));
    return hn::GetLane(hn::SumOfLanes(d, s));
}

} // namespace machinebench::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "PeerCase.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace machinebench {

HWY_EXPORT(MultiplyAdds);

namespace {

constexpr size_t kSteps = size_t(80) << 20; // the whole work: about 0.1 s on one core
int gThreads = 1;
std::atomic<float> gSink { 0 };

bool run()
{
    std::vector<std::thread> workers;
    for (int t = 0; t < gThreads; ++t)
        workers.emplace_back([] { gSink.store(HWY_DYNAMIC_DISPATCH(MultiplyAdds)(kSteps / size_t(gThreads)), std::memory_order_relaxed); });
    for (auto& w : workers)
        w.join();
    return true;
}

const peers::Registration gMachine[] = {
    { "machine_vector_fma", "ours", 5, [] { return peers::Side { [](int n) { gThreads = n; }, {}, run }; } },
};

} // namespace
} // namespace machinebench
#endif
