// The attributed-text structure patches: one run from a string and back,
// subranges clamped to the text, word ranges by the double-click rule, glyph
// slots counted, and the saved states.

#include "TavoloRenderer/Source/effects/text/TRQCAttributedTextPatches.hpp"

#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "appkit/Color.hpp"
#include "appkit/Font.hpp"
#include "appkit/TextAttributes.hpp"
#include "qc/Context.hpp"

#include <gtest/gtest.h>

namespace {

using fnd::String;
using fnd::Value;

// Builds the input the patches take from UTF-16 code units, so a case can spell surrogate pairs
// and combining marks exactly. One font covers the whole text, which therefore has a single run of
// attributes.
fnd::Ref<qc::Structure> textStructure(const char16_t* text)
{
    auto font = appkit::Font::systemFontOfSize(24);
    auto attributes = fnd::Dictionary::create({ { Value(String(appkit::NSFontAttributeName)), Value(font) } });
    return TRUtilities::attributedTextWithAttributedString(*fnd::AttributedString::create(String::fromUTF16(text), attributes));
}

// Executes a patch with a fresh context and without setup, so it suits patches that work from
// their ports alone. The assertion returns from this helper and not from the calling test, so
// after a failed execution the test still goes on to its own checks.
template <class Patch> void run(Patch& patch)
{
    auto context = qc::Context::create();
    ASSERT_TRUE(patch.execute(*context, 0, {}));
}

// A null structure reads as the empty string, so a case that expects "" accepts either no output
// or a structure holding an empty text.
String textOf(const fnd::Ref<qc::Structure>& structure)
{
    return structure ? TRUtilities::attributedStringWithAttributedText(*structure)->string() : String();
}

} // namespace

TEST(TRQCAttributedTextPatches, StringBecomesOneWhiteRunInTheSystemFontAndBack)
{
    auto maker = TRQCStringToAttributedText::createWithIdentifier();
    ASSERT_TRUE(maker);
    maker->portForKey("inputString")->setStringValue("Hello");
    run(*maker);
    auto structure = maker->portForKey("outputAttributedText")->structureValue();
    ASSERT_TRUE(structure);
    // The count is the number of attribute runs, not of characters: one string with uniform
    // attributes gives one record.
    ASSERT_EQ(structure->count(), 1u);
    auto record = structure->memberAtIndex(0).as<qc::Structure>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->memberForKey("string").asString(), "Hello");
    // The attributes are read after converting the structure back, so this covers both directions
    // of the conversion. Index 0 is enough because one run spans the text.
    auto text = TRUtilities::attributedStringWithAttributedText(*structure);
    auto font = text->attributeAtIndex(String(appkit::NSFontAttributeName), 0).as<appkit::Font>();
    ASSERT_TRUE(font);
    // The fonts are compared by value. The patch supplies 48 points itself; the 24 in
    // textStructure plays no part here.
    EXPECT_TRUE(font->isEqual(*appkit::Font::systemFontOfSize(48)));
    auto colour = text->attributeAtIndex(String(appkit::NSForegroundColorAttributeName), 0).as<appkit::Color>();
    ASSERT_TRUE(colour);
    EXPECT_TRUE(colour->isEqual(*appkit::Color::whiteColor()));

    auto back = TRQCAttributedTextToString::createWithIdentifier();
    // The output of the first patch goes in unchanged, which makes this a true round trip from
    // string to string.
    back->portForKey("inputAttributedText")->setStructureValue(structure);
    run(*back);
    EXPECT_EQ(back->portForKey("outputString")->stringValue(), "Hello");

    // No input: an empty run list, and an empty string back.
    auto empty = TRQCAttributedTextToString::createWithIdentifier();
    // The input port was never set, yet execution must still succeed, since run() asserts its
    // result.
    run(*empty);
    EXPECT_EQ(empty->portForKey("outputString")->stringValue(), "");
}

TEST(TRQCAttributedTextPatches, SubrangeIsClampedToTheText)
{
    struct Case {
        uint32_t index, length;
        const char* expected;
    };
    // The text has 10 characters. Index 8 with length 5 leaves two, "89"; index 10 is the end and
    // 12 lies beyond it, so both give nothing. The large values guard the arithmetic: 9 +
    // 0xFFFFFFFF wraps to 8 in 32 bits, an end before the start, yet the answer must be "9".
    const Case cases[] = { { 3, 4, "3456" }, { 8, 5, "89" }, { 10, 1, "" }, { 12, 0, "" }, { 2, 0, "" },
        { 0, 10, "0123456789" }, { 0xFFFFFFFFu, 0xFFFFFFFFu, "" }, { 9, 0xFFFFFFFFu, "9" } };
    // One patch serves the whole table, so each case also shows that new port values replace the
    // result of the case before.
    auto patch = TRQCAttributedTextSubrange::createWithIdentifier();
    patch->portForKey("inputAttributedText")->setStructureValue(textStructure(u"0123456789"));
    for (const Case& c : cases) {
        patch->portForKey("inputIndex")->setIndexValue(c.index);
        patch->portForKey("inputLength")->setIndexValue(c.length);
        run(*patch);
        EXPECT_EQ(textOf(patch->portForKey("outputAttributedText")->structureValue()), c.expected)
            << c.index << ", " << c.length;
    }
}

