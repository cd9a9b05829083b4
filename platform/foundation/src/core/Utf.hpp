#pragma once
// Internal: UTF-8 and UTF-16 helpers shared by the core sources.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fnd::detail {

/// Decodes one code point at `i` (advancing it); invalid bytes give U+FFFD and advance one.
char32_t decodeUTF8(std::string_view s, size_t& i) noexcept;
/// Whether `s` is well-formed UTF-8.
bool isValidUTF8(std::string_view s) noexcept;
/// `s` with every ill-formed sequence replaced by U+FFFD.
std::string sanitizeUTF8(std::string_view s);
void appendUTF8(std::string& out, char32_t c);
void appendUTF16(std::u16string& out, char32_t c);
std::u16string utf8ToUTF16(std::string_view s);
/// Lone surrogates become U+FFFD.
std::string utf16ToUTF8(const char16_t* units, size_t count);
size_t utf16Length(std::string_view s) noexcept;

} // namespace fnd::detail
