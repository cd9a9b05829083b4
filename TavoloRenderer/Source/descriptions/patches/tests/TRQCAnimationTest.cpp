// Animation patches and the animation manager: references prepared into the
// box, inline references, typing of model paths, the evaluation time and
// the animations of filter presets.

#include "TavoloRenderer/Source/descriptions/patches/TRAnimationManager.hpp"
#include "TavoloRenderer/Source/descriptions/tests/TRLibraryFixture.hpp"

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "ci/Vector.hpp"
#include "fnd/Array.hpp"
#include "qc/Context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using fnd::String;
using fnd::Value;

namespace {

fnd::Ref<fnd::Dictionary> trDict(std::initializer_list<std::pair<Value, Value>> entries)
{
    return fnd::Dictionary::create(entries);
}

fnd::Ref<fnd::Array> trArray(std::initializer_list<Value> values) { return fnd::Array::create(values); }

// Fixture that writes a small animation library and creates a manager from it. The stored values
// run from 0 to 1, so a reference's boxMin and boxMax act as the ends of the real range: result =
// boxMin + value × (boxMax − boxMin).
class AnimationLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME has to be set, because a path can't be made from a null pointer.
        folder_ = fs::path(std::getenv("HOME")) / "animations" / "WendlowSlideshow";
        // The folder must exist before the plist is written. A folder left by an earlier test is
        // no error here.
        fs::create_directories(folder_);
        // One entry for each kind of value: Ramp names no valueType and is treated as scalar,
        // Slide holds points, Move holds vectors, and Tint holds colours, which the manager turns
        // down. Points, vectors and colours are stored as strings.
        trtest::writePlist(folder_ / "AnimationDescriptions.plist",
            Value(trDict({
                { String("Ramp"), Value(trDict({ { String("keyTimes"), Value(trArray({ 0, 1 })) },
                                      { String("values"), Value(trArray({ 0, 1 })) } })) },
                { String("Slide"), Value(trDict({ { String("valueType"), String("2DPath") },
                                       { String("keyTimes"), Value(trArray({ 0, 1 })) },
                                       { String("values"), Value(trArray({ String("{0, 0}"), String("{1, 0.5}") })) } })) },
                { String("Move"), Value(trDict({ { String("valueType"), String("vector") },
                                      { String("keyTimes"), Value(trArray({ 0, 1 })) },
                                      { String("values"), Value(trArray({ String("[0 0 0]"), String("[1 0.5 1]") })) } })) },
                { String("Tint"), Value(trDict({ { String("valueType"), String("color") },
                                      { String("keyTimes"), Value(trArray({ 0, 1 })) },
                                      { String("values"), Value(trArray({ String("0 0 0 1"), String("1 1 1 1") })) } })) },
            })));
        // Created after the plist is written, so that the four entries are there to be found.
        manager_ = TRAnimationManager::createWithLibraryFolders({ String(folder_.string()) });
    }
    fs::path folder_;
    fnd::Ref<TRAnimationManager> manager_;
};

TEST_F(AnimationLibrary, ScalarReferenceIsMappedIntoItsBox)
{
    auto reference = trDict({ { String("animationID"), String("Ramp") }, { String("boxMin"), 2 }, { String("boxMax"), 4 } });
    auto patch = manager_->animationWithDescription(*reference);
    ASSERT_TRUE(fnd::dynamicRefCast<TRQCAnimationScalar>(patch));
    // The mapping is already done in the patch's own description, before any execution: 0 becomes
    // 2 + 0 × 2 = 2 and 1 becomes 2 + 1 × 2 = 4.
    auto values = patch->animationDescription()->objectForKey(Value("values")).asArray();
    ASSERT_EQ(values->count(), 2u);
    EXPECT_DOUBLE_EQ(values->objectAtIndex(0).doubleValue(), 2);
    EXPECT_DOUBLE_EQ(values->objectAtIndex(1).doubleValue(), 4);

    // Without one bound there is nothing to animate.
    auto open = trDict({ { String("animationID"), String("Ramp") }, { String("boxMin"), 2 } });
    EXPECT_FALSE(manager_->animationWithDescription(*open));
}

