#pragma once
// Small ASCII text helpers shared by the document tree and the page host:
// HTML names and attribute values compare case-insensitively in ASCII and
// lose surrounding white space.
// Threads: pure functions.

#include <string>
#include <string_view>

namespace web::detail {

/// The text with A-Z lowered; other bytes unchanged.
inline std::string lowerASCII(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

/// The text without leading and trailing spaces, tabs and line breaks.
inline std::string_view trimSpaces(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace web::detail
