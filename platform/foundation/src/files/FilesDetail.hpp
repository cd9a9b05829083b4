#pragma once
// Helpers shared by the files area: owned descriptors, folder listings,
// attribute dictionaries, the extended-attribute flags, the mount table,
// private folders and the descriptor-based tree walks (see fnd/FileManager.hpp
// for the rules they serve).
// Threads: pure functions over the file system, except the name cache (own lock).

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace fnd::filesdetail {

inline constexpr const char* kLockedXattr = "user.fnd.locked";
inline constexpr const char* kExtensionHiddenXattr = "user.fnd.extensionHidden";
inline constexpr const char* kTypeCodeXattr = "user.fnd.typeCode";
inline constexpr const char* kCreatorCodeXattr = "user.fnd.creatorCode";
inline constexpr const char* kCreationDateXattr = "user.fnd.creationDate";

/// How deep removal, copies and enumerators go.
inline constexpr size_t kMaxWalkDepth = 512;

/// An owned file descriptor (-1 when none), closed on destruction.
class Descriptor {
public:
    Descriptor() noexcept = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) { }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) { }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

/// An NSPOSIXErrorDomain error for the path; false, for `return fail(...)`.
bool fail(Ref<Error>* outError, int err, const std::string& path);

/// The names in the folder open at `fd` (no "." or ".."), in byte order; the
/// descriptor stays open. False with `err` set when it cannot be read.
bool folderNames(int fd, std::vector<std::string>& names, int& err);

/// Joins a folder path and a name with one "/".
std::string joinPath(const std::string& folder, const std::string& name);

/// The attribute dictionary of `name` in the folder `dirfd` (AT_FDCWD and a
/// whole path for a path), links not followed; `fullPath` names the item for
/// the extended attributes. Null with `err` set when its status is unreadable.
Ref<Dictionary> itemAttributes(int dirfd, const std::string& name, const std::string& fullPath, int& err);

/// A flag attribute ("1" when set) of the item itself; false when absent or
/// the file system keeps none.
bool readFlag(const std::string& path, const char* name);
/// Sets (value "1") or removes the flag: 0 when done, else the errno
/// (setting gives ENOTSUP where the file system keeps no user extended
/// attributes; clearing there has nothing to do and succeeds).
int writeFlag(const std::string& path, const char* name, bool on);

/// A mounted file system as the mount table lists it (escapes decoded).
struct MountEntry {
    dev_t device = 0;
    std::string root; // the part of the file system mounted there ("/": all of it)
    std::string mountPoint;
    std::string source;
};
/// The calling thread's mount table (its mount namespace), in mount order.
std::vector<MountEntry> mountTable();
/// The mount point of the file system holding the resolved path `resolved`
/// whose device is `device`; "" when the table has none.
std::string mountPointFor(const std::string& resolved, dev_t device);

/// Opens, making it with mode 0700 when missing, the private folder `name`
/// in `parent`; refuses a link, a non-folder, a folder owned by someone else
/// or writable by group or others, a folder on another device than
/// `expectedDevice` (when given), and a parent writable by others without the
/// sticky bit. The path on success; nullopt with `err` set otherwise.
std::optional<std::string> privateFolder(const std::string& parent, const std::string& name,
    std::optional<dev_t> expectedDevice, int& err);

/// The item's absolute path with the folders above it resolved and the leaf
/// kept (so a link stays the link); "" when its folder does not exist.
std::string absoluteItemPath(const std::string& path);

/// Removes `name` in `dirfd` and, for a folder, everything below it, through
/// descriptors and without following links. `path` names it in errors.
bool removeTree(int dirfd, const std::string& name, const std::string& path, Ref<Error>* outError);

/// Copies `srcName` in `srcDir` to the new `dstName` in `dstDir` (files,
/// links as links, folders with their contents; modes, dates and user
/// extended attributes kept). On failure what was made is removed.
bool copyTree(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
    const std::string& srcPath, const std::string& dstPath, Ref<Error>* outError);

/// Applies an attribute dictionary to the item at the path (see
/// FileManager::setAttributes).
bool applyAttributes(const Dictionary& attributes, const std::string& path, Ref<Error>* outError);

/// The user's home trash folder ("$XDG_DATA_HOME/Trash").
std::string homeTrashFolder();

} // namespace fnd::filesdetail
