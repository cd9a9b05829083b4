// The container builder: containers from an effect list and ordered paths,
// their transitions and fade containers, the drop-zone sort, the style's
// filter and frame draws in their order, the weights of transition entries,
// absolute paths by path, a list that asks past the last path, and layers.
#include "AuthoringDocumentFixture.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/frames/TPFrame.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "testing/LogCapture.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace authtest;
using cattest::array;
using cattest::dictValue;
using Containers = std::vector<fnd::Ref<TPEffectContainer>>;

const fnd::Size kLandscape { 4000, 3000 };
const fnd::Size kPortrait { 3000, 4000 };
constexpr const char* kStyle = "Builder";

Value list(std::initializer_list<Value> values) { return array(values); }

class ContainerBuilder : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        // One image, two images (landscape, portrait), three drop zones, and a
        // text-only title.
        writeEffect("One", { { String("numberOfImages"), 1 } });
        writeEffect("Two",
            { { String("numberOfImages"), 2 },
                { String("imageAspectRatios"),
                    dictValue({ { String("image0"), 1.5f }, { String("image1"), 0.75f } }) } });
        writeEffect("Title", { { String("numberOfTexts"), 1 } });
        authoring_.setSeed(7);
    }

    /// A list effect of the user root with its composition.
    void writeEffect(const std::string& id, std::initializer_list<std::pair<Value, Value>> keys)
    {
        const auto file = user_ / "EffectDescriptions.plist";
        auto all = fnd::Dictionary::createMutable();
        if (auto read = fnd::plist::readFile(file.string()).asDictionary())
            all->addEntriesFromDictionary(*read);
        all->setObject(dictValue(keys), String(id));
        cattest::writePlist(file, Value(all));
        cattest::writeText(user_ / "Effects" / (id + ".qtz"), "composition");
        TPEffectManager::releaseSharedManager();
    }

    /// The style kStyle with one layer "main" (z index 0) of these keys.
    void writeLayer(std::initializer_list<std::pair<Value, Value>> keys,
        std::initializer_list<std::pair<Value, Value>> styleKeys = {})
    {
        auto layer = fnd::Dictionary::createMutable(keys);
        layer->setObject(Value(0), Value("zIndex"));
        auto style = fnd::Dictionary::createMutable(styleKeys);
        style->setObject(dictValue({ { Value("main"), Value(layer) } }), Value("layout"));
        cattest::writeBundle(user_, TCEffectLibrary::kStyles, kStyle, Value(style), Value(), "1.0");
        TPStyleManager::releaseSharedManager();
    }

    /// Options of kStyle with these keys.
    static fnd::Ref<fnd::Dictionary> options(
        std::initializer_list<std::pair<Value, Value>> keys = {})
    {
        auto options = fnd::Dictionary::createMutable(keys);
        options->setObject(Value(kStyle), Value(kTPAuthoringStyleID));
        return options;
    }

    Containers build(const std::vector<std::string>& paths, const Value& effects,
        const fnd::Ref<fnd::Dictionary>& opts)
    {
        return authoring_.effectContainersWithImages(
            strings(paths), *effects.asArray(), opts.get());
    }

    /// The duration a transition drawn from `opts` has, 0 for none: the
    /// draw of the controller's own step (a list of one ID and a fixed
    /// duration make it the same for every draw).
    static double drawnDuration(const fnd::Ref<fnd::Dictionary>& opts)
    {
        TPAuthoringController probe;
        auto transition = probe.transitionFromOptions(opts.get());
        return transition ? transition->duration() : 0;
    }

    static std::string idOf(const fnd::Ref<TPTransition>& transition)
    {
        return transition && transition->transitionID() ? transition->transitionID()->str() : "";
    }
};

// ---- Containers and their transitions ----

TEST_F(ContainerBuilder, OneImagePresetAndOnePathGiveOneContainerWithoutTransition)
{
    // The loop transition would go on the last container: a lone one keeps none.
    writeLayer({ { Value("loopTransition"), Value("Cube/Soft") } });
    auto containers = build({ "/p/a.jpg" }, list({ Value("One/Bright") }), options());
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_FALSE(containers[0]->transition());
    ASSERT_EQ(containers[0]->countOfEffects(), 1u);
    const auto& effect = containers[0]->effects()[0];
    EXPECT_EQ(effect->effectID()->str(), "One");
    EXPECT_EQ(effect->presetID().str(), "Bright");
    ASSERT_EQ(effect->slides().size(), 1u);
    EXPECT_EQ(effect->slides()[0]->path()->str(), "/p/a.jpg");
}

