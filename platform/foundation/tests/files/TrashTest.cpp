// The trash: items move into the home trash with a record of where they came
// from, names made unique, and on another file system into that file
// system's own trash folder (shared ".Trash/<uid>" or ".Trash-<uid>").

#include "fnd/FileManager.hpp"

#include "FilesTestSupport.hpp"

#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace fnd;
using filestest::FilesTestFolder;
using filestest::fm;

namespace {

// The record's "Path=" line.
std::string trashTestRecordedPath(const std::string& trash, const std::string& name)
{
    std::string record = filestest::readText(trash + "/info/" + name + ".trashinfo");
    EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=")) << record;
    EXPECT_NE(record.find("\nDeletionDate=20"), std::string::npos) << record;
    size_t start = record.find("Path=") + 5;
    return record.substr(start, record.find('\n', start) - start);
}

} // namespace

TEST(Trash, HomeTrashKeepsARecordAndUniqueNames)
{
    FilesTestFolder dir;
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    std::filesystem::remove_all(trash); // the test's own trash, emptied so that each run starts alike
    filestest::writeText(dir / "old photo.jpg", "first");
    EXPECT_EQ(fm().trashDirectoryForPath(String(dir / "old photo.jpg")).str(), trash);

    String moved;
    Ref<Error> error;
    ASSERT_TRUE(fm().trashItemAtPath(String(dir / "old photo.jpg"), &moved, &error))
        << (error ? error->description().str() : "");
    EXPECT_EQ(moved.str(), trash + "/files/old photo.jpg");
    EXPECT_EQ(filestest::readText(moved.str()), "first");
    EXPECT_FALSE(fm().fileExistsAtPath(String(dir / "old photo.jpg")));
    EXPECT_EQ(trashTestRecordedPath(trash, "old photo.jpg"), dir.path() + "/old%20photo.jpg");

    // The same name again, and a folder.
    filestest::writeText(dir / "old photo.jpg", "second");
    ASSERT_TRUE(fm().trashItemAtPath(String(dir / "old photo.jpg"), &moved));
    EXPECT_EQ(moved.str(), trash + "/files/old photo.2.jpg");
    EXPECT_EQ(filestest::readText(moved.str()), "second");
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "album/inner"), true));
    ASSERT_TRUE(fm().trashItemAtPath(String(dir / "album"), &moved));
    EXPECT_TRUE(fm().fileExistsAtPath(moved + "/inner"));
    struct stat st {};
    ::stat(trash.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_FALSE(fm().trashItemAtPath(String(dir / "missing"), nullptr, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(error->userInfo()->objectForKey(Value(NSFilePathErrorKey)).asString().str(), dir / "missing");
    EXPECT_EQ(fm().trashDirectoryForPath(String(dir / "missing")).str(), "");
}

TEST(Trash, OtherFileSystemUsesItsOwnTrash)
{
    FilesTestFolder dir;
    const std::string mount = dir / "volume";
    std::string why = filestest::withPrivateMount("tmpfs", mount, [&] {
        const std::string uid = std::to_string(::geteuid());
        ::mkdir((mount + "/clips").c_str(), 0700);
        filestest::writeText(mount + "/clips/a.mov", "a");
        String moved;
        Ref<Error> error;
        ASSERT_TRUE(fm().trashItemAtPath(String(mount + "/clips/a.mov"), &moved, &error))
            << (error ? error->description().str() : "");
        EXPECT_EQ(moved.str(), mount + "/.Trash-" + uid + "/files/a.mov");
        EXPECT_EQ(trashTestRecordedPath(mount + "/.Trash-" + uid, "a.mov"), "clips/a.mov"); // from the top folder

        // A shared ".Trash" with the sticky bit takes the user's folder in it.
        ::mkdir((mount + "/.Trash").c_str(), 01777);
        ::chmod((mount + "/.Trash").c_str(), 01777);
        filestest::writeText(mount + "/clips/b.mov", "b");
        EXPECT_EQ(fm().trashDirectoryForPath(String(mount + "/clips/b.mov")).str(), mount + "/.Trash/" + uid);
        ASSERT_TRUE(fm().trashItemAtPath(String(mount + "/clips/b.mov"), &moved));
        EXPECT_EQ(moved.str(), mount + "/.Trash/" + uid + "/files/b.mov");

        // A shared ".Trash" without it is not trusted.
        ::chmod((mount + "/.Trash").c_str(), 0777);
        EXPECT_EQ(fm().trashDirectoryForPath(String(mount + "/clips")).str(), mount + "/.Trash-" + uid);
    });
    if (!why.empty())
        GTEST_SKIP() << why;
}
