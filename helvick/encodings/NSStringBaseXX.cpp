// Base-62 and base-16 numbers. Non-ASCII characters reach the readers as
// UTF-8 bytes of 128 and above, which are no digits.

#include "helvick/encodings/NSStringBaseXX.hpp"

#include <algorithm>
#include <string>

namespace {

// Converts 64-bit unsigned numbers to base-62 or base-16 text and back. The readers take one byte
// at a time through a digit helper, whose -1 for a foreign byte makes the reader drop what it has
// gathered and answer 0. The position of a character in this table must equal the value
// base62DigitValue gives it, or written numbers would not read back.
constexpr char kBase62Digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int base62DigitValue(unsigned char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 36;
    return -1;
}

int base16DigitValue(unsigned char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

namespace NSStringBaseXX {

fnd::String base62String(uint64_t number)
{
    std::string text;
    for (; number != 0; number /= 62)
        text.push_back(kBase62Digits[number % 62]);
    // Remainders come out lowest digit first: 62 gives '0', then '1', and is turned round to "10".
    std::reverse(text.begin(), text.end());
    return fnd::String(std::move(text));
}

uint64_t unsignedLongFromBase62(const fnd::String& text)
{
    uint64_t value = 0;
    for (unsigned char c : text.utf8()) {
        const int digit = base62DigitValue(c);
        if (digit < 0)
            return 0;
        value = value * 62 + uint64_t(digit);
    }
    return value;
}

fnd::String base16String(uint64_t number)
{
    return fnd::String::format("%lX", number);
}

uint64_t unsignedLongFromBase16(const fnd::String& text)
{
    std::string_view digits = text.utf8();
    // With only "0x" given, no digits are left and the answer is 0.
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    uint64_t value = 0;
    for (unsigned char c : digits) {
        const int digit = base16DigitValue(c);
        if (digit < 0)
            return 0;
        value = value * 16 + uint64_t(digit);
    }
    return value;
}

} // namespace NSStringBaseXX
