// Editing an authored document: re-flow edits over the existing effects,
// container edits of the main layer with the title effect and the outro kept
// in place, the move target kept inside the list, the ends of a layer, the
// empty-layer check, and the locks and thread of an edit.
// Documents are built by hand through the object model over a fixture style
// (main layer 0, a title layout of effect "TitleFx", outro "FadeOut", the
// user's order). Where an edit builds new containers through the authoring
// steps, the checks of the show's order hold whatever containers they make.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/tests/AuthoringDocumentFixture.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/BoxedValue.hpp"
#include "fnd/UndoManager.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

using namespace authtest;
using cattest::array;
using cattest::dictValue;
using fnd::Dictionary;

constexpr const char* kStyle = "EditFixture";

/// An effect: its ID and its slides' paths.
struct EffectShape {
    std::string id;
    std::vector<std::string> paths = {};
};
/// A container: its effects (none: an empty container, e.g. a fade-out).
using ContainerShape = std::vector<EffectShape>;

fnd::Ref<TPEffectContainer> makeContainer(const ContainerShape& shape)
{
    auto container = TPEffectContainer::effectContainer();
    for (const auto& effectShape : shape) {
        // As many slides as given, whatever the catalogue says; the effect
        // ends in replace mode, as authored effects are.
        auto effect = TPEffect::effectWithEffectID(String(effectShape.id));
        effect->setReplaceSlides(false);
        effect->removeAllSlides();
        for (const auto& path : effectShape.paths)
            effect->addSlide(TPSlide::slideWithPath(String(path)));
        effect->setReplaceSlides(true);
        container->addEffect(effect);
    }
    return container;
}

int64_t positionOfContainer(const TPLayer& layer, const TPEffectContainer* container)
{
    const auto& list = layer.effectContainers();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == container)
            return static_cast<int64_t>(i);
    return -1;
}

/// "[Fx:a,b TitleFx:][]": each container, each effect with its slides' paths.
std::string describe(const TPLayer& layer)
{
    std::ostringstream out;
    for (const auto& container : layer.effectContainers()) {
        out << '[';
        for (size_t e = 0; e < container->effects().size(); ++e) {
            const auto& effect = container->effects()[e];
            out << (e ? " " : "") << effect->effectID().value_or(String("?")).str() << ':';
            for (size_t s = 0; s < effect->slides().size(); ++s)
                out << (s ? "," : "") << effect->slides()[s]->path().value_or(String("-")).str();
        }
        out << ']';
    }
    return out.str();
}

/// The host's answers about the transition into appended containers, with
/// every question recorded; `whileAsked` runs inside the first question.
struct RecordingDelegate : TPAuthoringControllerDelegate {
    struct Question {
        const TPEffectContainer* about;
        int64_t container, layer;
        std::thread::id thread;
    };
    std::optional<bool> useDefault;
    std::optional<fnd::Ref<TPTransition>> needs;
    std::function<void()> whileAsked;
    std::vector<Question> asked;

    std::optional<bool> shouldUseDefaultTransitionForEffectContainer(
        TPDocument&, TPEffectContainer& c, int64_t container, int64_t layer) override
    {
        asked.push_back({ &c, container, layer, std::this_thread::get_id() });
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return useDefault;
    }
    std::optional<fnd::Ref<TPTransition>> needsTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t, int64_t) override
    {
        return needs;
    }
    /// The first question about `container` (the builder of new containers
    /// asks about those first, by their place among themselves).
    const Question* firstAbout(const TPEffectContainer* container) const
    {
        auto it = std::find_if(
            asked.begin(), asked.end(), [&](const Question& q) { return q.about == container; });
        return it == asked.end() ? nullptr : &*it;
    }
};

