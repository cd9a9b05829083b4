// Scanner: numbers, literals and runs of characters read from a string.

#include "fnd/Scanner.hpp"

#include "NumberText.hpp"
#include "TextUnits.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"

#include <unicode/uchar.h>

#include <limits>

// Reads numbers, literals and character runs from one string by moving a single index, location_,
// over its UTF-16 units. Each scan starts from afterSkipped(), works on a local index and stores
// location_ only after a match, so a failed scan leaves both the location and the caller's output
// as they were. Output pointers may be null, which moves past the text without returning it.
FND_DEFINE_CLASS_NAMED(fnd::Scanner, "NSScanner", nullptr)

namespace fnd {

Scanner::Scanner(const String& text)
    : text_(text)
    , units_(text.utf16())
    , skip_(CharacterSet::whitespaceAndNewlineCharacterSet())
{
}

Ref<Scanner> Scanner::create(const String& text)
{
    return Ref<Scanner>::adopt(new Scanner(text));
}

void Scanner::setScanLocation(size_t location)
{
    // The length itself is a valid location and means the end of the text. Rejecting larger values
    // keeps the unsigned subtraction in matchesAt from wrapping.
    if (location > units_.size())
        raise(NSRangeException,
            String::format("*** -[NSScanner setScanLocation:]: Index %lu out of bounds; string length %lu",
                location, units_.size()));
    location_ = location;
}

size_t Scanner::afterSkipped() const
{
    // Works on a copy, so skipped characters are consumed only when a scan succeeds: for "  12" at
    // location 0 this returns 2 while location_ stays 0.
    size_t at = location_;
    if (!skip_)
        return at;
    while (at < units_.size()) {
        size_t width = 1;
        char32_t c = detail::valuesCodePointAt(units_.data(), units_.size(), at, width);
        if (!skip_->characterIsMember(c))
            break;
        at += width;
    }
    return at;
}

bool Scanner::isAtEnd() const
{
    // True also when only skippable characters remain, so location_ may still be less than the
    // length.
    return afterSkipped() >= units_.size();
}

String Scanner::substring(size_t begin, size_t end) const
{
    // Offsets count UTF-16 units and are not checked here; callers must keep begin <= end <= the
    // length.
    return String::fromUTF16(units_.data() + begin, end - begin);
}

bool Scanner::scanDouble(double* value)
{
    size_t at = afterSkipped();
    double v = 0;
    if (!detail::valuesReadDecimal(units_.data(), units_.size(), at, false, v))
        return false;
    if (value)
        *value = v;
    location_ = at;
    return true;
}

bool Scanner::scanFloat(float* value)
{
    size_t at = afterSkipped();
    double v = 0;
    if (!detail::valuesReadDecimal(units_.data(), units_.size(), at, true, v))
        return false;
    if (value)
        *value = static_cast<float>(v);
    location_ = at;
    return true;
}

bool Scanner::scanInteger(int64_t* value)
{
    size_t at = afterSkipped();
    int64_t v = 0;
    if (!detail::valuesReadInteger(units_.data(), units_.size(), at, std::numeric_limits<int64_t>::min(),
            std::numeric_limits<int64_t>::max(), v))
        return false;
    if (value)
        *value = v;
    location_ = at;
    return true;
}

bool Scanner::scanInt(int32_t* value)
{
    size_t at = afterSkipped();
    int64_t v = 0;
    // The 32-bit limits go to the shared 64-bit reader, and the narrowing cast below relies on v
    // staying within them.
    if (!detail::valuesReadInteger(units_.data(), units_.size(), at, std::numeric_limits<int32_t>::min(),
            std::numeric_limits<int32_t>::max(), v))
        return false;
    if (value)
        *value = static_cast<int32_t>(v);
    location_ = at;
    return true;
}

bool Scanner::matchesAt(const std::u16string& literal, size_t at, size_t& matched) const
{
    // An empty literal never matches, so scanString fails on it and scanUpToString runs on to the
    // end of the text.
    if (literal.empty())
        return false;
    if (caseSensitive_) {
        if (units_.size() - at < literal.size() || units_.compare(at, literal.size(), literal) != 0)
            return false;
        matched = literal.size();
        return true;
    }
    // Code point by code point under simple case folding (which keeps one
    // code point for one), so the matched length in the text is known.
    size_t i = at;
    size_t k = 0;
    while (k < literal.size()) {
        if (i >= units_.size())
            return false;
        size_t wText = 1;
        size_t wLiteral = 1;
        char32_t a = detail::valuesCodePointAt(units_.data(), units_.size(), i, wText);
        char32_t b = detail::valuesCodePointAt(literal.data(), literal.size(), k, wLiteral);
        if (a != b
            && u_foldCase(static_cast<UChar32>(a), U_FOLD_CASE_DEFAULT)
                != u_foldCase(static_cast<UChar32>(b), U_FOLD_CASE_DEFAULT))
            return false;
        i += wText;
        k += wLiteral;
    }
    matched = i - at;
    return true;
}

bool Scanner::scanString(const String& literal, String* out)
{
    size_t at = afterSkipped();
    size_t matched = 0;
    if (!matchesAt(literal.utf16(), at, matched))
        return false;
    // The output is the text as written, not the literal: matching "ABC" without case against
    // "abc" gives "abc".
    if (out)
        *out = substring(at, at + matched);
    location_ = at + matched;
    return true;
}

bool Scanner::scanUpToString(const String& stop, String* out)
{
    // The location ends in front of the stop string: "key=value" up to "=" gives "key" and
    // location 3. A stop that is never found takes the rest of the text, while one found at once
    // makes the scan fail.
    size_t at = afterSkipped();
    std::u16string literal = stop.utf16();
    size_t end = at;
    size_t matched = 0;
    while (end < units_.size() && !matchesAt(literal, end, matched))
        ++end;
    if (end == at)
        return false;
    if (out)
        *out = substring(at, end);
    location_ = end;
    return true;
}

bool Scanner::scanCharactersFromSet(const CharacterSet& set, String* out)
{
    // Skipping comes first, so leading characters that are also in the skip set are lost to the
    // result: scanning for whitespace in "  a" with the default skip set fails.
    size_t at = afterSkipped();
    size_t end = at;
    while (end < units_.size()) {
        size_t width = 1;
        char32_t c = detail::valuesCodePointAt(units_.data(), units_.size(), end, width);
        if (!set.characterIsMember(c))
            break;
        end += width;
    }
    if (end == at)
        return false;
    if (out)
        *out = substring(at, end);
    location_ = end;
    return true;
}

bool Scanner::scanUpToCharactersFromSet(const CharacterSet& set, String* out)
{
    // Skipped characters are dropped only at the front; later ones stay in the result. Reaching
    // the end without meeting a member still succeeds if something was read.
    size_t at = afterSkipped();
    size_t end = at;
    while (end < units_.size()) {
        size_t width = 1;
        char32_t c = detail::valuesCodePointAt(units_.data(), units_.size(), end, width);
        if (set.characterIsMember(c))
            break;
        end += width;
    }
    if (end == at)
        return false;
    if (out)
        *out = substring(at, end);
    location_ = end;
    return true;
}

} // namespace fnd
