// String comparison, search, case mapping and encodings (ICU inside). A
// comparison with a locale uses that locale's collation (src/locale).

#include "fnd/String.hpp"

#include "Utf.hpp"
#include "../locale/LocaleInternal.hpp"
#include "fnd/Data.hpp"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>

namespace fnd {

namespace {

// Compares, searches, re-cases and transcodes strings, using UTF-16 copies where ICU or unit
// indexes are needed and the UTF-8 text where ASCII allows it. Comparison brings both sides to one
// form in prepare and then walks them in compareUnits, unless a locale's collation takes over.
// Searching folds one unit at a time with foldUnit instead, so a match has the needle's length and
// its offsets fit the original text. The encoding half turns bytes into text and back, answering
// with nullopt or a null Data when a strict conversion fails. The helpers keep no state between
// calls.
const UChar* uc(const char16_t* p)
{
    return reinterpret_cast<const UChar*>(p);
}
UChar* uc(char16_t* p)
{
    return reinterpret_cast<UChar*>(p);
}

// Splits precomposed letters, so that é and an e followed by a combining acute end up as the same
// units. If ICU fails, the input comes back unchanged, so callers need no error path.
std::u16string normalizeNFD(const std::u16string& s)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        return s;
    if (unorm2_isNormalized(nfd, uc(s.data()), static_cast<int32_t>(s.size()), &status) && U_SUCCESS(status))
        return s;
    // ICU functions return at once when handed a failed status, so an error from the check above
    // must be cleared before normalizing.
    status = U_ZERO_ERROR;
    std::u16string out(s.size() * 3 + 4, u'\0');
    int32_t n = unorm2_normalize(nfd, uc(s.data()), static_cast<int32_t>(s.size()), uc(out.data()),
        static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status))
        return s;
    out.resize(static_cast<size_t>(n));
    return out;
}

// Full folding may lengthen the text: ß becomes ss, so "Straße" and "STRASSE" fold alike. The
// buffer is therefore larger than the input and is cut to the returned count.
std::u16string foldCase(const std::u16string& s)
{
    UErrorCode status = U_ZERO_ERROR;
    std::u16string out(s.size() * 3 + 4, u'\0');
    int32_t n = u_strFoldCase(uc(out.data()), static_cast<int32_t>(out.size()), uc(s.data()),
        static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return s;
    out.resize(static_cast<size_t>(n));
    return out;
}

// Needs decomposed input: a precomposed é is a letter and would be kept whole, while a separate
// accent is a non-spacing mark and is dropped. Surrogate halves have a category of their own, so
// pairs pass through intact.
std::u16string stripMarks(const std::u16string& s)
{
    std::u16string out;
    out.reserve(s.size());
    for (char16_t c : s)
        if (u_charType(c) != U_NON_SPACING_MARK)
            out.push_back(c);
    return out;
}

// The comparable form of a text under the options.
std::u16string prepare(std::u16string s, CompareOptions options)
{
    bool literal = hasOption(options, CompareOptions::Literal);
    // Stripping depends on decomposed text, so DiacriticInsensitive forces normalization even
    // under Literal. The order matters: with both insensitive options É becomes E plus an accent,
    // then E, then e.
    if (!literal || hasOption(options, CompareOptions::DiacriticInsensitive))
        s = normalizeNFD(s);
    if (hasOption(options, CompareOptions::DiacriticInsensitive))
        s = stripMarks(s);
    if (hasOption(options, CompareOptions::CaseInsensitive))
        s = foldCase(s);
    return s;
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Walks both texts in step and decides at the first difference; if one runs out first, it sorts
// first. In numeric mode digit runs compare by value: for file007 and file10 the zeros are
// skipped, leaving lengths 1 and 2, so file007 is Ascending.
ComparisonResult compareUnits(const std::u16string& a, const std::u16string& b, bool numeric)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            size_t ai = i;
            size_t bj = j;
            // Leading zeros carry no value, so 01 and 1 tie and the walk goes on behind them. A
            // run of zeros alone leaves length 0, which sorts below other numbers.
            while (ai < a.size() && a[ai] == u'0')
                ++ai;
            while (bj < b.size() && b[bj] == u'0')
                ++bj;
            size_t ae = ai;
            size_t be = bj;
            while (ae < a.size() && isDigit(a[ae]))
                ++ae;
            while (be < b.size() && isDigit(b[be]))
                ++be;
            // Without leading zeros the longer run is the larger number, and equal lengths are
            // settled by the first differing digit. Nothing is converted to an integer, so long
            // runs cannot overflow.
            size_t alen = ae - ai;
            size_t blen = be - bj;
            if (alen != blen)
                return alen < blen ? ComparisonResult::Ascending : ComparisonResult::Descending;
            for (size_t k = 0; k < alen; ++k)
                if (a[ai + k] != b[bj + k])
                    return a[ai + k] < b[bj + k] ? ComparisonResult::Ascending : ComparisonResult::Descending;
            i = ae;
            j = be;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? ComparisonResult::Ascending : ComparisonResult::Descending;
        ++i;
        ++j;
    }
    if (i < a.size())
        return ComparisonResult::Descending;
    if (j < b.size())
        return ComparisonResult::Ascending;
    return ComparisonResult::Same;
}

