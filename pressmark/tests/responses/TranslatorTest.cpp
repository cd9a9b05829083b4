// Versioned translations: the client-version check of the file, lookups in
// the preferred language, updates and the file written back.

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/responses/ISLocalizedArrays.hpp"
#include "pressmark/responses/ISTranslator.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

using namespace fnd;

namespace {

// Exercises a translation table from loading to writing back: a property list is written to a
// temporary folder and loaded under a chosen LANGUAGE, or a translator without a table is filled
// from an update dictionary, synchronized and read again. The client version is filled into one
// template, so the same table is accepted or ignored by its version alone. Tests that depend on
// the language set LANGUAGE before they make the translator.
const char* const kTranslatorTestTable = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>_RezIrazuvavClientVersion</key><string>%s</string>
<key>updateTime</key><string>2024-01-01</string>
<key>translations</key><dict>
  <key>Hello</key><dict><key>fr</key><string>Bonjour</string><key>de</key><string>Hallo</string></dict>
  <key>Bye</key><dict><key>de</key><string>Tschuess</string></dict>
</dict></dict></plist>)";

// Writes under one fixed name, so a second call with the same folder would overwrite the first
// file; versions that are needed side by side take a folder each.
std::string translatorTestFile(const pmtest::TempFolder& folder, const char* version)
{
    char text[1024];
    // snprintf cuts the text off at 1023 characters. The table with a three-digit version fits,
    // but a template grown beyond that would lose its closing tags and no longer parse.
    std::snprintf(text, sizeof text, kTranslatorTestTable, version);
    std::string path = folder.file("versioned-translation.plist");
    pmtest::writeFile(path, text);
    return path;
}

} // namespace

TEST(ISTranslator, FileOfAnotherClientVersionIsIgnored)
{
    pmtest::TempFolder folder;
    Ref<ISTranslator> other = ISTranslator::translatorWithContentsOfFile(String(translatorTestFile(folder, "399")), nullptr);
    // With 399 there is no table and no update time, yet the version dictionary is an empty object
    // rather than null.
    EXPECT_FALSE(other->translations());
    EXPECT_FALSE(other->updateTime());
    EXPECT_TRUE(other->versionDictionary()->isEmpty());

    pmtest::TempFolder same;
    pmtest::ScopedEnv languages("LANGUAGE", "fr");
    Ref<ISTranslator> ours = ISTranslator::translatorWithContentsOfFile(String(translatorTestFile(same, "400")), nullptr);
    ASSERT_TRUE(ours->translations());
    // Two entries, Hello and Bye: the count is of keys, not of the languages nested under them.
    EXPECT_EQ(ours->translations()->count(), 2u);
    EXPECT_EQ(ours->versionDictionary()->objectForKey("updateTime").asString(), "2024-01-01");
    EXPECT_EQ(ours->preferredLanguage().value(), "fr");

    // A missing file still answers a translator; just its table is absent.
    EXPECT_FALSE(ISTranslator::translatorWithContentsOfFile(String(folder.file("missing.plist")), nullptr)->translations());
}

TEST(ISTranslator, MissingTranslationInPreferredLanguageAnswersTheKey)
{
    pmtest::TempFolder folder;
    pmtest::ScopedEnv languages("LANGUAGE", "fr_CA:de");
    Ref<ISTranslator> translator = ISTranslator::translatorWithContentsOfFile(String(translatorTestFile(folder, "400")), nullptr);
    EXPECT_EQ(translator->preferredLanguage().value(), "fr"); // same language, no region
    EXPECT_EQ(translator->translationForKey(String("Hello")).value(), "Bonjour");
    EXPECT_EQ(translator->translationForKey(String("Bye")).value(), "Bye"); // German has it; French decides
    EXPECT_EQ(translator->translationForKey(String("")).value(), "");
    // An absent key gives no value, unlike the empty key above, which gives an empty string.
    EXPECT_FALSE(translator->translationForKey(std::nullopt));
}

