// Look-ups from the time line and the model back to the producer objects.

#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"

#include <gtest/gtest.h>

using namespace slidetest;

// The tests ask TPUtilities to trace a time, a model container, an element ID or a file path back
// to the producer object behind it. The first lays three containers on a layer and queries moments
// at, between and outside their borders. The second builds a show with one effect, adds another to
// change how the container holds its effects, then looks up effects, slides and texts through the
// same host document. Its later checks rely on the show built at its start.
TEST_F(SlideLibrary, ContainersShownAtATime)
{
    ProducerTestHost host;
    auto layer = boundLayer(host);
    layer->setTimeIn(1);
    auto first = TPEffectContainer::effectContainer(),
         second = TPEffectContainer::effectContainer(),
         third = TPEffectContainer::effectContainer();
    layer->addEffectContainers({ first, second, third });
    for (const auto& c : { first, second, third })
        c->setDuration(4);
    // With a layer start of 1 and durations of 4, the containers run 1 to 5, 5 to 9 and, pulled
    // forward by the one-second transition, 8 to 12. So 8.5 falls in two of them and 13 in none.
    giveOutroTransition(*second, 1);
    using Containers = std::vector<fnd::Ref<TPEffectContainer>>;
    auto at
        = [&](double t) { return TPUtilities::effectContainersForTimeInDocument(t, *host.doc); };
    EXPECT_EQ(at(5), (Containers { first, second })) << "a boundary yields both";
    EXPECT_EQ(at(8.5), (Containers { second, third })) << "a transition yields both";
    EXPECT_EQ(at(3), (Containers { first }));
    EXPECT_TRUE(at(0.5).empty());
    EXPECT_TRUE(at(13).empty());
}

TEST_F(SlideLibrary, EffectsSlidesAndTextsOfTheModel)
{
    ProducerTestHost host;
    auto effect = boundShow(host, { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" });
    auto container = effect->parentContainer();
    EXPECT_EQ(
        TPUtilities::effectForTCContainerEffectInDocument(effect->container().get(), *host.doc),
        effect)
        << "serial plug: effect 0";

    auto second = TPEffect::effectWithEffectID(String("Show"));
    container->addEffect(second);
    ASSERT_NE(second->plug(), nullptr) << "two effects: the parallel form";
    EXPECT_EQ(
        TPUtilities::effectForTCContainerEffectInDocument(second->container().get(), *host.doc),
        second)
        << "the plug's z index";
    // The first effect is looked up again because its container now sits in a plug beside another,
    // no longer alone.
    EXPECT_EQ(
        TPUtilities::effectForTCContainerEffectInDocument(effect->container().get(), *host.doc),
        effect);
    auto stray = host.doc->montage()->createEffectContainer();
    EXPECT_EQ(TPUtilities::effectForTCContainerEffectInDocument(stray.get(), *host.doc), nullptr)
        << "a container in no plug";

    const auto model = effect->container().get();
    // An index of -1 means that no slide is expected. "image9" belongs here because the show has
    // three slides, so 9 is past the end.
    struct Case {
        const char* id;
        int64_t index;
    } cases[] = { { "abc2", 2 }, { "abc", 0 }, { "abc-2", -1 }, { "image9", -1 }, { "1xyz", 1 } };
    for (const auto& c : cases) {
        auto slide = TPUtilities::slideForElementIDWithTCContainerEffectInDocument(
            String(c.id), model, *host.doc);
        // The sign is tested first, since casting -1 to size_t would index far outside the slides.
        if (c.index < 0)
            EXPECT_EQ(slide, nullptr) << c.id;
        else
            EXPECT_EQ(slide, effect->slides()[static_cast<size_t>(c.index)]) << c.id;
    }
    ASSERT_EQ(effect->texts().size(), 2u);
    EXPECT_EQ(TPUtilities::textForElementIDWithTCContainerEffectInDocument(
                  String("text1"), model, *host.doc),
        effect->texts()[1]);
    EXPECT_EQ(TPUtilities::textForElementIDWithTCContainerEffectInDocument(
                  String("text2"), model, *host.doc),
        nullptr);

    // Path look-ups find the slide and never make an asset for an unknown path.
    EXPECT_EQ(
        TPUtilities::slideForPathInDocument(String("/p/b.jpg"), *host.doc), effect->slides()[1]);
    EXPECT_EQ(
        TPUtilities::effectContainerContainingPathInDocument(String("/p/c.jpg"), *host.doc).get(),
        container);
    // The count is taken before the failing look-ups, so an asset made by either would show in the
    // last comparison.
    const size_t assets = host.doc->montage()->videoAssets().size();
    EXPECT_EQ(TPUtilities::slideForPathInDocument(String("/p/unknown.jpg"), *host.doc), nullptr);
    EXPECT_EQ(
        TPUtilities::effectContainerContainingPathInDocument(String("/p/unknown.jpg"), *host.doc),
        nullptr);
    EXPECT_EQ(host.doc->montage()->videoAssets().size(), assets) << "no asset was made by asking";
}