// An effect of any number of images takes the images the list leaves it:
// alone, every image; before fixed counts, what they leave.
TEST_F(ContainerBuilder, AnEffectOfAnyNumberOfImagesTakesTheImagesLeftForIt)
{
    writeEffect("Any", { { String("numberOfImages"), -1 } });
    writeLayer({});
    const std::vector<std::string> paths { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg" };
    struct Case {
        Value effects;
        std::vector<size_t> slides; // per container
    } cases[] = {
        { list({ Value("Any") }), { 5 } },
        { list({ Value("Any"), Value("Two") }), { 3, 2 } },
        { list({ Value("One"), Value("Any"), Value("One") }), { 1, 3, 1 } },
        { list({ Value("Any"), Value("Any") }), { 4, 1 } },
    };
    for (const Case& c : cases) {
        auto containers = build(paths, c.effects, options());
        std::vector<size_t> slides;
        for (const auto& container : containers)
            slides.push_back(container->countOfEffects() ? container->effects()[0]->slides().size() : 0);
        EXPECT_EQ(slides, c.slides);
        if (!containers.empty() && containers.back()->countOfEffects()) {
            const auto& last = containers.back()->effects()[0]->slides();
            ASSERT_FALSE(last.empty());
            EXPECT_EQ(last.back()->path()->str(), "/p/e.jpg"); // every image placed, in order
        }
    }
}

TEST_F(ContainerBuilder, LastContainerTakingTheLastImageGetsTheLoopTransition)
{
    writeLayer({ { Value("loopTransition"), Value("Cube/Soft") } });
    auto containers
        = build({ "/p/a.jpg", "/p/b.jpg" }, list({ Value("One"), Value("One") }), options());
    ASSERT_EQ(containers.size(), 2u);
    ASSERT_TRUE(containers[1]->transition());
    EXPECT_EQ(idOf(containers[1]->transition()), "Cube");
    EXPECT_EQ(containers[1]->transition()->presetID()->str(), "Soft");
    EXPECT_NE(idOf(containers[0]->transition()), "Cube");

    // A list that leaves an image over never reaches the last path: no loop transition.
    containers = build(
        { "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" }, list({ Value("One"), Value("One") }), options());
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_NE(idOf(containers[1]->transition()), "Cube");
}

TEST_F(ContainerBuilder, FadeOutLastsTheDrawnDurationAndTheContainerBeforeDissolvesIntoIt)
{
    const auto keys
        = { std::pair<Value, Value> { Value(kTPAuthoringTransitionList), list({ Value("Wipe") }) },
              { Value(kTPAuthoringTransitionDuration), Value(2.5) } };
    for (const bool loop : { false, true }) {
        SCOPED_TRACE(loop ? "with the loop transition" : "without");
        if (loop)
            writeLayer({ { Value("loopTransition"), Value("Cube") } });
        else
            writeLayer({});
        auto opts = options(keys);
        const double d = drawnDuration(opts);
        auto containers = build({ "/p/a.jpg", "/p/b.jpg" },
            list({ Value("One"), Value("One"), Value("FadeOut") }), opts);
        ASSERT_EQ(containers.size(), 3u);
        ASSERT_TRUE(containers[1]->transition());
        EXPECT_EQ(idOf(containers[1]->transition()), "Dissolve");
        EXPECT_EQ(containers[1]->transition()->duration(), d);
        EXPECT_EQ(containers[2]->countOfEffects(), 0u);
        EXPECT_EQ(containers[2]->duration(), loop ? 2 * d : d);
        // The fade-out is the last container, at the last path.
        EXPECT_EQ(idOf(containers[2]->transition()), loop ? "Cube" : "");
    }
}

// The host's questions: container indices leave out the fade-in, a NO with a
// transition of the host's own puts it on, a NO without the "needs" question
// leaves the slide without filters, and a host's filters replace the draw.
class Host : public TPAuthoringControllerDelegate {
public:
    std::vector<int64_t> containerIndices;
    int64_t filterQuestions = 0;
    std::optional<bool> shouldUseDefaultTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t index, int64_t) override
    {
        containerIndices.push_back(index);
        return index != 1;
    }
    std::optional<fnd::Ref<TPTransition>> needsTransitionForEffectContainer(
        TPDocument&, TPEffectContainer&, int64_t, int64_t) override
    {
        return TPTransition::transitionWithTransitionID("Host");
    }
    std::optional<bool> shouldUseDefaultFiltersForSlide(
        TPDocument&, TPSlide&, int64_t, int64_t containerIndex, int64_t) override
    {
        ++filterQuestions;
        return containerIndex == 0;
    }
};

