// String utilities: unique strings, marked stretches, trailing counts, path
// helpers and link resolution.

#include "helvick/strings/NSStringUtilities.hpp"

#include "fnd/Geometry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

TEST(NSStringUtilities, UniqueStrings)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto unique = NSStringUtilities::universallyUniqueString();
        ASSERT_TRUE(unique);
        EXPECT_EQ(unique->length(), NSStringUtilities::universallyUniqueStringLength());
        // insert reports false in second when the text was already in the set, so a single repeat
        // in 200 fails the test.
        EXPECT_TRUE(seen.insert(unique->str()).second);
    }
    auto forFiles = NSStringUtilities::universallyUniqueStringForFileNames();
    ASSERT_TRUE(forFiles);
    // A '/' would split the text into two path components.
    EXPECT_EQ(forFiles->str().find('/'), std::string::npos);
    auto alnum = NSStringUtilities::pseudoUniversallyUniqueAlphaNumericString();
    ASSERT_TRUE(alnum);
    EXPECT_EQ(alnum->length(), 22u);
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : alnum->str())
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << alnum->str();
}

TEST(NSStringUtilities, MarkedStretches)
{
    // The range takes in both markers: "%%b%%" starts at 1 and is 5 long.
    EXPECT_EQ(NSStringUtilities::rangeOfStringSurroundedBy("a%%b%%c", "%%"), fnd::makeRange(1, 5));
    // An opening marker without a closing one is not a match.
    EXPECT_FALSE(NSStringUtilities::rangeOfStringSurroundedBy("a%%b", "%%").found());
    EXPECT_FALSE(NSStringUtilities::rangeOfStringSurroundedBy("abc", "%%").found());
    // The second marker is searched to the end of the text, past the given range.
    EXPECT_EQ(NSStringUtilities::rangeOfStringSurroundedBy("$a$b", "$", fnd::makeRange(0, 2)), fnd::makeRange(0, 3));
    // The range may reach past the end of the text. Its search starts at the last "$", which then
    // has no partner.
    EXPECT_FALSE(NSStringUtilities::rangeOfStringSurroundedBy("$a$", "$", fnd::makeRange(2, 9)).found());
    // The search goes on behind each closing marker, so the space between the pairs is not taken
    // for a third stretch. The last "$" stands alone and is dropped.
    auto all = NSStringUtilities::rangesOfStringsSurroundedBy("$x$ $yy$ $", "$");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->count(), 2u);
    EXPECT_EQ(all->objectAtIndex(0).asString(), "{0, 3}");
    EXPECT_EQ(all->objectAtIndex(1).asString(), "{4, 4}");
    // No match gives no array, not an empty one.
    EXPECT_FALSE(NSStringUtilities::rangesOfStringsSurroundedBy("none", "$"));
    // Matches do not overlap: they are found at 0 and 2, where overlapping ones would also include
    // 1.
    auto occurrences = NSStringUtilities::rangesOfString("aaaa", "aa");
    ASSERT_TRUE(occurrences);
    EXPECT_EQ(occurrences->count(), 2u);
    EXPECT_FALSE(NSStringUtilities::rangesOfString("abc", "x"));
}

TEST(NSStringUtilities, TrailingCounts)
{
    // A positive count is raised and the extension stays in place. Without a count "_1" is added,
    // and a trailing 0 is no count, so "a_0.txt" becomes "a_0_1.txt".
    const std::pair<const char*, const char*> cases[] = {
        { "photo.jpg", "photo_1.jpg" }, { "photo_1.jpg", "photo_2.jpg" }, { "notes", "notes_1" },
        { "a_9", "a_10" }, { "a_0.txt", "a_0_1.txt" }, { "x_y", "x_y_1" },
    };
    for (const auto& [from, to] : cases)
        EXPECT_EQ(NSStringUtilities::stringByIncrementingTrailingCountWithDelimiter(from, "_"), to) << from;
    fnd::Range r;
    EXPECT_EQ(NSStringUtilities::getTrailingCountWithDelimiter("take_12", "_", &r), 12u);
    // The range covers the delimiter as well as the digits: "_12" starts at 4 and is 3 long.
    EXPECT_EQ(r, fnd::makeRange(4, 3));
    EXPECT_EQ(NSStringUtilities::getTrailingCountWithDelimiter("take_0", "_", &r), 0u);
    // A count of 0 also resets the range, which still held the result of the previous call.
    EXPECT_FALSE(r.found());
    EXPECT_EQ(NSStringUtilities::getTrailingCountWithDelimiter("none", "_", &r), 0u);
    // Only the last nine characters are read.
    EXPECT_EQ(NSStringUtilities::getTrailingCountWithDelimiter("a_1234567890", "_", &r), 234567890u);
    // Ten long: the nine digits read and the one character before them.
    EXPECT_EQ(r, fnd::makeRange(2, 10));
}

