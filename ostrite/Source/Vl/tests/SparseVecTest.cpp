// Sparse vectors: the fuzz, the end marker, search, merges, views and the
// text form.

#include "ostrite/Source/Vl/SparseVecf.hpp"
#include "ostrite/Source/Vl/SubSVecf.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/tests/FailureRecorder.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace {

// Checks sparse vectors by building small ones and comparing their printed index:value form with
// literals. The helpers turn a vector into text or build one from a plain list of numbers, and
// expectValid confirms that the stored list is still sorted and closed after an operation. Compact
// printing and the fuzz are process-wide settings, so code that changes one saves the old value
// and puts it back; otherwise later tests would print or store differently. The last tests work on
// views, which read and replace parts of a row in place.
std::string compact(const SparseVecf& v)
{
    bool was = SparseVecf::compactPrint.load();
    SparseVecf::SetCompactPrint(true);
    std::ostringstream out;
    out << v;
    SparseVecf::SetCompactPrint(was);
    return out.str();
}

// Prints in whatever mode is in force, so the full form relies on compact() having put the flag
// back.
std::string full(const SparseVecf& v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// Checks the invariants: sorted unique indexes within the dimension, closed by the end marker.
void expectValid(const SparseVecf& v)
{
    // A failed ASSERT returns from this helper before Last() is read. NumItems counts the end
    // marker and NumElts does not, so an empty vector has 1 item and 0 elements.
    ASSERT_GE(v.NumItems(), 1);
    EXPECT_EQ(v.Last().index, SparseVecf::kEndIndex);
    EXPECT_EQ(v.Last().value, 0.0f);
    for (int k = 0; k < v.NumElts(); k++) {
        EXPECT_GE(v[k].index, 0);
        EXPECT_LT(v[k].index, v.Dim());
        if (k > 0) {
            EXPECT_LT(v[k - 1].index, v[k].index);
        }
    }
}

// Goes through a full Vecf, so the sparse constructor decides what is stored: { 0, 1, 0 } gives
// dimension 3 and the single pair 1:1.
SparseVecf dense(std::initializer_list<double> values)
{
    Vecf v(int(values.size()));
    int i = 0;
    for (double x : values)
        v[i++] = float(x);
    return SparseVecf(v);
}

} // namespace

TEST(SparseVecf, EveryConstructorGivesAValidVector)
{
    // The -1 closes the index list, so values has one entry fewer.
    int indexes[] = { 1, 4, -1 };
    float values[] = { 2, 3 };
    const SparseVecf vectors[] = {
        SparseVecf(),
        SparseVecf(5),
        SparseVecf(5, kVlAxisY),
        SparseVecf(5, kVlZero),
        SparseVecf(5, indexes, values),
        SparseVecf(5, 0, 1.0, 3, 2.0, -1),
        dense({ 0, 1, 0 }),
    };
    for (const SparseVecf& v : vectors)
        expectValid(v);
    EXPECT_EQ(SparseVecf(5).NumElts(), 0);
    EXPECT_EQ(SparseVecf(5).Get(3), 0.0f);
    EXPECT_EQ(compact(SparseVecf(5, indexes, values)), "[1:2 4:3]");
    EXPECT_EQ(compact(SparseVecf(5, 0, 1.0, 3, 2.0, -1)), "[0:1 3:2]");
    EXPECT_EQ(compact(SparseVecf(5, kVlAxisY)), "[1:1]");
    SparseVecf v(6);
    // 5:1e-12 lies within the fuzz and is dropped; the dimension stays 6 whatever is stored.
    v.SetElts(2, 1.5, 5, 1e-12, -1);
    EXPECT_EQ(compact(v), "[2:1.5]");
    EXPECT_EQ(v.Dim(), 6);
}

TEST(SparseVecf, FuzzDecidesWhatIsStored)
{
    SparseVecf v(4);
    // AddElt drops a value within the fuzz while AddNZElt stores it untested, so the same 1e-11
    // gives 0 elements and then 1.
    v.AddElt(1, 1e-11f);
    EXPECT_EQ(v.NumElts(), 0);
    v.AddNZElt(1, 1e-11f);
    EXPECT_EQ(v.NumElts(), 1);
    expectValid(v);

    float old = SparseVecf::fuzz.load();
    // The fuzz counts while the vector is being built: at 0.5, 0.3 is dropped and 0.7 is kept.
    // Restoring it afterwards does not alter what w already stores.
    SparseVecf::SetFuzz(0.5f);
    SparseVecf w = dense({ 0.3, 0.7 });
    SparseVecf::SetFuzz(old);
    EXPECT_EQ(compact(w), "[1:0.7]");
}

