// Kernel slots: one compilation per process however many threads fill the
// slot at once, an incomplete compilation left out so the next one tries
// again, and kernels resolved from their declarations.

#include "ostrite/filters/base/DGKernelSlot.hpp"

#include "ci/KernelLibrary.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Tests a slot that compiles its kernels once and then hands them out. Two probe kernels are
// registered under one library name, and a source text declares the same two names, so compiling
// that text finds both. The tests fill a slot from many threads at once, fill it after a failure,
// and ask for fewer or more kernels than the text holds.
CI_POINT_KERNEL("DGKernelSlotProbe", "probeA", (Sampler, Float),
    [](const ci::px4* s, const ci::KernelArguments&) { return s[0]; })
CI_POINT_KERNEL("DGKernelSlotProbe", "probeB", (Sampler),
    [](const ci::px4* s, const ci::KernelArguments&) { return s[0]; })

constexpr const char* kProbeText = "kernel vec4 probeA(sampler src, float f) { return sample(src, samplerCoord(src)); }\n"
                                   "kernel vec4 probeB(sampler src) { return sample(src, samplerCoord(src)); }\n";

TEST(KernelSlot, ManyThreadsFillingAtOnceCompileOnce)
{
    DGKernelSlot slot;
    std::atomic<int> compiles { 0 };
    constexpr int kThreads = 8;
    // The latch holds every thread until all eight have arrived, so that the fills really compete.
    std::latch start(kThreads);
    std::vector<ci::Kernel*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own element of the vector, so no lock is needed, and the results are read after
    // the joins.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            slot.fill([&] {
                compiles.fetch_add(1);
                return DGCompileKernels(kProbeText, "DGKernelSlotProbe");
            });
            seen[t] = slot.kernel(1).get();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(compiles.load(), 1);
    EXPECT_EQ(slot.compilations(), 1u);
    ASSERT_NE(seen[0], nullptr);
    for (auto* k : seen)
        EXPECT_EQ(k, seen[0]);
    EXPECT_EQ(slot.kernels().size(), 2u);
    EXPECT_EQ(slot.kernel(0)->name().utf8(), "probeA");
}

TEST(KernelSlot, IncompleteCompilationLeavesTheSlotEmptyForTheNextTry)
{
    DGKernelSlot slot;
    // The text declares a kernel that has no registered counterpart, so the set is incomplete and
    // the slot must not keep it.
    EXPECT_FALSE(slot.fill([] { return DGCompileKernels("kernel vec4 missing(sampler s) {}", "DGKernelSlotProbe"); }));
    EXPECT_FALSE(slot.isFilled());
    EXPECT_FALSE(slot.kernel(0));
    EXPECT_TRUE(slot.kernels().empty());
    EXPECT_TRUE(slot.fill([] { return DGCompileKernels(kProbeText, "DGKernelSlotProbe"); }));
    // The failed attempt counts as well, which makes two.
    EXPECT_EQ(slot.compilations(), 2u);
    EXPECT_TRUE(slot.fill([] { return DGKernelSlot::Kernels {}; })) << "a filled slot never compiles again";
    EXPECT_EQ(slot.compilations(), 2u);
}

TEST(KernelSlot, RequiredCountKeepsTheLeadingKernels)
{
    auto first = DGCompileKernels(kProbeText, "DGKernelSlotProbe", 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->name().utf8(), "probeA");
    // Asking for three kernels from a text with two gives an empty set, not a partial one.
    EXPECT_TRUE(DGCompileKernels(kProbeText, "DGKernelSlotProbe", 3).empty());
}

} // namespace
