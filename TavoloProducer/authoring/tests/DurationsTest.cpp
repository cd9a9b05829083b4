// The durations of containers, effects and transitions (the base, catalogue
// defaults and minima, movies, the two transitions, phases, the uniform
// pass), the layer step, layers tied to another layer by the style, and the
// leading offset of a lone layer. Nothing NaN, infinite or negative reaches
// a duration whatever the options say.
// Until the transition draw is integrated it gives no transition, so the
// nominal transition duration is 0 here; the cases below hold with it too
// (transition list "Dissolve" of the duration named), and the uniform pass
// that shortens containers runs only once the draw gives one.
#include "AuthoredShowFixture.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace authtest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// Transitions drawn from "Dissolve" at `nominal` seconds, at least `minimum`.
std::vector<std::pair<std::string_view, Value>> transitionsOf(double nominal, double minimum)
{
    // Where the nominal is 0 the minimum alone sets the length, which is why callers pass a
    // minimum that gives the expected figures by itself.
    return { { kTPAuthoringTransitionList, list({ Value("Dissolve") }) },
        { kTPAuthoringTransitionDuration, Value(nominal) },
        { kTPAuthoringMinimumTransitionDuration, Value(minimum) } };
}

// Joins a transition list with a test's own options. The entries of `more` are written last, so on
// a shared key theirs is the value set last.
fnd::Ref<fnd::Dictionary> with(std::vector<std::pair<std::string_view, Value>> entries,
    std::initializer_list<std::pair<std::string_view, Value>> more = {})
{
    auto made = fnd::Dictionary::createMutable();
    for (const auto& [key, value] : entries)
        made->setObject(value, Value(key));
    for (const auto& [key, value] : more)
        made->setObject(value, Value(key));
    return made;
}

class Durations : public AuthoredShow {
protected:
    void SetUp() override
    {
        // The expectations below rest on these effects: "Still" lasts 1 s by default, "Pair" takes
        // two media, "Slow" lasts at least 4 s and "Long" lasts 1 + 4 + 1 = 6 s.
        AuthoredShow::SetUp();
        writeEffects({ { "Still" }, { "Pair", 2 }, { "Outro" }, { "Slow", 1, 0, 1, 0, 4.0 },
            { "Long", 1, 1, 4, 1 } });
    }
    // Runs the container pass alone, without the layer step around it, so a test sees just the
    // durations and transitions that this pass sets.
    void scale(TPLayer& layer, const fnd::Ref<fnd::Dictionary>& opts)
    {
        authoring_.scaleDurationsInEffectContainers(layer.effectContainers(), opts.get());
    }
    /// A movie the document knows by its facts.
    void giveMovie(const std::string& path, double start, double stop, double duration)
    {
        auto facts = factsOf({ path, "", {}, {}, {}, {}, fnd::Size { 1920, 1080 }, {}, true });
        // Start and stop trim the movie and the duration is its full length; a stop of 0 makes the
        // duration count instead.
        facts->setObject(Value(start), Value(kTPMetaDataStartTime));
        facts->setObject(Value(stop), Value(kTPMetaDataStopTime));
        facts->setObject(Value(duration), Value(kTPMetaDataDuration));
        document_->setPropertiesForMediaPath(facts, String(path));
    }
    void expectUsable(const TPLayer& layer)
    {
        for (double d : durations(layer))
            EXPECT_TRUE(std::isfinite(d) && d >= 0) << d;
        // transitions() reports -1 for a container that has no transition, so -1 is allowed here
        // beside real lengths.
        for (double t : transitions(layer))
            EXPECT_TRUE(std::isfinite(t) && t >= -1) << t;
    }
};

using Seconds = std::vector<double>;

// The minimum of 0.75 s wins over a nominal of 0 or 0.25 s. The empty container keeps its 7 s
// against a base of 2 s, yet its transition is raised like the other one.
TEST_F(Durations, EveryTransitionGetsTheMinimumAboveTheNominalAndEmptyContainersKeepTheirLength)
{
    auto layer = addLayer({ { {}, 7, 0.4 }, { { "Still" }, 3, 0.4 }, { { "Still" }, 3 } });
    scale(*layer, with(transitionsOf(0.25, 0.75), { { kTPAuthoringEffectDuration, Value(2.0) } }));
    EXPECT_EQ(durations(*layer), (Seconds { 7, 2, 2 }));
    // The last container had no transition and must not be given one.
    EXPECT_EQ(transitions(*layer), (Seconds { 0.75, 0.75, -1 }));
}

