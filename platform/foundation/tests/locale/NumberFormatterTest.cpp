// NumberFormatter: percent summaries with multiplier 1, decimal style in
// several locales with and without grouping, digit settings, half-even
// rounding, value kinds, and parsing that round-trips and refuses garbage.

#include "fnd/DecimalNumber.hpp"
#include "fnd/NumberFormatter.hpp"

#include "LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fnd;
using localetest::EnvironmentScope;

namespace {

// The style goes first because setting one resets the number settings to that style's defaults.
// Callers adjust digits, grouping or multiplier on the returned formatter for the same reason.
Ref<NumberFormatter> numberTestFormatter(NumberFormatterStyle style, const char* locale)
{
    Ref<NumberFormatter> f = NumberFormatter::create();
    f->setNumberStyle(style);
    f->setLocale(Locale::create(locale));
    return f;
}

// Maps a refused value to "<nil>", so that refusals and results can be checked with the same
// string comparison.
std::string numberTestText(const NumberFormatter& f, const Value& v)
{
    std::optional<String> text = f.stringFromNumber(v);
    return text ? text->str() : std::string("<nil>");
}

} // namespace

// The adjustment summaries' formatter: the value is already a percentage.
TEST(NumberFormatter, PercentWithMultiplierOne)
{
    Ref<NumberFormatter> f = numberTestFormatter(NumberFormatterStyle::Percent, "en_US");
    // The percent style starts with a multiplier of 100 and no fraction digits, so 0.25 becomes 25
    // and then "25%".
    EXPECT_EQ(f->multiplier(), 100);
    EXPECT_EQ(f->maximumFractionDigits(), 0u);
    EXPECT_EQ(numberTestText(*f, Value(0.25)), "25%");
    // With a multiplier of 1 the value is printed as it stands: 30 means 30%, not 3000%.
    f->setMultiplier(1);
    // Without fraction digits, 58.7 rounds up to 59 and 11.4 down to 11. The ties 12.5 and 13.5 go
    // to the even neighbours 12 and 14. The last row shows that the percent style groups thousands
    // too.
    const struct {
        Value value;
        const char* text;
    } cases[] = {
        { Value(double(29.9f)), "30%" }, // the single-precision preset widened: 29.899999618530273
        { Value(double(58.7f)), "59%" },
        { Value(double(11.4f)), "11%" },
        { Value(-100), "-100%" },
        { Value(200.0), "200%" },
        { Value(12.5), "12%" }, // half-even
        { Value(13.5), "14%" },
        { Value(1234.0), "1,234%" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberTestText(*f, c.value), c.text);
    }
    // With one fraction digit the widening error of 29.899999618530273 rounds away and leaves
    // 29.9.
    f->setMaximumFractionDigits(1);
    EXPECT_EQ(numberTestText(*f, Value(double(29.9f))), "29.9%");
    // The formatter is shared between entries; the same value gives the same text.
    EXPECT_EQ(numberTestText(*f, Value(double(29.9f))), "29.9%");
    // French puts a no-break space, U+00A0, before the percent sign. This formatter keeps the
    // default multiplier, so 0.3 gives 30.
    EXPECT_EQ(numberTestText(*numberTestFormatter(NumberFormatterStyle::Percent, "fr_FR"), Value(0.3)), "30\u00a0%");
}

TEST(NumberFormatter, DecimalStyleByLocaleAndGrouping)
{
    // The rows share one value, 1234567.8912. The decimal style keeps at most three fraction
    // digits by default, so .8912 ends as .891, and turning grouping off leaves the decimal
    // separator alone.
    const struct {
        const char* locale;
        bool grouping;
        const char* text;
    } cases[] = {
        { "en_US", true, "1,234,567.891" },
        { "en_US", false, "1234567.891" },
        { "fr_FR", true, "1\u202f234\u202f567,891" },
        { "fr_FR", false, "1234567,891" },
        { "de_DE", true, "1.234.567,891" },
    };
    for (const auto& c : cases) {
        // The suffix tells apart the two rows that share a locale.
        SCOPED_TRACE(std::string(c.locale) + (c.grouping ? " grouping" : ""));
        Ref<NumberFormatter> f = numberTestFormatter(NumberFormatterStyle::Decimal, c.locale);
        f->setUsesGroupingSeparator(c.grouping);
        EXPECT_EQ(numberTestText(*f, Value(1234567.8912)), c.text);
    }
}

// No locale is set here, so the formatter has to take the current one from the environment. Each
// formatter is created and used inside its scope, and the first scope ends before the second
// begins.
TEST(NumberFormatter, DefaultLocaleIsTheCurrentOne)
{
    {
        EnvironmentScope scope({ { "LANG", "fr_FR.UTF-8" } });
        Ref<NumberFormatter> f = NumberFormatter::create();
        f->setNumberStyle(NumberFormatterStyle::Decimal);
        EXPECT_EQ(numberTestText(*f, Value(1.5)), "1,5");
    }
    {
        EnvironmentScope scope({ { "LANG", "en_US.UTF-8" } });
        Ref<NumberFormatter> f = NumberFormatter::create();
        f->setNumberStyle(NumberFormatterStyle::Decimal);
        EXPECT_EQ(numberTestText(*f, Value(1.5)), "1.5");
    }
}

