// Fitting layers to the soundtrack: the proportional fit, the fit by whole
// beat intervals, the beat alignment of the containers' phases and
// transitions, and the gate between the two fits. Layers live in the
// fixture's document (safe timing on, as a new document has it).
#include "TavoloProducer/authoring/fitting/TPFitting.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/tests/AuthoringDocumentFixture.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using authtest::AuthoredDocument;
using fnd::String;
using fnd::Value;

/// One container: its effect's phases (none: an empty container lasting
/// `main`) and its outgoing transition (0: none).
struct Box {
    double in, main, out;
    double transition = 0;
    std::string effect = "Slide";
    bool empty = false;
    std::string transitionID = "Dissolve";
};

std::vector<double> uniformBeats(double step, double end)
{
    std::vector<double> beats;
    for (int k = 0; k * step <= end + 1e-9; ++k)
        beats.push_back(k * step);
    return beats;
}

class Fitting : public AuthoredDocument {
protected:
    void SetUp() override
    {
        AuthoredDocument::SetUp();
        TPTransitionManager::releaseSharedManager();
    }
    void TearDown() override
    {
        TPTransitionManager::releaseSharedManager();
        AuthoredDocument::TearDown();
    }

    fnd::Ref<TPLayer> layerOf(const std::vector<Box>& boxes)
    {
        auto layer = TPLayer::layer();
        document_->addLayer(layer);
        std::vector<fnd::Ref<TPEffectContainer>> containers;
        for (const Box& box : boxes) {
            auto container = TPEffectContainer::effectContainer();
            if (box.empty) {
                container->setDuration(box.main);
            } else {
                auto effect = TPEffect::effectWithEffectID(String(box.effect));
                effect->setPhaseInDuration(box.in);
                effect->setMainDuration(box.main);
                effect->setPhaseOutDuration(box.out);
                container->addEffect(effect);
            }
            if (box.transition > 0) {
                auto transition
                    = TPTransition::transitionWithTransitionID(String(box.transitionID));
                transition->setDuration(box.transition);
                container->setTransition(transition);
            }
            containers.push_back(container);
        }
        layer->addEffectContainers(containers);
        return layer;
    }

    using Entries = std::vector<std::pair<Value, Value>>;
    static fnd::Ref<fnd::Dictionary> options(double audio, const Entries& more = {})
    {
        auto options = fnd::Dictionary::createMutable();
        for (const auto& [key, value] : more)
            options->setObject(value, key);
        options->setObject(Value(audio), Value(kTPAuthoringAudioDuration));
        return options;
    }

    static std::vector<double> durations(const TPLayer& layer)
    {
        std::vector<double> out;
        for (const auto& container : layer.effectContainers())
            out.push_back(container->duration());
        return out;
    }
    static std::vector<double> transitions(const TPLayer& layer)
    {
        std::vector<double> out;
        for (const auto& container : layer.effectContainers())
            out.push_back(container->outroTransitionDuration());
        return out;
    }
    static TPEffect& effectOf(const TPLayer& layer, size_t index)
    {
        return *layer.effectContainers()[index]->effects().front();
    }
};

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "element " << i;
}

