// Sparse matrices: products, views, transpose, outer products, the inverse
// and the text form.

#include "ostrite/Source/Vl/Matf.hpp"
#include "ostrite/Source/Vl/SparseMatf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/tests/FailureRecorder.hpp"
#include "ostrite/Source/Vl/tests/VlTestText.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using vltest::text;

// The print mode is shared by all sparse vectors, so it is switched back before returning;
// otherwise later full-form checks would see the compact form. It ends up off whatever it was
// before.
std::string compact(const SparseMatf& m)
{
    SparseVecf::SetCompactPrint(true);
    std::string s = text(m);
    SparseVecf::SetCompactPrint(false);
    return s;
}

// Reads through Get, which gives 0 for positions without a stored pair, so the result can be
// compared element by element with dense arithmetic.
Matf toDense(const SparseMatf& m)
{
    Matf d(m.Rows(), m.Cols(), kVlBlockZero);
    for (int i = 0; i < m.Rows(); i++)
        for (int j = 0; j < m.Cols(); j++)
            d[i][j] = m[i].Get(j);
    return d;
}

const Matf kWellMatf(
    4, 4, 4.0, 1.0, 0.0, 2.0, 1.0, 5.0, 1.0, 0.0, 0.0, 1.0, 6.0, 2.0, 2.0, 0.0, 2.0, 7.0);

} // namespace

TEST(SparseMatf, ShapesAndText)
{
    SparseMatf id(3, 3, kVlOne);
    EXPECT_EQ(text(id), "[[1 0 0]\n[0 1 0]\n[0 0 1]]\n");
    EXPECT_EQ(compact(id), "[[0:1]\n[1:1]\n[2:1]]\n");
    EXPECT_EQ(text(SparseMatf(2, 2)), "[[0 0]\n[0 0]]\n");
    EXPECT_EQ(compact(SparseMatf(3, 2, kVlOne)), "[[0:1]\n[1:1]\n[]]\n"); // no diagonal in row 2
    EXPECT_EQ(text(SparseMatf()), "[]\n");
    // The 1e-12 is too small to be kept as a pair, so row 1 holds just 2:3.
    SparseMatf fromDense(Matf(2, 3, 1.0, 0.0, 2.0, 0.0, 1e-12, 3.0));
    EXPECT_EQ(compact(fromDense), "[[0:1 2:2]\n[2:3]]\n");
    EXPECT_EQ(trace(id), 3.0f);
}

TEST(SparseMatf, BlockTagIsReportedPerRow)
{
    FailureRecorder recorder;
    // A block of ones is refused once for each of the three rows. The recorder returns, so
    // construction finishes and the rows stay empty.
    SparseMatf m(3, 2, kVlBlockOne);
    EXPECT_EQ(FailureRecorder::records().size(), 3u);
    EXPECT_EQ(text(m), "[[0 0]\n[0 0]\n[0 0]]\n");
}

TEST(SparseMatf, ReadsRowsOfTheFullForm)
{
    std::istringstream in("[[1 0 2]\n [0 0 3]]");
    SparseMatf m;
    in >> m;
    ASSERT_FALSE(in.fail());
    EXPECT_EQ(m.Rows(), 2);
    // The column count comes from the length of the rows, and the zeros in the text are not stored
    // as pairs.
    EXPECT_EQ(m.Cols(), 3);
    EXPECT_EQ(compact(m), "[[0:1 2:2]\n[2:3]]\n");

    SparseMatf kept(1, 1, kVlOne);
    std::istringstream bad("[[1 0] [0 x]]");
    // Captured only to keep the expected error text out of the test output; its wording is not
    // checked.
    testing::internal::CaptureStderr();
    bad >> kept;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bad.fail());
    // The first row of the bad text is valid, so this also shows that no partial result reaches
    // the target.
    EXPECT_EQ(compact(kept), "[[0:1]]\n");
}

