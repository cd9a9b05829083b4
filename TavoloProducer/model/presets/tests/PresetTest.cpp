// Filter presets: boxes, the values of an image filter in the producer's
// form, defaults, preset paths and the alignment of keyframe times.

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/slides/tests/SlideLibraryFixture.hpp"
#include "ci/FilterRegistry.hpp"

#include <gtest/gtest.h>

using namespace slidetest;

namespace {

// These tests check preset handling from single scaled values up to whole paths. All but the last
// use a probe filter whose presets each bring out one case, such as a numeric box, a text box or
// mixed key time forms. Expected numbers follow from the scaling and the 300 by 300 size used
// there. The last test aligns two paths built by hand and needs no filter.
const String kProbe("ProbeGeometry");

// Turns the list of pairs into a map for look-up by input key. Indexing a missing key would add a
// null path, so a test should check the count before it uses an uncertain key.
std::map<std::string, fnd::Ref<TPAnimationPath>> presetPaths(const char* preset)
{
    std::map<std::string, fnd::Ref<TPAnimationPath>> paths;
    for (auto& [key, path] : TPUtilities::animationsPathsFromFilterID(kProbe, String(preset)))
        paths[key.str()] = path;
    return paths;
}

} // namespace

TEST_F(SlideLibrary, PresetBoxesScaleValues)
{
    EXPECT_FLOAT_EQ(static_cast<float>(TPUtilities::scaledFilterPresetScalarValue(
                        0.5, String("x"), kProbe, String("Default"))),
        0.4f);
    EXPECT_FLOAT_EQ(static_cast<float>(TPUtilities::scaledFilterPresetScalarValue(
                        0.5, String("x"), kProbe, String("Boxed"))),
        1.0f);
    EXPECT_EQ(
        TPUtilities::scaledFilterPresetScalarValue(0.5, String("x"), kProbe, std::nullopt), 0.5)
        << "no preset: unscaled";
    EXPECT_EQ(TPUtilities::scaledFilterPresetPointValue(
                  { 0.5, 0.5 }, String("x"), kProbe, String("Corners")),
        (fnd::Point { 0.5, 0.75 }));
    // The length is 2 but all four components are filled, so a change to an unused one would show.
    TCVector two { 2, { 0.5f, 0.5f, 0.5f, 0.5f } };
    const TCVector scaled
        = TPUtilities::scaledFilterPresetVectorValue(two, String("x"), kProbe, String("Spans"));
    EXPECT_EQ(scaled.length, 2);
    EXPECT_FLOAT_EQ(scaled.v[0], 0.4f);
    EXPECT_FLOAT_EQ(scaled.v[1], 0.5f);
    EXPECT_EQ(scaled.v[2], 0.5f) << "components past the count stay";
    // The "Default" box has numeric corners, which the vector form replaces by 0 and 1: 0 + (1 -
    // 0) * 0.5 leaves 0.5 as it was.
    const TCVector byNumbers
        = TPUtilities::scaledFilterPresetVectorValue(two, String("x"), kProbe, String("Default"));
    EXPECT_EQ(byNumbers.v[0], 0.5f) << "a vector box is read from text only";
}

TEST_F(SlideLibrary, ImageFilterValuesInTheProducersForm)
{
    auto filter = ci::filterWithName("ProbeGeometry");
    ASSERT_NE(filter, nullptr);
    filter->setDefaults();
    auto values = TPUtilities::attributesFromCIFilter(*filter, { 300, 300 });
    EXPECT_EQ(values->objectForKey(Value("inputCenter")).stringValue().str(), "{0.5, 0.25}");
    // A radius of 30 pixels over a width of 300. Distances are kept as text, unlike the plain
    // amount checked below, which stays a number.
    EXPECT_EQ(values->objectForKey(Value("inputRadius")).stringValue().str(), "0.1");
    EXPECT_EQ(values->objectForKey(Value("inputExtent")).stringValue().str(), "{{0, 0}, {1, 0.5}}");
    EXPECT_EQ(values->objectForKey(Value("inputOffset")).stringValue().str(), "{0.1, 0.2}");
    EXPECT_TRUE(values->objectForKey(Value("inputColor")).isString()) << "colour text";
    EXPECT_EQ(values->objectForKey(Value("inputAmount")).doubleValue(), 0.5);
}

