// Animated-set authoring: the main layout's plan, placement, featuring and
// timing over a fixture style and description table; its repeatability and
// its own generator; presets with repeats; layers without presets or
// containers; the second layout; the transition sets between two sets.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/animation/TPAnimatedSetAuthoring.hpp"
#include "TavoloProducer/authoring/animation/TPAnimatedSetLayoutSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/tests/CatalogueLibraryFixture.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSetDescriptions.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "testing/LogCapture.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

using namespace cattest;
using fnd::Dictionary;
using fnd::String;
using fnd::Value;

constexpr const char* kStyle = "AnimatedFixture";
constexpr const char* kLayerID = "sets";

// Every kind the layouts name, each with two intro/outro presets (so the
// choice of one draws) and a featuring preset "Zoom".
fnd::Ref<Dictionary> fixtureDescriptions()
{
    auto descriptions = Dictionary::createMutable();
    for (const char* kind : { "Cube", "Moebius", "Sphere", "HorizontalChain", "VerticalChain" }) {
        auto paths = [](const char* formula) {
            return Value(Dictionary::createMutable({ { Value("setAnimationPaths"),
                Value(Dictionary::createMutable({ { Value("opacity"), Value(formula) } })) } }));
        };
        auto description = Dictionary::createMutable({
            { Value("typicalDistance"), Value(2.0) },
            { Value("slideAnimationPaths"),
                Value(Dictionary::createMutable(
                    { { Value("positionX"), Value("positionIndex - time") } })) },
            { Value("introOutroAnimationPresets"),
                Value(Dictionary::createMutable({ { Value("Fade"), paths("time") },
                    { Value("Recede"), paths("1 - time") } })) },
            { Value("featuringAnimationPresets"),
                Value(Dictionary::createMutable({ { Value("Zoom"), paths("time") } })) },
        });
        descriptions->setObject(Value(description), Value(kind));
    }
    return descriptions;
}

/// What a layout made, as text: kind, shared flags, intro and outro, timing,
/// what each position shows and each featured position's flags.
std::string describe(const TPLayerAnimatedSet& layer)
{
    const auto& containers = layer.effectContainers();
    auto indexOf = [&](const fnd::Ref<TPEffectContainer>& container) {
        return std::find(containers.begin(), containers.end(), container) - containers.begin();
    };
    std::ostringstream out;
    for (const auto& set : layer.animatedSets()) {
        out << set->animatedSetID().str() << " shared " << set->firstSlideIsShared()
            << set->lastSlideIsShared() << " intro "
            << set->introAnimationID().value_or(String("-")).str() << " outro "
            << set->outroAnimationID().value_or(String("-")).str() << " start " << set->startTime()
            << " full " << set->fullDuration() << " shows";
        for (const auto& [position, container] : set->slides())
            out << ' ' << position << ':' << indexOf(container);
        out << " features";
        for (size_t i = 0; i < set->featuredSlidePositions().size(); ++i)
            out << ' ' << set->featuredSlidePositions()[i] << '/'
                << tpcatalogue::integerEntry(set->featuringAttributes()[i].get(), "flags", 0);
        out << '\n';
    }
    return out.str();
}

/// The container indexes a set features, in featuring order.
std::vector<int64_t> featuredIndexes(const TPLayerAnimatedSet& layer, const TPAnimatedSet& set)
{
    const auto& containers = layer.effectContainers();
    std::vector<int64_t> indexes;
    for (const uint64_t position : set.featuredSlidePositions()) {
        const auto& container = set.slides().at(position);
        indexes.push_back(
            std::find(containers.begin(), containers.end(), container) - containers.begin());
    }
    return indexes;
}

int64_t flagsOf(const TPAnimatedSet& set, size_t featuredIndex)
{
    return tpcatalogue::integerEntry(set.featuringAttributes().at(featuredIndex).get(), "flags", 0);
}

class AnimatedSetAuthoring : public CatalogueLibrary {
protected:
    void SetUp() override
    {
        CatalogueLibrary::SetUp();
        TPAuthoringUtilities::clearCache();
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        TPAnimatedSetDescriptions::install(fixtureDescriptions());
    }
    void TearDown() override
    {
        TPAnimatedSetDescriptions::install(nullptr);
        TPAuthoringUtilities::clearCache();
        TPStyleManager::releaseSharedManager();
        TPEffectManager::releaseSharedManager();
        CatalogueLibrary::TearDown();
    }

