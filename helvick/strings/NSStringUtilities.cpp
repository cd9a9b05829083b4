// NSString(Utilities).

#include "helvick/strings/NSStringUtilities.hpp"

#include "helvick/encodings/Base64.hpp"
#include "helvick/strings/NSStringConversion.hpp"

#include "fnd/Geometry.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Path.hpp"
#include "fnd/UUID.hpp"

#include <sys/stat.h>

namespace {

// 16 bytes are 128 bits, and at 6 bits per Base64 character they need 22 characters. This must
// stay equal to what universallyUniqueString produces.
constexpr size_t kUniqueStringLength = 22;
// Nine decimal digits are at most 999999999, which keeps the parsed count small enough to add one
// to.
constexpr size_t kTrailingCountDigits = 9;

bool pathExistsForResolving(const fnd::String& path)
{
    // lstat looks at the link itself and does not follow it, so a symbolic link whose target is
    // gone still counts as existing. The empty path is ruled out first.
    struct stat info {};
    return !path.isEmpty() && ::lstat(path.c_str(), &info) == 0;
}

} // namespace

namespace NSStringUtilities {

size_t universallyUniqueStringLength()
{
    return kUniqueStringLength;
}

std::optional<fnd::String> universallyUniqueString()
{
    const fnd::UUID uuid = fnd::UUID::create();
    auto encoded = Base64CreateDataByEncodingBytes(uuid.bytes().data(), uuid.bytes().size(), false);
    size_t length = encoded->length();
    // 16 bytes encode to 24 characters, the last two of them "=" padding. The loop looks through
    // the last group of four and cuts at the first "=", index 22. At another length the text is
    // kept whole.
    if (length == 24) {
        for (size_t i = 20; i < 24; ++i)
            if (encoded->bytes()[i] == '=') {
                length = i;
                break;
            }
    }
    return fnd::String::fromBytes(encoded->bytes(), length, fnd::StringEncoding::ASCII);
}

std::optional<fnd::String> universallyUniqueStringForFileNames()
{
    auto unique = universallyUniqueString();
    if (!unique)
        return std::nullopt;
    // Escaping turns one character into three, so a name can be longer than
    // universallyUniqueStringLength says.
    return NSStringConversion::urlEncodedUuid(*unique);
}

std::optional<fnd::String> pseudoUniversallyUniqueAlphaNumericString()
{
    auto unique = universallyUniqueString();
    if (!unique)
        return std::nullopt;
    std::string text = unique->str();
    // The replacement depends on the position alone, so the length stays the same: a "+" at index
    // 3 becomes "D". With 22 characters the letters run from "A" to "V" at most.
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric)
            text[i] = char('A' + i % 26);
    }
    return fnd::String(std::move(text));
}

fnd::Range range(const fnd::String& text)
{
    return fnd::Range { 0, text.length() };
}

fnd::Range rangeOfStringSurroundedBy(const fnd::String& text, const fnd::String& marker, fnd::Range searchRange)
{
    const size_t length = text.length();
    // The length is compared with what remains after the location, because adding the two could
    // overflow. The location test comes first so that the subtraction cannot wrap below zero.
    if (searchRange.location > length || searchRange.length > length - searchRange.location)
        return fnd::Range::notFound();
    const fnd::Range first = text.rangeOf(marker, fnd::CompareOptions::None, searchRange);
    if (!first.found())
        return fnd::Range::notFound();
    const size_t from = first.location + 1;
    // The second search is not limited by searchRange and runs to the end of the text. In "a*b*c"
    // with "*" the markers are at 1 and 3, which gives {1, 3}, the stretch "*b*".
    const fnd::Range second = text.rangeOf(marker, fnd::CompareOptions::None, fnd::Range { from, length - from });
    if (!second.found())
        return fnd::Range::notFound();
    return fnd::Range { first.location, second.max() - first.location };
}

fnd::Range rangeOfStringSurroundedBy(const fnd::String& text, const fnd::String& marker)
{
    return rangeOfStringSurroundedBy(text, marker, range(text));
}