class Editing : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        document_->setUndoManager(undo_);
        authoring_.setDelegate(&delegate_);
        writeEffect("Pair", 2);
    }
    void TearDown() override
    {
        authoring_.setDelegate(nullptr);
        AuthoredDocument::TearDown();
    }

    /// The fixture style with `reorderMode`; the main layer's effect list is
    /// `presets` and its title layout lies on layer `titleLayer`. A second
    /// image layer "top" (z index 1) is there for the title's sake.
    void writeEditingStyle(int reorderMode, const Value& presets = array({ Value("Pair") }),
        const char* titleLayer = "main")
    {
        auto main = Dictionary::createMutable(
            { { Value("zIndex"), Value(0) }, { Value("hasImages"), Value(true) },
                { Value("outroEffect"), Value("FadeOut") }, { Value("effectPresets"), presets } });
        auto top = Dictionary::createMutable(
            { { Value("zIndex"), Value(1) }, { Value("hasImages"), Value(true) } });
        auto style = Dictionary::createMutable({
            { Value("reorderMode"), Value(reorderMode) },
            { Value("mainLayer"), Value("main") },
            { Value("mediaPresentationOrder"), Value("userDefined") },
            { Value("titleEffects"),
                array({ dictValue({ { Value("presetID"), Value("TitleFx/Bold") },
                    { Value("layer"), Value(titleLayer) } }) }) },
            { Value("layout"),
                Value(Dictionary::create(
                    { { Value("main"), Value(main) }, { Value("top"), Value(top) } })) },
        });
        cattest::writeBundle(user_, TCEffectLibrary::kStyles, kStyle, Value(style), Value(), "1.0");
        TPStyleManager::releaseSharedManager();
        document_->setDocumentAttribute(
            Value(Dictionary::create({ { Value(kTPAuthoringStyleID), Value(kStyle) } })),
            kTPDocumentAuthoringOptions);
    }

    /// An effect of the catalogue taking `images` images.
    void writeEffect(const char* id, int images)
    {
        cattest::writeBundle(user_, TCEffectLibrary::kEffects, id,
            dictValue({ { Value("numberOfImages"), Value(images) },
                { Value("patchName"), Value(std::string(id) + ".qtz") } }));
        TPEffectManager::releaseSharedManager();
    }

    /// A new layer of the document holding `containers`; the media paths are
    /// the slides' in show order.
    TPLayer& addLayer(const std::vector<ContainerShape>& containers)
    {
        auto layer = TPLayer::layer();
        document_->addLayer(layer);
        for (const auto& shape : containers)
            layer->addEffectContainer(makeContainer(shape));
        document_->setVideoPaths(document_->orderedVideoPaths());
        return *layer;
    }

    TPLayer& mainLayer() const { return *document_->layers().front(); }

    /// Options naming the fixture style, with `extra` added.
    fnd::Ref<Dictionary> options(std::initializer_list<std::pair<Value, Value>> extra = {}) const
    {
        auto o = Dictionary::createMutable(extra);
        o->setObject(Value(kStyle), Value(kTPAuthoringStyleID));
        return o;
    }

    static fnd::IndexSet indexes(std::initializer_list<size_t> list) { return fnd::IndexSet(list); }
    std::vector<std::string> videoPaths() const { return plain(document_->videoPaths()); }
    std::vector<std::string> shown() const { return plain(document_->orderedVideoPaths()); }

    /// The show starts with `prefix`; what follows, if anything (containers
    /// the authoring steps built at the end), shows exactly `tail` in any order.
    void expectShown(const std::vector<std::string>& prefix, std::vector<std::string> tail) const
    {
        auto all = shown();
        ASSERT_GE(all.size(), prefix.size());
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + prefix.size()), prefix);
        std::vector<std::string> rest(all.begin() + prefix.size(), all.end());
        if (rest.empty())
            return;
        std::sort(rest.begin(), rest.end());
        std::sort(tail.begin(), tail.end());
        EXPECT_EQ(rest, tail);
    }

    fnd::Ref<fnd::UndoManager> undo_ = fnd::UndoManager::create();
    RecordingDelegate delegate_;
};

const std::vector<ContainerShape> kThreePairs
    = { { { "Pair", { "a", "b" } } }, { { "Pair", { "c", "d" } } }, { { "Pair", { "e", "f" } } } };

// ---------------------------------------------------------------------------
// Re-flow editing.