TEST_F(AnimationLibrary, PointAndVectorReferencesMapEachComponent)
{
    auto slide = manager_->animationWithDescription(*trDict({ { String("animationID"), String("Slide") },
        { String("boxMin"), String("{10, 20}") }, { String("boxMax"), String("{30, 60}") } }));
    ASSERT_TRUE(fnd::dynamicRefCast<TRQCAnimation2DPath>(slide));
    auto points = slide->animationDescription()->objectForKey(Value("values")).asArray();
    // Mapped points are kept as strings, as in the library, so they're parsed back before
    // comparing.
    fnd::Point end = fnd::pointFromString(points->objectAtIndex(1).asString().utf8());
    EXPECT_FLOAT_EQ(float(end.x), 30); // 20 × 1 + 10
    EXPECT_FLOAT_EQ(float(end.y), 40); // 40 × 0.5 + 20

    auto move = manager_->animationWithDescription(*trDict({ { String("animationID"), String("Move") },
        { String("boxMin"), String("[0 10 100]") }, { String("boxMax"), String("[2 20 300]") } }));
    ASSERT_TRUE(fnd::dynamicRefCast<TRQCAnimationVector>(move));
    auto vectors = move->animationDescription()->objectForKey(Value("values")).asArray();
    auto last = ci::Vector::vectorWithString(vectors->objectAtIndex(1).asString().utf8());
    ASSERT_EQ(last->count(), 3u);
    // The last key [1 0.5 1] is mapped component by component: 2 × 1 + 0 = 2, 10 × 0.5 + 10 = 15
    // and 200 × 1 + 100 = 300.
    EXPECT_FLOAT_EQ(float(last->X()), 2);
    EXPECT_FLOAT_EQ(float(last->Y()), 15);
    EXPECT_FLOAT_EQ(float(last->Z()), 300);
}

TEST_F(AnimationLibrary, InlineUnknownAndUnsupportedReferences)
{
    // With no animationID the reference is itself the description. It needs no box, and its values
    // 5 and 7 are kept as they are.
    auto inline_ = trDict({ { String("keyTimes"), Value(trArray({ 0, 1 })) }, { String("values"), Value(trArray({ 5, 7 })) } });
    auto patch = manager_->animationWithDescription(*inline_);
    ASSERT_TRUE(fnd::dynamicRefCast<TRQCAnimationScalar>(patch));
    EXPECT_EQ(patch->animationDescription()->objectForKey(Value("values")).asArray()->objectAtIndex(1).doubleValue(), 7);

    // Capture starts after the inline case, so the count covers only the lookups below.
    trtest::LogCapture log;
    EXPECT_FALSE(manager_->animationWithDescription(*trDict({ { String("animationID"), String("Nope") } })));
    EXPECT_EQ(log.count("Unknown animation ID 'Nope'"), 1u);
    // Tint is known and both bounds are given, so it's the color type that leaves this reference
    // without a patch.
    EXPECT_FALSE(manager_->animationWithDescription(*trDict({ { String("animationID"), String("Tint") },
        { String("boxMin"), String("0 0 0 1") }, { String("boxMax"), String("1 1 1 1") } })));
    // An inline description with key times but no values gives no patch either.
    EXPECT_FALSE(manager_->animationWithDescription(*trDict({ { String("keyTimes"), Value(trArray({ 0 })) } })));
}

TEST(TRQCAnimation, ModelPathsAreTypedByTheirKeyframes)
{
    // No library folder is needed, since a model path carries its own keyframes.
    auto manager = TRAnimationManager::createWithLibraryFolders({});
    auto points = fnd::make<TCAnimationPath>();
    points->createKeyframeWithPoint({ 0, 0 }, 0);
    points->createKeyframeWithPoint({ 1, 1 }, 1);
    // Point keyframes select the 2D patch, which publishes x and y on separate ports so that each
    // can drive its own input.
    auto patch = manager->animationWithAnimationPath(points);
    ASSERT_TRUE(fnd::dynamicRefCast<TRQCAnimation2DPath>(patch));
    EXPECT_TRUE(patch->portForKey("outputXPort"));
    EXPECT_TRUE(patch->portForKey("outputYPort"));

    auto scalars = fnd::make<TCAnimationPath>();
    // A single keyframe is enough to type the path as scalar.
    scalars->createKeyframeWithScalar(1, 0);
    EXPECT_TRUE(fnd::dynamicRefCast<TRQCAnimationScalar>(manager->animationWithAnimationPath(scalars)));
    auto functions = fnd::make<TCAnimationPath>();
    // Function keyframes, a path with no keyframes and a null path all answer null, so callers
    // must check the result before using it.
    functions->createKeyframeWithFunction(String("time"), 0, 0, 1);
    EXPECT_FALSE(manager->animationWithAnimationPath(functions));
    EXPECT_FALSE(manager->animationWithAnimationPath(fnd::make<TCAnimationPath>()));
    EXPECT_FALSE(manager->animationWithAnimationPath(nullptr));
}

