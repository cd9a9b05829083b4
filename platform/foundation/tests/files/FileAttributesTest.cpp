// File attributes: the dictionary's keys and values against stat, setting
// dates and permissions, the extended-attribute flags (their on-disk form
// included), a file system that keeps no extended attributes, and file-system
// sizes against statvfs.

#include "fnd/FileManager.hpp"

#include "FilesTestSupport.hpp"

#include "fnd/Error.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/xattr.h>

using namespace fnd;
using filestest::FilesTestFolder;
using filestest::fm;

namespace {

// A missing dictionary answers nil, so a failed lookup shows up as a failed expectation and not as
// a crash on a null reference.
Value attrTestEntry(const Ref<Dictionary>& attributes, std::string_view key)
{
    return attributes ? attributes->objectForKey(Value(key)) : Value();
}

std::string attrTestXattr(const std::string& path, const char* name)
{
    // Room for far more than the values read here, the longest of which has four bytes. A value
    // that did not fit would make the call fail and also read as "(none)".
    char value[64];
    // The l form reads the attribute of a link itself. The stored value has no terminator, so the
    // returned length decides where the text ends.
    ssize_t length = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(length));
}

// Four ASCII characters packed with the first in the top byte: 0x54 'T', 0x45 'E', 0x58 'X', 0x54
// 'T'.
constexpr uint32_t kAttrTestText = 0x54455854; // 'TEXT'
constexpr uint32_t kAttrTestCreator = 0x74747874; // 'ttxt'

} // namespace

TEST(FileAttributes, FileMadeWith0640ReportsItsModeSizeAndStatus)
{
    FilesTestFolder dir;
    const std::string file = dir / "report.txt";
    // The mode is passed at creation, so this also checks that createFileAtPath applies the
    // attributes it is given.
    ASSERT_TRUE(fm().createFileAtPath(String(file), Data::create("twelve bytes", 12),
        Dictionary::create({ { Value(NSFilePosixPermissions), Value(0640) } })));
    // An independent reading to compare with, for the values that differ from one run or machine
    // to the next.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    Ref<Error> error;
    Ref<Dictionary> a = fm().attributesOfItemAtPath(String(file), &error);
    ASSERT_TRUE(a);
    // Only the permission bits are answered; st_mode also carries the file type above them.
    EXPECT_EQ(attrTestEntry(a, NSFilePosixPermissions).unsignedIntegerValue(), 0640u);
    EXPECT_EQ(attrTestEntry(a, NSFileSize).unsignedIntegerValue(), 12u);
    EXPECT_EQ(attrTestEntry(a, NSFileType).asString(), NSFileTypeRegular);
    EXPECT_EQ(attrTestEntry(a, NSFileOwnerAccountID).unsignedIntegerValue(), st.st_uid);
    EXPECT_EQ(attrTestEntry(a, NSFileGroupOwnerAccountID).unsignedIntegerValue(), st.st_gid);
    EXPECT_EQ(attrTestEntry(a, NSFileReferenceCount).unsignedIntegerValue(), 1u);
    EXPECT_EQ(attrTestEntry(a, NSFileSystemFileNumber).unsignedIntegerValue(), st.st_ino);
    EXPECT_EQ(attrTestEntry(a, NSFileSystemNumber).unsignedIntegerValue(), st.st_dev);
    // Only the name for user 0 can be written down here; other account names depend on the
    // machine.
    if (st.st_uid == 0) {
        EXPECT_EQ(attrTestEntry(a, NSFileOwnerAccountName).asString(), "root");
    }
    // A double holding today's seconds since 1970 resolves only about a quarter of a microsecond,
    // so the nanoseconds cannot match exactly.
    EXPECT_NEAR(attrTestEntry(a, NSFileModificationDate).date().timeIntervalSince1970(),
        double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9, 1e-6);
    // A missing creation date is nil and skips the check. The bound allows a second of difference
    // between the file system's clock and the process's.
    if (Value created = attrTestEntry(a, NSFileCreationDate)) { // the birth time, where the file system keeps one
        EXPECT_LE(created.date().timeIntervalSinceNow(), 1.0);
    }
    // Flags that were never set read as false and 0, not as errors.
    EXPECT_FALSE(attrTestEntry(a, NSFileImmutable).boolValue());
    EXPECT_EQ(attrTestEntry(a, NSFileHFSTypeCode).unsignedIntegerValue(), 0u);
}

