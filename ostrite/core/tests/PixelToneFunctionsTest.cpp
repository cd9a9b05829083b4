// Tone taper and gamma functions: worked values, inverses and identity bases.

#include "ostrite/core/pixels/DGToneFunctions.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {
// Half a unit in the sixth decimal, the largest rounding error in expected values written to six
// places.
constexpr double kToneTolerance = 5e-7;
}

TEST(DGToneFunctions, TaperAndUntaperWorkedValues)
{
    // (10^0.5 - 1) / (10 - 1) = 2.162278 / 9 = 0.240253.
    EXPECT_NEAR(_DGTaper(10, 0.5), 0.240253, kToneTolerance);
    // The input is already rounded, and the inverse carries that error along, so the tolerance is
    // wider.
    EXPECT_NEAR(_DGUntaper(10, 0.240253), 0.5, 2e-6);
    EXPECT_DOUBLE_EQ(_DGTaper(10, 0), 0);
    EXPECT_DOUBLE_EQ(_DGTaper(10, 1), 1);
    // Odd in t.
    EXPECT_DOUBLE_EQ(_DGTaper(10, -0.5), -_DGTaper(10, 0.5));
    EXPECT_DOUBLE_EQ(_DGUntaper(10, -0.3), -_DGUntaper(10, 0.3));
}

TEST(DGToneFunctions, NonlinearToLinearSides)
{
    // The positive side is the taper mirrored about 1: 1 - taper(1 - 0.5) = 1 - 0.240253.
    EXPECT_NEAR(DGNonlinearToLinear(10, 0.5), 0.759747, kToneTolerance);
    EXPECT_DOUBLE_EQ(DGNonlinearToLinear(10, 1), 1);
    EXPECT_DOUBLE_EQ(DGNonlinearToLinear(10, 0), 0);
    EXPECT_DOUBLE_EQ(DGNonlinearToLinear(10, NAN), 0);
    // The negative side uses the curve unmirrored.
    EXPECT_NEAR(DGNonlinearToLinear(10, -0.5), -0.240253, kToneTolerance);
    EXPECT_NEAR(DGLinearToNonlinear(10, 0.759747), 0.5, 2e-6);
    EXPECT_NEAR(DGLinearToNonlinear(10, -0.240253), -0.5, 2e-6);
}

TEST(DGToneFunctions, RangeForms)
{
    // With the range -1 to 1 both sides mirror about their own end.
    EXPECT_NEAR(DGNonlinearToLinearWithRange(10, -0.5, -1, 1), -0.759747, kToneTolerance);
    EXPECT_NEAR(DGNonlinearToLinearWithRange(10, 0.5, -1, 1), DGNonlinearToLinear(10, 0.5), 1e-12);
    // x is scaled by its end of the range, then the result is scaled back: 0.5 / 2 = 0.25, 1 -
    // taper(0.75) = 0.486287, times 2 = 0.972575.
    EXPECT_NEAR(DGNonlinearToLinearWithRange(10, 0.5, -2, 2), 0.972575, kToneTolerance);
    EXPECT_NEAR(DGLinearToNonlinearWithRange(10, 0.972575, -2, 2), 0.5, 2e-6);
    EXPECT_DOUBLE_EQ(DGNonlinearToLinearWithRange(10, 0, -2, 2), 0);
    // A side with a zero end is empty.
    EXPECT_DOUBLE_EQ(DGNonlinearToLinearWithRange(10, -0.5, 0, 2), 0);
    EXPECT_DOUBLE_EQ(DGLinearToNonlinearWithRange(10, 0.5, -2, 0), 0);
}

// Every pair is the other's inverse on both sides, over several bases.
TEST(DGToneFunctions, PairsAreInverses)
{
    // Base 0.5 bends the curve the other way from the bases above 1. Base 1 has its own test,
    // since the formula becomes 0 / 0 there.
    for (double base : { 2.0, 10.0, 50.0, 0.5 }) {
        for (double x : { -0.9, -0.5, -0.1, 0.1, 0.5, 0.9 }) {
            SCOPED_TRACE(testing::Message() << "base " << base << " x " << x);
            EXPECT_NEAR(DGLinearToNonlinear(base, DGNonlinearToLinear(base, x)), x, 1e-12);
            // The ends -1.5 and 3 differ in size, so using the wrong end for a side would show.
            EXPECT_NEAR(DGLinearToNonlinearWithRange(base, DGNonlinearToLinearWithRange(base, x, -1.5, 3), -1.5, 3), x,
                        1e-12);
        }
    }
}

TEST(DGToneFunctions, IdentityBases)
{
    // Bases at or near zero must also act as the identity: for 0.000001 and 0.25 the plain formula
    // would give about 0.968.
    for (double base : { 1.0, 0.0, 0.000001 }) {
        for (double x : { -0.7, 0.25, 0.8 }) {
            SCOPED_TRACE(testing::Message() << "base " << base << " x " << x);
            EXPECT_DOUBLE_EQ(_DGTaper(base, x), x);
            EXPECT_DOUBLE_EQ(_DGUntaper(base, x), x);
            // Mirroring computes 1 - (1 - x), which can round, so a tiny absolute tolerance is
            // used here.
            EXPECT_NEAR(DGNonlinearToLinear(base, x), x, 1e-15);
            EXPECT_NEAR(DGLinearToNonlinear(base, x), x, 1e-15);
            EXPECT_NEAR(DGNonlinearToLinearWithRange(base, x, -2, 2), x, 1e-15);
            EXPECT_NEAR(DGLinearToNonlinearWithRange(base, x, -2, 2), x, 1e-15);
        }
    }
}
