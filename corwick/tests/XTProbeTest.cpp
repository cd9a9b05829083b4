// Probes: the per-class spare pool (reuse, the limit of ten, what a reused
// instance keeps), the loadable answers and the one-line description.

#include "corwick/threads/XTProbe.hpp"
#include "fnd/ClassInfo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<int> gFreed { 0 };

class PoolTestProbe : public XTProbe {
    FND_CLASS(PoolTestProbe, XTProbe)
    PoolTestProbe() = default;

protected:
    ~PoolTestProbe() override { gFreed.fetch_add(1); }
};

class OtherTestProbe : public XTProbe {
    FND_CLASS(OtherTestProbe, XTProbe)
    OtherTestProbe() = default;
};

void setupPoolTestProbe(fnd::ClassBuilder<PoolTestProbe>& b) { XTProbe::registerProbeClass(b); }

} // namespace

FND_DEFINE_CLASS(PoolTestProbe, setupPoolTestProbe)
FND_DEFINE_CLASS(OtherTestProbe)

namespace {

/// Takes every spare of the class out of its list; they go back (or are
/// freed, when the list is full again) when the caller drops them.
[[nodiscard]] std::vector<fnd::Ref<PoolTestProbe>> takeAllSpares()
{
    std::vector<fnd::Ref<PoolTestProbe>> taken;
    while (XTProbe::spareCountForClassName("PoolTestProbe") > 0)
        taken.push_back(XTProbe::alloc<PoolTestProbe>());
    return taken;
}

TEST(XTProbe, LastReleaseKeepsTheInstanceForTheNextAlloc)
{
    auto held = takeAllSpares();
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

TEST(XTProbe, OneLineDescription)
{
    EXPECT_EQ(XTProbeDictionary::oneLineDescription(*fnd::Dictionary::create()).str(), "");
    EXPECT_EQ(XTProbeDictionary::oneLineDescription(*fnd::Dictionary::create({ { fnd::Value("a"), fnd::Value(1) } })).str(),
        "a: 1; ");
    auto two = fnd::Dictionary::create({ { fnd::Value("TEST"), fnd::Value("x") }, { fnd::Value("RESULT"), fnd::Value(2.5) } });
    EXPECT_EQ(XTProbeDictionary::oneLineDescription(*two).str(), "TEST: x; RESULT: 2.5; ");
}

} // namespace