    /// The fixture style: one animated-set layer `kLayerID` whose entry holds
    /// `presets` under "animatedSetPresets" (none when nil).
    void writeStyle(const Value& presets)
    {
        auto layer = Dictionary::createMutable(
            { { Value("zIndex"), Value(0) }, { Value("type"), Value("animated") } });
        if (!presets.isNil())
            layer->setObject(presets, Value("animatedSetPresets"));
        writeBundle(user_, TCEffectLibrary::kStyles, kStyle,
            dictValue({ { Value("layout"),
                Value(Dictionary::create({ { Value(kLayerID), Value(layer) } })) } }),
            Value(), "1.0");
        TPStyleManager::releaseSharedManager();
    }

    static fnd::Ref<TPLayerAnimatedSet> layerWith(size_t count, const char* layerID = kLayerID)
    {
        auto layer = TPLayerAnimatedSet::animatedLayer();
        if (layerID)
            layer->setLayerID(String(layerID));
        std::vector<fnd::Ref<TPEffectContainer>> containers;
        for (size_t i = 0; i < count; ++i) {
            auto container = TPEffectContainer::effectContainer();
            container->addEffect(TPEffect::effectWithEffectID(String("Any")));
            container->setDuration(3);
            containers.push_back(container);
        }
        layer->addEffectContainers(containers);
        return layer;
    }

    fnd::Ref<Dictionary> options() const
    {
        return Dictionary::createMutable({ { Value("kTPAuthoringStyleID"), Value(kStyle) } });
    }

    TPAuthoringController controller_;
};

// The layout is fixed by its own generator: two layouts of the same layer
// and style agree in every set, position and featuring table, and its first
// draws are those of a generator seeded with 3 (kind, intro, positions,
// featured count, in this order).
TEST_F(AnimatedSetAuthoring, LayoutsRepeatAndDrawFromTheirOwnGeneratorSeededWithThree)
{
    writeStyle(array({ Value("Cube"), Value("Sphere"), Value("HorizontalChain") }));
    auto first = layerWith(40);
    auto second = layerWith(40);
    controller_.createAnimatedSetsInLayer(*first, options());
    // Draws of the controller's run generator in between change nothing.
    controller_.setSeed(99);
    controller_.runGenerator().nextDraw();
    controller_.createAnimatedSetsInLayer(*second, options());
    ASSERT_GE(first->animatedSets().size(), 3u);
    EXPECT_EQ(describe(*first), describe(*second));
    controller_.createAnimatedSetsInLayer(*first, options());
    EXPECT_EQ(describe(*first), describe(*second)); // laid out again, the same

    TPRunRandom expected(3);
    const char* kinds[] = { "Cube", "Sphere", "HorizontalChain" };
    const char* kind = kinds[expected.nextDraw() % 3];
    expected.nextDraw(); // the intro animation
    const uint32_t positions = 5 + expected.nextDraw() % 10;
    const uint32_t featured = 3 + expected.nextDraw() % (positions - 3 + 1);
    const auto& set = *first->animatedSets().front();
    EXPECT_EQ(set.animatedSetID(), kind);
    EXPECT_EQ(set.slides().size(), positions);
    EXPECT_EQ(set.featuredSlidePositions().size(), featured);
}