TEST(SparseVecf, AppendingOutOfOrderKeepsTheListSorted)
{
    SparseVecf v(10);
    v.AddElt(2, 1);
    v.AddElt(7, 2);
    // Index 4 arrives after 7 and has to be placed before it. The second 7 then replaces the
    // stored 2 with 5 instead of adding a duplicate index.
    v.AddElt(4, 3);
    v.AddNZElt(7, 5);
    EXPECT_EQ(compact(v), "[2:1 4:3 7:5]");
    expectValid(v);
}

TEST(SparseVecf, SetAndGet)
{
    SparseVecf v(8);
    v.Set(3, 2.0f);
    v.Set(1, 1.0f);
    v.Set(3, 4.0f);
    EXPECT_EQ(compact(v), "[1:1 3:4]");
    EXPECT_EQ(v.Get(3), 4.0f);
    EXPECT_EQ(v.Get(2), 0.0f);
    v.Set(3, 0.0f); // zero removes the element
    EXPECT_EQ(compact(v), "[1:1]");
    EXPECT_EQ(v.Get(3), 0.0f);
    v.Set(5, 1e-12f); // within the fuzz: nothing stored
    EXPECT_EQ(v.NumElts(), 1);
    expectValid(v);
}

TEST(SparseVecf, MergeArithmetic)
{
    // a stores 0:1 and 2:2, b stores 0:-1 and 2:3. In the sum index 0 cancels to zero and must not
    // stay in the list, which leaves 2:5.
    SparseVecf a = dense({ 1, 0, 2 }), b = dense({ -1, 0, 3 });
    EXPECT_EQ(compact(a + b), "[2:5]");
    EXPECT_EQ(compact(a - b), "[0:2 2:-1]");
    EXPECT_EQ(compact(a * b), "[0:-1 2:6]");
    EXPECT_EQ(compact(-a), "[0:-1 2:-2]");
    EXPECT_EQ(compact(a * 2.0f), "[0:2 2:4]");
    EXPECT_EQ(compact(a / 4.0f), "[0:0.25 2:0.5]");
    // Division keeps just the indexes that both sides store: index 1 gives 2/4 = 0.5, index 0 has
    // no stored divisor and index 2 no stored dividend.
    EXPECT_EQ(compact(dense({ 1, 2, 0 }) / dense({ 0, 4, 5 })), "[1:0.5]");
    // An element found only on the right is negated, not copied.
    EXPECT_EQ(compact(dense({ 0, 0, 3 }) - dense({ 1, 0, 0 })), "[0:-1 2:3]");
    EXPECT_EQ(dot(a, b), 5.0f);
    EXPECT_EQ(dot(a, Vecf(3, 1.0, 1.0, 1.0)), 3.0f);
    EXPECT_EQ(sqrlen(a), 5.0f);
    EXPECT_FLOAT_EQ(len(norm(dense({ 3, 0, 4 }))), 1.0f);
    SparseVecf c = a;
    c += b;
    EXPECT_EQ(compact(c), "[2:5]");
    // From 2:5, subtracting b brings index 0 back as 0 - (-1) = 1 and makes index 2 equal 2.
    // Scaling by 3 and back changes nothing, and multiplying by a gives 1*1 and 2*2.
    c -= b;
    c *= 3.0f;
    c /= 3.0f;
    c *= a;
    EXPECT_EQ(compact(c), "[0:1 2:4]");
    c /= dense({ 0, 0, 2 });
    EXPECT_EQ(compact(c), "[2:2]");
    expectValid(c);
    EXPECT_EQ(c.Dim(), 3);
}

