/*
 * Exercises an animated set by itself: the timing it computes, the plugs and keyframes it writes
 * into a model parallelizer, its reaction to container changes, and its archive. The usual path is
 * to show containers at positions, call updateContainer to work out durations and featuring times,
 * call insertIntoContainer, and then read the resulting plugs back by identifier. Expected numbers
 * come from a small description table built in memory, so they can be derived by hand; two tests
 * read the installed resource instead. The installed table is shared by the whole process, so the
 * archive test, which puts the fixture there, takes it out again at its end.
 */
#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSetDescriptions.hpp"

#include "TavoloProducer/document/tests/ProducerTestHost.hpp"
#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"
#include "testing/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>
#include <string>

namespace {

using fnd::Dictionary;
using fnd::Value;

fnd::Ref<Dictionary> table(std::initializer_list<std::pair<Value, Value>> entries)
{
    // Mutable, because featuring() still adds a key to the table after making it.
    return Dictionary::createMutable(entries);
}

// A small description table: "Ring" with formulas that name its attributes,
// a featuring preset "Zoom" for positions, an intro and an outro preset.
fnd::Ref<Dictionary> fixtureDescriptions()
{
    // The numbers expected below rest on these entries: the typical distance 3 gives the default z
    // travel and the set plug's z of -3, the radius 2 is substituted into formulas, and position 3
    // has its good time at 3 / 10 = 0.3.
    auto ring = table({
        { Value("typicalDistance"), Value(3.0) },
        { Value("timeForGoodPosition"), Value("positionIndex / 10") },
        { Value("defaultAttributes"), Value(table({ { Value("radius"), Value(2.0) } })) },
        { Value("setAnimationPaths"), Value(table({ { Value("rotationY"), Value("-360 * time") } })) },
        { Value("slideAnimationPaths"), Value(table({ { Value("positionX"), Value("radius * positionIndex + time") } })) },
        { Value("featuringAnimationPresets"),
            Value(table({ { Value("Zoom"),
                Value(table({ { Value("slideAnimationPaths"), Value(table({ { Value("positionZ"), Value("radius * time") } })) } })) } })) },
        { Value("introOutroAnimationPresets"),
            Value(table({ { Value("Fade"),
                Value(table({ { Value("noEaseInEaseOut"), Value(true) },
                    { Value("setAnimationPaths"), Value(table({ { Value("opacity"), Value("startPosition + time") } })) } })) } })) },
    });
    return table({ { Value("Ring"), Value(ring) } });
}

// Builds the featuring attributes of one position. In the tests below, flags 3 move the position's
// own plug forward and back, flags 5 move the whole set, and 8 and 16 add easing. Without a preset
// the key is left out, not stored empty, and the default z travel applies.
fnd::Ref<Dictionary> featuring(unsigned flags, const char* preset = nullptr)
{
    // The cast fixes the stored number as unsigned 64-bit, whichever Value constructors an
    // unsigned argument could match.
    auto attributes = table({ { Value(kTPAnimatedSetFeaturingAttributesFlags), Value(static_cast<uint64_t>(flags)) } });
    if (preset)
        attributes->setObject(Value(preset), Value(kTPAnimatedSetFeaturingAttributesAnimationPresetID));
    return attributes;
}

// A container whose single effect is bound to a new model effect container.
fnd::Ref<TPEffectContainer> boundContainer(TCMontage& montage)
{
    auto container = TPEffectContainer::effectContainer();
    container->addEffect(TPEffect::effectWithEffectID(fnd::String("Any")));
    container->setContainerEffect(montage.createEffectContainer());
    return container;
}

// A document with a parallelizer to insert sets into. The member order matters: `layer` is
// initialised from `host`, so `host` has to be declared first, and it is then also destroyed last.
struct SetOnModel {
    ProducerTestHost host;
    fnd::Ref<TCContainerParallelizer> layer = host.doc->montage()->createParallelizerContainer();
    std::vector<fnd::Ref<TPEffectContainer>> containers;