// Over layers of many sizes: 5 to 14 positions, numbered from 0; at least 3
// new containers featured unless fewer remain; every container featured in
// show order, a shared one by both sets (last of the first without an out
// animation, first of the second without an in animation, the first set's
// last position featured); group ends zoom in and out once.
TEST_F(AnimatedSetAuthoring, EverySetFeaturesARunOfTheShowInOrder)
{
    writeStyle(array({ Value("Cube"), Value("Moebius"), Value("Sphere"), Value("VerticalChain") }));
    lumtest::LogCapture capture;
    for (const size_t count : { 1u, 2u, 3u, 4u, 7u, 13u, 30u, 75u }) {
        SCOPED_TRACE(count);
        auto layer = layerWith(count);
        controller_.createAnimatedSetsInLayer(*layer, options());
        const auto& sets = layer->animatedSets();
        ASSERT_FALSE(sets.empty());
        int64_t next = 0; // the first container not yet featured
        for (size_t s = 0; s < sets.size(); ++s) {
            SCOPED_TRACE(s);
            const TPAnimatedSet& set = *sets[s];
            const size_t positions = set.slides().size();
            EXPECT_GE(positions, 5u);
            EXPECT_LE(positions, 14u);
            EXPECT_EQ(set.slides().rbegin()->first, positions - 1);
            const auto indexes = featuredIndexes(*layer, set);
            ASSERT_FALSE(indexes.empty());
            const bool shared = set.firstSlideIsShared();
            EXPECT_EQ(shared, s > 0 && sets[s - 1]->lastSlideIsShared());
            EXPECT_EQ(indexes.front(), shared ? next - 1 : next);
            for (size_t i = 1; i < indexes.size(); ++i)
                EXPECT_EQ(indexes[i], indexes[i - 1] + 1);
            const int64_t fresh = static_cast<int64_t>(indexes.size()) - (shared ? 1 : 0);
            EXPECT_GE(fresh, std::min<int64_t>(3, static_cast<int64_t>(count) - next));
            next = indexes.back() + 1;
            if (shared)
                EXPECT_FALSE(flagsOf(set, 0) & kTPAnimatedSetFeaturingIn);
            if (set.lastSlideIsShared()) {
                EXPECT_FALSE(flagsOf(set, indexes.size() - 1) & kTPAnimatedSetFeaturingOut);
                const auto& featuredPositions = set.featuredSlidePositions();
                EXPECT_NE(
                    std::find(featuredPositions.begin(), featuredPositions.end(), positions - 1),
                    featuredPositions.end());
            }
            // Zooms pair up over the set, in show order: in, out, in, out ...
            // A shared first container arrives zoomed in, a shared last one stays so.
            int64_t open = shared ? 1 : 0;
            for (size_t i = 0; i < indexes.size(); ++i) {
                const int64_t flags = flagsOf(set, i);
                EXPECT_TRUE(flags == 0 || flags == 3 || flags == 5 || flags == 6) << flags;
                if (flags & kTPAnimatedSetFeaturingIn)
                    EXPECT_EQ(open++, 0) << i;
                if (flags & kTPAnimatedSetFeaturingOut)
                    EXPECT_EQ(open--, 1) << i;
            }
            EXPECT_EQ(open, set.lastSlideIsShared() ? 1 : 0);
        }
        EXPECT_EQ(next, static_cast<int64_t>(count));
        EXPECT_FALSE(sets.back()->lastSlideIsShared());
        EXPECT_TRUE(sets.front()->introAnimationID().has_value());
        EXPECT_TRUE(sets.back()->outroAnimationID().has_value());
    }
    EXPECT_EQ(capture.count("Algorithm failure, playing it safe!!!"), 0u);
}

// Each plan is logged with the set's identity, its kind and counts; the
// walk's diagnostic shows each filler as "-o-" and each group's containers.
TEST_F(AnimatedSetAuthoring, LogsThePlanAndTheWalkOfEachSet)
{
    writeStyle(array({ Value("Sphere") }));
    lumtest::LogCapture capture;
    auto layer = layerWith(20);
    controller_.createAnimatedSetsInLayer(*layer, options());
    const auto lines = capture.lines();
    const std::regex plan(
        "AnimatedSet ([0-9A-F]+) will use 'Sphere' and display a total of ([0-9]+) slides "
        "featuring ([0-9]+) assets\n");
    const std::regex walk("((-o-)|(-[0-9]+-([0-9]+-)*))+\n");
    std::vector<std::smatch> plans;
    std::vector<std::string> walks;
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_match(line, match, plan))
            plans.push_back(match);
        else if (std::regex_match(line, walk))
            walks.push_back(line);
    }
    const auto& sets = layer->animatedSets();
    ASSERT_EQ(plans.size(), sets.size());
    ASSERT_EQ(walks.size(), sets.size());
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s);
        char identity[32];
        std::snprintf(identity, sizeof identity, "%X",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(sets[s].get())));
        EXPECT_EQ(plans[s][1].str(), identity);
        EXPECT_EQ(std::stoul(plans[s][2].str()), sets[s]->slides().size());
        const size_t fresh
            = sets[s]->featuredSlidePositions().size() - (sets[s]->firstSlideIsShared() ? 1 : 0);
        EXPECT_EQ(std::stoul(plans[s][3].str()), fresh);
        size_t fillers = 0;
        for (size_t at = walks[s].find("-o-"); at != std::string::npos;
             at = walks[s].find("-o-", at + 3))
            ++fillers;
        EXPECT_EQ(fillers, sets[s]->slides().size() - sets[s]->featuredSlidePositions().size());
        EXPECT_EQ(sets[s]->animatedSetID(), "Sphere"); // one preset: every set of its kind
    }
}

