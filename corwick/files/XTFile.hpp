#pragma once
// XTFile: a file named by its path. The object only holds the path; every
// test and attribute reads the file system anew. It gives the path's forms
// (URL, file-system representation, name, extension, folder, volume), the
// existence and type tests, sizes, dates, attribute dictionaries, the locked
// flag, aliases, trash membership, asset types, unique names and folder sizes,
// and makes streams (XTFileIStream, XTFileIOStream) and enumerators on it.
// Platform-only features map as follows: the locked flag and the type and
// creator codes are user extended attributes, aliases are symbolic links, the
// trash is the XDG trash, the creation date is the birth time (the zero date of
// 1904 when the file system keeps none), and volumes are mounted file systems.
// Ownership: the path is copied at creation; methods named new… hand the
// caller a new object. In this header and every header of the files folder,
// a raw pointer parameter (a buffer, a place for a count or an error) is
// borrowed for the call: the caller owns it and keeps it valid meanwhile.
// Threads: immutable; share freely (XTFolder and the streams are subclasses
// with their own rules).

#include "corwick/base/XTObject.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

class XTDirectoryEnumerator;
class XTFileIOStream;
class XTFileIStream;

/// File type codes of fileType() and of the enumerator's type filter.
enum XTFileType : int {
    kXTFileTypeUnknown = 0, ///< status unreadable, or a type not listed
    kXTFileTypeDirectory = 1,
    kXTFileTypeRegular = 2,
    kXTFileTypeSymbolicLink = 3,
    kXTFileTypeSocket = 4,
    kXTFileTypeNamedPipe = 5,
    kXTFileTypeCharacterSpecial = 6,
    kXTFileTypeBlockSpecial = 7,
};

/// The type code of a stat mode (st_mode).
XTFileType XTFileTypeForMode(mode_t mode);

/// The pieces of unique names: "", " (%d)", "1", " (" and ")".
extern const fnd::String XTFileNameUniquingEmptyString;
extern const fnd::String XTFileNameUniquingFormat;
extern const fnd::String XTFileNameUniquingInitialCountString;
extern const fnd::String XTFileNameUniquingLeftDelimiter;
extern const fnd::String XTFileNameUniquingRightParen;

/// What uniqueFileSystemNameForName makes of the name it finds.
enum class XTUniqueEntry {
    None, ///< nothing: the name was free when it was checked
    File, ///< an empty regular file, made with O_CREAT|O_EXCL
    Directory, ///< an empty directory, made with mkdir
};

class XTFile : public XTObject {
    FND_CLASS(XTFile, XTObject)
    // Creation: nil for a nil path, a nil file, or a URL that is not a file URL.
    static fnd::Ref<XTFile> fileWithPath(const std::optional<fnd::String>& path);
    /// A file URL as text ("file:///a/b").
    static fnd::Ref<XTFile> fileWithURL(const std::optional<fnd::String>& url);
    /// initWithFile: a file on the other file's path.
    static fnd::Ref<XTFile> fileWithFile(const XTFile* file);

    /// A new file on the path with `component` appended.
    fnd::Ref<XTFile> newFileByAppendingPathComponent(const fnd::String& component) const;
    /// A new, closed input stream on the same path.
    fnd::Ref<XTFileIStream> newFileIStream() const;
    /// A new, closed input/output stream on the same path.
    fnd::Ref<XTFileIOStream> newFileIOStream() const;

    // Path forms.
    const fnd::String& path() const noexcept { return path_; }
    /// The file URL of the path, as text.
    fnd::String url() const;
    /// The standardized path ("~" expanded, "." and ".." resolved).
    fnd::String fileSystemRepresentation() const;
    /// The last component without its extension.
    fnd::String fileName() const;
    /// The last component; nil for a directory.
    std::optional<fnd::String> fileComponent() const;
    /// The path itself for a directory, else the path without its last component.
    fnd::String pathComponent() const;
    /// "/Volumes/<name>" for a path below /Volumes/<name>, else "/".
    fnd::Ref<XTFile> volume() const;
    /// A non-recursive enumerator of the directory (no filter, type or options);
    /// null when this is not a directory or it cannot be opened.
    fnd::Ref<XTDirectoryEnumerator> directoryEnumerator() const;

