// FileManager: making folders and files, links, listings, the error paths of
// copy, move and remove (each error names its path), whole-tree copies and
// moves (also across file systems), standard folders, and use from two threads.

#include "fnd/FileManager.hpp"

#include "FilesTestSupport.hpp"

#include "fnd/Error.hpp"
#include "fnd/Path.hpp"
#include "fnd/UserDefaults.hpp"

#include <gtest/gtest.h>

using namespace fnd;
using filestest::FilesTestFolder;
using filestest::fm;

namespace {

// Lets a test write its attributes as brace pairs right inside the call, with each key and value
// wrapped in Value by the caller.
Ref<Dictionary> fmTestAttributes(std::initializer_list<std::pair<Value, Value>> entries)
{
    return Dictionary::create(entries);
}

// The error's errno and path.
std::pair<int64_t, std::string> fmTestFault(const Ref<Error>& error)
{
    // A call that fails without filling in its error ends up here. The pair holds 0, which equals
    // none of the errno values the tests expect, so the comparison fails with readable text
    // instead of dereferencing null.
    if (!error)
        return { 0, "(no error)" };
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so need a void
    // function. An error of another domain fails the test, yet its code and path are still
    // reported.
    EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
    return { error->code(), error->userInfo()->objectForKey(Value(NSFilePathErrorKey)).asString().str() };
}

mode_t fmTestMode(const std::string& path)
{
    // Zeroed first, so a path that lstat cannot read gives mode 0, which matches none of the modes
    // expected here. lstat looks at a link itself, not at its target. The mask drops the file type
    // and keeps the permission, setuid, setgid and sticky bits.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(FileManager, CreateDirectoryWithIntermediatesAndExactPermissions)
{
    FilesTestFolder dir;
    mode_t old = ::umask(077); // the permissions given must win over the umask
    Ref<Error> error;
    // Under umask 077 a plain mkdir with 0750 would give 0700, so the 0750 checked below shows
    // that the mode is set exactly, on the intermediate folders as well as on the last one. The
    // umask belongs to the whole process, so it is put back before the first ASSERT that could
    // leave the test.
    bool made = fm().createDirectoryAtPath(String(dir / "a/b/c"), true,
        fmTestAttributes({ { Value(NSFilePosixPermissions), Value(0750) } }), &error);
    ::umask(old);
    ASSERT_TRUE(made) << fmTestFault(error).second;
    for (const char* folder : { "a", "a/b", "a/b/c" })
        EXPECT_EQ(fmTestMode(dir / folder), 0750u) << folder;
    bool isDirectory = false;
    EXPECT_TRUE(fm().fileExistsAtPath(String(dir / "a/b/c"), &isDirectory));
    EXPECT_TRUE(isDirectory);
    // An existing folder is fine with intermediates, an error without.
    EXPECT_TRUE(fm().createDirectoryAtPath(String(dir / "a/b"), true));
    EXPECT_FALSE(fm().createDirectoryAtPath(String(dir / "a/b"), false, nullptr, &error));
    // The same error variable serves all three failures. Each expects a different path, so a value
    // left from the call before could not pass.
    EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(EEXIST), dir / "a/b"));
    // A missing parent without intermediates, a file in the way with them.
    EXPECT_FALSE(fm().createDirectoryAtPath(String(dir / "x/y"), false, nullptr, &error));
    // The path named is the folder asked for, not its missing parent x.
    EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(ENOENT), dir / "x/y"));
    filestest::writeText(dir / "file", "x");
    EXPECT_FALSE(fm().createDirectoryAtPath(String(dir / "file/sub"), true, nullptr, &error));
    // With intermediates the path named is the component that blocks the way, not the full path
    // asked for.
    EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(ENOTDIR), dir / "file"));
}

