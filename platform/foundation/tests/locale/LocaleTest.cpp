// Locale: identifiers and separators, the current locale from the
// environment, canonical language identifiers, and the user's preferred
// languages from the defaults and from the environment (shared with Bundle).

#include "fnd/Bundle.hpp"
#include "fnd/Locale.hpp"
#include "fnd/UserDefaults.hpp"

#include "LocaleEnvironment.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using localetest::EnvironmentScope;

// Table-driven: each row is one identifier with the separators and codes expected of it. Both "_"
// and "-" split language from country, and a missing part reads as an empty string, so "de" has
// the country "".
TEST(Locale, SeparatorsAndCodes)
{
    // The escapes are U+202F, the narrow no-break space that French groups digits with, and
    // U+2019, the right single quotation mark used for Swiss German. "xx_YY" has no locale data of
    // its own, yet its codes are still split out of the identifier.
    const struct {
        const char* identifier;
        const char* decimal;
        const char* grouping;
        const char* language;
        const char* country;
    } cases[] = {
        { "en_US", ".", ",", "en", "US" },
        { "fr_FR", ",", "\u202f", "fr", "FR" },
        { "de", ",", ".", "de", "" },
        { "de-CH", ".", "\u2019", "de", "CH" },
        { "", ".", ",", "", "" },
        { "xx_YY", ".", ",", "xx", "YY" }, // unknown to the locale data: root conventions
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        Ref<Locale> locale = Locale::create(c.identifier);
        // ASSERT, because the checks below dereference the locale.
        ASSERT_TRUE(locale);
        EXPECT_EQ(locale->localeIdentifier(), c.identifier); // kept as given
        EXPECT_EQ(locale->decimalSeparator(), c.decimal);
        EXPECT_EQ(locale->groupingSeparator(), c.grouping);
        EXPECT_EQ(locale->languageCode(), c.language);
        EXPECT_EQ(locale->countryCode(), c.country);
    }
    // The system locale carries the same empty identifier as the "" row above.
    EXPECT_EQ(Locale::systemLocale()->localeIdentifier(), "");
    // Equality goes through isEqual on two separately created locales. A shared language is not
    // enough: fr_FR and fr_CA differ.
    EXPECT_TRUE(Locale::create("fr_FR")->isEqual(*Locale::create("fr_FR")));
    EXPECT_FALSE(Locale::create("fr_FR")->isEqual(*Locale::create("fr_CA")));
    EXPECT_EQ(Locale::create("fr_FR")->className(), "NSLocale");
}

// Checks which variable wins and how its value is cleaned. LC_ALL beats LANG, and so does
// LC_COLLATE. The codeset after "." and the modifier after "@" are dropped, so "de_DE@euro" gives
// de_DE. C, POSIX and an empty environment mean en_US_POSIX.
TEST(Locale, CurrentLocaleFollowsTheEnvironment)
{
    // The array behind each initializer_list lives as long as cases, because initializing the
    // member extends its lifetime like a bound reference.
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> environment;
        const char* identifier;
        const char* decimal;
    } cases[] = {
        { { { "LANG", "fr_FR.UTF-8" } }, "fr_FR", "," },
        { { { "LANG", "fr_FR.UTF-8" }, { "LC_ALL", "en_GB.UTF-8" } }, "en_GB", "." },
        { { { "LANG", "en_US.UTF-8" }, { "LC_COLLATE", "sv_SE.UTF-8" } }, "sv_SE", "," },
        { { { "LANG", "de_DE@euro" } }, "de_DE", "," },
        { { { "LANG", "C" } }, "en_US_POSIX", "." },
        { { { "LANG", "POSIX" } }, "en_US_POSIX", "." },
        { { { "LANG", "C.UTF-8" } }, "en_US_POSIX", "." },
        { {}, "en_US_POSIX", "." },
        { { { "LC_ALL", "" }, { "LANG", "fr_FR" } }, "fr_FR", "," }, // an empty variable is unset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The scope must exist before currentLocale is called, and it ends with the iteration so
        // that rows don't mix. The row without variables relies on it to hide the locale variables
        // the test process was started with.
        EnvironmentScope scope(c.environment);
        Ref<Locale> current = Locale::currentLocale();
        EXPECT_EQ(current->localeIdentifier(), c.identifier);
        EXPECT_EQ(current->decimalSeparator(), c.decimal);
    }
}