TEST(SparseVecf, EqualityComparesPairsIncludingTheMarker)
{
    EXPECT_EQ(dense({ 0, 1 }), dense({ 0, 1 }));
    EXPECT_NE(dense({ 0, 1 }), dense({ 1, 1 }));
    EXPECT_EQ(SparseVecf(3), SparseVecf(5)); // dimensions are not compared
    SparseVecf n(2);
    // AddNZElt gets the NaN in without a fuzz test. A NaN differs from itself, so even a vector
    // compared with itself is unequal.
    n.AddNZElt(0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_NE(n, n);
}

TEST(SparseVecf, OverlayTakesTheArgumentWhereBothStore)
{
    // Both store index 2, where b's 5 wins over a's 2. The dimension comes from a, so it is 5 and
    // not 6.
    SparseVecf a(5, 0, 1.0, 2, 2.0, -1), b(6, 2, 5.0, 3, 7.0, -1);
    SparseVecf r = a.Overlay(b);
    EXPECT_EQ(compact(r), "[0:1 2:5 3:7]");
    EXPECT_EQ(r.Dim(), 5);
}

TEST(SparseVecf, MakeBlockOnlyAcceptsZero)
{
    FailureRecorder recorder;
    SparseVecf v(4, kVlAxisX);
    v.MakeBlock(2.0f);
    EXPECT_EQ(compact(v), "[0:1]");
    // Stops here if nothing was recorded, since the next checks read record 0.
    ASSERT_EQ(FailureRecorder::records().size(), 1u);
    EXPECT_EQ(FailureRecorder::records()[0].message,
        "(SparseVec::MakeBlock) Calling this method is a really dumb idea.");
    EXPECT_EQ(FailureRecorder::records()[0].line, 168);
    v.MakeBlock(0.0f);
    EXPECT_EQ(v.NumElts(), 0);
    SparseVecf ones(3, kVlOne); // reported again; going on leaves the zero vector
    EXPECT_EQ(FailureRecorder::records().size(), 2u);
    expectValid(ones);
    EXPECT_EQ(ones.NumElts(), 0);
}

TEST(SVIterf, BinaryAndLinearSearchesAgree)
{
    // Stores 5, 12, 19 and so on up to 999. The targets include stored indexes (5, 12, 404, 999),
    // gaps between them, and 0, which lies before the first element.
    SparseVecf v(1000);
    for (int i = 5; i < 1000; i += 7)
        v.AddElt(i, 1.0f);
    for (int target : { 0, 5, 6, 12, 60, 65, 66, 400, 404, 990, 996, 999 }) {
        SCOPED_TRACE(target);
        SVIterf binary(v), linear(v);
        binary.OrdFindBinary(target);
        linear.OrdFindLinear(target);
        EXPECT_EQ(binary.Pos(), linear.Pos());
        EXPECT_GE(binary.Index(), target);
        // With the check above, this pins the position to the first element whose index is not
        // below the target.
        EXPECT_TRUE(binary.Pos() == 0 || v[binary.Pos() - 1].index < target);
    }
    SVIterf j(v);
    // 500 is not stored, so the iterator rests on 502, the next stored index. The search for 100
    // starts from there and must leave it in place.
    j.OrdFindBinary(500);
    int at = j.Pos();
    j.OrdFindBinary(100); // never backwards
    EXPECT_EQ(j.Pos(), at);
    j.OrdFindBinary(SparseVecf::kEndIndex + 5); // stops at the end marker
    EXPECT_EQ(j.Pos(), v.NumItems() - 1);
}

TEST(SparseVecText, FullAndCompactForms)
{
    SparseVecf v(4);
    v.Set(1, 2.5f);
    EXPECT_EQ(full(v), "[0 2.5 0 0]");
    EXPECT_EQ(compact(v), "[1:2.5]");
    EXPECT_EQ(full(SparseVecf(3)), "[0 0 0]");
    EXPECT_EQ(compact(SparseVecf(3)), "[]");
    EXPECT_EQ(full(SparseVecf()), "[]");
    std::ostringstream pair;
    pair << SparsePairf { 3, -1.5f };
    EXPECT_EQ(pair.str(), "3:-1.5");
}

TEST(SparseVecText, ReadsTheFullForm)
{
    // Leading blanks and a line break inside the brackets are skipped. The count of numbers sets
    // the dimension, and the first vector must stop at its own bracket so that the second can be
    // read.
    std::istringstream in("  [0 1.5\n 0] [2]");
    SparseVecf v, w;
    in >> v >> w;
    ASSERT_FALSE(in.fail());
    EXPECT_EQ(v.Dim(), 3);
    EXPECT_EQ(compact(v), "[1:1.5]");
    EXPECT_EQ(w.Dim(), 1);
    expectValid(v);
}

TEST(SparseVecText, FailedReadsWarnAndLeaveTheVector)
{
    // The second and third texts fail after at least one good number, so numbers already read must
    // not reach the vector.
    struct Case {
        const char* text;
        const char* warning;
    } cases[] = {
        { "(1 2)",
            "\n*** Warning (line 626 in Source/Vl/SparseVec): Error: Expected '[' while reading "
            "array\n" },
        { "[1 x]",
            "\n*** Warning (line 609 in Source/Vl/SparseVec): Couldn't read array component\n" },
        { "[1 2",
            "\n*** Warning (line 609 in Source/Vl/SparseVec): Couldn't read array component\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SparseVecf v(2, kVlAxisY);
        std::istringstream in(c.text);
        // Capture has to start before the read, because the warning is written during it.
        testing::internal::CaptureStderr();
        in >> v;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(compact(v), "[1:1]");
        EXPECT_EQ(v.Dim(), 2);
    }
}

TEST(SubSVecf, AssignmentWithinARowReplacesTheRange)
{
    SparseVecf row(8, 1, 1.0, 3, 3.0, 6, 6.0, -1);
    // The view covers indexes 2 to 4. Its offset 0 becomes row index 2, and 3:3 goes because the
    // new value stores nothing there.
    sub(row, 2, 3) = SparseVecf(3, 0, 9.0, -1);
    EXPECT_EQ(compact(row), "[1:1 2:9 6:6]");
    // The view starts at 1, so offsets 0, 2, 3 and 4 land on 1, 3, 4 and 5. The old 2:9 and 6:6
    // lie inside the range and disappear.
    sub(row, 1, 6) = SparseVecf(6, 0, 4.0, 2, 5.0, 3, 6.0, 4, 7.0, -1);
    EXPECT_EQ(compact(row), "[1:4 3:5 4:6 5:7]");
    sub(row, 3, 3) = SparseVecf(3);
    EXPECT_EQ(compact(row), "[1:4]");
    expectValid(row);
}

TEST(SubSVecf, StoreCopiesTheViewedElements)
{
    SparseVecf row(8, 1, 1.0, 3, 3.0, 6, 6.0, -1);
    // Indexes are counted from the start of the view, so row index 3 becomes 3 - 2 = 1.
    SparseVecf piece(sub(row, 2, 4));
    EXPECT_EQ(piece.Dim(), 4);
    EXPECT_EQ(compact(piece), "[1:3]");
    // A strided view within a row: elements 1, 3, 5, 7.
    SparseVecf odd(SubSVecf(4, 1, 2, 0, &row));
    EXPECT_EQ(compact(odd), "[0:1 1:3]");
    // Offset 3 maps to 1 + 3*2 = 7. Elements 1 and 3 belong to the view and are cleared, while 6
    // lies between its steps and survives.
    SubSVecf(4, 1, 2, 0, &row) = SparseVecf(4, 3, 8.0, -1);
    EXPECT_EQ(compact(row), "[6:6 7:8]");
    // A view onto itself keeps its elements.
    sub(row, 0, 8) = row;
    EXPECT_EQ(compact(row), "[6:6 7:8]");
    // Source and target share one row: 6 and 7 are copied to 2 and 3, and the originals stay.
    sub(row, 0, 4) = sub(row, 4, 4);
    EXPECT_EQ(compact(row), "[2:6 3:8 6:6 7:8]");
    expectValid(row);
}

TEST(SubSVecf, LinearSpanSplitsIntoRowStepAndSpan)
{
    SparseVecf rows[3] = { SparseVecf(4), SparseVecf(4), SparseVecf(4) };
    // The last argument is a distance counted across rows of 4 elements laid end to end. It splits
    // into quotient and remainder: 1 is 0 rows and 1 element, 4 is 1 row and 0 elements, 5 is 1
    // row and 1 element.
    SubSVecf unit(2, 3, rows, 1);
    EXPECT_EQ(unit.RowStep(), 0);
    EXPECT_EQ(unit.Span(), 1);
    SubSVecf column(0, 3, rows, 4);
    EXPECT_EQ(column.RowStep(), 1);
    EXPECT_EQ(column.Span(), 0);
    SubSVecf diagonal(0, 3, rows, 5);
    EXPECT_EQ(diagonal.RowStep(), 1);
    EXPECT_EQ(diagonal.Span(), 1);
}
