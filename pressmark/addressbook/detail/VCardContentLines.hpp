#pragma once
// The text layer of the vCard reader: character sets (byte-order marks, the
// CHARSET parameter of vCard 3.0, strict UTF-8), line unfolding and the
// content-line grammar (group, name, parameters with quoted and
// comma-separated values, value). Values stay raw here: escapes and
// components are the property layer's business.
// Threads: pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pmvcard::detail {

struct ContentLine {
    /// Upper case, without the group.
    std::string name;
    /// Parameter names in upper case with their values (quotes removed,
    /// otherwise as written). A parameter written without "=" (an old-style
    /// bare type) is a TYPE parameter with that value.
    std::vector<std::pair<std::string, std::vector<std::string>>> parameters;
    /// The raw value bytes after the first ':' outside quotes.
    std::string value;
    /// 1-based number of the physical line the content line starts on.
    size_t lineNumber = 0;

    /// The values of every parameter named `name` (upper case), in order.
    std::vector<std::string> parameterValues(std::string_view name) const;
};

/// Strips a UTF-8 byte-order mark, or converts UTF-16 text that starts with
/// one to UTF-8. False when UTF-16 text is ill-formed.
bool normalizeEncoding(std::string_view bytes, std::string& text);

/// Unfolds `text` (CRLF or LF line ends; a line starting with a blank or a
/// tab continues the one before, without that character) and parses every
/// non-empty logical line. False, with `errorText` set, at the first
/// malformed line.
bool readContentLines(
    std::string_view text, std::vector<ContentLine>& lines, std::string& errorText);

/// Converts `bytes` from the named character set to UTF-8; false for an
/// unknown set or bytes that are not valid in it.
bool convertToUTF8(std::string_view bytes, const std::string& charset, std::string& out);

/// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isValidUTF8(std::string_view text);

/// Undoes the parameter-value caret encoding of vCard 4.0 (^n, ^^, ^').
std::string decodeCaretEncoding(std::string_view value);

} // namespace pmvcard::detail