TEST(TRQCAnimation, EvaluatesAtPatchTimeOverDuration)
{
    // Key times are fractions of the duration, not seconds.
    auto description = trDict({ { String("keyTimes"), Value(trArray({ 0, 1 })) }, { String("values"), Value(trArray({ 0, 100 })) } });
    auto patch = TRQCAnimationScalar::createForTavoloWithDescription(description);
    auto context = qc::Context::create();
    patch->setDuration(10);
    // Time 5 over duration 10 gives 0.5, and so half of the way from 0 to 100.
    patch->execute(*context, 5, {});
    EXPECT_NEAR(patch->outputNumberPort()->doubleValue(), 50, 1e-4);

    // A duration not set yet (or negative) evaluates at the start, never NaN.
    for (double duration : { 0.0, -3.0 }) {
        // The run above left 50 on the port, so reading 0 shows that execute wrote a new value
        // instead of keeping the old one. Dividing by these durations would give infinity for 0
        // and about −1.67 for −3.
        patch->setDuration(duration);
        EXPECT_TRUE(patch->execute(*context, 5, {}));
        EXPECT_EQ(patch->outputNumberPort()->doubleValue(), 0) << duration;
    }
}

TEST(TRQCAnimation, PatchesByClassNamePublishDefaults)
{
    auto context = qc::Context::create();
    // Patches created this way have been given neither a description nor a duration, yet execute
    // must still succeed, as it would for a patch just created by name.
    auto scalar = TRQCAnimationScalar::createWithIdentifier();
    auto point = TRQCAnimation2DPath::createWithIdentifier();
    auto vector = TRQCAnimationVector::createWithIdentifier();
    EXPECT_TRUE(scalar->execute(*context, 1, {}));
    EXPECT_TRUE(point->execute(*context, 1, {}));
    EXPECT_TRUE(vector->execute(*context, 1, {}));
    EXPECT_EQ(vector->outputWPort()->doubleValue(), 0);
    EXPECT_EQ(static_cast<qc::Patch&>(*scalar).classDescription().executionMode, qc::ExecutionMode::Processor);
    // The output depends on the patch time, so the patch has to run in each pass, even when none
    // of its inputs has changed.
    EXPECT_EQ(static_cast<qc::Patch&>(*scalar).classDescription().timeMode, qc::TimeMode::EveryPass);
}

TEST_F(AnimationLibrary, PresetAnimationsAreNewPatchesEveryCall)
{
    // Added to the fixture's folder beside the animation library. Default holds attributes but no
    // animations. Pulse holds two references to Ramp, of which inputBroken lacks both bounds.
    trtest::writePlist(folder_ / "FilterDescriptions.plist",
        Value(trDict({ { String("Glow"), Value(trDict({ { String("type"), 0 }, { String("filterName"), String("CISepiaTone") },
                           { String("presets"), Value(trDict({
                                { String("Default"), Value(trDict({ { String("attributes"), Value(trDict({})) } })) },
                                { String("Pulse"), Value(trDict({ { String("animations"), Value(trDict({
                                    { String("inputIntensity"), Value(trDict({ { String("animationID"), String("Ramp") },
                                        { String("boxMin"), 0 }, { String("boxMax"), 1 } })) },
                                    { String("inputBroken"), Value(trDict({ { String("animationID"), String("Ramp") } })) } })) } })) } })) } })) } })));
    auto filters = TRFilterAndTransitionManager::createWithLibraryFolders({ String(folder_.string()) });
    // A preset without animations and an unknown filter both answer null, not an empty dictionary.
    EXPECT_FALSE(TRAnimationsForFilterID(*filters, "Glow", "Default", *manager_));
    EXPECT_FALSE(TRAnimationsForFilterID(*filters, "Unknown", "Pulse", *manager_));
    // Two calls with the same arguments, to compare the patches they hand out.
    auto first = TRAnimationsForFilterID(*filters, "Glow", "Pulse", *manager_);
    auto second = TRAnimationsForFilterID(*filters, "Glow", "Pulse", *manager_);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->count(), 1u); // the reference without bounds gives none
    auto a = first->objectForKey(Value("inputIntensity")).as<TRQCAnimation>();
    auto b = second->objectForKey(Value("inputIntensity")).as<TRQCAnimation>();
    ASSERT_TRUE(a && b);
    // Each patch carries its own duration and output ports, so one shared between two uses of the
    // preset would have each overwrite the other's timing.
    EXPECT_NE(a.get(), b.get());
}

} // namespace
