#pragma once
// The platform side of the file manager's work: copying, moving and deleting
// items, changing the modes of an item and its contents, and the normalised
// path comparison behind blocked paths. Nothing here follows a symbolic link
// that it meets inside an item: links are copied, moved and deleted as links,
// and never get a mode.
// Results are 0 on success, else the errno of the first failing call.
// Threads: stateless functions, safe from any thread.

#include <cstdint>
#include <string>

namespace files_detail {

/// Copies the item at `source` (file, folder tree or link) to `destination`.
/// An existing destination is an error (EEXIST) unless `overwrite`; it is then
/// replaced only after the copy is complete, so a failed copy leaves it as it
/// was. A partial copy is removed again.
int copyItem(const std::string& source, const std::string& destination, bool overwrite);

/// Moves the item at `source` to `destination` (rename; across file systems
/// a copy followed by the removal of the source once the copy is complete).
/// An existing destination is an error (EEXIST) unless `overwrite`.
int moveItem(const std::string& source, const std::string& destination, bool overwrite);

/// Removes one entry: a file or link (not followed) with unlink, a folder with
/// rmdir (ENOTEMPTY when it still holds something).
int removeEntry(const std::string& path);

/// Removes an item and, for a folder, everything in it (links not followed).
int removeTree(const std::string& path);

/// Gives the item the modes: a regular file `filePermissions`, a folder
/// `dirPermissions` and, inside a folder, every regular file and folder the
/// same; 0 leaves that kind as it is; links are left alone. Folders get their
/// mode after their contents.
int applyPermissions(const std::string& path, uint32_t filePermissions, uint32_t dirPermissions);

/// An absolute path without ".", ".." or empty components, with the links of
/// the part that exists resolved, so that two names of one place compare
/// equal. A relative path starts at the working folder.
std::string normalizedPath(const std::string& path);

/// `path` is `prefix` or lies inside it; both normalised, compared on whole
/// components ("/a/b" covers "/a/b/c", not "/a/bc").
bool pathIsWithin(const std::string& prefix, const std::string& path);

} // namespace files_detail
