/*
 * Checks the stored form of a face's pattern counts and the scoring built on it. Counts taken from
 * a uniform crop are encoded and decoded and must come back equal, while damaged bytes are
 * refused. The same counts then feed the distance, and distances feed the score, which must not
 * rise as the distance grows.
 */
#include "FaceData.hpp"
#include "facekit/Okao.hpp"
#include <gtest/gtest.h>

using namespace facekit::detail;

namespace {

std::vector<uint8_t> flatCounts()
{
    // One pixel of margin on each side gives the crop's border pixels a full set of neighbours to
    // compare with.
    std::vector<uint8_t> crop(size_t(kFaceCropSide + 2) * (kFaceCropSide + 2), 77);
    return lbpCounts(crop.data());
}

} // namespace

TEST(FaceData, RoundTripsAndRefusesForeignBytes)
{
    std::vector<uint8_t> counts = flatCounts();
    std::vector<uint8_t> bytes = encodeFaceData(counts);
    ASSERT_EQ(bytes.size(), kFaceDataSize);
    auto back = decodeFaceData(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, counts);

    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(decodeFaceData(shorter.data(), shorter.size()));
    auto badMagic = bytes;
    badMagic[0] = 'X';
    EXPECT_FALSE(decodeFaceData(badMagic.data(), badMagic.size()));
    auto badCounts = bytes;
    badCounts[kFaceHeader] ^= 1; // the first cell no longer adds up to 100
    EXPECT_FALSE(decodeFaceData(badCounts.data(), badCounts.size()));
    EXPECT_FALSE(decodeFaceData(nullptr, 0));
}

TEST(FaceData, DistanceAndScoreAreMonotone)
{
    std::vector<uint8_t> flat = flatCounts();
    EXPECT_EQ(chiSquareDistance(flat, flat), 0);
    std::vector<uint8_t> crop(size_t(kFaceCropSide + 2) * (kFaceCropSide + 2));
    for (size_t i = 0; i < crop.size(); ++i)
        crop[i] = uint8_t((i * 37) % 251);
    double d = chiSquareDistance(flat, lbpCounts(crop.data()));
    EXPECT_GT(d, 0);
    EXPECT_LE(d, 128);
    EXPECT_EQ(facekit::scoreForDistance(0), 1000);
    EXPECT_GT(facekit::scoreForDistance(20), 800);
    EXPECT_EQ(facekit::scoreForDistance(45), 500);
    EXPECT_LT(facekit::scoreForDistance(60), 600);
    // Steps of 0.5 compare neighbouring distances from 0 up to 128, the bound checked above; equal
    // scores are allowed.
    for (double d = 0; d < 128; d += 0.5)
        EXPECT_GE(facekit::scoreForDistance(d), facekit::scoreForDistance(d + 0.5));
    EXPECT_EQ(facekit::scoreForDistance(-1), 0);
}
