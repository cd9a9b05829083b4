// Fixed-size and general matrices: views, resizing, inverses, transform
// builders and the text form.

#include "ostrite/Source/Vl/Mat2f.hpp"
#include "ostrite/Source/Vl/Mat3f.hpp"
#include "ostrite/Source/Vl/Mat4f.hpp"
#include "ostrite/Source/Vl/Matf.hpp"
#include "ostrite/Source/Vl/SubMatf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/tests/FailureRecorder.hpp"
#include "ostrite/Source/Vl/tests/VlTestText.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>

namespace {

using vltest::text;

// The shape checks come first because the loops index both matrices by the size of `a`. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void expectNear(const Matf& a, const Matf& b, float tolerance)
{
    ASSERT_EQ(a.Rows(), b.Rows());
    ASSERT_EQ(a.Cols(), b.Cols());
    for (int i = 0; i < a.Rows(); i++)
        for (int j = 0; j < a.Cols(); j++)
            EXPECT_NEAR(a[i][j], b[i][j], tolerance) << "at " << i << "," << j;
}

// In both matrices each diagonal element exceeds the sum of the others in its row, for example 4 >
// 1 + 0 + 2, so they are invertible and suit tight tolerances. Both are also symmetric.
const Mat4f kWell(4, 1, 0, 2, 1, 5, 1, 0, 0, 1, 6, 2, 2, 0, 2, 7);
const Mat3f kWell3(3, 1, 0, 1, 4, 1, 0, 1, 5);

} // namespace

TEST(MatText, WritesRowsOnLines)
{
    EXPECT_EQ(text(Matf(2, 2, kVlOne)), "[[1 0]\n[0 1]]\n");
    EXPECT_EQ(text(Mat2f(1, 2, 3, 4)), "[[1 2]\n[3 4]]\n");
    EXPECT_EQ(text(Matf(1, 3, 1.0, 2.0, 3.0)), "[[1 2 3]]\n");
    EXPECT_EQ(text(Matf()), "[]\n");
    std::ostringstream out;
    // The opening bracket of the matrix uses up the width, so the first row is written unpadded.
    // The width is set again for the second row, where it pads the row's bracket and the 4 but not
    // the 3.
    out.width(2);
    out << Mat2f(1, 2, 3, 4);
    EXPECT_EQ(out.str(), " [[1 2]\n [3  4]]\n");
}

TEST(MatText, ReadsFixedAndGeneralMatrices)
{
    // Both matrices come from one stream, so the first read must stop at its own closing bracket.
    // The general matrix takes its size, 2 by 3, from the text.
    std::istringstream in(" [[1 2]\n [3 4]]  [[1 2 3] [4 5 6]]");
    Mat2f m;
    Matf g;
    in >> m >> g;
    ASSERT_FALSE(in.fail());
    EXPECT_EQ(m, Mat2f(1, 2, 3, 4));
    EXPECT_EQ(g.Rows(), 2);
    EXPECT_EQ(g.Cols(), 3);
    EXPECT_EQ(g[1][2], 6.0f);
}

TEST(MatText, FailedReadsLeaveTheMatrix)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        { "[[1 2][3 4]", "Expected ']' while reading matrix\n" },
        { "[1 2][3 4]]",
            "Error: Expected '[' while reading vector\nExpected number while reading matrix\n" },
        { "([1 2][3 4]]", "Expected '[' while reading matrix\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        Mat2f m(9, 9, 9, 9);
        testing::internal::CaptureStderr();
        in >> m;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(m, Mat2f(9, 9, 9, 9));
    }
    // A general row shorter than the first is refused, without reading past it.
    std::istringstream in("[[1 2 3] [4]]");
    Matf g(1, 1, kVlOne);
    testing::internal::CaptureStderr();
    in >> g;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Expected number while reading matrix\n");
    EXPECT_TRUE(in.fail());
    // The old 1 by 1 shape and value remain, so a failed read must not resize the target either.
    EXPECT_EQ(g.Rows(), 1);
    EXPECT_EQ(g[0][0], 1.0f);
}

