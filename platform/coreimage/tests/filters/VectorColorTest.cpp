// Vector and colour text forms: shortest decimal output, round trips, bad text.

#include "ci/Color.hpp"
#include "ci/Vector.hpp"

#include <gtest/gtest.h>
#include <string>

TEST(VectorText, ShortestFormAndRoundTrip)
{
    EXPECT_EQ(ci::Vector::vectorWithXYZ(1, 2, 3)->stringRepresentation(), "[1 2 3]");
    EXPECT_EQ(ci::Vector::vectorWithXY(0.1, -2.5)->stringRepresentation(), "[0.1 -2.5]");
    // Negative zero loses its sign in the text, small numbers take an exponent, and 1/3 gets the
    // sixteen digits needed to read back as the same double.
    EXPECT_EQ(ci::Vector::vectorWithXYZW(-0.0, 1e-7, 1.0 / 3, 12345678)->stringRepresentation(),
        "[0 1e-07 0.3333333333333333 12345678]");
    // Rows are padded with zeros to four columns; the counts below say how many of them belong to
    // the vector, so the first row is just (1, 2).
    const double samples[][4]
        = { { 1, 2, 0, 0 }, { 0.1, 0.2, 0.3, 0 }, { 1.0 / 3, 2.0 / 3, 1e300, -1e-300 } };
    const size_t counts[] = { 2, 3, 4 };
    for (size_t i = 0; i < 3; ++i) {
        auto v = ci::Vector::create(samples[i], counts[i]);
        auto back = ci::Vector::vectorWithString(v->stringRepresentation().utf8());
        ASSERT_TRUE(back) << v->stringRepresentation().utf8();
        EXPECT_TRUE(back->isEqual(*v));
    }
}

TEST(VectorText, ReadsBlanksCommasAndSurroundingSpace)
{
    // Commas and blanks may be mixed within one text, and white space is accepted both inside and
    // outside the brackets.
    auto v = ci::Vector::vectorWithString("  [ 1,2   3.5 ]\n");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->count(), 3u);
    EXPECT_EQ(v->Z(), 3.5);
    EXPECT_TRUE(ci::Vector::vectorWithString("[+4 -1e2]"));
}

TEST(VectorText, BadTextGivesNil)
{
    // These cover counts outside two to four, missing brackets, trailing text, non-finite and
    // overflowing numbers, hexadecimal, and "1-2", where no separator divides the numbers.
    for (const char* bad : { "", "[]", "[1]", "[1 2 3 4 5]", "1 2", "[1 2", "[1 x]", "[1 2]x",
             "[nan 1]", "[inf 1]", "[1e999 1]", "[1..2 3]", "[0x10 1]", "[1-2 3]" })
        EXPECT_FALSE(ci::Vector::vectorWithString(bad)) << bad;
    // 300 ones make about 1.1e299, which still fits a double, so the refusal is not a matter of
    // overflow.
    std::string huge = "[" + std::string(300, '1') + " 2]";
    EXPECT_FALSE(ci::Vector::vectorWithString(huge));
}

TEST(VectorText, CreationRefusesOtherCountsAndNonFinite)
{
    // Five real elements, so the call that asks for five reads no further than the array even if
    // it looks at the data before refusing.
    double v[] = { 1, 2, 3, 4, 5 };
    EXPECT_FALSE(ci::Vector::create(v, 1));
    EXPECT_FALSE(ci::Vector::create(v, 5));
    EXPECT_FALSE(ci::Vector::vectorWithXY(NAN, 1));
    auto r = ci::Vector::vectorWithRect(fnd::makeRect(1, 2, 3, 4));
    EXPECT_EQ(r->CGRectValue(), fnd::makeRect(1, 2, 3, 4));
    // An index past the last component reads as 0 instead of failing.
    EXPECT_EQ(r->valueAtIndex(7), 0.0);
}

TEST(ColorText, RoundTripAndAlphaDefault)
{
    auto c = ci::Color::colorWithRed(0.5, 0.25, 1.0 / 3, 0.75);
    // Colours are written without brackets, unlike vectors, and always with alpha here.
    EXPECT_EQ(c->stringRepresentation(), "0.5 0.25 0.3333333333333333 0.75");
    auto back = ci::Color::colorWithString(c->stringRepresentation().utf8());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*c));
    // Three components are enough; the missing alpha becomes 1, fully opaque.
    auto opaque = ci::Color::colorWithString("1 0 0");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->alpha(), 1.0);
    // Brackets are optional when reading, but the bad texts below show that an opening one must be
    // closed.
    EXPECT_TRUE(ci::Color::colorWithString("[0.1 0.2 0.3 0.4]"));
}

TEST(ColorText, BadTextGivesNil)
{
    // Only three or four components are accepted, so two and five both fail, and a semicolon does
    // not count as a separator.
    for (const char* bad :
        { "", "1 2", "1 2 3 4 5", "red", "0.1 0.2 nan", "[0.1 0.2 0.3", "0.1;0.2;0.3" })
        EXPECT_FALSE(ci::Color::colorWithString(bad)) << bad;
}
