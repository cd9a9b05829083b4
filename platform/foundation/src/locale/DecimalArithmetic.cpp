// DecimalNumber arithmetic and rounding: exact 128-bit intermediates,
// rounded once into the 64-bit mantissa (see fnd/DecimalNumber.hpp).

#include "DecimalInternal.hpp"

#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace fnd {

namespace {

// Adds, subtracts, multiplies, divides and rounds decimal numbers stored as a 64-bit mantissa, a
// power of ten and a sign. Each operation refuses NaN, then builds a DecimalWide whose sticky flag
// records any remainder cut off below its digits. Arithmetic passes it through decimalResult to
// decimalFinish, while rounding to a scale calls decimalFinish itself. Failures return null
// through decimalFail, which fills outError when the caller gave one.
constexpr int kDecimalMinExponent = -128;
constexpr int kDecimalMaxExponent = 127;
constexpr DecimalWideDigits kDecimalMantissaMax = std::numeric_limits<uint64_t>::max();

const char* decimalErrorText(CalculationError code)
{
    switch (code) {
    case CalculationError::Overflow:
        return "Decimal number overflow";
    case CalculationError::Underflow:
        return "Decimal number underflow";
    case CalculationError::DivideByZero:
        return "Decimal number divide by zero";
    case CalculationError::NotANumber:
        return "Decimal number operand is not a number";
    case CalculationError::LossOfPrecision:
        return "Decimal number loss of precision";
    case CalculationError::NoError:
        break;
    }
    return "Decimal number error";
}

Ref<DecimalNumber> decimalFail(Ref<Error>* outError, CalculationError code)
{
    if (outError)
        *outError = Error::create(String(kDecimalNumberErrorDomain), static_cast<int64_t>(code),
            Dictionary::create({ { Value(NSLocalizedDescriptionKey), Value(decimalErrorText(code)) } }));
    return nullptr;
}

// NaN has no wide form, so callers must rule it out first.
DecimalWide decimalWideOf(const DecimalNumber& n)
{
    DecimalWide w;
    w.digits = n.mantissa();
    w.exponent = n.exponent();
    w.negative = n.isNegative();
    return w;
}

// The digits of `w` with the last `k` dropped, rounded in `mode`.
DecimalWideDigits decimalDropDigits(const DecimalWide& w, int k, RoundingMode mode)
{
    // Nothing is dropped here, so the sticky flag is not looked at; decimalFinish therefore asks
    // for at least one digit when it is set.
    if (k <= 0)
        return w.digits;
    DecimalWideDigits kept;
    unsigned first;
    bool rest;
    // A 128-bit value has at most 39 digits, so dropping more leaves nothing and the first dropped
    // digit is 0.
    if (k > 39) {
        kept = 0;
        first = 0;
        rest = w.digits != 0 || w.sticky;
    } else {
        // Splits off the first dropped digit and notes whether anything nonzero lies below it:
        // 12345 with k = 2 gives kept 123, first 4, rest true.
        DecimalWideDigits below = decimalPowerOfTen(k - 1);
        // For k = 39 the divisor would be 10^39, which does not fit 128 bits.
        kept = k == 39 ? 0 : w.digits / (below * 10);
        first = static_cast<unsigned>((w.digits / below) % 10);
        rest = (w.digits % below) != 0 || w.sticky;
    }
    bool up = false;
    switch (mode) {
    // An exact half goes to the even neighbour: 25 becomes 2 and 35 becomes 4, but 25 with a
    // remainder below it becomes 3.
    case RoundingMode::Bankers:
        up = first > 5 || (first == 5 && (rest || (kept & 1) != 0));
        break;
    case RoundingMode::Plain:
        // Halves move away from zero, whatever the sign, since the digits hold only the magnitude.
        up = first >= 5;
        break;
    // Down means towards minus infinity and Up towards plus infinity: -1.2 goes to -2 in Down and
    // to -1 in Up.
    case RoundingMode::Down:
        up = w.negative && (first != 0 || rest);
        break;
    case RoundingMode::Up:
        up = !w.negative && (first != 0 || rest);
        break;
    }
    return up ? kept + 1 : kept;
}

// Aligns the two operands and adds or subtracts them exactly, cutting the
// smaller one's digits below the larger one's reach into the sticky flag.
DecimalWide decimalAddWide(DecimalWide a, DecimalWide b)
{
    // Zero operands leave early; a zero would stay zero in the scaling loop below and never reach
    // its limit.
    if (b.digits == 0)
        return a;
    if (a.digits == 0)
        return b;
    // Makes `a` the operand with the larger exponent, the one that can be scaled up exactly.
    if (a.exponent < b.exponent)
        std::swap(a, b);
    int difference = a.exponent - b.exponent;
    DecimalWideDigits scaled = a.digits;
    int shift = 0;
    const DecimalWideDigits scaleLimit = decimalPowerOfTen(36);
    // For 5 x 10^2 plus 3 the loop scales 5 to 500, and the sum is 503. Scaling stops at 10^36, so
    // the result stays below 10^37 and adding a 64-bit operand cannot overflow 128 bits.
    while (shift < difference && scaled < scaleLimit) {
        scaled *= 10;
        ++shift;
    }
    DecimalWide out;
    out.exponent = a.exponent - shift;
    int cut = out.exponent - b.exponent;
    DecimalWideDigits other = b.digits;
    bool sticky = false;
    if (cut > 0) {
        // Here `scaled` is at least 10^36, far above the cut digits.
        if (cut > 38) {
            sticky = other != 0;
            other = 0;
        } else {
            DecimalWideDigits p = decimalPowerOfTen(cut);
            sticky = other % p != 0;
            other /= p;
        }
    }
    if (a.negative == b.negative) {
        out.digits = scaled + other;
        out.negative = a.negative;
        out.sticky = sticky;
    } else if (!sticky) {
        // The digits are unsigned, so the smaller is taken from the larger and the sign follows
        // the larger.
        out.digits = scaled >= other ? scaled - other : other - scaled;
        out.negative = scaled >= other ? a.negative : b.negative;
    } else {
        // scaled - (other + f) with f in (0, 1) = (scaled - other - 1) + (1 - f).
        out.digits = scaled - other - 1;
        out.negative = a.negative;
        // In small numbers, 1000 - 2.3 gives 997 with sticky standing for the remaining 0.7.
        out.sticky = true;
    }
    return out;
}

Ref<DecimalNumber> decimalResult(const DecimalWide& wide, Ref<Error>* outError)
{
    DecimalFinished f = decimalFinish(wide, RoundingMode::Bankers, kDecimalMinExponent);
    if (f.status == DecimalFinishStatus::Overflow)
        return decimalFail(outError, CalculationError::Overflow);
    // A nonzero result that rounds to nothing is an underflow; an exact zero is a valid result.
    if (f.mantissa == 0 && (wide.digits != 0 || wide.sticky))
        return decimalFail(outError, CalculationError::Underflow);
    return DecimalNumberMaker::make(f.mantissa, f.exponent, f.negative);
}

} // namespace