// Only slides whose path differs are replaced; effects keep their presets.
// A move past the end puts the paths last; the media paths hold the edited list.
TEST_F(Editing, ReflowReplacesOnlyDifferingSlidesAndAMovePastTheEndPutsThePathsLast)
{
    writeEditingStyle(0);
    TPLayer& layer = addLayer(kThreePairs);
    const auto before = document_->allSlides();
    authoring_.moveSlidesFromIndicies(indexes({ 1 }), 0, *document_, nullptr);
    EXPECT_EQ(describe(layer), "[Pair:b,a][Pair:c,d][Pair:e,f]");
    const auto after = document_->allSlides();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i] == before[i], i >= 2) << "slide " << i;

    authoring_.moveSlidesFromIndicies(indexes({ 0 }), 99, *document_, nullptr);
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "a", "c", "d", "e", "f", "b" }));
    EXPECT_EQ(describe(layer), "[Pair:a,c][Pair:d,e][Pair:f,b]");
}

// Inserting past the end leaves every effect untouched, slide for slide, and
// sends the new path to the end of the main layer (the host is asked about
// the transition out of its last container).
TEST_F(Editing, ReflowInsertPastTheEndAppendsAtTheEndOfTheMainLayer)
{
    writeEditingStyle(0);
    TPLayer& layer = addLayer(kThreePairs);
    const auto last = layer.effectContainers().back();
    const auto before = document_->allSlides();
    authoring_.insertVideoPaths(strings({ "g" }), 40, *document_, nullptr);
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "a", "b", "c", "d", "e", "f", "g" }));
    const auto after = document_->allSlides();
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    expectShown({ "a", "b", "c", "d", "e", "f" }, { "g" });
    EXPECT_EQ(describe(layer).rfind("[Pair:a,b][Pair:c,d][Pair:e,f]", 0), 0u);
    // The end's question about the old last container (the builder asks
    // about the new ones first, configuring may ask about more).
    const auto* end = delegate_.firstAbout(last.get());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->container, 2);
    EXPECT_EQ(end->layer, 0);
}

// With a reconfigure range, effects wholly outside it keep their slides even
// where the paths now differ (as long as enough paths remain).
TEST_F(Editing, ReflowKeepsEffectsOutsideTheRange)
{
    writeEditingStyle(0);
    TPLayer& layer = addLayer(kThreePairs);
    auto o = options({ { Value(kTPAuthoringReconfigureIndices),
        Value(fnd::BoxedValue::valueWithRange(fnd::Range { 0, 2 })) } });
    authoring_.moveSlidesFromIndicies(indexes({ 5 }), 0, *document_, o);
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "f", "a", "b", "c", "d", "e" }));
    EXPECT_EQ(describe(layer), "[Pair:f,a][Pair:c,d][Pair:e,f]");
}

// Fewer paths than slides: the effect where they run out loses its remaining
// slides and is taken apart, its container (now empty) goes, and its images
// go to the end of the main layer.
TEST_F(Editing, ReflowWithFewerPathsTakesApartTheEffectWhereTheyRunOut)
{
    writeEditingStyle(0);
    TPLayer& layer = addLayer(kThreePairs);
    const auto second = layer.effectContainers()[1];
    const auto third = layer.effectContainers()[2];
    authoring_.removeSlidesAtIndicies(indexes({ 3 }), *document_, nullptr);
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "a", "b", "c", "e", "f" }));
    EXPECT_EQ(positionOfContainer(layer, third.get()), -1);
    ASSERT_GE(layer.countOfEffectContainers(), 2u);
    EXPECT_EQ(describe(layer).rfind("[Pair:a,b][Pair:c,e]", 0), 0u);
    expectShown({ "a", "b", "c", "e" }, { "f" });
    // "f" went to the end, after container 1.
    const auto* end = delegate_.firstAbout(second.get());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->container, 1);
}

