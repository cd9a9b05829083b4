// System and localization helpers: clock sanity, shipping order, URLs to the
// maker's hosts, strings-table lookup by language order, folder creation.

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/tests/PressmarkTestSupport.hpp"

#include "fnd/CalendarDate.hpp"
#include "fnd/Clock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace fnd;

namespace {

// Date counts seconds from the start of 2001, so years before it come out negative: 2001 gives 180
// days, or 15,552,000 s, while 2000 gives 180 - 365.25 = -185.25 days, the middle of 2000.
Date dateInYear(int year)
{
    // Mid-year, far from any time-zone edge.
    return Date(double(year - 2001) * 365.25 * 86400.0 + 180 * 86400.0);
}

} // namespace

TEST(ISSystemHelpers, ClockBefore2001IsNotReasonable)
{
    // The rows for 2000 and 2001 stand on either side of the limit, so moving it by a year in
    // either direction breaks one of them.
    for (auto [year, reasonable] : { std::pair { 1999, false }, { 2000, false }, { 2001, true }, { 2024, true } }) {
        SCOPED_TRACE(year);
        // ISSystemTimeIsReasonable takes no clock argument, so the manual clock has to be in place
        // before the call and stay alive through it.
        ManualClock clock(dateInYear(year));
        EXPECT_EQ(ISSystemTimeIsReasonable(), reasonable);
    }
}

TEST(ISSystemHelpers, ShippingMethodSortPutsStandardFirst)
{
    // The input is neither in the expected order nor alphabetical. Plain alphabetical sorting
    // would put Standard last, so the expected result needs both the special case for Standard and
    // name order for the other three.
    Ref<Array> names = Array::create({ "Express", "Overnight", "Standard", "Economy" });
    Ref<Array> sorted = names->sortedArrayUsingComparator(
        [](const Value& a, const Value& b) { return ISShippingMethodSort(a, b, nullptr); });
    EXPECT_EQ(sorted->componentsJoinedByString(","), "Standard,Economy,Express,Overnight");
    // Standard compared with itself must be Same. A rule that merely says "Standard comes first"
    // would answer that each copy precedes the other, which is no valid order for a sort.
    EXPECT_EQ(ISShippingMethodSort(Value("Standard"), Value("Standard")), ComparisonResult::Same);
}

TEST(ISSystemHelpers, URLToCorvaneHostHasOneSlashAndRefusesOtherHosts)
{
    // Neither part brings a slash here, so the function has to add one. The next two cases bring
    // one and then two, and the result still has a single slash.
    EXPECT_EQ(ISURLStringWithProtocolToCorvaneHostWithPath("https", "print.corvane.com", "orders/1").value(),
        "https://print.corvane.com/orders/1");
    EXPECT_EQ(ISURLStringWithProtocolToCorvaneHostWithPath("https", "print.corvane.com", "/orders/1").value(),
        "https://print.corvane.com/orders/1");
    EXPECT_EQ(ISURLStringWithProtocolToCorvaneHostWithPath("https", "print.corvane.com/", "/a").value(),
        "https://print.corvane.com/a");
    // The bare domain is accepted as well as a host below it, and the URL still ends in the root
    // slash.
    EXPECT_EQ(ISURLStringWithProtocolToCorvaneHostWithPath("https", "corvane.com", "").value(), "https://corvane.com/");
    // Refusal is an empty result, not a changed URL, so callers must test it before they call
    // value().
    EXPECT_FALSE(ISURLStringWithProtocolToCorvaneHostWithPath("https", "evil.example", "a"));
}

TEST(ISSystemHelpers, FirstMatchingLanguageDecidesTheTranslation)
{
    pmtest::TempFolder folder;
    // The folders follow the framework layout the lookup expects: Info.plist under Contents, and
    // one lproj folder per language under Resources.
    std::string bundle = folder.file("Pressmark.framework");
    pmtest::writeFile(bundle + "/Contents/Info.plist", "{ CFBundleIdentifier = \"com.corvane.Pressmark\"; }");
    pmtest::writeFile(bundle + "/Contents/Resources/fr.lproj/Localizable.strings", "\"Hello\" = \"Bonjour\";\n");
    pmtest::writeFile(bundle + "/Contents/Resources/de.lproj/Localizable.strings",
        "\"Hello\" = \"Hallo\";\n\"Bye\" = \"Tschuess\";\n");
    // "Hello" has a different text in this table than in Localizable.strings, so the answer tells
    // which table was read.
    pmtest::writeFile(bundle + "/Contents/Resources/de.lproj/Other.strings", "\"Hello\" = \"Servus\";\n");
    // Calls that pass a null bundle end up in the framework bundle, and this variable points that
    // at the folder just written.
    pmtest::ScopedEnv path("PRESSMARK_FRAMEWORK_PATH", bundle.c_str());
    // Both languages translate "Hello", so the order in this list alone decides between "Bonjour"
    // and "Hallo".
    pmtest::ScopedEnv languages("LANGUAGE", "fr:de");

    EXPECT_EQ(ISLocalizedStringFromTableInBundle("Hello", "", nullptr), "Bonjour");
    // Missing from French, present in German: the key comes back unchanged.
    EXPECT_EQ(ISLocalizedStringFromTableInBundle("Bye", "", nullptr), "Bye");
    EXPECT_EQ(ISLocalizedStringFromTableInBundle("", "", nullptr), "");
    {
        // The inner setting hides "fr:de" for this block only.
        pmtest::ScopedEnv italian("LANGUAGE", "it");
        // The bundle is fetched here and passed explicitly, so the lookup is tried with a given
        // bundle as well as with a null one.
        Ref<Bundle> own = ISFrameworkBundle();
        ASSERT_TRUE(own);
        EXPECT_EQ(ISLocalizedStringFromTableInBundle("Hello", "Other", own.get()).str(), "Hello"); // no language matches
    }
    {
        pmtest::ScopedEnv german("LANGUAGE", "de");
        // "Servus" comes from Other.strings. "Hallo" here would mean that the table name was
        // ignored.
        EXPECT_EQ(ISLocalizedStringFromTableInBundle("Hello", "Other", nullptr), "Servus");
    }
}

