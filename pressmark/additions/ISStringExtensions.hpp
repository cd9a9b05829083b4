#pragma once
// Text additions of the print-ordering library: trimming, URL path joining,
// POSIX regular expressions, e-mail address validation, the maker-host test,
// byte-count labels, language names and the library's own text-to-boolean
// rule. They are the library's own free functions: other libraries keep the
// platform's conversions.
// Threads: pure functions over immutable strings (the byte-count label reads
// the framework's strings table).

#include "fnd/Array.hpp"
#include "fnd/CharacterSet.hpp"
#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ISNSStringExtensions {

/// A new text from the data; nil when the bytes are not valid in the encoding.
std::optional<fnd::String> stringWithData(const fnd::Data& data, fnd::StringEncoding encoding);
fnd::String stringWithASCIICString(const char* bytes);
/// The ASCII bytes; "" when the text is not plain ASCII.
std::string asciiCString(const fnd::String& text);
/// The ASCII bytes with every other character replaced by "?".
std::string lossyASCIICString(const fnd::String& text);

/// The maker-host test over host and optional port: "localhost" exactly,
/// a name ending in ".local" or one of the maker's domain suffixes on a
/// label boundary, or a dotted quad whose first part is the maker's network
/// number (settings). The port never decides; anything that is not a plain
/// host name or address (user info, path, query, other characters) is NO.
bool isCorvaneHost(const fnd::String& host);

/// Joins with exactly one "/".
fnd::String stringByAppendingURLPathComponent(const fnd::String& text, const fnd::String& component);
fnd::String stringByRemovingAllOccurrencesOfString(const fnd::String& text, const fnd::String& remove);
fnd::String stringByConvertingNewLinesToCarriageReturns(const fnd::String& text);
/// Trims blanks and tabs (not line breaks).
fnd::String stringByRemovingLeadingAndTrailingWhitespace(const fnd::String& text);
/// Removes every "\n" at the end.
fnd::String stringByRemovingTrailingNewlines(const fnd::String& text);
/// POSIX extended regular expression search; NO when the expression does not compile.
bool isMatchedByExtendedPOSIXRegularExpression(const fnd::String& text, const fnd::String& expression);
/// YES when any expression (strings of the array) matches.
bool isMatchedByAnElementOfExtendedPOSIXRegularExpressions(const fnd::String& text, const fnd::Array& expressions);
/// The path extension is "jpg" or "jpeg" in any letter case.
bool isPathToJPEG(const fnd::String& path);
/// One one-character text per UTF-16 unit, from the unit's low eight bits.
fnd::Ref<fnd::Array> separatedCharacters(const fnd::String& text);
/// The canonical locale identifier of the text ("English" is "en").
fnd::String stringByConvertingLanguageToISOCode(const fnd::String& language);
/// The English name of the language ("fr" is "French"); "English" when unknown.
fnd::String stringByConvertingLanguageToEnglishName(const fnd::String& language);
/// The UTF-8 bytes as Base64 text without line breaks, and back (nil when the
/// decoded bytes are not UTF-8).
fnd::String stringByEncodingAsBase64(const fnd::String& text);
std::optional<fnd::String> stringByDecodingFromBase64(const fnd::String& text);
/// The text between a leading `from` (after leading white space) and the next
/// `to` (or the end); "" when the text does not begin with `from`; nil when
/// nothing lies between.
std::optional<fnd::String> substringFrom(const fnd::String& text, const fnd::String& from, const fnd::String& to);
/// YES for "Y" or "YES" in any letter case, else NO.
bool boolValue(const fnd::String& text);
fnd::String stringByRemovingCharactersInSet(const fnd::String& text, const fnd::CharacterSet& set);
/// "%u bytes" up to 1024, "%u K" up to 1 MiB, "%@ MB" up to 1 GiB, then "%@ GB"
/// (one decimal, half up); the formats come from the framework's strings table.
fnd::String stringDescribingTheNumberOfBytes(uint64_t bytes);
/// A new UUID text.
fnd::String uuid();
/// Exactly one "@" between two non-empty parts, a dotted domain without empty
/// labels, no empty "!" part, printable ASCII without blanks.
bool isValidEmailAddress(const fnd::String& address);

} // namespace ISNSStringExtensions
