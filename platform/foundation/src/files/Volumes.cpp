// Volumes: mount points, the mounted local volumes and the temporary-items
// folder of the file system that holds a path.

#include "fnd/FileManager.hpp"

#include "FilesDetail.hpp"

#include <climits>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

// Answers questions about mounted file systems from the mount table and from device numbers. One
// query lists the mount points of local volumes, one finds the mount point that holds a path, and
// one picks a temporary folder on the same file system as a path. The path queries return an empty
// string for an empty or unresolvable path.
Ref<Array> FileManager::mountedLocalVolumePaths() const
{
    constexpr size_t kVolumePathLimit = 1024;
    std::vector<Value> paths;
    std::set<std::string> seen;
    for (const filesdetail::MountEntry& entry : filesdetail::mountTable()) {
        // Sources outside /dev/, such as tmpfs or a network share, are left out.
        if (!entry.source.starts_with("/dev/") || entry.root != "/" || entry.mountPoint.size() > kVolumePathLimit)
            continue;
        // Several mounts on one point are listed once, in table order.
        if (seen.insert(entry.mountPoint).second)
            paths.emplace_back(String(entry.mountPoint));
    }
    return Array::create(std::move(paths));
}

} // namespace fnd

namespace fnd::fs {

String mountPointForPath(const String& path)
{
    struct stat status;
    char resolved[PATH_MAX];
    if (path.isEmpty() || ::stat(path.c_str(), &status) != 0 || !::realpath(path.c_str(), resolved))
        return String();
    return String(filesdetail::mountPointFor(resolved, status.st_dev));
}

String temporaryDirectoryForPath(const String& path)
{
    struct stat status;
    char resolved[PATH_MAX];
    if (path.isEmpty() || ::stat(path.c_str(), &status) != 0 || !::realpath(path.c_str(), resolved))
        return String();
    // First choice: a folder at the mount point, named with the effective user id so that users do
    // not share one.
    std::string mountPoint = filesdetail::mountPointFor(resolved, status.st_dev);
    if (!mountPoint.empty()) {
        int err = 0;
        if (std::optional<std::string> folder = filesdetail::privateFolder(
                mountPoint, ".fnd-temporary-" + std::to_string(::geteuid()), status.st_dev, err))
            return String(*folder);
    }
    String temporary = FileManager::defaultManager().temporaryDirectory();
    struct stat temporaryStatus;
    // The default folder serves only on the same device, because rename cannot move a file between
    // file systems.
    if (::stat(temporary.c_str(), &temporaryStatus) == 0 && S_ISDIR(temporaryStatus.st_mode)
        && temporaryStatus.st_dev == status.st_dev)
        return temporary;
    return String();
}

} // namespace fnd::fs
