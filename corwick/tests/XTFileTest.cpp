// XTFile and XTFolder: creation, path forms, tests, sizes, attributes, equality.

#include "corwick/files/XTFile.hpp"

#include "FilesTestFolder.hpp"
#include "corwick/files/XTFolder.hpp"
#include "corwick/files/detail/FileAttributeKeys.hpp"
#include "fnd/Array.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

fnd::Value attribute(const fnd::Ref<fnd::Dictionary>& attributes, std::string_view key)
{
    return attributes->objectForKey(fnd::Value(key));
}

} // namespace

TEST(XTFile, CreationRefusesNilAndNonFileURLs)
{
    EXPECT_FALSE(XTFile::fileWithPath(std::nullopt));
    EXPECT_FALSE(XTFile::fileWithURL(std::nullopt));
    EXPECT_FALSE(XTFile::fileWithFile(nullptr));
    struct Case {
        const char* url;
        const char* path; // nullptr: refused
    };
    // The host may be empty or localhost, the scheme's case is ignored, a trailing slash goes, and
    // a query or fragment is cut off. An encoded zero byte is refused: decoded, it would end a C
    // path early and turn "/a%00b" into "/a".
    const Case cases[] = {
        { "file:///tmp/a%20b", "/tmp/a b" },
        { "FILE://localhost/x/y/", "/x/y" },
        { "file:/x?query#frag", "/x" },
        { "http://host/a", nullptr },
        { "file://otherhost/a", nullptr },
        { "file:///a%00b", nullptr },
        { "file:///a%zz", nullptr },
        { "relative/path", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fnd::Ref<XTFile> file = XTFile::fileWithURL(fnd::String(c.url));
        if (!c.path) {
            EXPECT_FALSE(file);
            continue;
        }
        ASSERT_TRUE(file);
        EXPECT_EQ(file->path(), c.path);
    }
    auto file = XTFile::fileWithPath(fnd::String("/tmp/a b#1"));
    // The "#" has to be written as %23. Left plain it would be read back as the start of a
    // fragment, and the round trip on the next line would give "/tmp/a b".
    EXPECT_EQ(file->url(), "file:///tmp/a%20b%231");
    EXPECT_EQ(XTFile::fileWithURL(file->url())->path(), file->path());
    EXPECT_EQ(XTFile::fileWithFile(file.get())->path(), file->path());
}

TEST(XTFile, VolumeFollowsTheVolumesFolderRule)
{
    // The volume is the first two components when the path starts with "/Volumes/" and a name
    // follows; otherwise it is "/". The relative path in the last case lacks the leading slash and
    // so gives "/". The test makes none of these paths.
    const std::pair<const char*, const char*> cases[] = {
        { "/Volumes/Disk/a/b", "/Volumes/Disk" },
        { "/Volumes/Disk", "/Volumes/Disk" },
        { "/Volumes", "/" },
        { "/Users/x", "/" },
        { "Volumes/Disk/a", "/" },
    };
    for (const auto& [path, volume] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(XTFile::fileWithPath(fnd::String(path))->volume()->path(), volume);
    }
}

TEST(XTFile, PathFormsDependOnWhetherTheItemIsADirectory)
{
    FilesTestFolder folder;
    // With a dot in the folder's name, fileName drops the extension as it does for a file, giving
    // "d", though a folder has no fileComponent and is its own pathComponent.
    auto directory = XTFile::fileWithPath(fnd::String(folder.folder("d.x")));
    EXPECT_FALSE(directory->fileComponent());
    EXPECT_EQ(directory->pathComponent(), directory->path());
    EXPECT_EQ(directory->fileName(), "d");

    auto file = XTFile::fileWithPath(fnd::String(folder.file("d.x/a.tar.gz", "x")));
    EXPECT_EQ(file->fileName(), "a.tar");
    EXPECT_EQ(file->fileComponent().value_or(""), "a.tar.gz");
    EXPECT_EQ(file->pathComponent(), directory->path());
    EXPECT_TRUE(file->pathExists());
    EXPECT_EQ(directory->newFileByAppendingPathComponent("a.tar.gz")->path(), file->path());

    auto dotted = XTFile::fileWithPath(fnd::String(folder.root() + "/./d.x/../d.x/a.tar.gz"));
    // "." and ".." steps are folded and "~" becomes the home folder. In the second example
    // "~/x/../y" turns into "y" under HOME, though the test makes no x there.
    EXPECT_EQ(dotted->fileSystemRepresentation(), file->path());
    EXPECT_TRUE(dotted->isFile());
    const char* home = std::getenv("HOME");
    EXPECT_EQ(XTFile::fileWithPath(fnd::String("~/x/../y"))->fileSystemRepresentation(),
        fnd::String(std::string(home) + "/y"));
}

TEST(XTFile, FileTypeCodesFollowLinks)
{
    FilesTestFolder folder;
    std::string regular = folder.file("f", "abc");
    folder.folder("d");
    ASSERT_EQ(::mkfifo(folder.path("p").c_str(), 0600), 0);
    folder.link("l", regular);
    folder.link("dangling", folder.path("missing"));

    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string socketPath = folder.path("s");
    // The path must be shorter than sun_path, not just as long: copy writes no terminating zero,
    // so the last one comes from the zeroed address.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // A link takes the type of its target, so a dangling one is kXTFileTypeUnknown, just like a
    // path with nothing there.
    const std::pair<std::string, XTFileType> cases[] = {
        { regular, kXTFileTypeRegular },
        { folder.path("d"), kXTFileTypeDirectory },
        { folder.path("p"), kXTFileTypeNamedPipe },
        { socketPath, kXTFileTypeSocket },
        { "/dev/null", kXTFileTypeCharacterSpecial },
        { folder.path("l"), kXTFileTypeRegular },
        { folder.path("dangling"), kXTFileTypeUnknown },
        { folder.path("missing"), kXTFileTypeUnknown },
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(XTFile::fileWithPath(fnd::String(path))->fileType(), type);
    }
    // Making a block device needs privileges, so the test looks for a common one and checks the
    // first it finds. On a machine with none of them this check is skipped.
    for (const char* device : { "/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1" }) {
        struct stat status;
        if (::stat(device, &status) == 0 && S_ISBLK(status.st_mode)) {
            EXPECT_EQ(
                XTFile::fileWithPath(fnd::String(device))->fileType(), kXTFileTypeBlockSpecial);
            break;
        }
    }
    ::close(sock);

    auto link = XTFile::fileWithPath(fnd::String(folder.path("l")));
    // isSymLink looks at the entry itself while isFile and exists look at the target. So "l" is
    // both a link and a file, and "dangling" is a link that does not exist.
    EXPECT_TRUE(link->isSymLink());
    EXPECT_TRUE(link->isFile());
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(regular))->isSymLink());
    EXPECT_TRUE(XTFile::fileWithPath(fnd::String(folder.path("dangling")))->isSymLink());
    EXPECT_FALSE(XTFile::fileWithPath(fnd::String(folder.path("dangling")))->exists());
    EXPECT_TRUE(XTFile::directoryExists(fnd::String(folder.path("d"))));
    EXPECT_FALSE(XTFile::directoryExists(fnd::String(regular)));
    EXPECT_TRUE(XTFile::fileExists(fnd::String(regular)));
    EXPECT_FALSE(XTFile::fileExists(fnd::String(folder.path("d"))));
}