    // Containers pile up in `containers` over repeated calls, so an index counts from the first
    // container of the first set, not from the latest one. It follows the order of the list, not
    // the position: with positions 0 and 3, containers[1] is the one at position 3.
    fnd::Ref<TPAnimatedSet> setWith(std::initializer_list<std::pair<uint64_t, fnd::Ref<Dictionary>>> positions)
    {
        auto set = TPAnimatedSet::animatedSetWithID(fnd::String("Ring"), fixtureDescriptions().get());
        for (const auto& [position, attributes] : positions) {
            containers.push_back(boundContainer(*host.doc->montage()));
            // Null attributes show the container without featuring the position.
            set->showSlideAtPosition(containers.back(), position, attributes.get());
        }
        return set;
    }
};

// Returns the function keyframes of one animation path in the path's order. A missing path gives
// an empty result, so a test can check that no travel was written; keyframes of other kinds are
// skipped and do not count in the sizes expected below.
std::vector<fnd::Ref<TCAnimationKeyframeFunction>> functionKeyframes(TCPlug& plug, const char* key)
{
    std::vector<fnd::Ref<TCAnimationKeyframeFunction>> found;
    auto path = plug.animationPathForKey(fnd::String(key));
    if (!path)
        return found;
    for (const auto& keyframe : *path->orderedKeyframes())
        if (auto function = fnd::dynamicRefCast<TCAnimationKeyframeFunction>(keyframe))
            found.push_back(function);
    return found;
}

// A keyframe without a function reads as empty text, so the comparison fails instead of
// dereferencing nothing.
std::string textOf(const TCAnimationKeyframeFunction& keyframe) { return keyframe.function().value_or(fnd::String()).str(); }

} // namespace

// Travel between neighbouring featured positions takes 5 plus half the number of positions
// crossed, divided by the speed. Durations are read after updateContainer, which is therefore
// called again after each change of settings.
TEST(AnimatedSet, DurationsAndFeaturingTimesFollowTheTravelledIntervals)
{
    SetOnModel model;
    // Position 5 is shown but not featured, so the travel goes straight from 3 to 7 and counts
    // four positions, not two and two.
    auto set = model.setWith({ { 0, featuring(0) }, { 3, featuring(0) }, { 5, nullptr }, { 7, featuring(0) } });
    set->updateContainer();
    EXPECT_DOUBLE_EQ(set->mainDuration(), 13.5); // 0 + (5 + 3/2) + (5 + 4/2)
    EXPECT_DOUBLE_EQ(set->fullDuration(), 13.5);
    EXPECT_DOUBLE_EQ(set->featuringTimeForSlideAtPosition(3), 6); // 6.5 truncated
    EXPECT_DOUBLE_EQ(set->featuringTimeForSlideAtPosition(7), 13);
    EXPECT_DOUBLE_EQ(set->featuringTimeForSlideAtPosition(5), -1); // shown, not featured
    // Speed scales the time only: 13.5 / 4 = 3.375, while the number of intervals stays 13.5.
    set->setSpeed(4);
    set->updateContainer();
    EXPECT_DOUBLE_EQ(set->mainDuration(), 3.375);
    EXPECT_DOUBLE_EQ(set->totalNumberOfIntervals(), 13.5);

    // Each chosen preset adds 1 to the full duration; the main duration is unaffected.
    set->setIntroAnimationID(fnd::String("Fade"));
    set->updateContainer();
    EXPECT_DOUBLE_EQ(set->fullDuration(), 3.375 + 1);
    EXPECT_DOUBLE_EQ(set->introDuration(), 1);
    set->setIntroAnimationID(std::nullopt);
    set->setOutroAnimationID(fnd::String("Fade"));
    set->updateContainer();
    EXPECT_DOUBLE_EQ(set->fullDuration(), 3.375 + 1);
    EXPECT_DOUBLE_EQ(set->outroDuration(), 1);
    set->setIntroAnimationID(fnd::String("Fade"));
    set->updateContainer();
    EXPECT_DOUBLE_EQ(set->fullDuration(), 3.375 + 2);
    // The intro shifts the featuring time by 1, and the truncation comes before the division by
    // speed: 6.5 becomes 6, then 6 / 4 = 1.5, giving 2.5.
    EXPECT_DOUBLE_EQ(set->featuringTimeForSlideAtPosition(3), 1 + 6 / 4.0);

    // Pauses and animations: the shared first slide's pause and in-animation,
    // and the shared last slide's out-animation, are not counted.
    auto paused = model.setWith({ { 0, featuring(3) }, { 1, featuring(3) } });
    paused->setDefaultFeaturingDuration(2);
    paused->setDefaultFeaturingAnimationDuration(0.5);
    paused->updateContainer();
    // One travel of 5 + 1/2, two pauses of 2, and an in and an out animation of 0.5 for both
    // positions: 5.5 + 4 + 2 = 11.5.
    EXPECT_DOUBLE_EQ(paused->mainDuration(), 5.5 + 2 * 2 + 4 * 0.5);
    // The featuring time is the end of the position's pause. It adds up position 0's in-animation,
    // pause and out-animation, the travel truncated from 5.5 to 5, then position 1's in-animation
    // and pause: 10.5.
    EXPECT_DOUBLE_EQ(paused->featuringTimeForSlideAtPosition(1), 2 + 0.5 + 0.5 + 2 + 0.5 + 5);
    paused->setFirstSlideIsShared(true);
    paused->setLastSlideIsShared(true);
    paused->updateContainer();
    // What is left is the travel, the first position's out-animation, and the last position's
    // in-animation and pause: 5.5 + 0.5 + 0.5 + 2 = 8.5.
    EXPECT_DOUBLE_EQ(paused->mainDuration(), 5.5 + 2 + 2 * 0.5);
}