fnd::Ref<fnd::Array> rangesOfString(const fnd::String& text, const fnd::String& part)
{
    fnd::Ref<fnd::Array> found;
    const size_t length = text.length();
    size_t from = 0;
    while (from < length) {
        const fnd::Range r = text.rangeOf(part, fnd::CompareOptions::None, fnd::Range { from, length - from });
        if (!r.found())
            break;
        // The array is made at the first hit, so a text without one gives a null Ref and not an
        // empty array.
        if (!found)
            found = fnd::Array::createMutable();
        found->addObject(fnd::stringFromRange(r));
        // Going on from the end of the hit keeps the ranges apart: "aa" in "aaaa" gives {0, 2} and
        // {2, 2}, not {1, 2}.
        from = r.max();
    }
    return found;
}

fnd::Ref<fnd::Array> rangesOfStringsSurroundedBy(const fnd::String& text, const fnd::String& marker)
{
    fnd::Ref<fnd::Array> found;
    const size_t length = text.length();
    fnd::Range rest { 0, length };
    for (;;) {
        const fnd::Range r = rangeOfStringSurroundedBy(text, marker, rest);
        // A stretch of length zero would leave the rest unchanged and the loop without end, so it
        // stops the search.
        if (!r.found() || r.length == 0)
            break;
        if (!found)
            found = fnd::Array::createMutable();
        found->addObject(fnd::stringFromRange(r));
        // The closing marker is used up and cannot open the next stretch. "*a*b*c*" gives {0, 3}
        // and {4, 3}; the "b" between them is not a stretch.
        rest = fnd::Range { r.max(), length - r.max() };
    }
    return found;
}

fnd::ComparisonResult caseInsensitiveLocalizedNumericCompare(const fnd::String& a, const fnd::String& b)
{
    auto locale = fnd::Locale::currentLocale();
    // The numeric option compares runs of digits by value, so "file2" sorts before "file10". The
    // range covers the whole of the first text.
    return a.compare(b, fnd::CompareOptions::CaseInsensitive | fnd::CompareOptions::Numeric, range(a), locale.get());
}

fnd::ComparisonResult compareLiteral(const fnd::String& a, const fnd::String& b)
{
    return a.compare(b, fnd::CompareOptions::Literal);
}

fnd::ComparisonResult numericalCaseInsensitiveCompare(const fnd::String& a, const fnd::String& b)
{
    return a.compare(b, fnd::CompareOptions::CaseInsensitive | fnd::CompareOptions::Numeric);
}

bool isCaseInsensitiveEqualToString(const fnd::String& a, const fnd::String& b)
{
    return a.compare(b, fnd::CompareOptions::CaseInsensitive) == fnd::ComparisonResult::Same;
}

fnd::Ref<fnd::AttributedString> stringWithAttributes(const fnd::String& text, const fnd::Ref<fnd::Dictionary>& attributes)
{
    return fnd::AttributedString::create(text, attributes);
}

fnd::String displayablePathString(const fnd::String& path)
{
    return fnd::path::standardize(path);
}

fnd::String stringByReplacingOccurancesOfString(const fnd::String& text, const fnd::String& target, const fnd::String& replacement)
{
    if (!text.contains(target))
        return text;
    return text.replacing(target, replacement);
}

fnd::String stringByDeletingPathExtensionInExtensions(const fnd::String& path, const fnd::Array& extensions)
{
    if (extensions.containsObject(fnd::Value(fnd::path::pathExtension(path))))
        return fnd::path::deletingPathExtension(path);
    return path;
}

fnd::String stringByRemovingPrefix(const fnd::String& text, const fnd::String& prefix)
{
    if (!text.hasPrefix(prefix))
        return text;
    // The cut is made in the UTF-8 form, so the prefix must be measured in UTF-8 bytes too. The
    // lengths in UTF-16 units would cut at the wrong place after a character such as "é", one unit
    // but two bytes.
    return fnd::String(text.utf8().substr(prefix.utf8().size()));
}

fnd::String stringByRemovingPathPrefix(const fnd::String& path, const fnd::String& prefix)
{
    if (!path.hasPrefix(prefix))
        return path;
    // Covers the path that equals the prefix and the one with a single character more, such as its
    // separator. Beyond this point the offset below lies inside the text.
    if (path.utf8().size() <= prefix.utf8().size() + 1)
        return fnd::String();
    return fnd::String(path.utf8().substr(prefix.utf8().size() + 1));
}

fnd::String stringByPrefixingPathComponent(const fnd::String& path, const fnd::String& prefix)
{
    if (path.hasPrefix(prefix))
        return fnd::path::expandTilde(path);
    return fnd::path::appendingPathComponent(prefix, path);
}

