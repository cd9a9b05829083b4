// The tiling sprite's strip and repetition counts.

#include "TavoloRenderer/Source/effects/sprites/TRQCTilingSprite.hpp"

#include "qc/Context.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The s of the pair (bottom, top) number `pair` of row 0.
float row0S(const TRQCTilingSprite::Strip& strip, size_t pair) { return strip.texCoords[pair * 4]; }
float row0X(const TRQCTilingSprite::Strip& strip, size_t pair) { return strip.positions[pair * 4]; }

} // namespace

TEST(TRQCTilingSprite, TheDefaultStripMirrorsEveryOtherCopy)
{
    auto strip = TRQCTilingSprite::stripFor(1, 0.75f, 4, 3);
    ASSERT_EQ(strip.vertexCount(), 30u);
    // Row 0 left to right: s 0, 1 (plain), 0 (mirrored), 1, 0.
    const float s[] = { 0, 1, 0, 1, 0 };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(row0S(strip, i), s[i]) << i;
    // Row 1 (flipped, right to left): t runs from 1 at its bottom to 0.
    EXPECT_FLOAT_EQ(strip.texCoords[10 * 2 + 1], 1);
    EXPECT_FLOAT_EQ(strip.texCoords[11 * 2 + 1], 0);
    EXPECT_FLOAT_EQ(strip.positions[10 * 2], 1); // starts at the right edge
    // Rows meet: the last vertex of row 0 and the first of row 1 share x.
    EXPECT_FLOAT_EQ(strip.positions[9 * 2], strip.positions[10 * 2]);
}

TEST(TRQCTilingSprite, PartialCopies)
{
    auto half = TRQCTilingSprite::stripFor(1, 1, 2.5f, 1);
    ASSERT_EQ(half.vertexCount(), 8u);
    EXPECT_FLOAT_EQ(row0S(half, 3), 0.5f); // third column: s 0 → 0.5
    EXPECT_FLOAT_EQ(row0X(half, 3) - row0X(half, 2), 0.5f * (row0X(half, 2) - row0X(half, 1)));
    auto mirrored = TRQCTilingSprite::stripFor(1, 1, 1.5f, 1);
    EXPECT_FLOAT_EQ(row0S(mirrored, 1), 1); // first column plain
    EXPECT_FLOAT_EQ(row0S(mirrored, 2), 0.5f); // second mirrored: s 1 → 0.5
}

TEST(TRQCTilingSprite, CountsFromTheImage)
{
    float rx = 0, ry = 2;
    ASSERT_TRUE(TRQCTilingSprite::repetitionsFor(1, 0.75f, 400, 300, 640, &rx, &ry));
    EXPECT_FLOAT_EQ(rx, 2);
    rx = 0, ry = 0;
    ASSERT_TRUE(TRQCTilingSprite::repetitionsFor(1, 0.75f, 256, 192, 1024, &rx, &ry));
    EXPECT_FLOAT_EQ(rx, 4);
    EXPECT_FLOAT_EQ(ry, 4); // 0.75 × 4 × 256 ÷ (192 × 1)
    for (float bad : { -1.0f, NAN, INFINITY }) {
        rx = bad, ry = 3;
        EXPECT_FALSE(TRQCTilingSprite::repetitionsFor(1, 1, 10, 10, 100, &rx, &ry)) << bad;
    }
}

TEST(TRQCTilingSprite, SetupRefusesAContextWithoutOpenGL)
{
    auto sprite = TRQCTilingSprite::createWithIdentifier();
    ASSERT_TRUE(sprite);
    auto headless = qc::Context::create();
    EXPECT_FALSE(sprite->setup(*headless));
    EXPECT_EQ(sprite->portForKey("inputXReps")->doubleValue(), 4);
    EXPECT_EQ(sprite->portForKey("inputYReps")->doubleValue(), 3);
    EXPECT_EQ(sprite->portForKey("inputWidth")->doubleValue(), 1);
}

#include "TavoloRenderer/Source/effects/sprites/TRQCFrameSprite.hpp"
#include "TavoloRenderer/Source/effects/sprites/TRQCPolygon.hpp"

TEST(TRQCFrameSprite, TheRingFoldsWhenEdgesCross)
{
    auto ring = TRQCFrameSprite::ringFor(1, 1, 0.25, 0.25, 0.75, 0.5);
    // Vertex 1 (inner lower left) at x = (2L − 1) hw = 0.5, right of vertex 3 at (1 − 2R) hw = 0.
    EXPECT_FLOAT_EQ(ring.positions[2], 0.5f);
    EXPECT_FLOAT_EQ(ring.positions[6], 0.0f);
    EXPECT_FLOAT_EQ(ring.texCoords[2], 0.75f);
    // The strip closes where it began.
    EXPECT_EQ(ring.positions[16], ring.positions[0]);
    EXPECT_EQ(ring.positions[19], ring.positions[3]);
}

TEST(TRQCFrameSprite, SpritesRefuseAContextWithoutOpenGL)
{
    auto headless = qc::Context::create();
    EXPECT_FALSE(TRQCFrameSprite::createWithIdentifier()->setup(*headless));
    EXPECT_FALSE(TRQCPolygon::createWithIdentifier()->setup(*headless));
}
