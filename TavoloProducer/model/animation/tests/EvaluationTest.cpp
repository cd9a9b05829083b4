// The producer's evaluation of paths at relative times: offset-kind names,
// eased time and the scalar, point and vector values.

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include <cmath>
#include <gtest/gtest.h>

using fnd::String;

// The lookup is exact: a capital first letter already makes a name unknown. Unknown, empty and
// absent names all give 0, so a caller cannot tell them from a real kind 0.
TEST(Evaluation, OffsetKindNames)
{
    EXPECT_EQ(
        TPUtilities::timeOffSetFromString(String("relativeFromMainEndForPhaseOutDuration")), 5u);
    EXPECT_EQ(TPUtilities::timeOffSetFromString(String("relativeFromTimeOutForFullDuration")), 7u);
    EXPECT_EQ(
        TPUtilities::timeOffSetFromString(String("RelativeFromMainEndForPhaseOutDuration")), 0u);
    EXPECT_EQ(TPUtilities::timeOffSetFromString(String("")), 0u);
    EXPECT_EQ(TPUtilities::timeOffSetFromString(std::nullopt), 0u);
}

TEST(Evaluation, ScalarsAlongEasedTime)
{
    auto empty = TPAnimationPath::animationPath();
    EXPECT_EQ(TPUtilities::computeScalarValueForAnimationPath(*empty, 0.5, 7), 7);
    auto single = TPAnimationPath::animationPath();
    single->createKeyframeWithScalarAtTime(4, 0.3);
    // A single keyframe holds its value along the whole line, before and after its own place; the
    // default 7 is not used.
    for (double x : { 0.0, 0.3, 0.9 })
        EXPECT_EQ(TPUtilities::computeScalarValueForAnimationPath(*single, x, 7), 4) << x;

    auto path = TPAnimationPath::animationPath();
    auto first = path->createKeyframeWithScalarAtTime(0, 0);
    path->createKeyframeWithScalarAtTime(10, 1);
    EXPECT_DOUBLE_EQ(TPUtilities::computeScalarValueForAnimationPath(*path, 0.25, -1), 2.5);
    first->setPostControl(-1);
    // The post control of -1 slows the start, so the halfway time 0.5 becomes 0.375. The scalar
    // then follows the eased time: 0.375 * 10 = 3.75.
    EXPECT_DOUBLE_EQ(TPUtilities::transformTimeForAnimationPath(0.5, *path), 0.375);
    EXPECT_DOUBLE_EQ(TPUtilities::computeScalarValueForAnimationPath(*path, 0.5, -1), 3.75);

    auto inner = TPAnimationPath::animationPath();
    inner->createKeyframeWithScalarAtTime(1, 0.2);
    inner->createKeyframeWithScalarAtTime(2, 0.8);
    // The two ends differ. Before the first keyframe the default -5 applies, except at exactly 0,
    // which gives the first value; past the last keyframe its value 2 holds. Between them 0.5 is
    // (0.5 - 0.2) / 0.6, half of the way, so 1.5.
    const std::pair<double, double> expected[]
        = { { 0, 1 }, { 0.1, -5 }, { 0.5, 1.5 }, { 0.9, 2 }, { 1, 2 } };
    for (const auto& [x, value] : expected)
        EXPECT_NEAR(TPUtilities::computeScalarValueForAnimationPath(*inner, x, -5), value, 1e-12)
            << x;
}

TEST(Evaluation, PointsAndVectors)
{
    auto points = TPAnimationPath::animationPath();
    points->createKeyframeWithPointAtTime({ 0, 0 }, 0);
    points->createKeyframeWithPointAtTime({ 4, -8 }, 0.5);
    EXPECT_EQ(TPUtilities::computePointValueForAnimationPath(*points, 0.5, { 9, 9 }),
        (fnd::Point { 4, -8 }));
    // Time is measured within the segment: 0.25 is half of 0 to 0.5, so each coordinate is half of
    // (4, -8). The default (9, 9) would show if it were used.
    EXPECT_EQ(TPUtilities::computePointValueForAnimationPath(*points, 0.25, { 9, 9 }),
        (fnd::Point { 2, -4 }));

    auto vectors = TPAnimationPath::animationPath();
    auto start = TPVector::vectorFromString(String("[0 2]"));
    vectors->createKeyframeWithVectorAtTime(start, 0);
    vectors->createKeyframeWithVectorAtTime(TPVector::vectorFromString(String("[1 4]")), 1);
    auto fallback = TPVector::vectorFromString(String("[7 7 7]"));
    auto mid = TPUtilities::computeVectorValueForAnimationPath(*vectors, 0.5, fallback);
    // The keyframes have two components and the default three. The default sets the length of the
    // result but not its values: the third component is 0, not 7.
    ASSERT_EQ(mid->count(), 3u) << "the default's length";
    EXPECT_FLOAT_EQ(static_cast<float>(mid->valueAtIndex(0)), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(mid->valueAtIndex(1)), 3.0f);
    EXPECT_EQ(mid->valueAtIndex(2), 0) << "from the keyframes' stored third components";
    // On a keyframe's place the result is compared with the very object stored there, so no new
    // vector is made. An empty path likewise hands back the default object itself.
    EXPECT_EQ(TPUtilities::computeVectorValueForAnimationPath(*vectors, 0, fallback), start)
        << "the keyframe's own vector";
    EXPECT_EQ(TPUtilities::computeVectorValueForAnimationPath(
                  *TPAnimationPath::animationPath(), 0.5, fallback),
        fallback);
}

// A first segment of no length (two keyframes at one place) divides by zero
// as the rule is written; finite keyframes must still give a number.
TEST(Evaluation, ASegmentOfNoLengthGivesANumber)
{
    auto path = TPAnimationPath::animationPath();
    path->createKeyframeWithScalarAtTime(1, 0.5);
    path->createKeyframeWithScalarAtTime(3, 0.5);
    path->createKeyframeWithScalarAtTime(5, 1);
    // The three times lie before the doubled place, on it and after it.
    for (double x : { 0.25, 0.5, 0.75 }) {
        EXPECT_FALSE(std::isnan(TPUtilities::transformTimeForAnimationPath(x, *path))) << x;
        EXPECT_FALSE(std::isnan(TPUtilities::computeScalarValueForAnimationPath(*path, x, -1)))
            << x;
    }
    EXPECT_EQ(TPUtilities::computeScalarValueForAnimationPath(*path, 0.25, -1), -1)
        << "before the first keyframe: the default";
}