TEST(FileManager, CreateFileReplacesAndListsInOrder)
{
    FilesTestFolder dir;
    Ref<Data> first = Data::create("first", 5);
    ASSERT_TRUE(fm().createFileAtPath(String(dir / "b.txt"), first));
    ASSERT_TRUE(fm().createFileAtPath(String(dir / "b.txt"), Data::create("second!", 7)));
    EXPECT_EQ(filestest::readText(dir / "b.txt"), "second!");
    // Null contents make an empty file. readText also answers "" for a file that is missing, so it
    // is this ASSERT and the listing below that show the file exists.
    ASSERT_TRUE(fm().createFileAtPath(String(dir / "a"), nullptr));
    EXPECT_EQ(filestest::readText(dir / "a"), "");
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "C"), false));

    Ref<Array> names = fm().contentsOfDirectoryAtPath(String(dir.path()));
    ASSERT_TRUE(names);
    // In byte order 'C' (0x43) comes before 'a' (0x61); an order that ignores case would give
    // a,b.txt,C.
    EXPECT_EQ(names->componentsJoinedByString(","), "C,a,b.txt"); // byte order, no atomic-write leftovers

    Ref<Error> error;
    EXPECT_FALSE(fm().contentsOfDirectoryAtPath(String(dir / "a"), &error));
    EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(ENOTDIR), dir / "a"));
    EXPECT_FALSE(fm().createFileAtPath(String(dir / "missing/f"), first, nullptr, &error));
    EXPECT_EQ(fmTestFault(error).first, ENOENT);
}

TEST(FileManager, AccessTests)
{
    FilesTestFolder dir;
    filestest::writeText(dir / "tool", "#!/bin/sh\n");
    filestest::writeText(dir / "text", "t");
    ::chmod((dir / "tool").c_str(), 0755);
    ::chmod((dir / "text").c_str(), 0644);
    EXPECT_TRUE(fm().isExecutableFileAtPath(String(dir / "tool")));
    EXPECT_FALSE(fm().isExecutableFileAtPath(String(dir / "text"))); // no x bit: not even for root
    EXPECT_TRUE(fm().isReadableFileAtPath(String(dir / "text")));
    EXPECT_TRUE(fm().isWritableFileAtPath(String(dir / "text")));
    EXPECT_FALSE(fm().isReadableFileAtPath(String(dir / "missing")));
    // An empty path is answered with false, not treated as the current folder.
    EXPECT_FALSE(fm().fileExistsAtPath(String()));
}

TEST(FileManager, SymbolicLinks)
{
    FilesTestFolder dir;
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "target"), false));
    // The target is stored as the text given. Being relative, it is resolved from the folder that
    // holds the link, not from the working directory.
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "link"), String("target")));
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "dangling"), String("nowhere")));
    EXPECT_EQ(fm().destinationOfSymbolicLinkAtPath(String(dir / "link")), "target");
    bool isDirectory = false;
    EXPECT_TRUE(fm().fileExistsAtPath(String(dir / "link"), &isDirectory)); // followed
    EXPECT_TRUE(isDirectory);
    // The link itself is there, but following it leads to nothing, so the answer is false.
    EXPECT_FALSE(fm().fileExistsAtPath(String(dir / "dangling")));

    Ref<Error> error;
    // An item that is no link answers the empty string, so only the error tells why; EINVAL is
    // also what readlink reports for this.
    EXPECT_EQ(fm().destinationOfSymbolicLinkAtPath(String(dir / "target"), &error), "");
    EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(EINVAL), dir / "target"));
    // The existing link points to a folder. It must be neither replaced nor followed, which would
    // put the new link inside target.
    EXPECT_FALSE(fm().createSymbolicLinkAtPath(String(dir / "link"), String("other"), &error));
    EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(EEXIST), dir / "link"));
}

