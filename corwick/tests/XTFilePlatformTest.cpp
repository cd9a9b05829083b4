// The platform-only features of XTFile: the locked flag, aliases (symbolic
// links), the trash, asset types from type codes, creation dates, volumes.

#include "FilesTestFolder.hpp"
#include "corwick/files/XTFile.hpp"
#include "corwick/files/detail/FileAttributeKeys.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/xattr.h>

namespace {

// Support for user attributes depends on the file system, so it is tried on the very file under
// test. Any failure to set the probe counts as no support, and a successful probe is removed again
// so that the file starts without it.
bool userAttributesWork(const std::string& path)
{
    if (::setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0)
        return false;
    ::removexattr(path.c_str(), "user.probe");
    return true;
}

} // namespace

TEST(XTFilePlatform, LockedFlagRoundTrips)
{
    FilesTestFolder folder;
    std::string path = folder.file("f");
    if (!userAttributesWork(path))
        GTEST_SKIP() << "no user extended attributes here";
    auto file = XTFile::fileWithPath(fnd::String(path));
    EXPECT_FALSE(file->isLockedInFinder());
    EXPECT_EQ(file->lockInFinder(), 0);
    EXPECT_TRUE(file->isLockedInFinder());
    EXPECT_EQ(file->unlockInFinder(), 0);
    EXPECT_FALSE(file->isLockedInFinder());
    // Unlocking a file that is not locked counts as success, so callers need not ask first.
    EXPECT_EQ(file->unlockInFinder(), 0); // already clear

    auto missing = XTFile::fileWithPath(fnd::String(folder.path("missing")));
    // Failures come back as a negated errno value and success as 0. The query has no way to report
    // an error and answers false for a missing file.
    EXPECT_EQ(missing->lockInFinder(), -ENOENT);
    EXPECT_FALSE(missing->isLockedInFinder());
}

TEST(XTFilePlatform, AliasesAreSymbolicLinksResolvedThroughChains)
{
    FilesTestFolder folder;
    std::string target = folder.file("target");
    folder.link("second", target);
    // Makes a chain of two links, "first" to "second" to "target", so resolving a single step
    // would give the wrong path.
    folder.link("first", folder.path("second"));
    folder.link("dangling", folder.path("nowhere"));

    auto first = XTFile::fileWithPath(fnd::String(folder.path("first")));
    EXPECT_TRUE(first->isFileAlias());
    // The test folder may itself lie below a link, so the expected path is made canonical before
    // it is compared.
    fnd::String real(std::filesystem::canonical(target).string());
    ASSERT_TRUE(first->fileByResolvingFileAlias());
    EXPECT_EQ(first->fileByResolvingFileAlias()->path(), real);
    EXPECT_EQ(XTFile::realPathFromFileAlias(first->path()).value_or(""), real);

    auto plain = XTFile::fileWithPath(fnd::String(target));
    EXPECT_FALSE(plain->isFileAlias());
    // A file that is not an alias resolves to the same object, not to a new one with an equal
    // path.
    EXPECT_EQ(plain->fileByResolvingFileAlias().get(), plain.get());
    auto dangling = XTFile::fileWithPath(fnd::String(folder.path("dangling")));
    EXPECT_TRUE(dangling->isFileAlias());
    // A dangling link is still an alias, since the link itself is examined, but it resolves to an
    // empty reference. Callers have to check the result before using it.
    EXPECT_FALSE(dangling->fileByResolvingFileAlias());
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(folder.path("nowhere")))->isFileAlias());
}

TEST(XTFilePlatform, TrashMembershipUsesTheHomeTrash)
{
    FilesTestFolder folder;
    const char* data = std::getenv("XDG_DATA_HOME");
    // The variable must be set, and to a directory made for testing, because the test removes the
    // whole Trash folder below it at the end.
    ASSERT_TRUE(data);
    std::string trash = std::string(data) + "/Trash";
    std::filesystem::create_directories(trash + "/files");
    std::string trashed = trash + "/files/old.txt";
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is examined.
        std::ofstream(trashed) << "x";
    }
    folder.link("trashlink", trash + "/files");

    EXPECT_TRUE(XTFile::fileWithPath(fnd::String(trashed))->isInTrash());
    // The path goes through a link outside the trash, so membership has to be decided by where the
    // file really is.
    EXPECT_TRUE(XTFile::fileWithPath(fnd::String(folder.path("trashlink/old.txt")))->isInTrash());
    // The Trash folder itself does not count as being in the trash.
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(trash))->isInTrash());
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(folder.file("kept.txt")))->isInTrash());
    std::filesystem::remove_all(trash);
}

TEST(XTFilePlatform, AssetTypeIsTheExtensionElseTheTypeCode)
{
    FilesTestFolder folder;
    EXPECT_EQ(XTFile::assetType(fnd::String(folder.file("a.JPG"))), "JPG");
    std::string bare = folder.file("bare");
    EXPECT_EQ(XTFile::assetType(fnd::String(bare)), "");
    if (!userAttributesWork(bare))
        GTEST_SKIP() << "no user extended attributes here";
    // Writes exactly four bytes without a terminator. The file has no extension, so the type comes
    // from this code, with the hyphen dropped: "TE-X" gives "TEX".
    ASSERT_EQ(::setxattr(bare.c_str(), "user.fnd.typeCode", "TE-X", 4, 0), 0);
    EXPECT_EQ(XTFile::fileWithPath(fnd::String(bare))->assetType(), "TEX");
    auto attributes = XTFile::fileWithPath(fnd::String(bare))->attributes();
    // The attribute holds the four bytes as one number, first byte highest: T, E, hyphen and X are
    // 54, 45, 2D and 58 in hexadecimal, giving 0x54452D58.
    EXPECT_EQ(attributes->objectForKey(fnd::Value(files_detail::NSFileHFSTypeCode))
                  .unsignedIntegerValue(),
        0x54452D58u);
}

TEST(XTFilePlatform, CreationDateIsTheBirthTimeElseTheModificationDate)
{
    FilesTestFolder folder;
    auto file = XTFile::fileWithPath(fnd::String(folder.file("f")));
    ASSERT_TRUE(file->creationDate());
    // The extended attributes are empty where no birth time can be had, so this decides which of
    // the two sources the creation date must match.
    auto extended = file->extendedAttributes();
    if (extended) {
        EXPECT_EQ(extended->count(), 1u);
        // When present, the creation date is the single entry and has to agree with the accessor
        // exactly.
        EXPECT_EQ(extended->objectForKey(fnd::Value(files_detail::NSFileCreationDate)).date(),
            *file->creationDate());
    } else {
        EXPECT_EQ(*file->creationDate(), *file->modificationDate());
    }
    // A missing file has no date at all; the fallback to the modification date does not invent
    // one.
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(folder.path("missing")))->creationDate());
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(folder.path("missing")))->extendedAttributes());
}

TEST(XTFilePlatform, MountedVolumesAreAbsolutePaths)
{
    // The list depends on the machine, so only the form of each path is checked, and an empty list
    // passes.
    for (const fnd::String& path : XTFile::mountedLocalVolumePaths()) {
        EXPECT_TRUE(path.utf8().starts_with('/')) << path.str();
        // The limit counts UTF-8 bytes, not characters.
        EXPECT_LE(path.utf8().size(), 1024u);
    }
}
