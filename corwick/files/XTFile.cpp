// XTFile: creation, path forms, tests, sizes, equality and description.
// Attributes and the platform queries are in XTFileAttributes.cpp, unique
// names in XTFileUniqueName.cpp.

#include "corwick/files/XTFile.hpp"

#include "corwick/files/XTDirectoryEnumerator.hpp"
#include "corwick/files/XTFileIOStream.hpp"
#include "corwick/files/XTFileIStream.hpp"
#include "corwick/files/detail/FileURL.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Path.hpp"

#include <dirent.h>
#include <sys/stat.h>

FND_DEFINE_CLASS(XTFile)

namespace {

// stat follows links, so a dangling link counts as missing. The contents of status mean something
// only when this answers true, so callers test that first.
bool statusOf(const fnd::String& path, struct stat& status)
{
    return ::stat(fnd::path::standardize(path).c_str(), &status) == 0;
}

} // namespace

fnd::Ref<XTFile> XTFile::fileWithPath(const std::optional<fnd::String>& path)
{
    auto file = fnd::Ref<XTFile>::adopt(new XTFile());
    // Only nil is refused: an empty path, or one that names nothing, still makes a file.
    return file->initWithPath(path) ? file : nullptr;
}

fnd::Ref<XTFile> XTFile::fileWithURL(const std::optional<fnd::String>& url)
{
    auto file = fnd::Ref<XTFile>::adopt(new XTFile());
    return file->initWithURL(url) ? file : nullptr;
}

fnd::Ref<XTFile> XTFile::fileWithFile(const XTFile* file)
{
    return file ? fileWithPath(file->path()) : nullptr;
}

bool XTFile::initWithPath(const std::optional<fnd::String>& path)
{
    if (!path)
        return false;
    path_ = *path;
    return true;
}

bool XTFile::initWithURL(const std::optional<fnd::String>& url)
{
    if (!url)
        return false;
    std::optional<fnd::String> path = files_detail::pathFromFileURL(*url);
    return path && initWithPath(path);
}

fnd::Ref<XTFile> XTFile::newFileByAppendingPathComponent(const fnd::String& component) const
{
    return fileWithPath(fnd::path::appendingPathComponent(path_, component));
}

fnd::Ref<XTFileIStream> XTFile::newFileIStream() const
{
    return XTFileIStream::fileWithPath(path_);
}

fnd::Ref<XTFileIOStream> XTFile::newFileIOStream() const
{
    return XTFileIOStream::fileWithPath(path_);
}

fnd::String XTFile::url() const { return files_detail::fileURLForPath(path_); }

fnd::String XTFile::fileSystemRepresentation() const { return fnd::path::standardize(path_); }

fnd::String XTFile::fileName() const
{
    return fnd::path::deletingPathExtension(fnd::path::lastPathComponent(path_));
}

// Asks the file system, not the spelling: for a folder /a/b this is nil and pathComponent() is
// /a/b; for a file or a missing item they are b and /a.
std::optional<fnd::String> XTFile::fileComponent() const
{
    if (isDirectory())
        return std::nullopt;
    return fnd::path::lastPathComponent(path_);
}

fnd::String XTFile::pathComponent() const
{
    return isDirectory() ? path_ : fnd::path::deletingLastPathComponent(path_);
}

fnd::Ref<XTFile> XTFile::volume() const
{
    // /Volumes/Disk/x splits into /, Volumes, Disk and x, giving /Volumes/Disk, while /Volumes
    // alone has two parts and gives /. The path is taken as written, and nothing checks that the
    // volume is mounted.
    std::vector<fnd::String> components = fnd::path::pathComponents(path_);
    if (components.size() > 2 && components[0] == "/" && components[1] == "Volumes")
        return fileWithPath(fnd::format("/%@/%@", components[1], components[2]));
    return fileWithPath(fnd::String("/"));
}

fnd::Ref<XTDirectoryEnumerator> XTFile::directoryEnumerator() const
{
    if (!isDirectory())
        return nullptr;
    return XTDirectoryEnumerator::create(path_);
}

bool XTFile::exists() const
{
    struct stat status;
    return statusOf(path_, status);
}

// For a missing file this tests the parent folder, so true does not mean that the file itself
// exists.
bool XTFile::pathExists() const
{
    struct stat status;
    return statusOf(pathComponent(), status);
}

bool XTFile::isFile() const { return fileExists(path_); }

bool XTFile::isDirectory() const { return directoryExists(path_); }

