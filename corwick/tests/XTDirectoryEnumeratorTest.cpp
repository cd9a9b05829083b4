// XTDirectoryEnumerator: hidden names, type filters, delegates, recursion
// order, links, copies.

#include "corwick/files/XTDirectoryEnumerator.hpp"

#include "FilesTestFolder.hpp"
#include "fnd/Path.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace {

// Entry paths relative to the test folder, in the order answered.
std::vector<std::string> walk(XTDirectoryEnumerator& enumerator, const FilesTestFolder& folder)
{
    // Reads one enumerator to its end, so a second walk of the same one answers an empty list.
    std::vector<std::string> paths;
    // An empty value converts to false and ends the loop, so the enumerator marks its end with a
    // value that holds nothing.
    while (fnd::Value next = enumerator.nextObject()) {
        auto file = next.as<XTFile>();
        EXPECT_TRUE(file);
        // The extra 1 drops the slash behind the root, which must therefore come without a
        // trailing slash: "/t/r/sub/b" under the root "/t/r" becomes "sub/b".
        paths.push_back(file->path().str().substr(folder.root().size() + 1));
    }
    return paths;
}

// Drops the order for comparisons, because a file system promises no order for the entries of a
// folder.
std::set<std::string> asSet(const std::vector<std::string>& paths)
{
    return { paths.begin(), paths.end() };
}

// Delegate that notes each question it gets and refuses paths with "skip" in them. It derives from
// fnd::Object to be passed as a delegate and from XTFileFilter to answer the protocol.
class RejectingFilter final : public fnd::Object, public XTFileFilter {
public:
    bool isFileOK(const fnd::String& path, bool isDirectory) override
    {
        // Noted before the verdict, so refused entries show up in the list too.
        seen.emplace_back(fnd::path::lastPathComponent(path).str(), isDirectory);
        // Looks at the whole path, not just the last name, so the test folder's own path must not
        // contain "skip".
        return !path.contains("skip");
    }
    std::vector<std::pair<std::string, bool>> seen;
};

} // namespace

TEST(XTDirectoryEnumerator, RefusesWhatItCannotOpen)
{
    FilesTestFolder folder;
    std::string file = folder.file("f");
    // A missing path and a plain file both give a null result, and asking the file object for an
    // enumerator ends the same way.
    EXPECT_FALSE(XTDirectoryEnumerator::create(fnd::String(folder.path("missing"))));
    EXPECT_FALSE(XTDirectoryEnumerator::create(fnd::String(file)));
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(file))->directoryEnumerator());
    // A delegate must answer the filter protocol.
    EXPECT_FALSE(
        XTDirectoryEnumerator::create(fnd::String(folder.root()), fnd::String("x").object()));
}

TEST(XTDirectoryEnumerator, HiddenNamesOnlyWithTheOption)
{
    FilesTestFolder folder;
    folder.file("a");
    folder.file(".hidden");
    folder.file("sub/b");
    auto plain = XTFile::fileWithPath(fnd::String(folder.root()))->directoryEnumerator();
    ASSERT_TRUE(plain);
    // Without recursion "sub" is answered as an entry but "sub/b" is not.
    EXPECT_EQ(asSet(walk(*plain, folder)), (std::set<std::string> { "a", "sub" }));
    EXPECT_FALSE(plain->nextObject()); // finished stays finished

    // Type 0 filters nothing: the files and the folder all come back. The last argument carries
    // the options.
    auto shown = XTDirectoryEnumerator::create(
        fnd::String(folder.root()), nullptr, 0, false, 0, kXTDirectoryEnumeratorShowHidden);
    EXPECT_EQ(asSet(walk(*shown, folder)), (std::set<std::string> { "a", ".hidden", "sub" }));
}

TEST(XTDirectoryEnumerator, TypeFilterKeepsOnlyThatType)
{
    FilesTestFolder folder;
    folder.file("a");
    folder.file("d/inner");
    folder.link("l", folder.path("a"));
    // Each case pairs a type number with the entries expected. Type 9 matches none of the entries
    // here, so it must give an empty set and not act as "no filter".
    const std::pair<int, std::set<std::string>> cases[] = {
        { kXTFileTypeRegular, { "a", "l" } }, // links are followed
        { kXTFileTypeDirectory, { "d" } }, // d/inner is a file
        { 9, {} },
    };
    for (const auto& [type, expected] : cases) {
        SCOPED_TRACE(type);
        // Recursion is on, yet the regular files lack "d/inner": the filter drops the folder "d",
        // and a dropped folder is not entered.
        auto enumerator
            = XTDirectoryEnumerator::create(fnd::String(folder.root()), nullptr, type, true, 1, 0);
        EXPECT_EQ(asSet(walk(*enumerator, folder)), expected);
    }
}

