// Bundles: a bundle tree generated under the test's temporary folder, with
// the fixture module (FND_TEST_BUNDLE_MODULE, built by CMake) copied into
// Contents/Linux. Covers loading and class attribution, the refusal of
// writable modules, Info.plist keys, resources with language folders and
// strings tables.

#include "fnd/Bundle.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/PropertyList.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#ifndef FND_TEST_BUNDLE_MODULE
#error "FND_TEST_BUNDLE_MODULE must name the fixture module"
#endif

using namespace fnd;
namespace fs = std::filesystem;

namespace {

// Builds bundle folders on disk and checks how Bundle finds, describes and loads them.
// SetUpTestSuite writes one Fixture.bundle that most of the fixture's tests read; tests that need
// a different layout make their own bundle next to it. The helpers write files and property lists,
// then set fixed modes, since loading depends on who may write to the module and its folders.
// Language lookups are steered through environment variables, which belong to the whole process
// and so are restored afterwards.
constexpr fs::perms kFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
    | fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
    | fs::perms::others_read;

// Creates missing parent folders first. The stream is a temporary, so the file is flushed and
// closed when the statement ends.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns void because ASSERT_TRUE needs that. A failed write ends only this helper; the caller
// goes on.
void writeInfo(const fs::path& bundle, Ref<Dictionary> info)
{
    fs::create_directories(bundle / "Contents");
    ASSERT_TRUE(plist::writeFile(String((bundle / "Contents/Info.plist").string()), Value(info), plist::Format::XML, true));
}

// Every folder of the tree 0755 and every file 0644, as an installer leaves them.
void tidyModes(const fs::path& root)
{
    // Done separately, because the iteration below yields the contents of root but not root
    // itself.
    fs::permissions(root, kFolderMode);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink())
            fs::permissions(entry.path(), entry.is_directory() ? kFolderMode : kFileMode);
}

// Sets LANGUAGE for one scope.
class LanguageScope {
public:
    // Scopes can be nested: an inner one saves the outer one's value and puts it back when it
    // ends.
    explicit LanguageScope(const char* language)
    {
        // The text is copied because the pointer from getenv may no longer be valid after setenv.
        if (const char* old = std::getenv("LANGUAGE"))
            old_ = old, hadOld_ = true;
        ::setenv("LANGUAGE", language, 1);
    }
    ~LanguageScope()
    {
        // Tells a variable that was unset from one that was set to an empty text; the first must
        // be removed again, not set.
        if (hadOld_)
            ::setenv("LANGUAGE", old_.c_str(), 1);
        else
            ::unsetenv("LANGUAGE");
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

class BundleTest : public ::testing::Test {
protected:
    // Runs once before the fixture's tests. They share this tree, so a test must not change
    // Fixture.bundle.
    static void SetUpTestSuite()
    {
        root_ = new fs::path(fs::path(std::getenv("TMPDIR")) / "bundles");
        fs::create_directories(*root_);
        fs::path bundle = *root_ / "Fixture.bundle";
        // InfoDictionaryAndPaths expects exactly these four entries, so a key added here changes
        // its count. The version is stored as text, and that test reads it back as the integer 12.
        writeInfo(bundle, Dictionary::create({
            { Value("CFBundleIdentifier"), Value("com.example.fixture") },
            { Value("CFBundleExecutable"), Value("Fixture") },
            { Value("CFBundleVersion"), Value("12") },
            { Value("CFBundleDevelopmentRegion"), Value("en") },
        }));
        fs::create_directories(bundle / "Contents/Linux");
        // A later run of the suite in this process finds the module loaded from
        // there already: it is kept, not rewritten under the mapping.
        fs::copy_file(FND_TEST_BUNDLE_MODULE, bundle / "Contents/Linux/Fixture.so", fs::copy_options::skip_existing);
        fs::path resources = bundle / "Contents/Resources";
        writeFile(resources / "Server", "#!/bin/sh\n");
        writeFile(resources / "Top.txt", "top");
        writeFile(resources / "sub/Nested.dat", "nested");
        // Greeting.txt exists in both languages with the same name, so the path that comes back
        // shows which folder was chosen.
        writeFile(resources / "en.lproj/Greeting.txt", "en");
        writeFile(resources / "fr.lproj/Greeting.txt", "fr");
        writeFile(resources / "en.lproj/Localizable.strings", "/* English */\n\"hello\" = \"Hello\";\n\"only.en\" = \"English only\";\n");
        // Has no French counterpart, which lets LocalizedStrings check the fallback to English for
        // a whole table.
        writeFile(resources / "en.lproj/Other.strings", "\"colour\" = \"Colour\";\n");
        // The French table in UTF-16 little endian with a byte-order mark.
        std::u16string french = u"\uFEFF\"hello\" = \"Bonjour \u00e0 tous\";\n";
        std::string bytes;
        // Writes the low byte of each unit first: the mark U+FEFF becomes FF FE, and U+00E0
        // becomes E0 00.
        for (char16_t unit : french)
            bytes += static_cast<char>(unit & 0xFF), bytes += static_cast<char>(unit >> 8);
        writeFile(resources / "fr.lproj/Localizable.strings", bytes);
        fs::create_directories(bundle / "Contents/PlugIns");
        // Comes last, when everything exists. Under a umask of 002 the new folders would be
        // writable by the group, and the module would then be refused.
        tidyModes(*root_);
    }
    // Frees only the path object. The files stay on disk, and a later run in the same process
    // writes over them, apart from the module.
    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }

    static fs::path* root_;
};

fs::path* BundleTest::root_ = nullptr;

} // namespace

