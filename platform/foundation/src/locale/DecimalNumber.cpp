// DecimalNumber: creation from integers, reals and text, comparison and the
// text and double forms (see fnd/DecimalNumber.hpp; arithmetic is in
// DecimalArithmetic.cpp).

#include "DecimalInternal.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Number.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

// Builds decimal values as a whole mantissa times a power of ten with a sign, and turns them back
// into text or doubles. Text and reals go through decimalParse, and reals are first written out as
// text; integers go through create. Both paths hand a DecimalWide to decimalFinish, and any status
// but Ok becomes the shared not-a-number object. A finished non-zero result is allocated by
// DecimalNumberMaker::make, while a zero result becomes one shared object. Comparison and the
// output forms test nan_ before the mantissa, because the not-a-number object also has mantissa 0.
FND_DEFINE_CLASS_NAMED(fnd::DecimalNumber, "NSDecimalNumber", nullptr)

namespace fnd {

namespace {

// Exponent digits past this only say "far out of range".
constexpr int64_t kDecimalExponentTextLimit = 10000000;

bool decimalIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Counts decimal digits by repeated division. Zero counts as one digit, and the largest uint64_t
// gives 20.
int decimalDigitCount(uint64_t m)
{
    int n = 1;
    while (m >= 10) {
        m /= 10;
        ++n;
    }
    return n;
}

// The number a decimal text spells, rounded half-even; notANumber() when it
// is not one or lies beyond the exponent range.
Ref<DecimalNumber> decimalParse(std::string_view text)
{
    size_t i = 0;
    size_t n = text.size();
    while (i < n && decimalIsSpace(text[i]))
        ++i;
    DecimalWide w;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        w.negative = text[i++] == '-';
    // Digits are appended while the value is below 10^37, so w.digits stays below 10^38. Further
    // digits only move the exponent or set sticky.
    const DecimalWideDigits full = decimalPowerOfTen(37);
    int64_t exponent = 0;
    bool anyDigit = false;
    bool afterPoint = false;
    for (; i < n; ++i) {
        char c = text[i];
        if (c == '.' && !afterPoint) {
            afterPoint = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        anyDigit = true;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (w.digits < full) {
            w.digits = w.digits * 10 + digit;
            // Each kept digit after the point lowers the exponent by one: "12.50" gives digits
            // 1250 and exponent -2. A dropped digit after the point changes nothing here, since
            // the kept digits already stand at the right scale, but a dropped digit before the
            // point must raise the exponent.
            if (afterPoint)
                --exponent;
        } else {
            // Past 37 digits only whether something non-zero follows matters.
            w.sticky = w.sticky || digit != 0;
            if (!afterPoint)
                ++exponent;
        }
    }
    // Rejects texts such as "", "-" and ".", while ".5" and "5." pass because one digit on either
    // side of the point is enough.
    if (!anyDigit)
        return DecimalNumber::notANumber();
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        int64_t written = 0;
        bool exponentDigit = false;
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
            exponentDigit = true;
            // Stops accumulating once the limit is reached, so an endless exponent cannot overflow
            // written; it stays below 100000000. The remaining digits are still consumed, so that
            // the trailing text check sees what follows them.
            if (written < kDecimalExponentTextLimit)
                written = written * 10 + (text[i] - '0');
        }
        if (!exponentDigit)
            return DecimalNumber::notANumber();
        // The written exponent adds to the one from the point: "1.5e3" has digits 15 and -1 + 3 =
        // 2, which is 1500.
        exponent += negativeExponent ? -written : written;
    }
    while (i < n && decimalIsSpace(text[i]))
        ++i;
    // The whole text must be used up apart from surrounding white space, so "12 kg" is not a
    // number.
    if (i != n)
        return DecimalNumber::notANumber();
    // Zero is settled before the exponent is judged, so "0e99999999" is zero and not out of range.
    // The sign of "-0" is dropped here too.
    if (w.digits == 0 && !w.sticky)
        return DecimalNumber::zero();
    if (exponent > kDecimalExponentTextLimit)
        return DecimalNumber::notANumber();
    // Clamping keeps the cast to int32_t in range. Unlike a huge positive exponent, a very small
    // one is left for decimalFinish to judge.
    if (exponent < -kDecimalExponentTextLimit)
        exponent = -kDecimalExponentTextLimit;
    w.exponent = static_cast<int32_t>(exponent);
    DecimalFinished f = decimalFinish(w, RoundingMode::Bankers, -128);
    if (f.status != DecimalFinishStatus::Ok)
        return DecimalNumber::notANumber();
    return DecimalNumberMaker::make(f.mantissa, f.exponent, f.negative);
}

template<class Real>
Ref<DecimalNumber> decimalFromReal(Real value)
{
    if (!std::isfinite(value))
        return DecimalNumber::notANumber();
    char buffer[64];
    // std::to_chars without a precision writes the shortest text that reads back as the same Real.
    // The template keeps float apart from double for this reason: 0.1f gives "0.1", whereas
    // widened to double first it would give 0.10000000149011612.
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (r.ec != std::errc())
        return DecimalNumber::notANumber();
    return decimalParse(std::string_view(buffer, static_cast<size_t>(r.ptr - buffer)));
}

} // namespace