// One unit as compared by a search: its base letter (diacritic-insensitive) and
// its simple case folding (case-insensitive). Searches stay unit for unit.
char16_t foldUnit(char16_t c, bool caseless, bool diacriticless)
{
    if (diacriticless && c >= 0x80) {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
        UChar buffer[8];
        if (U_SUCCESS(status)) {
            // A negative count means that the unit has no decomposition and stays as it is.
            // Otherwise the first unit is taken as the base: U+1EA5 gives a, circumflex, acute,
            // and only the a is kept.
            int32_t n = unorm2_getDecomposition(nfd, c, buffer, 8, &status);
            if (U_SUCCESS(status) && n > 0)
                c = static_cast<char16_t>(buffer[0]);
        }
    }
    if (!caseless)
        return c;
    // Simple folding maps one code point to one, so ß stays ß here although compare folds it to
    // ss. A result beyond 16 bits would need two units, so the original is kept.
    UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    return f < 0x10000 ? static_cast<char16_t>(f) : c;
}

} // namespace

ComparisonResult String::compare(const String& other, CompareOptions options, std::optional<Range> range,
    const Locale* locale) const
{
    // The range cuts only the receiver; the other string takes part whole.
    String self = range ? substring(*range) : *this;
    // With a locale, its collation decides (a literal comparison stays literal).
    if (locale && !hasOption(options, CompareOptions::Literal))
        return detail::localeCollate(*locale, self.utf16(), other.utf16(), options);
    // Decomposition leaves ASCII unchanged, so its bytes can be compared directly. Case and
    // numeric options need the folding or digit handling further down and are kept off this path.
    if (options == CompareOptions::Literal || (isASCII() && other.isASCII() && !range
            && !hasOption(options, CompareOptions::CaseInsensitive) && !hasOption(options, CompareOptions::Numeric))) {
        // ASCII without options, or literal: code-unit order (UTF-8 byte order matches for ASCII).
        if (self.isASCII() && other.isASCII()) {
            int c = self.utf8().compare(other.utf8());
            return c < 0 ? ComparisonResult::Ascending : (c > 0 ? ComparisonResult::Descending : ComparisonResult::Same);
        }
    }
    // Non-ASCII literal comparisons come here too and are ordered by UTF-16 unit, which differs
    // from UTF-8 byte order: U+1F600 starts with 0xD83D and so sorts before U+FFFD.
    std::u16string a = prepare(self.utf16(), options);
    std::u16string b = prepare(other.utf16(), options);
    return compareUnits(a, b, hasOption(options, CompareOptions::Numeric));
}

Range String::rangeOf(const String& needle, CompareOptions options, std::optional<Range> searchRange) const
{
    size_t len = length();
    Range within = searchRange.value_or(Range { 0, len });
    // Subtracting instead of adding location and length avoids overflow with huge values. A range
    // reaching past the end is not trimmed; it becomes empty and finds nothing.
    if (within.location > len || within.length > len - within.location)
        within = Range { std::min(within.location, len), 0 };
    if (needle.isEmpty() || within.length == 0)
        return Range::notFound();
    std::u16string hay = utf16();
    std::u16string pin = needle.utf16();
    bool caseless = hasOption(options, CompareOptions::CaseInsensitive);
    bool diacriticless = hasOption(options, CompareOptions::DiacriticInsensitive);
    size_t n = pin.size();
    if (n > within.length)
        return Range::notFound();
    // Reads hay without a bounds check, so the start must leave room for n units; the callers
    // below stay between first and last for that reason.
    auto matchAt = [&](size_t at) {
        for (size_t k = 0; k < n; ++k)
            if (foldUnit(hay[at + k], caseless, diacriticless) != foldUnit(pin[k], caseless, diacriticless))
                return false;
        return true;
    };
    size_t first = within.location;
    // The length check above keeps this subtraction from wrapping. For a range at 2 of length 10
    // and a needle of 3 units, last is 9.
    size_t last = within.max() - n; // last start position
    bool backwards = hasOption(options, CompareOptions::Backwards);
    bool anchored = hasOption(options, CompareOptions::Anchored);
    if (anchored) {
        // Anchored tries a single position: the start of the range or, with Backwards, the one
        // where the match ends at the range's end.
        size_t at = backwards ? last : first;
        return matchAt(at) ? Range { at, n } : Range::notFound();
    }
    if (backwards) {
        // The test reads the index before decrementing it, so the body sees last down to first and
        // the loop still ends when first is 0, without wrapping.
        for (size_t at = last + 1; at-- > first;)
            if (matchAt(at))
                return Range { at, n };
    } else {
        for (size_t at = first; at <= last; ++at)
            if (matchAt(at))
                return Range { at, n };
    }
    return Range::notFound();
}

