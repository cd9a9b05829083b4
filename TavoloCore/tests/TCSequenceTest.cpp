// Indexed member sets (through the serializer and the effect container) and
// sequence timing.

#include "TavoloTestSupport.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include <gtest/gtest.h>

namespace {

// An effect container with n empty slides named by their first index.
struct SlideSetFixture : ::testing::Test {
    // The montage member is initialised before SetUp runs, so it can already make the container
    // here; TearDown demolishes it after each test.
    void SetUp() override { effect = montage->createEffectContainer(); }
    void TearDown() override { montage->demolish(); }
    // Names follow the position in this call's result, not the index in the container, so every
    // call starts again at A. Up to 26 slides get capital letters.
    std::vector<fnd::Ref<TCSlide>> make(size_t n)
    {
        auto slides = effect->addSlides(n);
        for (size_t i = 0; i < slides.size(); ++i)
            slides[i]->setFrameID(fnd::String(std::string(1, char('A' + i))));
        return slides;
    }
    // Joins each slide's name with the index the slide itself reports, so one string checks both
    // the array's order and the numbering. A slide without a frame ID shows as n.
    std::string order() const
    {
        std::string text;
        for (const auto& slide : *effect->orderedSlides()) {
            auto name = slide->frameID();
            text += name ? std::string(name->utf8()) : std::string("n");
            text += std::to_string(slide->index());
        }
        return text;
    }
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCContainerEffect> effect;
};

} // namespace

TEST_F(SlideSetFixture, InsertionRenumbersAndAnnounces)
{
    make(3);
    EXPECT_EQ(order(), "A0B1C2");
    TavoloRecorder recorder;
    // Observing with New makes the notice carry the added slides, which the checks on the first
    // recorded change read.
    effect->addObserver(recorder, "slides", fnd::ObservingOptions::New);
    effect->addObserver(recorder, "orderedSlides", fnd::ObservingOptions::None);
    // Inserting two at 1 leaves A at 0, gives the new slides 1 and 2 and shifts B and C by two to
    // 3 and 4. The new slides have no frame ID, hence the n.
    auto inserted = effect->insertSlidesForAssets(
        { montage->videoAssetForFileAtPath(fnd::String("/1.jpg")), montage->videoAssetForFileAtPath(fnd::String("/2.jpg")) }, 1);
    ASSERT_EQ(inserted.size(), 2u);
    EXPECT_EQ(order(), "A0n1n2B3C4");
    // Two slides go in with one call, which must announce each key once, with both slides in a
    // single set.
    EXPECT_EQ(recorder.count("slides"), 1u);
    EXPECT_EQ(recorder.count("orderedSlides"), 1u);
    EXPECT_EQ(recorder.changes()[0].kind, fnd::ChangeKind::Insertion);
    EXPECT_EQ(recorder.changes()[0].newValue.asSet()->count(), 2u);
    recorder.clear();
    // The recorder was just cleared, so an empty key list proves that inserting nothing sends no
    // notice.
    EXPECT_TRUE(effect->insertSlidesForAssets({}, 0).empty());
    EXPECT_TRUE(recorder.keys().empty());
    effect->removeObserver(recorder, "slides");
    effect->removeObserver(recorder, "orderedSlides");

    auto more = effect->addSlides(3);
    EXPECT_EQ(more[0]->index(), 5u);
    EXPECT_EQ(more[2]->index(), 7u);
    EXPECT_EQ(more[0]->container(), effect.get());
}

TEST_F(SlideSetFixture, RemovalMovesAndLookUps)
{
    auto slides = make(5);
    // The indices count in the set before the removal: B and D go together, then C closes up from
    // 2 to 1 and E from 4 to 2.
    auto removed = effect->removeSlidesAtIndices(fnd::IndexSet { 1, 3 });
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(order(), "A0C1E2");
    for (const auto& slide : removed)
        EXPECT_EQ(slide->container(), nullptr);
    // Holding the old array keeps it alive, so the later inequality cannot be spoiled by a new
    // array at the same address.
    auto cached = effect->orderedSlides();
    effect->removeSlidesAtIndices(fnd::IndexSet { 7 }); // no member there: nothing changes
    EXPECT_NE(cached, effect->orderedSlides()); // but the cached array is dropped
    EXPECT_EQ(order(), "A0C1E2");
    // The member at the count is none, with and without a cached array.
    EXPECT_FALSE(effect->slideAtIndex(3));
    // order() has just built the array, so the lookup above runs with it. This insertion makes
    // four members, and the lookups below come before anything asks for the array again.
    effect->insertSlideAtIndex(0);
    EXPECT_FALSE(effect->slideAtIndex(4));
    EXPECT_TRUE(effect->slideAtIndex(3));
    effect->removeAllSlides();
    EXPECT_EQ(effect->countOfSlides(), 0u);

    struct MoveCase {
        fnd::IndexSet positions;
        size_t destination;
        const char* order;
    };
    // The destination counts among the slides left once the moved ones are taken out. Moving 1 and
    // 3 to 3 leaves A, C, E, and B and D go in after those three, in their old order.
    for (const auto& c : std::vector<MoveCase> { { { 0, 1 }, 2, "C0D1A2B3E4" }, { { 4 }, 0, "E0A1B2C3D4" },
             { { 1, 3 }, 3, "A0C1E2B3D4" } }) {
        SCOPED_TRACE(c.order);
        effect->removeAllSlides();
        make(5);
        TavoloRecorder recorder;
        effect->addObserver(recorder, "orderedSlides", fnd::ObservingOptions::None);
        EXPECT_TRUE(effect->moveSlidesAtIndices(c.positions, c.destination));
        effect->removeObserver(recorder, "orderedSlides");
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(recorder.count("orderedSlides"), 1u);
    }

    // Broken preconditions leave the set unchanged.
    TavoloLogCapture log;
    // Taking out two of five leaves three, so 3 is the last valid destination and 4 is refused.
    // The next two calls name a position with no member and an insertion beyond the end; each
    // refusal logs one line.
    EXPECT_FALSE(effect->moveSlidesAtIndices(fnd::IndexSet { 3, 4 }, 4));
    EXPECT_FALSE(effect->moveSlidesAtIndices(fnd::IndexSet { 5 }, 0));
    EXPECT_FALSE(effect->insertSlideAtIndex(9));
    EXPECT_EQ(order(), "A0C1E2B3D4");
    EXPECT_EQ(log.lines().size(), 3u);
}

