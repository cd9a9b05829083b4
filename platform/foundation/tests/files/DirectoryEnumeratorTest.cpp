// DirectoryEnumerator: deep pre-order walk with levels, skipping descendants
// (also before the first entry and on files), links answered but never
// followed, loops through links and bind mounts that end, and the entry's
// attributes.

#include "fnd/FileManager.hpp"

#include "FilesTestSupport.hpp"

#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace fnd;
using filestest::FilesTestFolder;
using filestest::fm;

namespace {

// root/a/x, root/a/y/z, root/b, root/c/d/e
void enumTestTree(const FilesTestFolder& dir)
{
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "root/a/y"), true));
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "root/c/d"), true));
    for (const char* file : { "root/a/x", "root/a/y/z", "root/b", "root/c/d/e" })
        filestest::writeText(dir / file, file);
}

// Every entry as "path@level", skipping the descendants of the named entries.
std::string enumTestWalk(DirectoryEnumerator& walk, std::initializer_list<const char*> skip = {})
{
    std::string out;
    for (Value v = walk.nextObject(); v; v = walk.nextObject()) {
        std::string entry = v.asString().str();
        out += (out.empty() ? "" : " ") + entry + "@" + std::to_string(walk.level());
        for (const char* s : skip)
            if (entry == s)
                walk.skipDescendants();
    }
    return out;
}

} // namespace

TEST(DirectoryEnumerator, DeepWalkInOrderWithLevels)
{
    FilesTestFolder dir;
    enumTestTree(dir);
    Ref<DirectoryEnumerator> walk = fm().enumeratorAtPath(String(dir / "root"));
    ASSERT_TRUE(walk);
    EXPECT_EQ(enumTestWalk(*walk), "a@1 a/x@2 a/y@2 a/y/z@3 b@1 c@1 c/d@2 c/d/e@3");
    EXPECT_FALSE(walk->nextObject()); // stays at the end
    EXPECT_EQ(fm().subpathsOfDirectoryAtPath(String(dir / "root"))->componentsJoinedByString(","),
        "a,a/x,a/y,a/y/z,b,c,c/d,c/d/e");
}

TEST(DirectoryEnumerator, SkipDescendants)
{
    FilesTestFolder dir;
    enumTestTree(dir);
    Ref<DirectoryEnumerator> walk = fm().enumeratorAtPath(String(dir / "root"));
    EXPECT_EQ(enumTestWalk(*walk, { "a/y", "b", "c" }), "a@1 a/x@2 a/y@2 b@1 c@1");

    // Skipping before the first entry, and after every entry, lists the top level only.
    walk = fm().enumeratorAtPath(String(dir / "root"));
    walk->skipDescendants();
    std::string top;
    for (Value v = walk->nextObject(); v; v = walk->nextObject()) {
        top += v.asString().str() + " ";
        walk->skipDescendents();
    }
    EXPECT_EQ(top, "a b c ");
}

TEST(DirectoryEnumerator, LinksAreListedNotFollowedAndLoopsEnd)
{
    FilesTestFolder dir;
    enumTestTree(dir);
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "root/a/loop"), String(dir / "root")));
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "root/up"), String("..")));
    Ref<DirectoryEnumerator> walk = fm().enumeratorAtPath(String(dir / "root"));
    EXPECT_EQ(enumTestWalk(*walk), "a@1 a/loop@2 a/x@2 a/y@2 a/y/z@3 b@1 c@1 c/d@2 c/d/e@3 up@1");

    // The links' own attributes, not their targets'.
    walk = fm().enumeratorAtPath(String(dir / "root"));
    EXPECT_FALSE(walk->fileAttributes()); // before the first entry
    for (Value v = walk->nextObject(); v; v = walk->nextObject()) {
        Ref<Dictionary> a = walk->fileAttributes();
        ASSERT_TRUE(a) << v.asString().str();
        const bool isLink = v.asString() == "a/loop" || v.asString() == "up";
        const bool isFolder = v.asString() == "a" || v.asString() == "a/y" || v.asString() == "c" || v.asString() == "c/d";
        EXPECT_EQ(a->objectForKey(Value(NSFileType)).asString(),
            isLink ? NSFileTypeSymbolicLink : isFolder ? NSFileTypeDirectory : NSFileTypeRegular)
            << v.asString().str();
    }
}

TEST(DirectoryEnumerator, BindMountLoopEnds)
{
    FilesTestFolder dir;
    enumTestTree(dir);
    const std::string inner = dir / "root/a/y/again";
    ASSERT_TRUE(fm().createDirectoryAtPath(String(inner), false));
    // A private tmpfs elsewhere only gives the thread its own namespace; the
    // loop is the root folder bound below itself.
    std::string why = filestest::withPrivateMount("tmpfs", dir / "scratch", [&] {
        ASSERT_EQ(::mount((dir / "root").c_str(), inner.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        Ref<DirectoryEnumerator> walk = fm().enumeratorAtPath(String(dir / "root"));
        // "again" is the root itself: answered, not entered.
        EXPECT_EQ(enumTestWalk(*walk), "a@1 a/x@2 a/y@2 a/y/again@3 a/y/z@3 b@1 c@1 c/d@2 c/d/e@3");
        ::umount2(inner.c_str(), MNT_DETACH);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}

TEST(DirectoryEnumerator, MissingAndNonFolderPaths)
{
    FilesTestFolder dir;
    filestest::writeText(dir / "file", "x");
    EXPECT_FALSE(fm().enumeratorAtPath(String(dir / "missing")));
    Ref<DirectoryEnumerator> walk = fm().enumeratorAtPath(String(dir / "file"));
    ASSERT_TRUE(walk);
    EXPECT_FALSE(walk->nextObject());
    Ref<Error> error;
    EXPECT_FALSE(fm().subpathsOfDirectoryAtPath(String(dir / "missing"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_FALSE(fm().subpathsOfDirectoryAtPath(String(dir / "file"), &error));
    EXPECT_EQ(error->code(), ENOTDIR);
}