// Durations are divided by the speed and keyframe offsets are fractions of a duration, so zero or
// NaN in either place would spread into the model.
TEST(AnimatedSet, UnusableSpeedsAndEmptySetsDivideByNothing)
{
    lumtest::LogCapture log;
    SetOnModel model;
    auto set = model.setWith({ { 0, nullptr } });
    // Each value is refused with a log line and the earlier speed stays. NaN needs its own case
    // because every ordered comparison with it is false, so a plain "speed <= 0" test would let it
    // through.
    for (double speed : { 0.0, -1.0, std::nan("") })
        set->setSpeed(speed);
    EXPECT_EQ(set->speed(), 1.0);
    EXPECT_TRUE(log.count("Assert failure: animated set speed") > 0);
    set->updateContainer();
    // With nothing featured there is no travel and no pause. The set still gets a container and a
    // plug for its shown position, but that plug carries no animation.
    EXPECT_EQ(set->fullDuration(), 0);
    EXPECT_EQ(set->featuringTimeForSlideAtPosition(0), -1);
    set->insertIntoContainer(model.layer);
    ASSERT_NE(set->container(), nullptr);
    auto plug = set->container()->plugForID(fnd::String("Position 0"));
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(plug->countOfAnimationPaths(), 0u);

    // One featured position and nothing else: no main phase, no NaN keyframe.
    auto still = model.setWith({ { 2, featuring(3) } });
    // A single featured position has no neighbour to travel to, so the main phase is 0 long and a
    // fraction of it would be 0 / 0.
    still->updateContainer();
    still->insertIntoContainer(model.layer);
    for (const auto& path : still->container()->plugForID(fnd::String("Position 2"))->animationPaths())
        for (const auto& keyframe : path->keyframes())
            EXPECT_FALSE(std::isnan(keyframe->timeOffset()));
}

// Follows the set into the model: one plug in the layer for the set, holding the set's own
// parallelizer, and in that one plug for each position, holding the shown container.
TEST(AnimatedSet, InsertionBuildsOnePlugPerPositionAndTheSetPlug)
{
    SetOnModel model;
    auto set = model.setWith({ { 0, featuring(0) }, { 3, featuring(0) } });
    // The start time ends up as the set plug's time in; the plugs of the positions lie inside the
    // set's container.
    set->setStartTime(4);
    set->updateContainer();
    set->insertIntoContainer(model.layer);
    auto setPlug = model.layer->plugForID(set->setPlugID());
    ASSERT_NE(setPlug, nullptr);
    EXPECT_EQ(setPlug->container(), fnd::Ref<TCContainer>(set->container()));
    EXPECT_EQ(setPlug->timeIn(), 4);
    // The set is placed its distance away from the viewer's origin: typicalDistance 3 gives z =
    // -3.
    EXPECT_FLOAT_EQ(setPlug->zPosition(), -3);
    EXPECT_EQ(setPlug->mainDuration(), set->mainDuration());
    auto plug = set->container()->plugForID(fnd::String("Position 3"));
    ASSERT_NE(plug, nullptr);
    EXPECT_EQ(plug->container(), model.containers[1]->container());
    EXPECT_EQ(plug->size().width, 2);

    // Moves: the attribute and the position arrive as values, "time" stays;
    // the move to position 3 runs the formula time from 0 to its good time 0.3.
    auto moves = functionKeyframes(*plug, "positionX");
    ASSERT_EQ(moves.size(), 2u);
    // Built from "radius * positionIndex + time" with radius 2 and position 3. The formula time
    // ends at 0.3, so the move arrives at x = 6.3.
    EXPECT_EQ(textOf(*moves[1]), "(2.000000) * (3.000000) + time");
    EXPECT_DOUBLE_EQ(moves[1]->functionTimeOffset(), 0);
    EXPECT_NEAR(moves[1]->functionTimeFactor(), 0.3, 1e-12);
    EXPECT_NEAR(moves[1]->duration(), 1.0, 1e-12); // the whole main phase
    // The description's "rotationY" path is stored on the plug under the key "yRotationAngle", as
    // "positionZ" is stored under "zPosition".
    EXPECT_EQ(functionKeyframes(*setPlug, "yRotationAngle").size(), 2u);
}

