// Character sets (standard categories, explicit characters, ranges,
// inverses, trimming) and the scanner that reads with them.

#include "fnd/CharacterSet.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using fnd::CharacterSet;
using fnd::Ref;
using fnd::Scanner;
using fnd::String;

TEST(CharacterSet, Membership)
{
    // Five members: both braces, the comma, the space and one character beyond the 16-bit plane.
    const Ref<CharacterSet> emoji = CharacterSet::characterSetWithCharactersInString("{, }\U0001F600");
    const Ref<CharacterSet> abc = CharacterSet::characterSetWithRange({ 'a', 3 });
    // The range runs on past U+10FFFF, the last code point; the part that exists must still be
    // usable.
    const Ref<CharacterSet> top = CharacterSet::characterSetWithRange({ 0x10FFF0, 1000 });
    // Sets hold whole code points, not UTF-16 units: 0xD83D is the first half of the emoji's
    // surrogate pair and is no member by itself. `abc` starts at 'a' with length 3, so 'd' and the
    // backquote just before 'a' probe its two edges. An inverse also contains values beyond
    // Unicode such as 0x110000, and inverting twice gives the first set back.
    const struct {
        Ref<CharacterSet> set;
        char32_t c;
        bool member;
    } cases[] = {
        { CharacterSet::whitespaceCharacterSet(), ' ', true },
        { CharacterSet::whitespaceCharacterSet(), '\t', true },
        { CharacterSet::whitespaceCharacterSet(), 0xA0, true },
        { CharacterSet::whitespaceCharacterSet(), '\n', false },
        { CharacterSet::whitespaceAndNewlineCharacterSet(), '\n', true },
        { CharacterSet::whitespaceAndNewlineCharacterSet(), '\r', true },
        { CharacterSet::whitespaceAndNewlineCharacterSet(), 0x2028, true },
        { CharacterSet::whitespaceAndNewlineCharacterSet(), 'x', false },
        { CharacterSet::newlineCharacterSet(), 0x85, true },
        { CharacterSet::newlineCharacterSet(), ' ', false },
        { CharacterSet::decimalDigitCharacterSet(), '7', true },
        { CharacterSet::decimalDigitCharacterSet(), 0x0663, true }, // Arabic-Indic three
        { CharacterSet::decimalDigitCharacterSet(), 0xBD, false }, // one half
        { CharacterSet::letterCharacterSet(), 0xE9, true },
        { CharacterSet::letterCharacterSet(), 0x0301, true }, // combining mark
        { CharacterSet::letterCharacterSet(), 0x1D400, true }, // beyond the 16-bit plane
        { CharacterSet::letterCharacterSet(), '1', false },
        { CharacterSet::uppercaseLetterCharacterSet(), 'A', true },
        { CharacterSet::uppercaseLetterCharacterSet(), 0x01C5, true }, // title case
        { CharacterSet::uppercaseLetterCharacterSet(), 'a', false },
        { CharacterSet::lowercaseLetterCharacterSet(), 'a', true },
        { CharacterSet::lowercaseLetterCharacterSet(), 'A', false },
        { CharacterSet::alphanumericCharacterSet(), 0xBD, true },
        { CharacterSet::alphanumericCharacterSet(), '_', false },
        { CharacterSet::punctuationCharacterSet(), '_', true },
        { CharacterSet::punctuationCharacterSet(), '+', false },
        { emoji, ',', true },
        { emoji, 0x1F600, true },
        { emoji, 0xD83D, false },
        { emoji, 'a', false },
        { abc, 'c', true },
        { abc, 'd', false },
        { abc, '`', false },
        { top, 0x10FFFF, true },
        { top, 0x10FFEF, false },
        { CharacterSet::whitespaceCharacterSet()->invertedSet(), 'a', true },
        { CharacterSet::whitespaceCharacterSet()->invertedSet(), ' ', false },
        { abc->invertedSet(), 'b', false },
        { abc->invertedSet(), 0x110000, true },
        { abc->invertedSet()->invertedSet(), 'b', true },
    };
    // The cast makes the message show the code point as a number.
    for (const auto& c : cases)
        EXPECT_EQ(c.set->characterIsMember(c.c), c.member) << std::hex << static_cast<uint32_t>(c.c);
    // Asking for the letter set twice gives the same object.
    EXPECT_EQ(CharacterSet::letterCharacterSet().get(), CharacterSet::letterCharacterSet().get());
    EXPECT_EQ(CharacterSet::letterCharacterSet()->className(), "NSCharacterSet");
}