// The option names "Outro/Slow" while the container holds "Outro", and the container still counts
// as the outro. Its 9 s stay unless scaling the outro is switched on, which brings it to the base
// of 2 s.
TEST_F(Durations, TheOutroContainerKeepsItsDurationUnlessItIsScaled)
{
    for (bool scaleOutro : { false, true }) {
        SCOPED_TRACE(scaleOutro);
        auto layer = addLayer({ { { "Still" }, 5 }, { { "Outro" }, 9 } });
        scale(*layer,
            options({ { kTPAuthoringEffectDuration, Value(2.0) },
                { kTPAuthoringOutroEffectID, Value("Outro/Slow") },
                { kTPAuthoringScaleOutroEffect, Value(scaleOutro) } }));
        EXPECT_EQ(durations(*layer), (Seconds { 2, scaleOutro ? 2.0 : 9.0 }));
    }
}

TEST_F(Durations, AMovieLongerThanTheBaseLengthensItsContainerAndIsCountedAtLevelTwo)
{
    // The base comes to 2 x 2 = 4 s, and a movie matters only when it is longer than the length
    // reached so far. Trimmed from 1 to 13 it lasts 12 s, whatever its full 40 s. Movies of 12 and
    // then 14 s raise the length twice and count twice; 14 and then 12 s raise it once.
    const struct {
        const char* label;
        std::vector<std::array<double, 3>> movies; // start, stop, duration
        int64_t level;
        double expected;
        // The expected growth of the movie statistic. At level 1 the container still becomes 12 s
        // long, but nothing is counted.
        int64_t counted;
    } cases[] = {
        { "trimmed by start and stop", { { 1, 13, 40 } }, 2, 12, 1 },
        { "stop 0: the duration", { { 0, 0, 12 } }, 2, 12, 1 },
        { "counted only from level 2", { { 1, 13, 40 } }, 1, 12, 0 },
        { "each raise counts", { { 0, 12, 12 }, { 0, 14, 14 } }, 2, 14, 2 },
        { "a raise only above the length so far", { { 0, 14, 14 }, { 0, 12, 12 } }, 2, 14, 1 },
        { "shorter than the base", { { 0, 3, 3 } }, 2, 4, 0 },
        { "not a number", { { 0, kNaN, 12 } }, 2, 4, 0 },
        { "infinite", { { 0, 0, kInfinity } }, 2, 4, 0 },
    };
    // Runs on across the cases so that each movie gets a path of its own and cannot pick up the
    // facts given to an earlier one.
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TPEffect::Paths paths;
        for (const auto& movie : c.movies) {
            const std::string path = "/m/clip" + std::to_string(serial++) + ".mov";
            // The facts must be in the document before the pass runs, because the movie's length
            // is taken from them.
            giveMovie(path, movie[0], movie[1], movie[2]);
            paths.push_back(String(path));
        }
        auto layer = addLayer({});
        auto container = TPEffectContainer::effectContainer();
        // The effect is chosen by the number of movies, "Still" for one and "Pair" for two, so
        // that it has a place for each path.
        container->addEffect(TPEffect::effectWithEffectIDAndPaths(
            String(paths.size() == 1 ? "Still" : "Pair"), paths));
        // A starting length below the base: a result of 4 s shows that the base was applied and
        // the movie was not.
        container->setDuration(1);
        layer->addEffectContainer(container);

        authoring_.setLogLevel(c.level);
        authoring_.startLogging();
        // Taken before the pass so that the check compares growth and does not depend on what
        // earlier cases counted.
        const int64_t before = authoring_.statistic("movieCount");
        // base 2 x scale 2 = 4 s
        scale(*layer,
            options({ { kTPAuthoringEffectDuration, Value(2.0) },
                { kTPAuthoringLayerTimeScale, Value(2.0) } }));
        EXPECT_EQ(container->duration(), c.expected);
        EXPECT_EQ(authoring_.statistic("movieCount") - before, c.counted);
    }
}

