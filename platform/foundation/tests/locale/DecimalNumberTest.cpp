// DecimalNumber: exact decimal arithmetic (0.1 + 0.2 is 0.3), overflow and
// underflow as errors, sums of prices, rounding behaviours, the text parser
// with garbage, doubles and floats, and 18- to 20-digit values.

#include "fnd/Array.hpp"
#include "fnd/DecimalNumber.hpp"
#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fnd;

namespace {

// Checks decimal numbers held as a sign, an unsigned 64-bit mantissa and a power of ten.
// Arithmetic that fails returns an empty reference and fills the optional error, whereas text that
// cannot be parsed still yields an object, one that is not a number. That is why the tests can
// dereference the result of dec directly but must assert arithmetic results before using them. The
// tables compare stringValue, which prints plain digits without an exponent or trailing fraction
// zeros.
Ref<DecimalNumber> dec(const char* text)
{
    return DecimalNumber::decimalNumberWithString(text);
}

} // namespace

TEST(DecimalNumber, TenthsAddUpExactly)
{
    // The double is taken by its short decimal form, not its binary expansion, so 0.1 becomes
    // mantissa 1 with exponent -1.
    Ref<DecimalNumber> a = DecimalNumber::decimalNumberWithDouble(0.1);
    Ref<DecimalNumber> b = DecimalNumber::decimalNumberWithDouble(0.2);
    EXPECT_EQ(a->mantissa(), 1u);
    EXPECT_EQ(a->exponent(), -1);
    Ref<DecimalNumber> sum = a->decimalNumberByAdding(*b);
    ASSERT_TRUE(sum);
    EXPECT_TRUE(sum->isEqual(*dec("0.3")));
    EXPECT_EQ(sum->stringValue(), "0.3");
    // Numbers that compare equal must hash alike, so the trailing zero of 0.30 must not reach the
    // hash.
    EXPECT_EQ(sum->hash(), dec("0.30")->hash());
    // Adding the doubles 0.1 and 0.2 directly would give 0.30000000000000004.
    EXPECT_EQ(sum->doubleValue(), 0.3);
    EXPECT_TRUE(sum->decimalNumberBySubtracting(*dec("0.3"))->isZero());
    EXPECT_EQ(sum->className(), "NSDecimalNumber");
}