// Compares the three ways of featuring in one set: own travel, travel of the whole set, and a
// named preset.
TEST(AnimatedSet, FeaturingWithoutPresetTravelsInZ)
{
    SetOnModel model;
    auto set = model.setWith({ { 0, featuring(3) }, { 2, featuring(5) }, { 4, featuring(3 | 8 | 16, "Zoom") } });
    // The animations need a duration of their own here, so that the forward and backward keyframes
    // have different time offsets.
    set->setDefaultFeaturingDuration(1);
    set->setDefaultFeaturingAnimationDuration(0.5);
    set->updateContainer();
    set->insertIntoContainer(model.layer);
    auto position0 = set->container()->plugForID(fnd::String("Position 0"));
    auto position2 = set->container()->plugForID(fnd::String("Position 2"));
    auto position4 = set->container()->plugForID(fnd::String("Position 4"));
    auto setPlug = model.layer->plugForID(set->setPlugID());

    // Flags 3 on a position: forward from 0 to the distance, then backwards.
    auto z = functionKeyframes(*position0, "zPosition");
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(textOf(*z[0]), "0.000000 + 3.000000 * time");
    EXPECT_EQ(z[0]->functionTimeFactor(), 1);
    EXPECT_EQ(textOf(*z[1]), "0.000000 + 3.000000 * time");
    // Offset 1 with factor -1 runs the formula's time from 1 down to 0, so the same text that took
    // z from 0 to 3 brings it back to 0.
    EXPECT_EQ(z[1]->functionTimeOffset(), 1);
    EXPECT_EQ(z[1]->functionTimeFactor(), -1);
    EXPECT_GT(z[1]->timeOffset(), z[0]->timeOffset());
    // Flags 5: one forward travel of the whole set, none of the position.
    auto setZ = functionKeyframes(*setPlug, "zPosition");
    ASSERT_EQ(setZ.size(), 1u);
    // The set starts from its resting z of -3, so its forward travel ends at -3 + 3 * 1 = 0.
    EXPECT_EQ(textOf(*setZ[0]), "-3.000000 + 3.000000 * time");
    EXPECT_TRUE(functionKeyframes(*position2, "zPosition").empty());
    // A named preset replaces the default travel, eased by flags 8 and 16.
    auto zoom = functionKeyframes(*position4, "zPosition");
    ASSERT_EQ(zoom.size(), 2u);
    // The text comes from the preset's "radius * time". The parentheses mark a substituted
    // variable; the default travel above has its numbers written without them.
    EXPECT_EQ(textOf(*zoom[0]), "(2.000000) * time");
    EXPECT_EQ(zoom[0]->innerEaseInControl(), 0.5);
    EXPECT_EQ(zoom[1]->innerEaseOutControl(), 0.5);
    EXPECT_EQ(zoom[1]->functionTimeFactor(), -1);
}

