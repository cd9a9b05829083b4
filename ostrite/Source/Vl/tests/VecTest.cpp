// Fixed-size and general vectors and their views: references, resizing,
// arithmetic, clamping and the text form.

#include "ostrite/Source/Vl/SubVecf.hpp"
#include "ostrite/Source/Vl/Vec2f.hpp"
#include "ostrite/Source/Vl/Vec3f.hpp"
#include "ostrite/Source/Vl/Vec4f.hpp"
#include "ostrite/Source/Vl/Vecf.hpp"
#include "ostrite/Source/Vl/tests/FailureRecorder.hpp"
#include "ostrite/Source/Vl/tests/VlTestText.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <utility>

namespace {

using vltest::text;

} // namespace

// Exercises the dense vectors, mostly by comparing results with literals or with their printed
// text. The central distinction is ownership: a Vecf may own its storage or refer to that of
// another vector, and copying, moving, assigning, resizing and reading each treat the two cases
// differently. Tests of references therefore check the vector referred to as well as the reference
// itself. Tests of failed operations check both the report and that the target kept its old
// values.
TEST(VecText, WritesBracketedNumbers)
{
    EXPECT_EQ(text(Vec3f(1, 2.5f, -3)), "[1 2.5 -3]");
    EXPECT_EQ(text(Vec4f(0, -0.0f, 1e20f, 0.25f)), "[0 -0 1e+20 0.25]");
    EXPECT_EQ(text(Vecf()), "[]");
    EXPECT_EQ(text(Vecf(3, 1.0, 2.0, 3.5)), "[1 2 3.5]");
    EXPECT_EQ(text(Vecf(1, 4.0)), "[4]");
}

TEST(VecText, FieldWidthPadsTheBracketAndLaterComponents)
{
    std::ostringstream out;
    // A stream drops its width after one formatted write, so the bracket uses it up. The first
    // number is written unpadded, and the second has the width of 4 applied again after the
    // separating blank.
    out.width(4);
    out << Vec2f(1, 2);
    EXPECT_EQ(out.str(), "   [1    2]");
}

TEST(VecText, ReadsFixedVectors)
{
    std::istringstream in("  [1\t2.5 -3 ] [4 5]");
    Vec3f v;
    Vec2f w;
    in >> v >> w;
    ASSERT_FALSE(in.fail());
    EXPECT_EQ(v, Vec3f(1, 2.5f, -3));
    EXPECT_EQ(w, Vec2f(4, 5));
}

TEST(VecText, FailedReadsReportAndLeaveTheVector)
{
    // The message depends on where parsing stops: a closing bracket in place of the third number,
    // no opening bracket, or a fourth number or the end of the text where ']' is due.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        { "[1 2]", "Error: Expected number while reading vector\n" },
        { "(1 2 3)", "Error: Expected '[' while reading vector\n" },
        { "", "Error: Expected '[' while reading vector\n" },
        { "[1 2 3 4]", "Error: Expected ']' while reading vector\n" },
        { "[1 2 3", "Error: Expected ']' while reading vector\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        // In the last two cases three good numbers have been read before the failure, yet v must
        // keep 7, 8, 9, so nothing may be stored until the closing bracket is seen.
        Vec3f v(7, 8, 9);
        testing::internal::CaptureStderr();
        in >> v;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(v, Vec3f(7, 8, 9));
    }
    // The missing bracket leaves exactly the failure state.
    std::istringstream in("(1 2 3)");
    Vec3f v;
    testing::internal::CaptureStderr();
    in >> v;
    testing::internal::GetCapturedStderr();
    // Compares the whole state, so an extra eofbit or badbit would fail the test too.
    EXPECT_EQ(in.rdstate(), std::ios::failbit);
}

TEST(VecfText, ReadsIntoOwnedAndReferencedVectors)
{
    Vecf owned(2, kVlZero);
    std::istringstream in("[1 2 3 4]");
    in >> owned;
    ASSERT_FALSE(in.fail());
    EXPECT_EQ(owned.Elts(), 4);
    EXPECT_EQ(owned[3], 4.0f);

    // A reference keeps its length, and a shorter text does not overrun it.
    Vec3f fixed(7, 8, 9);
    // The reference covers three floats, so the fourth number of the longer text has no place to
    // go. The shorter text changes the first component and leaves 2 and 3 from the read before.
    Vecf ref(fixed);
    std::istringstream longer("[1 2 3 4]"), shorter("[5]");
    longer >> ref;
    EXPECT_EQ(fixed, Vec3f(1, 2, 3));
    shorter >> ref;
    EXPECT_EQ(fixed, Vec3f(5, 2, 3));
    EXPECT_TRUE(ref.IsRef());

    Vecf kept(2, 1.0, 2.0);
    std::istringstream bad("[1 x]");
    testing::internal::CaptureStderr();
    // The 1 is read before x fails, and kept must still hold both of its old values.
    bad >> kept;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(kept, Vecf(2, 1.0, 2.0));
}

