#pragma once
// DecimalNumber (NSDecimalNumber): an exact decimal value, a 64-bit unsigned
// mantissa with a sign and a decimal exponent from -128 to 127, so every
// value of up to 19 significant digits is held exactly (0.1 is 1e-1, and
// 0.1 + 0.2 is 0.3). The form is normalised (no trailing zeros in the
// mantissa while the exponent allows), so equal values have one form.
// Creation never fails: text or reals that are not numbers, and magnitudes
// beyond the exponent range, give the notANumber() marker; magnitudes below
// it round to the smallest exponent. Arithmetic rounds results with more
// digits than the mantissa holds half-even; overflow, a result that
// underflows to zero, division by zero and a notANumber() operand answer
// null with an error in kDecimalNumberErrorDomain — never a wrapped value.
// A DecimalNumber is an object of its own (class "NSDecimalNumber"), not a
// Number: a Value holding one is an object value.
// Threads: immutable; share freely.

#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <string_view>

namespace fnd {

class Array;
class Error;

/// The error domain of decimal arithmetic; codes are CalculationError values.
inline constexpr std::string_view kDecimalNumberErrorDomain = "FNDDecimalNumberErrorDomain";

/// NSCalculationError (the platform's values), plus NotANumber for an operand
/// that is not a number.
enum class CalculationError : int64_t {
    NoError = 0,
    LossOfPrecision = 1,
    Underflow = 2,
    Overflow = 3,
    DivideByZero = 4,
    NotANumber = 5,
};

/// NSRoundingMode (the platform's values).
enum class RoundingMode : uint32_t {
    Plain = 0, ///< to the nearest, ties away from zero (half up)
    Down = 1, ///< toward negative infinity
    Up = 2, ///< toward positive infinity
    Bankers = 3, ///< to the nearest, ties to an even digit (half even)
};

/// A rounding behaviour (NSDecimalNumberHandler): digits kept after the
/// decimal point (a negative scale rounds to tens, hundreds, ...) and the mode.
struct DecimalRounding {
    int scale = 0;
    RoundingMode mode = RoundingMode::Plain;
};

class DecimalNumber final : public Object {
    FND_CLASS(DecimalNumber, Object)
    static Ref<DecimalNumber> zero();
    static Ref<DecimalNumber> one();
    /// The not-a-number marker (one shared object).
    static Ref<DecimalNumber> notANumber();

    /// mantissa × 10^exponent, negative when `negative`.
    static Ref<DecimalNumber> create(uint64_t mantissa, int exponent, bool negative = false);
    static Ref<DecimalNumber> decimalNumberWithInteger(int64_t value);
    static Ref<DecimalNumber> decimalNumberWithUnsignedInteger(uint64_t value);
    /// The shortest decimal text that reads back to the double (0.1 is 1e-1).
    static Ref<DecimalNumber> decimalNumberWithDouble(double value);
    /// The shortest decimal text that reads back to the float (0.3f is 3e-1).
    static Ref<DecimalNumber> decimalNumberWithFloat(float value);
    /// decimalNumberWithString: optional white space around, an optional sign,
    /// digits with one optional ".", an optional exponent ("e3", "E-2");
    /// "." is the decimal separator whatever the locale. Anything else is
    /// notANumber(); more digits than the mantissa holds round half-even.
    static Ref<DecimalNumber> decimalNumberWithString(const String& text);
    /// A DecimalNumber unchanged; booleans, integers and reals (a single as
    /// its float); null for anything else (strings included).
    static Ref<DecimalNumber> decimalNumberWithNumber(const Value& number);

    bool isNotANumber() const noexcept { return nan_; }
    bool isNegative() const noexcept { return negative_; }
    bool isZero() const noexcept { return !nan_ && mantissa_ == 0; }
    uint64_t mantissa() const noexcept { return mantissa_; }
    int exponent() const noexcept { return exponent_; }

    // Arithmetic: null with an error on overflow, underflow to zero, division
    // by zero or a notANumber() operand.
    Ref<DecimalNumber> decimalNumberByAdding(const DecimalNumber& other, Ref<Error>* outError = nullptr) const;
    Ref<DecimalNumber> decimalNumberBySubtracting(const DecimalNumber& other, Ref<Error>* outError = nullptr) const;
    Ref<DecimalNumber> decimalNumberByMultiplyingBy(const DecimalNumber& other, Ref<Error>* outError = nullptr) const;
    Ref<DecimalNumber> decimalNumberByDividingBy(const DecimalNumber& other, Ref<Error>* outError = nullptr) const;
    /// Rounded to `behavior.scale` digits after the point in its mode.
    Ref<DecimalNumber> decimalNumberByRoundingAccordingToBehavior(const DecimalRounding& behavior,
        Ref<Error>* outError = nullptr) const;

    /// By value; notANumber() sorts before every number and equals itself.
    ComparisonResult compare(const DecimalNumber& other) const noexcept;
    /// The nearest double (NaN for notANumber()).
    double doubleValue() const noexcept;
    /// Positional text without exponent: "0.3", "-12.5", "100000000000000000000"; "NaN".
    String stringValue() const;

    String description() const override; // stringValue()
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override;
    size_t sizeOf() const override; // own block

private:
    DecimalNumber(uint64_t mantissa, int exponent, bool negative, bool nan) noexcept
        : mantissa_(mantissa), exponent_(static_cast<int16_t>(exponent)), negative_(negative), nan_(nan) { }
    friend struct DecimalNumberMaker;

    uint64_t mantissa_;
    int16_t exponent_;
    bool negative_;
    bool nan_;
};

/// decimalNumberByAddingDecimalNumbersFromArray: the sum, from zero, of
/// decimalNumberWithNumber() of each element; null with an error when an
/// element is not a number or the sum overflows.
Ref<DecimalNumber> decimalSum(const Array& numbers, Ref<Error>* outError = nullptr);

} // namespace fnd
