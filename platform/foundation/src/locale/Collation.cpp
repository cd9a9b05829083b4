// Localised comparison: ICU collators per locale and option set. A collator
// is not shared between threads: each thread keeps its own small table of
// open collators (closed when the thread ends), so comparisons take no lock.

#include "LocaleInternal.hpp"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fnd {

namespace {

// Open collators one thread keeps; the table is emptied when it grows past this.
constexpr size_t kCollatorTableLimit = 16;

struct CollatorCloser {
    void operator()(UCollator* collator) const noexcept { ucol_close(collator); }
};

struct CollatorEntry {
    std::string icuName;
    uint32_t options;
    std::unique_ptr<UCollator, CollatorCloser> collator;
};

// The options that change a collator.
constexpr uint32_t kCollatorOptionMask = uint32_t(CompareOptions::CaseInsensitive)
    | uint32_t(CompareOptions::Numeric) | uint32_t(CompareOptions::DiacriticInsensitive);

thread_local std::vector<CollatorEntry> tCollatorTable;

// The neutral locale's ICU tailoring orders ASCII by code point, so upper and
// lower case would never fold; it sorts with the root order instead.
const char* collatorLocaleName(const std::string& icuName)
{
    return icuName == "en_US_POSIX" ? "" : icuName.c_str();
}

UCollator* openCollator(const std::string& icuName, uint32_t options)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(collatorLocaleName(icuName), &status);
    if (U_FAILURE(status)) {
        if (collator)
            ucol_close(collator);
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
        if (U_FAILURE(status)) {
            if (collator)
                ucol_close(collator);
            return nullptr;
        }
    }
    auto has = [options](CompareOptions o) { return (options & uint32_t(o)) != 0; };
    // Tertiary by default; case-insensitive drops the case level (secondary);
    // diacritic-insensitive drops accents too (primary), keeping case by the
    // case level unless case is ignored as well.
    if (has(CompareOptions::DiacriticInsensitive)) {
        ucol_setStrength(collator, UCOL_PRIMARY);
        if (!has(CompareOptions::CaseInsensitive))
            ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    } else if (has(CompareOptions::CaseInsensitive)) {
        ucol_setStrength(collator, UCOL_SECONDARY);
    } else {
        ucol_setStrength(collator, UCOL_TERTIARY);
    }
    if (has(CompareOptions::Numeric))
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    return collator;
}

UCollator* collatorFor(const std::string& icuName, uint32_t options)
{
    for (CollatorEntry& entry : tCollatorTable)
        if (entry.options == options && entry.icuName == icuName)
            return entry.collator.get();
    UCollator* collator = openCollator(icuName, options);
    if (!collator)
        return nullptr;
    if (tCollatorTable.size() >= kCollatorTableLimit)
        tCollatorTable.clear();
    tCollatorTable.push_back(CollatorEntry { icuName, options, std::unique_ptr<UCollator, CollatorCloser>(collator) });
    return collator;
}

} // namespace

namespace detail {

ComparisonResult localeCollate(const Locale& locale, std::u16string_view a, std::u16string_view b,
    CompareOptions options)
{
    uint32_t key = uint32_t(options) & kCollatorOptionMask;
    UCollator* collator = collatorFor(LocaleInternals::icuName(locale), key);
    if (!collator) // no collation data at all: code-unit order
        return a < b ? ComparisonResult::Ascending : (b < a ? ComparisonResult::Descending : ComparisonResult::Same);
    // ICU lengths are 32-bit; longer texts compare by their first 2^31 - 1 units.
    auto length = [](std::u16string_view s) {
        return static_cast<int32_t>(std::min<size_t>(s.size(), size_t(INT32_MAX)));
    };
    UCollationResult r = ucol_strcoll(collator, reinterpret_cast<const UChar*>(a.data()), length(a),
        reinterpret_cast<const UChar*>(b.data()), length(b));
    return r == UCOL_LESS ? ComparisonResult::Ascending
                          : (r == UCOL_GREATER ? ComparisonResult::Descending : ComparisonResult::Same);
}

} // namespace detail

ComparisonResult localizedCompare(const String& a, const String& b)
{
    Ref<Locale> locale = Locale::currentLocale();
    return a.compare(b, CompareOptions::None, std::nullopt, locale.get());
}

ComparisonResult localizedCaseInsensitiveCompare(const String& a, const String& b)
{
    Ref<Locale> locale = Locale::currentLocale();
    return a.compare(b, CompareOptions::CaseInsensitive, std::nullopt, locale.get());
}

} // namespace fnd