TEST(Vecf, ReferenceWritesThroughAndFreesNothing)
{
    Vec4f fixed(1, 2, 3, 4);
    {
        Vecf ref(fixed);
        EXPECT_TRUE(ref.IsRef());
        EXPECT_EQ(ref.Elts(), 4);
        // The 30 is doubled along with the rest, which gives 60 in fixed. The 99 goes to the
        // copy's own storage and must not show up there.
        ref[2] = 30;
        ref *= 2.0f;
        Vecf copy(ref); // a copy of a reference is owned
        EXPECT_FALSE(copy.IsRef());
        copy[0] = 99;
    }
    // Checked after the block, when ref has been destroyed, to show that fixed outlives its
    // reference.
    EXPECT_EQ(fixed, Vec4f(2, 4, 60, 8));
}

// A move takes over owned storage, or the reference, and leaves an empty
// owned vector behind; each storage is freed once (ASan checks).
TEST(Vecf, MovesTakeStorageOrReference)
{
    Vecf owned(3, kVlOne);
    // Keeping the address shows that the move hands over the same storage instead of copying it.
    const float* storage = owned.Data();
    Vecf taken(std::move(owned));
    EXPECT_EQ(taken.Data(), storage);
    EXPECT_FALSE(taken.IsRef());
    EXPECT_EQ(owned.Elts(), 0);
    EXPECT_FALSE(owned.IsRef());
    owned.SetSize(2);  // the emptied vector owns storage of its own again
    owned.MakeBlock(5);

    Vec2f fixed(1, 2);
    Vecf ref = Vecf::Reference(fixed.Data(), 2);
    Vecf moved(std::move(ref));
    EXPECT_TRUE(moved.IsRef());
    moved[1] = 20;
    EXPECT_EQ(fixed, Vec2f(1, 20));
    // Still ones after owned was refilled with fives, so the two no longer share storage.
    EXPECT_EQ(taken, Vecf(3, 1.0, 1.0, 1.0));
}

TEST(Vecf, AssignmentResizesOwnedTargetsOnly)
{
    Vecf v(10, kVlZero);
    const float* storage = v.Data();
    // Shrinking from 10 to 4 reuses the block already held. Growing to 12 goes past those 10
    // elements, so the address is not compared there.
    v = Vecf(4, kVlOne);
    EXPECT_EQ(v.Elts(), 4);
    EXPECT_EQ(v.Data(), storage);
    v = Vecf(12, kVlOne);
    EXPECT_EQ(v.Elts(), 12);
    EXPECT_EQ(v[11], 1.0f);

    Vec3f fixed(0, 0, 0);
    Vecf ref(fixed);
    // A reference cannot grow, so the first three of the five values are copied and the rest are
    // ignored.
    ref = Vecf(5, 1.0, 2.0, 3.0, 4.0, 5.0);
    EXPECT_EQ(ref.Elts(), 3);
    EXPECT_EQ(fixed, Vec3f(1, 2, 3));

    // Resizing a reference leaves the referenced storage and owns new storage.
    ref.SetSize(6);
    EXPECT_FALSE(ref.IsRef());
    ref.MakeBlock(9);
    EXPECT_EQ(fixed, Vec3f(1, 2, 3));
}

TEST(Vecf, Constructors)
{
    Vecf a(3, 2.0, 4.0, 8.0), b(4, kVlAxisZ), c(3, kVlOne);
    EXPECT_EQ(a, Vecf(3, 2.0, 4.0, 8.0));
    EXPECT_EQ(text(a), "[2 4 8]");
    EXPECT_EQ(text(b), "[0 0 1 0]");
    EXPECT_EQ(text(c), "[1 1 1]");
    float storage[6] = { 1, 2, 3, 4, 5, 6 };
    // Three elements at a step of 2 pick storage places 0, 2 and 4.
    Vecf fromView(SubVecf(3, 2, storage));
    EXPECT_EQ(text(fromView), "[1 3 5]");
}

TEST(Vecf, ClampReplacesSmallMagnitudes)
{
    // A component becomes zero when its magnitude is below the limit. -0.5 equals the limit and
    // stays, and -0.2 becomes a plain 0, not -0.
    Vecf v(4, 0.4, -0.5, 0.6, -0.2);
    Vecf untouched(v);
    Vecf r = clamped(v, 0.5);
    EXPECT_EQ(text(r), "[0 -0.5 0.6 0]");
    EXPECT_EQ(v, untouched);
    // The default limit keeps 1e-7 and drops 9e-8. The NaN has to stay, so a test that treats a
    // failed comparison as small would break this.
    Vecf small(3, 1e-7, 9e-8, std::numeric_limits<double>::quiet_NaN());
    small.Clamp();
    EXPECT_EQ(small[0], 1e-7f);
    EXPECT_EQ(small[1], 0.0f);
    EXPECT_TRUE(std::isnan(small[2]));
}