TEST(FileManager, CopyMoveRemoveErrorsNameThePath)
{
    FilesTestFolder dir;
    filestest::writeText(dir / "file", "data");
    filestest::writeText(dir / "other", "keep");
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "tree/sub"), true));
    const std::string missing = dir / "missing";
    // One row per failing call, with the errno and the path its error must carry. A missing source
    // is named itself; the other rows name the destination. That tells the ENOENT of a missing
    // source from the ENOENT of a missing destination folder. The move rows matter because a bare
    // rename would silently replace an existing file.
    const struct {
        const char* label;
        std::function<bool(Ref<Error>*)> call;
        int64_t code;
        std::string path;
    } cases[] = {
        { "copy missing source", [&](Ref<Error>* e) { return fm().copyItemAtPath(String(missing), String(dir / "c"), e); },
            ENOENT, missing },
        { "move missing source", [&](Ref<Error>* e) { return fm().moveItemAtPath(String(missing), String(dir / "m"), e); },
            ENOENT, missing },
        { "remove missing", [&](Ref<Error>* e) { return fm().removeItemAtPath(String(missing), e); }, ENOENT, missing },
        { "copy onto existing", [&](Ref<Error>* e) { return fm().copyItemAtPath(String(dir / "file"), String(dir / "other"), e); },
            EEXIST, dir / "other" },
        { "move onto existing", [&](Ref<Error>* e) { return fm().moveItemAtPath(String(dir / "file"), String(dir / "other"), e); },
            EEXIST, dir / "other" },
        { "move folder onto existing folder",
            [&](Ref<Error>* e) { return fm().moveItemAtPath(String(dir / "tree/sub"), String(dir / "tree"), e); }, EEXIST,
            dir / "tree" },
        { "copy into missing folder",
            [&](Ref<Error>* e) { return fm().copyItemAtPath(String(dir / "file"), String(dir / "none/file"), e); }, ENOENT,
            dir / "none/file" },
        { "copy folder into itself",
            [&](Ref<Error>* e) { return fm().copyItemAtPath(String(dir / "tree"), String(dir / "tree/sub/again"), e); },
            EINVAL, dir / "tree/sub/again" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh for each row, so a call that fails without setting an error cannot pass with the
        // one from the row before.
        Ref<Error> error;
        EXPECT_FALSE(c.call(&error));
        EXPECT_EQ(fmTestFault(error), std::make_pair(c.code, c.path));
    }
    // Nothing was lost or half-made.
    EXPECT_EQ(filestest::readText(dir / "other"), "keep");
    EXPECT_EQ(filestest::readText(dir / "file"), "data");
    // Copying a folder into itself must be refused before anything is made, or the copy would go
    // on to meet its own output.
    EXPECT_FALSE(std::filesystem::exists(dir / "tree/sub/again"));
}

TEST(FileManager, CopyKeepsTreeModesDatesLinksAndFlags)
{
    FilesTestFolder dir;
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "src/inner"), true));
    filestest::writeText(dir / "src/inner/file", "payload");
    ::chmod((dir / "src/inner/file").c_str(), 0604);
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "src/link"), String("inner/file")));
    // The half second is there on purpose: a copy that kept whole seconds only would be 0.5 off,
    // far beyond the 1e-6 allowed below.
    const Date stamp(100000000.5);
    // Set after the text is written, because writing the file would change its modification date
    // again.
    ASSERT_TRUE(fm().setAttributes(*fmTestAttributes({ { Value(NSFileModificationDate), Value(stamp) },
                                       { Value(NSFileExtensionHidden), Value(true) } }),
        String(dir / "src/inner/file")));
    ::chmod((dir / "src/inner").c_str(), 0555); // a read-only folder is copied as one

    Ref<Error> error;
    // Without privilege nothing can be created inside a 0555 folder, so the copy has to fill
    // dst/inner before it takes the write permission away.
    ASSERT_TRUE(fm().copyItemAtPath(String(dir / "src"), String(dir / "dst"), &error)) << fmTestFault(error).second;
    EXPECT_EQ(filestest::readText(dir / "dst/inner/file"), "payload");
    // 0604 differs from what a new file usually gets, such as 0644 from 0666 under umask 022, so a
    // match means the mode was carried over.
    EXPECT_EQ(fmTestMode(dir / "dst/inner/file"), 0604u);
    EXPECT_EQ(fmTestMode(dir / "dst/inner"), 0555u);
    // The link is copied as a link with its text unchanged, so the relative target now leads to
    // the file inside dst.
    EXPECT_EQ(fm().destinationOfSymbolicLinkAtPath(String(dir / "dst/link")), "inner/file");
    Ref<Dictionary> copied = fm().attributesOfItemAtPath(String(dir / "dst/inner/file"));
    ASSERT_TRUE(copied);
    EXPECT_NEAR(copied->objectForKey(Value(NSFileModificationDate)).date().timeIntervalSinceReferenceDate(),
        stamp.timeIntervalSinceReferenceDate(), 1e-6);
    EXPECT_TRUE(copied->objectForKey(Value(NSFileExtensionHidden)).boolValue());
}