// "startPosition" is the first featured position for the intro and the last one for the outro,
// here 1 and 6.
TEST(AnimatedSet, IntroAndOutroPresetsGetTheirStartPositions)
{
    SetOnModel model;
    auto set = model.setWith({ { 1, featuring(0) }, { 6, featuring(0) } });
    // The fixture has a single intro and outro preset, so the expected choice does not depend on
    // the seed.
    TPRunRandom random(3);
    set->chooseAnIntroAnimation(random);
    set->chooseAnOutroAnimation(random);
    ASSERT_EQ(set->introAnimationID(), fnd::String("Fade"));
    set->updateContainer();
    set->insertIntoContainer(model.layer);
    auto opacity = functionKeyframes(*model.layer->plugForID(set->setPlugID()), "opacity");
    ASSERT_EQ(opacity.size(), 2u);
    std::vector<std::string> texts { textOf(*opacity[0]), textOf(*opacity[1]) };
    // Sorted so that the check does not rely on which of the two keyframes the path lists first.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts[0], "(1.000000) + time");
    EXPECT_EQ(texts[1], "(6.000000) + time");
    for (const auto& keyframe : opacity) {
        EXPECT_EQ(keyframe->duration(), 1.0);
        EXPECT_EQ(keyframe->innerEaseInControl(), 0); // "noEaseInEaseOut"
    }
}

// Covers an already inserted set: which later changes reach its plugs, and which containers it
// stops listening to.
TEST(AnimatedSet, FollowsContainerChangesAndForgetsReplacedContainers)
{
    SetOnModel model;
    auto set = model.setWith({ { 0, featuring(0) }, { 1, featuring(0) } });
    set->updateContainer();
    set->insertIntoContainer(model.layer);
    auto plug = set->container()->plugForID(fnd::String("Position 1"));
    auto shown = model.containers[1];
    auto replacement = model.host.doc->montage()->createEffectContainer();
    // The plug must take over the new model container at once, without another updateContainer or
    // insertion.
    shown->setContainerEffect(replacement);
    EXPECT_EQ(plug->container(), fnd::Ref<TCContainer>(replacement));

    // Replaced at the position: the old container no longer drives the plug.
    auto newcomer = boundContainer(*model.host.doc->montage());
    // The plug held here keeps `replacement` even after the newcomer is shown, so the check below
    // can tell whether the old container still reaches it.
    set->showSlideAtPosition(newcomer, 1, nullptr);
    shown->setContainerEffect(model.host.doc->montage()->createEffectContainer());
    EXPECT_EQ(plug->container(), fnd::Ref<TCContainer>(replacement));

    set->removeSlideAtPosition(0);
    // Position 1 is still featured although it was last shown with null attributes: null adds no
    // featuring entry, but it does not take away an earlier one.
    EXPECT_EQ(set->featuredSlidePositions(), std::vector<uint64_t> { 1 });
    EXPECT_EQ(set->featuringAttributes().size(), 1u);
    // Removal, unlike showing, is checked in the model directly: the position's plug is gone
    // without a new insertion.
    EXPECT_EQ(set->container()->plugForID(fnd::String("Position 0")), nullptr);
    set->removeAllSlides();
    EXPECT_TRUE(set->slides().empty());
}