    // Tests and status (links followed unless said otherwise).
    bool exists() const;
    /// The status of pathComponent() can be read.
    bool pathExists() const;
    bool isFile() const;
    bool isDirectory() const;
    /// The item itself (not followed) is a symbolic link.
    bool isSymLink() const;
    XTFileType fileType() const;
    static bool directoryExists(const fnd::String& path);
    static bool fileExists(const fnd::String& path);
    /// Bytes; 0 when the status cannot be read.
    uint64_t size() const;
    /// The whole mode word, type bits included; 0 when unreadable.
    uint16_t posixPermissions() const;
    /// Whole seconds; nil when unreadable.
    std::optional<fnd::Date> modificationDate() const;

    using fnd::Object::sizeOf;
    /// For a directory its folderSize_recursive(includeSubFolders), else its size.
    static uint64_t sizeOf(const fnd::String& path, bool includeSubFolders);
    /// The bytes of the directory's entries except "." and ".." (hidden ones
    /// included); subdirectories count only with `recursive`; unreadable
    /// entries count 0, an unreadable directory 0.
    uint64_t folderSize_recursive(bool recursive) const;

    // Platform file-manager queries.
    bool isInTrash() const;
    /// The item is a symbolic link.
    bool isFileAlias() const;
    /// For an alias a file on its resolved path (null when it cannot be
    /// resolved), else this file.
    fnd::Ref<XTFile> fileByResolvingFileAlias() const;
    /// The target's path with every link resolved; nil when it cannot be resolved.
    static std::optional<fnd::String> realPathFromFileAlias(const fnd::String& path);
    bool isLockedInFinder() const;
    /// 0 when done, else minus the errno of the failing call.
    int16_t lockInFinder() const;
    int16_t unlockInFinder() const;
    /// The birth time, else the modification date; nil when unreadable.
    std::optional<fnd::Date> creationDate() const;
    /// {NSFileCreationDate: the birth time} when the file system keeps one; else null.
    fnd::Ref<fnd::Dictionary> extendedAttributes() const;
    /// The extension, else the type code trimmed to its letters and digits.
    fnd::String assetType() const;
    static fnd::String assetType(const fnd::String& path);
    /// The mount points of the mounted devices.
    static std::vector<fnd::String> mountedLocalVolumePaths();

    // Attribute dictionaries (keys in corwick/files/detail/FileAttributeKeys.hpp).
    /// fileAttributesAtPath(path(), true); null when the status cannot be read.
    fnd::Ref<fnd::Dictionary> attributes() const;
    static fnd::Ref<fnd::Dictionary> fileAttributesAtPath(
        const fnd::String& path, bool traverseLink);
    /// With `fixCreationDate`, a creation date equal to the zero date of 1904
    /// becomes the modification date.
    static fnd::Ref<fnd::Dictionary> fileAttributesAtPath(
        const fnd::String& path, bool traverseLink, bool fixCreationDate);

    /// A last path component that names nothing in `directory`: `name` itself
    /// when free, else its base with " (n)" for the smallest free n from 1
    /// ("Photo (2).jpg" when "Photo.jpg" and "Photo (1).jpg" exist); a base that
    /// already ends in " (digits)" loses it first. Any entry (file, folder,
    /// link) makes a name taken. `name` unchanged when either argument is nil.
    static std::optional<fnd::String> uniqueFileSystemNameForName(
        const std::optional<fnd::String>& name, const std::optional<fnd::String>& directory);
    /// The same search, making the entry it answers in the same step (an empty
    /// file or directory), so that nobody can take the name between the check
    /// and its use. nil with an error when `name` is not one path component or
    /// an entry cannot be made for another reason than the name being taken.
    static std::optional<fnd::String> uniqueFileSystemNameForName(const fnd::String& name,
        const fnd::String& directory, XTUniqueEntry create, fnd::Ref<fnd::Error>* outError);

    // NSLocking: nothing for a plain file (the streams lock).
    virtual void lock() { }
    virtual void unlock() { }

    bool isEqualToFile(const XTFile& other) const { return this == &other || path_ == other.path_; }
    /// The same object, or another XTFile (or subclass) with an equal path.
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override { return path_.hash(); }
    /// The same object: a file never changes.
    fnd::Ref<fnd::Object> copy() const override;

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

protected:
    XTFile() = default;
    ~XTFile() override = default;
    /// The designated initializer: false for a nil path.
    virtual bool initWithPath(const std::optional<fnd::String>& path);
    bool initWithURL(const std::optional<fnd::String>& url);

private:
    fnd::String path_;
};
