// Temporary files and volumes: createUniqueFile (distinct private files, a
// link in the way never opened, bad patterns), temporaryDirectoryForPath on a
// file system of the test's own (the folder made private, the tricks refused,
// the same-file-system fallback) and its free size, mount points and volumes.

#include "fnd/FileManager.hpp"

#include "FilesTestSupport.hpp"

#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/statvfs.h>

using namespace fnd;
using filestest::FilesTestFolder;
using filestest::fm;

namespace {

// Restores the system's random names when the test ends.
struct TempTestNames {
    explicit TempTestNames(std::vector<std::string> names)
    {
        auto list = std::make_shared<std::vector<std::string>>(std::move(names));
        auto next = std::make_shared<size_t>(0);
        fs::setUniqueNameSourceForTesting([list, next](size_t length) {
            std::string name = (*list)[std::min(*next, list->size() - 1)];
            ++*next;
            name.resize(length, 'Q');
            return name;
        });
    }
    ~TempTestNames() { fs::setUniqueNameSourceForTesting(nullptr); }
};

mode_t tempTestMode(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(TemporaryFiles, UniqueFilesAreDistinctAndPrivate)
{
    FilesTestFolder dir;
    std::set<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        Ref<Error> error;
        fs::UniqueFile file = fs::createUniqueFile(String(dir.path()), "segment-XXXXXX.mov", &error);
        ASSERT_GE(file.fd, 0) << (error ? error->description().str() : "");
        struct stat st {};
        ASSERT_EQ(::fstat(file.fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(::write(file.fd, "ok", 2), 2);
        ::close(file.fd);
        std::string name = file.path.str().substr(dir.path().size() + 1);
        EXPECT_TRUE(name.starts_with("segment-") && name.ends_with(".mov") && name.size() == 18) << name;
        paths.insert(file.path.str());
    }
    EXPECT_EQ(paths.size(), 20u);
    // No run of X: random characters before the extension; no folder: the temporary folder.
    fs::UniqueFile plain = fs::createUniqueFile(String(), "notes.txt");
    ASSERT_GE(plain.fd, 0);
    ::close(plain.fd);
    EXPECT_TRUE(plain.path.hasPrefix(String(std::getenv("TMPDIR")) + "/notes-")) << plain.path.str();
    EXPECT_TRUE(plain.path.hasSuffix(".txt"));
    ::unlink(plain.path.c_str());

    for (const char* bad : { "", ".", "..", "a/XXXXXX" }) {
        SCOPED_TRACE(bad);
        Ref<Error> error;
        EXPECT_EQ(fs::createUniqueFile(String(dir.path()), bad, &error).fd, -1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), EINVAL);
    }
}

TEST(TemporaryFiles, LinkInTheWayIsNeverOpened)
{
    FilesTestFolder dir;
    filestest::writeText(dir / "victim", "untouched");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "clip-AAAAAA.mov").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "clip-BBBBBB.mov").c_str()), 0); // dangling
    {
        TempTestNames names({ "AAAAAA", "BBBBBB", "CCCCCC" });
        fs::UniqueFile file = fs::createUniqueFile(String(dir.path()), "clip-XXXXXX.mov");
        ASSERT_GE(file.fd, 0);
        EXPECT_EQ(::write(file.fd, "new", 3), 3);
        ::close(file.fd);
        EXPECT_EQ(file.path.str(), dir / "clip-CCCCCC.mov");
    }
    EXPECT_EQ(filestest::readText(dir / "victim"), "untouched");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    {
        // Every name taken: a bounded number of tries, then an error.
        TempTestNames names({ "AAAAAA" });
        Ref<Error> error;
        EXPECT_EQ(fs::createUniqueFile(String(dir.path()), "clip-XXXXXX.mov", &error).fd, -1);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), EEXIST);
    }
    EXPECT_EQ(filestest::readText(dir / "victim"), "untouched");
}