namespace {
enum class CaseMap { Upper, Lower, Title };

// ASCII upper and lower case map byte for byte without ICU. Title case needs word boundaries, so
// even ASCII text goes to ICU for it. If ICU fails, the text comes back unmapped.
String mapCase(const String& s, CaseMap map)
{
    if (s.isEmpty())
        return s;
    if (s.isASCII() && map != CaseMap::Title) {
        std::string out(s.utf8());
        for (char& c : out)
            c = map == CaseMap::Upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                      : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return String(std::move(out));
    }
    std::u16string in = s.utf16();
    std::u16string out(in.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    switch (map) {
    case CaseMap::Upper:
        n = u_strToUpper(uc(out.data()), static_cast<int32_t>(out.size()), uc(in.data()),
            static_cast<int32_t>(in.size()), "", &status);
        break;
    case CaseMap::Lower:
        n = u_strToLower(uc(out.data()), static_cast<int32_t>(out.size()), uc(in.data()),
            static_cast<int32_t>(in.size()), "", &status);
        break;
    case CaseMap::Title:
        n = u_strToTitle(uc(out.data()), static_cast<int32_t>(out.size()), uc(in.data()),
            static_cast<int32_t>(in.size()), nullptr, "", &status);
        break;
    }
    if (U_FAILURE(status))
        return s;
    return String::fromUTF16(out.data(), static_cast<size_t>(n));
}
} // namespace

String String::uppercaseString() const
{
    return mapCase(*this, CaseMap::Upper);
}

String String::lowercaseString() const
{
    return mapCase(*this, CaseMap::Lower);
}

String String::capitalizedString() const
{
    return mapCase(*this, CaseMap::Title);
}

// ---- Encodings ------------------------------------------------------------------

namespace {
std::optional<std::string> decodeWithICU(const char* converterName, const void* bytes, size_t length)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converterName, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // By default ICU substitutes a character for bad bytes; the stop callback turns them into a
    // failed status and so into nullopt.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string out(length * 2 + 4, u'\0');
    int32_t n = ucnv_toUChars(cnv, uc(out.data()), static_cast<int32_t>(out.size()), static_cast<const char*>(bytes),
        static_cast<int32_t>(length), &status);
    // Closing comes before the status check so that the failure path releases the converter too.
    ucnv_close(cnv);
    if (U_FAILURE(status))
        return std::nullopt;
    return detail::utf16ToUTF8(out.data(), static_cast<size_t>(n));
}

std::optional<std::string> encodeWithICU(const char* converterName, const std::u16string& text, bool lossy)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(converterName, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    // Strict mode stops at a character the converter cannot represent, which ends in nullopt.
    // Lossy mode keeps ICU's substituting callback and sets ? as the replacement, matching the
    // ASCII and Latin-1 output.
    if (!lossy)
        ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setSubstChars(cnv, "?", 1, &status);
    std::string out(text.size() * 4 + 4, '\0');
    int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), uc(text.data()),
        static_cast<int32_t>(text.size()), &status);
    ucnv_close(cnv);
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
}

// An odd last byte is ignored here; fromBytes rejects odd lengths beforehand. The bytes 0x20 0xAC
// give U+20AC when big-endian and U+AC20 otherwise.
std::u16string readUTF16(const uint8_t* p, size_t length, bool bigEndian)
{
    std::u16string out;
    out.reserve(length / 2);
    for (size_t i = 0; i + 1 < length; i += 2)
        out.push_back(bigEndian ? static_cast<char16_t>((p[i] << 8) | p[i + 1])
                                : static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return out;
}

// A high surrogate must be followed at once by a low one, and the pair is skipped together, so a
// low one met by the loop is unpaired.
bool hasLoneSurrogate(const std::u16string& u)
{
    for (size_t i = 0; i < u.size(); ++i) {
        char16_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF)
                return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}
} // namespace

