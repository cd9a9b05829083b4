// Matrix helpers, Bradford adaptation and the RGB-to-XYZ matrices built from
// primaries: worked values, aliasing of outputs with inputs, and singular,
// degenerate or non-finite input.

#include "ostrite/filters/colormath/DGColorMath.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

using ColorMathMat = std::array<DGFloat, 9>;

// A NaN never compares equal, not even to itself, and EXPECT_NEAR fails on it. The tests therefore
// use it only as input and skip it when they compare elements.
constexpr DGFloat kColorMathNaN = std::numeric_limits<DGFloat>::quiet_NaN();
constexpr DGFloat kColorMathInf = std::numeric_limits<DGFloat>::infinity();
// Prefilled into outputs to show whether a call wrote to them. 7.25 has an exact binary form and
// is not an element of the matrices worked out here, so an untouched output still matches at
// tolerance 0.
constexpr DGFloat kColorMathSentinel = 7.25;

// Reads nine elements from `actual`, row by row. A tolerance of 0 demands equal values, which the
// checks for untouched outputs rely on. A NaN fails at every tolerance, because its difference is
// never within the limit.
void expectMatNear(const DGFloat* actual, const ColorMathMat& expected, DGFloat tolerance)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

ColorMathMat colorMathSentinelMat()
{
    ColorMathMat m;
    m.fill(kColorMathSentinel);
    return m;
}

// Row-major and not symmetric, so a transposed layout or a swapped product shows up in the
// results. The determinant is 2 · 22 + 15.5 + 1 = 60.5, far enough from zero for the inverse to
// hold to 1e-12.
const ColorMathMat kColorMathA = { 2, -1, 0.5, 3, 4, -2, 0.25, 1, 5 };
const ColorMathMat kColorMathB = { 1, 2, 3, 0, 1, 4, 5, 6, 0 };
// b.a, worked by hand.
const ColorMathMat kColorMathBA = { 8.75, 10, 11.5, 4, 8, 18, 28, 19, -9.5 };

}  // namespace

TEST(ColorMathMatrix, ProductsAndAliasing)
{
    ColorMathMat out {};
    // The first argument is the right-hand factor: MatrixMatrix(a, b, out) gives b.a. The first
    // element is 1 · 2 + 2 · 3 + 3 · 0.25 = 8.75, while a.b would start with 2 · 1 - 1 · 0 + 0.5 ·
    // 5 = 4.5.
    MatrixMatrix(kColorMathA.data(), kColorMathB.data(), out.data());
    expectMatNear(out.data(), kColorMathBA, 1e-12);

    // out the same storage as a still gives b.a (not a.b), and likewise for b.
    ColorMathMat a = kColorMathA;
    // Every element of the product needs a whole row and a whole column, so writing results
    // straight into a shared operand would spoil the later ones. Both operands are tried as the
    // output, as each would go wrong in its own way.
    MatrixMatrix(a.data(), kColorMathB.data(), a.data());
    expectMatNear(a.data(), kColorMathBA, 1e-12);
    ColorMathMat b = kColorMathB;
    MatrixMatrix(kColorMathA.data(), b.data(), b.data());
    expectMatNear(b.data(), kColorMathBA, 1e-12);

    // m.v and v^T.m, in place on the vector.
    DGFloat v[3] = { 1, 2, 3 };
    // Rows times the vector: the first is 2 · 1 - 1 · 2 + 0.5 · 3 = 1.5, the last 0.25 · 1 + 1 · 2
    // + 5 · 3 = 17.25.
    MatrixVector(kColorMathA.data(), v, v);
    EXPECT_DOUBLE_EQ(v[0], 1.5);
    EXPECT_DOUBLE_EQ(v[1], 5);
    EXPECT_DOUBLE_EQ(v[2], 17.25);
    DGFloat w[3] = { 1, 2, 3 };
    // Columns this time: 1 · 2 + 2 · 3 + 3 · 0.25 = 8.75. The vector equals the first row of
    // kColorMathB, so the result has to be the first row of kColorMathBA.
    VectorMatrix(w, kColorMathA.data(), w);
    EXPECT_DOUBLE_EQ(w[0], 8.75);
    EXPECT_DOUBLE_EQ(w[1], 10);
    EXPECT_DOUBLE_EQ(w[2], 11.5);
}

