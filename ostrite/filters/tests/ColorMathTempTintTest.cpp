// Temperature and tint conversions: the engine's locus model with its
// gamut-edge search, the DNG model over isotemperature lines, the
// white-balance matrix, their round trips and unusable input.

#include "ostrite/filters/colormath/DGColorMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr DGFloat kTempTintNaN = std::numeric_limits<DGFloat>::quiet_NaN();
constexpr DGFloat kTempTintInf = std::numeric_limits<DGFloat>::infinity();
constexpr DGFloat kTempTintUntouched = -7.25;

struct TempTintXY {
    DGFloat x = kTempTintUntouched;
    DGFloat y = kTempTintUntouched;
    bool untouched() const { return x == kTempTintUntouched && y == kTempTintUntouched; }
};

TempTintXY locusXY(DGFloat temp)
{
    TempTintXY p;
    temp_to_xy(temp, &p.x, &p.y);
    return p;
}

TempTintXY engineXY(DGFloat temp, DGFloat tint)
{
    TempTintXY p;
    tempTint_to_xy(temp, tint, &p.x, &p.y);
    return p;
}

TempTintXY dngXY(DGFloat temp, DGFloat tint)
{
    TempTintXY p;
    tempTint_to_xy_dng(temp, tint, &p.x, &p.y);
    return p;
}

// Equal points; a tolerance allows for a pass through (u, v) and back.
void expectSamePoint(const TempTintXY& a, const TempTintXY& b, DGFloat tolerance = 0)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
}

// The usable region that bounds positive engine tints.
bool insideTintRegion(const TempTintXY& p)
{
    const double den = -2 * p.x + 12 * p.y + 3;
    const double u = 4 * p.x / den, v = 6 * p.y / den;
    return v <= -0.1 * u + 0.4 && p.x + p.y <= 1 && p.y <= (1.039 - p.x) * 0.86;
}

// DNG model's (u, v) of a chromaticity, and back.
void dngUV(const TempTintXY& p, DGFloat& u, DGFloat& v)
{
    const DGFloat den = 1.5 - p.x + 6 * p.y;
    u = 2 * p.x / den;
    v = 3 * p.y / den;
}

TempTintXY dngXYOfUV(DGFloat u, DGFloat v)
{
    const DGFloat den = u - 4 * v + 2;
    return { 1.5 * u / den, v / den };
}

// Temperature resolution of the engine's fifteen bisection steps on
// 1000/T = 0.48 s + 0.02.
DGFloat bisectionResolution(DGFloat temp)
{
    return temp * temp / 1000 * 0.48 * std::ldexp(1.0, -15) * 1.01 + 1e-9;
}

}  // namespace

// ---------------------------------------------------------------- engine model

TEST(ColorMathTempTint, LocusWorkedValues)
{
    const struct {
        DGFloat temp, x, y;
    } cases[] = { { 5000, 0.3457, 0.3585 }, { 6500, 0.3127, 0.3290 }, { 2000, 0.5278, 0.4151 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temp);
        const TempTintXY p = locusXY(c.temp);
        EXPECT_NEAR(p.x, c.x, 1e-4);
        EXPECT_NEAR(p.y, c.y, 1e-4);
    }
}

TEST(ColorMathTempTint, LocusOutsideTheRangeAndAtItsSeams)
{
    // One point for every temperature below the range, one above, each
    // continuing the range's end point.
    const TempTintXY low = locusXY(1999.999), high = locusXY(50000.001);
    expectSamePoint(low, locusXY(2000), 1e-6);
    expectSamePoint(high, locusXY(50000), 1e-6);
    for (DGFloat t : { 1000.0, 1.0, 0.0, -5.0, -kTempTintInf }) {
        SCOPED_TRACE(t);
        expectSamePoint(locusXY(t), low);
    }
    for (DGFloat t : { 1e6, kTempTintInf }) {
        SCOPED_TRACE(t);
        expectSamePoint(locusXY(t), high);
    }
    EXPECT_TRUE(locusXY(kTempTintNaN).untouched());

    // The polynomial changes at exactly 4500 K and 7000 K: the point jumps
    // between the last value below and the seam, where elsewhere it does not.
    const struct {
        DGFloat temp, minJump;
    } seams[] = { { 4500, 5e-4 }, { 7000, 1e-7 } };
    for (const auto& s : seams) {
        SCOPED_TRACE(s.temp);
        const TempTintXY below = locusXY(std::nextafter(s.temp, 0.0)), at = locusXY(s.temp);
        EXPECT_GT(std::fabs(at.x - below.x), s.minJump);
    }
    const TempTintXY below = locusXY(std::nextafter(5000.0, 0.0)), at = locusXY(5000);
    EXPECT_LT(std::fabs(at.x - below.x), 1e-10);
}