TEST(XTDirectoryEnumerator, DelegateRefusalsAreNotDescendedInto)
{
    FilesTestFolder folder;
    folder.file("keep/x");
    folder.file("skipdir/y");
    folder.file("skipfile");
    auto filter = fnd::make<RejectingFilter>();
    auto enumerator
        = XTDirectoryEnumerator::create(fnd::String(folder.root()), filter, 0, true, 1, 0);
    // The filter has two base classes, so the cast picks its fnd::Object part before the addresses
    // are compared.
    EXPECT_EQ(enumerator->filterDelegate().get(), static_cast<fnd::Object*>(filter.get()));
    EXPECT_EQ(asSet(walk(*enumerator, folder)), (std::set<std::string> { "keep", "keep/x" }));
    std::set<std::pair<std::string, bool>> seen(filter->seen.begin(), filter->seen.end());
    // This set proves that "skipdir" was not entered. The path of "y" contains "skip" and would be
    // refused anyway, so its absence from the answers says little; here it must not even have been
    // asked about.
    EXPECT_EQ(seen,
        (std::set<std::pair<std::string, bool>> {
            { "keep", true }, { "x", false }, { "skipdir", true }, { "skipfile", false } }));
}

TEST(XTDirectoryEnumerator, RecursionModesOrderThePendingFolders)
{
    FilesTestFolder folder;
    folder.file("A/a");
    folder.file("B/b");
    // Recursion is on for all three modes; only the handling of the folders found differs.
    for (int mode : { 0, 1, 5 }) {
        SCOPED_TRACE(mode);
        auto enumerator
            = XTDirectoryEnumerator::create(fnd::String(folder.root()), nullptr, 0, true, mode, 0);
        std::vector<std::string> order = walk(*enumerator, folder);
        if (mode == 5) {
            EXPECT_EQ(order.size(), 2u); // no folder is queued
            continue;
        }
        // Stops here on a wrong size, because the lines below index up to order[3].
        ASSERT_EQ(order.size(), 4u);
        // The top folder comes first, in its own order; then mode 1 reads the
        // folders in the order found, mode 0 the last one found first.
        const std::string& first = order[0];
        // Whether A or B is found first is up to the file system, so the expected tail is built
        // from what was answered. With A first, mode 1 gives A, B, A/a, B/b and mode 0 gives A, B,
        // B/b, A/a.
        const std::string& second = order[1];
        EXPECT_EQ(asSet({ first, second }), (std::set<std::string> { "A", "B" }));
        // Names the one file in each folder: "A" gives "A/a" and "B" gives "B/b".
        auto child = [](const std::string& dir) { return dir + "/" + (dir == "A" ? "a" : "b"); };
        if (mode == 1)
            EXPECT_EQ(std::vector<std::string>({ order[2], order[3] }),
                std::vector<std::string>({ child(first), child(second) }));
        else
            EXPECT_EQ(std::vector<std::string>({ order[2], order[3] }),
                std::vector<std::string>({ child(second), child(first) }));
    }
}

TEST(XTDirectoryEnumerator, LinksToFoldersAreAnsweredButNotFollowed)
{
    FilesTestFolder folder;
    folder.file("tree/real/x");
    folder.file("outside/secret");
    // Points back at its own parent, so following it would lead round in circles.
    folder.link("tree/loop", folder.path("tree"));
    // Leads out of the tree; if it were followed, "tree/out/secret" would be among the answers.
    folder.link("tree/out", folder.path("outside"));
    auto enumerator = XTDirectoryEnumerator::create(fnd::String(folder.path("tree")), true);
    EXPECT_EQ(asSet(walk(*enumerator, folder)),
        (std::set<std::string> { "tree/real", "tree/real/x", "tree/loop", "tree/out" }));
}

TEST(XTDirectoryEnumerator, CopyRestartsInTheCurrentFolder)
{
    FilesTestFolder folder;
    folder.file("one");
    folder.file("two");
    auto enumerator
        = XTDirectoryEnumerator::create(fnd::String(folder.root()), nullptr, kXTFileTypeRegular);
    // Takes one of the two entries before the copy is made, so that a restart can be told from a
    // continuation.
    ASSERT_TRUE(enumerator->nextObject());
    auto copy = fnd::staticRefCast<XTDirectoryEnumerator>(enumerator->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->fileType(), kXTFileTypeRegular);
    // The copy starts over and finds both files, while the original goes on from its place and has
    // one left. The type filter is carried over.
    EXPECT_EQ(copy->allObjects()->count(), 2u);
    EXPECT_EQ(enumerator->allObjects()->count(), 1u);
    EXPECT_EQ(copy->description(),
        fnd::String("XTDirectoryEnumerator, path: " + folder.root() + ", file type: 2"));
}
