// The document's operations over effects, against the fixture style
// "Classic": title and outro effects, the poster time and the background
// colour handed to the style's background-colour layer.

#include "TavoloProducer/catalogues/styles/TPStyleDocument.hpp"
#include "TavoloProducer/model/effects/tests/EffectLibraryFixture.hpp"

#include "appkit/Color.hpp"

namespace {

using namespace efftest;

class DocumentEffects : public EffectLibrary {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the style is chosen. The layers follow in a fixed
        // order, main at index 0 and background at 1, which the main-layer and collection tests
        // count on.
        EffectLibrary::SetUp();
        host.doc->setDocumentAttribute(dictValue({ { String(kTPAuthoringStyleID), String("Classic") } }), kTPDocumentAuthoringOptions);
        main = boundLayer(host);
        main->setLayerID(String("main"));
        background = boundLayer(host);
        background->setLayerID(String("background"));
    }

    // Declared before the layer references, so the host is destroyed after they are released.
    ProducerTestHost host;
    fnd::Ref<TPLayerSerializer> main, background;
};

TEST_F(DocumentEffects, TheTitleEffectIsTheBackgroundEffectsSecond)
{
    EXPECT_EQ(host.doc->titleEffect(), nullptr);
    background->addEffectContainer(containerOf({ "One" }));
    EXPECT_EQ(host.doc->titleEffect(), nullptr) << "a container of one effect has no second";
    background->effectContainers()[0]->addEffect(TPEffect::effectWithEffectID(String("Three")));
    ASSERT_NE(host.doc->titleEffect(), nullptr);
    // Adding a second effect to the same container is enough; the title effect is looked up afresh
    // and not fixed when the container is added.
    EXPECT_EQ(host.doc->titleEffect(), background->effectContainers()[0]->effects()[1]);
}

TEST_F(DocumentEffects, TheMainLayerIsTheStylesTheLastWhenBeyondAndNoneWithoutLayers)
{
    EXPECT_EQ(host.doc->mainLayers(), (std::vector<fnd::Ref<TPLayer>> { main }));
    // This style places its main layer at z-index 5, but the document has only two layers, so the
    // last one, the background, is the answer.
    writeBundle(user_, TCEffectLibrary::kStyles, "Deep",
        dictValue({ { String("layout"), dictValue({ { String("main"), dictValue({ { String("zIndex"), 5 } }) } }) },
            { String("mainLayer"), String("main") } }));
    // The style was written after set-up had already used the catalogues, so they are let go
    // before it is named.
    releaseCatalogues();
    host.doc->setDocumentAttribute(dictValue({ { String(kTPAuthoringStyleID), String("Deep") } }), kTPDocumentAuthoringOptions);
    EXPECT_EQ(host.doc->mainLayers(), (std::vector<fnd::Ref<TPLayer>> { background }));
    host.doc->removeAllLayers();
    EXPECT_TRUE(host.doc->mainLayers().empty());
}

TEST_F(DocumentEffects, TheOutroEffectIsTheFirstOfTheLastContainerItBegins)
{
    main->addEffectContainers({ containerOf({ "One" }), containerOf({ "Three", "One" }) });
    ASSERT_EQ(host.doc->mainLayers().size(), 1u);
    // The last container holds Three and then One, and the match is One at index 1, so the search
    // does not stop at the container's first effect.
    EXPECT_EQ(host.doc->outroEffect(), main->effectContainers()[1]->effects()[1]);
    main->effectContainers()[1]->removeEffectsAtIndices(fnd::IndexSet(1));
    // The first container still holds One, but it is not consulted once the last has no match.
    EXPECT_EQ(host.doc->outroEffect(), nullptr);
}

TEST_F(DocumentEffects, ThePosterTimeScalesTheCataloguesToTheEffect)
{
    EXPECT_EQ(host.doc->posterTime(), 1.0) << "no container in the main layer";
    auto container = containerOf({ "Three" });
    main->addEffectContainer(container);
    EXPECT_DOUBLE_EQ(host.doc->posterTime(), 2.0); // 4 s of 4: the catalogue's 2 s
    // Twice the effect's own 4 seconds moves the poster time from 2 to 2 * 8 / 4 = 4.
    container->setDuration(8);
    EXPECT_DOUBLE_EQ(host.doc->posterTime(), 4.0);
    // An empty first container: the second's first effect.
    main->insertEffectContainersAtIndex({ TPEffectContainer::effectContainer() }, 0);
    EXPECT_DOUBLE_EQ(host.doc->posterTime(), 4.0);
    host.doc->removeAllLayers();
    // Without layers it falls back to 1.0, the same value as for a main layer without containers.
    EXPECT_EQ(host.doc->posterTime(), 1.0);
}

TEST_F(DocumentEffects, TheBackgroundColourReachesTheStylesLayer)
{
    background->addEffectContainer(containerOf({ "One", "Three" }));
    main->addEffectContainer(containerOf({ "One" }));
    host.doc->setBackgroundColor(TCColor { 0.25, 0.5, 0.75, 1 });
    EXPECT_EQ(host.doc->backgroundColor(), (TCColor { 0.25, 0.5, 0.75, 1 }));
    // Both effects of the background container must carry the colour, not just the first.
    for (const auto& effect : background->effectContainers()[0]->effects()) {
        auto color = effect->effectAttributeForKey(String("backgroundColor")).as<appkit::Color>();
        ASSERT_TRUE(color);
        // 0.25 and 0.75 are exact in binary, so plain equality is enough here.
        EXPECT_EQ(color->redComponent(), 0.25);
        EXPECT_EQ(color->blueComponent(), 0.75);
    }
    // The main layer's effect stays untouched: the colour goes to the style's background layer
    // only.
    EXPECT_FALSE(main->effectContainers()[0]->effects()[0]->effectAttributeForKey(String("backgroundColor")).hasValue());
    // Clearing the colour removes the attribute from the effect instead of leaving the old colour
    // in it.
    host.doc->setBackgroundColor(std::nullopt);
    EXPECT_FALSE(background->effectContainers()[0]->effects()[0]->effectAttributeForKey(String("backgroundColor")).hasValue());
}

TEST_F(DocumentEffects, TheCollectionsWalkLayersContainersAndEffects)
{
    main->addEffectContainers({ containerOf({ "Three" }), containerOf({ "One", "Five" }) });
    background->addEffectContainer(containerOf({ "One" }));
    EXPECT_EQ(host.doc->allEffectContainers().size(), 3u);
    ASSERT_EQ(host.doc->allEffects().size(), 4u);
    // The walk takes layers in order, then containers, then effects: Three, One, Five from main
    // and One from background. Index 2 is therefore Five.
    EXPECT_EQ(host.doc->allEffects()[2], main->effectContainers()[1]->effects()[1]);
    // One term for each effect in that same order: 3 for Three, 1 for One, 5 for Five and 1 for
    // the background's One, 10 slides in all.
    EXPECT_EQ(host.doc->allSlides().size(), 3u + 1 + 5 + 1);
}

} // namespace
