#pragma once
// FileManager (NSFileManager) over POSIX and Linux calls, the standard
// folders, and the fnd::fs helpers for temporary files and volumes.
//
// Rules shared by every FileManager call:
// - Paths are taken literally (no "~" expansion; use fnd::path for that).
// - Failures answer false, null or "" and fill `outError` when given: an
//   NSPOSIXErrorDomain error whose code is the errno and whose
//   NSFilePathErrorKey is the path that failed. Nothing throws.
// - Links: attributesOfItemAtPath, setAttributes, removeItemAtPath, copy,
//   move and the enumerator act on a link itself; fileExistsAtPath and the
//   is...FileAtPath tests follow it.
// - Attribute dictionaries use the keys of fnd/FileAttributes.hpp. Flags that
//   Linux has no field for are user extended attributes:
//     "user.fnd.locked"          "1" when locked (NSFileImmutable)
//     "user.fnd.extensionHidden" "1" when the extension is hidden
//     "user.fnd.typeCode"        the type code's four characters
//     "user.fnd.creatorCode"     the creator code's four characters
//     "user.fnd.creationDate"    a set creation date: seconds since
//                                2001-01-01 UTC as decimal text
//   The locked flag is a recorded flag: it does not stop writes or removal.
// - Copies keep permissions, dates and user extended attributes; a failed
//   copy removes what it made. Moves rename, and across file systems copy and
//   then remove the source. Neither replaces an existing destination.
// - Removal and copies walk folders through descriptors, never following a
//   link, down to 512 levels.
//
// Standard folders (searchPaths): user domain ApplicationSupport
// $XDG_DATA_HOME, Caches $XDG_CACHE_HOME, Preferences $XDG_CONFIG_HOME
// (~/.local/share, ~/.cache, ~/.config when unset or not absolute), Desktop
// ~/Desktop, Documents ~/Documents; local domain /usr/local/share, /var/cache
// and /etc/xdg, or share, cache and etc below $FND_LOCAL_ROOT when it is set
// (no local Desktop or Documents). Paths are answered whether or not they
// exist.
//
// Ownership: defaultManager() lives for the process; answers are new objects
// owned by the caller.
// Threads: thread-safe; the only shared state is a process-wide cache of user
// and group names, under its own lock.

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/DirectoryEnumerator.hpp"
#include "fnd/FileAttributes.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace fnd {

class Error;

/// The kinds of standard folder.
enum class SearchDirectory { ApplicationSupport, Caches, Preferences, Desktop, Documents };
/// The domains of standard folders; All lists the user's before the local one.
enum class SearchDomain : uint32_t { User = 1, Local = 2, All = 3 };

/// NSSearchPathForDirectoriesInDomains: the folders of that kind in the given
/// domains, as an immutable array of strings (rules at the top).
Ref<Array> searchPaths(SearchDirectory directory, SearchDomain domains);

class FileManager final : public Object {
    FND_CLASS(FileManager, Object)
    /// The shared file manager.
    static FileManager& defaultManager();

    // Tests (links followed).
    /// Something exists at the path; `isDirectory` (when given) tells whether it is a folder.
    bool fileExistsAtPath(const String& path, bool* isDirectory = nullptr) const;
    bool isReadableFileAtPath(const String& path) const;
    bool isWritableFileAtPath(const String& path) const;
    bool isExecutableFileAtPath(const String& path) const;

    // Making, removing, copying and moving.
    /// Makes the folder, and with `withIntermediateDirectories` its missing
    /// parents (an existing folder is then no error); `attributes` (may be
    /// null) apply to every folder made, NSFilePosixPermissions exactly
    /// (not masked by the umask).
    bool createDirectoryAtPath(const String& path, bool withIntermediateDirectories,
        const Ref<Dictionary>& attributes = nullptr, Ref<Error>* outError = nullptr) const;
    /// Writes the file atomically with `contents` (null: empty), replacing one
    /// that exists; NSFilePosixPermissions is the exact mode (else an existing
    /// file's mode, else 0666 less the umask); the other attributes follow.
    bool createFileAtPath(const String& path, const Ref<Data>& contents,
        const Ref<Dictionary>& attributes = nullptr, Ref<Error>* outError = nullptr) const;
    /// Removes a file, a link or a whole folder.
    bool removeItemAtPath(const String& path, Ref<Error>* outError = nullptr) const;
    /// Copies a file, a link (as a link) or a whole folder to `destination`,
    /// which must not exist (EEXIST) and must not lie inside the source (EINVAL).
    bool copyItemAtPath(const String& source, const String& destination, Ref<Error>* outError = nullptr) const;
    /// Moves the item to `destination`, which must not exist (EEXIST).
    bool moveItemAtPath(const String& source, const String& destination, Ref<Error>* outError = nullptr) const;
    /// Makes a symbolic link at `path` whose text is `destination`.
    bool createSymbolicLinkAtPath(const String& path, const String& destination, Ref<Error>* outError = nullptr) const;
    /// The text of the link at `path`; "" with an error when it is no link.
    String destinationOfSymbolicLinkAtPath(const String& path, Ref<Error>* outError = nullptr) const;

