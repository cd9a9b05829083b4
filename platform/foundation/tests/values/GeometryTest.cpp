// Geometry text forms both ways, and boxed values: equality, hash,
// descriptions, typed getters on boxes of the wrong size, sizeOf.

#include "fnd/BoxedValue.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using fnd::BoxedValue;
using fnd::Point;
using fnd::Range;
using fnd::Rect;

TEST(Geometry, WritesShortestRoundTripNumbers)
{
    // Numbers are written with the fewest digits that still read back to the same double: 0.1
    // stays `0.1`, while a third needs sixteen digits. Negative zero keeps its sign.
    const struct {
        Point point;
        const char* text;
    } cases[] = {
        { { 1, 2 }, "{1, 2}" },
        { { 0.5, -0.25 }, "{0.5, -0.25}" },
        { { 0.1, 1e21 }, "{0.1, 1e+21}" },
        { { -0.0, 1.5e-7 }, "{-0, 1.5e-07}" },
        { { 1.0 / 3.0, 100000 }, "{0.3333333333333333, 100000}" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fnd::stringFromPoint(c.point).str(), c.text);
    EXPECT_EQ(fnd::stringFromSize({ 3, 4.5 }).str(), "{3, 4.5}");
    // A rectangle nests the forms of its origin and its size in a further pair of braces.
    EXPECT_EQ(fnd::stringFromRect(fnd::makeRect(1, 2, 3, 4)).str(), "{{1, 2}, {3, 4}}");
    EXPECT_EQ(fnd::stringFromRange({ 0, 3 }).str(), "{0, 3}");

    // Every written form reads back to the same doubles.
    const double values[] = { 0.1 + 0.2, 1.0 / 3.0, 5e-324, DBL_MAX, -DBL_MIN, 123456789.125, 1e21, -0.0 };
    // The values are picked for the extremes: 0.1 + 0.2 needs seventeen digits, 5e-324 is the
    // smallest positive double, and `DBL_MAX` the largest finite one. Negating and halving adds
    // more cases, since half of 5e-324 rounds to zero.
    for (double v : values) {
        Rect r = fnd::makeRect(v, -v, v * 0.5, 7);
        Rect back = fnd::rectFromString(fnd::stringFromRect(r).utf8());
        // Compares bytes because `==` treats -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0) << fnd::stringFromRect(r).str();
    }
}

TEST(Geometry, ReadsTheFirstNumbersAnywhere)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The reader takes the first two numbers it finds, skips everything else and fills up with 0.
    // In "--3 e4 1e" the first minus and the lone "e" start no number, leaving -3 and 4. In "1-2"
    // the minus begins the second number, and "0x10" is 0 followed by 10, not hexadecimal.
    // Overflow gives infinity; underflow gives 0 but still uses up its place, so 9 becomes y.
    const struct {
        const char* text;
        Point point;
    } points[] = {
        { "{3, 4}", { 3, 4 } },
        { "(3,4)", { 3, 4 } },
        { "{1.5e2, -2}", { 150, -2 } },
        { "garbage", { 0, 0 } },
        { "", { 0, 0 } },
        { "x 7", { 7, 0 } },
        { "x=-.5 y=+2.", { -0.5, 2 } },
        { "--3 e4 1e", { -3, 4 } },
        { "1-2", { 1, -2 } },
        { "0x10", { 0, 10 } },
        { "{1e400, -1e400}", { inf, -inf } },
        { "{1e-400, 9}", { 0, 9 } },
    };
    for (const auto& c : points)
        EXPECT_EQ(fnd::pointFromString(c.text), c.point) << c.text;
    EXPECT_EQ(fnd::sizeFromString("{640, 480}"), (fnd::Size { 640, 480 }));
    EXPECT_EQ(fnd::rectFromString("{{1, 2}, {3, 4}}"), fnd::makeRect(1, 2, 3, 4));
    EXPECT_EQ(fnd::rectFromString("1 2 3"), fnd::makeRect(1, 2, 3, 0));

    // Range fields are unsigned whole numbers, so the doubles read have to be fitted: -3 becomes
    // 0, 4.9 loses its fraction, and 1e30, too large to store, becomes `kNotFound`.
    const struct {
        const char* text;
        Range range;
    } ranges[] = {
        { "{2, 5}", { 2, 5 } },
        { "{-3, 4.9}", { 0, 4 } },
        { "{1e30, 1}", { fnd::kNotFound, 1 } },
        { "nothing", { 0, 0 } },
    };
    for (const auto& c : ranges)
        EXPECT_EQ(fnd::rangeFromString(c.text), c.range) << c.text;
}

TEST(Geometry, NeverReadsPastTheText)
{
    // Exactly sized heap buffers without a terminator: a read past the end is an ASan report.
    const struct {
        const char* bytes;
        // Number of bytes handed to the reader, which can be less than the literal holds: "12"
        // with size 1 must read as 1, as the 2 lies outside the view.
        size_t size;
        Point point;
    } cases[] = {
        { "1,-", 3, { 1, 0 } },
        { "5e", 2, { 5, 0 } },
        { "5e-", 3, { 5, 0 } },
        { "2 .", 3, { 2, 0 } },
        { "12", 1, { 1, 0 } },
    };
    for (const auto& c : cases) {
        std::unique_ptr<char[]> buffer(new char[c.size]);
        std::memcpy(buffer.get(), c.bytes, c.size);
        // The message prints the literal, not the buffer, which has no terminator to stop at.
        EXPECT_EQ(fnd::pointFromString(std::string_view(buffer.get(), c.size)), c.point) << c.bytes;
    }
}

