#pragma once
// Locale (NSLocale): a locale identifier ("fr_FR", "de", "en_US_POSIX") and
// the conventions that go with it: decimal and grouping separators, the
// order of localised comparison (String::compare with a locale), number and
// date formats (NumberFormatter, DateFormatter). ICU does the work; no ICU
// type appears here.
// The current locale comes from the environment: LC_ALL, then LC_COLLATE,
// then LANG (encoding and modifier dropped: "fr_FR.UTF-8@euro" is "fr_FR").
// "C", "POSIX", an empty or unset variable give the neutral "en_US_POSIX":
// "." and no grouping in numbers, and the root collation order for
// comparison (so case-insensitive comparison still folds case).
// The user's preferred languages come from the standard defaults' key
// "PreferredLanguages" (an array of strings; through the search list, so the
// global domain, the application domain or "-PreferredLanguages (fr, de)" on
// the command line), else LANGUAGE (colon-separated), else the first set of
// LC_ALL, LC_MESSAGES, LANG; each language is followed by its base language
// ("fr_CA", "fr"); "en" when none is found.
// Ownership: the factories answer shared objects; keep the Ref.
// Threads: immutable; share freely. The factories and the comparison
// functions are safe from any thread (collators are kept per thread).

#include "fnd/Object.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fnd {

/// The key of the preferred-language list in the user defaults.
inline constexpr std::string_view kPreferredLanguagesDefaultsKey = "PreferredLanguages";

class Locale final : public Object {
    FND_CLASS(Locale, Object)
    /// localeWithLocaleIdentifier: ("fr_FR", "de", "en-US"); an identifier ICU
    /// does not know behaves as the root locale but keeps its text.
    static Ref<Locale> create(const String& identifier);
    /// The user's locale from the environment (see above); follows changes of
    /// the environment at the next call.
    static Ref<Locale> currentLocale();
    /// The root locale (identifier ""): neutral separators and order.
    static Ref<Locale> systemLocale();

    /// The identifier as given (the environment's for currentLocale()).
    const String& localeIdentifier() const noexcept { return identifier_; }
    /// The language code ("fr" for "fr_FR"); "" for the root locale.
    String languageCode() const;
    /// The region code ("FR" for "fr_FR"); "" when there is none.
    String countryCode() const;
    /// NSLocaleDecimalSeparator ("." in en_US, "," in fr_FR).
    const String& decimalSeparator() const noexcept { return decimalSeparator_; }
    /// NSLocaleGroupingSeparator ("," in en_US, a narrow no-break space in fr_FR).
    const String& groupingSeparator() const noexcept { return groupingSeparator_; }

    /// The user's languages in order of preference (see above); never empty.
    static std::vector<String> preferredLanguages();
    /// canonicalLanguageIdentifierFromString: "ll", "ll_RR" or "ll_Ssss_RR"
    /// (language lower case, script title case, region upper case, joined by
    /// "_"); English language names become their codes ("English" is "en",
    /// "French" "fr"); "C" and "POSIX" are "en_US_POSIX"; "" stays "".
    static String canonicalLanguageIdentifier(const String& text);

    String description() const override;
    bool isEqual(const Object& other) const override;
    size_t hash() const override;
    Ref<Object> copy() const override;

private:
    friend struct LocaleInternals;
    Locale(String identifier, std::string icuName);

    String identifier_;
    std::string icuName_; // the canonical name ICU is given
    String decimalSeparator_;
    String groupingSeparator_;
};

/// localizedCompare: compare:options:range:locale: with no options and the
/// current locale.
ComparisonResult localizedCompare(const String& a, const String& b);
/// localizedCaseInsensitiveCompare: the same with CaseInsensitive.
ComparisonResult localizedCaseInsensitiveCompare(const String& a, const String& b);

} // namespace fnd