// Timing: each set starts at the end of the one before in full, at 4
// intervals per second with featuring of 1 s and animations of 0.5 s; the
// layer lasts until the last set ends.
TEST_F(AnimatedSetAuthoring, SetsFollowOneAnotherAtTheLayoutsSpeedAndDurations)
{
    writeStyle(array({ Value("Cube"), Value("Sphere") }));
    auto layer = layerWith(25);
    controller_.createAnimatedSetsInLayer(*layer, options());
    const auto& sets = layer->animatedSets();
    ASSERT_GE(sets.size(), 2u);
    double start = 0;
    for (const auto& set : sets) {
        EXPECT_EQ(set->startTime(), start);
        EXPECT_EQ(set->speed(), 4.0);
        EXPECT_EQ(set->defaultFeaturingDuration(), 1.0);
        EXPECT_EQ(set->defaultFeaturingAnimationDuration(), 0.5);
        EXPECT_TRUE(std::isfinite(set->fullDuration()));
        EXPECT_GT(set->fullDuration(), 0);
        start += set->fullDuration();
    }
    EXPECT_EQ(sets[1]->startTime(), sets[0]->fullDuration());
    EXPECT_DOUBLE_EQ(layer->duration(), start);
    // Featured containers start at their set's start plus their featuring
    // time (one that no other set features: not shared).
    const auto& set = *sets[1];
    const uint64_t position = set.featuredSlidePositions().at(set.firstSlideIsShared() ? 1 : 0);
    EXPECT_DOUBLE_EQ(set.slides().at(position)->startTime(),
        set.startTime() + set.featuringTimeForSlideAtPosition(position));
}

// Repeated identifiers are drawn among the distinct ones: all equal ends
// (every set of that kind), two distinct kinds alternate; entries that are
// no identifier are passed over.
TEST_F(AnimatedSetAuthoring, RepeatedPresetsAreDrawnAmongDistinctOnes)
{
    const struct {
        const char* label;
        Value presets;
        std::vector<std::string> kinds;
    } cases[] = {
        { "all equal", array({ Value("Cube"), Value("Cube"), Value("Cube") }), { "Cube" } },
        { "two kinds repeated",
            array({ Value("Cube"), Value("Cube"), Value(3), Value("Sphere"), Value("Cube") }),
            { "Cube", "Sphere" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeStyle(c.presets);
        auto layer = layerWith(60);
        controller_.createAnimatedSetsInLayer(*layer, options());
        const auto& sets = layer->animatedSets();
        ASSERT_GE(sets.size(), 4u);
        for (size_t s = 0; s < sets.size(); ++s) {
            const std::string kind = sets[s]->animatedSetID().str();
            EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), kind), c.kinds.end()) << kind;
            if (c.kinds.size() > 1 && s > 0)
                EXPECT_NE(sets[s]->animatedSetID(), sets[s - 1]->animatedSetID());
        }
    }
    // The choice itself gives up redrawing after its bound, with a kind that differs.
    struct Stuck final : TPRunGenerator {
        uint32_t draws = 0;
        uint32_t nextDraw() override { return ++draws, 0; }
    } stuck;
    const std::vector<String> presets { String("Cube"), String("Sphere") };
    const String previous("Cube");
    EXPECT_EQ(tpanimation::KindChooser(presets).choose(stuck, &previous), "Sphere");
    EXPECT_EQ(stuck.draws, static_cast<uint32_t>(tpanimation::KindChooser::kMaxKindDraws));
}

