#pragma once
// FSRef, the file-system reference of this system: an existing item's path
// with the device and inode it named when the reference was made. A
// reference stays valid while its path still names that device and inode.
// Threads: a plain value.

#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

struct FSRef {
    fnd::String path;
    uint64_t device = 0;
    uint64_t inode = 0;
};

/// A reference to the item at the POSIX path (links not followed); false
/// when nothing exists there.
bool PathToFSRef(const fnd::String& path, FSRef* ref);
/// The reference's path while it still names the same item; nullopt otherwise.
std::optional<fnd::String> FSRefToPath(const FSRef& ref);