TEST(DecimalNumber, OverflowIsAnErrorNeverAWrap)
{
    // 10^19 x 10 needs more than 64 bits of mantissa, not more exponent: exact.
    Ref<DecimalNumber> big = DecimalNumber::decimalNumberWithUnsignedInteger(10000000000000000000ull);
    Ref<DecimalNumber> product = big->decimalNumberByMultiplyingBy(*DecimalNumber::decimalNumberWithInteger(10));
    ASSERT_TRUE(product);
    EXPECT_EQ(product->stringValue(), "100000000000000000000");

    // The full 64-bit mantissa at exponent 127 leaves no room in either part, so a larger result
    // cannot be rescaled to fit.
    Ref<DecimalNumber> largest = DecimalNumber::create(std::numeric_limits<uint64_t>::max(), 127);
    ASSERT_FALSE(largest->isNotANumber());
    Ref<Error> error;
    EXPECT_FALSE(largest->decimalNumberByMultiplyingBy(*big, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kDecimalNumberErrorDomain);
    EXPECT_EQ(error->code(), int64_t(CalculationError::Overflow));
    // Cleared before the next call, so that the assertion below cannot pass on the error left by
    // the previous one.
    error = nullptr;
    // Doubling the mantissa gives 36893488147419103230, more than 64 bits hold. Dropping a digit
    // would need exponent 128, which is out of range.
    EXPECT_FALSE(largest->decimalNumberByAdding(*largest, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), int64_t(CalculationError::Overflow));
    error = nullptr;
    // The first division gives 1e100 and must succeed, as its result is dereferenced at once. The
    // second would give 1e200.
    EXPECT_FALSE(dec("1")->decimalNumberByDividingBy(*dec("1e-100"))->decimalNumberByDividingBy(*dec("1e-100"), &error));
    EXPECT_EQ(error->code(), int64_t(CalculationError::Overflow));

    // Below the smallest exponent: round there, and a result that vanishes is an error.
    error = nullptr;
    // The exact quotient is a tenth of the smallest step, so it rounds to zero and is reported.
    EXPECT_FALSE(dec("1e-128")->decimalNumberByDividingBy(*dec("10"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), int64_t(CalculationError::Underflow));
    // Here the exact product is 0.6 of the smallest step, which rounds up to one whole step and is
    // no error.
    Ref<DecimalNumber> rounded = dec("1e-128")->decimalNumberByMultiplyingBy(*dec("0.6"));
    ASSERT_TRUE(rounded);
    EXPECT_TRUE(rounded->isEqual(*dec("1e-128")));
}

TEST(DecimalNumber, DivisionAndErrors)
{
    // Endless quotients stop at 19 digits, since a 20th would push 333... or 666... past the
    // 64-bit mantissa; the last digit is rounded, hence the final 7 for 2 / 3. Exact ones lose
    // their trailing zeros.
    const struct {
        const char* a;
        const char* b;
        const char* quotient;
    } cases[] = {
        { "1", "3", "0.3333333333333333333" },
        { "2", "3", "0.6666666666666666667" },
        { "1", "8", "0.125" },
        { "-7.5", "2.5", "-3" },
        { "1572864", "1048576", "1.5" },
        { "0", "7", "0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        Ref<DecimalNumber> q = dec(c.a)->decimalNumberByDividingBy(*dec(c.b));
        ASSERT_TRUE(q);
        EXPECT_EQ(q->stringValue(), c.quotient);
    }
    Ref<Error> error;
    EXPECT_FALSE(dec("1")->decimalNumberByDividingBy(*DecimalNumber::zero(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), int64_t(CalculationError::DivideByZero));
    error = nullptr;
    // An operand that is not a number makes the sum fail with its own code instead of passing
    // silently into the result.
    EXPECT_FALSE(dec("1")->decimalNumberByAdding(*DecimalNumber::notANumber(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), int64_t(CalculationError::NotANumber));
}

TEST(DecimalNumber, SumsOfPrices)
{
    // Mixed kinds add up: 19.99 + 5.01 + 3 + 0.1 + 1 = 29.1. The float counts as 0.1, without the
    // digits that widening it to double would add, and true counts as 1.
    Ref<Array> prices = Array::create({ Value(dec("19.99")), Value(5.01), Value(3), Value(0.1f), Value(true) });
    Ref<DecimalNumber> total = decimalSum(*prices);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->stringValue(), "29.1");
    EXPECT_TRUE(decimalSum(*Array::create())->isZero());

    Ref<Error> error;
    // Text is refused even when it looks like a number; the sum does not skip or parse it.
    EXPECT_FALSE(decimalSum(*Array::create({ Value(1), Value("2") }), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), int64_t(CalculationError::NotANumber));

    // Many small prices stay exact where doubles drift.
    std::vector<Value> cents(1000, Value(dec("0.01")));
    EXPECT_EQ(decimalSum(*Array::create(std::move(cents)))->stringValue(), "10");
}

TEST(DecimalNumber, RoundingBehaviours)
{
    // Up and Down go towards positive and negative infinity, not away from or towards zero: -2.341
    // gives -2.34 for Up and -2.35 for Down. Plain takes a tie away from zero. Bankers takes it to
    // the even digit, but 2.3451 is past the tie and rounds up.
    const struct {
        const char* value;
        // Counts digits kept after the point; a negative scale rounds before it, so -2 turns 1234
        // into 1200.
        int scale;
        RoundingMode mode;
        const char* rounded;
    } cases[] = {
        { "2.345", 2, RoundingMode::Bankers, "2.34" },
        { "2.355", 2, RoundingMode::Bankers, "2.36" },
        { "2.345", 2, RoundingMode::Plain, "2.35" },
        { "-2.345", 2, RoundingMode::Plain, "-2.35" },
        { "2.3451", 2, RoundingMode::Bankers, "2.35" },
        { "2.341", 2, RoundingMode::Up, "2.35" },
        { "-2.341", 2, RoundingMode::Up, "-2.34" },
        { "-2.341", 2, RoundingMode::Down, "-2.35" },
        { "2.349", 2, RoundingMode::Down, "2.34" },
        { "1.25", 1, RoundingMode::Plain, "1.3" }, // a byte-count label's half up
        { "1.25", 1, RoundingMode::Bankers, "1.2" },
        { "9.99", 1, RoundingMode::Plain, "10" },
        { "1234", -2, RoundingMode::Plain, "1200" },
        { "0.004", 2, RoundingMode::Plain, "0" },
        { "7", 2, RoundingMode::Plain, "7" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " at " + std::to_string(c.scale));
        Ref<DecimalNumber> r = dec(c.value)->decimalNumberByRoundingAccordingToBehavior({ c.scale, c.mode });
        // Rounding 0.004 to zero is a valid result here, unlike a vanishing quotient, which is an
        // underflow error.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stringValue(), c.rounded);
    }
}

TEST(DecimalNumber, ParsingTable)
{
    // Digits beyond what the mantissa holds are rounded off and replaced by zeros. In
    // 123456789012345678925 the first 20 digits are kept and the dropped 5 is a tie, so the even 2
    // stays; with 35 at the end the 3 becomes 4. A zero mantissa makes its exponent irrelevant,
    // however large.
    const struct {
        const char* text;
        const char* value; // nullptr: not a number
    } cases[] = {
        { "12.30", "12.3" },
        { "-0.5", "-0.5" },
        { "1e3", "1000" },
        { "1E-3", "0.001" },
        { "+7", "7" },
        { " 42 \n", "42" },
        { ".5", "0.5" },
        { "5.", "5" },
        { "-0", "0" },
        { "0.000", "0" },
        { "0e999999999999", "0" },
        { "123456789012345678", "123456789012345678" }, // 18 digits kept
        { "0.123456789012345678", "0.123456789012345678" },
        { "-9223372036854775808", "-9223372036854775808" },
        { "18446744073709551615", "18446744073709551615" }, // 20 digits that fit
        { "123456789012345678925", "123456789012345678920" }, // a tie rounds to even
        { "123456789012345678935", "123456789012345678940" },
        { "123456789012345678901234567890", "123456789012345678900000000000" },
        { "1e-200", "0" }, // below the range: rounds to nothing
        { "", nullptr },
        { "abc", nullptr },
        { "12abc", nullptr },
        { "--1", nullptr },
        { "1e", nullptr },
        { "1.2.3", nullptr },
        { "e5", nullptr },
        { ".", nullptr },
        { "1 2", nullptr },
        { "1e200", nullptr }, // beyond the range
        { "1,5", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<DecimalNumber> n = dec(c.text);
        // Holds for the refused rows too: bad text gives an object, not an empty reference.
        ASSERT_TRUE(n);
        if (c.value) {
            EXPECT_FALSE(n->isNotANumber());
            EXPECT_EQ(n->stringValue(), c.value);
        } else {
            EXPECT_TRUE(n->isNotANumber());
            EXPECT_EQ(n->stringValue(), "NaN");
        }
    }
}

TEST(DecimalNumber, FromRealsIntegersAndValues)
{
    EXPECT_EQ(DecimalNumber::decimalNumberWithFloat(0.3f)->stringValue(), "0.3");
    // Widening the float first makes its binary error part of the value, so the digits differ from
    // the line above.
    EXPECT_EQ(DecimalNumber::decimalNumberWithDouble(double(0.3f))->stringValue(), "0.30000001192092896");
    EXPECT_EQ(DecimalNumber::decimalNumberWithDouble(-12.5)->stringValue(), "-12.5");
    EXPECT_EQ(DecimalNumber::decimalNumberWithDouble(1e22)->stringValue(), "10000000000000000000000");
    // Too small becomes zero, while too large, as with 1e300 below, becomes not a number.
    EXPECT_EQ(DecimalNumber::decimalNumberWithDouble(5e-324)->stringValue(), "0");
    EXPECT_TRUE(DecimalNumber::decimalNumberWithDouble(std::nan(""))->isNotANumber());
    EXPECT_TRUE(DecimalNumber::decimalNumberWithDouble(HUGE_VAL)->isNotANumber());
    EXPECT_TRUE(DecimalNumber::decimalNumberWithDouble(1e300)->isNotANumber());
    // The magnitude 9223372036854775808 does not fit int64_t, so the sign must be split off
    // without negating in that type.
    EXPECT_EQ(DecimalNumber::decimalNumberWithInteger(std::numeric_limits<int64_t>::min())->stringValue(),
        "-9223372036854775808");

    EXPECT_EQ(DecimalNumber::decimalNumberWithNumber(Value(0.3f))->stringValue(), "0.3");
    EXPECT_EQ(DecimalNumber::decimalNumberWithNumber(Value(uint64_t(7)))->stringValue(), "7");
    Ref<DecimalNumber> price = dec("4.99");
    // Compares pointers: a value that already holds a decimal number hands back that same object.
    EXPECT_EQ(DecimalNumber::decimalNumberWithNumber(Value(price)).get(), price.get()); // unchanged
    // Neither text nor an empty value is converted, and the result is an empty reference, not a
    // NaN object.
    EXPECT_FALSE(DecimalNumber::decimalNumberWithNumber(Value("4.99")));
    EXPECT_FALSE(DecimalNumber::decimalNumberWithNumber(Value()));

    EXPECT_EQ(dec("-12.5")->doubleValue(), -12.5);
    EXPECT_EQ(dec("0.123456789012345678")->doubleValue(), 0.123456789012345678);
    EXPECT_TRUE(std::isnan(DecimalNumber::notANumber()->doubleValue()));
}

TEST(DecimalNumber, OrderAndTextForms)
{
    // Must stay strictly ascending, since each neighbouring pair is compared both ways. Pairs such
    // as 0.5 and 0.55 have different exponents, so comparing mantissas alone would fail.
    const char* ascending[] = { "-1e127", "-2", "-1.5", "0", "1e-128", "0.5", "0.55", "1", "10", "1e127" };
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_EQ(dec(ascending[i])->compare(*dec(ascending[i + 1])), ComparisonResult::Ascending);
        EXPECT_EQ(dec(ascending[i + 1])->compare(*dec(ascending[i])), ComparisonResult::Descending);
    }
    // Not a number sorts below even the very low -1e127, which gives it a fixed place in sorted
    // lists.
    EXPECT_EQ(DecimalNumber::notANumber()->compare(*dec("-1e127")), ComparisonResult::Ascending);
    EXPECT_TRUE(dec("1.10")->isEqual(*dec("1.1")));
    EXPECT_EQ(dec("1e-3")->description(), "0.001");
    EXPECT_EQ(dec("-0.05")->stringValue(), "-0.05");

    // A remainder far below the larger operand still rounds correctly.
    EXPECT_EQ(dec("1e30")->decimalNumberBySubtracting(*dec("1e-30"))->stringValue(),
        "1000000000000000000000000000000");
    // 1e19 must be written out in full before 1 can be taken away; the result has 19 digits and
    // still fits the mantissa.
    EXPECT_EQ(dec("1e19")->decimalNumberBySubtracting(*dec("1"))->stringValue(), "9999999999999999999");
    EXPECT_EQ(dec("123456789012345678")->decimalNumberByAdding(*dec("0.5"))->stringValue(), "123456789012345678.5");
}
