// Localised comparison: String::compare with a locale against the same
// options without one, locales that sort a letter differently, the current
// locale's comparison functions, and collators used from two threads.

#include "fnd/Array.hpp"
#include "fnd/Locale.hpp"

#include "LocaleEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

using namespace fnd;
using localetest::EnvironmentScope;

namespace {

constexpr ComparisonResult kAsc = ComparisonResult::Ascending;
constexpr ComparisonResult kSame = ComparisonResult::Same;
constexpr ComparisonResult kDesc = ComparisonResult::Descending;

} // namespace

TEST(LocaleCollation, OptionsWithAndWithoutALocale)
{
    Ref<Locale> en = Locale::create("en_US");
    const struct {
        const char* a;
        const char* b;
        CompareOptions options;
        ComparisonResult withoutLocale;
        ComparisonResult withLocale;
    } cases[] = {
        { "a", "B", CompareOptions::None, kDesc, kAsc }, // code units versus alphabet
        { "abc", "ABC", CompareOptions::None, kDesc, kAsc }, // lower case first at the case level
        { "ABC", "abc", CompareOptions::CaseInsensitive, kSame, kSame },
        { "a9", "a10", CompareOptions::Numeric, kAsc, kAsc },
        { "a9", "a10", CompareOptions::None, kDesc, kDesc },
        { "file2", "File10", CompareOptions::CaseInsensitive | CompareOptions::Numeric, kAsc, kAsc },
        { "résumé", "resume", CompareOptions::DiacriticInsensitive, kSame, kSame },
        { "Résumé", "resume", CompareOptions::DiacriticInsensitive, kAsc, kDesc }, // case still counts
        { "Résumé", "resume", CompareOptions::DiacriticInsensitive | CompareOptions::CaseInsensitive, kSame, kSame },
        { "e\u0301", "\u00e9", CompareOptions::None, kSame, kSame }, // canonically equivalent
        { "a", "B", CompareOptions::Literal, kDesc, kDesc }, // literal ignores the locale
        { "", "a", CompareOptions::None, kAsc, kAsc },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(String(c.a).compare(String(c.b), c.options), c.withoutLocale);
        EXPECT_EQ(String(c.a).compare(String(c.b), c.options, std::nullopt, en.get()), c.withLocale);
    }
    // A range applies to the receiver before collation.
    EXPECT_EQ(String("xxABC").compare("abc", CompareOptions::CaseInsensitive, Range { 2, 3 }, en.get()), kSame);
}

TEST(LocaleCollation, LocalesOrderLettersTheirOwnWay)
{
    const struct {
        const char* locale;
        const char* a;
        const char* b;
        ComparisonResult expected;
    } cases[] = {
        { "sv", "\u00e4", "z", kDesc }, // ä is a letter after z in Swedish
        { "de", "\u00e4", "z", kAsc }, // and an a with a mark in German
        { "sv", "\u00e4r", "ay", kDesc },
        { "de", "\u00e4r", "ay", kAsc },
        { "es", "n\u0303o", "nz", kDesc }, // ñ after n in Spanish (decomposed input)
        { "en", "n\u0303o", "nz", kAsc },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.a + " / " + c.b);
        Ref<Locale> locale = Locale::create(c.locale);
        EXPECT_EQ(String(c.a).compare(String(c.b), CompareOptions::None, std::nullopt, locale.get()), c.expected);
    }
}

TEST(LocaleCollation, CurrentLocaleFunctions)
{
    {
        EnvironmentScope scope({ { "LANG", "sv_SE.UTF-8" } });
        EXPECT_EQ(localizedCompare("\u00e4", "z"), kDesc);
        EXPECT_EQ(localizedCaseInsensitiveCompare("\u00c4R", "\u00e4r"), kSame);
    }
    {
        EnvironmentScope scope({ { "LANG", "de_DE.UTF-8" } });
        EXPECT_EQ(localizedCompare("\u00e4", "z"), kAsc);
    }
    {
        // The neutral locale still folds case and orders alphabetically.
        EnvironmentScope scope({ { "LANG", "C" } });
        EXPECT_EQ(localizedCaseInsensitiveCompare("ABC", "abc"), kSame);
        EXPECT_EQ(localizedCompare("a", "B"), kAsc);
    }
    {
        // Sorting display names as the catalogues do.
        EnvironmentScope scope({ { "LANG", "en_US.UTF-8" } });
        Ref<Array> names = Array::create({ Value("zoe"), Value("\u00c9mile"), Value("eve"), Value("Adam"), Value("adam") });
        Ref<Array> sorted = names->sortedArrayUsingComparator([](const Value& a, const Value& b) {
            return localizedCaseInsensitiveCompare(a.asString(), b.asString());
        });
        EXPECT_EQ(sorted->componentsJoinedByString(","), "Adam,adam,\u00c9mile,eve,zoe"); // stable for equals
    }
}

// Each thread keeps its own collators; two threads comparing with the same
// locales at once must agree with the single-threaded answers.
TEST(LocaleCollation, TwoThreadsCompareAtOnce)
{
    Ref<Locale> sv = Locale::create("sv");
    Ref<Locale> de = Locale::create("de");
    std::atomic<int> mismatches { 0 };
    std::latch start(2);
    auto work = [&](int seed) {
        start.arrive_and_wait();
        for (int i = 0; i < 2000; ++i) {
            bool swedish = (i + seed) % 2 == 0;
            const Locale* locale = swedish ? sv.get() : de.get();
            ComparisonResult r = String("\u00e4").compare("z", CompareOptions::CaseInsensitive, std::nullopt, locale);
            if (r != (swedish ? kDesc : kAsc))
                mismatches.fetch_add(1);
            if (String("x10").compare("X9", CompareOptions::CaseInsensitive | CompareOptions::Numeric, std::nullopt, locale) != kDesc)
                mismatches.fetch_add(1);
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(mismatches.load(), 0);
}