TEST_F(ContainerBuilder, HostAnswersAndTheFadeInBeforeTheFirstContainer)
{
    writeLayer({ { Value("introEffect"), Value("FadeIn") },
        { Value("filterPresets"), list({ Value("CIBloom/Soft") }) } });
    Host host;
    authoring_.setDelegate(&host);
    auto opts = options();
    const double d = drawnDuration(opts);
    auto containers = build({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" },
        list({ Value("One"), Value("One"), Value("One") }), opts);
    authoring_.setDelegate(nullptr);

    ASSERT_EQ(containers.size(), 4u);
    EXPECT_EQ(containers[0]->countOfEffects(), 0u);
    EXPECT_EQ(containers[0]->duration(), d);
    EXPECT_EQ(idOf(containers[0]->transition()), "Dissolve");
    EXPECT_EQ(host.containerIndices, (std::vector<int64_t> { 0, 1, 2 }));
    EXPECT_EQ(idOf(containers[2]->transition()), "Host");
    // Slide filters: the style's draw for container 0 (YES), none for the NO
    // without a "needs" answer; the style alone would not compute them.
    EXPECT_EQ(host.filterQuestions, 3);
    ASSERT_EQ(containers[1]->effects()[0]->slides()[0]->filters().size(), 1u);
    EXPECT_EQ(containers[1]->effects()[0]->slides()[0]->filters()[0]->filterID()->str(), "CIBloom");
    EXPECT_TRUE(containers[2]->effects()[0]->slides()[0]->filters().empty());
}

// A host that hands out one transition object for every container: each
// container gets a transition of its own with the host's ID (a transition has
// one container), the first the host's object itself.
TEST_F(ContainerBuilder, OneTransitionOfTheHostForEveryContainerGoesInAsCopies)
{
    writeLayer({});
    struct SameAnswer : TPAuthoringControllerDelegate {
        fnd::Ref<TPTransition> given = TPTransition::transitionWithTransitionID("Host");
        std::optional<bool> shouldUseDefaultTransitionForEffectContainer(
            TPDocument&, TPEffectContainer&, int64_t, int64_t) override
        {
            return false;
        }
        std::optional<fnd::Ref<TPTransition>> needsTransitionForEffectContainer(
            TPDocument&, TPEffectContainer&, int64_t, int64_t) override
        {
            return given;
        }
    } host;
    authoring_.setDelegate(&host);
    Containers containers;
    EXPECT_NO_THROW(containers = build({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" },
                        list({ Value("One"), Value("One"), Value("One") }), options()));
    authoring_.setDelegate(nullptr);
    ASSERT_EQ(containers.size(), 3u);
    EXPECT_EQ(containers[0]->transition(), host.given);
    for (size_t i = 0; i < containers.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& transition = containers[i]->transition();
        ASSERT_TRUE(transition);
        EXPECT_EQ(idOf(transition), "Host");
        EXPECT_EQ(transition->parentContainer(), containers[i].get());
    }
}

// A preset mapped to a transition narrows its container's draw to it; with
// repeats off no two containers in a row share a transition, also when the
// list names plain IDs. (Both rest on the controller's transition draw: while
// it is not built, no container gets a transition.)
TEST_F(ContainerBuilder, MappedPresetsAndUnrepeatedTransitions)
{
    writeLayer({ { Value("transitionPresets"), list({ Value("X"), Value("Y") }) } });
    auto opts = options({ { Value(kTPAuthoringTransitionDuration), Value(1.0) },
        { Value(kTPAuthoringRepeatTransitions), Value(false) },
        { Value(kTPAuthoringEffectList),
            list({ dictValue({ { Value("presetID"), Value("One/Default") },
                { Value("transitionID"), Value("Mapped") } }) }) } });
    const bool transitionsDraw = bool(TPAuthoringController().transitionFromOptions(opts.get()));
    for (uint32_t seed : { 1u, 2u, 3u }) {
        SCOPED_TRACE(seed);
        authoring_.setSeed(seed);
        auto containers = build({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg" },
            list({ Value("One/Default"), Value("One"), Value("One"), Value("One"), Value("One") }),
            opts);
        ASSERT_EQ(containers.size(), 5u);
        EXPECT_EQ(idOf(containers[0]->transition()), transitionsDraw ? "Mapped" : "");
        for (size_t c = 1; c < 4; ++c) {
            const std::string id = idOf(containers[c]->transition());
            if (!transitionsDraw) {
                EXPECT_EQ(id, "");
                continue;
            }
            EXPECT_TRUE(id == "X" || id == "Y") << id;
            if (c > 1)
                EXPECT_NE(id, idOf(containers[c - 1]->transition())) << c;
        }
        EXPECT_FALSE(containers[4]->transition());
    }
}

// ---- Draws from the layer description, in their order ----

// Draws in their order: the effect filter, then per container the frames and
// then the slide filters of each effect in slide order, the fade-out's
// transition, the container's transition, and last the intro's. A list of
// three transition IDs takes one number per transition drawn; while the
// controller's own draw is not built (it answers none without a number) the
// replay leaves those numbers out.
TEST_F(ContainerBuilder, DrawsComeInTheirOrder)
{
    const std::vector<std::string> frames = { "F0", "F1", "F2", "F3", "F4" };
    const std::vector<std::string> filters = { "A/a", "B/b", "C/c" };
    const std::vector<std::string> transitions = { "X", "Y", "Z" };
    writeLayer({ { Value("frames"),
                     list({ Value("F0"), Value("F1"), Value("F2"), Value("F3"), Value("F4") }) },
        { Value("filterPresets"), list({ Value("A/a"), Value("B/b"), Value("C/c") }) },
        { Value("slideFilterPresetCriteria"), dictValue({ { Value("any"), Value(1) } }) },
        { Value("transitionPresets"), list({ Value("X"), Value("Y"), Value("Z") }) },
        { Value("introEffect"), Value("FadeIn") } });
    auto opts = options({ { Value(kTPAuthoringTransitionDuration), Value(1.0) } });
    const bool transitionsDraw = [&] {
        TPAuthoringController probe;
        probe.setSeed(5);
        probe.transitionFromOptions(opts.get());
        TPRunRandom replay(5);
        replay.random();
        return probe.runGenerator().random() == replay.random();
    }();
    const std::vector<std::string> paths = { "/d/a.jpg", "/d/b.jpg", "/d/c.jpg" };
    for (uint32_t seed : { 1u, 2u, 3u, 42u }) {
        SCOPED_TRACE(seed);
        authoring_.setSeed(seed);
        TPRunRandom replay(seed);
        const auto transitionDraw = [&] {
            return transitionsDraw ? transitions[size_t(replay.random()) % 3] : std::string();
        };
        // F: an absent likelihood draws in one call of three, then picks.
        const bool effectFilter = replay.random() % 3 == 0;
        const std::string f = effectFilter ? filters[size_t(replay.random()) % 3] : "";
        std::vector<std::string> wantFrames, wantFilters;
        // "Two" (two slides; its transition is drawn), "One" (the last path:
        // no transition drawn), then the fade-out's draw.
        for (int slides : { 2, 1 }) {
            for (int s = 0; s < slides; ++s)
                wantFrames.push_back(frames[size_t(replay.random()) % 5]);
            for (int s = 0; s < slides; ++s)
                wantFilters.push_back(filters[size_t(replay.random()) % 3]);
            if (slides == 2)
                wantFilters.push_back("transition " + transitionDraw());
        }
        transitionDraw(); // the fade-out's duration
        transitionDraw(); // the intro's duration
        auto containers
            = build(paths, list({ Value("Two"), Value("One"), Value("FadeOut") }), opts);
        ASSERT_EQ(containers.size(), 4u);
        std::vector<std::string> gotFrames, gotFilters;
        for (size_t c = 1; c <= 2; ++c) {
            for (const auto& slide : containers[c]->effects()[0]->slides()) {
                gotFrames.push_back(slide->frame() ? slide->frame()->frameID()->str() : "");
                ASSERT_EQ(slide->filters().size(), 1u);
                const auto& filter = slide->filters()[0];
                gotFilters.push_back(filter->filterID()->str() + "/" + filter->presetID()->str());
            }
            if (c == 1)
                gotFilters.push_back("transition " + idOf(containers[c]->transition()));
        }
        EXPECT_EQ(gotFrames, wantFrames);
        EXPECT_EQ(gotFilters, wantFilters);
        EXPECT_EQ(idOf(containers[2]->transition()), "Dissolve");
        for (size_t c = 1; c <= 3; ++c) {
            SCOPED_TRACE(c);
            if (!effectFilter) {
                EXPECT_TRUE(containers[c]->filters().empty());
                continue;
            }
            ASSERT_EQ(containers[c]->filters().size(), 1u);
            const auto& filter = containers[c]->filters()[0];
            EXPECT_EQ(filter->filterID()->str() + "/" + filter->presetID()->str(), f);
            EXPECT_EQ(filter->parent(), containers[c].get()); // its own object
        }
        EXPECT_EQ(replay.random(), authoring_.runGenerator().random()) << "no draw left over";
    }
}

TEST_F(ContainerBuilder, EffectFilterLikelihoodDrawsBelowItsPercentage)
{
    // A seed whose first number modulo 100 is r.
    const auto seedFor = [](int r) {
        for (uint32_t seed = 1; seed < 100000; ++seed)
            if (TPRunRandom(seed).random() % 100 == r)
                return seed;
        return 0u;
    };
    // 100 x 0.07 is a hair above 7 in binary, 0.3 as a single a hair above 30.
    const struct {
        Value likelihood;
        int r;
        bool draws;
    } cases[] = { { Value(0.3), 29, true }, { Value(0.3), 30, false }, { Value(0.3), 0, true },
        { Value(0.3f), 30, false }, { Value(0.07), 6, true }, { Value(0.07), 7, false },
        { Value(0.0), 0, false }, { Value(1.0), 99, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.likelihood.doubleValue() << " at " << c.r);
        // The likelihood sits on the layout entry.
        writeLayer({ { Value("filterPresets"), list({ Value("CIBloom/Soft"), Value("a/b/c") }) },
            { Value("filterLikelihood"), c.likelihood } });
        const uint32_t seed = seedFor(c.r);
        ASSERT_NE(seed, 0u);
        authoring_.setSeed(seed);
        auto filters = authoring_.filtersForEffectFromOptions(options().get());
        ASSERT_TRUE(filters);
        ASSERT_EQ(filters->size(), c.draws ? 1u : 0u);
        TPRunRandom replay(seed);
        replay.random();
        if (c.draws) {
            const auto& filter = (*filters)[0];
            const bool second = replay.random() % 2 == 1; // "a/b/c" splits as "a/b" and "c"
            EXPECT_EQ(filter->filterID()->str(), second ? "a/b" : "CIBloom");
            EXPECT_EQ(filter->presetID()->str(), second ? "c" : "Soft");
        }
        EXPECT_EQ(replay.random(), authoring_.runGenerator().random()) << "draws consumed";
    }
    // Without a likelihood one call of three draws: when the first number
    // modulo 3 is 0. A draw with no filter presets answers none at all.
    writeLayer({ { Value("filterPresets"), list({ Value("CIBloom/Soft") }) } });
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        authoring_.setSeed(seed);
        auto filters = authoring_.filtersForEffectFromOptions(options().get());
        ASSERT_TRUE(filters);
        EXPECT_EQ(filters->size(), TPRunRandom(seed).random() % 3 == 0 ? 1u : 0u);
    }
    writeLayer({ { Value("filterLikelihood"), Value(1.0) } });
    EXPECT_FALSE(authoring_.filtersForEffectFromOptions(options().get()));
}

// ---- The drop-zone sort ----

struct SortCase {
    const char* label;
    std::vector<float> zones;
    std::vector<Photo> photos;
    std::vector<int64_t> expected;
    std::vector<std::pair<std::string, int64_t>> counts = {};
};

TEST_F(ContainerBuilder, DropZoneSortMatchesImageShapesToZoneShapes)
{
    const auto photo = [](const char* path, fnd::Size size, std::vector<fnd::Rect> regions = {}) {
        return Photo { path, "", {}, {}, {}, {}, size, std::move(regions) };
    };
    const fnd::Rect one = fnd::makeRect(0.1, 0.1, 0.2, 0.2);
    const fnd::Rect apart = fnd::makeRect(0.36, 0.1, 0.2, 0.2);
    const fnd::Rect near = fnd::makeRect(0.34, 0.1, 0.2, 0.2);
    const SortCase cases[] = {
        { "landscape, portrait, landscape", { 1.5f, 0.75f, 1.5f },
            { photo("/s/p.jpg", kPortrait), photo("/s/l1.jpg", kLandscape),
                photo("/s/l2.jpg", kLandscape) },
            { 1, 0, 2 },
            { { "numOfLandscapes", 2 }, { "numOfPortraits", 1 }, { "numOfDZLandscapes", 2 },
                { "numOfDZPortraits", 1 }, { "misplacedPortraits", 0 } } },
        { "two portraits into landscape, portrait", { 1.5f, 0.75f },
            { photo("/s/p1.jpg", kPortrait, { one }), photo("/s/p2.jpg", kPortrait) }, { 1, 0 },
            { { "misplacedPortraits", 1 }, { "numOfDZLandscapes", 1 }, { "numOfPortraits", 2 } } },
        { "two landscape zones", { 1.5f, 1.5f },
            { photo("/s/p1.jpg", kPortrait, { one }), photo("/s/p2.jpg", kPortrait) }, { 0, 1 },
            { { "misplacedPortraits", 0 }, { "numOfDZLandscapes", 0 }, { "numOfPortraits", 0 } } },
        { "square zone filled last at its place", { 1.0f, 1.5f, 0.75f },
            { photo("/s/l1.jpg", kLandscape), photo("/s/p.jpg", kPortrait),
                photo("/s/l2.jpg", kLandscape) },
            { 2, 0, 1 }, { { "numOfDZSquares", 1 } } },
        { "wide zone takes the image fit for it", { 1.5f, 3.5f },
            { photo("/s/l1.jpg", kLandscape), photo("/s/l2.jpg", kLandscape) }, { 1, 0 } },
        { "regions apart, then overlapping, then one", { 1.5f, 1.5f, 1.5f, 0.75f },
            { photo("/s/one.jpg", kLandscape, { one }),
                photo("/s/apart.jpg", kLandscape, { one, apart }),
                photo("/s/near.jpg", kLandscape, { one, near }), photo("/s/p.jpg", kPortrait) },
            { 1, 2, 0, 3 } },
        { "more images than zones", { 1.5f, 0.75f },
            { photo("/s/p.jpg", kPortrait), photo("/s/l1.jpg", kLandscape),
                photo("/s/l2.jpg", kLandscape) },
            { 0, 1, 2 } },
    };
    authoring_.setLogLevel(2);
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto ratios = fnd::Dictionary::createMutable();
        for (size_t i = 0; i < c.zones.size(); ++i)
            ratios->setObject(Value(c.zones[i]), Value(String::format("image%d", int(i))));
        writeEffect("Zones",
            { { String("numberOfImages"), int(c.zones.size()) },
                { String("imageAspectRatios"), Value(ratios) } });
        give(c.photos);
        std::vector<String> paths;
        for (const Photo& p : c.photos)
            paths.push_back(String(p.path));
        authoring_.cacheROIInformationForImages(paths, nullptr);
        authoring_.startLogging();
        EXPECT_EQ(authoring_.sortImagePathsToAspectRatiosInEffectPresetID(paths, "Zones", nullptr),
            c.expected);
        for (const auto& [counter, value] : c.counts)
            EXPECT_EQ(authoring_.statistic(counter), value) << counter;
    }
}

TEST_F(ContainerBuilder, FlippedPortraitCountsAsLandscape)
{
    writeEffect("PL",
        { { String("numberOfImages"), 2 },
            { String("imageAspectRatios"),
                dictValue({ { String("image0"), 0.75f }, { String("image1"), 1.5f } }) } });
    give({ { "/f/a.jpg", "", {}, {}, {}, {}, kPortrait },
        { "/f/b.jpg", "", {}, {}, {}, {}, kPortrait } });
    const std::vector<String> paths = strings({ "/f/a.jpg", "/f/b.jpg" });
    authoring_.cacheROIInformationForImages(paths, nullptr);
    EXPECT_EQ(authoring_.sortImagePathsToAspectRatiosInEffectPresetID(paths, "PL", nullptr),
        (std::vector<int64_t> { 0, 1 }));
    authoring_.roiInformationForPath("/f/a.jpg")->setObject(Value(true), Value("wasFlipped"));
    EXPECT_EQ(authoring_.sortImagePathsToAspectRatiosInEffectPresetID(paths, "PL", nullptr),
        (std::vector<int64_t> { 1, 0 }));
}

// ---- Effects, slides and the paths ----

TEST_F(ContainerBuilder, PaddingSlideAudioAndTexts)
{
    writeLayer({ { Value("outroEffect"), Value("Title/End") } });
    document_->setVideoPaths(strings({ "/m/a.jpg", "/m/b.jpg", "/m/c.jpg" }));
    auto opts = options({ { Value(kTPAuthoringEffectPadding), Value(0.05f) },
        { Value(kTPAuthoringMovieVolume), Value(0.5f) },
        { Value(kTPAuthoringTitleStrings), list({ Value("Hello") }) },
        { Value(kTPAuthoringOutroTitleStrings), list({ Value("Bye") }) },
        { Value(kTPAuthoringCachedAbsolutePaths),
            list({ Value("/abs/a.jpg"), Value("/abs/b.jpg"), Value("/abs/c.jpg") }) } });
    // The ordered list differs from the document's: absolute paths follow the path.
    auto containers = build({ "/m/c.jpg", "/m/a.jpg", "/m/b.jpg" },
        list({ Value("One"), Value("One"), Value("One"), Value("Title/End") }), opts);
    ASSERT_EQ(containers.size(), 4u);
    const char* absolute[] = { "/abs/c.jpg", "/abs/a.jpg", "/abs/b.jpg" };
    for (size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const auto& effect = containers[c]->effects()[0];
        EXPECT_NEAR(effect->size().width, 1.8, 1e-6);
        EXPECT_NEAR(effect->size().height, 1.8, 1e-6);
        EXPECT_EQ(effect->position().x, 0);
        EXPECT_EQ(effect->position().y, 0);
        const auto& slide = effect->slides()[0];
        EXPECT_EQ(slide->absolutePath()->str(), absolute[c]);
        EXPECT_FLOAT_EQ(float(slide->audioVolume()), 0.5f);
        EXPECT_EQ(slide->audioDuckInDuration(), 1.0);
        EXPECT_EQ(slide->audioDuckOutDuration(), 1.0);
        EXPECT_EQ(slide->audioDuckLevel(), 0.25);
    }
    // The text-only outro: its own strings, and no padding without the option.
    const auto& title = containers[3]->effects()[0];
    ASSERT_EQ(title->texts().size(), 1u);
    EXPECT_EQ(title->texts()[0]->attributedString()->string().str(), "Bye");
    EXPECT_EQ(title->size().width, 2.0);

    opts->setObject(Value(true), Value(kTPAuthoringPadTextOnlyEffects));
    opts->setObject(Value(""), Value(kTPAuthoringOutroEffectID));
    containers = build({}, list({ Value("Title") }), opts);
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_NEAR(containers[0]->effects()[0]->size().width, 1.8, 1e-6);
    EXPECT_EQ(containers[0]->effects()[0]->texts()[0]->attributedString()->string().str(), "Hello");
}

TEST_F(ContainerBuilder, ListAskingPastTheLastPathStopsThere)
{
    lumtest::LogCapture log;
    auto containers = build({ "/p/a.jpg", "/p/b.jpg" },
        list({ Value("One"), Value("Two"), Value("One"), Value("Title"), Value("FadeOut") }),
        options());
    // "Two" finds one path left: it and the later image effect are left out.
    ASSERT_EQ(containers.size(), 3u);
    EXPECT_EQ(containers[0]->effects()[0]->effectID()->str(), "One");
    EXPECT_EQ(containers[1]->effects()[0]->effectID()->str(), "Title");
    EXPECT_EQ(containers[2]->countOfEffects(), 0u);
    EXPECT_EQ(log.count("asks for images past the last of 2 paths"), 1u);
    // Bad elements are passed over.
    containers = build(
        { "/p/a.jpg" }, list({ Value(3), dictValue({}), Value(""), Value("One") }), options());
    ASSERT_EQ(containers.size(), 1u);
}

// ---- Transition entries, the map, the loop and export transitions ----

TEST_F(ContainerBuilder, TransitionEntriesBecomeWeightsTimesAThousand)
{
    const auto entry = [](const char* preset, const Value& likelihood) {
        auto e = fnd::Dictionary::createMutable({ { Value("presetID"), Value(preset) } });
        if (!likelihood.isNil())
            e->setObject(likelihood, Value("likelihood"));
        return Value(e);
    };
    auto entries = fnd::Array::create({ entry("A", Value(0.5)), entry("B", Value(1.0 / 3)),
        entry("C", Value(2)), entry("D", Value()), entry("E", Value(-1)),
        entry("F", Value(std::numeric_limits<double>::quiet_NaN())),
        dictValue({ { Value("likelihood"), Value(5) } }), Value("G") });
    TPWeighter weighter;
    weighter.addItem(Value("stale"), 1, fnd::Dictionary::create());
    authoring_.populateWeighterWithTransitions(weighter, *entries);
    ASSERT_EQ(weighter.count(), 6u);
    EXPECT_EQ(weighter.allWeights(), (std::vector<int64_t> { 500, 333, 2000, 0, 0, 0 }));
    EXPECT_EQ(weighter.allItems()[0].stringValue().str(), "A");
    EXPECT_EQ(weighter.allItems()[5].stringValue().str(), "F");

    // A one-entry list of entries fills the controller's weighter, so its
    // single transition can be drawn from it.
    writeLayer({ { Value("transitionPresets"),
        list({ dictValue({ { Value("presetID"), Value("Wipe/Soft") },
            { Value("likelihood"), Value(1) } }) }) } });
    build({ "/p/a.jpg" }, list({ Value("One") }), options());
    ASSERT_EQ(authoring_.transitionWeighter().count(), 1u);
    EXPECT_EQ(authoring_.transitionWeighter().allItems()[0].stringValue().str(), "Wipe/Soft");
    EXPECT_EQ(authoring_.transitionWeighter().getRandomIndex(), 0u);
}

TEST_F(ContainerBuilder, EffectToTransitionMapLoopAndExportTransitions)
{
    writeLayer({ { Value("exportTransition"), Value("Fade/Slow") } },
        { { Value("titleEffects"),
            list({ dictValue({ { Value("presetID"), Value("T/Default") },
                { Value("transitionID"), Value("Cube") } }) }) } });
    auto map = authoring_.createEffectToTransitionMapWithOptions(options(
        { { Value(kTPAuthoringEffectList),
            list({ dictValue({ { Value("presetID"), Value("T/Default") },
                       { Value("transitionID"), Value("Wipe") } }),
                dictValue({ { Value("presetID"), Value("X") } }),
                Value("Y") }) } }).get());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->count(), 1u);
    EXPECT_EQ(map->objectForKey(Value("T/Default")).stringValue().str(), "Wipe");
    // Title layouts come first: an effect list without the entry keeps theirs.
    map = authoring_.createEffectToTransitionMapWithOptions(
        options({ { Value(kTPAuthoringEffectList), list({}) } }).get());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->objectForKey(Value("T/Default")).stringValue().str(), "Cube");

    auto exported = authoring_.exportTransitionFromOptions(options().get());
    EXPECT_EQ(idOf(exported), "Fade");
    EXPECT_EQ(exported->presetID()->str(), "Slow");
    // No loop transition named: the object model's factory is asked for an
    // absent (empty) ID, as the system has it.
    auto loop = authoring_.loopTransitionFromOptions(options().get());
    ASSERT_TRUE(loop);
    EXPECT_EQ(idOf(loop), "");
    EXPECT_EQ(loop->presetID()->str(), "Default");

    writeLayer({});
    EXPECT_FALSE(authoring_.createEffectToTransitionMapWithOptions(options().get()));
}