TEST(ColorMathTempTint, AngleClampsItsTemperature)
{
    const DGFloat low = temp_to_angle(2000), high = temp_to_angle(50000);
    EXPECT_TRUE(std::isfinite(low));
    EXPECT_NE(low, high);
    EXPECT_EQ(temp_to_angle(1000), low);
    EXPECT_EQ(temp_to_angle(-kTempTintInf), low);
    EXPECT_EQ(temp_to_angle(kTempTintNaN), low);
    EXPECT_EQ(temp_to_angle(1e9), high);
    EXPECT_EQ(temp_to_angle(kTempTintInf), high);
}

TEST(ColorMathTempTint, MaxTintFindsTheRegionEdge)
{
    for (DGFloat t : { 2000.0, 2500.0, 3000.0, 4000.0, 5000.0, 6500.0, 10000.0, 50000.0 }) {
        SCOPED_TRACE(t);
        const DGFloat limit = dg::detail::maxTintForTemp(t);
        EXPECT_GE(limit, 0);
        EXPECT_LE(limit, 150);
        // Tint 150 lands on the limit: inside the region, and a little more
        // tint (when there is room for it) leaves it.
        EXPECT_TRUE(insideTintRegion(engineXY(t, 150)));
        if (limit < 149) {
            EXPECT_FALSE(insideTintRegion(engineXY(t, 150 * 1.01)));
        }
    }
    EXPECT_EQ(dg::detail::maxTintForTemp(5000), 150);
    EXPECT_LT(dg::detail::maxTintForTemp(2000), 20);
}

TEST(ColorMathTempTint, TintScalingAndClamping)
{
    // Tint 0 is the locus point of the clamped temperature.
    expectSamePoint(engineXY(6500, 0), locusXY(6500), 1e-12);
    expectSamePoint(engineXY(1000, 0), locusXY(2000), 1e-12);
    expectSamePoint(engineXY(kTempTintInf, 0), locusXY(50000), 1e-12);
    // Tints below -150 behave as -150.
    for (DGFloat tint : { -150.5, -1000.0, -kTempTintInf }) {
        SCOPED_TRACE(tint);
        expectSamePoint(engineXY(5000, tint), engineXY(5000, -150));
    }
    // Positive tints are scaled before the clamp: where the limit is 150 a
    // tint of 300 is cut to 150, where it is lower 300 goes further than 150.
    expectSamePoint(engineXY(5000, 300), engineXY(5000, 150));
    expectSamePoint(engineXY(5000, kTempTintInf), engineXY(5000, 150));
    const TempTintXY at150 = engineXY(2000, 150), at300 = engineXY(2000, 300);
    EXPECT_GT(std::hypot(at300.x - at150.x, at300.y - at150.y), 1e-3);

    EXPECT_TRUE(engineXY(kTempTintNaN, 0).untouched());
    EXPECT_TRUE(engineXY(5000, kTempTintNaN).untouched());
}

// Away from the seam at 4500 K, where the locus jumps and points just above
// it coincide with points below, the inverse returns what went in.
TEST(ColorMathTempTint, EngineRoundTrip)
{
    for (DGFloat temp : { 2100.0, 3000.0, 4000.0, 5000.0, 6500.0, 9000.0, 20000.0, 45000.0 }) {
        for (DGFloat tint : { -150.0, -75.0, 0.0, 40.0, 100.0, 150.0 }) {
            SCOPED_TRACE(std::to_string(temp) + " K, tint " + std::to_string(tint));
            const TempTintXY p = engineXY(temp, tint);
            DGFloat t = kTempTintUntouched, n = kTempTintUntouched;
            xy_to_tempTint(p.x, p.y, &t, &n);
            EXPECT_NEAR(t, temp, bisectionResolution(temp));
            EXPECT_NEAR(n, tint, 0.02);
        }
    }
}

