// Text additions (see ISStringExtensions.hpp).

#include "pressmark/additions/ISStringExtensions.hpp"

#include "pressmark/additions/ISDataEncoding.hpp"
#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"

#include "fnd/DecimalNumber.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Path.hpp"
#include "fnd/UUID.hpp"

#include <regex.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace fnd;
using fnd::path::pathExtension;

namespace ISNSStringExtensions {

namespace {

// Empty text counts as no digits, so a bare colon with nothing after it ("host:") or an empty
// address part fails here.
bool isDigitsOnly(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches whole labels only: "shop.local" passes for "local" because index 10 - 5 - 1 = 4 holds
// the dot, while "mylocal" has "y" at index 1 and fails. Both sides must already be in lower case.
bool endsWithLabel(std::string_view host, std::string_view suffix)
{
    if (suffix.empty())
        return false;
    if (host == suffix)
        return true;
    // The size test comes first: it keeps the index in range and asks for at least one character
    // before the dot.
    return host.size() > suffix.size() + 1 && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

} // namespace

std::optional<String> stringWithData(const Data& data, StringEncoding encoding)
{
    return String::fromBytes(data.bytes(), data.length(), encoding);
}

String stringWithASCIICString(const char* bytes)
{
    if (!bytes)
        return String();
    // Bytes that cannot be read as ASCII give the same empty text as a null pointer, so callers
    // cannot tell the two apart.
    return String::fromBytes(bytes, std::strlen(bytes), StringEncoding::ASCII).value_or(String());
}

std::string asciiCString(const String& text)
{
    return text.isASCII() ? text.str() : std::string();
}

std::string lossyASCIICString(const String& text)
{
    std::string out;
    for (char16_t unit : text.utf16()) {
        // A character beyond U+FFFF takes two units. Its first half has already added the "?", so
        // the second adds nothing.
        if ((unit & 0xFC00) == 0xDC00)
            continue; // the second half of a pair: one "?" per character
        out += unit < 0x80 ? char(unit) : '?';
    }
    return out;
}

// Strips one trailing slash and the port, checks the form of what is left, then tries local names,
// configured suffixes and the address rule in that order. "Printer.local:631/" becomes
// "printer.local" and passes.
bool isCorvaneHost(const String& text)
{
    std::string host = text.lowercaseString().str();
    if (!host.empty() && host.back() == '/')
        host.pop_back();
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // Everything after the first colon must be one to five digits. A second colon, a path or a
        // user name with password therefore ends the test here.
        if (!isDigitsOnly(std::string_view(host).substr(colon + 1)) || host.size() - colon - 1 > 5)
            return false;
        host.erase(colon);
    }
    // Rejects empty labels before any suffix is compared, so the later steps can rely on each dot
    // having text on both sides.
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string::npos)
        return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return false;
    if (host == "localhost" || endsWithLabel(host, "local"))
        return true;
    for (const std::string& suffix : pressmark::settings().corvaneDomainSuffixes) {
        std::string wanted = String(suffix).lowercaseString().str();
        // Settings may list a suffix with or without leading dots. An entry with nothing left
        // after this matches no host, because endsWithLabel refuses an empty suffix.
        while (!wanted.empty() && wanted.front() == '.')
            wanted.erase(0, 1);
        if (endsWithLabel(host, wanted))
            return true;
    }
    std::vector<String> parts = String(host).split(".");
    if (parts.size() != 4)
        return false;
    // Digits and length are checked before the number is read, so intValue sees three digits at
    // most.
    for (const String& part : parts)
        if (!isDigitsOnly(part.utf8()) || part.length() > 3 || part.intValue() > 255)
            return false;
    int network = pressmark::settings().corvaneNetworkNumber;
    // A negative network number in the settings switches the address rule off; without that, only
    // the first of the four parts is compared.
    return network >= 0 && parts[0].intValue() == network;
}

String stringByAppendingURLPathComponent(const String& text, const String& component)
{
    bool left = text.hasSuffix("/"), right = component.hasPrefix("/");
    // Both sides bring a slash, so the component gives up its first one: "a/" and "/b" make "a/b".
    if (left && right)
        return text + component.substringFromIndex(1);
    if (left || right)
        return text + component;
    return text + "/" + component;
}

String stringByRemovingAllOccurrencesOfString(const String& text, const String& remove)
{
    // An empty search text returns the input as it is, and the replacement is not run at all.
    return remove.isEmpty() ? text : text.replacing(remove, String());
}

String stringByConvertingNewLinesToCarriageReturns(const String& text)
{
    return text.replacing("\n", "\r");
}

String stringByRemovingLeadingAndTrailingWhitespace(const String& text)
{
    std::string_view view = text.utf8();
    size_t begin = view.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return String();
    // Some other character was found above, so this search cannot fail. The end index is
    // inclusive, hence the + 1: in " ab\t" begin is 1, end is 2 and two bytes are kept.
    size_t end = view.find_last_not_of(" \t");
    return String(view.substr(begin, end - begin + 1));
}

String stringByRemovingTrailingNewlines(const String& text)
{
    std::string_view view = text.utf8();
    // Only line feeds are taken off. "a\r\n" keeps its carriage return, and text made of line
    // feeds alone becomes empty.
    while (!view.empty() && view.back() == '\n')
        view.remove_suffix(1);
    return String(view);
}

// The search is not anchored: "b" matches "abc", so an expression that must cover the whole text
// needs its own "^" and "$".
bool isMatchedByExtendedPOSIXRegularExpression(const String& text, const String& expression)
{
    regex_t compiled;
    // Returns without regfree, since a failed regcomp leaves nothing to free.
    if (::regcomp(&compiled, expression.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    bool matched = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&compiled);
    return matched;
}

bool isMatchedByAnElementOfExtendedPOSIXRegularExpressions(const String& text, const Array& expressions)
{
    // Elements that are not strings are passed over, and the first match ends the loop. An empty
    // array gives NO.
    for (const Value& expression : expressions)
        if (expression.isString() && isMatchedByExtendedPOSIXRegularExpression(text, expression.asString()))
            return true;
    return false;
}

bool isPathToJPEG(const String& path)
{
    String extension = pathExtension(path).lowercaseString();
    return extension == "jpg" || extension == "jpeg";
}

Ref<Array> separatedCharacters(const String& text)
{
    Ref<Array> characters = Array::createMutable();
    for (char16_t unit : text.utf16())
        characters->addObject(String::format("%c", int(unit & 0xFF)));
    return characters;
}

String stringByConvertingLanguageToISOCode(const String& language)
{
    return Locale::canonicalLanguageIdentifier(language);
}

// Turns the text into a canonical code first, so names and codes both work, then asks ICU for the
// English display name. Every failure on the way ends in the same English default.
String stringByConvertingLanguageToEnglishName(const String& language)
{
    std::string code = Locale::canonicalLanguageIdentifier(language).str();
    if (code.empty())
        return String(ISEnglishLanguageEnglishName);
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    // A returned length of 128 or more means the name did not fit the buffer, so the check below
    // refuses it instead of reading past the end.
    int32_t length = uloc_getDisplayLanguage(code.c_str(), "en", name, 128, &status);
    // ICU answers the code itself when it has no name for it.
    if (U_FAILURE(status) || length <= 0 || length >= 128)
        return String(ISEnglishLanguageEnglishName);
    String english = String::fromUTF16(reinterpret_cast<const char16_t*>(name), size_t(length));
    // The language part alone is compared as well as the full code: for "fr_CA" an answer of
    // either "fr" or "fr_CA" counts as no name.
    String bare = String(code.substr(0, code.find('_')));
    if (english == bare || english == String(code))
        return String(ISEnglishLanguageEnglishName);
    return english;
}

String stringByEncodingAsBase64(const String& text)
{
    std::string_view bytes = text.utf8();
    Ref<Data> encoded = IS_Base64CreateDataByEncodingData(*Data::create(bytes.data(), bytes.size()));
    return String(std::string_view(reinterpret_cast<const char*>(encoded->bytes()), encoded->length()));
}

std::optional<String> stringByDecodingFromBase64(const String& text)
{
    std::string_view bytes = text.utf8();
    Ref<Data> decoded = IS_Base64CreateDataByDecodingData(*Data::create(bytes.data(), bytes.size()));
    return String::fromBytes(decoded->bytes(), decoded->length(), StringEncoding::UTF8);
}

// The two empty outcomes differ: a missing `from` gives an empty text, while `from` followed at
// once by `to` gives nil. With "[" and "]", "  [ab]c" gives "ab" and "[]c" gives nil.
std::optional<String> substringFrom(const String& text, const String& from, const String& to)
{
    std::string_view view = text.utf8();
    size_t start = view.find_first_not_of(" \t\r\n");
    view = start == std::string_view::npos ? std::string_view() : view.substr(start);
    if (!view.starts_with(from.utf8()))
        return String();
    view.remove_prefix(from.utf8().size());
    size_t end = to.isEmpty() ? std::string_view::npos : view.find(to.utf8());
    // When `to` is empty or does not occur, end is npos and the whole rest of the text is taken.
    std::string_view between = view.substr(0, end);
    if (between.empty())
        return std::nullopt;
    return String(between);
}

bool boolValue(const String& text)
{
    // Other usual spellings of yes, such as "true" or "1", are NO under this rule.
    String upper = text.uppercaseString();
    return upper == "Y" || upper == "YES";
}

String stringByRemovingCharactersInSet(const String& text, const CharacterSet& set)
{
    std::u16string kept;
    std::u16string units = text.utf16();
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t point = units[i];
        size_t width = 1;
        // Joins a surrogate pair into one code point, so the set is asked about the character and
        // not its halves. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The bound on i
        // + 1 keeps a lone first half at the end from reading past the text.
        if ((point & 0xFC00) == 0xD800 && i + 1 < units.size() && (units[i + 1] & 0xFC00) == 0xDC00) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            width = 2;
        }
        if (!set.characterIsMember(point))
            kept.append(units, i, width);
        // The loop adds one itself, so only the second unit of a pair is skipped here.
        i += width - 1;
    }
    return String::fromUTF16(kept);
}