TEST(Locale, CanonicalLanguageIdentifiers)
{
    // Accepts English language names in either case as well as codes. Codes come out with "_"
    // between the parts, a lower-case language, a title-case script and an upper-case region:
    // "zh-hant-tw" becomes "zh_Hant_TW". Surrounding blanks and the codeset are dropped, and empty
    // text stays empty.
    const struct {
        const char* text;
        const char* canonical;
    } cases[] = {
        { "en", "en" },
        { "English", "en" },
        { "french", "fr" },
        { "German", "de" },
        { "Japanese", "ja" },
        { "en_US", "en_US" },
        { "en-us", "en_US" },
        { "fr_FR.UTF-8", "fr_FR" },
        { "zh-hant-tw", "zh_Hant_TW" },
        { "  de  ", "de" },
        { "C", "en_US_POSIX" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Locale::canonicalLanguageIdentifier(c.text), c.canonical);
    }
}

namespace {

// Turns the list into plain strings in the same order, so that it can be compared with a literal
// list.
std::vector<std::string> localeTestTexts(const std::vector<String>& list)
{
    std::vector<std::string> out;
    for (const String& s : list)
        out.push_back(s.str());
    return out;
}

} // namespace

// Each block sets up its own environment. A regional entry is followed by its bare language, so
// pt_BR yields pt_BR and then pt.
TEST(LocalePreferredLanguages, FromTheEnvironment)
{
    using List = std::vector<std::string>;
    {
        // LANGUAGE is a colon-separated list and replaces LANG rather than extending it: no pt
        // entry follows.
        EnvironmentScope scope({ { "LANGUAGE", "de:fr_CA" }, { "LANG", "pt_BR.UTF-8" } });
        EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "de", "fr_CA", "fr" }));
    }
    {
        EnvironmentScope scope({ { "LANG", "pt_BR.UTF-8" } });
        EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "pt_BR", "pt" }));
    }
    {
        // LC_MESSAGES beats LANG, and again only the winner contributes.
        EnvironmentScope scope({ { "LC_MESSAGES", "sv_SE.UTF-8" }, { "LANG", "pt_BR.UTF-8" } });
        EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "sv_SE", "sv" }));
    }
    {
        // Nothing named: Locale falls back to "en", Bundle answers nothing and
        // uses its development region.
        EnvironmentScope scope({ { "LANG", "C" } });
        EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "en" }));
        EXPECT_TRUE(Bundle::preferredLanguages().empty());
    }
}

TEST(LocalePreferredLanguages, FromTheDefaultsBeforeTheEnvironment)
{
    using List = std::vector<std::string>;
    UserDefaults& defaults = UserDefaults::standard();
    const String global(NSGlobalDomain);
    // Saves the whole global domain, because the calls below replace it with a dictionary that
    // holds just the one key. The checks in between are EXPECTs, so a failed one still reaches the
    // restore at the end.
    Ref<Dictionary> saved = defaults.persistentDomainForName(global);
    // Gives the environment an answer, "de", that differs from the lists stored below, so each
    // result shows which source was used.
    EnvironmentScope scope({ { "LANGUAGE", "de" }, { "LANG", "de_DE.UTF-8" } });

    defaults.setPersistentDomain(*Dictionary::create({ { Value(kPreferredLanguagesDefaultsKey),
                                     Value(Array::create({ Value("fr_CA"), Value("en"), Value(3) })) } }),
        global);
    EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "fr_CA", "fr", "en" })); // non-text skipped
    EXPECT_EQ(localeTestTexts(Bundle::preferredLanguages()), localeTestTexts(Locale::preferredLanguages()));

    // An empty list, or one that is not a list, is no list: the environment decides.
    defaults.setPersistentDomain(*Dictionary::create({ { Value(kPreferredLanguagesDefaultsKey), Value(Array::create()) } }),
        global);
    // LANGUAGE decides here, so the de_DE from LANG does not show up.
    EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "de" }));
    defaults.setPersistentDomain(*Dictionary::create({ { Value(kPreferredLanguagesDefaultsKey), Value("fr") } }), global);
    EXPECT_EQ(localeTestTexts(Locale::preferredLanguages()), (List { "de" }));

    // saved is null when the domain did not exist before; then it is removed instead of being left
    // behind with the test's key.
    if (saved)
        defaults.setPersistentDomain(*saved, global);
    else
        defaults.removePersistentDomainForName(global);
}
