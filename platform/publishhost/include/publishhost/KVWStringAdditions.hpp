#pragma once
// The host's categories on strings, the string class and dates, as free
// functions. Texts are UTF-8 fnd::Strings. Threads: pure functions.

#include "fnd/Date.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <string_view>

namespace KVWStringAdditions {

/// Lower-case hexadecimal MD5 of the UTF-8 bytes.
fnd::String md5Digest(const fnd::String& text);
/// The leading decimal digits (after spaces) as a number; 0 for none; saturates.
uint64_t unsignedLongValue(const fnd::String& text);
uint64_t unsignedLongLongValue(const fnd::String& text);
/// Shortest text that reads back as the same double, POSIX form ("0.1", "1e+21").
fnd::String stringWithDouble(double value);
fnd::String stringWithUnsignedLong(uint64_t value);
/// A new random UUID ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
fnd::String uuidString();
/// "Sun, 06 Nov 1994 08:49:37 GMT": English names, GMT, whatever the locale.
fnd::String RFC1123DateString(fnd::Date date);
/// Markup entities (named and numeric) replaced by their characters.
fnd::String replacingMarkupEntities(const fnd::String& text);
/// Each "&" written as "&amp;".
fnd::String addingAmpersandMarkupEntity(const fnd::String& text);
/// The text of an HTML fragment without its tags.
fnd::String removingHTMLTags(const fnd::String& text);
/// Ordering of two texts; equal texts answer Same.
fnd::ComparisonResult compareToString(const fnd::String& a, const fnd::String& b, bool caseSensitive);
/// Percent-escapes every byte outside the RFC 3986 unreserved set
/// (A-Z a-z 0-9 - . _ ~) and every character of `legalToEscape`, so that the
/// result is safe as a query value or path segment.
fnd::String addingPercentEscapes(const fnd::String& text, std::string_view legalToEscape = {});

} // namespace KVWStringAdditions