TEST(ColorMathMatrix, InvertGivesTheInverseAlsoInPlace)
{
    ColorMathMat inv = colorMathSentinelMat();
    ASSERT_EQ(InvertMatrix(kColorMathA.data(), inv.data()), 0);
    ColorMathMat product {};
    MatrixMatrix(kColorMathA.data(), inv.data(), product.data());
    expectMatNear(product.data(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 1e-12);

    ColorMathMat m = kColorMathA;
    ASSERT_EQ(InvertMatrix(m.data(), m.data()), 0);
    // Tolerance 0: inverting in place must give the very same values as inverting into separate
    // storage, not merely close ones.
    expectMatNear(m.data(), inv, 0);
}

TEST(ColorMathMatrix, UninvertibleMatricesAnswerMinusOneAndLeaveTheOutput)
{
    const DGFloat tiny = std::numeric_limits<DGFloat>::denorm_min();
    const struct {
        const char* label;
        ColorMathMat m;
    } cases[] = {
        { "zero matrix", { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "dependent rows", { 1, 2, 3, 2, 4, 6, 0, 1, 1 } },
        { "zero column", { 1, 0, 3, 2, 0, 6, 5, 0, 1 } },
        { "NaN element", { 1, 0, 0, 0, kColorMathNaN, 0, 0, 0, 1 } },
        { "infinite element", { kColorMathInf, 0, 0, 0, 1, 0, 0, 0, 1 } },
        { "inverse overflows", { tiny, 0, 0, 0, 1, 0, 0, 0, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ColorMathMat out = colorMathSentinelMat();
        EXPECT_EQ(InvertMatrix(c.m.data(), out.data()), -1);
        expectMatNear(out.data(), colorMathSentinelMat(), 0);
        // In place, a refusal must leave the input itself intact, so nothing may be written until
        // the inverse is known to be usable. NaN elements are skipped because they cannot compare
        // equal; the infinite one can and is checked.
        ColorMathMat same = c.m;
        EXPECT_EQ(InvertMatrix(same.data(), same.data()), -1);
        for (int i = 0; i < 9; ++i) {
            if (!std::isnan(c.m[i])) {
                EXPECT_EQ(same[i], c.m[i]);
            }
        }
    }
}

TEST(ColorMathMatrix, NullPointersDoNothing)
{
    // One sentinel matrix serves as output for all the calls that take one, so the single check at
    // the end covers them together. Functions with a status answer -1 for null, the void ones just
    // return.
    ColorMathMat out = colorMathSentinelMat();
    EXPECT_EQ(InvertMatrix(nullptr, out.data()), -1);
    EXPECT_EQ(InvertMatrix(kColorMathA.data(), nullptr), -1);
    EXPECT_EQ(xyz_to_rgb_matrix(nullptr), -1);
    MatrixMatrix(nullptr, kColorMathB.data(), out.data());
    MatrixVector(kColorMathA.data(), nullptr, out.data());
    VectorMatrix(nullptr, kColorMathA.data(), out.data());
    // A null white leaves the output alone, unlike a white with unusable values, for which the
    // identity is written.
    GetAdaptationMatrix(d65, nullptr, out.data());
    phosphors_to_rgbxyz_matrix(0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, nullptr);
    tempTint_to_matrix(5000, 0, nullptr);
    expectMatNear(out.data(), colorMathSentinelMat(), 0);
}

TEST(ColorMathAdaptation, D65ToD50AndEqualWhites)
{
    ColorMathMat m {};
    GetAdaptationMatrix(d65, d50, m.data());
    // The expected elements are given to four decimals, which can be off by up to 5e-5, hence the
    // tolerance.
    expectMatNear(m.data(),
        { 1.0479, 0.0229, -0.0502, 0.0296, 0.9905, -0.0171, -0.0093, 0.0151, 0.7516 }, 5e-5);

    // The source white lands on the destination white.
    DGFloat white[3];
    MatrixVector(m.data(), d65, white);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(white[i], d50[i], 1e-5);

    // Equal whites: the identity, to the rounding of the published inverse.
    for (const DGFloat* w : { d50, d65 }) {
        GetAdaptationMatrix(w, w, m.data());
        expectMatNear(m.data(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 2e-6);
    }
}

TEST(ColorMathAdaptation, UnusableWhitesAdaptNothing)
{
    const DGFloat zero[3] = { 0, 0, 0 };
    const DGFloat withNaN[3] = { 0.95, kColorMathNaN, 1.09 };
    const DGFloat withInf[3] = { kColorMathInf, 1, 1 };
    const struct {
        const char* label;
        const DGFloat* src;
        const DGFloat* dst;
    } cases[] = {
        { "black source", zero, d50 },
        { "NaN source", withNaN, d50 },
        { "NaN destination", d65, withNaN },
        { "infinite source", withInf, d50 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Prefilled with the sentinel, so that the identity found afterwards must have been
        // written by the call. Callers can then apply the matrix without checking a status, and
        // colours pass through unchanged.
        ColorMathMat m = colorMathSentinelMat();
        GetAdaptationMatrix(c.src, c.dst, m.data());
        expectMatNear(m.data(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 0);
    }
}

TEST(ColorMathPrimaries, WorkedMatricesAndTheirInverses)
{
    ColorMathMat m {};
    rgb_to_xyz_matrix(m.data());
    // The rows add up to the D50 white, a quick check when these numbers change: 0.4543 + 0.3533 +
    // 0.1566 = 0.9642 for X and 0.2419 + 0.6737 + 0.0844 = 1 for Y.
    expectMatNear(m.data(),
        { 0.4543, 0.3533, 0.1566, 0.2419, 0.6737, 0.0844, 0.0149, 0.0906, 0.7194 }, 5e-5);
    ColorMathMat inv {};
    ASSERT_EQ(xyz_to_rgb_matrix(inv.data()), 0);
    // The product overwrites `m`, which relies on the aliasing rule of MatrixMatrix. `m` has to be
    // filled again before the Adobe RGB half.
    MatrixMatrix(m.data(), inv.data(), m.data());
    expectMatNear(m.data(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 1e-12);

    adobe_rgb_to_xyz_matrix(m.data());
    expectMatNear(m.data(),
        { 0.6097, 0.2053, 0.1492, 0.3111, 0.6257, 0.0632, 0.0195, 0.0609, 0.7446 }, 5e-5);
    ASSERT_EQ(xyz_to_adobe_rgb_matrix(inv.data()), 0);
    MatrixMatrix(m.data(), inv.data(), m.data());
    expectMatNear(m.data(), { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 1e-12);
}

// Whatever the primaries and white, RGB white maps to D50.
TEST(ColorMathPrimaries, WhiteMapsToD50)
{
    // Each `p` holds x, y pairs in the order red, green, blue, white, the argument order of
    // phosphors_to_rgbxyz_matrix.
    const struct {
        const char* label;
        DGFloat p[8];
    } cases[] = {
        { "reference", { 0.63, 0.34, 0.295, 0.605, 0.155, 0.077, 0.3127, 0.329 } },
        { "Adobe RGB", { 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.329 } },
        { "wide gamut, D50 white", { 0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.3457, 0.3585 } },
        { "illuminant E white", { 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 1.0 / 3, 1.0 / 3 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ColorMathMat m = colorMathSentinelMat();
        phosphors_to_rgbxyz_matrix(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7], m.data());
        // Multiplying by (1, 1, 1) adds up each row, which is the XYZ of full red, green and blue
        // together.
        const DGFloat one[3] = { 1, 1, 1 };
        DGFloat xyz[3];
        MatrixVector(m.data(), one, xyz);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(xyz[i], d50[i], 1e-5);
    }
}

TEST(ColorMathPrimaries, DegeneratePrimariesLeaveTheOutput)
{
    // Chromaticities on the line y = x span no triangle, and a y of zero cannot be divided by when
    // going from x, y to XYZ. The third case has sides of 0.01, so its cross product is about
    // 1e-4: it is refused by a limit, not by an exact test for zero.
    const struct {
        const char* label;
        DGFloat p[8];
    } cases[] = {
        { "collinear primaries", { 0.2, 0.2, 0.3, 0.3, 0.4, 0.4, 0.3127, 0.329 } },
        { "zero white y", { 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0 } },
        { "area just below the limit", { 0.3, 0.3, 0.31, 0.3, 0.3, 0.31, 0.3, 0.3 } },
        { "primary on the x axis", { 0.64, 0, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329 } },
        { "NaN", { 0.64, 0.33, kColorMathNaN, 0.6, 0.15, 0.06, 0.3127, 0.329 } },
        { "infinity", { 0.64, 0.33, 0.3, 0.6, kColorMathInf, 0.06, 0.3127, 0.329 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ColorMathMat m = colorMathSentinelMat();
        phosphors_to_rgbxyz_matrix(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], c.p[6], c.p[7], m.data());
        // The function returns no status, so an output left as it was is the only sign of a
        // refusal.
        expectMatNear(m.data(), colorMathSentinelMat(), 0);
    }
}