TEST(NSStringUtilities, PrefixesAndTrimming)
{
    EXPECT_EQ(NSStringUtilities::stringByRemovingPrefix("foobar", "foo"), "bar");
    EXPECT_EQ(NSStringUtilities::stringByRemovingPrefix("foo", "foo"), "");
    EXPECT_EQ(NSStringUtilities::stringByRemovingPrefix("bar", "foo"), "bar");
    // The slash after the prefix goes too, leaving a relative path.
    EXPECT_EQ(NSStringUtilities::stringByRemovingPathPrefix("/a/b/c", "/a"), "b/c");
    EXPECT_EQ(NSStringUtilities::stringByRemovingPathPrefix("/a", "/a"), "");
    EXPECT_EQ(NSStringUtilities::stringByPrefixingPathComponent("c/d", "/a/b"), "/a/b/c/d");
    // A path that already starts with the prefix is returned unchanged, so prefixing twice does no
    // harm.
    EXPECT_EQ(NSStringUtilities::stringByPrefixingPathComponent("/a/b/c", "/a/b"), "/a/b/c");
    auto ws = fnd::CharacterSet::whitespaceCharacterSet();
    EXPECT_EQ(NSStringUtilities::stringByRemovingTrailingOccurrencesOfCharactersInSet("abc  ", ws.get()), "abc");
    // A text made up only of such characters is kept whole and not emptied.
    EXPECT_EQ(NSStringUtilities::stringByRemovingTrailingOccurrencesOfCharactersInSet("   ", ws.get()), "   ");
    // A null set means there is nothing to trim.
    EXPECT_EQ(NSStringUtilities::stringByRemovingTrailingOccurrencesOfCharactersInSet("ab ", nullptr), "ab ");
    EXPECT_EQ(NSStringUtilities::stringByReplacingOccurancesOfString("a-b-c", "-", "+"), "a+b+c");
    auto extensions = fnd::Array::create({ "jpg", "png" });
    EXPECT_EQ(NSStringUtilities::stringByDeletingPathExtensionInExtensions("a.jpg", *extensions), "a");
    // The extension is compared with case, so "JPG" does not match "jpg".
    EXPECT_EQ(NSStringUtilities::stringByDeletingPathExtensionInExtensions("a.JPG", *extensions), "a.JPG");
    EXPECT_EQ(NSStringUtilities::compareLiteral("a", "b"), fnd::ComparisonResult::Ascending);
    // Digits compare as numbers: 9 is before 10, although '9' sorts after '1'.
    EXPECT_EQ(NSStringUtilities::numericalCaseInsensitiveCompare("x9", "X10"), fnd::ComparisonResult::Ascending);
    EXPECT_EQ(NSStringUtilities::caseInsensitiveLocalizedNumericCompare("x9", "X10"), fnd::ComparisonResult::Ascending);
    EXPECT_TRUE(NSStringUtilities::isCaseInsensitiveEqualToString("Abc", "aBC"));
    auto attributed = NSStringUtilities::stringWithAttributes("hi", fnd::Dictionary::create({ { "k", 1 } }));
    // Read at the last character, which shows that the attribute reaches the end of the text.
    EXPECT_EQ(attributed->attributeAtIndex("k", 1).intValue(), 1);
    // The "." component and the trailing slash are dropped.
    EXPECT_EQ(NSStringUtilities::displayablePathString("/a/./b/"), "/a/b");
}

TEST(NSStringUtilities, ResolvesLinksAsAliases)
{
    namespace fs = std::filesystem;
    // The temporary directory can itself be reached through a link. It is resolved first, or the
    // expected paths would differ from the results in their leading part.
    const fs::path root = fs::canonical(fs::temp_directory_path()) / "helvick-links";
    // Clears what an interrupted run may have left, since creating the link fails when its name is
    // taken.
    fs::remove_all(root);
    fs::create_directories(root / "real" / "inner");
    fs::create_directory_symlink(root / "real", root / "alias");
    const auto s = [](const fs::path& p) { return fnd::String(p.string()); };
    EXPECT_EQ(NSStringUtilities::stringByResolvingSymlinksAndAliasesInPath(s(root / "alias" / "inner")), s(root / "real" / "inner"));
    // A missing tail: the existing part is resolved, the rest kept.
    EXPECT_EQ(NSStringUtilities::stringByResolvingSymlinksAndAliasesInPath(s(root / "alias" / "missing" / "x")),
        s(root / "real" / "missing" / "x"));
    EXPECT_EQ(NSStringUtilities::stringByResolvingSymlinksAndAliasesInPath(""), "");
    // remove_all deletes the link itself and does not follow it.
    fs::remove_all(root);
}