TEST(CharacterSet, Trimming)
{
    auto brackets = CharacterSet::characterSetWithCharactersInString("[] {},()");
    // Members are removed from both ends up to the first character outside the set, and what lies
    // between stays: "{ (1,,2) }" keeps its two commas. A text made of members alone becomes
    // empty. The emoji row needs both halves of each surrogate pair removed together.
    const struct {
        const char* text;
        Ref<CharacterSet> set;
        const char* trimmed;
    } cases[] = {
        { "[1 2]", brackets, "1 2" },
        { "{ (1,,2) }", brackets, "1,,2" },
        { "[ ]", brackets, "" },
        { "", brackets, "" },
        { "ab12cd", CharacterSet::letterCharacterSet(), "12" },
        { "\U0001F600x\U0001F600", CharacterSet::characterSetWithCharactersInString("\U0001F600"), "x" },
        { "plain", brackets, "plain" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fnd::stringByTrimmingCharactersInSet(c.text, *c.set).str(), c.trimmed) << c.text;
}

TEST(Scanner, DoublesSkipWhiteSpaceAndFailedScansDoNotMove)
{
    // One scanner walks through the whole text, so each step starts where the last successful one
    // stopped.
    auto scanner = Scanner::create(" \n 3.5\t-2e3 x 1e999 5e-324");
    double v = 0;
    ASSERT_TRUE(scanner->scanDouble(&v));
    EXPECT_EQ(v, 3.5);
    ASSERT_TRUE(scanner->scanDouble(&v));
    EXPECT_EQ(v, -2000);
    // The scanner now stands before the space in front of "x". The next scan has to skip that
    // space to find out there is no number, and must then go back.
    size_t before = scanner->scanLocation();
    EXPECT_FALSE(scanner->scanDouble(&v));
    EXPECT_EQ(v, -2000) << "a failed scan writes nothing";
    EXPECT_EQ(scanner->scanLocation(), before) << "not even the skipped space is consumed";
    EXPECT_FALSE(scanner->isAtEnd());
    // Moves past the "x" that stopped the number scan; without this step the scans below would
    // fail at the same place.
    EXPECT_TRUE(scanner->scanString("X")) << "literals ignore case by default";
    ASSERT_TRUE(scanner->scanDouble(&v));
    // Too large for a double is still a successful scan, with infinity as its value.
    EXPECT_TRUE(std::isinf(v));
    ASSERT_TRUE(scanner->scanDouble(&v));
    EXPECT_EQ(v, std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(scanner->isAtEnd());

    float f = 0;
    auto floats = Scanner::create("0.3 .5");
    ASSERT_TRUE(floats->scanFloat(&f));
    // The result must be the float nearest to 0.3, the same one the literal gives, so an exact
    // comparison is right. The second number shows that no digit is needed before the point.
    EXPECT_EQ(f, 0.3f);
    ASSERT_TRUE(floats->scanFloat(&f));
    EXPECT_EQ(f, 0.5f);
}

TEST(Scanner, IntegersSaturateAndSkippingNothing)
{
    // The first two numbers are beyond 64 bits. The third fits 64 bits but not 32, where the limit
    // is 2147483647, so it tests the narrower scan by itself.
    auto scanner = Scanner::create("99999999999999999999 -99999999999999999999 3000000000 +7");
    int64_t v = 0;
    int32_t i = 0;
    ASSERT_TRUE(scanner->scanInteger(&v));
    EXPECT_EQ(v, INT64_MAX);
    // Twenty digits put the location at 20. Stopping at the digit that overflows would leave the
    // rest to be read as a further number.
    EXPECT_EQ(scanner->scanLocation(), 20u) << "every digit is read";
    ASSERT_TRUE(scanner->scanInteger(&v));
    EXPECT_EQ(v, INT64_MIN);
    ASSERT_TRUE(scanner->scanInt(&i));
    EXPECT_EQ(i, INT32_MAX);
    ASSERT_TRUE(scanner->scanInt(&i));
    EXPECT_EQ(i, 7);

    auto strict = Scanner::create(" 12");
    // A null set turns skipping off, so the leading space is ordinary text: the number scan fails
    // at 0 until the space has been read as a literal.
    strict->setCharactersToBeSkipped(nullptr);
    EXPECT_FALSE(strict->scanInteger(&v));
    EXPECT_EQ(strict->scanLocation(), 0u);
    EXPECT_TRUE(strict->scanString(" "));
    ASSERT_TRUE(strict->scanInteger(&v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(strict->isAtEnd());

    auto trailing = Scanner::create("5   \n");
    ASSERT_TRUE(trailing->scanInteger(&v));
    // `isAtEnd` looks past skipped characters without moving. The location is still right behind
    // the 5, which is why the answer changes once skipping is off.
    EXPECT_TRUE(trailing->isAtEnd()) << "only skipped characters are left";
    trailing->setCharactersToBeSkipped(nullptr);
    EXPECT_FALSE(trailing->isAtEnd());
}

TEST(Scanner, StringsAndRuns)
{
    // A named value: up to the name, the name and "=", then the number.
    auto named = Scanner::create("width = 40, Height=12");
    String out;
    int64_t v = 0;
    // The search ignores case like `scanString`, so "height" stops at "Height". The result keeps
    // the space before the stop.
    ASSERT_TRUE(named->scanUpToString("height", &out));
    EXPECT_EQ(out.str(), "width = 40, ");
    // Reading nothing counts as failure, so a loop on this result cannot run on without progress.
    // The output argument may be left out.
    EXPECT_FALSE(named->scanUpToString("height")) << "already at the stop";
    ASSERT_TRUE(named->scanString("HEIGHT", &out));
    EXPECT_EQ(out.str(), "Height") << "the text as it stands in the string";
    ASSERT_TRUE(named->scanString("="));
    ASSERT_TRUE(named->scanInteger(&v));
    EXPECT_EQ(v, 12);

    auto exact = Scanner::create("Name");
    exact->setCaseSensitive(true);
    // The failed match leaves the location at 0, which the next scan relies on to read the whole
    // word.
    EXPECT_FALSE(exact->scanString("name"));
    EXPECT_TRUE(exact->scanUpToString("zzz", &out)) << "no stop: the rest is read";
    EXPECT_EQ(out.str(), "Name");
    EXPECT_TRUE(exact->isAtEnd());

    // A size with its unit: digits and the point, then a run of upper-case letters.
    auto size = Scanner::create("12.5 KB");
    // The run ends at the space, which is not in the set; the following scan skips that space
    // before it collects "KB".
    ASSERT_TRUE(size->scanCharactersFromSet(*CharacterSet::characterSetWithCharactersInString("0123456789."), &out));
    EXPECT_EQ(out.str(), "12.5");
    ASSERT_TRUE(size->scanCharactersFromSet(*CharacterSet::uppercaseLetterCharacterSet(), &out));
    EXPECT_EQ(out.str(), "KB");
    auto lower = Scanner::create("12kb");
    // Starts at the "k". Lower-case letters are outside the set, so the run is empty, the scan
    // fails and the location stays.
    lower->setScanLocation(2);
    EXPECT_FALSE(lower->scanCharactersFromSet(*CharacterSet::uppercaseLetterCharacterSet(), &out));
    EXPECT_EQ(lower->scanLocation(), 2u);

    // Lines with nothing skipped: empty lines between them are stepped over.
    auto lines = Scanner::create("one\n\ntwo");
    // The default set skips newlines as well, so the separators would vanish before they could be
    // scanned.
    lines->setCharactersToBeSkipped(nullptr);
    auto newline = CharacterSet::newlineCharacterSet();
    ASSERT_TRUE(lines->scanUpToCharactersFromSet(*newline, &out));
    EXPECT_EQ(out.str(), "one");
    // Takes both newlines as one run, so the empty line gives no result of its own.
    ASSERT_TRUE(lines->scanCharactersFromSet(*newline, &out));
    EXPECT_EQ(out.str(), "\n\n");
    ASSERT_TRUE(lines->scanUpToCharactersFromSet(*newline, &out));
    EXPECT_EQ(out.str(), "two");
    EXPECT_FALSE(lines->scanUpToCharactersFromSet(*newline, &out));
    EXPECT_TRUE(lines->isAtEnd());

    // Skipping a chosen set; surrogate pairs are single characters in UTF-16 locations.
    auto colour = Scanner::create("{255, 128, 0}");
    // Replaces the default set. Braces, commas and spaces are now passed over before each number,
    // and the closing brace counts as skipped too, so the scanner is at its end after the third
    // one.
    colour->setCharactersToBeSkipped(CharacterSet::characterSetWithCharactersInString("{, }"));
    int32_t c[3] = {};
    for (int32_t& component : c)
        EXPECT_TRUE(colour->scanInt(&component));
    EXPECT_EQ(c[1], 128);
    EXPECT_TRUE(colour->isAtEnd());
    auto faces = Scanner::create("\U0001F600\U0001F600x");
    ASSERT_TRUE(faces->scanCharactersFromSet(*CharacterSet::characterSetWithCharactersInString("\U0001F600"), &out));
    // Two characters of two UTF-16 units each make 4; the "x" is not in the set and ends the run.
    EXPECT_EQ(faces->scanLocation(), 4u);
}

TEST(Scanner, LocationOutOfRangeThrows)
{
    auto scanner = Scanner::create("abc");
    // The location just behind the last character is valid and means the end; one further is
    // refused.
    scanner->setScanLocation(3);
    EXPECT_TRUE(scanner->isAtEnd());
    try {
        scanner->setScanLocation(4);
        FAIL() << "no exception";
    } catch (const fnd::Exception& e) {
        EXPECT_EQ(e.name(), fnd::NSRangeException);
    }
    // The refused call must leave the earlier location in place.
    EXPECT_EQ(scanner->scanLocation(), 3u);
}