// Trailing single-image effects are taken apart to be regrouped, unless every
// effect of the style takes one image.
TEST_F(Editing, ReflowTakesApartTrailingSingleImageEffectsUnlessTheStyleIsSingleImage)
{
    writeEffect("One", 1);
    struct Case {
        const char* label;
        Value presets;
        bool takenApart;
    } cases[] = { { "single-image style", array({ Value("One") }), false },
        { "style with a pair", array({ Value("One"), Value("Pair") }), true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeEditingStyle(0, c.presets);
        document_->removeAllLayers();
        TPLayer& layer = addLayer(
            { { { "Pair", { "a", "b" } } }, { { "One", { "c" } } }, { { "One", { "d" } } } });
        const auto effects = document_->allEffects();
        authoring_.reorderImagesInDocument(*document_, nullptr);
        const auto now = document_->allEffects();
        for (size_t i = 1; i < 3; ++i)
            EXPECT_EQ(std::count(now.begin(), now.end(), effects[i]) == 0, c.takenApart) << i;
        EXPECT_EQ(now.front(), effects.front());
        if (!c.takenApart)
            EXPECT_EQ(describe(layer), "[Pair:a,b][One:c][One:d]");
        expectShown({ "a", "b" }, { "c", "d" });
    }
}

// No paths left: every layer goes. A document without layers is authored
// from its paths.
TEST_F(Editing, ReflowWithoutPathsRemovesEveryLayerAndWithoutLayersAuthors)
{
    writeEditingStyle(0);
    addLayer(kThreePairs);
    addLayer({ { { "Pair", { "x", "y" } } } });
    authoring_.removeSlidesAtIndicies(indexes({ 0, 1, 2, 3, 4, 5, 6, 7 }), *document_, nullptr);
    EXPECT_TRUE(document_->videoPaths().empty());
    EXPECT_EQ(document_->countOfLayers(), 0);

    authoring_.insertVideoPaths(strings({ "p", "q" }), 0, *document_, nullptr);
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "p", "q" }));
    auto all = shown();
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(all.empty() || all == (std::vector<std::string> { "p", "q" }));
}

// ---------------------------------------------------------------------------
// Container editing.

const std::vector<ContainerShape> kTitledShow
    = { { { "Fx", { "a" } }, { "TitleFx" } }, { { "Fx", { "b" } } }, { { "Fx", { "c" } } }, {} };

// A move of or to index 0 keeps the title effect in the first container, as
// its last effect; other moves leave it where it is. The media paths become
// the slides' in show order.
TEST_F(Editing, ContainerMovesKeepTheTitleEffectInTheFirstContainer)
{
    struct Case {
        const char* label;
        std::vector<ContainerShape> show;
        fnd::IndexSet moved;
        int64_t to;
        std::string expected;
    } cases[] = {
        { "to 0", kTitledShow, indexes({ 1 }), 0, "[Fx:b TitleFx:][Fx:a][Fx:c][]" },
        { "of 0", kTitledShow, indexes({ 0 }), 2, "[Fx:b TitleFx:][Fx:c][Fx:a][]" },
        { "of 0 past the end, before the fade-out", kTitledShow, indexes({ 0 }), 99,
            "[Fx:b TitleFx:][Fx:c][Fx:a][]" },
        { "neither", kTitledShow, indexes({ 1 }), 2, "[Fx:a TitleFx:][Fx:c][Fx:b][]" },
        { "last past the end stays before the fade-out", kTitledShow, indexes({ 2 }), 99,
            "[Fx:a TitleFx:][Fx:b][Fx:c][]" },
        { "title alone in the first container",
            { { { "TitleFx" } }, { { "Fx", { "a" } } }, { { "Fx", { "b" } } }, {} }, indexes({ 0 }),
            1, "[TitleFx:][Fx:b][Fx:a][]" },
    };
    writeEditingStyle(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        document_->removeAllLayers();
        TPLayer& layer = addLayer(c.show);
        authoring_.moveSlidesFromIndicies(c.moved, c.to, *document_, nullptr);
        EXPECT_EQ(describe(layer), c.expected);
        EXPECT_EQ(document_->videoPaths(), document_->orderedVideoPaths());
    }
}

// A title layout on another layer than the main one: nothing is taken out.
TEST_F(Editing, TitleEffectOfAnotherLayerIsLeftWhereItIs)
{
    writeEditingStyle(1, array({ Value("Pair") }), "top");
    TPLayer& layer = addLayer(
        { { { "Fx", { "a" } }, { "TitleFx" } }, { { "Fx", { "b" } } }, { { "Fx", { "c" } } } });
    EXPECT_EQ(authoring_.grabAndRemoveTitleEffectFromDocument(*document_, nullptr), nullptr);
    authoring_.moveSlidesFromIndicies(indexes({ 0 }), 1, *document_, nullptr);
    EXPECT_EQ(describe(layer), "[Fx:b][Fx:a TitleFx:][Fx:c]");
}

