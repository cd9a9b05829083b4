#pragma once
// Internal: code points over UTF-16 units, for the character sets, the
// scanner and the string helpers that take a set.
// Threads: pure functions.

#include <cstddef>
#include <string>

namespace fnd::detail {

/// The code point at unit `i` (< size) and its width in units (2 for a
/// surrogate pair, else 1; a lone surrogate stands for itself).
inline char32_t valuesCodePointAt(const char16_t* units, size_t size, size_t i, size_t& width) noexcept
{
    char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        width = 2;
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
    }
    width = 1;
    return c;
}

/// The code point that ends just before unit `end` (> 0) and its width.
inline char32_t valuesCodePointBefore(const char16_t* units, size_t end, size_t& width) noexcept
{
    char16_t c = units[end - 1];
    if (c >= 0xDC00 && c <= 0xDFFF && end >= 2 && units[end - 2] >= 0xD800 && units[end - 2] <= 0xDBFF) {
        width = 2;
        return 0x10000 + ((static_cast<char32_t>(units[end - 2]) - 0xD800) << 10) + (static_cast<char32_t>(c) - 0xDC00);
    }
    width = 1;
    return c;
}

} // namespace fnd::detail
