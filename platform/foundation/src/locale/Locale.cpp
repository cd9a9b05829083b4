// Locale: identifiers, the current and system locales, separators and
// canonical language identifiers (see fnd/Locale.hpp).

#include "LocaleInternal.hpp"

#include "fnd/ClassInfo.hpp"

#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

// Turns locale identifiers into shared objects that carry an ICU name and the separators belonging
// to it. Lookups go through Locale::create, which searches a mutex-guarded table and, on a miss,
// canonicalises the identifier and lets the constructor ask ICU for the symbols. The current
// locale is read from the environment on each call and then takes the same path. Canonical
// language identifiers are worked out separately, from English language names or from the parts of
// the ICU name, and create no Locale.
FND_DEFINE_CLASS_NAMED(fnd::Locale, "NSLocale", nullptr)

namespace fnd {

namespace {

constexpr std::string_view kLocaleNeutralName = "en_US_POSIX";
// Identifiers longer than ICU's buffers are treated as the root locale.
constexpr size_t kLocaleMaxIdentifier = ULOC_FULLNAME_CAPACITY - 1;
// Locales made by identifier are shared; the table stops growing here.
constexpr size_t kLocaleCacheLimit = 64;

std::string localeAsciiLower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The ICU name of an identifier: canonical form, "C"/"POSIX" as the neutral
// locale, anything unusable as root.
std::string localeIcuNameFor(std::string_view identifier)
{
    // An embedded NUL is refused because ICU takes a C string and would silently read only the
    // part before it.
    if (identifier.empty() || identifier.size() > kLocaleMaxIdentifier
        || identifier.find('\0') != std::string_view::npos)
        return std::string();
    std::string text(identifier);
    // Only the part before an encoding or modifier is compared, so "C.UTF-8" also becomes the
    // neutral locale.
    std::string lower = localeAsciiLower(text.substr(0, text.find_first_of(".@")));
    if (lower == "c" || lower == "posix")
        return std::string(kLocaleNeutralName);
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = uloc_canonicalize(text.c_str(), buffer, sizeof buffer, &status);
    // The not-terminated warning means that the name filled the buffer exactly; it is not a
    // failure code, so it needs its own test.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || n <= 0)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

String localeSymbol(const UNumberFormat* format, UNumberFormatSymbol symbol, const char* fallback)
{
    UChar buffer[32];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unum_getSymbol(format, symbol, buffer, 32, &status);
    // The length is passed on explicitly, so a symbol that fills all 32 units without a terminator
    // is still usable.
    if (U_FAILURE(status) || n <= 0 || n > 32)
        return String(fallback);
    return String::fromUTF16(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n));
}

// Calls one of ICU's component getters, such as uloc_getLanguage, on the canonical name. An absent
// component and a failed call both give an empty String.
String localeComponent(const std::string& icuName,
    int32_t (*get)(const char*, char*, int32_t, UErrorCode*))
{
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = get(icuName.c_str(), buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof buffer))
        return String();
    return String(std::string_view(buffer, static_cast<size_t>(n)));
}

struct LocaleCache {
    std::mutex mutex;
    std::unordered_map<std::string, Ref<Locale>> byIdentifier;
};

LocaleCache& localeCache()
{
    static LocaleCache* shared = new LocaleCache; // lives for the process
    return *shared;
}

// English language names ("english", "french") to their codes, from ICU's
// own display names; made once.
const std::map<std::string, std::string>& localeEnglishNames()
{
    static const std::map<std::string, std::string>* names = [] {
        auto* table = new std::map<std::string, std::string>;
        for (const char* const* code = uloc_getISOLanguages(); code && *code; ++code) {
            UChar display[128];
            UErrorCode status = U_ZERO_ERROR;
            int32_t n = uloc_getDisplayLanguage(*code, "en", display, 128, &status);
            // The default warning says that ICU found no display name and fell back to the code
            // itself, which would put a code in the table as if it were a name.
            if (U_FAILURE(status) || n <= 0 || n >= 128 || status == U_USING_DEFAULT_WARNING)
                continue;
            std::string name = localeAsciiLower(String::fromUTF16(reinterpret_cast<const char16_t*>(display),
                static_cast<size_t>(n)).str());
            table->emplace(std::move(name), *code); // the first code with a name keeps it
        }
        return table;
    }();
    return *names;
}

} // namespace