// Several containers moved near the end: the target is kept inside the list
// without them (before a guarded fade-out), never beyond it; moved positions
// that do not exist are left out and a negative target counts as 0.
TEST_F(Editing, ContainerMoveKeepsTheTargetInsideTheList)
{
    const std::vector<ContainerShape> plain = { { { "Fx", { "a" } } }, { { "Fx", { "b" } } },
        { { "Fx", { "c" } } }, { { "Fx", { "d" } } } };
    const std::vector<ContainerShape> faded = { { { "Fx", { "a" } } }, { { "Fx", { "b" } } },
        { { "Fx", { "c" } } }, { { "Fx", { "d" } } }, { { "Fx", { "e" } } }, {} };
    struct Case {
        const char* label;
        const std::vector<ContainerShape>& show;
        fnd::IndexSet moved;
        int64_t to;
        std::string expected;
    } cases[] = {
        { "two to the last place", plain, indexes({ 0, 1 }), 3, "[Fx:c][Fx:d][Fx:a][Fx:b]" },
        { "two past the end", plain, indexes({ 0, 1 }), 50, "[Fx:c][Fx:d][Fx:a][Fx:b]" },
        { "three near a fade-out", faded, indexes({ 0, 1, 2 }), 4,
            "[Fx:d][Fx:e][Fx:a][Fx:b][Fx:c][]" },
        { "three past a fade-out", faded, indexes({ 0, 1, 2 }), 9,
            "[Fx:d][Fx:e][Fx:a][Fx:b][Fx:c][]" },
        { "positions past the list", plain, indexes({ 1, 40 }), 3, "[Fx:a][Fx:c][Fx:d][Fx:b]" },
        { "negative target", plain, indexes({ 2 }), -5, "[Fx:c][Fx:a][Fx:b][Fx:d]" },
        { "nothing that exists", plain, indexes({ 9 }), 0, "[Fx:a][Fx:b][Fx:c][Fx:d]" },
    };
    writeEditingStyle(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        document_->removeAllLayers();
        TPLayer& layer = addLayer(c.show);
        EXPECT_NO_THROW(authoring_.moveSlidesFromIndicies(c.moved, c.to, *document_, nullptr));
        EXPECT_EQ(describe(layer), c.expected);
    }
}

// Inserting past the end with a fade-out outro: the old fade-out container
// goes, the new containers come last, and the container before the new last
// one dissolves into it (a transition it had becomes "Dissolve").
TEST_F(Editing, ContainerInsertPastTheEndRebuildsTheFadeOut)
{
    writeEditingStyle(1);
    TPLayer& layer = addLayer(kTitledShow);
    const auto fade = layer.effectContainers().back();
    layer.effectContainers()[1]->setTransition(
        TPTransition::transitionWithTransitionID(String("Wipe")));
    authoring_.insertVideoPaths(strings({ "x", "y" }), 99, *document_, nullptr);
    EXPECT_EQ(positionOfContainer(layer, fade.get()), -1);
    const auto& containers = layer.effectContainers();
    ASSERT_GE(containers.size(), 3u);
    const auto& before = containers[containers.size() - 2]->transition();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->transitionID().value_or(String()).str(), "Dissolve");
    expectShown({ "a", "b", "c" }, { "x", "y" });
    EXPECT_EQ(document_->videoPaths(), document_->orderedVideoPaths());
}