// Transitions summing to 10 s against 5 s of audio are halved (at least the
// minimum); each container then lasts its two transitions (the first its
// own twice when the last one has a transition), at least its minimum.
TEST_F(Fitting, TransitionsLongerThanTheAudioShrinkInProportion)
{
    // (Safe timing keeps the first transition within the second container's room, 9 - 6 s.)
    const std::vector<Box> open { { 0, 6, 0, 4 }, { 0, 9, 0, 6 }, { 0, 5, 0 } };
    const std::vector<Box> looped { { 0, 6, 0, 4 }, { 0, 8, 0, 4 }, { 0, 5, 0, 2 } };
    const struct {
        const char* label;
        const std::vector<Box>& boxes;
        double minimumTransition, minimumEffect;
        std::vector<double> transitions, durations;
    } cases[] = {
        { "halved", open, 0, 0, { 2, 3, 0 }, { 2, 5, 3 } },
        { "with a loop transition", looped, 0, 0, { 2, 2, 1 }, { 4, 4, 3 } },
        { "at least the minimum transition", open, 2.5, 0, { 2.5, 3, 0 }, { 2.5, 5.5, 3 } },
        { "at least the minimum effect", open, 0, 6, { 2, 3, 0 }, { 6, 6, 6 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto layer = layerOf(c.boxes);
        authoring_.scaleLayerToMatchAudio(*layer,
            options(5,
                { { Value(kTPAuthoringMinimumTransitionDuration), Value(c.minimumTransition) },
                    { Value(kTPAuthoringMinimumEffectDuration), Value(c.minimumEffect) } })
                .get());
        expectNear(transitions(*layer), c.transitions);
        expectNear(durations(*layer), c.durations);
    }
}

// The empty offset container and the outro container (outro not scaled)
// keep their durations; the containers between them take up the rest.
TEST_F(Fitting, ProportionalFitHoldsTheOffsetAndOutroContainers)
{
    const std::vector<Box> boxes { { 0, 1.5, 0, 0, "", true }, { 0, 4, 0 }, { 0, 6, 0 },
        { 0, 3, 0, 0, "Outro" } };
    const struct {
        bool scaleOutro;
        std::vector<double> durations;
    } cases[] = {
        { false, { 1.5, 8, 12, 3 } },
        { true, { 1.5, 4 * 23.0 / 13, 6 * 23.0 / 13, 3 * 23.0 / 13 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scaleOutro);
        auto layer = layerOf(boxes);
        ASSERT_DOUBLE_EQ(layer->duration(), 14.5);
        authoring_.scaleLayerToMatchAudio(*layer,
            options(24.5,
                { { Value(kTPAuthoringOutroEffectID), Value("Outro/Slow") },
                    { Value(kTPAuthoringScaleOutroEffect), Value(c.scaleOutro) } })
                .get());
        expectNear(durations(*layer), c.durations);
        EXPECT_NEAR(layer->duration(), 24.5, 1e-9);
    }
}

TEST_F(Fitting, ALayerAsLongAsTheAudioIsLeftAlone)
{
    auto layer = layerOf({ { 0, 4, 0, 1 }, { 0, 5, 0 } });
    ASSERT_DOUBLE_EQ(layer->duration(), 8);
    const auto beats = uniformBeats(1, 8);
    authoring_.scaleLayerToMatchAudio(*layer, options(8).get());
    authoring_.scaleLayerToMatchAudioWithBeats(*layer, beats, options(8).get());
    EXPECT_EQ(durations(*layer), (std::vector<double> { 4, 5 }));
    EXPECT_EQ(transitions(*layer), (std::vector<double> { 1, 0 }));
}

// Nothing to divide by: scaled containers lasting 0 s in the proportional
// fit, no containers in the fit by beats. Without audio, no fit at all.
TEST_F(Fitting, FitsWithNothingToDivideByLeaveTheLayerUnchanged)
{
    auto zero = layerOf({ { 0, 2, 0, 0, "", true }, { 0, 0, 0 }, { 0, 3, 0, 0, "", true } });
    authoring_.scaleLayerToMatchAudio(
        *zero, options(8, { { Value(kTPAuthoringMinimumEffectDuration), Value(1.0) } }).get());
    EXPECT_EQ(durations(*zero), (std::vector<double> { 2, 0, 3 }));

    auto empty = layerOf({});
    empty->setDuration(7);
    for (double audio : { 10.0, 5.0 }) {
        authoring_.scaleLayerToMatchAudioWithBeats(
            *empty, uniformBeats(1, 10), options(audio).get());
        EXPECT_EQ(empty->duration(), 7);
    }

    auto plain = layerOf({ { 0, 4, 0, 1 }, { 0, 5, 0 } });
    for (double audio : { -1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 1e300 }) {
        authoring_.scaleLayerToMatchAudio(*plain, options(audio).get());
        authoring_.scaleLayerToMatchAudioWithBeats(
            *plain, uniformBeats(1, 10), options(audio).get());
    }
    EXPECT_EQ(durations(*plain), (std::vector<double> { 4, 5 }));
    EXPECT_EQ(transitions(*plain), (std::vector<double> { 1, 0 }));
}

// Minimum durations beyond any show (here near the largest double, whose
// sum over two containers is infinite) count as absent.
TEST_F(Fitting, AbsurdMinimumsCountAsAbsent)
{
    auto layer = layerOf({ { 0, 4, 0, 1 }, { 0, 5, 0 } });
    authoring_.scaleLayerToMatchAudio(*layer,
        options(16,
            { { Value(kTPAuthoringMinimumEffectDuration), Value(1.5e308) },
                { Value(kTPAuthoringMinimumTransitionDuration), Value(-1.7e308) } })
            .get());
    expectNear(durations(*layer), { 4 * 17.0 / 9, 5 * 17.0 / 9 });
    EXPECT_NEAR(layer->duration(), 16, 1e-9);
}

// Each pass moves one container's end by the beat interval there: shortest
// first when lengthening, longest first when shortening, where passes
// beyond the containers go to the first ones again (5 passes over A, B, C
// treat A, B, C, A, B; 10 passes repeat that list of five).
TEST_F(Fitting, FittingByBeatsCyclesThroughTheContainers)
{
    const struct {
        const char* label;
        std::vector<Box> boxes;
        std::vector<double> beats;
        double audio;
        std::vector<double> durations;
    } cases[] = {
        { "lengthening, 5 passes", { { 0, 1, 0 }, { 0, 2, 0 }, { 0, 3, 0 } }, uniformBeats(1, 10),
            10, { 3, 4, 4 } },
        { "shortening, 5 passes", { { 0, 9, 0 }, { 0, 8, 0 }, { 0, 7, 0 } }, uniformBeats(1, 20),
            19.5, { 7, 6, 6 } },
        { "shortening, 10 passes", { { 0, 9, 0 }, { 0, 8, 0 }, { 0, 7, 0 } }, uniformBeats(1, 20),
            14.5, { 5, 4, 5 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto layer = layerOf(c.boxes);
        authoring_.scaleLayerToMatchAudioWithBeats(*layer, c.beats, options(c.audio).get());
        expectNear(durations(*layer), c.durations);
    }
}

// The transition out of a container ending on beat 4 snaps to 1 s (the
// distance to the beat before) only when that is within 0.1 + 0.4 x its
// beat strength (0.375 by default) of its length and not below the minimum.
TEST_F(Fitting, ATransitionSnapsToABeatOnlyWithinItsTolerance)
{
    cattest::writeBundle(user_, TCEffectLibrary::kTransitions, "Strong",
        cattest::dictValue({ { String("beatStrength"), 1.0 } }));
    TPTransitionManager::releaseSharedManager();
    const struct {
        const char* label;
        double outro;
        std::string transitionID;
        Entries more;
        double expected;
    } cases[] = {
        { "within 0.25", 1.2, "Dissolve", {}, 1.0 },
        { "beyond 0.25", 1.4, "Dissolve", {}, 1.4 },
        { "within 0.5 for a strong transition", 1.4, "Strong", {}, 1.0 },
        { "locked", 1.2, "Dissolve", { { Value(kTPAuthoringLockTransitionDuration), Value(true) } },
            1.2 },
        { "below the minimum", 1.2, "Dissolve",
            { { Value(kTPAuthoringMinimumTransitionDuration), Value(1.1) } }, 1.2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto layer
            = layerOf({ { 0, 4.3, 0, c.outro, "Slide", false, c.transitionID }, { 0, 5, 0 } });
        authoring_.beatAlignEffectContainers(
            layer->effectContainers(), uniformBeats(1, 20), options(20, c.more).get());
        EXPECT_NEAR(layer->effectContainers()[0]->outroTransitionDuration(), c.expected, 1e-9);
        EXPECT_NEAR(effectOf(*layer, 0).mainDuration(), 4, 1e-9);
    }
}

// The second container starts at 2.6 s, off the beats: without a phase-in
// its effect starts with the container; with one, the phase-in ends on a beat.
TEST_F(Fitting, AnEffectWithoutPhaseInKeepsItsStart)
{
    const struct {
        Box second;
        double in, main;
    } cases[] = {
        { { 0, 2.0, 0 }, 0, 2.4 }, // the main phase ends on beat 5
        { { 0.7, 1.3, 0 }, 0.4, 1.0 }, // phase-in ends on beat 3, main on 4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto layer = layerOf({ { 0, 3, 0, 0.4 }, c.second });
        ASSERT_DOUBLE_EQ(layer->effectContainers()[1]->startTime(), 2.6);
        authoring_.beatAlignEffectContainers(
            layer->effectContainers(), uniformBeats(1, 20), options(20).get());
        EXPECT_NEAR(layer->effectContainers()[0]->outroTransitionDuration(), 0.4, 1e-9);
        EXPECT_NEAR(layer->effectContainers()[1]->startTime(), 2.6, 1e-9);
        EXPECT_NEAR(effectOf(*layer, 1).phaseInDuration(), c.in, 1e-9);
        EXPECT_NEAR(effectOf(*layer, 1).mainDuration(), c.main, 1e-9);
    }
}

TEST_F(Fitting, MatchedPhasesAreTheContainersTransitions)
{
    auto layer = layerOf({ { 0.5, 3, 0.5, 1 }, { 0.3, 4, 0.3, 0.6 }, { 0.2, 3, 0.2 } });
    authoring_.beatAlignEffectContainers(layer->effectContainers(), uniformBeats(0.5, 30),
        options(30, { { Value(kTPAuthoringMatchPhasesWithTransition), Value(true) } }).get());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& container = *layer->effectContainers()[i];
        EXPECT_DOUBLE_EQ(
            effectOf(*layer, i).phaseInDuration(), container.introTransitionDuration());
        EXPECT_DOUBLE_EQ(
            effectOf(*layer, i).phaseOutDuration(), container.outroTransitionDuration());
    }
}

TEST_F(Fitting, ASnapOnTheLastBeatEndsTheAlignment)
{
    auto layer = layerOf({ { 0, 3.2, 0 }, { 0, 3.4, 0 }, { 0, 2.2, 0 } });
    authoring_.beatAlignEffectContainers(
        layer->effectContainers(), uniformBeats(1, 6), options(6).get());
    expectNear(durations(*layer), { 3, 3.4, 2.2 });
}

// Kept as the system has it: beats per second against seconds.
TEST_F(Fitting, TheGateComparesBeatsPerSecondWithSeconds)
{
    const struct {
        size_t containers, beats;
        double audio;
        bool byBeats;
    } cases[] = {
        { 3, 20, 10, true }, // 2 beats per second > 2 s - 0.5 s
        { 3, 15, 10, false }, // 1.5 is not greater than 1.5
        { 10, 20, 10, false }, // not fewer containers than half the beats
        { 3, 20, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beats);
        EXPECT_EQ(tpfitting::canFitByBeats(c.containers, c.beats, c.audio, 2, 0.5), c.byBeats);
    }
}

// Aligned and fitted, the layer ends with the audio. At 2 beats per second
// (gate open) it is fitted by whole beats, so its containers start and end
// on beats, where a proportional fit would give 3.23 s, 4.04 s and 3.23 s;
// at 1.4 beats per second it is fitted in proportion.
TEST_F(Fitting, ABeatAlignedLayerEndsWithTheAudio)
{
    for (double step : { 0.5, 10.0 / 14 }) {
        SCOPED_TRACE(step);
        auto layer = layerOf({ { 0, 2, 0 }, { 0, 2.3, 0, 0.5 }, { 0, 1.9, 0 } });
        authoring_.beatAlignLayer(*layer, uniformBeats(step, 10),
            options(10,
                { { Value(kTPAuthoringAudioScalingMode), Value(1) },
                    { Value(kTPAuthoringMinimumEffectDuration), Value(2.0) },
                    { Value(kTPAuthoringMinimumTransitionDuration), Value(0.5) } })
                .get());
        EXPECT_NEAR(layer->duration(), 10, 1e-9);
        for (const auto& container : layer->effectContainers()) {
            EXPECT_GE(container->duration(), 2 - 1e-9);
            if (step == 0.5)
                for (double t : { container->startTime(), container->duration() })
                    EXPECT_NEAR(std::remainder(t, step), 0, 1e-9) << t;
        }
    }
}

} // namespace
