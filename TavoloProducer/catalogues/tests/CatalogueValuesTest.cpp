// The description texts and numbers as the catalogues read them, and the
// combined-ID rules.

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "fnd/Array.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace tpcatalogue;

// Runs each row through one of the two parsers, chosen by bracketsDropped. The expected red and
// alpha count only where made is true.
TEST(CatalogueValues, ColourTexts)
{
    struct Case {
        const char* text;
        bool bracketsDropped;
        bool made;
        double red, alpha;
    } cases[] = {
        { "1 0 0 1", false, true, 1, 1 },
        { "0.5 0.5 0.5 1", true, true, 0.5, 1 },
        { "[0.5 0.5 0.5 1]", true, true, 0.5, 1 },
        { "[0.5 0.5 0.5 1]", false, true, 0, 1 }, // a layer's colour keeps its brackets
        { "0.5 0.5 0.5", true, false, 0, 0 },
        { "1 0", false, false, 0, 0 },
        { "1  0 0 1", false, false, 0, 0 }, // split at single spaces: five parts
        { "[a b c d]", true, true, 0, 0 },
        { "nan 1 1 inf", false, true, 0, 0 },
        { "2 -1 0 1e999", false, true, 1, 0 }, // components kept within 0 to 1
        { "", false, false, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.bracketsDropped ? " bracketed" : ""));
        // With the brackets kept, "[0.5 0.5 0.5 1]" splits into "[0.5", which reads as 0, and so
        // on to "1]", which still reads as 1.
        auto color
            = c.bracketsDropped ? colorFromBracketedText(c.text) : colorFromComponentsText(c.text);
        ASSERT_EQ(color != nullptr, c.made);
        if (color) {
            // Exact comparison works because 0, 0.5 and 1 have exact binary forms.
            EXPECT_EQ(color->redComponent(), c.red);
            EXPECT_EQ(color->alphaComponent(), c.alpha);
        }
    }
}

TEST(CatalogueValues, RangesAndWholeValues)
{
    // The pair is a location and a length: "{2, 3}" covers the three values 2, 3 and 4.
    auto range = rangeOf(fnd::String("{2, 3}"));
    ASSERT_TRUE(range);
    for (uint64_t value : { 2u, 3u, 4u })
        EXPECT_TRUE(liesInRange(value, *range)) << value;
    for (uint64_t value : { 1u, 5u })
        EXPECT_FALSE(liesInRange(value, *range)) << value;
    // The inclusive form also admits location plus length, here 2 + 3 = 5.
    EXPECT_TRUE(liesInRangeInclusive(5, *range));
    EXPECT_FALSE(liesInRangeInclusive(6, *range));
    EXPECT_FALSE(liesInRangeInclusive(1, *range));

    auto hostile = rangeOf(fnd::String("{-1, 2^70}")); // negative reads 0; the first two numbers
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->location, 0u);
    EXPECT_EQ(hostile->length, 2u);
    // A length too large for 64 bits must still give a range that reaches far up; the exact limit
    // is left open.
    auto huge = rangeOf(fnd::String("{0, 99999999999999999999999}"));
    EXPECT_TRUE(liesInRange(std::numeric_limits<uint64_t>::max() / 4, *huge));
    EXPECT_FALSE(rangeOf(fnd::Value(3)));

    EXPECT_EQ(wholeValue(3.9), 3u);
    EXPECT_EQ(wholeValue(0.0), 0u);
    EXPECT_FALSE(wholeValue(-1));
    // Refused, although dropping the fraction would give 0.
    EXPECT_FALSE(wholeValue(-0.5));
    EXPECT_FALSE(wholeValue(std::numeric_limits<double>::quiet_NaN()));
    // Text is no whole value here, whereas numberEntry below does convert "7".
    EXPECT_FALSE(wholeValue(fnd::String("3")));
    // Too large for 64 bits, so it stops at the maximum.
    EXPECT_EQ(wholeValue(1e30), std::numeric_limits<uint64_t>::max());
    // 16777217 is 2^24 + 1, which a float can't hold, so it rounds to 2^24.
    EXPECT_EQ(wholeValue(16777217), 16777216u); // read in single precision
}

TEST(CatalogueValues, NumbersAndCombinedIDs)
{
    // Leading spaces and a trailing unit are skipped; text that doesn't start with a number gives
    // 0.
    EXPECT_EQ(leadingNumber("  2.5s"), 2.5);
    EXPECT_EQ(leadingNumber("+4"), 4);
    EXPECT_EQ(leadingNumber("[0.5"), 0);
    EXPECT_EQ(leadingNumber("nan"), 0);
    auto entries = fnd::Dictionary::create(
        { { fnd::String("nan"), std::numeric_limits<double>::quiet_NaN() },
            { fnd::String("text"), fnd::String("7") },
            { fnd::String("array"), fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create())) } });
    // The fallback 3 stands in for NaN, for a value of the wrong type and for a null dictionary.
    EXPECT_EQ(numberEntry(entries.get(), "nan", 3), 3);
    EXPECT_EQ(numberEntry(entries.get(), "text", 3), 7);
    EXPECT_EQ(numberEntry(entries.get(), "array", 3), 3);
    EXPECT_EQ(numberEntry(nullptr, "text", 3), 3);

    // Cuts at the first slash, unlike splitAtLastSlash: "Fx/A/B" gives "Fx" here and "Fx/A" there.
    EXPECT_EQ(idOfCombinedID(fnd::String("Fx/A/B")).str(), "Fx");
    EXPECT_EQ(idOfCombinedID(fnd::String("Fx")).str(), "Fx");
    fnd::String id, preset;
    ASSERT_TRUE(splitAtLastSlash(
        fnd::String("Fx/A/B"), &id, &preset)); // the last "/" splits tag selections
    EXPECT_EQ(id.str(), "Fx/A");
    EXPECT_EQ(preset.str(), "B");
    EXPECT_FALSE(splitAtLastSlash(fnd::String("Fx"), &id, &preset));
}

} // namespace
