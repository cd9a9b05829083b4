// String: UTF-16 lengths and indexes, substrings, comparison options, search,
// derived strings, conversions and encodings.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Exception.hpp"
#include "fnd/String.hpp"

#include <gtest/gtest.h>

using fnd::CompareOptions;
using fnd::ComparisonResult;
using fnd::Range;
using fnd::String;

// Lengths count UTF-16 units, neither bytes nor characters: "a😀é" is 1 + 2 + 1 = 4 units, though
// it takes 7 bytes in UTF-8.
TEST(String, UTF16Lengths)
{
    const struct {
        const char* text;
        size_t length;
    } cases[] = { { "", 0 }, { "abc", 3 }, { "é", 1 }, { "😀", 2 }, { "a😀é", 4 }, { "日本語", 3 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(String(c.text).length(), c.length);
    }
}

TEST(String, CharacterIndexesAndSubstrings)
{
    String s("a😀b");
    EXPECT_EQ(s.characterAtIndex(0), u'a');
    // 😀 is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits (0x3D) are added to 0xD800
    // and lower ten (0x200) to 0xDC00, giving 0xD83D and 0xDE00.
    EXPECT_EQ(s.characterAtIndex(1), 0xD83D);
    EXPECT_EQ(s.characterAtIndex(2), 0xDE00);
    EXPECT_EQ(s.characterAtIndex(3), u'b');
    // The string has four units, so 4 is the first index out of range.
    EXPECT_THROW(s.characterAtIndex(4), fnd::Exception);
    EXPECT_EQ(s.substring(Range { 1, 2 }), "😀");
    EXPECT_EQ(s.substringFromIndex(3), "b");
    EXPECT_EQ(s.substringToIndex(1), "a");
    EXPECT_EQ(String("hello").substring(Range { 1, 3 }), "ell");
    try {
        // 2 + 5 = 7 runs past the length of 4. A try block is used here because the exception's
        // name is checked as well as its type.
        s.substring(Range { 2, 5 });
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), "NSRangeException");
    }
}

TEST(String, InvalidUTF8IsReplaced)
{
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. The length is given, so no terminator is looked for.
    String s(std::string_view("a\xFF" "b", 3));
    // The byte 0xFF never occurs in UTF-8; it becomes a single U+FFFD and its neighbours are kept.
    EXPECT_EQ(s.length(), 3u);
    EXPECT_EQ(s.characterAtIndex(1), 0xFFFD);
}

TEST(String, CompareOptionsTable)
{
    // Numeric compares runs of digits as numbers: 9 is below 10, and 010 equals 10. Without it '9'
    // sorts after '1'. Case folding may change the length, as ß matches SS. Without Literal, "e"
    // plus a combining accent equals the composed "é"; with it the units decide, and U+0065 comes
    // before U+00E9.
    const struct {
        const char* a;
        const char* b;
        CompareOptions options;
        // The result tells where a stands relative to b, so swapping the two strings would swap
        // Ascending and Descending.
        ComparisonResult result;
    } cases[] = {
        { "a9", "a10", CompareOptions::Numeric, ComparisonResult::Ascending },
        { "a9", "a10", CompareOptions::None, ComparisonResult::Descending },
        { "a010", "a10", CompareOptions::Numeric, ComparisonResult::Same },
        { "file2.txt", "file10.txt", CompareOptions::Numeric, ComparisonResult::Ascending },
        { "ABC", "abc", CompareOptions::CaseInsensitive, ComparisonResult::Same },
        { "ABC", "abc", CompareOptions::None, ComparisonResult::Ascending },
        { "ABC", "abd", CompareOptions::CaseInsensitive, ComparisonResult::Ascending },
        { "Straße", "STRASSE", CompareOptions::CaseInsensitive, ComparisonResult::Same },
        { "e\u0301", "é", CompareOptions::None, ComparisonResult::Same },
        { "e\u0301", "é", CompareOptions::Literal, ComparisonResult::Ascending },
        { "résumé", "resume", CompareOptions::DiacriticInsensitive, ComparisonResult::Same },
        { "A10", "a9", CompareOptions::CaseInsensitive | CompareOptions::Numeric, ComparisonResult::Descending },
        { "", "a", CompareOptions::None, ComparisonResult::Ascending },
        { "b", "a", CompareOptions::Literal, ComparisonResult::Descending },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(String(c.a).compare(String(c.b), c.options), c.result);
    }
    // The range applies to the receiver only: "abc", taken from "xxabc", is compared with the
    // whole argument.
    EXPECT_EQ(String("xxabc").compare(String("ABC"), CompareOptions::CaseInsensitive, Range { 2, 3 }),
        ComparisonResult::Same);
}

