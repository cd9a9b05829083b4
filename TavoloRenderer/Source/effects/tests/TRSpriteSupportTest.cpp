// The sprites' model transform and empty-size rule.

#include "TavoloRenderer/Source/effects/sprites/TRSpriteSupport.hpp"

#include "TavoloRenderer/Source/descriptions/TRMatrix.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Sends a point through the sprite matrix; only an x offset can be passed, y and z offsets stay 0.
std::array<double, 3> transformed(double rx, double ry, double rz, std::array<double, 3> p, double x = 0)
{
    double m[16];
    treffects::spriteModelMatrix(rx, ry, rz, x, 0, 0, m);
    double in[3] = { p[0], p[1], p[2] }, out[3] = {};
    TRMatrix_TransformVector(m, in, out);
    return { out[0], out[1], out[2] };
}

// The tolerance absorbs rounding, since the cosine of 90° in radians is not exactly 0.
void expectNear(std::array<double, 3> a, std::array<double, 3> b)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], 1e-6) << i;
}

} // namespace

TEST(TRSpriteSupport, TurnedAboutZThenXThenYThenMoved)
{
    // About z, (1, 0, 0) becomes (0, 1, 0), then about x (0, 0, 1); x first would end at (0, 1,
    // 0).
    expectNear(transformed(90, 0, 90, { 1, 0, 0 }), { 0, 0, 1 }); // z first, then x
    expectNear(transformed(0, 90, 0, { 1, 0, 0 }), { 0, 0, -1 });
    double m[16];
    treffects::spriteModelMatrix(0, 0, 0, 0.5, 0, 0, m);
    // Indices 0, 5 and 10 are the diagonal; the loop stops before the translation at 12.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0 : 0.0) << i;
    EXPECT_EQ(m[12], 0.5);
    expectNear(transformed(0, 0, 0, { 0, 0, 0 }, 0.5), { 0.5, 0, 0 });
}

TEST(TRSpriteSupport, EmptySizesDrawNothing)
{
    float hw = 0, hh = 0;
    EXPECT_TRUE(treffects::spriteHalfExtents(2, 1, &hw, &hh));
    EXPECT_EQ(hw, 1.0f);
    EXPECT_EQ(hh, 0.5f);
    // NaN compares false with everything, so a bare "w <= 0" check would let it through.
    for (auto [w, h] : { std::pair { 0.0, 1.0 }, { 1.0, 0.0 }, { -1.0, 1.0 }, { std::nan(""), 1.0 }, { 1.0, INFINITY } })
        EXPECT_FALSE(treffects::spriteHalfExtents(w, h, &hw, &hh)) << w << " x " << h;
}
