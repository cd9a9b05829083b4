// Affine transforms: each operation on a point, the order in which
// operations compose, inverses, singular transforms, rectangles and sizes,
// and the record functions.

#include "fnd/AffineTransform.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using fnd::AffineRecord;
using fnd::AffineTransform;
using fnd::Point;
using fnd::Rect;
using fnd::Ref;

namespace {

void affineTestExpectNear(const AffineRecord& a, const AffineRecord& b)
{
    // Sines, cosines and inverses are rounded, so records built from them are compared within a
    // tolerance, field by field.
    const double eps = 1e-12;
    EXPECT_NEAR(a.m11, b.m11, eps);
    EXPECT_NEAR(a.m12, b.m12, eps);
    EXPECT_NEAR(a.m21, b.m21, eps);
    EXPECT_NEAR(a.m22, b.m22, eps);
    EXPECT_NEAR(a.tX, b.tX, eps);
    EXPECT_NEAR(a.tY, b.tY, eps);
}

} // namespace

TEST(AffineTransform, EachOperationOnAPoint)
{
    const Point p { 3, 4 };
    // Lambdas without captures convert to plain function pointers, so an operation can sit in the
    // table next to the point it should give.
    const struct {
        const char* label;
        void (*apply)(AffineTransform&);
        Point expected;
    } cases[] = {
        { "identity", [](AffineTransform&) { }, { 3, 4 } },
        { "translate", [](AffineTransform& t) { t.translateXBy(1, -2); }, { 4, 2 } },
        { "scale", [](AffineTransform& t) { t.scaleBy(2); }, { 6, 8 } },
        { "scaleXY", [](AffineTransform& t) { t.scaleXBy(2, -3); }, { 6, -12 } },
        // A quarter turn counter-clockwise takes (x, y) to (-y, x), exactly.
        { "rotate 90", [](AffineTransform& t) { t.rotateByDegrees(90); }, { -4, 3 } },
        { "rotate -90", [](AffineTransform& t) { t.rotateByDegrees(-90); }, { 4, -3 } },
        { "rotate 180", [](AffineTransform& t) { t.rotateByDegrees(180); }, { -3, -4 } },
        { "rotate 450", [](AffineTransform& t) { t.rotateByDegrees(450); }, { -4, 3 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh identity for each row keeps one operation from building on the one before.
        Ref<AffineTransform> t = AffineTransform::transform();
        c.apply(*t);
        // The comparison is exact even for the rotations. cos(pi / 2) in doubles is about 6e-17,
        // not 0, so rotateByDegrees has to give true zeros and ones for multiples of 90. 450
        // counts as 90 after a whole turn.
        EXPECT_EQ(t->transformPoint(p), c.expected);
    }
    Ref<AffineTransform> radians = AffineTransform::transform();
    // pi / 2 has no exact double, so the result in radians is compared within a tolerance, unlike
    // the quarter turns in degrees.
    radians->rotateByRadians(std::numbers::pi / 2);
    Point r = radians->transformPoint(p);
    EXPECT_NEAR(r.x, -4, 1e-12);
    EXPECT_NEAR(r.y, 3, 1e-12);
    Ref<AffineTransform> thirty = AffineTransform::transform();
    thirty->rotateByDegrees(30);
    // The point (1, 0) lands on (cos 30, sin 30), which reads off the first row of the matrix.
    Point q = thirty->transformPoint({ 1, 0 });
    EXPECT_NEAR(q.x, std::sqrt(3.0) / 2, 1e-15);
    EXPECT_NEAR(q.y, 0.5, 1e-15);
}

TEST(AffineTransform, LaterOperationsActFirst)
{
    // translate, then rotate: the rotation acts on the point first.
    Ref<AffineTransform> a = AffineTransform::transform();
    a->translateXBy(10, 0);
    a->rotateByDegrees(90);
    // (1, 0) turns to (0, 1), then moves by 10 to (10, 1).
    EXPECT_EQ(a->transformPoint({ 1, 0 }), (Point { 10, 1 }));
    // rotate, then translate: the translation acts first.
    Ref<AffineTransform> b = AffineTransform::transform();
    b->rotateByDegrees(90);
    b->translateXBy(10, 0);
    // (1, 0) moves to (11, 0), then turns to (0, 11).
    EXPECT_EQ(b->transformPoint({ 1, 0 }), (Point { 0, 11 }));

    // append puts the other transform after, prepend before.
    Ref<AffineTransform> move = AffineTransform::transform();
    move->translateXBy(10, 0);
    Ref<AffineTransform> turn = AffineTransform::transform();
    turn->rotateByDegrees(90);
    // Works on a copy, because `move` is needed unchanged for the prepend below and for the last
    // case.
    Ref<AffineTransform> appended = AffineTransform::transformWithTransform(*move);
    appended->appendTransform(*turn);
    // `move` acts first and `turn` second, as in `b`. Prepending `turn` reverses this and gives
    // the result of `a`.
    EXPECT_EQ(appended->transformPoint({ 1, 0 }), (Point { 0, 11 }));
    Ref<AffineTransform> prepended = AffineTransform::transformWithTransform(*move);
    prepended->prependTransform(*turn);
    EXPECT_EQ(prepended->transformPoint({ 1, 0 }), (Point { 10, 1 }));

    // The rotation about a centre: translate by c, rotate, translate by -c.
    Ref<AffineTransform> aboutCentre = AffineTransform::transform();
    // The calls stand in the reverse of the order in which they act. The origin goes to (-2, -1),
    // turns to (2, 1) and ends at (4, 2); the centre goes to (0, 0), stays there and comes back.
    aboutCentre->translateXBy(2, 1);
    aboutCentre->rotateByDegrees(180);
    aboutCentre->translateXBy(-2, -1);
    EXPECT_EQ(aboutCentre->transformPoint({ 2, 1 }), (Point { 2, 1 }));
    EXPECT_EQ(aboutCentre->transformPoint({ 0, 0 }), (Point { 4, 2 }));

    // A scale and then a translation appended: x' = sx x + tx.
    Ref<AffineTransform> scaleThenMove = AffineTransform::transform();
    Ref<AffineTransform> scale = AffineTransform::transform();
    scale->scaleXBy(2, 3);
    // With append the calls stand in the order in which they act. Moving before scaling would
    // scale the offset too and give tX = 20.
    scaleThenMove->appendTransform(*scale);
    scaleThenMove->appendTransform(*move);
    EXPECT_EQ(scaleThenMove->transformStruct(), (AffineRecord { 2, 0, 0, 3, 10, 0 }));
}

TEST(AffineTransform, InverseUndoesTheTransform)
{
    Ref<AffineTransform> t = AffineTransform::transform();
    t->translateXBy(5, -7);
    t->rotateByDegrees(30);
    t->scaleXBy(2, 3);
    // invert changes the object in place, so it runs on a copy and `t` stays available for the
    // product.
    Ref<AffineTransform> inverse = AffineTransform::transformWithTransform(*t);
    ASSERT_TRUE(inverse->invert());
    Ref<AffineTransform> product = AffineTransform::transformWithTransform(*t);
    product->appendTransform(*inverse);
    // A default AffineRecord is the identity, which is what `t` followed by its inverse should
    // give.
    affineTestExpectNear(product->transformStruct(), AffineRecord {});
    Point p = inverse->transformPoint(t->transformPoint({ 1.5, -2.25 }));
    EXPECT_NEAR(p.x, 1.5, 1e-12);
    EXPECT_NEAR(p.y, -2.25, 1e-12);

    // A singular transform stays as it was and says so.
    const AffineRecord singulars[] = {
        { 2, 4, 1, 2, 3, 4 }, // rows proportional
        { 0, 0, 0, 1, 5, 5 }, // a scale by 0
        { 1e-200, 0, 0, 1e-200, 0, 0 }, // the determinant underflows to 0
        { NAN, 0, 0, 1, 0, 0 },
    };
    // In the first row the determinant is 2 * 2 - 4 * 1 = 0. In the third it would be 1e-400,
    // below the smallest double. A NaN cannot pass as a usable determinant either.
    for (size_t i = 0; i < std::size(singulars); ++i) {
        SCOPED_TRACE(i);
        Ref<AffineTransform> s = AffineTransform::transformWithStruct(singulars[i]);
        EXPECT_FALSE(s->invert());
        // The record function reports the same case with an empty optional, where the method
        // returns false.
        EXPECT_FALSE(fnd::affineInverted(singulars[i]).has_value());
        const AffineRecord& after = s->transformStruct();
        // Just two fields are compared, and both are ordinary numbers in all four rows. The NaN in
        // m11 would not equal itself, even in an untouched record.
        EXPECT_EQ(after.tX, singulars[i].tX);
        EXPECT_EQ(after.m12, singulars[i].m12);
    }
    // A swap of the axes and tiny but regular scales still invert.
    EXPECT_EQ(*fnd::affineInverted({ 0, 1, 1, 0, 3, 4 }), (AffineRecord { 0, 1, 1, 0, -4, -3 }));
    // The determinant is 1e-200, tiny but still a normal double, so size alone must not make a
    // transform count as singular.
    EXPECT_TRUE(fnd::affineInverted(fnd::affineMakeScale(1e-100, 1e-100)).has_value());
}

TEST(AffineTransform, RectanglesAndSizes)
{
    Ref<AffineTransform> quarter = AffineTransform::transform();
    quarter->rotateByDegrees(90);
    // (0, 0, 2, 1) turned a quarter: corners (0,0) (0,2) (-1,0) (-1,2).
    EXPECT_EQ(quarter->transformRect(fnd::makeRect(0, 0, 2, 1)), fnd::makeRect(-1, 0, 1, 2));

    Ref<AffineTransform> eighth = AffineTransform::transform();
    eighth->rotateByDegrees(45);
    // The result is the upright box around the turned corners. With h = sqrt(0.5) they are (0, 0),
    // (h, h), (-h, h) and (0, 2h), so x runs from -h to h and y from 0 to 2h.
    Rect box = eighth->transformRect(fnd::makeRect(0, 0, 1, 1));
    const double half = std::sqrt(0.5);
    EXPECT_NEAR(box.origin.x, -half, 1e-15);
    EXPECT_NEAR(box.origin.y, 0, 1e-15);
    EXPECT_NEAR(box.size.width, 2 * half, 1e-15);
    EXPECT_NEAR(box.size.height, 2 * half, 1e-15);

    // A mirrored rectangle's box has a positive size.
    Ref<AffineTransform> mirror = AffineTransform::transform();
    mirror->scaleXBy(-1, 1);
    // x from 1 to 3 becomes -3 to -1, so the origin moves to the new minimum and the width stays
    // 2.
    EXPECT_EQ(mirror->transformRect(fnd::makeRect(1, 1, 2, 3)), fnd::makeRect(-3, 1, 2, 3));

    // Sizes are vectors: no translation, no normalisation.
    Ref<AffineTransform> t = AffineTransform::transform();
    t->translateXBy(5, 5);
    t->scaleBy(2);
    // The translation by 5 leaves no trace: (2, 3) is just doubled.
    EXPECT_EQ(t->transformSize({ 2, 3 }), (fnd::Size { 4, 6 }));
    // The quarter turn gives a width of -3. A rectangle's box would have been made positive; a
    // size keeps its sign.
    EXPECT_EQ(quarter->transformSize({ 2, 3 }), (fnd::Size { -3, 2 }));
}

TEST(AffineTransform, StructCopyEqualityAndDescription)
{
    // Six different values, so that two fields swapped on the way in or out would show.
    const AffineRecord record { 1, 2, 3, 4, 5.5, -6 };
    Ref<AffineTransform> t = AffineTransform::transform();
    t->setTransformStruct(record);
    EXPECT_EQ(t->transformStruct(), record);
    EXPECT_EQ(t->description(), "{1, 2, 3, 4, 5.5, -6}");
    EXPECT_EQ(AffineTransform::transform()->description(), "{1, 0, 0, 1, 0, 0}");

    // The result of copy() is cast back to the concrete type; a copy of another class would fail
    // the check that follows.
    Ref<AffineTransform> copy = fnd::dynamicRefCast<AffineTransform>(t->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), t.get());
    EXPECT_TRUE(copy->isEqual(*t));
    EXPECT_EQ(copy->hash(), t->hash());
    // Changing the copy must leave the source alone, so the two cannot share their record.
    copy->translateXBy(1, 0);
    EXPECT_FALSE(copy->isEqual(*t));
    EXPECT_EQ(t->transformStruct(), record);

    // -0 and 0 are equal, so they hash alike.
    Ref<AffineTransform> negativeZero = AffineTransform::transformWithStruct({ 1, -0.0, 0, 1, -0.0, 0 });
    EXPECT_TRUE(negativeZero->isEqual(*AffineTransform::transform()));
    // The two zeros differ in their sign bit. A hash over the raw bytes would tell them apart and
    // break the rule that equal objects have equal hashes.
    EXPECT_EQ(negativeZero->hash(), AffineTransform::transform()->hash());
    EXPECT_EQ(std::string(t->className()), "NSAffineTransform");
}

TEST(AffineRecord, ConcatenationMatchesSequentialApplication)
{
    // One record of each simple kind and one general matrix with shear and offset. All four have a
    // non-zero determinant, which the inverse check below relies on; the last has 1 * 2 - 0.5 *
    // -0.25 = 2.125.
    const AffineRecord records[] = {
        fnd::affineMakeTranslation(3, -1),
        fnd::affineMakeScale(2, 0.5),
        fnd::affineMakeRotationDegrees(30),
        { 1, 0.5, -0.25, 2, 7, 8 },
    };
    const Point p { 1.25, -3.5 };
    for (const AffineRecord& a : records) {
        for (const AffineRecord& b : records) {
            // `a` acts first and `b` second, and affineConcatenate(a, b) must keep that order. The
            // loops cover all 16 ordered pairs, so swapped arguments would show in the pairs that
            // do not commute.
            Point sequential = fnd::affineTransformPoint(b, fnd::affineTransformPoint(a, p));
            Point combined = fnd::affineTransformPoint(fnd::affineConcatenate(a, b), p);
            EXPECT_NEAR(sequential.x, combined.x, 1e-12);
            EXPECT_NEAR(sequential.y, combined.y, 1e-12);
        }
        std::optional<AffineRecord> inverse = fnd::affineInverted(a);
        ASSERT_TRUE(inverse);
        // An inverse has to work on both sides, so both orders are tried.
        affineTestExpectNear(fnd::affineConcatenate(a, *inverse), fnd::affineIdentity());
        affineTestExpectNear(fnd::affineConcatenate(*inverse, a), fnd::affineIdentity());
    }
    // Two whole turns must reduce to an exact identity, without rounding left over.
    EXPECT_TRUE(fnd::affineIsIdentity(fnd::affineMakeRotationDegrees(-720)));
    EXPECT_FALSE(fnd::affineIsIdentity(fnd::affineMakeTranslation(0, 1)));
    // For 270 degrees the cosine is 0 and the sine -1. The record holds cos, sin, -sin, cos, so it
    // reads 0, -1, 1, 0.
    EXPECT_EQ(fnd::affineMakeRotationDegrees(270), (AffineRecord { 0, -1, 1, 0, 0, 0 }));
}