TEST_F(BundleTest, OneObjectPerCanonicalPath)
{
    fs::path path = *root_ / "Fixture.bundle";
    Ref<Bundle> a = Bundle::bundleWithPath(String(path.string()));
    ASSERT_TRUE(a);
    // Compares addresses, not contents: a trailing slash, a "." or a ".." in the path must still
    // lead to the very same object.
    EXPECT_EQ(a.get(), Bundle::bundleWithPath(String(path.string() + "/")).get());
    EXPECT_EQ(a.get(), Bundle::bundleWithPath(String((*root_ / "./Fixture.bundle/Contents/..").string())).get());
    EXPECT_EQ(a->bundlePath().str(), fs::canonical(path).string());
    EXPECT_FALSE(Bundle::bundleWithPath(String((*root_ / "Missing.bundle").string())));
    EXPECT_FALSE(Bundle::bundleWithPath(String((path / "Contents/Info.plist").string()))); // not a folder
    EXPECT_EQ(Bundle::bundleWithIdentifier("com.example.fixture").get(), a.get());
    EXPECT_FALSE(Bundle::bundleWithIdentifier("com.example.none"));
}

TEST_F(BundleTest, InfoDictionaryAndPaths)
{
    Ref<Bundle> b = Bundle::bundleWithPath(String((*root_ / "Fixture.bundle").string()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bundleIdentifier(), "com.example.fixture");
    EXPECT_EQ(b->objectForInfoDictionaryKey("CFBundleVersion").integerValue(), 12);
    EXPECT_EQ(b->infoDictionary()->count(), 4u);
    // The property list says just "Fixture"; the platform folder and the .so ending are added by
    // the lookup.
    EXPECT_EQ(b->executablePath().str(), b->bundlePath().str() + "/Contents/Linux/Fixture.so");
    EXPECT_EQ(b->resourcePath().str(), b->bundlePath().str() + "/Contents/Resources");
    EXPECT_EQ(b->builtInPlugInsPath().str(), b->bundlePath().str() + "/Contents/PlugIns");

    Ref<Bundle> main = Bundle::mainBundle();
    ASSERT_TRUE(main);
    // Ties the test to the name of the program it is linked into: renaming that binary makes this
    // fail.
    EXPECT_EQ(fs::path(main->executablePath().str()).filename(), "fnd_tests");
    EXPECT_TRUE(main->isLoaded());
}

TEST_F(BundleTest, LoadRegistersTheModulesClass)
{
    Ref<Bundle> b = Bundle::bundleWithPath(String((*root_ / "Fixture.bundle").string()));
    ASSERT_TRUE(b);
    // A module loads once per process: a repeated run finds it loaded.
    if (!b->isLoaded())
        EXPECT_FALSE(ClassRegistry::shared().classNamed("FixturePrincipal")) << "registered before load";
    Ref<Error> error;
    ASSERT_TRUE(b->load(&error)) << (error ? error->localizedDescription().str() : "");
    EXPECT_TRUE(b->isLoaded());
    EXPECT_TRUE(b->load()); // once only
    const ClassInfo* cls = b->principalClass(); // the module's first class: no NSPrincipalClass
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->name(), "FixturePrincipal");
    // Attribution goes by the module a class came from. The fixture's class leads back to this
    // bundle, while Bundle itself, linked into the test program, leads to the main bundle.
    EXPECT_EQ(Bundle::bundleForClass(*cls).get(), b.get());
    EXPECT_TRUE(cls->createInstance());
    EXPECT_EQ(Bundle::bundleForClass(Bundle::staticClass()).get(), Bundle::mainBundle().get());
    EXPECT_NE(b->description().str().find("(loaded)"), std::string::npos);
}

