// Path text operations; Data bytes, files and atomic writes.

#include "fnd/AtomicFile.hpp"
#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace path = fnd::path;

namespace {
// A new empty folder under the test's home for each run, so that repeated runs
// of one process start from nothing.
std::string newFolderInHome(const char* name)
{
    // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
    // writable buffer, and pattern then holds the real path. A failure answers an empty string,
    // which callers assert against before building paths from it.
    std::string pattern = std::string(std::getenv("HOME")) + "/" + name + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}
} // namespace
using fnd::String;

TEST(Path, TextTable)
{
    // Rows with a tilde build their expected text from the same HOME, so the table holds for
    // whichever user runs it.
    String home(std::getenv("HOME"));
    const struct {
        const char* label;
        String got;
        String expected;
    } cases[] = {
        { "standardize tilde, dot-dot, dot", path::standardize("~/a/../b/./c"), home + "/b/c" },
        { "standardize double and trailing slash", path::standardize("/a//b/"), "/a/b" },
        { "standardize relative keeps ..", path::standardize("a/../b"), "a/../b" },
        { "standardize above root", path::standardize("/../x"), "/x" },
        { "extension", path::pathExtension("a.tar.gz"), "gz" },
        { "no extension", path::pathExtension("/a.b/c"), "" },
        { "dot file", path::pathExtension(".profile"), "" },
        { "last component", path::lastPathComponent("/a/b.txt"), "b.txt" },
        { "last component trailing slash", path::lastPathComponent("/a/b/"), "b" },
        { "last component root", path::lastPathComponent("/"), "/" },
        { "deleting last", path::deletingLastPathComponent("/a/b"), "/a" },
        { "deleting last at root", path::deletingLastPathComponent("/a"), "/" },
        { "deleting last relative", path::deletingLastPathComponent("a"), "" },
        { "deleting extension", path::deletingPathExtension("/x/a.tar.gz"), "/x/a.tar" },
        { "appending", path::appendingPathComponent("a/", "/b"), "a/b" },
        { "appending to root", path::appendingPathComponent("/", "b"), "/b" },
        { "appending to empty", path::appendingPathComponent("", "b"), "b" },
        { "appending extension", path::appendingPathExtension("a", "txt"), "a.txt" },
        { "tilde alone", path::expandTilde("~"), home },
        { "no tilde", path::expandTilde("/x/~"), "/x/~" },
        { "abbreviate", path::abbreviatingWithTilde(home + "/docs"), "~/docs" },
    };
    for (const auto& c : cases) {
        // All rows fail on the same line below; the label tells which one did.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got, c.expected);
    }
    // The root and the trailing slash each count as a component: "/a/b/" gives "/", "a", "b", "/".
    auto parts = path::pathComponents("/a/b/");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "/");
    EXPECT_EQ(parts[3], "/");
    EXPECT_EQ(path::pathWithComponents({ "/", "a", "b" }), "/a/b");
    EXPECT_TRUE(path::isWithin("/a", "/a/b/c"));
    EXPECT_TRUE(path::isWithin("/a", "/a"));
    // "/ab" starts with the text "/a" but not at a component boundary, so a bare prefix test would
    // wrongly accept it.
    EXPECT_FALSE(path::isWithin("/a", "/ab"));
    // The dot-dots are resolved first: this path is really "/etc", although its text begins with
    // "/a/b".
    EXPECT_FALSE(path::isWithin("/a/b", "/a/b/../../etc"));
    // The root already ends in a slash, so a rule of "folder plus slash" would look for "//" and
    // miss this case.
    EXPECT_TRUE(path::isWithin("/", "/etc"));
}

TEST(Data, BytesAndMutability)
{
    // One buffer grows through the test, 300 to 302 to 304 bytes, and the offsets checked further
    // down depend on each of these steps.
    auto zero = fnd::Data::dataWithLength(300);
    EXPECT_EQ(zero->length(), 300u);
    EXPECT_EQ(zero->bytes()[299], 0);
    EXPECT_TRUE(zero->isMutable());
    zero->mutableBytes()[0] = 7;
    zero->appendBytes("ab", 2);
    EXPECT_EQ(zero->length(), 302u);
    // A range is a location and a length. One byte makes way for three, so 302 - 1 + 3 = 304, and
    // the "ab" appended at 300 moves to 302.
    zero->replaceBytesInRange(fnd::Range { 0, 1 }, "xyz", 3);
    EXPECT_EQ(zero->length(), 304u);
    EXPECT_EQ(zero->bytes()[2], 'z');
    // A copy of mutable data is immutable but holds the same bytes. The cast only gives the copy
    // its type back.
    auto frozen = fnd::staticRefCast<fnd::Data>(zero->copy());
    EXPECT_FALSE(frozen->isMutable());
    EXPECT_TRUE(frozen->isEqual(*zero));
    EXPECT_THROW(frozen->mutableBytes(), fnd::Exception);
    // 300 + 10 is past the end at 304, which throws instead of being cut short; 302 + 2 ends
    // exactly there and is allowed.
    EXPECT_THROW(frozen->subdataWithRange(fnd::Range { 300, 10 }), fnd::Exception);
    EXPECT_EQ(frozen->subdataWithRange(fnd::Range { 302, 2 })->length(), 2u);
    EXPECT_EQ(frozen->className(), "NSData");
    EXPECT_EQ(zero->className(), "NSMutableData");
    auto needle = fnd::Data::create("ab", 2);
    // The parentheses around the braces keep the preprocessor from reading the comma as one
    // between macro arguments.
    EXPECT_EQ(frozen->rangeOfData(*needle), (fnd::Range { 302, 2 }));
}

