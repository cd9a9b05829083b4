// Contour continuation: curves, crossings, pairing and an edge carried across a hole.

#include "ostrite/repair/Isophotes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CIsophotes, BezierOfAStraightConnection)
{
    CConnection c;
    c.first.pos = { 10, 20 };
    c.first.dir = { 0, 1 };
    c.second.pos = { 10, 60 };
    c.second.dir = { 0, 1 };
    const CBezier b = c.Bezier();
    EXPECT_FLOAT_EQ(b.P1.y, 33.32f);
    EXPECT_FLOAT_EQ(b.P2.y, 46.68f);
    EXPECT_FLOAT_EQ(b.P1.x, 10.0f);
}

TEST(CIsophotes, SegmentsAndCurvesCross)
{
    EXPECT_TRUE(LinesCross({ 0, 0 }, { 10, 10 }, { 0, 10 }, { 10, 0 }));
    EXPECT_FALSE(LinesCross({ 0, 0 }, { 10, 0 }, { 0, 1 }, { 10, 1 }));   // parallel
    EXPECT_FALSE(LinesCross({ 0, 0 }, { 4, 4 }, { 6, 0 }, { 10, -4 }));   // apart
    CBezier a { { 0, 0 }, { 3, 0 }, { 6, 0 }, { 10, 0 } };
    CBezier b { { 5, -5 }, { 5, -2 }, { 5, 2 }, { 5, 5 } };
    CBezier far { { 50, 50 }, { 53, 50 }, { 56, 50 }, { 60, 50 } };
    EXPECT_TRUE(a.Intersect(b, 4.0f));
    EXPECT_FALSE(a.Intersect(far, 4.0f));
}

TEST(CIsophotes, PairingScoresAndRejections)
{
    // Two isophotes facing each other along a vertical line pair; a third
    // whose tangent meets the joining line at 90° is never paired.
    CIsophote iso[3];
    iso[0].pos = { 10, 10 };
    iso[0].dir = { 0, 1 };
    iso[1].pos = { 10, 50 };
    iso[1].dir = { 0, 1 };
    iso[2].pos = { 40, 30 };
    iso[2].dir = { 0, 1 };
    for (auto& i : iso) {
        i.strength = 0.5f;
        i.low = 0.2f;
        i.high = 0.6f;
    }
    CConnection c[CIsophotes::kConnections];
    ASSERT_EQ(CIsophotes::ConnectIsophotes(iso, 3, c, 0), 1u);
    EXPECT_FLOAT_EQ(c[0].score, 0.5f);
    EXPECT_FLOAT_EQ(c[0].angle, 0.0f);
    // A difference of 0.2 in low halves the score.
    iso[1].low = 0.4f;
    iso[0].low = 0.2f;
    ASSERT_EQ(CIsophotes::ConnectIsophotes(iso, 3, c, 0), 1u);
    EXPECT_NEAR(c[0].score, 0.25f, 1e-6f);
    // Opposite tangents along the joining line (a × b < 0) never pair.
    iso[0].pos = { 10, 10 };
    iso[1].pos = { 10, 50 };
    iso[0].dir = { 0, 1 };
    iso[1].dir = { 0, -1 };
    EXPECT_EQ(CIsophotes::ConnectIsophotes(iso, 2, c, 0), 0u);
}

TEST(CIsophotes, VerticalEdgeIsCarriedAcrossTheHole)
{
    CMemEnv env;
    const uint32_t W = 48, H = 64, m = 16;
    std::vector<float> src(W * H), plain(16 * 32), edges(16 * 32);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            src[y * W + x] = x < 24 ? 0.30f : 0.55f;  // a step of 64 levels
    std::vector<uint8_t> mask(16 * 32, 255);
    CGrNavigator mk(mask.data(), 16, 1, 16, 32);
    CInwardBlur::CParms p;
    p.memEnv = &env;
    p.left = p.right = m;
    p.top = p.bottom = m;
    p.blendThroughMask = false;
    const CNavF s(CGrNavigator(src.data(), W * 4, 4, W, H));
    ASSERT_EQ(CInwardBlur::InwardBlur(p, s, CNavF(CGrNavigator(plain.data(), 64, 4, 16, 32)), &mk), 0u);
    p.repairEdges = true;
    ASSERT_EQ(CInwardBlur::InwardBlur(p, s, CNavF(CGrNavigator(edges.data(), 64, 4, 16, 32)), &mk), 0u);
    // Middle row of the hole, three pixels either side of the edge.
    const float leftPlain = plain[16 * 16 + 5], leftEdge = edges[16 * 16 + 5];
    const float rightEdge = edges[16 * 16 + 10];
    EXPECT_LT(leftEdge, leftPlain);
    EXPECT_NEAR(leftEdge, 0.30f, 0.04f);
    EXPECT_NEAR(rightEdge, 0.55f, 0.04f);
    EXPECT_EQ(env.Count(), 0u);
}

} // namespace