// Decoding takes two steps: unarchiving restores the set's fields, and decodeFromSlides then links
// positions to containers by their index in the given list.
TEST(AnimatedSet, ArchiveKeepsTheStoredFieldsAndRestoresTheDescription)
{
    // Both the set made below and the decoded one get only an identifier, so they find their
    // description in the installed table.
    TPAnimatedSetDescriptions::install(fixtureDescriptions());
    auto layer = TPLayer::layer();
    for (int i = 0; i < 3; ++i)
        layer->addEffectContainer(TPEffectContainer::effectContainer());
    const auto& shown = layer->effectContainers();
    auto set = TPAnimatedSet::animatedSetWithID(fnd::String("Ring"));
    // Positions are shown out of order and do not match the container indices, so mixing up the
    // two would show in the checks. The temporary attributes live only until the call returns.
    set->showSlideAtPosition(shown[2], 4, featuring(3, "Zoom").get());
    set->showSlideAtPosition(shown[0], 0, nullptr);
    set->showSlideAtPosition(shown[1], 9, featuring(6).get());
    set->setSpeed(4);
    set->setStartTime(7);
    set->setDefaultFeaturingDuration(1);
    set->setDefaultFeaturingAnimationDuration(0.5);
    set->setFirstSlideIsShared(true);
    set->setEaseInEaseOutBetweenFeaturedSlides(true);
    set->setOutroAnimationID(fnd::String("Fade"));
    // The distance and the attributes are changed here to show that they are not archived: after
    // decoding they are the description's 3 and 2 again.
    set->setDistance(9);
    set->setAttributes(table({ { Value("radius"), Value(5.0) } }).get());
    set->updateContainer();

    auto data = fnd::KeyedArchiver::archivedDataWithRootObject(Value(set));
    ASSERT_NE(data, nullptr);
    auto decoded = fnd::KeyedUnarchiver::unarchive(*data, { &TPAnimatedSet::staticClass() }).as<TPAnimatedSet>();
    ASSERT_NE(decoded, nullptr);
    // The same containers are passed in the same order, since the archive refers to them by index.
    decoded->decodeFromSlides(shown);
    ASSERT_EQ(decoded->slides().size(), 3u);
    EXPECT_EQ(decoded->slides().at(4), shown[2]);
    EXPECT_EQ(decoded->slides().at(0), shown[0]);
    EXPECT_EQ(decoded->slides().at(9), shown[1]);
    EXPECT_EQ(decoded->featuredSlidePositions(), (std::vector<uint64_t> { 4, 9 }));
    EXPECT_EQ(decoded->featuringAttributes()[0]->objectForKey(Value("animationPresetID")).stringValue(), "Zoom");
    EXPECT_EQ(decoded->speed(), 4);
    EXPECT_EQ(decoded->startTime(), 7);
    EXPECT_EQ(decoded->defaultFeaturingDuration(), 1);
    EXPECT_EQ(decoded->defaultFeaturingAnimationDuration(), 0.5);
    EXPECT_TRUE(decoded->firstSlideIsShared());
    EXPECT_FALSE(decoded->lastSlideIsShared());
    EXPECT_TRUE(decoded->easeInEaseOutBetweenFeaturedSlides());
    EXPECT_FALSE(decoded->introAnimationID());
    EXPECT_EQ(decoded->outroAnimationID(), fnd::String("Fade"));
    EXPECT_EQ(decoded->distance(), 3); // the description's again
    EXPECT_EQ(decoded->attributes()->objectForKey(Value("radius")).doubleValue(), 2.0);
    EXPECT_DOUBLE_EQ(decoded->fullDuration(), set->fullDuration());

    // Fewer containers than the archive names: the missing one's position
    // and its featuring entry are dropped together, with a log line.
    lumtest::LogCapture log;
    // Decoded again from the same data, because the first result is already linked to its
    // containers.
    auto shorter = fnd::KeyedUnarchiver::unarchive(*data, { &TPAnimatedSet::staticClass() }).as<TPAnimatedSet>();
    // Position 4 refers to index 2, which is out of range for two containers. Positions 0 and 9
    // refer to indices 0 and 1 and survive, so one featuring entry is left.
    shorter->decodeFromSlides({ shown[0], shown[1] });
    EXPECT_EQ(shorter->slides().size(), 2u);
    EXPECT_EQ(shorter->featuredSlidePositions(), std::vector<uint64_t> { 9 });
    EXPECT_EQ(shorter->featuringAttributes().size(), 1u);
    EXPECT_TRUE(log.count("position 4 names container 2 of 2, dropped") > 0);
    decoded->removeAllSlides();
    shorter->removeAllSlides();
    set->removeAllSlides();
    // Removes the fixture so that later tests read the resource again on first use.
    TPAnimatedSetDescriptions::install(nullptr);
}

// Neither set has a description, so the different results come from the identifier alone: "Sphere"
// has coordinates for its positions, and another kind answers 0.
TEST(AnimatedSet, SphereCoordinatesComeFromTheFixedTables)
{
    auto sphere = TPAnimatedSet::animatedSetWithID(fnd::String("Sphere"), nullptr);
    auto other = TPAnimatedSet::animatedSetWithID(fnd::String("Cube"), nullptr);
    for (uint64_t p = 0; p < 12; ++p) {
        sphere->showSlideAtPosition(TPEffectContainer::effectContainer(), p, nullptr);
        other->showSlideAtPosition(TPEffectContainer::effectContainer(), p, nullptr);
    }
    EXPECT_DOUBLE_EQ(sphere->time1OfGoodPositionForPosition(3), 0.5);
    EXPECT_DOUBLE_EQ(sphere->time1OfGoodPositionForPosition(8), 2.0 / 3);
    EXPECT_DOUBLE_EQ(sphere->time2OfGoodPositionForPosition(3), 0.5);
    EXPECT_DOUBLE_EQ(sphere->time2OfGoodPositionForPosition(8), 1.0 / 6);
    EXPECT_EQ(other->time1OfGoodPositionForPosition(3), 0);
    EXPECT_EQ(other->time2OfGoodPositionForPosition(8), 0);
}

