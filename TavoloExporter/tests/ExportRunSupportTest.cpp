// The run's arithmetic: the space estimate with single-precision ratios,
// segments by 600 s counted from the start time, and the space-check interval.

#include "TavoloExporter/Source/Exporter/TEExportRunSupport.hpp"

#include <gtest/gtest.h>

TEST(ExportRunSupport, SpaceEstimateUsesTheQualityRatio)
{
    EXPECT_EQ(te::requiredBytes(640, 480, 60, 30, 768), 212676930u);
    EXPECT_EQ(te::requiredBytes(640, 480, 60, 30, 1024), 921599963u);
    EXPECT_FLOAT_EQ(te::spaceRatioForQuality(0), 2.2f);
    EXPECT_FLOAT_EQ(te::spaceRatioForQuality(512), 1.7f);
    EXPECT_FLOAT_EQ(te::spaceRatioForQuality(1023), 0.8f);
    EXPECT_FLOAT_EQ(te::spaceRatioForQuality(700), 1.0f);
    EXPECT_EQ(te::requiredBytes(640, 480, 0, 30, 768), 0u);
}

TEST(ExportRunSupport, SegmentsCountFromTheStartTime)
{
    EXPECT_EQ(te::segmentCount(0), 0);
    EXPECT_EQ(te::segmentCount(1), 1);
    EXPECT_EQ(te::segmentCount(600), 1);
    EXPECT_EQ(te::segmentCount(601), 2);
    EXPECT_EQ(te::segmentForTime(599.9, 0), 0);
    EXPECT_EQ(te::segmentForTime(600, 0), 1);
    // A start time of 600 s with 600 s to export stays in the one segment.
    EXPECT_EQ(te::segmentForTime(600, 600), 0);
    EXPECT_EQ(te::segmentForTime(1200 - 0.00001, 600), 0);
}

TEST(ExportRunSupport, SpaceIsCheckedEveryThirtySecondsOfFrames)
{
    EXPECT_EQ(te::spaceCheckInterval(30), 901u);
    EXPECT_EQ(te::spaceCheckInterval(29.97), 871u);
    EXPECT_EQ(te::spaceCheckInterval(1), 31u);
}