// Appending after a kept last container: the host decides the transition out
// of it, asked for that container and layer on the calling thread.
TEST_F(Editing, ContainerInsertAtTheEndAsksTheHostForTheTransitionIntoTheNewContainers)
{
    struct Case {
        const char* label;
        std::optional<bool> useDefault;
        std::optional<fnd::Ref<TPTransition>> needs;
        const char* expected; // transition ID out of the old last container, or null
    } cases[] = {
        { "the host's transition", false, TPTransition::transitionWithTransitionID(String("Wipe")),
            "Wipe" },
        { "no default and none given", false, std::nullopt, nullptr },
    };
    writeEditingStyle(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        document_->removeAllLayers();
        TPLayer& layer
            = addLayer({ { { "Fx", { "a" } } }, { { "Fx", { "b" } } }, { { "Fx", { "c" } } } });
        const auto last = layer.effectContainers().back();
        last->setTransition(TPTransition::transitionWithTransitionID(String("Loop")));
        delegate_ = RecordingDelegate {};
        delegate_.useDefault = c.useDefault;
        delegate_.needs = c.needs;
        // The host hands out one transition object for every question: each
        // container that takes it gets one of its own.
        ASSERT_NO_THROW(authoring_.insertVideoPaths(strings({ "x" }), 7, *document_, nullptr));
        const auto* end = delegate_.firstAbout(last.get());
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->container, 2);
        EXPECT_EQ(end->layer, 0);
        for (const auto& q : delegate_.asked)
            EXPECT_EQ(q.thread, std::this_thread::get_id());
        const auto& out = last->transition();
        EXPECT_EQ(out ? out->transitionID().value_or(String()).str() : std::string(),
            c.expected ? c.expected : "");
        if (out)
            EXPECT_EQ(out->parentContainer(), last.get());
        EXPECT_GT(layer.countOfEffectContainers(), 3u);
    }
}

// Only what an insert added is configured, timed and cropped: its slides
// (for the filters and crops) and its containers (for the transitions),
// counted over every layer in document order; an insert of nothing changes
// nothing.
TEST_F(Editing, ContainerInsertReconfiguresOnlyWhatItAdded)
{
    writeEditingStyle(1);
    addLayer({ { { "Fx", { "a", "b" } } }, { { "Fx", { "c" } }, { "TitleFx" } } });
    TPLayer& second = addLayer({ { { "Fx", { "d" } } }, { { "Pair", { "e", "f" } } },
        { { "Fx", { "g" } }, { "Fx", { "h", "i" } } }, { { "Fx", { "j" } } } });
    const auto ranges = tpediting::rangesOfInserted(*document_, second, fnd::Range { 1, 2 });
    EXPECT_EQ(ranges.slides, (fnd::Range { 4, 5 }));
    EXPECT_EQ(ranges.containers, (fnd::Range { 3, 2 }));
    const auto first = tpediting::rangesOfInserted(*document_, mainLayer(), fnd::Range { 0, 1 });
    EXPECT_EQ(first.slides, (fnd::Range { 0, 2 }));
    EXPECT_EQ(first.containers, (fnd::Range { 0, 1 }));

    const std::string before = describe(mainLayer());
    authoring_.insertVideoPaths({}, 1, *document_, nullptr);
    EXPECT_EQ(describe(mainLayer()), before);
}

// Into a document without layers, an insert authors the show from the
// inserted paths only.
TEST_F(Editing, ContainerInsertIntoADocumentWithoutLayersAuthorsFromTheInsertedPaths)
{
    writeEditingStyle(1);
    document_->setVideoPaths(strings({ "old" }));
    authoring_.insertVideoPaths(strings({ "p", "q" }), 3, *document_, nullptr);
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "p", "q" }));
}

// Removing the first container puts the title effect into the new first;
// removing every container with slides leaves no slides and no layers;
// positions that do not exist remove nothing.
TEST_F(Editing, ContainerRemovalsKeepTheTitleAndDropEmptiedLayers)
{
    writeEditingStyle(1);
    TPLayer& layer = addLayer(kTitledShow);
    authoring_.removeSlidesAtIndicies(indexes({ 0 }), *document_, nullptr);
    EXPECT_EQ(describe(layer), "[Fx:b TitleFx:][Fx:c][]");
    EXPECT_EQ(videoPaths(), (std::vector<std::string> { "b", "c" }));
    EXPECT_NO_THROW(authoring_.removeSlidesAtIndicies(indexes({ 8 }), *document_, nullptr));
    EXPECT_EQ(describe(layer), "[Fx:b TitleFx:][Fx:c][]");
    authoring_.removeSlidesAtIndicies(indexes({ 0, 1 }), *document_, nullptr);
    EXPECT_EQ(document_->countOfLayers(), 0);
    EXPECT_TRUE(document_->videoPaths().empty());
}