std::optional<String> String::fromBytes(const void* bytes, size_t length, StringEncoding encoding)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    switch (encoding) {
    case StringEncoding::UTF8: {
        std::string_view s(reinterpret_cast<const char*>(p), length);
        if (s.starts_with("\xEF\xBB\xBF"))
            s.remove_prefix(3);
        if (!detail::isValidUTF8(s))
            return std::nullopt;
        return String(s);
    }
    case StringEncoding::ASCII: {
        for (size_t i = 0; i < length; ++i)
            if (p[i] >= 0x80)
                return std::nullopt;
        return String(std::string_view(reinterpret_cast<const char*>(p), length));
    }
    case StringEncoding::ISOLatin1: {
        std::string out;
        out.reserve(length);
        // Latin-1 byte values equal their code points, so 0xE9 becomes U+00E9 and is stored as
        // 0xC3 0xA9.
        for (size_t i = 0; i < length; ++i)
            detail::appendUTF8(out, p[i]);
        return String(std::move(out));
    }
    case StringEncoding::MacOSRoman: {
        auto s = decodeWithICU("macintosh", bytes, length);
        if (!s)
            return std::nullopt;
        return String(std::move(*s));
    }
    case StringEncoding::UTF16:
    case StringEncoding::UTF16BigEndian:
    case StringEncoding::UTF16LittleEndian: {
        if (length % 2)
            return std::nullopt;
        // Plain UTF16 is read as big-endian unless a byte-order mark says otherwise, and that mark
        // is consumed. The two explicit encodings do not look for one, so there a leading mark
        // stays in the text.
        bool big = encoding != StringEncoding::UTF16LittleEndian;
        if (encoding == StringEncoding::UTF16 && length >= 2) {
            if (p[0] == 0xFF && p[1] == 0xFE) {
                big = false;
                p += 2;
                length -= 2;
            } else if (p[0] == 0xFE && p[1] == 0xFF) {
                p += 2;
                length -= 2;
            }
        }
        std::u16string u = readUTF16(p, length, big);
        if (hasLoneSurrogate(u))
            return std::nullopt;
        return fromUTF16(u);
    }
    }
    return std::nullopt;
}

Ref<Data> String::dataUsingEncoding(StringEncoding encoding, bool allowLossy) const
{
    std::string_view text = utf8();
    switch (encoding) {
    case StringEncoding::UTF8:
        return Data::create(text.data(), text.size());
    case StringEncoding::ASCII:
    case StringEncoding::ISOLatin1: {
        // A code point below the limit is its own byte value. One above it costs a single ? in
        // lossy mode, even if it takes two UTF-16 units, since the loop steps by code point.
        char32_t limit = encoding == StringEncoding::ASCII ? 0x80 : 0x100;
        std::string out;
        size_t i = 0;
        while (i < text.size()) {
            char32_t c = detail::decodeUTF8(text, i);
            if (c >= limit) {
                if (!allowLossy)
                    return nullptr;
                c = '?';
            }
            out.push_back(static_cast<char>(c));
        }
        return Data::create(out.data(), out.size());
    }
    case StringEncoding::MacOSRoman: {
        auto out = encodeWithICU("macintosh", utf16(), allowLossy);
        if (!out)
            return nullptr;
        return Data::create(out->data(), out->size());
    }
    case StringEncoding::UTF16:
    case StringEncoding::UTF16BigEndian:
    case StringEncoding::UTF16LittleEndian: {
        std::u16string u = utf16();
        bool big = encoding == StringEncoding::UTF16BigEndian;
        std::vector<uint8_t> out;
        out.reserve(u.size() * 2 + 2);
        // The mark is written even for empty text. Without it fromBytes would read this
        // little-endian output as big-endian.
        if (encoding == StringEncoding::UTF16) {
            out.push_back(0xFF); // byte-order mark, then host (little-endian) order
            out.push_back(0xFE);
        }
        for (char16_t c : u) {
            if (big) {
                out.push_back(static_cast<uint8_t>(c >> 8));
                out.push_back(static_cast<uint8_t>(c & 0xFF));
            } else {
                out.push_back(static_cast<uint8_t>(c & 0xFF));
                out.push_back(static_cast<uint8_t>(c >> 8));
            }
        }
        return Data::create(std::move(out));
    }
    }
    return nullptr;
}

} // namespace fnd