TEST(TRQCAttributedTextPatches, WordRangesByTheDoubleClickRule)
{
    struct Case {
        const char16_t* text;
        // Pairs of index and length, in the order the words stand in the text.
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
    };
    // In "ab  cd" the spaces at 2 and 3 get no record, so the second word starts at 4. Text made
    // of blanks alone gives no records.
    const Case cases[] = {
        { u"ab  cd", { { 0, 2 }, { 4, 2 } } },
        { u"ab\ncd", { { 0, 2 }, { 2, 1 }, { 3, 2 } } }, // the line break is a record of its own
        { u"", {} },
        { u" \t ", {} },
    };
    auto patch = TRQCAttributedTextWordRanges::createWithIdentifier();
    for (const Case& c : cases) {
        patch->portForKey("inputAttributedText")->setStructureValue(textStructure(c.text));
        run(*patch);
        auto list = patch->portForKey("outputWordRanges")->structureValue();
        // A text without words must still give a structure, with a count of 0, and not a null
        // output.
        ASSERT_TRUE(list);
        // Stops before the loop below on a wrong count, as that loop indexes the list by the
        // expected number of ranges.
        ASSERT_EQ(list->count(), c.ranges.size()) << String::fromUTF16(c.text).utf8();
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            auto record = list->memberAtIndex(i).as<qc::Structure>();
            ASSERT_TRUE(record);
            EXPECT_EQ(record->memberForKey("index").unsignedLongLongValue(), c.ranges[i].first);
            EXPECT_EQ(record->memberForKey("length").unsignedLongLongValue(), c.ranges[i].second);
        }
    }
}

TEST(TRQCAttributedTextPatches, GlyphCountCountsSlots)
{
    auto patch = TRQCAttributedTextGlyphCount::createWithIdentifier();
    // Unlike run(), this test keeps one context through set-up, execution and clean-up.
    auto context = qc::Context::create();
    ASSERT_TRUE(patch->setup(*context));
    struct Case {
        const char16_t* text;
        // The count follows UTF-16 units. The emoji is a surrogate pair, so "a", the pair and "b"
        // give 1 + 2 + 1 = 4, and the line break counts as well: 3 + 1 + 5 = 9.
        uint32_t count;
    };
    // A base with a combining accent is one drawn glyph and one null slot, so
    // the slot count stays the character count (glyph index = character index).
    const Case cases[] = { { u"Hello", 5 }, { u"", 0 }, { u"e\u0301te\u0301", 5 }, { u"a\U0001F600b", 4 },
        { u"two\nlines", 9 } };
    for (const Case& c : cases) {
        patch->portForKey("inputAttributedText")->setStructureValue(textStructure(c.text));
        ASSERT_TRUE(patch->execute(*context, 0, {}));
        EXPECT_EQ(patch->portForKey("outputGlyphCount")->indexValue(), c.count) << String::fromUTF16(c.text).utf8();
    }
    // From here on the patch has gone through clean-up, so the count below cannot depend on what
    // set-up prepared.
    patch->cleanup(*context);
    // Without set-up it still counts.
    patch->portForKey("inputAttributedText")->setStructureValue(textStructure(u"abc"));
    ASSERT_TRUE(patch->execute(*context, 0, {}));
    EXPECT_EQ(patch->portForKey("outputGlyphCount")->indexValue(), 3u);
}

TEST(TRQCAttributedTextPatches, SavedStates)
{
    auto maker = TRQCStringToAttributedText::createWithIdentifier();
    maker->portForKey("inputString")->setStringValue("Title");
    // The state is taken without executing the patch, so the string must come from the input port
    // and not from a computed output.
    auto state = maker->state();
    EXPECT_EQ(state->objectForKey(Value("string")).asString(), "Title");
    auto copy = TRQCStringToAttributedText::createWithIdentifier();
    copy->setState(Value(state));
    EXPECT_EQ(copy->portForKey("inputString")->stringValue(), "Title");
    // A string port that was never set leaves its key out of the state.
    EXPECT_FALSE(TRQCStringToAttributedText::createWithIdentifier()->state()->objectForKey(Value("string")));

    auto subrange = TRQCAttributedTextSubrange::createWithIdentifier();
    // Two different numbers, so that a mix-up of index and length on saving or loading would show.
    subrange->portForKey("inputIndex")->setIndexValue(3);
    subrange->portForKey("inputLength")->setIndexValue(4);
    auto rangeState = subrange->state();
    auto rangeCopy = TRQCAttributedTextSubrange::createWithIdentifier();
    rangeCopy->setState(Value(rangeState));
    EXPECT_EQ(rangeCopy->portForKey("inputIndex")->indexValue(), 3u);
    EXPECT_EQ(rangeCopy->portForKey("inputLength")->indexValue(), 4u);

    // The other three add nothing to the base state.
    auto base = TRQCAttributedTextToString::createWithIdentifier()->state();
    // States are compared by their number of entries, with the text-to-string patch's state as the
    // measure.
    auto words = TRQCAttributedTextWordRanges::createWithIdentifier()->state();
    EXPECT_EQ(words->count(), base->count());
    EXPECT_EQ(TRQCAttributedTextGlyphCount::createWithIdentifier()->state()->count(), base->count());
}