TEST(Vecf, Arithmetic)
{
    Vecf a(3, 1.0, 2.0, 3.0), b(3, 4.0, 5.0, 6.0);
    EXPECT_EQ(dot(a, b), 32.0f);
    EXPECT_EQ(text(a + b), "[5 7 9]");
    EXPECT_EQ(text(b - a), "[3 3 3]");
    EXPECT_EQ(text(a * b), "[4 10 18]");
    EXPECT_EQ(text(b / a), "[4 2.5 2]");
    EXPECT_EQ(text(2.0f * a), "[2 4 6]");
    EXPECT_EQ(text(a / 2.0f), "[0.5 1 1.5]");
    Vecf m = -Vecf(2, 0.0, 1.0);
    // -0 compares equal to 0, so only the sign bit can show that the zero was negated.
    EXPECT_TRUE(std::signbit(m[0]));
    EXPECT_EQ(m[1], -1.0f);
    Vecf c(a);
    c += b;
    c -= a;
    EXPECT_EQ(c, b);
    // Clears the other components as well as setting the chosen one.
    c.MakeUnit(1, 5);
    EXPECT_EQ(text(c), "[0 5 0]");
}

TEST(Vecf, NaNMakesVectorsUnequal)
{
    double nan = std::numeric_limits<double>::quiet_NaN();
    Vecf a(2, 1.0, nan), b(2, 1.0, nan);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    Vec4f p(0, 0, 0, float(nan));
    // Comparing an object with itself rules out a shortcut by address: the NaN must be looked at.
    EXPECT_FALSE(p == p);
    EXPECT_TRUE(p != p);
}

TEST(Vec4f, MakeUnitAndIllegalIndex)
{
    FailureRecorder recorder;
    Vec4f v(1, 2, 3, 4);
    v.MakeUnit(2, 5);
    EXPECT_EQ(v, Vec4f(0, 0, 5, 0));
    // The valid indexes are 0 to 3. The recorder returns to the caller, so MakeUnit itself must
    // leave the vector as it was after reporting.
    v.MakeUnit(4, 1);
    EXPECT_EQ(v, Vec4f(0, 0, 5, 0));
    ASSERT_EQ(FailureRecorder::records().size(), 1u);
    EXPECT_EQ(FailureRecorder::records()[0].message, "(Vec4::MakeUnit) illegal unit vector");
    EXPECT_EQ(FailureRecorder::records()[0].file, "Source/Vl/Vec4");
    EXPECT_EQ(FailureRecorder::records()[0].line, 32);
}

TEST(Vec4f, CrossProductAndProjection)
{
    Vec4f a(1, 2, 0, 1), b(0, 1, 3, -1), c(2, 0, 1, 1), d(1, -1, 2, 5);
    // Here r is (9, 2, -5, -13), so dot(a, r) is 9 + 4 + 0 - 13 = 0.
    Vec4f r = cross(a, b, c);
    // dot(d, r) is the determinant of the rows d, a, b, c (here -68).
    EXPECT_FLOAT_EQ(dot(d, r), -68.0f);
    EXPECT_FLOAT_EQ(dot(a, r), 0.0f);
    // The first three axes give minus the fourth, which fixes the sign convention.
    EXPECT_EQ(cross(Vec4f(1, 0, 0, 0), Vec4f(0, 1, 0, 0), Vec4f(0, 0, 1, 0)), Vec4f(0, 0, 0, -1));
    // Projection divides the first three components by the last one, here 2.
    EXPECT_EQ(proj(Vec4f(2, 4, 6, 2)), Vec3f(1, 2, 3));
    EXPECT_EQ(Vec3f(1, 2, 3) / 2.0f, Vec3f(0.5f, 1, 1.5f));
}

TEST(SubVecf, StridedViewsWriteTheirStorage)
{
    float storage[6] = { 1, 2, 3, 4, 5, 6 };
    // Both views step by 2 over the same array: even covers places 0, 2 and 4, odd covers 1, 3 and
    // 5.
    SubVecf even(3, 2, storage), odd(3, 2, storage + 1);
    even += odd; // 3, 7, 11 at the even places
    even *= 2.0f;
    EXPECT_EQ(storage[0], 6);
    EXPECT_EQ(storage[4], 22);
    EXPECT_EQ(storage[5], 6);
    odd = Vecf(3, 0.0, 0.0, 0.0);
    EXPECT_EQ(storage[1], 0);
    // Copying a view gives another view of the same floats, whereas assigning to it copies values
    // into them.
    SubVecf copy(odd);
    EXPECT_EQ(copy.Data(), storage + 1);
    copy = even; // writes through the second view
    EXPECT_EQ(storage[3], 14);
    Vecf v = even;
    EXPECT_EQ(text(v), "[6 14 22]");
}
