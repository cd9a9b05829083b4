#pragma once
// Internal: reading decimal numbers from text, shared by the geometry text
// forms (UTF-8) and the scanner (UTF-16). Only ASCII digits, an optional
// sign, an optional fraction after "." and an optional exponent count; the
// reading never looks past the end it is given and never depends on the
// process locale.
// Threads: pure functions.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace fnd::detail {

template<class Ch>
constexpr bool valuesIsDigit(Ch c) noexcept
{
    return c >= Ch('0') && c <= Ch('9');
}

/// Reads a decimal number that starts exactly at `pos` ([+-] digits [. digits]
/// [e [+-] digits], at least one digit in the mantissa). On success stores the
/// value (as a float's value when `single`), moves `pos` past the number and
/// answers true; otherwise leaves both alone. Overflow gives an infinity,
/// underflow zero.
template<class Ch>
bool valuesReadDecimal(const Ch* text, size_t size, size_t& pos, bool single, double& out)
{
    size_t i = pos;
    bool negative = false;
    if (i < size && (text[i] == Ch('+') || text[i] == Ch('-'))) {
        negative = text[i] == Ch('-');
        ++i;
    }
    std::string mantissa;
    size_t intStart = i;
    while (i < size && valuesIsDigit(text[i]))
        mantissa += static_cast<char>(text[i++]);
    size_t intDigits = i - intStart;
    size_t fracDigits = 0;
    if (i < size && text[i] == Ch('.')) {
        size_t j = i + 1;
        std::string fraction;
        while (j < size && valuesIsDigit(text[j]))
            fraction += static_cast<char>(text[j++]);
        fracDigits = j - i - 1;
        if (intDigits + fracDigits > 0) {
            if (fracDigits) {
                mantissa += '.';
                mantissa += fraction;
            }
            i = j;
        }
    }
    if (intDigits + fracDigits == 0)
        return false;
    if (intDigits == 0)
        mantissa.insert(0, 1, '0');

    // The exponent, saturated: anything this large overflows or underflows anyway.
    int64_t exponent = 0;
    if (i < size && (text[i] == Ch('e') || text[i] == Ch('E'))) {
        size_t k = i + 1;
        bool expNegative = false;
        if (k < size && (text[k] == Ch('+') || text[k] == Ch('-'))) {
            expNegative = text[k] == Ch('-');
            ++k;
        }
        if (k < size && valuesIsDigit(text[k])) {
            while (k < size && valuesIsDigit(text[k])) {
                if (exponent < 1000000)
                    exponent = exponent * 10 + (text[k] - Ch('0'));
                ++k;
            }
            if (expNegative)
                exponent = -exponent;
            i = k;
        }
    }
    std::string number = mantissa;
    if (exponent != 0)
        number += "e" + std::to_string(exponent);

    double value = 0.0;
    std::from_chars_result r {};
    if (single) {
        float f = 0.0f;
        r = std::from_chars(number.data(), number.data() + number.size(), f, std::chars_format::general);
        value = f;
    } else {
        r = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Decide the direction from the position of the first significant digit.
        int64_t magnitude = exponent;
        size_t firstNonZero = mantissa.find_first_not_of("0.");
        size_t point = mantissa.find('.');
        if (point == std::string::npos)
            point = mantissa.size();
        if (firstNonZero == std::string::npos)
            value = 0.0;
        else {
            if (firstNonZero < point)
                magnitude += static_cast<int64_t>(point - firstNonZero);
            else
                magnitude -= static_cast<int64_t>(firstNonZero - point - 1);
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (r.ec != std::errc()) {
        return false;
    }
    out = negative ? -value : value;
    pos = i;
    return true;
}

/// Reads [+-] digits exactly at `pos` into a value saturated to [min, max]
/// (every digit is consumed, as the platform's scanner does). Answers false
/// and leaves `pos` alone when no digit follows the optional sign.
template<class Ch>
bool valuesReadInteger(const Ch* text, size_t size, size_t& pos, int64_t min, int64_t max, int64_t& out)
{
    size_t i = pos;
    bool negative = false;
    if (i < size && (text[i] == Ch('+') || text[i] == Ch('-'))) {
        negative = text[i] == Ch('-');
        ++i;
    }
    if (i >= size || !valuesIsDigit(text[i]))
        return false;
    const uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    uint64_t magnitude = 0;
    bool overflow = false;
    while (i < size && valuesIsDigit(text[i])) {
        uint64_t digit = static_cast<uint64_t>(text[i] - Ch('0'));
        if (!overflow && magnitude > (limit - digit) / 10)
            overflow = true;
        if (!overflow)
            magnitude = magnitude * 10 + digit;
        ++i;
    }
    if (overflow)
        out = negative ? min : max;
    else if (negative)
        out = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
    else
        out = static_cast<int64_t>(magnitude);
    pos = i;
    return true;
}

} // namespace fnd::detail
