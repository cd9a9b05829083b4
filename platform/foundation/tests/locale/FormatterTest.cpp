// Formatter: the number and date formatters through the base interface:
// shown text, object values and partial strings, with tables of refused
// input per style and locale.

#include "fnd/ClassInfo.hpp"
#include "fnd/DateFormatter.hpp"
#include "fnd/Number.hpp"
#include "fnd/NumberFormatter.hpp"

#include <gtest/gtest.h>

using namespace fnd;

namespace {

// Runs number and date formatters through a reference to their common base, as a caller that does
// not know the concrete type would. Formatting returns an optional that is empty for a value of
// the wrong kind. Parsing returns a flag, writes the value through a pointer and puts a message in
// the error string on refusal. Partial strings are judged separately, since half-typed input may
// be acceptable without yet being a number or date.
Ref<NumberFormatter> formatterFor(NumberFormatterStyle style, const char* locale)
{
    Ref<NumberFormatter> f = NumberFormatter::create();
    f->setNumberStyle(style);
    f->setLocale(Locale::create(locale));
    return f;
}

} // namespace

TEST(Formatter, NumberFormatterIsAFormatter)
{
    Ref<NumberFormatter> decimal = formatterFor(NumberFormatterStyle::Decimal, "en_US");
    const Formatter& f = *decimal;
    EXPECT_EQ(f.stringForObjectValue(Value(1234.5)).value_or(String()), "1,234.5");
    EXPECT_EQ(f.editingStringForObjectValue(Value(1234.5)).value_or(String()), "1,234.5");
    // Text is not passed through as it stands: a value that is no number has no shown form.
    EXPECT_FALSE(f.stringForObjectValue(Value("text")));

    Value out;
    String error;
    ASSERT_TRUE(f.getObjectValue(&out, String("1,234.5"), &error));
    EXPECT_DOUBLE_EQ(out.doubleValue(), 1234.5);
    // A marker that shows whether the failed parse below writes to its output.
    out = Value(7);
    EXPECT_FALSE(f.getObjectValue(&out, String("12abc"), &error));
    EXPECT_EQ(error, "Invalid number");
    EXPECT_EQ(out.integerValue(), 7); // untouched
    // The runtime class record must agree with the C++ inheritance.
    EXPECT_TRUE(NumberFormatter::staticClass().isSubclassOf(Formatter::staticClass()));
}

TEST(Formatter, NumberPartialStrings)
{
    struct Case {
        NumberFormatterStyle style;
        const char* locale;
        const char* text;
        bool valid;
    };
    // Valid means that typing may go on, so the empty string, a lone minus and "1,234." pass.
    // Separators follow the locale: the comma is the decimal mark in French, where "12.5" is
    // refused. The percent sign is accepted once, at the end, and only in the percent style.
    const Case cases[] = {
        { NumberFormatterStyle::Decimal, "en_US", "", true },
        { NumberFormatterStyle::Decimal, "en_US", "-", true },
        { NumberFormatterStyle::Decimal, "en_US", "-12", true },
        { NumberFormatterStyle::Decimal, "en_US", "1,234.", true },
        { NumberFormatterStyle::Decimal, "en_US", "1,234.56", true },
        { NumberFormatterStyle::Decimal, "en_US", "12a", false },
        { NumberFormatterStyle::Decimal, "en_US", "1.2.3", false },
        { NumberFormatterStyle::Decimal, "en_US", "--1", false },
        { NumberFormatterStyle::Decimal, "en_US", "1-", false },
        { NumberFormatterStyle::Decimal, "en_US", " 1", false },
        { NumberFormatterStyle::Decimal, "en_US", "1.2,3", false }, // grouping after the decimal point
        { NumberFormatterStyle::Decimal, "en_US", "5%", false },
        { NumberFormatterStyle::Decimal, "fr_FR", "12,5", true },
        { NumberFormatterStyle::Decimal, "fr_FR", "12.5", false },
        { NumberFormatterStyle::None, "en_US", "12", true },
        { NumberFormatterStyle::None, "en_US", "1.5", false }, // no fraction digits
        { NumberFormatterStyle::None, "en_US", "1,000", false }, // no grouping
        { NumberFormatterStyle::Percent, "en_US", "30%", true },
        { NumberFormatterStyle::Percent, "en_US", "%30", false },
        { NumberFormatterStyle::Percent, "en_US", "30%%", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
        Ref<NumberFormatter> f = formatterFor(c.style, c.locale);
        // Starts with text so that the check below proves the call empties it, for valid and
        // refused input alike.
        String proposed("stale"), error;
        EXPECT_EQ(f->isPartialStringValid(String(c.text), &proposed, &error), c.valid);
        EXPECT_TRUE(proposed.isEmpty());
        // A message must be present exactly when the text is refused.
        EXPECT_EQ(error.isEmpty(), c.valid);
    }
}

TEST(Formatter, DateFormatterIsAFormatter)
{
    Ref<DateFormatter> f = DateFormatter::create();
    f->setLocale(Locale::create("en_US_POSIX"));
    f->setTimeZone(String("UTC"));
    f->setDateFormat(String("yyyy-MM-dd"));
    const Formatter& base = *f;
    Value out;
    String error;
    // 2024 is a leap year, so 29 February parses here, while the same day in 2023 is among the
    // refused texts below.
    ASSERT_TRUE(base.getObjectValue(&out, String("2024-02-29"), &error));
    ASSERT_TRUE(out.isDate());
    EXPECT_EQ(base.stringForObjectValue(out).value_or(String()), "2024-02-29");
    // A date wrapped in an object must format like the plain date value.
    EXPECT_EQ(base.stringForObjectValue(Value(DateObject::create(out.date()))).value_or(String()), "2024-02-29");
    EXPECT_FALSE(base.stringForObjectValue(Value(12)));
    for (const char* refused : { "2023-02-29", "2024-13-01", "24-1-1x", "" }) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(base.getObjectValue(&out, String(refused), &error));
        EXPECT_EQ(error, "Invalid date");
    }
    // Both output pointers may be null. The unfinished date passes here although getObjectValue
    // demands the whole pattern.
    EXPECT_TRUE(base.isPartialStringValid(String("2024-"), nullptr, nullptr)); // the base's default
}
