#pragma once
// Where the platform keeps things on disk: the trash folders of the XDG trash
// layout and the mounted file systems (the volumes).
//   Home trash: "$XDG_DATA_HOME/Trash" (else "$HOME/.local/share/Trash").
//   Trash of another file system: "<mount point>/.Trash/<uid>" or
//   "<mount point>/.Trash-<uid>".
//   Volumes: the mount points of /proc/self/mounts, in the file's order.
// These are the platform's, not the core services'; they belong with the
// platform's file manager once it has them.
// Threads: pure functions over the file system.

#include "fnd/String.hpp"

#include <vector>

namespace files_detail {

/// A mounted file system as /proc/self/mounts lists it (octal escapes decoded).
struct MountEntry {
    std::string source;
    std::string mountPoint;
};
std::vector<MountEntry> mountTable();

/// The mount points whose source names a device ("/dev/..."), at most 1024
/// bytes each, in the mount table's order.
std::vector<fnd::String> mountedDevicePaths();

/// The trash folders that can hold the item at `path`: the home trash and the
/// trash folders of the file system that holds the item (whether or not they
/// exist).
std::vector<std::string> trashFoldersForPath(const std::string& resolvedPath);

/// The item lies inside one of its trash folders (the folder itself is not
/// "inside"). Links in the folders above the item are resolved first.
bool isInTrash(const fnd::String& path);

} // namespace files_detail