TEST(Data, FilesAndAtomicWrites)
{
    const std::string made = newFolderInHome("files");
    ASSERT_FALSE(made.empty());
    const String folder(made);
    String file = folder + "/out.bin";
    fnd::Ref<fnd::Error> error;
    // A failed read answers no data and fills in the error, whose code is the plain errno value.
    EXPECT_FALSE(fnd::Data::dataWithContentsOfFile(file, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->code(), ENOENT);
    auto data = fnd::Data::create("first", 5);
    ASSERT_TRUE(data->writeToFile(file, false, &error));
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // chmod ignores the umask, so the mode is exactly 0640. A replacing file has its own inode and
    // mode, so the atomic write must carry this one over.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    auto second = fnd::Data::create("second", 6);
    ASSERT_TRUE(second->writeToFile(file, true, &error));
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // The old file still exists while its replacement is being written, so the two cannot share an
    // inode number.
    EXPECT_NE(before.st_ino, after.st_ino); // replaced, not rewritten
    EXPECT_EQ(after.st_mode & 0777, 0640u); // permissions kept
    auto read = fnd::Data::dataWithContentsOfFile(file);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(*second));
    size_t entries = 0;
    DIR* dir = ::opendir(folder.c_str());
    // Names starting with a dot are counted too, apart from "." and "..", because a leftover
    // temporary would have such a name.
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
            ++entries;
    ::closedir(dir);
    EXPECT_EQ(entries, 1u); // no temporary file left
    // The parent folder is not created on demand; its absence is reported as ENOENT.
    EXPECT_FALSE(fnd::fs::writeFileAtomically(folder + "/missing/x", "a", 1, &error));
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_FALSE(fnd::Data::dataWithContentsOfFile(folder, &error)); // a folder
    EXPECT_EQ(error->code(), EISDIR);
}

namespace {
// Sorted, because readdir promises no order and callers compare whole lists. Hidden names are
// kept, and a folder that cannot be opened gives an empty list.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (dir)
        ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// SIGKILL cannot be caught, so no destructor or exit handler gets to remove the temporary, just as
// in a real crash. The argument is there only to fit the hook's signature.
void killSelf(const char*) { ::raise(SIGKILL); }
} // namespace

// Temporaries that killed writers left (".name.XXXXXX") go at the next atomic
// write of that name, however young; one a live writer holds (locked) stays,
// and other names' are kept.
TEST(Data, AtomicWritesRemoveDeadWritersTemporariesOfTheirName)
{
    const std::string folder = newFolderInHome("stale");
    ASSERT_FALSE(folder.empty());
    // Answers the open descriptor, which the caller must close. The checks are EXPECT because
    // ASSERT returns without a value and would not compile in a lambda that answers an int.
    auto make = [&](const std::string& name) {
        const int fd = ::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "old", 3), 3);
        return fd;
    };
    ::close(make(".prefs.plist.a1B2c3"));
    ::close(make(".prefs.plist.fresh1"));
    ::close(make(".other.plist.a1B2c3"));
    // Kept open until the end: closing the descriptor would drop the lock and make this file look
    // like a dead writer's.
    const int live = make(".prefs.plist.live99");
    // flock treats separate opens as separate holders, even in one process, so the writer called
    // below does meet this lock.
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    fnd::Ref<fnd::Error> error;
    ASSERT_TRUE(fnd::fs::writeFileAtomically(fnd::String(folder + "/prefs.plist"), "new", 3, &error));
    EXPECT_EQ(namesIn(folder), (std::vector<std::string> { ".other.plist.a1B2c3", ".prefs.plist.live99", "prefs.plist" }));
    ::close(live);
}

// Writers killed just before their rename, twenty times over: the next clean
// write leaves only the file, with the clean write's content.
TEST(Data, AtomicWriteAfterKilledWritersLeavesOnlyTheFile)
{
    const std::string folder = newFolderInHome("killed");
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/domain.plist";
    const std::string big(256 * 1024, 'x');
    for (int i = 0; i < 20; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set after the fork, so only the child has the hook and the parent's clean write
            // below runs to its end.
            fnd::fs::setBeforeRenameForTesting(&killSelf);
            // The hook should end the child inside this call. If it does not, the child leaves
            // with status 0, which the parent's signal check rejects; _exit keeps it from running
            // the parent's exit handlers.
            fnd::fs::writeFileAtomically(fnd::String(file), big.data(), big.size());
            ::_exit(0);
        }
        int status = 0;
        // Waiting here means the writer is dead and its locks are released before the next one
        // starts.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // The one name is the last writer's temporary; no rename has happened yet, so the file itself
    // does not exist.
    EXPECT_EQ(namesIn(folder).size(), 1u) << "each writer removes the dead ones before it";
    ASSERT_TRUE(fnd::fs::writeFileAtomically(fnd::String(file), "clean", 5));
    EXPECT_EQ(namesIn(folder), (std::vector<std::string> { "domain.plist" }));
    fnd::Ref<fnd::Error> error;
    auto data = fnd::Data::dataWithContentsOfFile(fnd::String(file));
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "clean");
}