TEST(String, PrefixSuffixAndSearch)
{
    String s("RenderInImage");
    EXPECT_TRUE(s.hasPrefix("Render"));
    EXPECT_TRUE(s.hasSuffix("Image"));
    EXPECT_FALSE(s.hasPrefix("CI"));
    EXPECT_EQ(s.rangeOf("In"), (Range { 6, 2 }));
    EXPECT_EQ(s.rangeOf("image", CompareOptions::CaseInsensitive), (Range { 8, 5 }));
    EXPECT_FALSE(s.rangeOf("image").found());
    // "bc" occurs at 1 and at 4. Backwards finds the later one, but its location still counts from
    // the start.
    EXPECT_EQ(String("abcabc").rangeOf("bc", CompareOptions::Backwards), (Range { 4, 2 }));
    // Anchored accepts a match at the start only, and the first "bc" is at 1.
    EXPECT_FALSE(String("abcabc").rangeOf("bc", CompareOptions::Anchored).found());
    EXPECT_EQ(String("abcabc").rangeOf("ab", CompareOptions::Anchored), (Range { 0, 2 }));
    // The search skips the "a" at 0. The answer, 3, is an index into the whole string, not into
    // the searched range.
    EXPECT_EQ(String("abcabc").rangeOf("a", CompareOptions::None, Range { 1, 5 }), (Range { 3, 1 }));
    EXPECT_EQ(String("😀x").rangeOf("x"), (Range { 2, 1 }));
    // An empty search text is found nowhere, not at index 0.
    EXPECT_FALSE(String("abc").rangeOf("").found());
    EXPECT_EQ(String("abc").rangeOf("zz").location, fnd::kNotFound);
}

TEST(String, SplitReplaceAndCase)
{
    // Empty pieces are kept, so two commas in a row give an empty third part.
    auto parts = String("a,b,,c").split(",");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[2], "");
    // An empty separator does not split into characters; the whole text comes back as one part.
    EXPECT_EQ(String("abc").split("").size(), 1u);
    auto array = String("x y").componentsSeparatedByString(" ");
    EXPECT_EQ(array->count(), 2u);
    EXPECT_EQ(array->objectAtIndex(1).asString(), "y");
    EXPECT_EQ(String("a-b-c").replacing("-", "+"), "a+b+c");
    EXPECT_EQ(String("aXbxc").replacing("x", "_", CompareOptions::CaseInsensitive), "a_b_c");
    EXPECT_EQ(String("abc").replacingCharactersInRange(Range { 1, 1 }, "ZZ"), "aZZc");
    // Upper case can lengthen a string: ß becomes SS, so six units become seven.
    EXPECT_EQ(String("straße").uppercaseString(), "STRASSE");
    EXPECT_EQ(String("ÉCOLE").lowercaseString(), "école");
    // The rest of each word is lowered too, not just its first letter raised.
    EXPECT_EQ(String("hello wORLD").capitalizedString(), "Hello World");
    EXPECT_EQ(String("  \t a b \n").trimmingWhitespaceAndNewlines(), "a b");
    // The newline is not trimmed here, and it shields the space before it.
    EXPECT_EQ(String("  a \n").trimmingWhitespace(), "a \n");
    // Escapes work on UTF-8 bytes, so é gives two of them, C3 and A9. The slash is escaped too
    // unless it is passed as a character to leave alone.
    EXPECT_EQ(String("a b/é").addingPercentEscapes(), "a%20b%2F%C3%A9");
    EXPECT_EQ(String("a b/é").addingPercentEscapes("/"), "a%20b/%C3%A9");
    EXPECT_EQ(*String("a%20b%2F%C3%A9").replacingPercentEscapes(), "a b/é");
    // One cut-off escape makes the whole result empty; no partly decoded text is answered.
    EXPECT_FALSE(String("bad%2").replacingPercentEscapes().has_value());
}