TEST_F(BundleTest, PrincipalClassByName)
{
    // A second bundle whose module is a link to the first one's: dlopen gives
    // the loaded module again, and NSPrincipalClass names the class.
    fs::path bundle = *root_ / "Named.bundle";
    // Needed because create_symlink fails if the link is already there. Removing the folder
    // deletes the link and not the module it points to.
    fs::remove_all(bundle); // made afresh by each run
    writeInfo(bundle, Dictionary::create({ { Value("CFBundleExecutable"), Value("Named") },
        { Value("NSPrincipalClass"), Value("FixturePrincipal") } }));
    fs::create_directories(bundle / "Contents/Linux");
    fs::create_symlink(*root_ / "Fixture.bundle/Contents/Linux/Fixture.so", bundle / "Contents/Linux/Named.so");
    tidyModes(bundle);
    Ref<Bundle> b = Bundle::bundleWithPath(String(bundle.string()));
    ASSERT_TRUE(b);
    // No load() comes before this, so when the test runs alone the class can be found only if
    // principalClass loads the module itself.
    const ClassInfo* cls = b->principalClass();
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->name(), "FixturePrincipal");
}

TEST_F(BundleTest, RefusesModulesOthersCanWrite)
{
    // Write access to a folder is enough to replace what lies in it, so the two folder cases must
    // be refused although the module itself has mode 0644.
    const struct {
        const char* label;
        const char* name;
        fs::path relative; // what is made writable by everyone
    } cases[] = {
        { "writable module", "WritableFile", "Contents/Linux/WritableFile.so" },
        { "writable code folder", "WritableFolder", "Contents/Linux" },
        { "writable bundle folder", "WritableRoot", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::path bundle = *root_ / (std::string(c.name) + ".bundle");
        fs::remove_all(bundle); // made afresh by each run
        writeInfo(bundle, Dictionary::create({ { Value("CFBundleExecutable"), Value(c.name) } }));
        fs::create_directories(bundle / "Contents/Linux");
        // A real copy, not a link, so that the mode and folders under test are this bundle's own.
        // It fails on an existing target, hence the removal above.
        fs::copy_file(FND_TEST_BUNDLE_MODULE, bundle / "Contents/Linux" / (std::string(c.name) + ".so"));
        tidyModes(bundle);
        // Must follow tidyModes, which would take the added bits away again. For the empty
        // relative path the target is the bundle folder itself.
        fs::permissions(bundle / c.relative, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
        Ref<Bundle> b = Bundle::bundleWithPath(String(bundle.string()));
        ASSERT_TRUE(b);
        Ref<Error> error;
        EXPECT_FALSE(b->load(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error->code(), 3584);
        EXPECT_NE(error->localizedDescription().str().find("writable by group or others"), std::string::npos);
        EXPECT_FALSE(b->isLoaded());
        // Asking for the class must not get round the refusal by loading the module after all.
        EXPECT_FALSE(b->principalClass());
    }
    // No module at all.
    fs::path bare = *root_ / "Bare.bundle";
    writeInfo(bare, Dictionary::create({ { Value("CFBundleExecutable"), Value("Bare") } }));
    Ref<Error> error;
    // A bundle without its module can still be opened; the failure appears only on load, with a
    // different code from the refusal above.
    EXPECT_FALSE(Bundle::bundleWithPath(String(bare.string()))->load(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
}

TEST_F(BundleTest, PathForResource)
{
    Ref<Bundle> b = Bundle::bundleWithPath(String((*root_ / "Fixture.bundle").string()));
    ASSERT_TRUE(b);
    std::string resources = b->resourcePath().str();
    // Stays in force to the end of the test, except inside the German block.
    LanguageScope language("fr");
    EXPECT_EQ(b->pathForResource("Server", "").str(), resources + "/Server");
    // The ending may be given on its own or as part of the name; both forms must find the same
    // file.
    EXPECT_EQ(b->pathForResource("Top", "txt").str(), resources + "/Top.txt");
    EXPECT_EQ(b->pathForResource("Top.txt", "").str(), resources + "/Top.txt");
    EXPECT_EQ(b->pathForResource("Nested", "dat", "sub").str(), resources + "/sub/Nested.dat");
    EXPECT_EQ(b->pathForResource("Greeting", "txt").str(), resources + "/fr.lproj/Greeting.txt");
    EXPECT_EQ(b->pathForResource("Missing", "txt").str(), "");
    // Contents/Info.plist does exist, so these two lookups come back empty only because the path
    // leaves Resources, once through the name and once through the folder argument.
    EXPECT_EQ(b->pathForResource("../Info", "plist").str(), ""); // outside Resources
    EXPECT_EQ(b->pathForResource("Info", "plist", "..").str(), "");
    {
        // The bundle has no German folder, so the lookup falls back to English, its development
        // region.
        LanguageScope german("de_DE");
        EXPECT_EQ(b->pathForResource("Greeting", "txt").str(), resources + "/en.lproj/Greeting.txt");
    }
    EXPECT_EQ(b->localizations()->count(), 2u);
    // The German scope has ended and restored "fr", so French comes first again.
    EXPECT_EQ(b->preferredLocalizations()->objectAtIndex(0).asString(), "fr");
}

TEST_F(BundleTest, LocalizedStrings)
{
    Ref<Bundle> b = Bundle::bundleWithPath(String((*root_ / "Fixture.bundle").string()));
    ASSERT_TRUE(b);
    LanguageScope language("fr");
    EXPECT_EQ(b->localizedStringForKey("hello", "", "").str(), "Bonjour à tous"); // UTF-16 table
    // A key that is not found comes back as itself, unless the caller gives a fallback text as on
    // the next line.
    EXPECT_EQ(b->localizedStringForKey("missing.key", "", "").str(), "missing.key");
    EXPECT_EQ(b->localizedStringForKey("missing.key", "Fallback", "").str(), "Fallback");
    // The French folder has no such table, so the English one answers even though French is
    // preferred.
    EXPECT_EQ(b->localizedStringForKey("colour", "", "Other").str(), "Colour"); // only in en.lproj
    EXPECT_EQ(b->localizedStringForKey("colour", "", "NoSuchTable").str(), "colour");
    EXPECT_EQ(b->localizedStringForKey("x", "", "../Other").str(), "x");
}

TEST(BundleLanguages, FromTheEnvironment)
{
    // All four are cleared first, so that settings of the machine running the test cannot affect
    // the results.
    const char* saved[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::vector<std::pair<std::string, std::optional<std::string>>> old;
    for (const char* name : saved) {
        const char* v = std::getenv(name);
        // The value is copied before the variable is removed, and an empty optional records that
        // it was not set at all.
        old.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(name);
    }
    ::setenv("LANG", "pt_BR.UTF-8", 1);
    // The encoding is dropped and the plain language is added after the regional one, so
    // pt_BR.UTF-8 gives pt_BR and then pt.
    std::vector<String> languages = Bundle::preferredLanguages();
    ASSERT_EQ(languages.size(), 2u);
    EXPECT_EQ(languages[0], "pt_BR");
    EXPECT_EQ(languages[1], "pt");
    ::setenv("LANGUAGE", "de:fr_CA", 1);
    // LANGUAGE wins while LANG is still set: no Portuguese entry appears. Its colon-separated list
    // keeps its order, and only fr_CA has a region to strip, which makes three entries.
    languages = Bundle::preferredLanguages();
    ASSERT_EQ(languages.size(), 3u);
    EXPECT_EQ(languages[0], "de");
    EXPECT_EQ(languages[1], "fr_CA");
    EXPECT_EQ(languages[2], "fr");
    ::unsetenv("LANGUAGE");
    ::setenv("LANG", "C", 1);
    // The C locale names no language, so the list is empty and no default is put in.
    EXPECT_TRUE(Bundle::preferredLanguages().empty());
    // Variables that were unset before are removed again, so later tests find the environment as
    // it was.
    for (const auto& [name, value] : old) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}