// lstat looks at the link itself, so a dangling link answers true here though exists() is false.
bool XTFile::isSymLink() const
{
    struct stat status;
    return ::lstat(fileSystemRepresentation().c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

XTFileType XTFileTypeForMode(mode_t mode)
{
    // The mask drops the permission bits: 0100644 leaves 0100000, a regular file. S_IFLNK comes
    // only from an lstat mode, so fileType(), which uses stat, reports a link's target.
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return kXTFileTypeDirectory;
    case S_IFREG:
        return kXTFileTypeRegular;
    case S_IFLNK:
        return kXTFileTypeSymbolicLink;
    case S_IFSOCK:
        return kXTFileTypeSocket;
    case S_IFIFO:
        return kXTFileTypeNamedPipe;
    case S_IFCHR:
        return kXTFileTypeCharacterSpecial;
    case S_IFBLK:
        return kXTFileTypeBlockSpecial;
    default:
        return kXTFileTypeUnknown;
    }
}

XTFileType XTFile::fileType() const
{
    struct stat status;
    if (!statusOf(path_, status))
        return kXTFileTypeUnknown;
    return XTFileTypeForMode(status.st_mode);
}

bool XTFile::directoryExists(const fnd::String& path)
{
    struct stat status;
    return statusOf(path, status) && S_ISDIR(status.st_mode);
}

bool XTFile::fileExists(const fnd::String& path)
{
    struct stat status;
    return statusOf(path, status) && S_ISREG(status.st_mode);
}

// An empty file gives 0 as well; exists() tells the cases apart. For a directory this is its own
// size, not that of its contents, which sizeOf() adds up.
uint64_t XTFile::size() const
{
    struct stat status;
    return statusOf(path_, status) ? static_cast<uint64_t>(status.st_size) : 0;
}

// Gives 0100644, say, rather than 0644; a caller that wants the permissions alone must mask off
// the type bits.
uint16_t XTFile::posixPermissions() const
{
    struct stat status;
    return statusOf(path_, status) ? static_cast<uint16_t>(status.st_mode) : 0;
}

std::optional<fnd::Date> XTFile::modificationDate() const
{
    struct stat status;
    if (!statusOf(path_, status))
        return std::nullopt;
    return fnd::Date::dateWithTimeIntervalSince1970(static_cast<double>(status.st_mtim.tv_sec));
}

uint64_t XTFile::sizeOf(const fnd::String& path, bool includeSubFolders)
{
    auto file = fileWithPath(path);
    return file->isDirectory() ? file->folderSize_recursive(includeSubFolders) : file->size();
}

// Adds up file lengths, not disk blocks. With a of 100 bytes, .b of 20 and sub/c of 300, the
// answer is 420 recursively and 120 otherwise; the size of sub itself is left out. Each level
// keeps its stream open while it descends, so a deep tree holds one descriptor per level.
uint64_t XTFile::folderSize_recursive(bool recursive) const
{
    fnd::String folder = fileSystemRepresentation();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    uint64_t total = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        fnd::String child = fnd::path::appendingPathComponent(folder, fnd::String(name));
        bool listedAsDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // The listing does not say: ask the entry itself (links not followed).
            struct stat status;
            listedAsDirectory = ::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (listedAsDirectory) {
            if (recursive)
                total += fileWithPath(child)->folderSize_recursive(true);
            continue;
        }
        struct stat status;
        // Links end up here whatever they point to: one to a file adds the target's length, one to
        // a folder only that folder's own size, so a loop of links cannot cause endless recursion.
        if (::stat(child.c_str(), &status) == 0)
            total += static_cast<uint64_t>(status.st_size);
    }
    ::closedir(dir);
    return total;
}

// Paths are compared as written, so /a/b and /a/./b differ. hash() uses the same text, so equal
// files hash alike.
bool XTFile::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    const auto* file = dynamic_cast<const XTFile*>(&other);
    return file && isEqualToFile(*file);
}

// path_ is set only during initialization, so sharing the object does as well as copying it; the
// cast serves only to take a reference.
fnd::Ref<fnd::Object> XTFile::copy() const
{
    return fnd::Ref<fnd::Object>::retain(const_cast<XTFile*>(this));
}

fnd::String XTFile::descriptionWithPrefix(const fnd::String& prefix) const
{
    fnd::String inner = prefix + "\t";
    std::optional<fnd::Date> created = creationDate();
    std::optional<fnd::Date> modified = modificationDate();
    fnd::Value createdValue = created ? fnd::Value(*created) : fnd::Value();
    fnd::Value modifiedValue = modified ? fnd::Value(*modified) : fnd::Value();
    // The prefix opens the first line and inner indents each later one, so an added argument must
    // keep to the order of the format. The values are read separately, so a file that changes
    // meanwhile can show a mix of old and new.
    return fnd::format(
        "%@<XTFile:%p path:%@\n%@Size: %qu\n%@Exists: %@\n%@Type: %d\n%@Asset Type: %@\n"
        "%@In Trash: %@\n%@Creation Date: %@\n%@Mod Date: %@\n%@Attributes: %@>",
        prefix, static_cast<const void*>(this), path_, inner, size(), inner,
        exists() ? "YES" : "NO", inner, static_cast<int>(fileType()), inner, assetType(), inner,
        isInTrash() ? "YES" : "NO", inner, createdValue, inner, modifiedValue, inner, attributes());
}

fnd::String XTFile::description() const { return descriptionWithPrefix(fnd::String()); }