TEST(ISSystemHelpers, CreateDirectoriesMakesMissingFoldersAndAcceptsExistingOnes)
{
    pmtest::TempFolder folder;
    // None of the three levels exists yet, so a single mkdir of the last one would fail.
    std::string deep = folder.file("a/b/c");
    Ref<Dictionary> attributes = Dictionary::create({ { "NSFilePosixPermissions", 0700 } });
    EXPECT_TRUE(ISFNSFileManagerExtensions::createDirectoriesAtPath(String(deep), attributes));
    struct stat info {};
    ASSERT_EQ(::stat(deep.c_str(), &info), 0);
    // The mask drops the file type bits that stat also puts in st_mode and leaves the permissions
    // to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The second call finds the whole path in place and must still report success, so callers need
    // not check for the folder first.
    EXPECT_TRUE(ISFNSFileManagerExtensions::createDirectoriesAtPath(String(deep)));
    pmtest::writeFile(folder.file("file"), "x");
    // A regular file stands where a parent folder is needed, so nothing can be made below it and
    // the call reports failure.
    EXPECT_FALSE(ISFNSFileManagerExtensions::createDirectoriesAtPath(String(folder.file("file/below"))));
}

TEST(ISSystemHelpers, DataDirectoryIsPerUserAndSystemFactsComeFromSettings)
{
    String directory = ISRezIrazuvavDataDirectory();
    EXPECT_TRUE(directory.hasSuffix("/RezIrazuvav"));
    // The expected prefix is read from the environment, so the test run has to define
    // XDG_DATA_HOME.
    EXPECT_TRUE(directory.hasPrefix(String(std::getenv("XDG_DATA_HOME"))));
    EXPECT_EQ(ISTranslationFilePath(), directory + "/versioned-translation.plist");
    // The version is packed with one hexadecimal digit per decimal digit: 10.6.8 becomes 0x10, 6,
    // 8, which is 0x1068.
    EXPECT_EQ(ISOSGetSystemVersion(), 0x1068u);
    // Jaguar is 10.2 and Panther 10.3. Version 10.6.8 is neither of them, yet it counts as later
    // than Panther.
    EXPECT_FALSE(ISOSIsJaguar());
    EXPECT_FALSE(ISOSIsPanther());
    EXPECT_TRUE(ISOSIsPantherOrLater());
    EXPECT_EQ(ISSystemVersion(), "10.6.8");
    EXPECT_EQ(ISNSStringFromBOOL(true), "YES");
}

// Without an application-support folder the data folder is still the user's
// own: never a folder in a shared temporary folder that another user could
// have made first (one standing there open to others is passed over).
TEST(ISSystemHelpers, DataDirectoryWithoutApplicationSupportIsPrivate)
{
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_TRUE(tmp && tmp[0] == '/');
    pmtest::TempFolder folder;
    const std::string shared = folder.path().string();
    ::chmod(shared.c_str(), 0777);
    // The name carries the effective user id, the place a per-user folder would naturally go, and
    // it is occupied before the call.
    const std::string taken = shared + "/RezIrazuvav-" + std::to_string(::geteuid());
    // mkdir applies the umask to its mode, so the chmod that follows is what really opens the
    // folder to everybody.
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    ::chmod(taken.c_str(), 0777);
    // A relative HOME and no XDG folders leave the temporary folder as the place to fall back on.
    pmtest::ScopedEnv home("HOME", "relative-home");
    pmtest::ScopedEnv dataHome("XDG_DATA_HOME", nullptr);
    pmtest::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    pmtest::ScopedEnv temporary("TMPDIR", shared.c_str());
    const std::string directory = ISRezIrazuvavDataDirectory().str();
    ASSERT_FALSE(directory.empty());
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(directory.rfind(shared + "/", 0), 0u) << directory;
    // The folder above the data folder is the one that keeps others out, so the checks below look
    // at it.
    const std::string parent = directory.substr(0, directory.rfind('/'));
    EXPECT_NE(parent, taken) << "a folder open to others was used";
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this place would fail the directory check
    // instead of passing for its target.
    ASSERT_EQ(::lstat(parent.c_str(), &info), 0) << parent;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    // No permission bit may be set for the group or for others. The owner's bits are left open.
    EXPECT_EQ(info.st_mode & 077, 0u) << parent;
}