// ---------------------------------------------------------------------------
// The ends of a layer and the empty-layer check.

TEST_F(Editing, OutroSlideCountAndIntroOffset)
{
    writeEditingStyle(1);
    struct Case {
        const char* label;
        std::vector<ContainerShape> show;
        const char* outro; // option; null: the style's "FadeOut"
        int64_t slides, intro;
    } cases[] = {
        { "empty fade-out container", { {}, { { "Fx", { "a" } } }, {} }, nullptr, -1, 1 },
        { "outro without slides", { {}, {}, { { "Fx", { "a" } }, { "Outro" } } }, "Outro/Soft", 0,
            2 },
        { "outro with slides", { { { "Outro", { "a", "b" } } } }, "Outro/Soft", 2, 0 },
        { "last effect is no outro", { { { "Outro", { "a" } }, { "Fx", { "b" } } } }, "Outro", -1,
            0 },
        { "no outro", { { { "Outro" } } }, "", -1, 0 },
        { "only empty containers", { {}, {} }, nullptr, -1, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        document_->removeAllLayers();
        TPLayer& layer = addLayer(c.show);
        auto o = c.outro ? options({ { Value(kTPAuthoringOutroEffectID), Value(c.outro) } })
                         : options();
        EXPECT_EQ(authoring_.numberOfSlidesForOutroInLayer(layer, o.get()), c.slides);
        EXPECT_EQ(authoring_.countOfEmptyContainersInIntroOfLayer(layer, o.get()), c.intro);
    }
}

TEST_F(Editing, NeighbouringEmptyLayersAreBothRemoved)
{
    writeEditingStyle(1);
    TPLayer& first = addLayer({ { { "Fx", { "a" } } } });
    addLayer({});
    addLayer({});
    TPLayer& last = addLayer({ { { "Fx", { "b" } } } });
    authoring_.checkForEmptyLayersInDocument(*document_);
    ASSERT_EQ(document_->countOfLayers(), 2);
    EXPECT_EQ(document_->layers()[0].get(), &first);
    EXPECT_EQ(document_->layers()[1].get(), &last);

    // Containers but no slide anywhere: every layer goes.
    document_->removeAllLayers();
    addLayer({ { { "TitleFx" } } });
    authoring_.checkForEmptyLayersInDocument(*document_);
    EXPECT_EQ(document_->countOfLayers(), 0);
}

// ---------------------------------------------------------------------------
// Locks and threads.

// An edit holds the process-wide authoring lock and the montage lock for its
// whole length (another thread can take neither), and asks the host on the
// thread that called it.
TEST_F(Editing, AnEditHoldsTheAuthoringAndMontageLocksAndAsksOnItsOwnThread)
{
    writeEditingStyle(1);
    addLayer({ { { "Fx", { "a" } } }, { { "Fx", { "b" } } }, { { "Fx", { "c" } } } });
    bool authoringFree = true, montageFree = true;
    delegate_.whileAsked = [&] {
        std::thread probe([&] {
            authoringFree = TPAuthoringLock().tryLock();
            if (authoringFree)
                TPAuthoringLock().unlock();
            montageFree = document_->montage()->tryLock();
            if (montageFree)
                document_->montage()->unlock();
        });
        probe.join();
    };
    std::thread::id editor;
    std::thread edit([&] {
        editor = std::this_thread::get_id();
        authoring_.insertVideoPaths(strings({ "x" }), 9, *document_, nullptr);
    });
    edit.join();
    ASSERT_FALSE(delegate_.asked.empty());
    EXPECT_EQ(delegate_.asked[0].thread, editor);
    EXPECT_FALSE(authoringFree);
    EXPECT_FALSE(montageFree);
    // Both are free again once the edit is over.
    EXPECT_TRUE(TPAuthoringLock().tryLock());
    TPAuthoringLock().unlock();
}

} // namespace