TEST(ColorMathTempTint, InverseStaysInsideTheRange)
{
    const TempTintXY points[] = { { 0.7, 0.29 }, { 0.1, 0.05 }, { 0.33, 0.8 }, { 0, 0 },
        { -0.5, 2 }, { 0.3457, 0.3585 } };
    for (const auto& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        DGFloat t = kTempTintUntouched, n = kTempTintUntouched;
        xy_to_tempTint(p.x, p.y, &t, &n);
        EXPECT_GT(t, 2000);
        EXPECT_LT(t, 50000);
        EXPECT_GE(n, -150);
        EXPECT_LE(n, 150);
    }
    // No temperature for non-finite points or the pole of the projection.
    const TempTintXY bad[] = { { kTempTintNaN, 0.3 }, { 0.3, kTempTintInf }, { 1.5, 0 } };
    for (const auto& p : bad) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        DGFloat t = kTempTintUntouched, n = kTempTintUntouched;
        xy_to_tempTint(p.x, p.y, &t, &n);
        EXPECT_EQ(t, kTempTintUntouched);
        EXPECT_EQ(n, kTempTintUntouched);
    }
}

TEST(ColorMathTempTint, RgbToTempTint)
{
    DGFloat refT = 0, refN = 0;
    xy_to_tempTint(d50[0] / (d50[0] + d50[1] + d50[2]), d50[1] / (d50[0] + d50[1] + d50[2]), &refT, &refN);
    for (DGFloat level : { 1.0, 0.2, 30.0 }) {
        SCOPED_TRACE(level);
        const DGFloat grey[3] = { level, level, level };
        DGFloat t = 0, n = 0;
        rgb_to_tempTint(grey, &t, &n);
        EXPECT_NEAR(t, refT, bisectionResolution(refT));
        EXPECT_NEAR(n, refN, 0.02);
    }

    // Black (every component below 1e-20 after conversion) answers for (0, 0).
    DGFloat blackT = 0, blackN = 0;
    xy_to_tempTint(0, 0, &blackT, &blackN);
    for (DGFloat level : { 0.0, 1e-30, -1.0 }) {
        SCOPED_TRACE(level);
        const DGFloat black[3] = { level, level, level };
        DGFloat t = 0, n = 0;
        rgb_to_tempTint(black, &t, &n);
        EXPECT_EQ(t, blackT);
        EXPECT_EQ(n, blackN);
    }

    const DGFloat warm[3] = { 1, 0.7, 0.4 }, cool[3] = { 0.6, 0.8, 1 };
    DGFloat warmT = 0, coolT = 0, n = 0;
    rgb_to_tempTint(warm, &warmT, &n);
    rgb_to_tempTint(cool, &coolT, &n);
    EXPECT_LT(warmT, refT);
    EXPECT_GT(coolT, refT);

    const DGFloat bad[3] = { kTempTintNaN, 1, 1 };
    DGFloat t = kTempTintUntouched;
    n = kTempTintUntouched;
    rgb_to_tempTint(bad, &t, &n);
    EXPECT_EQ(t, kTempTintUntouched);
    EXPECT_EQ(n, kTempTintUntouched);
}

TEST(ColorMathTempTint, WhitePoint)
{
    DGFloat xyz[3] = {};
    tempTint_to_XYZ(6500, 20, xyz);
    const TempTintXY p = engineXY(6500, 20);
    EXPECT_EQ(xyz[1], 1);
    EXPECT_NEAR(xyz[0], p.x / p.y, 1e-12);
    EXPECT_NEAR(xyz[2], (1 - p.x) / p.y - 1, 1e-12);

    DGFloat untouched[3] = { kTempTintUntouched, kTempTintUntouched, kTempTintUntouched };
    tempTint_to_XYZ(kTempTintNaN, 0, untouched);
    EXPECT_EQ(untouched[0], kTempTintUntouched);
    EXPECT_EQ(untouched[1], kTempTintUntouched);
    EXPECT_EQ(untouched[2], kTempTintUntouched);
}