fnd::String stringByRemovingTrailingOccurrencesOfCharactersInSet(const fnd::String& text, const fnd::CharacterSet* set)
{
    if (text.isEmpty() || !set)
        return text;
    const std::u16string units = text.utf16();
    size_t end = units.size();
    while (end > 0) {
        char32_t c = units[end - 1];
        size_t width = 1;
        // A low surrogate after a high one is a single character and is tested and removed as a
        // pair, so the cut cannot split it. The test on end keeps the look back inside the text.
        if (c >= 0xDC00 && c <= 0xDFFF && end >= 2 && units[end - 2] >= 0xD800 && units[end - 2] <= 0xDBFF) {
            // For the units D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((char32_t(units[end - 2]) - 0xD800) << 10) + (c - 0xDC00);
            width = 2;
        }
        if (!set->characterIsMember(c))
            break;
        end -= width;
    }
    // When all characters are in the set the full text is returned, not an empty one.
    if (end == 0)
        return text;
    return text.substring(fnd::Range { 0, end });
}

uint64_t getTrailingCountWithDelimiter(const fnd::String& text, const fnd::String& delimiter, fnd::Range* range)
{
    // The range is reset before the search, so the returns of 0 below leave it at notFound and not
    // at the caller's old value.
    if (range)
        *range = fnd::Range::notFound();
    // Searching backwards picks the last delimiter: in "a_1_2" the count is 2.
    const fnd::Range found = text.rangeOf(delimiter, fnd::CompareOptions::Backwards);
    if (!found.found())
        return 0;
    size_t start = found.max();
    const size_t length = text.length();
    if (length - start > kTrailingCountDigits)
        start = length - kTrailingCountDigits;
    const fnd::String countText = text.substring(fnd::Range { start, length - start });
    const int64_t count = countText.integerValue();
    // No digits after the delimiter and a written 0 both end here; callers cannot tell them apart.
    if (count == 0)
        return 0;
    if (range) {
        // The range is widened to take in the delimiter. In "photo_2" the count starts at 6 and
        // the range is {5, 2}, so cutting at its location leaves "photo".
        const size_t delimiterLength = delimiter.length();
        *range = fnd::Range { start - delimiterLength, length - start + delimiterLength };
    }
    return uint64_t(count);
}

fnd::String stringByIncrementingTrailingCountWithDelimiter(const fnd::String& path, const fnd::String& delimiter)
{
    // The extension is set aside first, so that the count stands at the end of the text that is
    // searched.
    fnd::String base = fnd::path::deletingPathExtension(path);
    const fnd::String extension = fnd::path::pathExtension(path);
    fnd::Range found;
    const uint64_t count = getTrailingCountWithDelimiter(base, delimiter, &found);
    // "photo_2" is cut to "photo" and then gets "_3". Without a count the base stays whole and 0 +
    // 1 is appended, so "photo" gives "photo_1" and "photo_0" gives "photo_0_1".
    if (count != 0 && found.found())
        base = base.substring(fnd::Range { 0, found.location });
    fnd::String result = base + fnd::String::format("%@%lu", delimiter, count + 1);
    // The test avoids a lone "." at the end of a name that had no extension.
    if (!extension.isEmpty())
        result = result + "." + extension;
    return result;
}

fnd::String stringByResolvingSymlinksAndAliasesInPath(const fnd::String& path)
{
    // A path with a NUL inside is returned as it is, because lstat reads a C string and would test
    // just the part before the NUL.
    if (path.isEmpty() || path.utf8().find('\0') != std::string_view::npos)
        return path;
    if (pathExistsForResolving(path))
        return fnd::path::resolvingSymlinks(path);
    fnd::String rebuilt;
    for (const fnd::String& component : fnd::path::pathComponents(path)) {
        rebuilt = rebuilt.isEmpty() ? component : fnd::path::appendingPathComponent(rebuilt, component);
        // Each leading part is resolved before the next component is added, so later components
        // are looked up below the link's target. If "/link" leads to "/data", then "/link/missing"
        // becomes "/data/missing". Parts that do not exist are appended unchanged.
        if (pathExistsForResolving(rebuilt))
            rebuilt = fnd::path::resolvingSymlinks(rebuilt);
    }
    return rebuilt;
}

} // namespace NSStringUtilities
