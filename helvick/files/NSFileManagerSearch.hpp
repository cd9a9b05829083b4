#pragma once
// NSFileManager(Search): filtered listings, counts and sizes of folders, a
// background size calculation, volumes, trash folders, applications, the
// display components of paths, and initialPathForDefaultsKey.
//
// Linux mapping:
// - Volumes are mounted file systems: the volume of a path is the mount
//   point of its file system, named by the mount point's last component
//   (the root file system by the root display name). For a path that names
//   nothing the "/Volumes/<name>" rule stays textual. The volume reference
//   number is the file system's device number.
// - The trash of a volume is its XDG trash: $XDG_DATA_HOME/Trash on the home
//   file system, "<mount point>/.Trash-<uid>" (or ".Trash/<uid>") elsewhere.
// - The allocated size of a folder is st_blocks x 512 of every regular file
//   below it, hard links counted at each name, from one walk.
// - Applications are bundle folders "<name>.app" in the XDG application
//   folders ($XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS),
//   then desktop entries "<name>.desktop" or with "Name=<name>". Creator
//   codes find nothing.
// - Display components: a replaceable hook; the default shows the volume's
//   name, then the components below its mount point, the last one without
//   an "app" extension or a hidden one.
// Walks (counts, sizes, the background calculation) never follow symbolic
// links and stop descending 512 levels down.
// Threads: every function may run on any thread; the hook and the root name
// are process-wide under a lock. The background calculation runs on a
// detached thread and reports on the main thread's run loop without waiting.

#include "helvick/files/FSRef.hpp"

#include "fnd/Array.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace NSFileManagerSearch {

/// Names (not paths) of the folder, in listing order, none beginning with
/// "."; files with the extension (any when empty) when `includeFiles`,
/// folders when `includeFolders`, only visible items when `visibleOnly`.
/// Empty when the folder cannot be listed.
fnd::Ref<fnd::Array> directoryContentsAtPath(const fnd::String& path, bool visibleOnly, bool includeFiles,
    bool includeFolders, const fnd::String& extension = fnd::String());
std::optional<fnd::String> nameOfFirstFileAtPath(const fnd::String& path, bool visibleOnly,
    const fnd::String& extension = fnd::String());
/// 0 when nothing exists; 1 for a file or, without `descend`, a folder; a
/// folder when descending counts itself plus everything below it.
uint64_t countFiles(const fnd::String& path, bool descend);
uint64_t countFilesFromArray(const fnd::Array& paths, bool descend);
/// Bytes in whole 4096-byte blocks of each file's size, summed over folders.
double pathTotalFileSize(const fnd::String& path);
/// The allocated bytes of all regular files below the folder; 0 when it
/// cannot be read.
uint64_t totalContentSizeForDirectoryAtFSRef(const FSRef& ref);
uint64_t totalContentSizeForDirectoryAtPath(const fnd::String& path);

/// The finish call: the file manager, the total size, the path and the context.
using SizeFinishCallback = std::function<void(fnd::FileManager& manager, uint64_t size, const fnd::String& path, void* context)>;
/// Computes the size on a new thread and calls `finish` (when given) on the
/// main thread's run loop without waiting; returns at once.
void calculateTotalContentSizeForDirectoryAtPath(const fnd::String& path, SizeFinishCallback finish, void* context);
/// The background thread's body.
void backgroundCalculateTotalSize(const fnd::String& path, const SizeFinishCallback& finish, void* context);

/// The name of the volume holding the path and, through `rootDirectory`, its
/// mount point; nullopt when neither rule finds one.
std::optional<fnd::String> volumeNameForPath(const fnd::String& path, std::optional<fnd::String>* rootDirectory);
std::optional<fnd::String> volumeNameForPath(const fnd::String& path);
std::optional<fnd::String> volumePathForPath(const fnd::String& path);
/// The device number of the file system holding the item; 0 when none.
uint64_t volumeRefNumForPath(const fnd::String& path);
/// The trash folder of the volume holding the standardised path, not made.
std::optional<fnd::String> trashPathForPath(const fnd::String& path);
std::optional<fnd::String> pathForApplicationNamed(const fnd::String& name);
/// Always nullopt on Linux: there are no creator codes to search by.
std::optional<fnd::String> pathForApplicationWithSignature(uint32_t creator);

/// componentsToDisplayForPath: the hook's answer (the default when none is installed).
fnd::Ref<fnd::Array> componentsToDisplayForPath(const fnd::String& path);
using DisplayComponentsHook = std::function<fnd::Ref<fnd::Array>(const fnd::String& path)>;
/// Installs a hook (an empty one restores the default); answers the previous one.
DisplayComponentsHook setComponentsToDisplayHook(DisplayComponentsHook hook);
/// The display name of the root file system ("/" at start).
fnd::String rootDisplayName();
void setRootDisplayName(const fnd::String& name);

} // namespace NSFileManagerSearch

/// The user defaults' value for the key when it names a folder (after "~"
/// expansion), as stored; else "~/Desktop/".
fnd::String initialPathForDefaultsKey(const fnd::String& key);