// The white-balance matrix makes the RGB of the (temperature, tint) white
// neutral; at the D50 temperature it is close to the identity.
TEST(ColorMathTempTint, WhiteBalanceMatrixNeutralisesItsWhite)
{
    DGFloat toRgb[9];
    ASSERT_EQ(xyz_to_rgb_matrix(toRgb), 0);
    const struct {
        DGFloat temp, tint;
    } cases[] = { { 2000, 0 }, { 3200, -30 }, { 5000, 0 }, { 6500, 10 }, { 9000, 120 }, { 50000, -150 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.temp) + " K, tint " + std::to_string(c.tint));
        DGFloat white[3], rgbWhite[3], balanced[3], m[9];
        tempTint_to_XYZ(c.temp, c.tint, white);
        MatrixVector(toRgb, white, rgbWhite);
        tempTint_to_matrix(c.temp, c.tint, m);
        MatrixVector(m, rgbWhite, balanced);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(balanced[i], 1, 1e-5);
    }

    DGFloat m[9];
    tempTint_to_matrix(5000, 0, m);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-3);

    // No usable white: no correction, never NaN.
    const struct {
        DGFloat temp, tint;
    } unusable[] = { { kTempTintNaN, 0 }, { 5000, kTempTintNaN } };
    for (const auto& c : unusable) {
        SCOPED_TRACE(std::to_string(c.temp) + " K, tint " + std::to_string(c.tint));
        tempTint_to_matrix(c.temp, c.tint, m);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-6);
    }
}

// ------------------------------------------------------------------- DNG model

TEST(ColorMathTempTintDng, WorkedValues)
{
    const struct {
        DGFloat temp, x, y;
    } cases[] = { { 5000, 0.3451, 0.3516 }, { 6500, 0.3135, 0.3235 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temp);
        const TempTintXY p = dngXY(c.temp, 0);
        EXPECT_NEAR(p.x, c.x, 1e-4);
        EXPECT_NEAR(p.y, c.y, 1e-4);
    }
    DGFloat t = 0, n = 0;
    xy_to_tempTint_dng(0.3127, 0.329, &t, &n);
    EXPECT_NEAR(t, 6504, 1);
    EXPECT_NEAR(n, 9.8, 0.05);
}

TEST(ColorMathTempTintDng, TintZeroLiesOnTheTable)
{
    const struct {
        DGFloat mired, u, v;
    } rows[] = { { 0, 0.18006, 0.26352 }, { 10, 0.18066, 0.26589 }, { 100, 0.19032, 0.29326 },
        { 225, 0.21807, 0.32909 }, { 375, 0.264, 0.352 }, { 600, 0.33724, 0.36051 } };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mired);
        const TempTintXY p = dngXY(r.mired == 0 ? kTempTintInf : 1e6 / r.mired, 0);
        DGFloat u, v;
        dngUV(p, u, v);
        EXPECT_NEAR(u, r.u, 1e-12);
        EXPECT_NEAR(v, r.v, 1e-12);
    }
}

// The pair inverts itself from 600 to 10 mired (1666.67 K to 100000 K) to the
// accuracy of its two interpolations. (Far tints are ambiguous: the
// isotemperature lines cross each other there.)
TEST(ColorMathTempTintDng, RoundTrip)
{
    for (DGFloat mired = 10; mired <= 600; mired += 2.5) {
        for (DGFloat tint : { -100.0, -20.0, 0.0, 20.0, 100.0 }) {
            SCOPED_TRACE(std::to_string(mired) + " mired, tint " + std::to_string(tint));
            const TempTintXY p = dngXY(1e6 / mired, tint);
            DGFloat t = 0, n = 0;
            xy_to_tempTint_dng(p.x, p.y, &t, &n);
            EXPECT_NEAR(1e6 / t, mired, 0.05);
            EXPECT_NEAR(n, tint, 0.005 + std::fabs(tint) * 1e-4);
        }
    }
}

// The tint moves the point along the isotemperature direction by
// tint x 0.00033333333 in (u, v), however large it is.
TEST(ColorMathTempTintDng, TintIsNotClamped)
{
    for (DGFloat temp : { 2500.0, 5000.0, 20000.0 }) {
        DGFloat u0, v0;
        dngUV(dngXY(temp, 0), u0, v0);
        for (DGFloat tint : { -1000.0, -150.0, 150.0, 400.0, 1000.0 }) {
            SCOPED_TRACE(std::to_string(temp) + " K, tint " + std::to_string(tint));
            DGFloat u, v;
            dngUV(dngXY(temp, tint), u, v);
            EXPECT_NEAR(std::hypot(u - u0, v - v0), std::fabs(tint) * 0.00033333333, 1e-12);
        }
    }
    DGFloat t = 0, n = 0;
    const TempTintXY p = dngXY(5000, 400);
    xy_to_tempTint_dng(p.x, p.y, &t, &n);
    EXPECT_GT(n, 300);
}