// A container must hold the transition into it and the one out of it. The middle one needs 1 + 1 =
// 2 s and exceeds the base of 1.5 s.
TEST_F(Durations, AContainerLastsAtLeastItsTwoTransitions)
{
    // Base 1.5 s above every catalogue default and minimum; transitions of 1 s.
    // The last container's transition leads into the first, as it was before the step.
    const struct {
        const char* label;
        // With 0.9 the first container needs 0.9 + 1 = 1.9 s, because it still sees the old value,
        // while the last needs 1 + 1 = 2 s with its own transition already raised to 1. With 0
        // there is no transition, and both ends stay at 1.5 s.
        double lastTransition;
        Seconds expected;
    } cases[] = {
        { "the last container without a transition", 0, { 1.5, 2, 1.5 } },
        { "the last container's transition as it was", 0.9, { 1.9, 2, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto layer = addLayer({ { { "Still" }, 5, 0.3 }, { { "Still" }, 5, 0.3 },
            { { "Still" }, 5, c.lastTransition } });
        scale(*layer, with(transitionsOf(1, 1), { { kTPAuthoringEffectDuration, Value(1.5) } }));
        EXPECT_EQ(durations(*layer), c.expected);
        // A last transition that existed is raised to 1 s; one that did not exist stays absent.
        EXPECT_EQ(transitions(*layer), (Seconds { 1, 1, c.lastTransition > 0 ? 1.0 : -1.0 }));
    }
}

TEST_F(Durations, CatalogueDefaultsAndTheLargestMinimumRaiseTheBase)
{
    // "Slow" has a minimum of 4 s, "Long" a default of 6 s; the option minimum is 3 s.
    auto layer = addLayer(
        { { { "Slow" }, 1 }, { { "Long" }, 1 }, { { "Still", "Slow" }, 1 }, { { "Still" }, 1 } });
    // The longest figure wins: "Slow" gets its own minimum of 4, "Long" its default of 6, the pair
    // the larger minimum of its two effects, and "Still" alone the option's 3.
    scale(*layer,
        options({ { kTPAuthoringEffectDuration, Value(2.0) },
            { kTPAuthoringMinimumEffectDuration, Value(3.0) } }));
    EXPECT_EQ(durations(*layer), (Seconds { 4, 6, 4, 3 }));

    // Without a base (-1) the first effect's default, scaled, sets the length.
    auto unset = addLayer({ { { "Still" }, 9 }, { { "Long" }, 9 } });
    scale(*unset,
        options({ { kTPAuthoringEffectDuration, Value(-1.0) },
            { kTPAuthoringLayerTimeScale, Value(2.0) } }));
    // Defaults of 1 and 6 s times the scale of 2; the 9 s the containers had before do not matter.
    EXPECT_EQ(durations(*unset), (Seconds { 2, 12 }));
}

// A phase in takes the length of the transition before the container, a phase out that of the
// transition after it, and 0 where there is none.
TEST_F(Durations, MatchedPhasesFollowTheTransitionsTheFirstFromTheLast)
{
    auto layer = addLayer({ { { "Still" }, 5, 0.3 }, { { "Still" }, 5 }, { { "Still" }, 5, 0.8 } });
    scale(*layer,
        with(transitionsOf(0, 0.6),
            { { kTPAuthoringEffectDuration, Value(3.0) },
                { kTPAuthoringMatchPhasesWithTransition, Value(true) } }));
    const struct {
        double in, out;
    } expected[] = { { 0.8, 0.6 }, { 0.6, 0 }, { 0, 0.6 } };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& effect = layer->effectContainers()[i]->effects().front();
        EXPECT_EQ(effect->phaseInDuration(), expected[i].in);
        EXPECT_EQ(effect->phaseOutDuration(), expected[i].out);
    }
}

TEST_F(Durations, TheUniformPassLeavesContainersBetweenNominalTransitionsAlone)
{
    // The lengths and transitions differ on purpose from what the pass should give, so equal
    // results cannot come from containers left untouched.
    const std::vector<Box> boxes
        = { { { "Still" }, 5, 0.5 }, { { "Still" }, 2, 0.5 }, { { "Still" }, 4, 0.5 } };
    auto plain = addLayer(boxes);
    auto uniform = addLayer(boxes);
    authoring_.setSeed(3);
    scale(*plain, with(transitionsOf(1, 1), { { kTPAuthoringEffectDuration, Value(2.5) } }));
    // The same seed is set before both passes so that anything drawn for the transitions is the
    // same, leaving the uniform option as the one difference.
    authoring_.setSeed(3);
    scale(*uniform,
        with(transitionsOf(1, 1),
            { { kTPAuthoringEffectDuration, Value(2.5) },
                { kTPAuthoringUniformDurations, Value(true) } }));
    EXPECT_EQ(durations(*uniform), durations(*plain));
}

TEST_F(Durations, TheUniformPassShortensByTheMissingTransitionsAndPassesOverTheFades)
{
    const auto opts = with(transitionsOf(1, 0),
        { { kTPAuthoringEffectDuration, Value(3.0) }, { kTPAuthoringUniformDurations, Value(true) },
            { kTPAuthoringIntroEffectID, Value("FadeIn") },
            { kTPAuthoringOutroEffectID, Value("FadeOut") } });
    // Without a drawn transition the uniform pass does not run, and the shortened length expected
    // below could not appear.
    if (!authoring_.transitionFromOptions(opts.get()))
        GTEST_SKIP() << "needs the transition draw";
    // A fade-in container, two containers (the second without a transition), a fade-out container.
    auto layer
        = addLayer({ { {}, 1, 0.5 }, { { "Still" }, 3, 0.5 }, { { "Still" }, 3 }, { {}, 1 } });
    scale(*layer, opts);
    // The second "Still" container lacks the 1 s transition after it and shrinks from 3 to 2 s.
    // The empty containers at either end, which stand for the fades, keep their 1 s.
    EXPECT_EQ(durations(*layer), (Seconds { 1, 3, 2, 1 }));
}

TEST_F(Durations, FiguresThatAreNotDurationsFallBack)
{
    // A row spoils one kind of figure and keeps the others usable. An unusable base falls back to
    // the effect's default of 1 s, an unusable scale to 1, and unusable minima to 0, which leaves
    // the base of 2 s.
    const struct {
        const char* label;
        double base, scale, minimumTransition, minimumEffect;
        Seconds expected;
    } cases[] = {
        { "base not a number: none", kNaN, 1, 0, 0, { 1, 1 } },
        { "base infinite: none", kInfinity, 1, 0, 0, { 1, 1 } },
        { "scale not a number: 1", 2, kNaN, 0, 0, { 2, 2 } },
        { "scale infinite: 1", 2, kInfinity, 0, 0, { 2, 2 } },
        { "scale negative: 1", 2, -3, 0, 0, { 2, 2 } },
        { "minima not numbers: 0", 2, 1, kNaN, kNaN, { 2, 2 } },
        { "minima infinite: 0", 2, 1, kInfinity, kInfinity, { 2, 2 } },
        { "minima negative: 0", 2, 1, -1, -5, { 2, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto layer = addLayer({ { { "Still" }, 5, 0.5 }, { { "Still" }, 5 } });
        scale(*layer,
            options({ { kTPAuthoringEffectDuration, Value(c.base) },
                { kTPAuthoringLayerTimeScale, Value(c.scale) },
                { kTPAuthoringMinimumTransitionDuration, Value(c.minimumTransition) },
                { kTPAuthoringMinimumEffectDuration, Value(c.minimumEffect) } }));
        EXPECT_EQ(durations(*layer), c.expected);
        // With nominal and minimum both 0 the 0.5 s transition shrinks to 0 but remains a
        // transition; -1 still marks the container that has none.
        EXPECT_EQ(transitions(*layer), (Seconds { 0, -1 }));
        expectUsable(*layer);
    }
}

TEST_F(Durations, TheLayerStepRecomputesStartTimesOnceAndSkipsTiedAndAudioLayers)
{
    // The overlay takes its length from "main", so the layer step has to leave it to the later
    // matching.
    writeLayout("Tied",
        { { Value("main"), dictionary({ { Value("zIndex"), Value(0) } }) },
            { Value("overlay"),
                dictionary({ { Value("zIndex"), Value(1) },
                    { Value("matchDuration"), Value("main") } }) } });
    const auto opts = options(
        { { kTPAuthoringStyleID, Value("Tied") }, { kTPAuthoringEffectDuration, Value(4.0) },
            { kTPAuthoringMinimumTransitionDuration, Value(1.0) } });

    // The document enforces safe timing: each container is long enough for the longer transitions.
    auto layer = addLayer({ { { "Still" }, 5, 0.5 }, { { "Still" }, 5, 0.5 }, { { "Still" }, 5 } });
    authoring_.scaleDurationsInLayer(*layer, opts.get());
    EXPECT_EQ(durations(*layer), (Seconds { 4, 4, 4 }));
    EXPECT_EQ(transitions(*layer), (Seconds { 1, 1, -1 }));
    // Time calculation must be switched on again when the step returns.
    EXPECT_FALSE(layer->skipTimeCalculations());
    std::vector<double> starts;
    for (const auto& container : layer->effectContainers())
        starts.push_back(container->startTime());
    // Neighbours overlap by their 1 s transition: 4 - 1 = 3, then 3 + 4 - 1 = 6, and the last
    // container ends at 6 + 4 = 10.
    EXPECT_EQ(starts, (Seconds { 0, 3, 6 }));
    EXPECT_EQ(layer->duration(), 10);
    EXPECT_EQ(document_->videoDuration(), 10);

    // Added second, so that it stands at place 1, where the style puts "overlay".
    auto tied = addLayer({ { { "Still" }, 1 } }, std::string("overlay"));
    auto audio = addLayer({ { { "Still" }, 1 } });
    audio->setIsAudioLayer(true);
    for (const auto& skipped : { tied, audio }) {
        authoring_.scaleDurationsInLayer(*skipped, opts.get());
        // Had the step run on these layers, the base would have made the container 4 s long.
        EXPECT_EQ(durations(*skipped), (Seconds { 1 }));
    }
}

class TiedLayers : public Durations {
protected:
    /// "main" at 0; "overlay" at 1 tied to `target` by `tie`; "far" at 5.
    void writeTies(const char* tie, const Value& target)
    {
        // A zIndex is used as a place among the layers. With two layers "far" points past the end,
        // and "wrong" has text where a number belongs.
        writeLayout("Tied",
            { { Value("main"), dictionary({ { Value("zIndex"), Value(0) } }) },
                { Value("overlay"),
                    dictionary({ { Value("zIndex"), Value(1) }, { Value(tie), target } }) },
                { Value("far"), dictionary({ { Value("zIndex"), Value(5) } }) },
                { Value("wrong"), dictionary({ { Value("zIndex"), Value("one") } }) } });
    }
    // Holds only the style's name, so it can be built before a test writes the layout of that
    // name.
    const fnd::Ref<fnd::Dictionary> opts_ = options({ { kTPAuthoringStyleID, Value("Tied") } });
};

// The target lasts 6 + 4 = 10 s and the overlay 2 + 3 = 5 s, so its containers are multiplied by 2
// to 4 and 6 s. Where the target or the layer cannot be matched, the lengths stay as they were.
TEST_F(TiedLayers, MatchingScalesTheLayerToItsTargetOrChangesNothing)
{
    const struct {
        const char* label;
        Value target;
        std::vector<Box> overlay;
        // Without an ID the place alone identifies the layer; an ID that differs from the style's
        // entry at that place rules it out.
        std::optional<std::string> layerID;
        Seconds expected;
    } cases[] = {
        { "twice as long", Value("main"), { { { "Still" }, 2 }, { { "Still" }, 3 } }, {},
            { 4, 6 } },
        { "the layer the style describes there", Value("main"),
            { { { "Still" }, 2 }, { { "Still" }, 3 } }, std::string("overlay"), { 4, 6 } },
        { "another layer at that place", Value("main"), { { { "Still" }, 2 }, { { "Still" }, 3 } },
            std::string("other"), { 2, 3 } },
        { "a place past the layers", Value("far"), { { { "Still" }, 2 }, { { "Still" }, 3 } }, {},
            { 2, 3 } },
        { "a place that is not a number", Value("wrong"), { { { "Still" }, 2 } }, {}, { 2 } },
        { "no such entry", Value("none"), { { { "Still" }, 2 } }, {}, { 2 } },
        { "a key that is not text", Value(0), { { { "Still" }, 2 } }, {}, { 2 } },
        // 1 s less its 1 s transition: a layer of 0 s has no ratio.
        { "a layer of 0 s", Value("main"), { { { "Still" }, 1, 1 }, { {}, 0 } }, {}, { 1, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeTies("matchDuration", c.target);
        // Clears the previous case's layers so that "main" is again at place 0 and the overlay at
        // place 1.
        document_->removeAllLayers();
        auto main = addLayer({ { { "Still" }, 6 }, { { "Still" }, 4 } });
        auto overlay = addLayer(c.overlay, c.layerID);
        authoring_.matchDurationsForLayers({ main, overlay }, opts_.get());
        EXPECT_EQ(durations(*overlay), c.expected);
        // Matching reads the target and must not change it.
        EXPECT_EQ(durations(*main), (Seconds { 6, 4 }));
    }
}

// Filling keeps the containers with effects as they are and puts the difference into an empty one
// at the end: 10 - 3 = 7 s, whether that container was there with 2 s or has to be added.
TEST_F(TiedLayers, FillingPadsTheLayerToItsTargetsEnd)
{
    const struct {
        const char* label;
        Value target;
        std::vector<Box> overlay;
        Seconds expected;
        // The whole layer's length after filling; for a layer already longer than its target it
        // stays at 12 s, since the padding cannot go below 0.
        double length;
    } cases[] = {
        { "the trailing empty container ends with the target", Value("main"),
            { { { "Still" }, 3 }, { {}, 2 } }, { 3, 7 }, 10 },
        { "otherwise an empty container is appended", Value("main"), { { { "Still" }, 3 } },
            { 3, 7 }, 10 },
        { "a longer layer gets an empty container of 0 s", Value("main"), { { { "Still" }, 12 } },
            { 12, 0 }, 12 },
        { "a place past the layers", Value("far"), { { { "Still" }, 3 } }, { 3 }, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeTies("fillDuration", c.target);
        document_->removeAllLayers();
        auto main = addLayer({ { { "Still" }, 6 }, { { "Still" }, 4 } });
        auto overlay = addLayer(c.overlay);
        authoring_.fillDurationsForLayers({ main, overlay }, opts_.get());
        EXPECT_EQ(durations(*overlay), c.expected);
        EXPECT_EQ(overlay->duration(), c.length);
        EXPECT_EQ(durations(*main), (Seconds { 6, 4 }));
    }
}

TEST_F(Durations, ALoneLayerLosesItsLeadingOffsetUnlessItHasATransition)
{
    const struct {
        const char* label;
        size_t layers;
        std::vector<Box> first;
        // Containers left in the first layer. The leading empty one goes only when the layer is
        // alone and that container has no transition.
        size_t left;
    } cases[] = {
        { "one layer", 1, { { {}, 2 }, { { "Still" }, 3 } }, 1 },
        { "the offset has a transition", 1, { { {}, 2, 0.5 }, { { "Still" }, 3 } }, 2 },
        { "no offset", 1, { { { "Still" }, 2 }, { { "Still" }, 3 } }, 2 },
        { "two layers", 2, { { {}, 2 }, { { "Still" }, 3 } }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<fnd::Ref<TPLayer>> layers { addLayer(c.first) };
        if (c.layers == 2)
            layers.push_back(addLayer({ { {}, 2 }, { { "Still" }, 3 } }));
        authoring_.checkForOffsetsForLayers(layers, nullptr);
        EXPECT_EQ(layers.front()->countOfEffectContainers(), c.left);
        // With two layers the offset places one against the other, so both must keep theirs.
        if (c.layers == 2)
            EXPECT_EQ(layers.back()->countOfEffectContainers(), 2u);
    }
    // An animated layer keeps its offset as a time in rather than as an empty container, and alone
    // it is brought back to 0.
    auto animated = TPLayerAnimatedSet::animatedLayer();
    animated->setTimeIn(4);
    authoring_.checkForOffsetsForLayers({ animated }, nullptr);
    EXPECT_EQ(animated->timeIn(), 0);
}

TEST_F(Durations, TheChronologicalListIsOldestFirstFromTheAssetManagerToo)
{
    give({ { "/p/2010.jpg", "2010-01-01 10:00" }, { "/p/1999.jpg", "1999-03-01 10:00" },
        { "/p/2005.jpg", "2005-07-01 10:00" } });
    // With no document set, the dates have to come from the asset manager.
    authoring_.setAuthoredDocument(nullptr);
    // The files go in neither oldest first nor newest first, so returning them in the given or the
    // reversed order would fail.
    EXPECT_EQ(plain(authoring_.chronologicalListOfFiles(
                  strings({ "/p/2010.jpg", "/p/1999.jpg", "/p/2005.jpg" }))),
        (std::vector<std::string> { "/p/1999.jpg", "/p/2005.jpg", "/p/2010.jpg" }));
}

} // namespace