namespace detail {

std::string localeIdentifierFromPosix(std::string_view value)
{
    // The comparison is case-sensitive here, and an empty result tells currentLocale to use the
    // neutral locale.
    std::string_view tag = value.substr(0, value.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX")
        return std::string();
    return std::string(tag);
}

} // namespace detail

// Opens a number format only to read the two separators, and closes it again. If ICU cannot open
// one, the locale still gets "." and ",", so construction does not fail.
Locale::Locale(String identifier, std::string icuName)
    : identifier_(std::move(identifier))
    , icuName_(std::move(icuName))
{
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, icuName_.c_str(), nullptr, &status);
    if (U_SUCCESS(status) && format) {
        decimalSeparator_ = localeSymbol(format, UNUM_DECIMAL_SEPARATOR_SYMBOL, ".");
        groupingSeparator_ = localeSymbol(format, UNUM_GROUPING_SEPARATOR_SYMBOL, ",");
    } else {
        decimalSeparator_ = String(".");
        groupingSeparator_ = String(",");
    }
    if (format)
        unum_close(format);
}

Ref<Locale> Locale::create(const String& identifier)
{
    LocaleCache& cache = localeCache();
    // The key is the identifier as given, not the ICU name, so two spellings of one locale are
    // separate entries.
    std::string key = identifier.str();
    {
        std::lock_guard lock(cache.mutex);
        auto found = cache.byIdentifier.find(key);
        if (found != cache.byIdentifier.end())
            return found->second;
    }
    // Built outside the lock so that other threads are not held up by the ICU calls.
    Ref<Locale> made = Ref<Locale>::adopt(new Locale(identifier, localeIcuNameFor(identifier.utf8())));
    std::lock_guard lock(cache.mutex);
    // Another thread may have added the same identifier meanwhile. Its object wins and this one is
    // released, so callers share one instance.
    auto found = cache.byIdentifier.find(key);
    if (found != cache.byIdentifier.end())
        return found->second;
    // Once the table is full, new identifiers still work, but each call makes a fresh object.
    // Compare locales with isEqual rather than by pointer.
    if (cache.byIdentifier.size() < kLocaleCacheLimit)
        cache.byIdentifier.emplace(std::move(key), made);
    return made;
}

Ref<Locale> Locale::currentLocale()
{
    std::string identifier;
    for (const char* variable : { "LC_ALL", "LC_COLLATE", "LANG" }) {
        const char* value = std::getenv(variable);
        // The first variable that is set and not empty decides, even if it names no locale:
        // LC_ALL=C gives the neutral locale although LANG is fr_FR.UTF-8.
        if (value && *value) {
            identifier = detail::localeIdentifierFromPosix(value);
            break;
        }
    }
    return create(String(identifier.empty() ? std::string(kLocaleNeutralName) : identifier));
}

Ref<Locale> Locale::systemLocale()
{
    return create(String());
}

String Locale::languageCode() const
{
    return localeComponent(icuName_, uloc_getLanguage);
}

String Locale::countryCode() const
{
    return localeComponent(icuName_, uloc_getCountry);
}

// Gives language, script, region and variant joined by underscores, or an empty String for
// unusable text. "English" becomes "en" through the name table, and "zh-hant-tw" becomes
// "zh_Hant_TW". Keywords and encodings are left out, because only these four parts are copied.
String Locale::canonicalLanguageIdentifier(const String& text)
{
    std::string trimmed(text.trimmingWhitespaceAndNewlines().utf8());
    if (trimmed.empty() || trimmed.size() > kLocaleMaxIdentifier)
        return String();
    const auto& names = localeEnglishNames();
    // Names are tried first, because a word such as "french" would otherwise be handled as an
    // identifier.
    auto named = names.find(localeAsciiLower(trimmed));
    if (named != names.end())
        return String(named->second);
    std::string icu = localeIcuNameFor(trimmed);
    if (icu.empty())
        return String();
    std::string language = localeAsciiLower(localeComponent(icu, uloc_getLanguage).str());
    std::string script = localeComponent(icu, uloc_getScript).str();
    std::string region = localeComponent(icu, uloc_getCountry).str();
    std::string variant = localeComponent(icu, uloc_getVariant).str();
    if (language.empty())
        return String();
    std::string out = language;
    if (!script.empty()) {
        script = localeAsciiLower(script);
        script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
        out += "_" + script;
    }
    for (char& c : region)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!region.empty())
        out += "_" + region;
    // Without a region its empty place is kept as a double underscore, so that the variant cannot
    // be taken for a region.
    if (!variant.empty())
        out += (region.empty() ? "__" : "_") + variant;
    return String(out);
}

String Locale::description() const
{
    return String::format("<NSLocale: %p> %@", static_cast<const void*>(this), identifier_);
}

bool Locale::isEqual(const Object& other) const
{
    auto* locale = dynamic_cast<const Locale*>(&other);
    // Only the identifiers are compared, which matches hash().
    return locale && locale->identifier_ == identifier_;
}

size_t Locale::hash() const
{
    return identifier_.hash();
}

Ref<Object> Locale::copy() const
{
    return Ref<Object>::retain(const_cast<Locale*>(this));
}

} // namespace fnd