DecimalWideDigits decimalPowerOfTen(int n)
{
    DecimalWideDigits p = 1;
    // Stops at 10^38, the largest power of ten that fits 128 bits.
    for (int i = 0; i < n && i < 38; ++i)
        p *= 10;
    return p;
}

DecimalFinished decimalFinish(const DecimalWide& value, RoundingMode mode, int minExponent)
{
    // The fewest digits to drop: enough to fit 64 bits and reach minExponent.
    int k = 0;
    DecimalWideDigits digits = value.digits;
    while (digits > kDecimalMantissaMax) {
        digits /= 10;
        ++k;
    }
    // Digits below the lowest exponent must go too: 1234 x 10^-130 with a minimum of -128 drops
    // two and keeps 12.
    if (int64_t(value.exponent) + k < minExponent)
        k = static_cast<int>(int64_t(minExponent) - value.exponent);
    if (value.sticky && k == 0)
        k = 1; // a cut remainder always sits below dropped digits; keep it so
    DecimalWideDigits rounded = decimalDropDigits(value, k, mode);
    // Rounding the already rounded digits could go wrong: in Plain mode 249 would become 25 and
    // then 3, but rounded once it is 2.
    if (rounded > kDecimalMantissaMax) // 2^64 after rounding up: round again from the exact value
        rounded = decimalDropDigits(value, ++k, mode);

    DecimalFinished out;
    auto mantissa = static_cast<uint64_t>(rounded);
    int64_t exponent = int64_t(value.exponent) + k;
    // Zero comes back with exponent 0 and no sign, so there is no negative zero.
    if (mantissa == 0) {
        out.exponent = 0;
        return out;
    }
    // Gives equal values one form where the exponent allows: 1200 becomes 12 x 10^2.
    while (mantissa % 10 == 0 && exponent < kDecimalMaxExponent) {
        mantissa /= 10;
        ++exponent;
    }
    // Brings a too large exponent back by using spare mantissa digits: 5 x 10^129 becomes 500 x
    // 10^127.
    while (exponent > kDecimalMaxExponent && mantissa <= std::numeric_limits<uint64_t>::max() / 10) {
        mantissa *= 10;
        --exponent;
    }
    if (exponent > kDecimalMaxExponent) {
        out.status = DecimalFinishStatus::Overflow;
        return out;
    }
    out.mantissa = mantissa;
    out.exponent = static_cast<int>(exponent);
    out.negative = value.negative;
    return out;
}