TEST(FileManager, MoveKeepsTheItemAndRemoveNeverFollowsLinks)
{
    FilesTestFolder dir;
    filestest::writeText(dir / "file", "x");
    struct stat before {};
    ::stat((dir / "file").c_str(), &before);
    ASSERT_TRUE(fm().moveItemAtPath(String(dir / "file"), String(dir / "moved")));
    struct stat after {};
    ::stat((dir / "moved").c_str(), &after);
    // Both names are in one folder and so on one file system, where a rename keeps the inode
    // number.
    EXPECT_EQ(before.st_ino, after.st_ino); // renamed, not copied
    EXPECT_FALSE(fm().fileExistsAtPath(String(dir / "file")));

    // A tree holding links to a folder outside it: only the tree goes.
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "outside"), false));
    filestest::writeText(dir / "outside/precious", "keep");
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "doomed/deep/er"), true));
    // An absolute target, so the link really leads out of the tree. A removal that went through it
    // would delete precious.
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "doomed/deep/to-outside"), String(dir / "outside")));
    Ref<Error> error;
    ASSERT_TRUE(fm().removeItemAtPath(String(dir / "doomed"), &error)) << fmTestFault(error).second;
    EXPECT_FALSE(std::filesystem::exists(dir / "doomed"));
    EXPECT_EQ(filestest::readText(dir / "outside/precious"), "keep");
    // A link given directly is removed itself.
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "link"), String(dir / "outside")));
    ASSERT_TRUE(fm().removeItemAtPath(String(dir / "link")));
    // Checked by its real path, as the link is gone by now.
    EXPECT_TRUE(std::filesystem::exists(dir / "outside/precious"));
}

TEST(FileManager, MoveAcrossFileSystemsCopiesThenRemoves)
{
    FilesTestFolder dir;
    const std::string mount = dir / "mnt";
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "tree/sub"), true));
    filestest::writeText(dir / "tree/sub/file", "across");
    filestest::writeText(dir / "blocker", "b");
    // The mount is visible only to the thread that runs this body, so every check on it has to be
    // made inside. A failing ASSERT leaves just the body; the test then goes on below.
    std::string why = filestest::withPrivateMount("tmpfs", mount, [&] {
        Ref<Error> error;
        // rename cannot cross file systems (it fails with EXDEV), so the tree must be copied in
        // full before the source is removed.
        ASSERT_TRUE(fm().moveItemAtPath(String(dir / "tree"), String(mount + "/tree"), &error)) << fmTestFault(error).second;
        EXPECT_EQ(filestest::readText(mount + "/tree/sub/file"), "across");
        EXPECT_FALSE(fm().fileExistsAtPath(String(dir / "tree")));
        // Onto an existing item on the other file system: refused, nothing lost.
        filestest::writeText(mount + "/blocker", "there");
        EXPECT_FALSE(fm().moveItemAtPath(String(dir / "blocker"), String(mount + "/blocker"), &error));
        EXPECT_EQ(fmTestFault(error), std::make_pair(int64_t(EEXIST), mount + "/blocker"));
        EXPECT_EQ(filestest::readText(dir / "blocker"), "b");
    });
    // A non-empty reason means the body never ran and nothing was checked, so the test counts as
    // skipped, not passed.
    if (!why.empty())
        GTEST_SKIP() << why;
}

