// Probes: the per-class spare pool (reuse, the limit of ten, what a reused
// instance keeps, allocs and releases racing on several threads), the
// loadable answers and the one-line description.

#include "corwick/threads/XTProbe.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<int> gFreed { 0 };

class PoolTestProbe : public XTProbe {
    FND_CLASS(PoolTestProbe, XTProbe)
    PoolTestProbe() = default;

protected:
    ~PoolTestProbe() override { gFreed.fetch_add(1); }
};

std::atomic<int> gRaceMade { 0 };
std::atomic<int> gRaceFreed { 0 };

// Used only by the threaded test, so that its counts are its own.
class RaceTestProbe : public XTProbe {
    FND_CLASS(RaceTestProbe, XTProbe)
    RaceTestProbe() { gRaceMade.fetch_add(1); }

protected:
    ~RaceTestProbe() override { gRaceFreed.fetch_add(1); }
};

class OtherTestProbe : public XTProbe {
    FND_CLASS(OtherTestProbe, XTProbe)
    OtherTestProbe() = default;
};

void setupPoolTestProbe(fnd::ClassBuilder<PoolTestProbe>& b) { XTProbe::registerProbeClass(b); }

} // namespace

FND_DEFINE_CLASS(PoolTestProbe, setupPoolTestProbe)
FND_DEFINE_CLASS(OtherTestProbe)
FND_DEFINE_CLASS(RaceTestProbe)

namespace {

/// Takes every spare of the class out of its list; they go back (or are
/// freed, when the list is full again) when the caller drops them.
template <typename Probe = PoolTestProbe>
[[nodiscard]] std::vector<fnd::Ref<Probe>> takeAllSpares(std::string_view className = "PoolTestProbe")
{
    std::vector<fnd::Ref<Probe>> taken;
    while (XTProbe::spareCountForClassName(className) > 0)
        taken.push_back(XTProbe::alloc<Probe>());
    return taken;
}

TEST(XTProbe, LastReleaseKeepsTheInstanceForTheNextAlloc)
{
    auto held = takeAllSpares();
    // An earlier run's OtherTestProbe went into its list when it was dropped.
    auto heldOther = takeAllSpares<OtherTestProbe>("OtherTestProbe");
    auto context = XTObject::create();
    PoolTestProbe* raw = nullptr;
    {
        auto probe = XTProbe::create<PoolTestProbe>();
        probe->setContext(context);
        probe->setTestName("first");
        EXPECT_TRUE(probe->tryLockResults());
        probe->unlockResults();
        raw = probe.get();
    }
    EXPECT_EQ(XTProbe::spareCountForClassName("PoolTestProbe"), 1u);
    EXPECT_EQ(XTProbe::spareCountForClassName("OtherTestProbe"), 0u); // lists are per class

    auto other = XTProbe::create<OtherTestProbe>();
    EXPECT_NE(static_cast<void*>(other.get()), static_cast<void*>(raw));

    auto again = XTProbe::alloc<PoolTestProbe>();
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->retainCount(), 1);
    EXPECT_FALSE(again->testName()); // cleared on the way into the list
    EXPECT_EQ(again->context().get(), context.get()); // kept
    again->setTestName("second");
    again->init();
    EXPECT_FALSE(again->testName());
    EXPECT_TRUE(again->tryLockResults()); // the kept lock still works
    again->unlockResults();
    EXPECT_EQ(XTProbe::spareCountForClassName("PoolTestProbe"), 0u);
}

TEST(XTProbe, ReleasingTheEleventhWhileTenWaitFreesIt)
{
    auto held = takeAllSpares();
    std::vector<fnd::Ref<PoolTestProbe>> probes;
    for (int i = 0; i < 11; ++i)
        probes.push_back(XTProbe::create<PoolTestProbe>());
    const int freedBefore = gFreed.load();
    probes.clear();
    EXPECT_EQ(XTProbe::spareCountForClassName("PoolTestProbe"), XTProbe::kMaxSpares);
    EXPECT_EQ(gFreed.load(), freedBefore + 1);
}

