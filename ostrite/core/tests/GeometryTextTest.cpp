// Text forms, parsers, coding and boxing of the geometry records.

#include "ostrite/core/geometry/DGGeometryCoding.hpp"

#include "fnd/KeyedArchiver.hpp"
#include "fnd/KeyedUnarchiver.hpp"

#include <gtest/gtest.h>

// Checks that geometry records survive as text, in keyed archives and in boxes. The text form is
// the common thread: the archive stores the same strings that the formatter writes, and decoding
// gets the records back from them. Unusable input gives zero fields or a zero record instead of an
// error.
TEST(DGGeometryText, TextForms)
{
    EXPECT_EQ(NSStringFromDGRect(DGMakeRect(-3, 4, 640, 480)).str(), "{{-3, 4}, {640, 480}}");
    EXPECT_EQ(NSStringFromDGSize({ 7, 8 }).str(), "{7, 8}");
    EXPECT_EQ(NSStringFromDGPoint({ -1, 2 }).str(), "{-1, 2}");
}

TEST(DGGeometryText, Parsers)
{
    // Numbers are picked out of the text in the order x, y, width, height, and whatever is missing
    // stays 0. Halves round away from zero: -2.5 gives -3 and .5 gives 1.
    struct Case {
        const char* text;
        DGRect_st expected;
    } cases[] = {
        { "{{-3, 4}, {640, 480}}", DGMakeRect(-3, 4, 640, 480) },
        { "-3 4 640 480", DGMakeRect(-3, 4, 640, 480) },
        { "x=-2.5 y=4.4 w=640 h=480", DGMakeRect(-3, 4, 640, 480) },
        { "no digits at all", DGZeroRect },
        { "", DGZeroRect },
        { "+7 .5 1e3", DGMakeRect(7, 1, 1000, 0) },
        { "- - 5 6 7", DGMakeRect(0, 0, 0, 0) },            // an unreadable sign reads as 0 and the scan stays
        { "1 -2 -3 4", DGMakeRect(1, -2, 0, 4) },           // a negative size is no size
        { "1e400 -1e400 nan inf", DGZeroRect },             // out of range or not numbers
        { "99999999999999999999999 1", DGMakeRect(INT64_MAX, 1, 0, 0) },
    };
    for (const auto& c : cases) {
        // Adds the input text to a failure message, since the cases share one assertion.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DGRectFromString(c.text), c.expected);
    }
    EXPECT_EQ(DGSizeFromString("{12, 34, 56}"), DGMakeSize(12, 34));
    EXPECT_EQ(DGPointFromString("{-12.5}"), DGMakePoint(-13, 0));
    // The numbers sit behind 300 letters, so a parser that looked only at a short prefix would
    // return zero.
    std::string longText(300, 'a');
    longText += " 5 6";
    EXPECT_EQ(DGPointFromString(longText), DGMakePoint(5, 6));
}

TEST(DGGeometryText, KeyedCodingStoresTextForms)
{
    fnd::KeyedArchiver archiver;
    DGGeometryKeyedCoding::encodeDGRect(archiver, DGMakeRect(-3, 4, 640, 480), "rect");
    DGGeometryKeyedCoding::encodeDGSize(archiver, { 5, 6 }, "size");
    DGGeometryKeyedCoding::encodeDGPoint(archiver, { -7, 8 }, "point");
    // A number under its own key, decoded as a rectangle below to show that a value of the wrong
    // kind yields zero.
    archiver.encodeObject(fnd::Value(42), "notText");
    fnd::Ref<fnd::Data> data = archiver.finishEncoding();
    // Must stop the test here, because the next statement dereferences the data.
    ASSERT_TRUE(data);

    fnd::KeyedUnarchiver unarchiver(*data);
    // Reads the raw stored object; a round trip alone would pass with any encoding.
    EXPECT_EQ(unarchiver.decodeObject("rect").asString().str(), "{{-3, 4}, {640, 480}}");
    EXPECT_EQ(DGGeometryKeyedCoding::decodeDGRectForKey(unarchiver, "rect"), DGMakeRect(-3, 4, 640, 480));
    EXPECT_EQ(DGGeometryKeyedCoding::decodeDGSizeForKey(unarchiver, "size"), DGMakeSize(5, 6));
    EXPECT_EQ(DGGeometryKeyedCoding::decodeDGPointForKey(unarchiver, "point"), DGMakePoint(-7, 8));
    EXPECT_EQ(DGGeometryKeyedCoding::decodeDGRectForKey(unarchiver, "missing"), DGZeroRect);
    EXPECT_EQ(DGGeometryKeyedCoding::decodeDGRectForKey(unarchiver, "notText"), DGZeroRect);
}

TEST(DGGeometryText, BoxesAndNumbers)
{
    DGRect_st r = DGMakeRect(-1, 2, 3, 4);
    fnd::Ref<fnd::BoxedValue> box = DGGeometryExtensions::valueWithDGRect(r);
    EXPECT_EQ(box->objCType(), kDGRectTypeEncoding);
    EXPECT_EQ(DGGeometryExtensions::DGRectValue(*box), r);
    EXPECT_EQ(DGGeometryExtensions::DGSizeValue(*box), DGZeroSize);  // another record: zero
    EXPECT_EQ(DGGeometryExtensions::DGPointValue(*DGGeometryExtensions::valueWithDGPoint({ 5, -6 })), DGMakePoint(5, -6));
    EXPECT_EQ(DGGeometryExtensions::DGSizeValue(*DGGeometryExtensions::valueWithDGSize({ 5, 6 })), DGMakeSize(5, 6));
    // Exact equality holds only if the box keeps double precision: 0.1 stored as a float would
    // differ.
    EXPECT_EQ(DGGeometryExtensions::DGFloatValue(*DGGeometryExtensions::numberWithDGFloat(0.1)), 0.1);
}