TEST(NumberFormatter, DigitsStylesAndValueKinds)
{
    Ref<NumberFormatter> f = numberTestFormatter(NumberFormatterStyle::Decimal, "en_US");
    EXPECT_EQ(numberTestText(*f, Value(0.125)), "0.125");
    f->setMaximumFractionDigits(2);
    // 0.125 lies exactly between 0.12 and 0.13 and goes to the even digit 2; 0.375 on the next
    // line goes up to the even digit 8.
    EXPECT_EQ(numberTestText(*f, Value(0.125)), "0.12"); // half-even on the shortest decimal form
    EXPECT_EQ(numberTestText(*f, Value(0.375)), "0.38");
    // The minimum pads with zeros: 3 becomes "3.00". Together with the three integer digits set
    // next, 5.5 becomes "005.50".
    f->setMinimumFractionDigits(2);
    EXPECT_EQ(numberTestText(*f, Value(3)), "3.00");
    f->setMinimumIntegerDigits(3);
    EXPECT_EQ(numberTestText(*f, Value(5.5)), "005.50");
    f->setMaximumFractionDigits(1); // lowers the minimum too
    // The minimum was 2 and may not exceed the new maximum of 1.
    EXPECT_EQ(f->minimumFractionDigits(), 1u);

    // A style resets the settings to its defaults.
    f->setNumberStyle(NumberFormatterStyle::Decimal);
    // Neither the integer padding nor the fixed fraction digits survive the style change;
    // otherwise this would read "005.5".
    EXPECT_EQ(numberTestText(*f, Value(5.5)), "5.5");

    // The None style has neither fraction digits nor grouping, so 1234.5678 rounds to "1235".
    Ref<NumberFormatter> plain = numberTestFormatter(NumberFormatterStyle::None, "en_US");
    EXPECT_EQ(numberTestText(*plain, Value(1234.5678)), "1235");
    // The magnitude of the smallest int64_t does not fit in int64_t, so simply negating it would
    // overflow. The largest uint64_t on the next line exceeds both int64_t and the 53-bit
    // precision of a double, so its digits can't come from either.
    EXPECT_EQ(numberTestText(*f, Value(std::numeric_limits<int64_t>::min())), "-9,223,372,036,854,775,808");
    EXPECT_EQ(numberTestText(*f, Value(std::numeric_limits<uint64_t>::max())), "18,446,744,073,709,551,615");
    EXPECT_EQ(numberTestText(*f, Value(true)), "1");
    f->setMaximumFractionDigits(2);
    // Twenty significant digits are more than a double can hold. The tie at .895 rounds to the
    // even .90, and the trailing zero goes because the style reset the minimum to 0.
    EXPECT_EQ(numberTestText(*f, Value(DecimalNumber::decimalNumberWithString("12345678901234567.895"))),
        "12,345,678,901,234,567.9"); // exact digits, half-even
    // Text is not converted even when it looks like a number; it is refused just as nil is.
    EXPECT_EQ(numberTestText(*f, Value("12")), "<nil>");
    EXPECT_EQ(numberTestText(*f, Value()), "<nil>");
}

TEST(NumberFormatter, ParsingRoundTripsAndRefusesGarbage)
{
    Ref<NumberFormatter> en = numberTestFormatter(NumberFormatterStyle::Decimal, "en_US");
    // The values have at most three fraction digits, the decimal style's default maximum. A longer
    // fraction would be rounded when formatted and could not come back equal.
    const double values[] = { 0.0, 1.5, -0.25, 1234.5, 1e15, -987654.321 };
    for (double v : values) {
        SCOPED_TRACE(v);
        // Large values are formatted with grouping separators, so parsing has to accept them as
        // well.
        Value back = en->numberFromString(*en->stringFromNumber(Value(v)));
        ASSERT_TRUE(back.isNumber());
        EXPECT_EQ(back.doubleValue(), v);
    }
    // Text without a fraction comes back as an integer value, text with one as a real.
    Value whole = en->numberFromString("1,234");
    EXPECT_TRUE(whole.isInteger());
    EXPECT_EQ(whole.integerValue(), 1234);
    EXPECT_TRUE(en->numberFromString("1.5").isReal());

    // The whole text must be a number in this style: blanks are not trimmed, a trailing "%" is
    // refused by the decimal style, and an exponent beyond the range of a double gives nil instead
    // of infinity.
    const char* garbage[] = { "", "12abc", "--1", " 12", "12 ", "1.2.3", "abc", "1e999999", "%", "12%" };
    for (const char* text : garbage) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(en->numberFromString(text).isNil());
    }

    // With grouping off, the comma is no longer part of a number, so the text that gave 1234 above
    // is now refused.
    en->setUsesGroupingSeparator(false);
    EXPECT_TRUE(en->numberFromString("1,234").isNil());

    // Separators follow the locale: the comma is the decimal separator, grouping is optional, and
    // the English period is refused.
    Ref<NumberFormatter> fr = numberTestFormatter(NumberFormatterStyle::Decimal, "fr_FR");
    EXPECT_EQ(fr->numberFromString("1\u202f234,5").doubleValue(), 1234.5);
    EXPECT_EQ(fr->numberFromString("1234,5").doubleValue(), 1234.5);
    EXPECT_TRUE(fr->numberFromString("1234.5").isNil());

    Ref<NumberFormatter> percent = numberTestFormatter(NumberFormatterStyle::Percent, "en_US");
    percent->setMultiplier(1);
    // Parsing divides by the multiplier, so 1 leaves 30 as 30, while the default of 100 below
    // turns "25%" into 0.25.
    EXPECT_EQ(percent->numberFromString("30%").integerValue(), 30);
    EXPECT_EQ(percent->numberFromString("29.9%").doubleValue(), 29.9);
    // The percent style requires its sign.
    EXPECT_TRUE(percent->numberFromString("30").isNil());
    Ref<NumberFormatter> hundred = numberTestFormatter(NumberFormatterStyle::Percent, "en_US");
    EXPECT_EQ(hundred->numberFromString("25%").doubleValue(), 0.25);
}