// ---- Layers and the playlist ----

TEST_F(ContainerBuilder, LayerKindOffsetFiltersSizeAndIdentifier)
{
    for (const char* type : { "serial", "animated" }) {
        SCOPED_TRACE(type);
        writeLayer({ { Value("type"), Value(type) }, { Value("offset"), Value(1.5) },
            { Value("size"), Value("{1.5, 1}") },
            { Value("layerFilterPresets"), list({ Value("CIBloom/Soft"), Value("Sharpen") }) } });
        auto layer = authoring_.createLayerWithImages(strings({ "/p/a.jpg", "/p/b.jpg" }),
            *list({ Value("One"), Value("One") }).asArray(), options().get());
        ASSERT_TRUE(layer);
        const bool serial = std::string(type) == "serial";
        EXPECT_EQ(layer->isAnimatedSetLayer(), !serial);
        if (serial) {
            ASSERT_EQ(layer->countOfEffectContainers(), 3u);
            EXPECT_EQ(layer->effectContainers()[0]->countOfEffects(), 0u);
            EXPECT_EQ(layer->effectContainers()[0]->duration(), 1.5);
            EXPECT_EQ(layer->timeIn(), 0);
        } else {
            EXPECT_EQ(layer->countOfEffectContainers(), 2u);
            EXPECT_EQ(layer->timeIn(), 1.5);
        }
        ASSERT_EQ(layer->filters().size(), 2u);
        EXPECT_EQ(layer->filters()[0]->filterID()->str(), "CIBloom");
        EXPECT_EQ(layer->filters()[0]->presetID()->str(), "Soft");
        EXPECT_EQ(layer->filters()[1]->filterID()->str(), "Sharpen");
        EXPECT_EQ(layer->filters()[1]->presetID()->str(), "Default");
        EXPECT_EQ(layer->size().width, 1.5);
        EXPECT_EQ(layer->size().height, 1.0);
        ASSERT_TRUE(layer->layerID());
        EXPECT_EQ(layer->layerID()->str(), "main");
    }
    // An offset that is no positive time adds nothing.
    writeLayer({ { Value("offset"), Value(-2.0) } });
    auto layer = authoring_.createLayerWithImages(
        strings({ "/p/a.jpg" }), *list({ Value("One") }).asArray(), options().get());
    EXPECT_EQ(layer->countOfEffectContainers(), 1u);
}

TEST_F(ContainerBuilder, PlaylistHoldsOneSongPerPathAndFadesOutByDefault)
{
    auto playlist = authoring_.createAudioPlayListFromAudioPaths(
        strings({ "/a/1.m4a", "/a/2.m4a" }), options().get());
    ASSERT_EQ(playlist->songs().size(), 2u);
    EXPECT_EQ(playlist->songs()[1]->path()->str(), "/a/2.m4a");
    EXPECT_EQ(playlist->fadeOutDuration(), 1.0);
    playlist = authoring_.createAudioPlayListFromAudioPaths(
        {}, options({ { Value(kTPAuthoringFadeOutAudio), Value(false) } }).get());
    EXPECT_EQ(playlist->fadeOutDuration(), 0);
}

} // namespace