TEST(XTProbe, ClassFactoryGoesThroughThePoolAndLoadableAnswersOne)
{
    auto held = takeAllSpares();
    { auto probe = XTProbe::create<PoolTestProbe>(); }
    ASSERT_EQ(XTProbe::spareCountForClassName("PoolTestProbe"), 1u);
    fnd::Ref<fnd::Object> made = fnd::ClassRegistry::shared().createInstance("PoolTestProbe");
    ASSERT_TRUE(made);
    EXPECT_EQ(XTProbe::spareCountForClassName("PoolTestProbe"), 0u);
    EXPECT_TRUE(made->conformsTo("XTLoadable"));
    auto* loadable = dynamic_cast<XTLoadable*>(made.get());
    ASSERT_TRUE(loadable);
    EXPECT_EQ(loadable->start(), 1u);
    EXPECT_EQ(loadable->stop(), 1u);
    auto* probe = static_cast<XTProbe*>(made.get());
    EXPECT_FALSE(probe->startDate());
    EXPECT_FALSE(probe->allResultKeys());
}

// Several threads alloc and release probes of one class at once. No instance
// is handed to two holders, every one comes out with one reference and no
// test name, and at the end every instance made is either freed or waiting
// in the spare list, which never holds more than ten.
TEST(XTProbe, SparePoolRacesHandOutEachInstanceOnce)
{
    constexpr int kThreads = 6, kRounds = 2000;
    std::mutex heldMutex;
    std::set<const XTProbe*> held;
    std::atomic<int> faults { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(uint32_t(t + 1));
            std::vector<fnd::Ref<RaceTestProbe>> mine;
            for (int round = 0; round < kRounds; ++round) {
                if (mine.size() < 8 && random() % 2 == 0) {
                    auto probe = XTProbe::create<RaceTestProbe>();
                    if (probe->retainCount() != 1 || probe->testName())
                        faults.fetch_add(1);
                    {
                        std::lock_guard guard(heldMutex);
                        if (!held.insert(probe.get()).second)
                            faults.fetch_add(1); // handed out twice
                    }
                    probe->setTestName(fnd::String("t") + fnd::String(std::to_string(t)));
                    probe->lockResults();
                    probe->unlockResults();
                    mine.push_back(std::move(probe));
                } else if (!mine.empty()) {
                    const size_t i = random() % mine.size();
                    {
                        std::lock_guard guard(heldMutex);
                        held.erase(mine[i].get());
                    }
                    mine.erase(mine.begin() + long(i)); // the last release
                }
                if (XTProbe::spareCountForClassName("RaceTestProbe") > XTProbe::kMaxSpares)
                    faults.fetch_add(1);
            }
            std::lock_guard guard(heldMutex);
            for (const auto& probe : mine)
                held.erase(probe.get());
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 0);
    const int spares = int(XTProbe::spareCountForClassName("RaceTestProbe"));
    EXPECT_LE(spares, int(XTProbe::kMaxSpares));
    EXPECT_GT(gRaceFreed.load(), 0); // the list was full at times
    EXPECT_EQ(gRaceMade.load(), gRaceFreed.load() + spares);
}

TEST(XTProbe, OneLineDescription)
{
    EXPECT_EQ(XTProbeDictionary::oneLineDescription(*fnd::Dictionary::create()).str(), "");
    EXPECT_EQ(XTProbeDictionary::oneLineDescription(*fnd::Dictionary::create({ { fnd::Value("a"), fnd::Value(1) } })).str(),
        "a: 1; ");
    auto two = fnd::Dictionary::create({ { fnd::Value("TEST"), fnd::Value("x") }, { fnd::Value("RESULT"), fnd::Value(2.5) } });
    EXPECT_EQ(XTProbeDictionary::oneLineDescription(*two).str(), "TEST: x; RESULT: 2.5; ");
}

} // namespace
