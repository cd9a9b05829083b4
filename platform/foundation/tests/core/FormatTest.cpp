// fnd::format: the specifiers the Parts use, with the length modifier
// deciding the width read.

#include "fnd/Array.hpp"
#include "fnd/Format.hpp"
#include "fnd/Number.hpp"
#include "fnd/Value.hpp"

#include <gtest/gtest.h>

using fnd::format;

TEST(Format, LengthModifierDecidesTheWidthRead)
{
    // 2 to the power 32, plus 1: the low 32 bits hold just 1. %d reads those and prints 1, while
    // the 64-bit forms print 4294967297.
    int64_t big = (int64_t(1) << 32) + 1;
    EXPECT_EQ(format("%d", big), "1");
    EXPECT_EQ(format("%ld", big), "4294967297");
    EXPECT_EQ(format("%lld", big), "4294967297");
    EXPECT_EQ(format("%qd", big), "4294967297");
    EXPECT_EQ(format("%qi", int64_t(-5)), "-5");
    EXPECT_EQ(format("%qu", UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(format("%u", UINT64_MAX), "4294967295");
    EXPECT_EQ(format("%lu", uint64_t(1) << 40), "1099511627776");
    // The same 32 one-bits read as signed give -1, so the specifier and not the argument's type
    // decides the sign.
    EXPECT_EQ(format("%d", uint32_t(0xFFFFFFFF)), "-1");
    // 65537 is 65536 + 1, so its low 16 bits are 1. In the same way 257 leaves 1 in eight bits.
    EXPECT_EQ(format("%hd", 65537), "1");
    EXPECT_EQ(format("%hhd", 257), "1");
}

TEST(Format, SpecifierTable)
{
    // The results are formatted while the table is built, before the loop runs. In "%4.4s" the
    // precision cuts the text to four characters, whereas a width alone only pads. For "%08p" the
    // width of 8 includes the 0x, which leaves room for two zeros. "%2$@ %1$@" picks arguments by
    // position.
    const struct {
        std::string expected;
        fnd::String got;
    } cases[] = {
        { "7 -3", format("%i %d", 7, -3) },
        { "ff FF 00ab", format("%x %X %04x", 255, 255, 0xab) },
        { "0a", format("%02x", 10) },
        { "DEADBEEFCAFE", format("%lX", uint64_t(0xDEADBEEFCAFE)) },
        { "A é", format("%c %C", 'A', char16_t(0xE9)) },
        { "hi wo", format("%s %S", "hi", u"wo") },
        { "(null)", format("%s", static_cast<const char*>(nullptr)) },
        { "abcd", format("%4.4s", "abcdefg") },
        { "  ab", format("%4s", "ab") },
        { "ab  |", format("%-4s|", "ab") },
        { "3.14", format("%01.02lf", 3.14159) },
        { "3.14159", format("%3.5f", 3.14159) },
        { "2.5 2.500000 2.500000e+00 2.500000", format("%g %F %e %lf", 2.5, 2.5, 2.5, 2.5) },
        { "0x1234", format("%p", reinterpret_cast<const void*>(0x1234)) },
        { "0x001234", format("%08p", reinterpret_cast<const void*>(0x1234)) },
        { "100%", format("%d%%", 100) },
        { "b a", format("%2$@ %1$@", fnd::String("a"), fnd::String("b")) },
        { "  42", format("%*d", 4, 42) },
        { "1.5", format("%.*f", 1, 1.5) },
        { "x", format("x") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.got.str(), c.expected);
    }
}

TEST(Format, ObjectsThroughDescription)
{
    fnd::Value nil;
    EXPECT_EQ(format("%@", nil), "(null)");
    // A literal nullptr, a nil Value and an empty Ref each print "(null)".
    EXPECT_EQ(format("%@", nullptr), "(null)");
    fnd::Ref<fnd::Number> n = fnd::Number::numberWithBool(true);
    EXPECT_EQ(format("%@", n), "1");
    EXPECT_EQ(format("%@", fnd::Value(0.1)), "0.1");
    EXPECT_EQ(format("%@", fnd::Value(0.3f)), "0.3");
    EXPECT_EQ(format("%@", fnd::String("text")), "text");
    auto array = fnd::Array::create({ fnd::Value(1), fnd::Value("a b") });
    // Objects print through their description, so the array keeps its line breaks and the quotes
    // around "a b", while a plain string argument is inserted unquoted.
    EXPECT_EQ(format("%@", array), "(\n    1,\n    \"a b\"\n)");
    EXPECT_EQ(format("[%@]", fnd::Ref<fnd::Array>()), "[(null)]");
    // A Value given to a numeric specifier is read as its number.
    EXPECT_EQ(format("%d", fnd::Value(12)), "12");
}

TEST(Format, MissingArgumentsAreNil)
{
    // Specifiers left without an argument do not read past the list: %d takes the missing one as
    // nil and prints 0.
    EXPECT_EQ(format("%@ %d", fnd::String("a")), "a 0");
}