TEST(SparseMatf, ProductsAgreeWithDenseArithmetic)
{
    SparseMatf m(Matf(3, 3, 1.0, 0.0, 2.0, 0.0, 3.0, 0.0, 4.0, 0.0, 5.0));
    Vecf v(3, 1.0, 0.0, 2.0);
    SparseVecf sv(v);
    Vecf dense = m * v;
    SparseVecf sparse = m * sv;
    // Get also covers element 1, where the product is zero and the sparse result may have no pair.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(dense[i], sparse.Get(i));
    EXPECT_EQ(text(dense), "[5 0 14]");
    // A vector on the left combines rows: 1*(1, 0, 2) + 2*(4, 0, 5) = (9, 0, 12).
    EXPECT_EQ(text(v * m), "[9 0 12]");
    EXPECT_EQ(compact(SparseMatf(2, 2)), "[[]\n[]]\n");
    SparseVecf left = sv * m;
    EXPECT_EQ(left.Dim(), 3);
    EXPECT_EQ(left.Get(0), 9.0f);
    EXPECT_EQ(left.Get(2), 12.0f);
    Vecf w(v);
    // For a vector, `*=` multiplies with the vector on the left, so it matches v * m and not m *
    // v.
    w *= m;
    EXPECT_EQ(w, v * m);
    SparseVecf s2(sv);
    s2 *= m;
    EXPECT_EQ(s2, left);

    SparseMatf square = m * m;
    // Row 0 is 1*(1, 0, 2) + 2*(4, 0, 5) = (9, 0, 12), and row 2 is 4*(1, 0, 2) + 5*(4, 0, 5) =
    // (24, 0, 33).
    EXPECT_EQ(toDense(square), Matf(3, 3, 9.0, 0.0, 12.0, 0.0, 9.0, 0.0, 24.0, 0.0, 33.0));
    m *= m; // the argument is the target itself
    EXPECT_EQ(m, square);
    EXPECT_EQ(toDense(m + m), toDense(m) * 2.0f);
    EXPECT_EQ(toDense(m - m), Matf(3, 3, kVlBlockZero));
    EXPECT_EQ(toDense(-m / 3.0f), toDense(m) / -3.0f);
}

TEST(SparseMatf, TransposeKeepsRowsSorted)
{
    SparseMatf m(2, 3);
    m[0].Set(2, 4.0f);
    m[1].Set(0, 5.0f);
    m[1].Set(2, 6.0f);
    SparseMatf t = trans(m);
    EXPECT_EQ(t.Rows(), 3);
    EXPECT_EQ(t.Cols(), 2);
    // Column 2 held 4 in row 0 and 6 in row 1, so it becomes row 2 with the pairs 0:4 and 1:6 in
    // increasing index order. Column 1 was empty and gives an empty row.
    EXPECT_EQ(compact(t), "[[1:5]\n[]\n[0:4 1:6]]\n");
    // The end marker has to close the row again after the pairs are added.
    EXPECT_EQ(t[2].Last().index, SparseVecf::kEndIndex);
}

TEST(SparseMatf, ColumnsDiagonalsAndBlocks)
{
    // With three rows and one column, a view that mixed up the two sizes would give dimension 1
    // instead of 3.
    SparseMatf single(Matf(3, 1, 1.0, 0.0, 3.0));
    SparseVecf column(col(single, 0));
    EXPECT_EQ(column.Dim(), 3);
    EXPECT_EQ(text(column), "[1 0 3]");

    SparseMatf m(Matf(3, 4, 0.0, 1.0, 2.0, 3.0, 10.0, 11.0, 12.0, 13.0, 20.0, 21.0, 22.0, 23.0));
    EXPECT_EQ(text(SparseVecf(diag(m, 0))), "[0 11 22]");
    EXPECT_EQ(text(SparseVecf(diag(m, 2))), "[2 13]");
    EXPECT_EQ(text(SparseVecf(diag(m, -1))), "[10 21]");
    EXPECT_EQ(text(SparseVecf(col(m, 3))), "[3 13 23]");

    // Assigning a column sets every position, clearing those the source lacks.
    col(m, 1) = SparseVecf(3, 2, 7.0, -1);
    EXPECT_EQ(text(SparseVecf(col(m, 1))), "[0 0 7]");
    // The source holds only 0:5, so the diagonal elements 11 and 22 become 0. In the constructor,
    // index and value pairs follow the dimension, and -1 ends them.
    diag(m, 0) = SparseVecf(3, 0, 5.0, -1);
    EXPECT_EQ(text(m), "[[5 0 2 3]\n[10 0 12 13]\n[20 7 0 23]]\n");

    // `block` is a matrix of its own, so the later writes into `m` do not change it.
    SparseMatf block(sub(m, 1, 2, 2, 2));
    EXPECT_EQ(text(block), "[[12 13]\n[0 23]]\n");
    sub(m, 0, 0, 2, 2) = block;
    EXPECT_EQ(text(m), "[[12 13 2 3]\n[0 23 12 13]\n[20 7 0 23]]\n");
    // A dense matrix can be assigned to a sparse block too, and its zeros clear what was there,
    // such as the 13 at [0][1].
    sub(m, 2, 2) = Matf(2, 2, kVlOne);
    EXPECT_EQ(text(m), "[[1 0 2 3]\n[0 1 12 13]\n[20 7 0 23]]\n");
    // Source and target are views of the same matrix: the 2 3 at the end of row 0 replaces the 20
    // 7 at the start of row 2.
    sub(m, 2, 0, 1, 2) = sub(m, 0, 2, 1, 2);
    EXPECT_EQ(text(m), "[[1 0 2 3]\n[0 1 12 13]\n[2 3 0 23]]\n");
    m = sub(m, 1, 1, 2, 2); // a block of the target itself
    EXPECT_EQ(text(m), "[[1 12]\n[3 0]]\n");
    // After these edits and the shrinking assignment, each row must still end with its marker.
    for (int i = 0; i < m.Rows(); i++)
        EXPECT_EQ(m[i].Last().index, SparseVecf::kEndIndex);
}