TEST(FileManager, StandardFolders)
{
    // The variables read in this test must be set before it starts, since a std::string cannot be
    // built from a null pointer.
    const std::string local = std::getenv("FND_LOCAL_ROOT");
    auto joined = [](SearchDirectory d, SearchDomain domain) { return searchPaths(d, domain)->componentsJoinedByString("|").str(); };
    // All lists the user's folder first and the local one after it.
    EXPECT_EQ(joined(SearchDirectory::Caches, SearchDomain::All), std::string(std::getenv("XDG_CACHE_HOME")) + "|" + local + "/cache");
    EXPECT_EQ(joined(SearchDirectory::ApplicationSupport, SearchDomain::User), std::getenv("XDG_DATA_HOME"));
    EXPECT_EQ(joined(SearchDirectory::Preferences, SearchDomain::Local), local + "/etc");
    // Desktop has no local counterpart, so All gives a single path.
    EXPECT_EQ(joined(SearchDirectory::Desktop, SearchDomain::All), std::string(std::getenv("HOME")) + "/Desktop");
    EXPECT_EQ(joined(SearchDirectory::Documents, SearchDomain::User), std::string(std::getenv("HOME")) + "/Documents");
    // Defaults live in the user's preferences folder.
    EXPECT_EQ(UserDefaults::defaultsFolder().str(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/fnd-defaults");

    {
        // Unset (or relative) variables fall back to the usual places.
        filestest::ScopedVariable noRoot("FND_LOCAL_ROOT", nullptr);
        // A relative value counts as unset, so the cache folder falls back to .cache under HOME.
        filestest::ScopedVariable relative("XDG_CACHE_HOME", "relative/cache");
        // The same question as above now has another answer, so the variables have to be read at
        // each call and not remembered. Both are restored when the block ends, before the checks
        // that follow it.
        EXPECT_EQ(joined(SearchDirectory::Caches, SearchDomain::All), std::string(std::getenv("HOME")) + "/.cache|/var/cache");
        EXPECT_EQ(joined(SearchDirectory::ApplicationSupport, SearchDomain::Local), "/usr/local/share");
        EXPECT_EQ(joined(SearchDirectory::Preferences, SearchDomain::Local), "/etc/xdg");
    }
    EXPECT_EQ(fm().homeDirectory().str(), std::getenv("HOME"));
    EXPECT_EQ(fm().temporaryDirectory().str(), std::getenv("TMPDIR"));
    filestest::ScopedVariable noTmp("TMPDIR", nullptr);
    // Without TMPDIR the runtime folder is the next choice.
    EXPECT_EQ(fm().temporaryDirectory().str(), std::getenv("XDG_RUNTIME_DIR"));
}

TEST(FileManager, SharedFromTwoThreads)
{
    FilesTestFolder dir;
    // Each round works on names of its own, such as t0-0 and t1-0, so the threads share the
    // manager and the parent folder but never an item.
    auto work = [&](int t) {
        for (int i = 0; i < 20; ++i) {
            std::string base = dir / ("t" + std::to_string(t) + "-" + std::to_string(i));
            ASSERT_TRUE(fm().createDirectoryAtPath(String(base + "/a/b"), true));
            ASSERT_TRUE(fm().createFileAtPath(String(base + "/a/b/f"), Data::create("abc", 3)));
            ASSERT_TRUE(fm().attributesOfItemAtPath(String(base + "/a/b/f")));
            ASSERT_TRUE(fm().copyItemAtPath(String(base), String(base + "-copy")));
            // Three entries: a, a/b and a/b/f. The folder asked about is not counted.
            ASSERT_EQ(fm().subpathsOfDirectoryAtPath(String(base + "-copy"))->count(), 3u);
            ASSERT_TRUE(fm().moveItemAtPath(String(base + "-copy"), String(base + "-moved")));
            ASSERT_TRUE(fm().removeItemAtPath(String(base + "-moved")));
            ASSERT_TRUE(fm().removeItemAtPath(String(base)));
        }
    };
    std::thread other(work, 1);
    // The calling thread does the other half of the work, so two threads run at once.
    work(0);
    other.join();
    // Only meaningful after the join. Each round removes all it made, so anything counted here is
    // a leftover, including a stray file from an atomic write.
    EXPECT_EQ(fm().contentsOfDirectoryAtPath(String(dir.path()))->count(), 0u);
}