Ref<DecimalNumber> DecimalNumberMaker::make(uint64_t mantissa, int exponent, bool negative)
{
    // A zero mantissa loses its sign and exponent here, so rounding to zero cannot produce a
    // separate negative zero.
    if (mantissa == 0)
        return DecimalNumber::zero();
    return Ref<DecimalNumber>::adopt(new DecimalNumber(mantissa, exponent, negative, false));
}

Ref<DecimalNumber> DecimalNumber::zero()
{
    static DecimalNumber* shared = new DecimalNumber(0, 0, false, false); // lives for the process
    return Ref<DecimalNumber>::retain(shared);
}

Ref<DecimalNumber> DecimalNumber::one()
{
    static DecimalNumber* shared = new DecimalNumber(1, 0, false, false);
    return Ref<DecimalNumber>::retain(shared);
}

Ref<DecimalNumber> DecimalNumber::notANumber()
{
    // The mantissa is 0 here as well, so only nan_ tells this object from zero().
    static DecimalNumber* shared = new DecimalNumber(0, 0, false, true);
    return Ref<DecimalNumber>::retain(shared);
}

Ref<DecimalNumber> DecimalNumber::create(uint64_t mantissa, int exponent, bool negative)
{
    DecimalWide w;
    w.digits = mantissa;
    w.exponent = exponent;
    w.negative = negative;
    DecimalFinished f = decimalFinish(w, RoundingMode::Bankers, -128);
    if (f.status != DecimalFinishStatus::Ok)
        return notANumber();
    return DecimalNumberMaker::make(f.mantissa, f.exponent, f.negative);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberWithInteger(int64_t value)
{
    // Negating in unsigned arithmetic keeps INT64_MIN defined: its magnitude is
    // 9223372036854775808, which int64_t cannot hold.
    uint64_t magnitude = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return create(magnitude, 0, value < 0);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberWithUnsignedInteger(uint64_t value)
{
    return create(value, 0, false);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberWithDouble(double value)
{
    return decimalFromReal(value);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberWithFloat(float value)
{
    return decimalFromReal(value);
}

Ref<DecimalNumber> DecimalNumber::decimalNumberWithString(const String& text)
{
    return decimalParse(text.utf8());
}

Ref<DecimalNumber> DecimalNumber::decimalNumberWithNumber(const Value& number)
{
    // Null means that the Value holds no number at all, unlike notANumber(), which is a real
    // object. A DecimalNumber inside the Value is returned itself with one more reference.
    switch (number.kind()) {
    case ValueKind::Bool:
        return number.boolValue() ? one() : zero();
    case ValueKind::Integer:
        return decimalNumberWithInteger(number.rawInteger());
    case ValueKind::Unsigned:
        return decimalNumberWithUnsignedInteger(number.rawUnsigned());
    case ValueKind::Real:
        // Goes back to float for single values so that the shortest text is chosen at float
        // precision.
        return number.isSingle() ? decimalNumberWithFloat(static_cast<float>(number.rawReal()))
                                 : decimalNumberWithDouble(number.rawReal());
    case ValueKind::Object:
        if (auto* decimal = dynamic_cast<DecimalNumber*>(number.objectPointer()))
            return Ref<DecimalNumber>::retain(decimal);
        return nullptr;
    default:
        return nullptr;
    }
}

ComparisonResult DecimalNumber::compare(const DecimalNumber& other) const noexcept
{
    // Not-a-number equals itself and sorts below every other value. This gives a total order,
    // unlike NaN among doubles.
    if (nan_ || other.nan_)
        return nan_ == other.nan_ ? ComparisonResult::Same
                                  : (nan_ ? ComparisonResult::Ascending : ComparisonResult::Descending);
    bool zeroA = mantissa_ == 0;
    bool zeroB = other.mantissa_ == 0;
    if (zeroA || zeroB) {
        if (zeroA && zeroB)
            return ComparisonResult::Same;
        // True when the second operand is the greater one. If this number is zero, that needs a
        // positive other; if the other is zero, it needs this number to be negative.
        bool bPositive = zeroA ? !other.negative_ : negative_;
        return bPositive ? ComparisonResult::Ascending : ComparisonResult::Descending;
    }
    if (negative_ != other.negative_)
        return negative_ ? ComparisonResult::Ascending : ComparisonResult::Descending;
    // Same sign: compare magnitudes by their leading digit's place, then digits.
    ComparisonResult magnitude;
    // Digit count plus exponent gives the place of the leading digit, so most unequal magnitudes
    // are decided without scaling. For 250e-2 it is 3 - 2 = 1, and for 3e0 it is 1 + 0 = 1, so
    // these two go on to the digits.
    int placeA = decimalDigitCount(mantissa_) + exponent_;
    int placeB = decimalDigitCount(other.mantissa_) + other.exponent_;
    if (placeA != placeB) {
        magnitude = placeA < placeB ? ComparisonResult::Ascending : ComparisonResult::Descending;
    } else {
        DecimalWideDigits a = mantissa_;
        DecimalWideDigits b = other.mantissa_;
        // The operand with the larger exponent is scaled down to the smaller one: 3e0 against
        // 250e-2 becomes 300 against 250. With equal places both sides then have the same digit
        // count, at most 20, so the scaling factor stays small.
        if (exponent_ > other.exponent_)
            a *= decimalPowerOfTen(exponent_ - other.exponent_);
        else
            b *= decimalPowerOfTen(other.exponent_ - exponent_);
        magnitude = compareScalars(a, b);
    }
    if (!negative_ || magnitude == ComparisonResult::Same)
        return magnitude;
    // Among negative numbers the larger magnitude is the smaller value, so the result is turned
    // round.
    return magnitude == ComparisonResult::Ascending ? ComparisonResult::Descending : ComparisonResult::Ascending;
}

double DecimalNumber::doubleValue() const noexcept
{
    if (nan_)
        return std::numeric_limits<double>::quiet_NaN();
    if (mantissa_ == 0)
        return 0.0;
    // "<digits>e<exponent>" has no decimal point, so no locale reads it differently.
    char buffer[48];
    // The longest possible text, a sign, 20 digits, "e" and an int, fits the buffer with room to
    // spare.
    int written = std::snprintf(buffer, sizeof buffer, "%s%llue%d", negative_ ? "-" : "",
        static_cast<unsigned long long>(mantissa_), int(exponent_));
    if (written <= 0 || written >= int(sizeof buffer))
        return 0.0;
    return std::strtod(buffer, nullptr);
}

String DecimalNumber::stringValue() const
{
    if (nan_)
        return String("NaN");
    std::string digits = std::to_string(mantissa_);
    std::string out = negative_ && mantissa_ != 0 ? "-" : "";
    if (exponent_ >= 0) {
        out += digits;
        if (mantissa_ != 0)
            out.append(static_cast<size_t>(exponent_), '0');
        return String(std::move(out));
    }
    // Number of digits before the point. Mantissa 12345 with exponent -2 gives 3 and "123.45";
    // mantissa 5 with exponent -3 gives -2, so two zeros follow "0." and the text is "0.005".
    int64_t point = int64_t(digits.size()) + exponent_;
    if (point > 0) {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    }
    return String(std::move(out));
}

String DecimalNumber::description() const
{
    return stringValue();
}

bool DecimalNumber::isEqual(const Object& other) const
{
    auto* decimal = dynamic_cast<const DecimalNumber*>(&other);
    return decimal && compare(*decimal) == ComparisonResult::Same;
}

size_t DecimalNumber::hash() const
{
    // All not-a-number objects compare the same, so they share one hash.
    if (nan_)
        return 0x4e614e;
    size_t h = std::hash<uint64_t>()(mantissa_);
    h ^= std::hash<int>()(exponent_) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return negative_ ? ~h : h;
}

Ref<Object> DecimalNumber::copy() const
{
    return Ref<Object>::retain(const_cast<DecimalNumber*>(this));
}

size_t DecimalNumber::sizeOf() const
{
    return heapBlockSize();
}

} // namespace fnd