TEST(XTFile, SizePermissionsAndModificationDate)
{
    FilesTestFolder folder;
    std::string path = folder.file("f", "abcd");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // The first entry is the access time, the second the modification time, here with 0.7 seconds.
    // The date is expected as 1000000000.0, so the fraction is dropped.
    const struct timespec times[2] = { { 1000000000, 0 }, { 1000000000, 700000000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    auto file = XTFile::fileWithPath(fnd::String(path));
    EXPECT_EQ(file->size(), 4u);
    // These permissions carry the file type bits, 0100640 in full, whereas the attribute
    // dictionary holds 0640 alone.
    EXPECT_EQ(file->posixPermissions(), S_IFREG | 0640);
    ASSERT_TRUE(file->modificationDate());
    EXPECT_EQ(file->modificationDate()->timeIntervalSince1970(), 1000000000.0);

    auto missing = XTFile::fileWithPath(fnd::String(folder.path("missing")));
    EXPECT_EQ(missing->size(), 0u);
    EXPECT_EQ(missing->posixPermissions(), 0);
    EXPECT_FALSE(missing->modificationDate());
    EXPECT_FALSE(missing->attributes());
}

TEST(XTFile, FolderSizesCountHiddenEntriesAndSubfoldersOnRequest)
{
    FilesTestFolder folder;
    folder.file("top/a", "abc");
    folder.file("top/.h", "hello");
    folder.file("top/sub/b", "1234567");
    folder.link("top/link", folder.path("top/a")); // counts its target's 3 bytes
    auto top = XTFile::fileWithPath(fnd::String(folder.path("top")));
    // Without subfolders, 3 for a, 5 for the hidden .h and 3 through the link make 11. The
    // recursive size adds the 7 bytes of sub/b for 18. The folders' own sizes are not counted.
    EXPECT_EQ(top->folderSize_recursive(false), 11u);
    EXPECT_EQ(top->folderSize_recursive(true), 18u);
    EXPECT_EQ(XTFile::sizeOf(top->path(), true), 18u);
    EXPECT_EQ(XTFile::sizeOf(top->path(), false), 11u);
    EXPECT_EQ(XTFile::sizeOf(fnd::String(folder.path("top/a")), true), 3u);
    EXPECT_EQ(
        XTFile::fileWithPath(fnd::String(folder.path("none")))->folderSize_recursive(true), 0u);
}

TEST(XTFile, AttributeDictionary)
{
    FilesTestFolder folder;
    std::string path = folder.file("f", "abcdef");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    folder.link("l", path);
    ASSERT_EQ(::mkfifo(folder.path("p").c_str(), 0600), 0);

    auto attributes = XTFile::fileWithPath(fnd::String(path))->attributes();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attribute(attributes, files_detail::NSFileSize).unsignedIntegerValue(), 6u);
    EXPECT_EQ(
        attribute(attributes, files_detail::NSFilePosixPermissions).unsignedIntegerValue(), 0640u);
    EXPECT_EQ(attribute(attributes, files_detail::NSFileOwnerAccountID).unsignedIntegerValue(),
        ::getuid());
    // The symbolic link made above does not raise the count, which covers hard links only.
    EXPECT_EQ(attribute(attributes, files_detail::NSFileReferenceCount).unsignedIntegerValue(), 1u);
    EXPECT_EQ(attribute(attributes, files_detail::NSFileType).stringValue(),
        files_detail::NSFileTypeRegular);
    EXPECT_TRUE(attribute(attributes, files_detail::NSFileModificationDate).isDate());
    EXPECT_TRUE(attribute(attributes, files_detail::NSFileCreationDate).isDate());
    EXPECT_EQ(attribute(attributes, files_detail::NSFileHFSTypeCode).unsignedIntegerValue(), 0u);

    // The flag says whether a link is followed: "l" is reported as a link with false and as a
    // regular file with true. The named pipe has no type of its own here and reads as unknown,
    // although fileType gives it kXTFileTypeNamedPipe.
    const std::tuple<std::string, bool, std::string_view> types[] = {
        { folder.path("l"), false, files_detail::NSFileTypeSymbolicLink },
        { folder.path("l"), true, files_detail::NSFileTypeRegular },
        { folder.root(), true, files_detail::NSFileTypeDirectory },
        { folder.path("p"), true, files_detail::NSFileTypeUnknown },
        { "/dev/null", true, files_detail::NSFileTypeCharacterSpecial },
    };
    for (const auto& [item, traverse, type] : types) {
        SCOPED_TRACE(item);
        auto dictionary = XTFile::fileAttributesAtPath(fnd::String(item), traverse);
        ASSERT_TRUE(dictionary);
        EXPECT_EQ(attribute(dictionary, files_detail::NSFileType).stringValue(), type);
    }
    // Codes are given for regular files and links only.
    EXPECT_FALSE(attribute(XTFile::fileAttributesAtPath(fnd::String(folder.root()), true),
        files_detail::NSFileHFSTypeCode));

    // With the fix, a creation date is never the 1904 zero date.
    auto fixed = XTFile::fileAttributesAtPath(fnd::String(path), true, true);
    // 1904 lies before 1970, so the zero date would count as -2082844800 seconds; a value above 0
    // rules it out.
    EXPECT_GT(
        attribute(fixed, files_detail::NSFileCreationDate).date().timeIntervalSince1970(), 0.0);
}

TEST(XTFile, EqualityHashAndCopy)
{
    auto a = XTFile::fileWithPath(fnd::String("/x/y"));
    auto b = XTFile::fileWithPath(fnd::String("/x/y"));
    auto folder = XTFolder::fileWithPath(fnd::String("/x/y"));
    auto other = XTFile::fileWithPath(fnd::String("/x/z"));
    EXPECT_TRUE(a->isEqual(*b));
    // Equality rests on the path: an XTFolder equals an XTFile with the same one. A string with
    // the same text does not. Equal files must also share a hash, or lookups by an equal key would
    // miss them.
    EXPECT_TRUE(a->isEqual(*folder));
    EXPECT_FALSE(a->isEqual(*other));
    EXPECT_FALSE(a->isEqual(*fnd::String("/x/y").object()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(a->copy().get(), a.get());
}

TEST(XTFile, DescriptionIndentsEachLine)
{
    FilesTestFolder folder;
    auto file = XTFile::fileWithPath(fnd::String(folder.file("f.txt", "abcd")));
    std::string text = file->descriptionWithPrefix("> ").str();
    EXPECT_TRUE(text.starts_with("> <XTFile:0x")) << text;
    // The leading newline pins each text to the start of a line, prefix included. Entries with a
    // closing newline check the whole line, while dates and attributes are matched by label
    // because their values vary.
    for (const char* line : { "\n> \tSize: 4\n", "\n> \tExists: YES\n", "\n> \tType: 2\n",
             "\n> \tAsset Type: txt\n", "\n> \tIn Trash: NO\n",
             "\n> \tCreation Date: ", "\n> \tMod Date: ", "\n> \tAttributes: " }) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(text.ends_with(">"));
}

TEST(XTFolder, ListsAppearOnFirstAddAndFoldersClearTheLeafMark)
{
    auto folder = XTFolder::fileWithPath(fnd::String("/f"));
    EXPECT_FALSE(folder->files());
    EXPECT_FALSE(folder->folders());
    // Adding null must not create an empty list: files() stays null until something real is added.
    folder->addFile(nullptr);
    folder->addFiles(nullptr);
    EXPECT_FALSE(folder->files());

    folder->setIsLeaf(true);
    folder->addFolders(fnd::Array::create());
    EXPECT_TRUE(folder->isLeaf()); // still empty
    folder->addFolder(XTFolder::fileWithPath(fnd::String("/f/sub")));
    EXPECT_FALSE(folder->isLeaf());
    EXPECT_EQ(folder->folders()->count(), 1u);

    // Sets the mark again, so that the check below shows setFolders clearing it and not the
    // earlier addFolder.
    folder->setIsLeaf(true);
    folder->setFolders(
        fnd::Array::create({ fnd::Value(XTFolder::fileWithPath(fnd::String("/f/a"))) }));
    EXPECT_FALSE(folder->isLeaf());

    // An immutable array handed in can still be added to.
    folder->setFiles(fnd::Array::create({ fnd::Value(XTFile::fileWithPath(fnd::String("/f/1"))) }));
    folder->addFile(XTFile::fileWithPath(fnd::String("/f/2")));
    EXPECT_EQ(folder->files()->count(), 2u);
    folder->setFiles(nullptr);
    EXPECT_FALSE(folder->files());
}