TEST_F(SlideLibrary, PresetPaths)
{
    auto paths = presetPaths("Default");
    EXPECT_EQ(paths.count("boxMin"), 0u) << "the box makes no path";
    EXPECT_EQ(paths.count("boxMax"), 0u);
    ASSERT_EQ(paths.count("inputRadius"), 1u);
    auto radius = paths["inputRadius"]->orderedKeyframes();
    // The size is asserted, not just expected, because the next check indexes the second keyframe.
    ASSERT_EQ(radius.size(), 2u);
    EXPECT_FLOAT_EQ(
        static_cast<float>(fnd::dynamicRefCast<TPAnimationKeyframe1D>(radius[1])->scalar()), 0.6f)
        << "scaled into the box";

    auto kinds = presetPaths("Kinds");
    auto center = kinds["inputCenter"]->orderedKeyframes();
    ASSERT_EQ(center.size(), 2u);
    // Each key time table carries its own offset kind, so two keyframes of one path can differ.
    EXPECT_EQ(center[0]->offset(), 3u);
    EXPECT_EQ(center[1]->offset(), 5u);
    EXPECT_EQ(
        fnd::dynamicRefCast<TPAnimationKeyframe2D>(center[1])->point(), (fnd::Point { 1, 1 }));
    auto point = kinds["inputPoint"]->orderedKeyframes();
    ASSERT_EQ(point.size(), 2u);
    EXPECT_EQ(point[0]->offset(), 1u);
    EXPECT_EQ(point[1]->offset(), 7u);
    EXPECT_EQ(fnd::dynamicRefCast<TPAnimationKeyframeVector>(point[1])->vector()->count(), 3u);
    auto pulse = kinds["inputRadius"]->orderedKeyframes();
    ASSERT_EQ(pulse.size(), 2u) << "by animation ID";
    EXPECT_EQ(pulse[0]->offset(), 1u);
    EXPECT_EQ(kinds["inputAmount"]->keyframes().size(), 2u) << "key times shorter than the values";
    // The key is still there with an empty path; only the keyframes are missing.
    EXPECT_TRUE(kinds["inputOffset"]->keyframes().empty()) << "an unknown value type";

    // Values at a time: vector results in colour text, read back by vectorFromString.
    auto filter = TPFilter::filterWithFilterID(kProbe);
    filter->setPresetID(String("Kinds"));
    auto at = TPUtilities::attributesFormTPFilter(*filter, 0.5);
    const String vector = at->objectForKey(Value("inputPoint")).stringValue();
    // The vector must be stored as plain numbers without brackets, the form that the next check
    // reads back into three components.
    EXPECT_EQ(vector.str().find('['), std::string::npos);
    EXPECT_EQ(TPVector::vectorFromString(vector)->count(), 3u);
    // Points come back as text and scalars as numbers, so a reader must know the kind of the
    // input.
    EXPECT_TRUE(at->objectForKey(Value("inputCenter")).isString());
    EXPECT_TRUE(at->objectForKey(Value("inputAmount")).isNumber());
}

TEST(Presets, AligningKeyframeTimes)
{
    auto a = TPAnimationPath::animationPath();
    // No offset kind is given, so these keyframes take the default one. Both paths must use the
    // same kind for their times to count as equal.
    a->createKeyframeWithScalarAtTime(0, 0);
    a->createKeyframeWithScalarAtTime(10, 1);
    auto b = TPAnimationPath::animationPath();
    for (double t : { 0.0, 0.5, 1.0 })
        b->createKeyframeWithScalarAtTime(1, t);
    // The braces copy only the references, so the alignment changes the very paths checked below.
    TPUtilities::syncAnimationPaths({ a, b });
    auto keyframes = a->orderedKeyframes();
    ASSERT_EQ(keyframes.size(), 3u);
    EXPECT_EQ(keyframes[1]->time(), 0.5);
    EXPECT_EQ(keyframes[1]->offset(), 0u);
    // Halfway between 0 and 10. The value comes from a itself; b lends only the time, as its own
    // value there is 1.
    EXPECT_DOUBLE_EQ(fnd::dynamicRefCast<TPAnimationKeyframe1D>(keyframes[1])->scalar(), 5);
    // Path b already had all three times, so it must gain no duplicates.
    EXPECT_EQ(b->keyframes().size(), 3u);
}