Ref<DecimalNumber> DecimalNumber::decimalNumberByAdding(const DecimalNumber& other, Ref<Error>* outError) const
{
    if (nan_ || other.nan_)
        return decimalFail(outError, CalculationError::NotANumber);
    return decimalResult(decimalAddWide(decimalWideOf(*this), decimalWideOf(other)), outError);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberBySubtracting(const DecimalNumber& other, Ref<Error>* outError) const
{
    if (nan_ || other.nan_)
        return decimalFail(outError, CalculationError::NotANumber);
    DecimalWide b = decimalWideOf(other);
    // Subtracting is adding the operand with its sign flipped.
    b.negative = !b.negative;
    return decimalResult(decimalAddWide(decimalWideOf(*this), b), outError);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberByMultiplyingBy(const DecimalNumber& other, Ref<Error>* outError) const
{
    if (nan_ || other.nan_)
        return decimalFail(outError, CalculationError::NotANumber);
    DecimalWide w;
    // Widened before multiplying; the product of two 64-bit mantissas fits 128 bits exactly.
    w.digits = DecimalWideDigits(mantissa_) * other.mantissa_;
    w.exponent = int32_t(exponent_) + other.exponent_;
    w.negative = negative_ != other.negative_;
    return decimalResult(w, outError);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberByDividingBy(const DecimalNumber& other, Ref<Error>* outError) const
{
    if (nan_ || other.nan_)
        return decimalFail(outError, CalculationError::NotANumber);
    // Checked before the zero dividend, so 0 / 0 is reported as a division by zero.
    if (other.mantissa_ == 0)
        return decimalFail(outError, CalculationError::DivideByZero);
    if (mantissa_ == 0)
        return zero();
    // Long division until the quotient has more digits than the mantissa
    // holds (then the remainder only decides the rounding) or is exact.
    const DecimalWideDigits divisor = other.mantissa_;
    const DecimalWideDigits enough = decimalPowerOfTen(20);
    DecimalWide w;
    w.digits = mantissa_ / divisor;
    DecimalWideDigits remainder = mantissa_ % divisor;
    w.exponent = int32_t(exponent_) - other.exponent_;
    // 1 / 8 ends exactly at 125 x 10^-3. 1 / 3 never ends, so it stops at 21 threes with sticky
    // set, and decimalFinish keeps 19 of them.
    while (remainder != 0 && w.digits < enough) {
        remainder *= 10;
        w.digits = w.digits * 10 + remainder / divisor;
        remainder %= divisor;
        --w.exponent;
    }
    w.sticky = remainder != 0;
    w.negative = negative_ != other.negative_;
    return decimalResult(w, outError);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberByRoundingAccordingToBehavior(const DecimalRounding& behavior,
    Ref<Error>* outError) const
{
    if (nan_)
        return decimalFail(outError, CalculationError::NotANumber);
    // Limits the scale to -127 through 128, so that its negation is an exponent the number can
    // hold.
    int scale = behavior.scale < -kDecimalMaxExponent ? -kDecimalMaxExponent
                                                       : (behavior.scale > -kDecimalMinExponent ? -kDecimalMinExponent : behavior.scale);
    // The scale counts digits after the point. At scale 2 in Bankers mode, 1.235 drops its 5 and
    // the odd 123 goes up, giving 1.24. Unlike arithmetic, rounding a nonzero value to zero is no
    // error.
    DecimalFinished f = decimalFinish(decimalWideOf(*this), behavior.mode, -scale);
    if (f.status == DecimalFinishStatus::Overflow)
        return decimalFail(outError, CalculationError::Overflow);
    return DecimalNumberMaker::make(f.mantissa, f.exponent, f.negative);
}

// An empty array sums to zero; an element that cannot be converted ends the sum with an error.
Ref<DecimalNumber> decimalSum(const Array& numbers, Ref<Error>* outError)
{
    Ref<DecimalNumber> sum = DecimalNumber::zero();
    for (const Value& element : numbers) {
        Ref<DecimalNumber> term = DecimalNumber::decimalNumberWithNumber(element);
        if (!term)
            return decimalFail(outError, CalculationError::NotANumber);
        // Each partial sum is rounded to the 64-bit mantissa, so for very long numbers the order
        // of the elements can affect the last digits.
        sum = sum->decimalNumberByAdding(*term, outError);
        if (!sum)
            return nullptr;
    }
    return sum;
}

} // namespace fnd