TEST(ISTranslator, UpdateDeletesThenAddsAndWritesBackWithClientVersion)
{
    pmtest::ScopedEnv languages("LANGUAGE", "de");
    // Nothing is loaded from this path, so every translation found below comes from the update.
    Ref<ISTranslator> translator = ISTranslator::translatorWithContentsOfFile(String("/nonexistent"), nullptr);
    Ref<Dictionary> update = Dictionary::create({
        { "updateTime", "2025-02-02" },
        { "translations", Dictionary::create({
            { "deleted", Array::create({ "Hello" }) },
            { "new", Dictionary::create({ { "Hello", Dictionary::create({ { "de", "Servus" } }) },
                { "Junk", "not a table" } }) },
        }) },
    });
    // Hello stands under both "deleted" and "new". Deleting first leaves Servus in place; the
    // other order would remove it, and the lookup would answer the key itself.
    translator->updateFromDictionary(*update);
    EXPECT_EQ(translator->updateTime().value(), "2025-02-02");
    EXPECT_EQ(translator->preferredLanguage().value(), "de");
    EXPECT_EQ(translator->translationForKey(String("Hello")).value(), "Servus");
    // The value of Junk is a string where a table of languages is needed, so the entry is left
    // out.
    EXPECT_FALSE(translator->translations()->containsKey("Junk"));

    ASSERT_TRUE(translator->synchronize());
    String path = ISTranslationFilePath();
    Ref<Dictionary> written = plist::readFile(path).asDictionary();
    ASSERT_TRUE(written);
    // The update carried no client version, so synchronize adds it. Without it the reread below
    // would be ignored like the file marked 399.
    EXPECT_EQ(written->objectForKey("_RezIrazuvavClientVersion").asString(), "400");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(ISRezIrazuvavDataDirectory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    Ref<ISTranslator> reread = ISTranslator::translatorWithContentsOfFile(path, nullptr);
    ASSERT_TRUE(reread->translations());
    EXPECT_TRUE(reread->translations()->isEqual(*translator->translations()));
    EXPECT_EQ(reread->updateTime().value(), "2025-02-02");
    EXPECT_TRUE(ISTranslator::sharedInstance());
}

// Arrays in the user's language: each string replaced by its translation (the
// key itself without one, other elements as they are), and the elements
// themselves ordered by their translations, equal translations in their order.
TEST(ISTranslator, ArraysAreLocalizedAndSortedByTheirTranslations)
{
    pmtest::ScopedEnv languages("LANGUAGE", "de");
    Ref<ISTranslator> translator = ISTranslator::translatorWithContentsOfFile(String("/nonexistent"), nullptr);
    // Zebra and Also share the translation Affe to give the sort a tie, and Apple becomes Zitrone
    // so that sorting by key would give another order.
    translator->updateFromDictionary(*Dictionary::create({
        { "updateTime", "2025-03-03" },
        { "translations", Dictionary::create({ { "new", Dictionary::create({
            { "Zebra", Dictionary::create({ { "de", "Affe" } }) },
            { "Apple", Dictionary::create({ { "de", "Zitrone" } }) },
            { "Mango", Dictionary::create({ { "de", "Mango" } }) },
            { "Also", Dictionary::create({ { "de", "Affe" } }) },
        }) } }) },
    }));
    Ref<Array> items = Array::create({ "Apple", "Zebra", "Mango", "Unknown", "Also", 7 });
    Ref<Array> localized = ISNSArrayExtensions::arrayByLocalizingComponents(*items, translator.get());
    EXPECT_TRUE(localized->isEqual(*Array::create({ "Zitrone", "Affe", "Mango", "Unknown", "Affe", 7 })));
    Ref<Array> strings = Array::create({ "Apple", "Zebra", "Mango", "Unknown", "Also" });
    Ref<Array> sorted = ISNSArrayExtensions::arraySortedInLocalizedOrder(*strings, translator.get());
    // The sort keys are Zitrone, Affe, Mango, Unknown, Affe. Zebra comes before Also in the input
    // and stays before it, and Apple goes last. The result holds the keys, not their translations.
    EXPECT_TRUE(sorted->isEqual(*Array::create({ "Zebra", "Also", "Mango", "Unknown", "Apple" })))
        << sorted->description().str();
    EXPECT_EQ(ISNSArrayExtensions::arrayByLocalizingComponents(*Array::create(), translator.get())->count(), 0u);
}