// Without presets for the layer (no entry, an empty list, another layer
// identifier, none at all) or for a layer of another kind nothing changes.
TEST_F(AnimatedSetAuthoring, WithoutPresetsTheLayerIsLeftAsItIs)
{
    const struct {
        const char* label;
        Value presets;
        const char* layerID;
    } cases[] = {
        { "no presets", Value(), kLayerID },
        { "empty presets", array({}), kLayerID },
        { "only non-identifiers", array({ Value(1), Value("") }), kLayerID },
        { "another layer", array({ Value("Cube") }), "other" },
        { "no layer identifier", array({ Value("Cube") }), nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeStyle(c.presets);
        auto layer = layerWith(6, c.layerID);
        auto kept = TPAnimatedSet::animatedSetWithID(String("Cube"));
        layer->setAnimatedSets({ kept });
        const double duration = layer->duration();
        controller_.createAnimatedSetsInLayer(*layer, options());
        createAnimatedSetsInLayer2(controller_, *layer, options());
        ASSERT_EQ(layer->animatedSets().size(), 1u);
        EXPECT_EQ(layer->animatedSets().front(), kept);
        EXPECT_EQ(layer->duration(), duration);
    }
    writeStyle(array({ Value("Cube") }));
    lumtest::LogCapture capture;
    auto serial = TPLayer::layer();
    serial->setLayerID(String(kLayerID));
    controller_.createAnimatedSetsInLayer(*serial, options());
    EXPECT_EQ(capture.count("is no animated-set layer"), 1u);
}

// No containers: no sets and a duration of 0; one container: every position
// shows it. A set without featured positions lasts 0 s in the timing, and
// nothing anywhere becomes NaN.
TEST_F(AnimatedSetAuthoring, EmptyAndSingleContainerLayersNeverDivideByNothing)
{
    writeStyle(array({ Value("Cube"), Value("Moebius") }));
    auto empty = layerWith(0);
    controller_.createAnimatedSetsInLayer(*empty, options());
    EXPECT_TRUE(empty->animatedSets().empty());
    EXPECT_EQ(empty->duration(), 0);
    createAnimatedSetsInLayer2(controller_, *empty, options());
    EXPECT_TRUE(empty->animatedSets().empty());
    EXPECT_EQ(empty->duration(), 0);

    auto single = layerWith(1);
    for (int layout = 0; layout < 2; ++layout) {
        SCOPED_TRACE(layout);
        if (layout == 0)
            controller_.createAnimatedSetsInLayer(*single, options());
        else
            createAnimatedSetsInLayer2(controller_, *single, options());
        ASSERT_EQ(single->animatedSets().size(), 1u);
        const auto& set = *single->animatedSets().front();
        EXPECT_EQ(set.featuredSlidePositions().size(), 1u);
        for (const auto& [position, container] : set.slides())
            EXPECT_EQ(container, single->effectContainers().front());
        EXPECT_TRUE(std::isfinite(single->duration()));
        EXPECT_GT(single->duration(), 0);
    }

    auto unfeatured = TPAnimatedSet::animatedSetWithID(String("Cube"));
    unfeatured->showSlideAtPosition(single->effectContainers().front(), 0, nullptr);
    auto after = TPAnimatedSet::animatedSetWithID(String("Sphere"));
    EXPECT_EQ(tpanimation::timeAnimatedSets({ unfeatured, after }), 0);
    EXPECT_EQ(unfeatured->fullDuration(), 0);
    EXPECT_EQ(unfeatured->totalNumberOfIntervals(), 0);
    EXPECT_EQ(after->startTime(), 0);
}

// A layer in a document: the sets reach the model (each set's plug in the
// layer's parallelizer, one plug per position), also when the caller holds
// the montage lock already.
TEST_F(AnimatedSetAuthoring, ABoundLayerGetsItsSetsIntoTheModel)
{
    writeStyle(array({ Value("HorizontalChain"), Value("VerticalChain") }));
    ProducerTestHost host;
    auto layer = layerWith(12);
    host.doc->addLayer(layer);
    ASSERT_NE(layer->layerParallelizer(), nullptr);
    controller_.setAuthoredDocument(host.doc.get());
    {
        TPMontageLock held(host.doc->montage().get());
        controller_.createAnimatedSetsInLayer(*layer, options());
    }
    controller_.setAuthoredDocument(nullptr);
    ASSERT_FALSE(layer->animatedSets().empty());
    for (const auto& set : layer->animatedSets()) {
        EXPECT_NE(layer->layerParallelizer()->plugForID(set->setPlugID()), nullptr);
        ASSERT_NE(set->container(), nullptr);
        EXPECT_EQ(set->container()->countOfPlugs(), set->slides().size());
    }
}

// The second layout: repeatable; every set after the first begins with the
// last container of the one before (both flags set); every container
// featured once in show order, the shared ones twice; all positions filled;
// a cube shows 6 positions, a Moebius band at least 10; the layer lasts the
// sets' total; each featured container is logged with its position.
TEST_F(AnimatedSetAuthoring, TheSecondLayoutChainsSetsBySharedSlides)
{
    writeStyle(array({ Value("Cube"), Value("Moebius"), Value("Sphere") }));
    lumtest::LogCapture capture;
    auto layer = layerWith(45);
    createAnimatedSetsInLayer2(controller_, *layer, options());
    auto again = layerWith(45);
    createAnimatedSetsInLayer2(controller_, *again, options());
    EXPECT_EQ(describe(*layer), describe(*again));

    const auto& sets = layer->animatedSets();
    ASSERT_GE(sets.size(), 3u);
    int64_t next = 0;
    size_t featuredTotal = 0;
    double end = 0;
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s);
        const TPAnimatedSet& set = *sets[s];
        EXPECT_EQ(set.firstSlideIsShared(), s > 0);
        EXPECT_EQ(set.lastSlideIsShared(), s + 1 < sets.size());
        const auto indexes = featuredIndexes(*layer, set);
        featuredTotal += indexes.size();
        ASSERT_FALSE(indexes.empty());
        EXPECT_EQ(indexes.front(), s > 0 ? next - 1 : next);
        for (size_t i = 1; i < indexes.size(); ++i)
            EXPECT_EQ(indexes[i], indexes[i - 1] + 1);
        next = indexes.back() + 1;
        const size_t positions = set.slides().size();
        EXPECT_EQ(set.slides().rbegin()->first, positions - 1);
        if (set.animatedSetID() == "Cube")
            EXPECT_EQ(positions, 6u);
        if (set.animatedSetID() == "Moebius")
            EXPECT_GE(positions, 10u);
        EXPECT_EQ(set.startTime(), end);
        end += set.fullDuration();
    }
    EXPECT_EQ(next, 45);
    EXPECT_DOUBLE_EQ(layer->duration(), end);
    // Twice over (two layers laid out).
    EXPECT_EQ(capture.count(" will feature asset "), 2 * featuredTotal);
    char identity[32];
    std::snprintf(identity, sizeof identity, "AnimatedSet %X will use '",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(&controller_)));
    EXPECT_EQ(capture.count(identity), 2 * sets.size());
}