TEST(ColorMathTempTintDng, BeyondTheTable)
{
    // Below 1666.67 K the last two lines extrapolate: the point stays on the
    // straight line through their locus points.
    const TempTintXY p = dngXY(1000, 0);
    DGFloat u, v;
    dngUV(p, u, v);
    const DGFloat u29 = 0.32931, v29 = 0.36038, u30 = 0.33724, v30 = 0.36051;
    EXPECT_GT(u, u30);
    EXPECT_NEAR((u - u29) * (v30 - v29) - (v - v29) * (u30 - u29), 0, 1e-12);

    // Points past the last line report 600 mired, points before the second 10.
    const struct {
        const char* label;
        TempTintXY p;
        DGFloat temp;
    } cases[] = {
        { "extrapolated 1000 K", p, 1e6 / 600 },
        { "past the last line", dngXYOfUV(0.36, 0.3606), 1e6 / 600 },
        { "before the second line", dngXYOfUV(0.175, 0.255), 1e6 / 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        DGFloat t = 0, n = 0;
        xy_to_tempTint_dng(c.p.x, c.p.y, &t, &n);
        EXPECT_NEAR(t, c.temp, 1e-6);
        EXPECT_TRUE(std::isfinite(n));
    }
}

TEST(ColorMathTempTintDng, UnusableInputLeavesTheOutputs)
{
    for (DGFloat temp : { 0.0, -1.0, -6500.0, -kTempTintInf, kTempTintNaN }) {
        SCOPED_TRACE(temp);
        EXPECT_TRUE(dngXY(temp, 0).untouched());
    }
    EXPECT_TRUE(dngXY(5000, kTempTintNaN).untouched());
    EXPECT_TRUE(dngXY(5000, kTempTintInf).untouched());

    const TempTintXY bad[] = { { kTempTintNaN, 0.3 }, { 0.3, -kTempTintInf }, { 1.5, 0 } };
    for (const auto& p : bad) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        DGFloat t = kTempTintUntouched, n = kTempTintUntouched;
        xy_to_tempTint_dng(p.x, p.y, &t, &n);
        EXPECT_EQ(t, kTempTintUntouched);
        EXPECT_EQ(n, kTempTintUntouched);
    }
}

// ---------------------------------------------------------------- every function

// Wild arguments never produce a NaN or an infinity: each output is either
// left as it was or finite.
TEST(ColorMathTempTint, WildArgumentsNeverGiveNonFiniteResults)
{
    const DGFloat wild[] = { kTempTintNaN, kTempTintInf, -kTempTintInf, 0.0, -1.0, 1e-300, 1e300,
        -1e300, 0.3, 5000.0 };
    for (DGFloat a : wild) {
        EXPECT_TRUE(std::isfinite(temp_to_angle(a)));
        for (DGFloat b : wild) {
            SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
            TempTintXY p = locusXY(a);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            p = engineXY(a, b);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            p = dngXY(a, b);
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            DGFloat t = kTempTintUntouched, n = kTempTintUntouched;
            xy_to_tempTint(a, b, &t, &n);
            EXPECT_TRUE(std::isfinite(t) && std::isfinite(n));
            xy_to_tempTint_dng(a, b, &t, &n);
            EXPECT_TRUE(std::isfinite(t) && std::isfinite(n));
            const DGFloat rgb[3] = { a, b, 0.5 };
            rgb_to_tempTint(rgb, &t, &n);
            EXPECT_TRUE(std::isfinite(t) && std::isfinite(n));
            DGFloat xyz[3] = { kTempTintUntouched, kTempTintUntouched, kTempTintUntouched };
            tempTint_to_XYZ(a, b, xyz);
            DGFloat m[9];
            tempTint_to_matrix(a, b, m);
            for (DGFloat value : xyz)
                EXPECT_TRUE(std::isfinite(value));
            for (DGFloat value : m)
                EXPECT_TRUE(std::isfinite(value));
        }
    }
}