TEST(SparseMatf, OuterProducts)
{
    // Dense vectors give a sparse result: the single nonzero product is 2*3 at [1][0], and no
    // zeros are stored.
    SparseMatf d = oprods(Vecf(2, 0.0, 2.0), Vecf(2, 3.0, 0.0));
    EXPECT_EQ(compact(d), "[[]\n[0:6]]\n");
    SparseMatf s = oprod(SparseVecf(3, 0, 2.0, 2, 1.0, -1), SparseVecf(2, 1, 4.0, -1));
    // Row 1 stays empty because the left vector has no pair at index 1; the others are 2*4 and
    // 1*4.
    EXPECT_EQ(compact(s), "[[1:8]\n[]\n[1:4]]\n");
}

TEST(SparseMatfInverse, ExchangesRowsAndReportsTheDeterminant)
{
    SparseMatf swap(Matf(2, 2, 0.0, 1.0, 1.0, 0.0));
    float det = 0;
    SparseMatf r = inv(swap, &det);
    EXPECT_EQ(r, swap);
    // The matrix is its own inverse, and the one row exchange it needs makes the determinant
    // negative.
    EXPECT_EQ(det, -1.0f);
    inv(SparseMatf(Matf(2, 2, 2.0, 0.0, 0.0, 3.0)), &det);
    EXPECT_EQ(det, 6.0f);
}

TEST(SparseMatfInverse, AgreesWithTheDenseInverse)
{
    // The last matrix has a zero at [1][1], so a row exchange is needed after the first step; its
    // determinant is 3*(0 - 10) = -30.
    for (const Matf& m : { kWellMatf, Matf(3, 3, 1.0, 2.0, 0.0, 4.0, 1.0, 2.0, 7.0, 3.0, 1.0),
             Matf(3, 3, 3.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 5.0, 0.0) }) {
        SCOPED_TRACE(text(m));
        float sparseDet = 0, denseDet = 0;
        Matf sparse = toDense(inv(SparseMatf(m), &sparseDet));
        Matf dense = inv(m, &denseDet);
        // The tolerance scales with the determinant, since the matrices differ in its size.
        EXPECT_NEAR(sparseDet, denseDet, 1e-3f * std::fabs(denseDet));
        for (int i = 0; i < m.Rows(); i++)
            for (int j = 0; j < m.Cols(); j++)
                EXPECT_NEAR(sparse[i][j], dense[i][j], 1e-5f);
    }
}

TEST(SparseMatfInverse, SingularMatricesGiveZeroAndDeterminantZero)
{
    // Three ways to be singular: proportional rows, a first column without any pivot, and no
    // stored elements at all.
    for (const Matf& m : { Matf(2, 2, 1.0, 2.0, 2.0, 4.0), Matf(2, 2, 0.0, 1.0, 0.0, 1.0),
             Matf(2, 2, kVlBlockZero) }) {
        SCOPED_TRACE(text(m));
        // Nonzero at the start, so the 0 below proves that the output was written.
        float det = 5;
        SparseMatf r = inv(SparseMatf(m), &det);
        EXPECT_EQ(det, 0.0f);
        EXPECT_EQ(r, SparseMatf(2, 2));
    }
}