TEST_F(AnimatedSetAuthoring, TransitionSetsJoinOnlyAHorizontalAndAVerticalChain)
{
    auto set = [](const char* kind) { return TPAnimatedSet::animatedSetWithID(String(kind)); };
    const auto horizontal = set("HorizontalChain");
    const auto vertical = set("VerticalChain");
    const auto joined
        = TPAnimatedSetTransitions::transitionAnimatedSetsBetween(*horizontal, *vertical);
    ASSERT_NE(joined, nullptr);
    ASSERT_EQ(joined->count(), 1u);
    EXPECT_EQ(joined->objectAtIndex(0).stringValue(), "HorizontalToVerticalChain");
    const auto backwards
        = TPAnimatedSetTransitions::transitionAnimatedSetsBetween(*vertical, *horizontal);
    ASSERT_NE(backwards, nullptr);
    ASSERT_EQ(backwards->count(), 1u);
    EXPECT_EQ(backwards->objectAtIndex(0).stringValue(), "-HorizontalToVerticalChain");
    EXPECT_EQ(TPAnimatedSetTransitions::transitionAnimatedSetsBetween(
                  *horizontal, *set("HorizontalChain")),
        nullptr);
    EXPECT_EQ(
        TPAnimatedSetTransitions::transitionAnimatedSetsBetween(*vertical, *vertical), nullptr);
    EXPECT_EQ(
        TPAnimatedSetTransitions::transitionAnimatedSetsBetween(*set("Cube"), *vertical), nullptr);
}

} // namespace