TEST(AnimatedSet, TheInstalledResourceDescribesTheNamedKinds)
{
    auto descriptions = TPAnimatedSetDescriptions::shared();
    for (const char* kind : { "Cube", "Moebius", "Sphere", "HorizontalChain", "VerticalChain" }) {
        auto set = TPAnimatedSet::animatedSetWithID(fnd::String(kind), descriptions.get());
        EXPECT_GT(set->distance(), 0) << kind;
        auto presets = set->setDescription()->objectForKey(Value("featuringAnimationPresets")).asDictionary();
        ASSERT_NE(presets, nullptr) << kind;
        EXPECT_TRUE(presets->objectForKey(Value("Zoom")).asDictionary()) << kind;

        // Written into a model with every preset in use, the formulas name
        // nothing but the renderer's "time" and functions: each other name
        // is a variable the set replaced by its value.
        SetOnModel model;
        // Positions 0, 2 and 4 are featured and 1, 3 and 5 only shown. Position 4 moves the whole
        // set and the others their own plugs, so the preset is written to both sorts of plug.
        for (uint64_t p = 0; p < 6; ++p) {
            model.containers.push_back(boundContainer(*model.host.doc->montage()));
            const bool featured = p % 2 == 0;
            set->showSlideAtPosition(model.containers.back(), p, featured ? featuring(p == 4 ? 5 : 3, "Zoom").get() : nullptr);
        }
        set->setIntroAnimationID(fnd::String("Recede"));
        set->setOutroAnimationID(fnd::String("Fade"));
        set->setDefaultFeaturingDuration(1);
        set->setDefaultFeaturingAnimationDuration(0.5);
        set->updateContainer();
        set->insertIntoContainer(model.layer);
        std::vector<fnd::Ref<TCPlugParallel>> plugs = set->container()->plugs();
        // The set's own plug lies in the layer, not in the set's container, so it is added by hand
        // to have its formulas checked too.
        plugs.push_back(model.layer->plugForID(set->setPlugID()));
        size_t formulas = 0;
        for (const auto& plug : plugs) {
            ASSERT_NE(plug, nullptr) << kind;
            for (const auto& path : plug->animationPaths())
                for (const auto& keyframe : path->keyframes())
                    if (auto function = fnd::dynamicRefCast<TCAnimationKeyframeFunction>(keyframe)) {
                        ++formulas;
                        const std::string text = textOf(*function);
                        // Matches identifiers only; plain decimal numbers such as 2.000000 contain
                        // no letter and are passed over.
                        static const std::regex name("[A-Za-z_][A-Za-z0-9_]*");
                        for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
                            EXPECT_TRUE(it->str() == "time" || it->str() == "sin" || it->str() == "cos") << kind << ": " << text;
                    }
        }
        // Guards against an empty pass: without any formula the loop above would check nothing.
        EXPECT_GT(formulas, 0u) << kind;
        // `set` is declared before `model` and so outlives it; emptying it here lets go of the
        // containers while their document still exists.
        set->removeAllSlides();
    }
}

// Several first uses of the table at once must all end up with the same complete description.
TEST(AnimatedSetDescriptions, SetsMadeAtOnceOnSeveralThreadsShareOneTable)
{
    TPAnimatedSetDescriptions::install(nullptr); // read again on first use
    constexpr int kThreads = 4;
    // Sized before the threads start, so that each one writes only its own element and the vector
    // never reallocates under them.
    std::vector<fnd::Ref<TPAnimatedSet>> sets(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&sets, i] { sets[i] = TPAnimatedSet::animatedSetWithID(fnd::String("Cube")); });
    // Joining comes before any read of `sets`; it also makes the writes of the threads visible
    // here.
    for (auto& thread : threads)
        thread.join();
    const auto shared = TPAnimatedSetDescriptions::shared();
    for (const auto& set : sets) {
        EXPECT_EQ(set->distance(), sets[0]->distance());
        EXPECT_TRUE(set->setDescription()->isEqual(*shared->objectForKey(Value("Cube")).asDictionary()));
    }
}