    // Listing.
    /// The names in the folder (no "." or ".."), in byte order; null on failure.
    Ref<Array> contentsOfDirectoryAtPath(const String& path, Ref<Error>* outError = nullptr) const;
    /// Every relative path below the folder, in the enumerator's order.
    Ref<Array> subpathsOfDirectoryAtPath(const String& path, Ref<Error>* outError = nullptr) const;
    /// A deep enumerator of the folder; null when nothing exists at the path,
    /// an enumerator with no entries when it is not a folder one can open.
    Ref<DirectoryEnumerator> enumeratorAtPath(const String& path) const;

    // Attributes.
    /// The item's attributes (links not followed; keys in fnd/FileAttributes.hpp).
    Ref<Dictionary> attributesOfItemAtPath(const String& path, Ref<Error>* outError = nullptr) const;
    /// Applies NSFilePosixPermissions, NSFileModificationDate,
    /// NSFileCreationDate, NSFileImmutable, NSFileExtensionHidden,
    /// NSFileHFSTypeCode and NSFileHFSCreatorCode (other keys are ignored; a
    /// code of 0 and NO remove the flag). Stops at the first failure; setting
    /// a flag, a code or a creation date fails with ENOTSUP where the file
    /// system keeps no user extended attributes (clearing there succeeds).
    bool setAttributes(const Dictionary& attributes, const String& path, Ref<Error>* outError = nullptr) const;
    /// Sizes of the file system that holds the path.
    Ref<Dictionary> attributesOfFileSystemForPath(const String& path, Ref<Error>* outError = nullptr) const;

    // Places.
    /// NSHomeDirectory: $HOME, else the user's password entry.
    String homeDirectory() const;
    /// NSTemporaryDirectory, without a trailing "/": $TMPDIR when absolute,
    /// else $XDG_RUNTIME_DIR when absolute, else a private folder
    /// "/tmp/fnd-<uid>" (mode 0700, checked as temporaryDirectoryForPath
    /// checks its folder), else "/tmp".
    String temporaryDirectory() const;

    // Trash and volumes.
    /// Moves the item into the trash of its file system (the XDG trash:
    /// "<trash>/files/<name>" with "<trash>/info/<name>.trashinfo"; the name
    /// made unique as "name.2.ext", "name.3.ext", ...). `resultingPath` gets
    /// the item's new path.
    bool trashItemAtPath(const String& path, String* resultingPath = nullptr, Ref<Error>* outError = nullptr) const;
    /// The trash folder that trashItemAtPath uses for the item, without making
    /// it: "$XDG_DATA_HOME/Trash" when the item is on the file system of the
    /// home trash, else "<mount point>/.Trash/<uid>" (when ".Trash" is a folder
    /// with the sticky bit, not a link) or "<mount point>/.Trash-<uid>"; ""
    /// when nothing exists at the path.
    String trashDirectoryForPath(const String& path) const;
    /// The mount points of the mounted file systems whose source is a device
    /// ("/dev/..."), whole file systems only (no bind mounts of a part), at
    /// most 1024 bytes each, in mount order.
    Ref<Array> mountedLocalVolumePaths() const;

private:
    FileManager() = default;
};

} // namespace fnd

namespace fnd::fs {

/// A file made by createUniqueFile: the open descriptor (the caller closes it)
/// and its path.
struct UniqueFile {
    int fd = -1;
    String path;
};

/// Makes a new file in `directory` (the temporary folder when empty) with
/// O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode 0600, opened read-write. The last
/// run of six or more "X" in `pattern` becomes random letters and digits; a
/// pattern without one gets "-" and eight random characters before its
/// extension. A name that exists (a link included) is never opened: another
/// name is tried, up to 100 times. A pattern that is empty, "." or "..", or
/// holds "/", is refused (EINVAL). fd -1 with an error on failure.
UniqueFile createUniqueFile(const String& directory, const String& pattern, Ref<Error>* outError = nullptr);

/// The temporary-items folder for work that ends at `path` (an existing file
/// or folder): "<mount point>/.fnd-temporary-<uid>" on the file system that
/// holds it, made with mode 0700 when missing. The folder is refused when it
/// is a link, is not a folder of that file system, is owned by someone else
/// or is writable by group or others, and when the mount point is writable
/// by others without the sticky bit (anyone could then swap the folder).
/// Then the temporary folder when it is on the same file system; else "".
String temporaryDirectoryForPath(const String& path);

/// The mount point of the file system that holds `path` (links followed); ""
/// when nothing exists there.
String mountPointForPath(const String& path);

/// NSFileSystemFreeSize of the file system that holds `path`: the bytes
/// available to the user (statvfs f_bavail x f_frsize).
std::optional<uint64_t> fileSystemFreeSize(const String& path, Ref<Error>* outError = nullptr);

/// The random characters of createUniqueFile come from `source` (given the
/// number of characters wanted) instead of the system's random numbers; an
/// empty function restores those. Answers the previous source.
using UniqueNameSource = std::function<std::string(size_t length)>;
UniqueNameSource setUniqueNameSourceForTesting(UniqueNameSource source);

} // namespace fnd::fs