TEST(BoxedValue, EqualityHashAndDescription)
{
    // Two separate boxes with the same label and bytes, so equality has to come from the content.
    // `otherLabel` has the same bytes under a different label.
    auto a = BoxedValue::valueWithPoint({ 1, 2 });
    auto b = BoxedValue::valueWithPoint({ 1, 2 });
    Point p { 1, 2 };
    auto otherLabel = BoxedValue::create("{_NSPoint=dd}", &p, sizeof p);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*otherLabel)) << "labels are compared";
    EXPECT_FALSE(a->isEqual(*BoxedValue::valueWithPoint({ 1, 3 })));
    EXPECT_EQ(a->className(), "NSValue");
    EXPECT_EQ(a->copy().get(), a.get());

    // Equal boxes are one dictionary key.
    auto d = fnd::Dictionary::createMutable();
    d->setObject(fnd::Value(1), fnd::Value(a));
    // The second key equals the first, so this replaces the entry instead of adding one. It works
    // only if equal boxes also have equal hashes.
    d->setObject(fnd::Value(2), fnd::Value(b));
    EXPECT_EQ(d->count(), 1u);

    // Five bytes fit none of the known shapes. The description then falls back to hexadecimal in
    // groups of four bytes, even under the point label, so a label alone does not make the bytes a
    // point.
    const uint8_t bytes[] = { 1, 0, 0, 0, 2 };
    const struct {
        fnd::Ref<BoxedValue> box;
        const char* text;
    } cases[] = {
        { a, "NSPoint: {1, 2}" },
        { otherLabel, "NSPoint: {1, 2}" },
        { BoxedValue::valueWithSize({ 3, 4 }), "NSSize: {3, 4}" },
        { BoxedValue::valueWithRect(fnd::makeRect(1, 2, 3, 4)), "NSRect: {{1, 2}, {3, 4}}" },
        { BoxedValue::valueWithRange({ 0, 3 }), "NSRange: {0, 3}" },
        { BoxedValue::create("{?=C[4f]}", bytes, sizeof bytes), "<01000000 02>" },
        { BoxedValue::create(BoxedValue::kPointLabel, bytes, sizeof bytes), "<01000000 02>" },
        { BoxedValue::create("v", nullptr, 0), "<>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.box->description().str(), c.text);
}

TEST(BoxedValue, TypedGettersAnswerZeroOnAnotherSize)
{
    // A typed getter needs a box of its own type's size. The rectangle holds four doubles, so
    // asking for a point answers zeros and not the first two of them.
    auto rect = BoxedValue::valueWithRect(fnd::makeRect(1, 2, 3, 4));
    EXPECT_EQ(rect->rectValue(), fnd::makeRect(1, 2, 3, 4));
    EXPECT_EQ(rect->objCType(), BoxedValue::kRectLabel);
    EXPECT_EQ(rect->pointValue(), Point {}) << "a rectangle is no point";
    EXPECT_EQ(rect->rangeValue(), Range {});

    const uint8_t four[] = { 1, 2, 3, 4 };
    // Labelled as a point but four bytes long: copying a whole `Point` out of it would read past
    // the stored bytes.
    auto small = BoxedValue::create(BoxedValue::kPointLabel, four, sizeof four);
    EXPECT_EQ(small->pointValue(), Point {});
    EXPECT_EQ(small->affineValue(), (fnd::AffineRecord { 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ(small->pointerValue(), nullptr);

    fnd::AffineRecord m { 2, 0, 0, 2, 5, 6 };
    EXPECT_EQ(BoxedValue::valueWithAffine(m)->affineValue(), m);
    EXPECT_EQ(BoxedValue::valueWithRange({ 7, 9 })->rangeValue(), (Range { 7, 9 }));

    // getValue copies what there is and clears the rest of a larger buffer.
    uint8_t out[8];
    // Filled with a nonzero pattern so that a byte `getValue` left untouched would show in the
    // comparison.
    std::memset(out, 0xEE, sizeof out);
    small->getValue(out, sizeof out);
    const uint8_t expected[] = { 1, 2, 3, 4, 0, 0, 0, 0 };
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
    uint8_t two[2] = {};
    // A buffer smaller than the box receives just the leading bytes that fit.
    small->getValue(two, sizeof two);
    EXPECT_EQ(two[1], 2);
}

TEST(BoxedValue, PointerBoxesAndSize)
{
    // A hundred entries make the dictionary clearly larger than a box, so a size that counted the
    // target would stand out.
    auto big = fnd::Dictionary::createMutable();
    for (int k = 0; k < 100; ++k)
        big->setObject(fnd::Value(k), fnd::Value(fnd::String::format("key %d", k)));
    auto box = BoxedValue::valueWithPointer(big.get());
    EXPECT_EQ(box->pointerValue(), big.get());
    EXPECT_EQ(box->objCType(), "^v");
    // The address is never followed: the box does not own what it points at.
    EXPECT_EQ(box->sizeOf(), BoxedValue::valueWithPointer(nullptr)->sizeOf());
    EXPECT_LT(box->sizeOf(), big->sizeOf());

    auto rect = BoxedValue::valueWithRect({});
    // The stored bytes count on top of the object's own heap block, hence at least `sizeof(Rect)`
    // more.
    EXPECT_GE(rect->sizeOf(), rect->heapBlockSize() + sizeof(Rect));
}