TEST(String, ConversionsAsThePlatformReadsText)
{
    // Leading spaces and a sign are accepted, reading stops at the first character that does not
    // fit, and text without a leading number gives 0.
    EXPECT_EQ(String("  42abc").intValue(), 42);
    EXPECT_EQ(String("-17").intValue(), -17);
    EXPECT_EQ(String("+5").integerValue(), 5);
    EXPECT_EQ(String("x5").intValue(), 0);
    // Numbers too large for 32 bits stop at the limit instead of wrapping; the 64-bit reading
    // below keeps the same text whole.
    EXPECT_EQ(String("99999999999").intValue(), INT32_MAX);
    EXPECT_EQ(String("-99999999999").intValue(), INT32_MIN);
    EXPECT_EQ(String("99999999999").integerValue(), 99999999999);
    EXPECT_EQ(String("18446744073709551615").unsignedLongLongValue(), UINT64_MAX);
    EXPECT_DOUBLE_EQ(String(" 3.25e2x").doubleValue(), 325.0);
    EXPECT_DOUBLE_EQ(String("-.5").doubleValue(), -0.5);
    // Hexadecimal is not read: parsing ends at the "x" after a 0, where strtod would give 16.
    EXPECT_DOUBLE_EQ(String("0x10").doubleValue(), 0.0);
    EXPECT_FLOAT_EQ(String("0.3").floatValue(), 0.3f);
    // Spaces, a sign and leading zeros are passed over and the next character decides. "  -007"
    // comes down to 7 and " +0y" to y, both true; "000" leaves nothing and is false.
    const struct {
        const char* text;
        bool value;
    } bools[] = { { "YES", true }, { "yes", true }, { "true", true }, { "T", true }, { "1", true }, { "  -007", true },
        { "0", false }, { "NO", false }, { "", false }, { "000", false }, { "false", false }, { " +0y", true } };
    for (const auto& b : bools) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(String(b.text).boolValue(), b.value);
    }
}

TEST(String, Encodings)
{
    String s("é😀");
    auto utf16 = s.dataUsingEncoding(fnd::StringEncoding::UTF16BigEndian);
    ASSERT_TRUE(utf16);
    // One unit for é and two for 😀 make three units, or six bytes, so no byte order mark is
    // written.
    EXPECT_EQ(utf16->length(), 6u);
    EXPECT_EQ(utf16->bytes()[0], 0x00);
    EXPECT_EQ(utf16->bytes()[1], 0xE9);
    auto back = String::fromBytes(utf16->bytes(), utf16->length(), fnd::StringEncoding::UTF16BigEndian);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // This encoding names no byte order, so only the round trip is checked, not the bytes
    // themselves.
    auto bom = s.dataUsingEncoding(fnd::StringEncoding::UTF16);
    auto fromBom = String::fromBytes(bom->bytes(), bom->length(), fnd::StringEncoding::UTF16);
    ASSERT_TRUE(fromBom);
    EXPECT_EQ(*fromBom, s);
    EXPECT_FALSE(s.dataUsingEncoding(fnd::StringEncoding::ASCII));
    // With loss allowed there are two bytes for the two characters, although the string is three
    // UTF-16 units long.
    EXPECT_EQ(s.dataUsingEncoding(fnd::StringEncoding::ASCII, true)->length(), 2u);
    auto latin = String("café").dataUsingEncoding(fnd::StringEncoding::ISOLatin1);
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->length(), 4u);
    EXPECT_EQ(latin->bytes()[3], 0xE9);
    auto roman = String("café").dataUsingEncoding(fnd::StringEncoding::MacOSRoman);
    ASSERT_TRUE(roman);
    // The same é is 0xE9 in ISO Latin-1 but 0x8E here, so mixing up the two encodings would show.
    EXPECT_EQ(roman->bytes()[3], 0x8E);
    auto fromRoman = String::fromBytes(roman->bytes(), roman->length(), fnd::StringEncoding::MacOSRoman);
    ASSERT_TRUE(fromRoman);
    EXPECT_EQ(*fromRoman, "café");
    // 0xC3 opens a two-byte sequence that never ends. fromBytes refuses such input, while the
    // constructor tested above puts in U+FFFD.
    const char bad[] = "\xC3";
    EXPECT_FALSE(String::fromBytes(bad, 1, fnd::StringEncoding::UTF8));
    EXPECT_FALSE(String::fromBytes("\x80", 1, fnd::StringEncoding::ASCII));
}

TEST(String, EqualityAndHash)
{
    String a("same");
    String b(std::string("same"));
    EXPECT_EQ(a, b);
    // Equal strings must hash alike, or a lookup in a hashed collection would miss one of them.
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_TRUE(a.object()->isEqual(*b.object()));
    // Even a default string has an object behind it, one of length 0.
    EXPECT_EQ(String().object()->length(), 0u);
    EXPECT_EQ(String::format("%d-%@", 3, String("x")), "3-x");
}