namespace {

struct SerializerFixture : ::testing::Test {
    void SetUp() override { serializer = montage->createSerializerContainer(); }
    void TearDown() override { montage->demolish(); }
    // Adds a step of the given full length: two phases of 0.5 s plus a main part of full - 1, so
    // full must be at least 1 to keep the main part from going negative. The tests use multiples
    // of 0.5, which doubles hold exactly, so plain equality works on the sums.
    fnd::Ref<TCPlugSerial> step(double full, double transition)
    {
        auto plug = serializer->addPlugForContainer(montage->createEffectContainer());
        plug->setPhaseInDuration(0.5);
        plug->setMainDuration(full - 1);
        plug->setPhaseOutDuration(0.5);
        plug->setTransitionDuration(transition);
        return plug;
    }
    fnd::Ref<TCMontage> montage = TCMontage::createFromScratch();
    fnd::Ref<TCContainerSerializer> serializer;
};

} // namespace

TEST_F(SerializerFixture, StartsAndDuration)
{
    EXPECT_EQ(serializer->duration(), 0);
    auto stranger = fnd::make<TCPlugSerial>();
    // A plug that was never added has no start in this sequence; the answer is 0, the same as for
    // a first step.
    EXPECT_EQ(serializer->timeInForPlug(*stranger), 0);

    // Each step starts at the previous start plus its length minus its transition: 0, then 4 - 1 =
    // 3, then 3 + 5 - 2 = 6. The end is 6 + 3 = 9, as the last step's transition does not count.
    auto p0 = step(4, 1), p1 = step(5, 2), p2 = step(3, 0.5);
    EXPECT_EQ(serializer->timeInForPlug(*p0), 0);
    EXPECT_EQ(serializer->timeInForPlug(*p1), 3);
    EXPECT_EQ(serializer->timeInForPlug(*p2), 6);
    EXPECT_EQ(serializer->duration(), 9);

    TavoloRecorder recorder;
    serializer->addObserver(recorder, "duration", fnd::ObservingOptions::New);
    p0->setTransitionDuration(0);
    EXPECT_EQ(serializer->timeInForPlug(*p1), 4);
    EXPECT_EQ(serializer->timeInForPlug(*p2), 7);
    EXPECT_EQ(serializer->duration(), 10);
    EXPECT_EQ(recorder.count("duration"), 1u);
    EXPECT_EQ(recorder.changes().back().newValue.doubleValue(), 10);

    // A phase change, a move and a removal all drop the cached length.
    p1->setPhaseOutDuration(1.5);
    // The longer phase makes p1 last 6 s, so the total is 4 + (6 - 2) + 3 = 11.
    EXPECT_EQ(serializer->duration(), 11);
    EXPECT_TRUE(serializer->movePlugsAtIndices(fnd::IndexSet { 2 }, 0)); // p2 first: its 0.5 s now counts
    // With p2 leading, p0 starts at 3 - 0.5 = 2.5 and p1 at 6.5. p1 is now last, so its 2 s
    // transition stops counting and the end is 6.5 + 6 = 12.5.
    EXPECT_EQ(serializer->timeInForPlug(*p0), 2.5);
    EXPECT_EQ(serializer->duration(), 12.5);
    auto removed = serializer->removePlugsAtIndices(fnd::IndexSet { 0 });
    EXPECT_EQ(removed[0], p2);
    EXPECT_EQ(p2->container(), nullptr);
    EXPECT_EQ(p2->supercontainer(), nullptr);
    EXPECT_EQ(serializer->duration(), 10);
    size_t before = recorder.count("duration");
    p2->setMainDuration(100); // no longer a member
    EXPECT_EQ(recorder.count("duration"), before);
    serializer->removeObserver(recorder, "duration");
}

TEST_F(SerializerFixture, OneStepAndLongTransitions)
{
    // A lone step is also the last one, so its 1 s transition takes nothing off the 2.5 s.
    auto only = step(2.5, 1);
    EXPECT_EQ(serializer->duration(), 2.5);
    auto next = step(1, 0);
    only->setTransitionDuration(3);
    // A transition longer than its step is not clamped: the next start is 2.5 - 3 = -0.5, and the
    // 1 s step then ends at 0.5.
    EXPECT_EQ(serializer->timeInForPlug(*next), -0.5);
    EXPECT_EQ(serializer->duration(), 0.5);

    TavoloLogCapture log;
    auto other = TCMontage::createFromScratch();
    // One container from another montage refuses the whole call, so the valid one beside it is not
    // added either and the count stays at 2.
    EXPECT_TRUE(serializer->addPlugsForContainers({ montage->createEffectContainer(), other->createEffectContainer() }).empty());
    EXPECT_FALSE(serializer->insertPlugForContainer(montage->createEffectContainer(), 5));
    EXPECT_EQ(serializer->countOfPlugs(), 2u);
    EXPECT_EQ(log.lines().size(), 2u);
    other->demolish();
}