TEST(Matf, ConstructorsAndReferences)
{
    Matf m(2, 3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
    EXPECT_EQ(text(m), "[[1 2 3]\n[4 5 6]]\n");
    EXPECT_EQ(text(Matf(2, 2, kVlBlockOne)), "[[1 1]\n[1 1]]\n");
    // `kVlOne` sets just the diagonal, even in a matrix that is not square, while `kVlBlockOne`
    // fills every element.
    EXPECT_EQ(text(Matf(2, 3, kVlOne)), "[[1 0 0]\n[0 1 0]]\n");
    Mat3f fixed = kWell3;
    Matf ref(fixed);
    EXPECT_TRUE(ref.IsRef());
    ref[0][0] = 10;
    EXPECT_EQ(fixed[0][0], 10);
    // Copying a reference gives a matrix with its own storage, whereas moving one keeps it a
    // reference.
    Matf copy(ref);
    EXPECT_FALSE(copy.IsRef());
}

TEST(Matf, MovesTakeStorageOrReference)
{
    Matf owned(2, 2, kVlOne);
    const float* storage = owned.Data();
    Matf taken(std::move(owned));
    // The same pointer shows that the move copied no elements.
    EXPECT_EQ(taken.Data(), storage);
    EXPECT_FALSE(taken.IsRef());
    EXPECT_EQ(owned.Rows(), 0);
    EXPECT_FALSE(owned.IsRef());

    Mat3f fixed = kWell3;
    Matf ref(fixed);
    Matf moved(std::move(ref));
    EXPECT_TRUE(moved.IsRef());
    // The moved matrix still borrows from `fixed`, which must therefore outlive it.
    EXPECT_EQ(moved.Data(), fixed.Data());
}

TEST(Matf, SetSizeKeepsOrReplacesStorage)
{
    Matf m(4, 4, kVlOne);
    const float* storage = m.Data();
    // 2 by 8 needs the same 16 elements as 4 by 4, so the storage stays and only the shape
    // changes.
    m.SetSize(2, 8);
    EXPECT_EQ(m.Data(), storage);
    EXPECT_EQ(m[0][5], 1.0f); // storage order kept: element 5 was [1][1]
    // 20 elements no longer fit in 16. Only the new shape is checked here, not the contents.
    m.SetSize(5, 4);
    EXPECT_EQ(m.Rows(), 5);
    EXPECT_EQ(m.Cols(), 4);
}

TEST(Matf, ResizingAReferenceIsReportedAndSparesTheFixedMatrix)
{
    FailureRecorder recorder;
    Mat3f fixed = kWell3;
    Matf ref(fixed);
    // The recorder returns instead of throwing, so SetSize carries on after the report and gives
    // `ref` storage of its own.
    ref.SetSize(4, 4);
    ASSERT_EQ(FailureRecorder::records().size(), 1u);
    EXPECT_EQ(FailureRecorder::records()[0].message,
        "(Mat::SetSize) Trying to resize a matrix reference");
    EXPECT_EQ(FailureRecorder::records()[0].file, "Source/Vl/Mat");
    EXPECT_EQ(FailureRecorder::records()[0].line, 184);
    EXPECT_FALSE(ref.IsRef());
    // Writing after the resize shows the separation: if `ref` still pointed at `fixed`, this would
    // zero it.
    ref.MakeZero();
    EXPECT_EQ(fixed, kWell3);
}

TEST(Matf, Views)
{
    // Each element is 10 * row + column, so an expected value names its own position: 13 is row 1,
    // column 3.
    Matf m(3, 4, 0.0, 1.0, 2.0, 3.0, 10.0, 11.0, 12.0, 13.0, 20.0, 21.0, 22.0, 23.0);
    // A positive offset starts the diagonal that many columns to the right, at [0][2]; a negative
    // one starts it that many rows down, at [1][0].
    EXPECT_EQ(text(Vecf(diag(m, 2))), "[2 13]");
    EXPECT_EQ(text(Vecf(diag(m, -1))), "[10 21]");
    EXPECT_EQ(text(Vecf(diag(m, 0))), "[0 11 22]");
    EXPECT_EQ(text(Vecf(col(m, 3))), "[3 13 23]");
    EXPECT_EQ(text(Vecf(row(m, 1))), "[10 11 12 13]");
    // The arguments are top row, left column, row count and column count, so the block holds 11 12
    // 13 over 21 22 23.
    SubMatf block = sub(m, 1, 1, 2, 3);
    EXPECT_EQ(block.Span(), 4);
    SubMatf inner = sub(block, 1, 1, 1, 2);
    // The span is the distance between rows in the underlying storage. A view of a view keeps the
    // 4 of `m`, not the block's width of 3, or its rows would be read from the wrong place.
    EXPECT_EQ(inner.Span(), 4);
    EXPECT_EQ(text(Vecf(row(inner, 0))), "[22 23]");
    EXPECT_EQ(text(Vecf(row(block, 0))), "[11 12 13]");
    EXPECT_EQ(text(Vecf(col(block, 0))), "[11 21]");
    EXPECT_EQ(text(Matf(sub(m, 2, 2))), "[[0 1]\n[10 11]]\n");
    // Assigning to a view writes into `m`: the identity lands in rows 0 and 1, columns 2 and 3,
    // and its zeros overwrite too.
    sub(m, 0, 2, 2, 2) = Matf(2, 2, kVlOne);
    EXPECT_EQ(text(m), "[[0 1 1 0]\n[10 11 0 1]\n[20 21 22 23]]\n");
    row(m, 2) = Vecf(4, kVlAxisW);
    EXPECT_EQ(text(Vecf(row(m, 2))), "[0 0 0 1]");
}

TEST(Matf, Products)
{
    Matf a(2, 3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
    Matf b(3, 2, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0);
    // The first element is 1*1 + 2*0 + 3*1 = 4.
    EXPECT_EQ(text(a * b), "[[4 5]\n[10 11]]\n");
    EXPECT_EQ(text(a * Vecf(3, 1.0, 1.0, 1.0)), "[6 15]");
    EXPECT_EQ(text(Vecf(2, 1.0, 1.0) * a), "[5 7 9]");
    EXPECT_EQ(text(trans(a)), "[[1 4]\n[2 5]\n[3 6]]\n");
    EXPECT_EQ(text(oprod(Vecf(2, 1.0, 2.0), Vecf(2, 3.0, 4.0))), "[[3 4]\n[6 8]]\n");
    Matf s(2, 2, 1.0, 1.0, 0.0, 1.0);
    // Elements must not be overwritten while the product still needs them, or the result would mix
    // old and new values.
    s *= s; // the argument is the target itself
    EXPECT_EQ(text(s), "[[1 2]\n[0 1]]\n");
    EXPECT_EQ(trace(s), 2.0f);
    EXPECT_EQ(text(clamped(Matf(1, 2, 1e-8, 1.0))), "[[0 1]]\n");
}

TEST(MatfInverse, DeterminantsAndPivoting)
{
    float det = 0;
    Matf diag23(2, 2, 2.0, 0.0, 0.0, 3.0);
    Matf r = inv(diag23, &det);
    EXPECT_EQ(det, 6.0f);
    EXPECT_EQ(text(r), "[[0.5 0]\n[0 0.333333]]\n");
    // The zero in the first pivot position forces a row exchange, and an exchange flips the sign
    // of the determinant, hence -1.
    Matf swap(2, 2, 0.0, 1.0, 1.0, 0.0);
    EXPECT_EQ(inv(swap, &det), swap);
    EXPECT_EQ(det, -1.0f);
    // First column (1, 4, 7): row 2 becomes the first pivot.
    Matf m(3, 3, 1.0, 2.0, 0.0, 4.0, 1.0, 2.0, 7.0, 3.0, 1.0);
    Matf mi = inv(m, &det);
    // Expanding along the first row gives 1*(1 - 6) - 2*(4 - 14) = 15.
    EXPECT_NEAR(det, 15.0f, 1e-4);
    expectNear(m * mi, Matf(3, 3, kVlOne), 1e-5f);
}

TEST(MatfInverse, SingularMatricesGiveZeroAndDeterminantZero)
{
    // Starts at a nonzero value so that the 0 checked below must have been written by the inverse.
    float det = 5;
    // Row 1 is twice row 0, so elimination runs out of pivots.
    Matf singular(3, 3, 1.0, 2.0, 3.0, 2.0, 4.0, 6.0, 1.0, 0.0, 1.0);
    Matf r = inv(singular, &det);
    EXPECT_EQ(det, 0.0f);
    EXPECT_EQ(r, Matf(3, 3, kVlZero));
    // A tolerance refuses a nearly singular matrix.
    Matf tiny(2, 2, 1e-6, 0.0, 0.0, 1.0);
    // The pivot 1e-6 is below the tolerance 1e-5 and is refused. The same matrix without the
    // argument is inverted and reports its true determinant.
    inv(tiny, &det, 1e-5f);
    EXPECT_EQ(det, 0.0f);
    inv(tiny, &det);
    EXPECT_FLOAT_EQ(det, 1e-6f);
    EXPECT_EQ(inv(Mat2f(1, 2, 2, 4)), Mat2f(0, 0, 0, 0));
    EXPECT_EQ(inv(Mat3f(1, 2, 3, 2, 4, 6, 0, 0, 1)), Mat3f().MakeZero());
    EXPECT_EQ(inv(Mat4f().MakeZero()), Mat4f().MakeZero());
}

TEST(MatfInverse, FixedAndGeneralInversesAgree)
{
    Matf g4 = inv(Matf(kWell));
    Mat4f fixedInverse = inv(kWell);
    // Built from a named matrix because a Matf made this way can refer to its elements, which must
    // then stay alive.
    Matf f4(fixedInverse);
    expectNear(g4, f4, 1e-6f);
    expectNear(Matf(kWell * inv(kWell)), Matf(4, 4, kVlOne), 1e-5f);
    expectNear(inv(Matf(kWell3)), Matf(inv(kWell3)), 1e-6f);
    Mat2f two(4, 1, 2, 3);
    expectNear(inv(Matf(two)), Matf(inv(two)), 1e-6f);
    float det = 0;
    inv(Matf(kWell), &det);
    // The local `det` hides the function of that name, so the calls need the `::` prefix.
    EXPECT_NEAR(det, ::det(kWell), 1e-3);
    // 3*(20 - 1) - 1*(5 - 0) = 52.
    EXPECT_NEAR(::det(kWell3), 52.0f, 1e-4);
    EXPECT_EQ(::det(Mat2f(2, 0, 0, 3)), 6.0f);
    EXPECT_EQ(adj(Mat3f().MakeDiag()), Mat3f().MakeDiag());
}

TEST(Mat4f, TransformBuilders)
{
    Mat4f t;
    t.MakeHTrans(Vec3f(1, 2, 3));
    // The shift sits in the last column, so it acts on a column vector with w = 1. A row vector on
    // the left picks out the last row instead, which stays 0 0 0 1.
    EXPECT_EQ(t * Vec4f(0, 0, 0, 1), Vec4f(1, 2, 3, 1));
    EXPECT_EQ(Vec4f(0, 0, 0, 1) * t, Vec4f(0, 0, 0, 1));
    // AddShift adds to the translation already there: (1, 2, 3) becomes (2, 3, 4).
    t.AddShift(Vec3f(1, 1, 1));
    EXPECT_EQ(t * Vec4f(0, 0, 0, 1), Vec4f(2, 3, 4, 1));
    Vec4f v(1, 1, 1, 1);
    v *= Mat4f().MakeHScale(Vec3f(2, 3, 4));
    EXPECT_EQ(v, Vec4f(2, 3, 4, 1));

    // A positive angle turns x towards y, so a quarter turn takes (1, 0) to (0, 1), up to
    // rounding.
    Vec2f turned = Mat2f().MakeRot(M_PI / 2) * Vec2f(1, 0);
    EXPECT_NEAR(turned[0], 0.0f, 1e-7);
    EXPECT_NEAR(turned[1], 1.0f, 1e-7);
    Vec3f z = Mat3f().MakeRot(Vec3f(0, 0, 1), M_PI / 2) * Vec3f(1, 0, 0);
    EXPECT_NEAR(z[0], 0.0f, 1e-6);
    EXPECT_NEAR(z[1], 1.0f, 1e-6);
    // About the x axis, y turns into z, and w passes through exactly.
    Vec4f h = Mat4f().MakeHRot(Vec3f(1, 0, 0), M_PI / 2) * Vec4f(0, 1, 0, 1);
    EXPECT_NEAR(h[2], 1.0f, 1e-6);
    EXPECT_EQ(h[3], 1.0f);
    // A Mat3f also serves as a homogeneous transform of the plane, with the third component as w:
    // (1, 1) shifted by (5, 6) is (6, 7).
    Vec3f p = Mat3f().MakeHTrans(Vec2f(5, 6)) * Vec3f(1, 1, 1);
    EXPECT_EQ(p, Vec3f(6, 7, 1));
    Vec3f q = Mat3f().MakeHRot(M_PI) * Vec3f(1, 0, 1);
    EXPECT_NEAR(q[0], -1.0f, 1e-6);
    EXPECT_EQ(Mat3f().MakeHScale(Vec2f(2, 3)) * Vec3f(1, 1, 1), Vec3f(2, 3, 1));
}

TEST(Mat4f, TransposeExchangesElements)
{
    Mat4f m = kWell;
    // `kWell` is symmetric, so without two unequal mirrored elements a transpose that did nothing
    // would pass.
    m[0][1] = 5;
    m[1][0] = 7;
    Mat4f t = m;
    t.Transpose();
    EXPECT_EQ(t[0][1], 7);
    EXPECT_EQ(t[1][0], 5);
    EXPECT_EQ(t, trans(m));
    t.Transpose();
    EXPECT_EQ(t, m);
}

TEST(Mat3f, Arithmetic)
{
    Mat3f a = kWell3, b = Mat3f().MakeDiag(2);
    // The elements are small whole numbers, so these products and sums are exact in float and can
    // be compared with EXPECT_EQ.
    EXPECT_EQ(a * b, a * 2.0f);
    EXPECT_EQ((a + a) / 2.0f, a);
    EXPECT_EQ(a - a, Mat3f().MakeZero());
    Mat3f c = a;
    c *= b;
    EXPECT_EQ(c, 2.0f * a);
    EXPECT_EQ(trace(a), 12.0f);
    // Row i of the outer product is the left vector's element i times the right vector, here 3 *
    // (1, 0, 1).
    EXPECT_EQ(oprod(Vec3f(1, 2, 3), Vec3f(1, 0, 1))[2], Vec3f(3, 0, 3));
    EXPECT_EQ(Vec3f(1, 0, 0) * a, a[0]);
}