TEST(FileAttributes, TypesAndLinksAreNotFollowed)
{
    FilesTestFolder dir;
    ASSERT_TRUE(fm().createDirectoryAtPath(String(dir / "folder"), false));
    // The target exists and is a folder, so following the link would report a directory and fail
    // the row below.
    ASSERT_TRUE(fm().createSymbolicLinkAtPath(String(dir / "link"), String("folder")));
    // A named pipe stands for the file types without a constant of their own here; it is reported
    // as unknown.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string_view type;
    } cases[] = {
        { "folder", NSFileTypeDirectory },
        { "link", NSFileTypeSymbolicLink },
        { "pipe", NSFileTypeUnknown },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attrTestEntry(fm().attributesOfItemAtPath(String(dir / c.name)), NSFileType).asString(), c.type);
    }
    Ref<Error> error;
    EXPECT_FALSE(fm().attributesOfItemAtPath(String(dir / "missing"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    // The error names the path that failed, so a caller can report it without keeping track of it.
    EXPECT_EQ(error->userInfo()->objectForKey(Value(NSFilePathErrorKey)).asString().str(), dir / "missing");
}

TEST(FileAttributes, SetDatesAndPermissions)
{
    FilesTestFolder dir;
    const std::string file = dir / "stamped";
    filestest::writeText(file, "x");
    // Both fractions, an eighth and a half, are exact in binary, so any difference read back comes
    // from storing the date, not from the literal.
    const Date modified(300000000.125);
    const Date created(200000000.5); // a set creation date wins over the birth time
    Ref<Error> error;
    ASSERT_TRUE(fm().setAttributes(*Dictionary::create({
                                       { Value(NSFileModificationDate), Value(modified) },
                                       { Value(NSFileCreationDate), Value(created) },
                                       { Value(NSFilePosixPermissions), Value(0604) },
                                   }),
        String(file), &error))
        << (error ? error->description().str() : "");
    Ref<Dictionary> a = fm().attributesOfItemAtPath(String(file));
    // The date goes through the file system's seconds and nanoseconds, counted from another epoch,
    // so a small tolerance is needed.
    EXPECT_NEAR(attrTestEntry(a, NSFileModificationDate).date().timeIntervalSinceReferenceDate(),
        modified.timeIntervalSinceReferenceDate(), 1e-6);
    EXPECT_EQ(attrTestEntry(a, NSFileCreationDate).date(), created); // exactly
    EXPECT_EQ(attrTestEntry(a, NSFilePosixPermissions).unsignedIntegerValue(), 0604u);

    // Wrong kinds of value and missing items are errors naming the path.
    EXPECT_FALSE(fm().setAttributes(*Dictionary::create({ { Value(NSFileModificationDate), Value("today") } }), String(file), &error));
    // A string is not parsed as a date; a value of the wrong kind is refused with EINVAL.
    EXPECT_EQ(error->code(), EINVAL);
    EXPECT_FALSE(fm().setAttributes(*Dictionary::create({ { Value(NSFilePosixPermissions), Value(0600) } }),
        String(dir / "missing"), &error));
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(error->userInfo()->objectForKey(Value(NSFilePathErrorKey)).asString().str(), dir / "missing");
}

TEST(FileAttributes, ExtendedAttributeFlagsRoundTrip)
{
    FilesTestFolder dir;
    const std::string file = dir / "flagged";
    filestest::writeText(file, "x");
    // All four are set in one call and read back twice, first through the dictionary and then as
    // raw extended attributes.
    ASSERT_TRUE(fm().setAttributes(*Dictionary::create({
                                       { Value(NSFileImmutable), Value(true) },
                                       { Value(NSFileExtensionHidden), Value(true) },
                                       { Value(NSFileHFSTypeCode), Value(kAttrTestText) },
                                       { Value(NSFileHFSCreatorCode), Value(kAttrTestCreator) },
                                   }),
        String(file)));
    Ref<Dictionary> a = fm().attributesOfItemAtPath(String(file));
    EXPECT_TRUE(attrTestEntry(a, NSFileImmutable).boolValue());
    EXPECT_TRUE(attrTestEntry(a, NSFileExtensionHidden).boolValue());
    EXPECT_EQ(attrTestEntry(a, NSFileHFSTypeCode).unsignedIntegerValue(), kAttrTestText);
    EXPECT_EQ(attrTestEntry(a, NSFileHFSCreatorCode).unsignedIntegerValue(), kAttrTestCreator);
    // The stored form, which other readers of these flags rely on.
    EXPECT_EQ(attrTestXattr(file, "user.fnd.locked"), "1");
    EXPECT_EQ(attrTestXattr(file, "user.fnd.extensionHidden"), "1");
    // The number is stored as its four characters, not as digits or raw integer bytes in the
    // machine's order.
    EXPECT_EQ(attrTestXattr(file, "user.fnd.typeCode"), "TEXT");
    EXPECT_EQ(attrTestXattr(file, "user.fnd.creatorCode"), "ttxt");

    // False and 0 clear a flag, and keys left out of the dictionary must keep what they had.
    ASSERT_TRUE(fm().setAttributes(*Dictionary::create({
                                       { Value(NSFileImmutable), Value(false) },
                                       { Value(NSFileHFSTypeCode), Value(0) },
                                   }),
        String(file)));
    a = fm().attributesOfItemAtPath(String(file));
    EXPECT_FALSE(attrTestEntry(a, NSFileImmutable).boolValue());
    EXPECT_EQ(attrTestEntry(a, NSFileHFSTypeCode).unsignedIntegerValue(), 0u);
    // Clearing deletes the attribute instead of storing a "0", so a cleared file looks like one
    // that was never flagged.
    EXPECT_EQ(attrTestXattr(file, "user.fnd.locked"), "(none)");
    EXPECT_TRUE(attrTestEntry(a, NSFileExtensionHidden).boolValue()); // untouched
}

TEST(FileAttributes, FileSystemWithoutExtendedAttributesAnswersNotSet)
{
    FilesTestFolder dir;
    const std::string mount = dir / "ramfs";
    // The body runs with ramfs mounted on the folder. A non-empty answer says why that was not
    // possible, and the test is then skipped.
    std::string why = filestest::withPrivateMount("ramfs", mount, [&] {
        const std::string file = mount + "/plain";
        filestest::writeText(file, "x");
        Ref<Dictionary> a = fm().attributesOfItemAtPath(String(file));
        // Inside the lambda a failed ASSERT leaves only the lambda, not the whole test.
        ASSERT_TRUE(a);
        EXPECT_FALSE(attrTestEntry(a, NSFileImmutable).boolValue());
        EXPECT_FALSE(attrTestEntry(a, NSFileExtensionHidden).boolValue());
        EXPECT_EQ(attrTestEntry(a, NSFileHFSTypeCode).unsignedIntegerValue(), 0u);
        EXPECT_FALSE(attrTestEntry(a, NSFileCreationDate)); // no birth time, none set
        for (std::string_view key : { NSFileImmutable, NSFileExtensionHidden, NSFileCreationDate, NSFileHFSCreatorCode }) {
            SCOPED_TRACE(key);
            // Each key gets a value of the kind it expects; a wrong kind would fail with EINVAL
            // before the file system's limits came into play.
            Value value = key == NSFileCreationDate ? Value(Date(1.0)) : key == NSFileHFSCreatorCode ? Value(kAttrTestCreator) : Value(true);
            Ref<Error> error;
            EXPECT_FALSE(fm().setAttributes(*Dictionary::create({ { Value(key), value } }), String(file), &error));
            ASSERT_TRUE(error);
            // A flag that cannot be stored must be reported, or the caller would believe that it
            // was set.
            EXPECT_EQ(error->code(), ENOTSUP);
            EXPECT_EQ(error->userInfo()->objectForKey(Value(NSFilePathErrorKey)).asString().str(), file);
        }
        // Clearing what cannot be there succeeds; dates and permissions work as anywhere.
        EXPECT_TRUE(fm().setAttributes(*Dictionary::create({ { Value(NSFileImmutable), Value(false) },
                                           { Value(NSFileHFSTypeCode), Value(0) },
                                           { Value(NSFilePosixPermissions), Value(0600) },
                                           { Value(NSFileModificationDate), Value(Date(5.0)) } }),
            String(file)));
    });
    // Skipping returns from the enclosing function, so it has to happen here and not in the
    // lambda.
    if (!why.empty())
        GTEST_SKIP() << why;
}

TEST(FileAttributes, FileSystemSizesMatchStatvfs)
{
    FilesTestFolder dir;
    // Other processes write to the same disk: compare readings taken back to back.
    bool matched = false;
    // An attempt counts only if the disk stayed still around it, so a busy disk gets up to 50
    // tries and one match is enough.
    for (int attempt = 0; attempt < 50 && !matched; ++attempt) {
        struct statvfs before {}, after {};
        ::statvfs(dir.path().c_str(), &before);
        // Both ways of asking are called between the two statvfs readings, so that each can be
        // checked against them.
        Ref<Dictionary> sizes = fm().attributesOfFileSystemForPath(String(dir.path()));
        std::optional<uint64_t> free = fs::fileSystemFreeSize(String(dir.path()));
        ::statvfs(dir.path().c_str(), &after);
        // A missing answer is a real failure and no effect of a busy disk, so it ends the test
        // without another try.
        ASSERT_TRUE(sizes);
        ASSERT_TRUE(free);
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of
        // 4096 bytes give 4096000. Widening first keeps the product from overflowing a narrower
        // type.
        const uint64_t expected = uint64_t(before.f_bavail) * before.f_frsize;
        // Equal counts before and after suggest that nothing changed in between; only then does a
        // difference point to the functions under test.
        matched = before.f_bavail == after.f_bavail && *free == expected
            && attrTestEntry(sizes, NSFileSystemFreeSize).unsignedIntegerValue() == expected
            && attrTestEntry(sizes, NSFileSystemSize).unsignedIntegerValue() == uint64_t(before.f_blocks) * before.f_frsize;
        EXPECT_GT(*free, 0u);
    }
    EXPECT_TRUE(matched);
    struct stat st {};
    ::stat(dir.path().c_str(), &st);
    // The file system's number is the device number that stat gives for a file on it.
    EXPECT_EQ(attrTestEntry(fm().attributesOfFileSystemForPath(String(dir.path())), NSFileSystemNumber).unsignedIntegerValue(),
        st.st_dev);
    Ref<Error> error;
    // A missing path gives an empty optional and not 0, which would look like a full disk.
    EXPECT_FALSE(fs::fileSystemFreeSize(String(dir / "missing"), &error));
    EXPECT_EQ(error->code(), ENOENT);
}
