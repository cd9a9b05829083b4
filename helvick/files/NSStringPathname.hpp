#pragma once
// NSString(Pathname): paths relative to volumes, folders and components,
// unique and time-stamped names that overwrite nothing, common parts of two
// paths, and the item flags of a path.
//
// On Linux the item flags come from lstat: a plain file is a regular file
// (or any other non-folder item, a symbolic link included), a container is a
// folder, a package is a folder whose extension is a bundle extension
// ("app", "bundle", "framework", "plugin", ...), invisible is a name that
// begins with ".". Volumes are mounted file systems (see
// NSFileManagerSearch); the "/Volumes/<name>" rule of volumeRelativePath
// stays textual.
// Threads: pure functions apart from the file-system reads they name.

#include "fnd/String.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace NSStringPathname {

/// The item information flags (LSItemInfoRecord's, basic flags only).
inline constexpr uint32_t kLSItemInfoIsPlainFile = 0x00000001;
inline constexpr uint32_t kLSItemInfoIsPackage = 0x00000002;
inline constexpr uint32_t kLSItemInfoIsContainer = 0x00000008;
inline constexpr uint32_t kLSItemInfoIsSymlink = 0x00000020;
inline constexpr uint32_t kLSItemInfoIsInvisible = 0x00000040;

struct ItemInfoRecord {
    uint32_t flags = 0;
};

/// The name of the enclosing folder.
fnd::String parentPathComponent(const fnd::String& path);
/// The path below its volume: "." for "/Volumes/<name>", the rest below
/// "/Volumes/<name>/", else relative to volumePath; null for an empty or
/// relative path.
std::optional<fnd::String> volumeRelativePath(const fnd::String& path);
std::optional<fnd::String> volumePath(const fnd::String& path);
std::optional<fnd::String> volumeName(const fnd::String& path);
/// The text after the first occurrence of `base` (anywhere), without one
/// "/"; "" when `base` does not occur or ends the path.
fnd::String pathRelativeToPath(const fnd::String& path, const fnd::String& base);
/// The components after the first one equal to `component`; null when none is.
std::optional<fnd::String> pathRelativeToComponent(const fnd::String& path, const fnd::String& component);
/// The last `count` components; all of them when there are no more.
fnd::String stringWithLastComponents(const fnd::String& path, size_t count);
/// The extension compares case-insensitively equal.
bool hasExtension(const fnd::String& path, const fnd::String& extension);
/// Reads the item's flags; false (outputs untouched) when nothing is there.
bool isFilePath(const fnd::String& path, bool* isFile, bool* isFolder, bool* isVisible);
bool createItemInfoRecord(const fnd::String& path, ItemInfoRecord* record);
fnd::String stringByChangingLastComponentTo(const fnd::String& path, const fnd::String& name);
fnd::String stringByChangingPathExtensionTo(const fnd::String& path, const fnd::String& extension);
/// The path, or the first of name_1, name_2, ... that names nothing.
fnd::String uniquePath(const fnd::String& path);
/// A new unique path "<stamp>.<extension>" in the folder (made when missing),
/// the stamp the current local time as "%Y%m%d%H%M%F"; null, logged, when the
/// path is not a folder.
std::optional<fnd::String> uniquePathWithExtension(const fnd::String& folder, const fnd::String& extension);
/// The leading components both standardised paths share ("" when none).
fnd::String commonPath(const fnd::String& path, const fnd::String& other);
/// The rest of `longer` after the first occurrence of `path`, without one
/// leading "/"; "" when it does not occur or ends `longer`.
fnd::String pathDifference(const fnd::String& path, const fnd::String& longer);
/// Each component appended in turn.
fnd::String stringByAppendingPathComponents(const fnd::String& path, std::initializer_list<fnd::String> components);

} // namespace NSStringPathname
