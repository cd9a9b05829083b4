#pragma once
// NSFileManager(Creation): folders and files made on demand, the hidden
// extension and locked flags (user extended attributes "user.fnd.*" of the
// file manager), and a copy on a thread of its own.
//
// The copy (finderCopyPath) is the library's own: no script and no shell. It
// copies the source into the destination path's folder under the source's own
// name (the destination's last component is not used), through a temporary
// name in that folder, then renames it into place, replacing an item of that
// name; a failure is logged with the paths and the error.
// Threads: safe from any thread; finderCopyPath returns at once and copies on
// a detached thread.

#include "helvick/files/FSRef.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <optional>

namespace NSFileManagerCreation {

/// Makes the folder and its missing parents with the attributes (may be null).
bool createDirectoriesAtPath(const fnd::String& path, const fnd::Ref<fnd::Dictionary>& attributes);
/// After expanding a leading "~": true when a folder stands there, else
/// whether making it (with its parents) succeeded; false over a file.
bool ensureDirectoryExists(const fnd::String& path);
/// The parent folder made when missing; true when an item exists, else
/// whether an empty file could be made.
bool ensureFileExists(const fnd::String& path);
bool setFileExtensionHidden(bool hidden, const fnd::String& path);
/// True when the locked flag is not set, else whether clearing it succeeded.
bool ensureFileIsUnlocked(const fnd::String& path);
std::optional<fnd::String> filePathForFSRef(const FSRef& ref);
/// Starts the copy on a new detached thread and returns at once.
void finderCopyPath(const fnd::String& source, const fnd::String& destination);
/// The copy itself, on the caller's thread: "srcPath" to "dstPath". False,
/// logged, on failure; nothing of the copy is left then.
bool _finderCopyWithDictionary(const fnd::Dictionary& paths);

} // namespace NSFileManagerCreation
