// The user's preferred languages: the defaults' list, else the environment's
// (see fnd/Locale.hpp). Bundle::preferredLanguages() answers the same list
// without the final "en" default.

#include "LocaleInternal.hpp"

#include "fnd/Array.hpp"
#include "fnd/UserDefaults.hpp"

#include <algorithm>
#include <cstdlib>

namespace fnd {

namespace {

// Entries longer than this are not language tags and are skipped.
constexpr size_t kPreferredLanguageMaxLength = 100;

// The defaults' list of language texts; empty when there is none.
std::vector<std::string> preferredLanguagesFromDefaults()
{
    std::vector<std::string> tags;
    Ref<Array> list = UserDefaults::standard().arrayForKey(String(kPreferredLanguagesDefaultsKey));
    if (!list)
        return tags;
    for (const Value& entry : *list)
        if (entry.isString())
            tags.emplace_back(entry.asString().utf8());
    return tags;
}

std::vector<std::string> preferredLanguagesFromEnvironment()
{
    std::vector<std::string> tags;
    const char* list = std::getenv("LANGUAGE");
    if (list && *list) {
        std::string_view rest = list;
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            tags.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        return tags;
    }
    for (const char* variable : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* tag = std::getenv(variable);
        if (tag && *tag) {
            tags.emplace_back(tag);
            break;
        }
    }
    return tags;
}

} // namespace

namespace detail {

std::vector<String> userPreferredLanguages()
{
    std::vector<std::string> tags = preferredLanguagesFromDefaults();
    if (tags.empty())
        tags = preferredLanguagesFromEnvironment();
    std::vector<String> languages;
    auto add = [&](std::string_view language) {
        if (language.empty() || language.size() > kPreferredLanguageMaxLength)
            return;
        String text(language);
        if (std::find(languages.begin(), languages.end(), text) == languages.end())
            languages.push_back(std::move(text));
    };
    for (const std::string& tag : tags) {
        std::string language = localeIdentifierFromPosix(tag);
        add(language);
        add(std::string_view(language).substr(0, language.find_first_of("_-")));
    }
    return languages;
}

} // namespace detail

std::vector<String> Locale::preferredLanguages()
{
    std::vector<String> languages = detail::userPreferredLanguages();
    if (languages.empty())
        languages.emplace_back("en");
    return languages;
}

} // namespace fnd
