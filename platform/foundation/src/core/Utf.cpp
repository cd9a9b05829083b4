// UTF-8 and UTF-16 conversions (strict decoding; replacement for bad input).

#include "Utf.hpp"

namespace fnd::detail {

// Converts between UTF-8 and UTF-16 one code point at a time, with decodeUTF8 as the reader of
// multi-byte sequences and the append functions as the writers. Bad input does not stop a
// conversion: it yields U+FFFD and the decoder moves one byte on, so the loops make progress and
// resume at the next possible start. The index passed in must be below the size.
char32_t decodeUTF8(std::string_view s, size_t& i) noexcept
{
    auto byte = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
    unsigned b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t c;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 would exceed
    // U+10FFFF, so neither is accepted.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        c = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        c = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        c = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // For 0xE2 0x82 0xAC, c goes from 2 to 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as 0xE0 0x80 0x80 which decodes to 0, along with surrogates and
    // values past the Unicode range.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return c;
}

bool isValidUTF8(std::string_view s) noexcept
{
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t start = i;
        char32_t c = decodeUTF8(s, i);
        // U+FFFD may also be a real character of the input. It passes only when three bytes were
        // consumed and they are its own encoding; an error consumes one.
        if (c == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
            return false;
    }
    return true;
}

std::string sanitizeUTF8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        appendUTF8(out, decodeUTF8(s, i));
    }
    return out;
}

void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUTF16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 leaves 0xF600, whose upper part 0x3D and low ten bits 0x200 give 0xD83D 0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

std::u16string utf8ToUTF16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size())
        appendUTF16(out, decodeUTF8(s, i));
    return out;
}

std::string utf16ToUTF8(const char16_t* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUTF8(out, c);
    }
    return out;
}

size_t utf16Length(std::string_view s) noexcept
{
    size_t n = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            ++n;
            continue;
        }
        char32_t c = decodeUTF8(s, i);
        // A bad byte counts as one unit, which keeps the result equal to the size of utf8ToUTF16's
        // output.
        n += c >= 0x10000 ? 2 : 1;
    }
    return n;
}

} // namespace fnd::detail
