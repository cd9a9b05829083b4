// FSRef: path, device and inode of an existing item.

#include "helvick/files/FSRef.hpp"

#include "fnd/Path.hpp"

#include <string_view>

#include <sys/stat.h>

// Ties a path to the device and inode it names, and later checks that the tie still holds. A
// failed PathToFSRef leaves the caller's record untouched, because its fields are written only
// after lstat succeeds.
bool PathToFSRef(const fnd::String& path, FSRef* ref)
{
    if (!ref || path.isEmpty() || path.utf8().find('\0') != std::string_view::npos)
        return false;
    const fnd::String standardized = fnd::path::standardize(path);
    struct stat info {};
    if (::lstat(standardized.str().c_str(), &info) != 0)
        return false;
    ref->path = standardized;
    ref->device = uint64_t(info.st_dev);
    ref->inode = uint64_t(info.st_ino);
    return true;
}

std::optional<fnd::String> FSRefToPath(const FSRef& ref)
{
    if (ref.path.isEmpty())
        return std::nullopt;
    struct stat info {};
    // A different item now at the same path fails here.
    if (::lstat(ref.path.str().c_str(), &info) != 0 || uint64_t(info.st_dev) != ref.device
        || uint64_t(info.st_ino) != ref.inode)
        return std::nullopt;
    return ref.path;
}