String stringDescribingTheNumberOfBytes(uint64_t bytes)
{
    // The English format is also the table key. The lookup answers the key when no translation is
    // found, so a usable format comes back either way.
    auto label = [](const char* format) {
        return ISLocalizedStringFromTableInBundle(String(format), String(), nullptr, "File size label");
    };
    // Divides in decimal and rounds to one place: 1572864 bytes over 1048576 is 1.5. A null
    // quotient or result shows as "0".
    auto rounded = [](uint64_t value, uint64_t unit) {
        Ref<DecimalNumber> quotient = DecimalNumber::decimalNumberWithUnsignedInteger(value)
                                          ->decimalNumberByDividingBy(*DecimalNumber::decimalNumberWithUnsignedInteger(unit));
        Ref<DecimalNumber> result = quotient ? quotient->decimalNumberByRoundingAccordingToBehavior({ 1, RoundingMode::Plain })
                                             : nullptr;
        return result ? result->stringValue() : String("0");
    };
    constexpr uint64_t kKilo = 1024, kMega = kKilo * 1024, kGiga = kMega * 1024;
    // The formats are the library's own table entries, never outside text.
    if (bytes <= kKilo)
        return String::format(label("%u bytes").utf8(), unsigned(bytes));
    // Limits are inclusive and kilobytes are cut, not rounded: 2047 bytes is "1 K", and exactly 1
    // MiB is still "1024 K".
    if (bytes <= kMega)
        return String::format(label("%u K").utf8(), unsigned(bytes / kKilo));
    if (bytes <= kGiga)
        return String::format(label("%@ MB").utf8(), rounded(bytes, kMega));
    return String::format(label("%@ GB").utf8(), rounded(bytes, kGiga));
}

String uuid()
{
    return UUID::create().string();
}

bool isValidEmailAddress(const String& address)
{
    std::vector<String> parts = address.split("@");
    // Two parts mean exactly one "@". Either part may still come out empty, so both are tested.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    std::vector<String> labels = parts[1].split(".");
    if (labels.size() < 2)
        return false;
    for (const String& label : labels)
        if (label.isEmpty())
            return false;
    // An address without "!" is a single non-empty piece and passes. A "!" at the start, at the
    // end or doubled leaves an empty piece and fails.
    for (const String& piece : address.split("!"))
        if (piece.isEmpty())
            return false;
    for (char c : address.utf8())
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126)
            return false;
    return true;
}

} // namespace ISNSStringExtensions