TEST(TemporaryFiles, TemporaryDirectoryForPathOnItsFileSystem)
{
    FilesTestFolder dir;
    const std::string mount = dir / "volume";
    std::string why = filestest::withPrivateMount("tmpfs", mount, [&] {
        const std::string destination = mount + "/movie.mov";
        filestest::writeText(destination, "");
        const std::string expected = mount + "/.fnd-temporary-" + std::to_string(::geteuid());
        EXPECT_EQ(fs::mountPointForPath(String(destination)).str(), mount);

        ::umask(0); // made private whatever the umask
        EXPECT_EQ(fs::temporaryDirectoryForPath(String(destination)).str(), expected);
        ::umask(022);
        EXPECT_EQ(tempTestMode(expected), 0700u);
        EXPECT_EQ(fs::temporaryDirectoryForPath(String(mount)).str(), expected); // again, and for the folder itself

        // Its free size is the file system's.
        std::optional<uint64_t> free = fs::fileSystemFreeSize(String(expected));
        struct statvfs st {};
        ::statvfs(expected.c_str(), &st);
        ASSERT_TRUE(free);
        EXPECT_GT(*free, 0u);
        EXPECT_EQ(*free, uint64_t(st.f_bavail) * st.f_frsize);

        // Refused folders; the temporary folder is on another file system, so none.
        const struct {
            const char* label;
            std::function<void()> plant;
        } tricks[] = {
            { "writable by others", [&] { ::mkdir(expected.c_str(), 0700); ::chmod(expected.c_str(), 0777); } },
            { "writable by others, sticky", [&] { ::mkdir(expected.c_str(), 0700); ::chmod(expected.c_str(), 01777); } },
            { "a link to a folder", [&] { ::mkdir((mount + "/elsewhere").c_str(), 0700); ::symlink("elsewhere", expected.c_str()); } },
            { "a file", [&] { filestest::writeText(expected, "x"); } },
            { "owned by someone else", [&] {
                 ::mkdir(expected.c_str(), 0700);
                 if (::geteuid() == 0)
                     ::chown(expected.c_str(), 12345, 12345);
             } },
            { "mount point writable by others without the sticky bit", [&] { ::chmod(mount.c_str(), 0777); } },
        };
        for (const auto& trick : tricks) {
            SCOPED_TRACE(trick.label);
            std::error_code ignored;
            std::filesystem::remove_all(expected, ignored);
            std::filesystem::remove_all(mount + "/elsewhere", ignored);
            ::chmod(mount.c_str(), 01777);
            trick.plant();
            if (std::string_view(trick.label) == "owned by someone else" && ::geteuid() != 0)
                continue; // cannot give a folder away without privilege
            EXPECT_EQ(fs::temporaryDirectoryForPath(String(destination)).str(), "");
        }

        // With the temporary folder on the same file system, that is the answer.
        ::mkdir((mount + "/tmp").c_str(), 0700);
        filestest::ScopedVariable tmp("TMPDIR", (mount + "/tmp").c_str());
        EXPECT_EQ(fs::temporaryDirectoryForPath(String(destination)).str(), mount + "/tmp");
        ::chmod(mount.c_str(), 01777);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(fs::temporaryDirectoryForPath(String(dir / "missing/file")).str(), "");
}

TEST(TemporaryFiles, TemporaryDirectoryForPathOnTheTestFileSystem)
{
    // As root this would make a folder at the machine's own mount point.
    if (::geteuid() == 0)
        GTEST_SKIP() << "covered on a private file system";
    FilesTestFolder dir;
    filestest::writeText(dir / "movie.mov", "");
    const std::string answer = fs::temporaryDirectoryForPath(String(dir / "movie.mov")).str();
    const std::string mount = fs::mountPointForPath(String(dir.path())).str();
    const std::string own = (mount == "/" ? std::string() : mount) + "/.fnd-temporary-" + std::to_string(::geteuid());
    // The mount point's folder where the user may make one, else the temporary folder.
    if (answer == own) {
        EXPECT_EQ(tempTestMode(own), 0700u);
    } else {
        EXPECT_EQ(answer, std::getenv("TMPDIR"));
    }
}

TEST(TemporaryFiles, MountedLocalVolumes)
{
    FilesTestFolder dir;
    const std::string mount = dir / "not-a-device";
    std::string why = filestest::withPrivateMount("tmpfs", mount, [&] {
        Ref<Array> volumes = fm().mountedLocalVolumePaths();
        ASSERT_TRUE(volumes);
        for (const Value& v : *volumes) {
            EXPECT_TRUE(v.asString().hasPrefix("/")) << v.asString().str();
            EXPECT_NE(v.asString().str(), mount); // a tmpfs has no device
        }
        // The mount point answers for everything below it.
        ::mkdir((mount + "/deep").c_str(), 0700);
        EXPECT_EQ(fs::mountPointForPath(String(mount + "/deep")).str(), mount);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
    EXPECT_EQ(fs::mountPointForPath(String(dir / "missing")).str(), "");
    // Whole file systems only: every volume is a folder.
    Ref<Array> volumes = fm().mountedLocalVolumePaths();
    for (const Value& v : *volumes) {
        struct stat st {};
        EXPECT_EQ(::stat(v.asString().c_str(), &st), 0) << v.asString().str();
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << v.asString().str();
    }
}
