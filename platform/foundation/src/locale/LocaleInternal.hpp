#pragma once
// Internal to the locale area and its two callers in core (String::compare)
// and plist (Bundle::preferredLanguages): the ICU name of a Locale, the
// collation entry point, the environment's language list and UTF-16 helpers
// for the ICU calls.

#include "fnd/Locale.hpp"
#include "fnd/String.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace fnd {

struct LocaleInternals {
    /// The canonical name handed to ICU ("" for root, "en_US_POSIX" for the neutral locale).
    static const std::string& icuName(const Locale& locale) noexcept { return locale.icuName_; }
};

namespace detail {

/// compare:options: under the locale's collation (the caller has handled
/// Literal). Collators are cached per thread, per locale and per option set.
ComparisonResult localeCollate(const Locale& locale, std::u16string_view a, std::u16string_view b,
    CompareOptions options);

/// The user's preferred languages without the final "en" default: empty
/// when neither the defaults nor the environment name one.
std::vector<String> userPreferredLanguages();

/// The locale identifier of a POSIX locale variable's value ("fr_FR.UTF-8@euro"
/// gives "fr_FR"); "" for "C", "POSIX" and the empty text.
std::string localeIdentifierFromPosix(std::string_view value);

} // namespace detail

} // namespace fnd
