// NSFileManager(Creation): on-demand folders and files, flags, and the copy
// that replaces its destination through a rename.

#include "helvick/files/NSFileManagerCreation.hpp"

#include "fnd/Error.hpp"
#include "fnd/FileAttributes.hpp"
#include "fnd/FileManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"
#include "fnd/Thread.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks a path, then hands the work to the shared file manager; the copy alone also calls the
// system directly. Making a file first makes its parent folder, and failure at a step comes back
// as false. A copy runs on a detached thread that receives both paths in one dictionary: it
// stages, moves into place and clears up, in that order. Its outcome reaches the caller of
// finderCopyPath only through the log.
bool creationPathIsUsable(const fnd::String& path)
{
    // A NUL inside the text would end the C string given to mkdtemp or rename early, and a shorter
    // path would be acted on.
    return !path.isEmpty() && path.utf8().find('\0') == std::string_view::npos;
}

void logCopyFailure(const fnd::String& source, const fnd::String& destination, const fnd::String& reason)
{
    fnd::log("Could not copy %@ to %@: %@", source, destination, reason);
}

} // namespace

namespace NSFileManagerCreation {

bool createDirectoriesAtPath(const fnd::String& path, const fnd::Ref<fnd::Dictionary>& attributes)
{
    if (!creationPathIsUsable(path))
        return false;
    return fnd::FileManager::defaultManager().createDirectoryAtPath(path, true, attributes);
}

bool ensureDirectoryExists(const fnd::String& path)
{
    if (!creationPathIsUsable(path))
        return false;
    const fnd::String expanded = fnd::path::expandTilde(path);
    bool isDirectory = false;
    if (fnd::FileManager::defaultManager().fileExistsAtPath(expanded, &isDirectory))
        return isDirectory;
    return createDirectoriesAtPath(expanded, nullptr);
}

bool ensureFileExists(const fnd::String& path)
{
    if (!creationPathIsUsable(path))
        return false;
    const fnd::String expanded = fnd::path::expandTilde(path);
    // The parent comes first, because a file cannot be created in a missing folder: for
    // "/a/b/c.txt" that is "/a/b".
    if (!ensureDirectoryExists(fnd::path::deletingLastPathComponent(expanded)))
        return false;
    auto& manager = fnd::FileManager::defaultManager();
    // An existing item, a folder included, ends the work here and keeps its contents.
    if (manager.fileExistsAtPath(expanded))
        return true;
    return manager.createFileAtPath(expanded, nullptr);
}

bool setFileExtensionHidden(bool hidden, const fnd::String& path)
{
    if (!creationPathIsUsable(path))
        return false;
    auto attributes = fnd::Dictionary::create({ { fnd::NSFileExtensionHidden, hidden } });
    return fnd::FileManager::defaultManager().setAttributes(*attributes, path);
}

bool ensureFileIsUnlocked(const fnd::String& path)
{
    if (!creationPathIsUsable(path))
        return false;
    auto& manager = fnd::FileManager::defaultManager();
    auto current = manager.attributesOfItemAtPath(path);
    if (!current)
        return false;
    // The flag is read first so that an unlocked item is not written to.
    if (!current->objectForKey(fnd::NSFileImmutable).boolValue())
        return true;
    auto attributes = fnd::Dictionary::create({ { fnd::NSFileImmutable, false } });
    return manager.setAttributes(*attributes, path);
}

std::optional<fnd::String> filePathForFSRef(const FSRef& ref)
{
    return FSRefToPath(ref);
}

void finderCopyPath(const fnd::String& source, const fnd::String& destination)
{
    auto paths = fnd::Dictionary::create({ { "srcPath", source }, { "dstPath", destination } });
    // The lambda holds its own reference to the dictionary, so the paths outlive this call. The
    // copy's result is dropped, as it logs its own failures.
    auto thread = fnd::Thread::detach([paths] { _finderCopyWithDictionary(*paths); }, "helvick.copy");
    if (!thread)
        logCopyFailure(source, destination, "no thread could be started");
}

bool _finderCopyWithDictionary(const fnd::Dictionary& paths)
{
    const fnd::String source = paths.objectForKey("srcPath").asString();
    const fnd::String destination = paths.objectForKey("dstPath").asString();
    if (!creationPathIsUsable(source) || !creationPathIsUsable(destination)) {
        logCopyFailure(source, destination, "empty path");
        return false;
    }
    auto& manager = fnd::FileManager::defaultManager();
    // The copy keeps the source's name inside the destination's folder; the
    // destination's own last component is not used.
    const fnd::String folder = fnd::path::deletingLastPathComponent(destination);
    // Source "/a/x.txt" with destination "/b/y.txt" gives the folder "/b" and the target
    // "/b/x.txt".
    const fnd::String target = fnd::path::appendingPathComponent(
        folder.isEmpty() ? fnd::String(".") : folder, fnd::path::lastPathComponent(source));
    const fnd::String name = fnd::path::lastPathComponent(source);
    // These names denote a folder itself or its parent, so the staged path would not be a new
    // entry.
    if (name.isEmpty() || name == "/" || name == "." || name == "..") {
        logCopyFailure(source, destination, "the source has no name to copy under");
        return false;
    }
    // A private staging folder beside the destination keeps the rename on one
    // file system and the half-made copy out of sight.
    std::string pattern = (folder.isEmpty() ? std::string(".") : folder.str()) + "/.helvick-copy-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
    // ending in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        logCopyFailure(source, destination, fnd::String(std::strerror(errno)));
        return false;
    }
    const fnd::String staging(buffer.data());
    const fnd::String staged = fnd::path::appendingPathComponent(staging, fnd::path::lastPathComponent(target));
    fnd::Ref<fnd::Error> error;
    bool copied = manager.copyItemAtPath(source, staged, &error);
    if (!copied) {
        logCopyFailure(source, destination, error ? error->localizedDescription() : fnd::String("copy failed"));
    } else if (::rename(staged.str().c_str(), target.str().c_str()) != 0) {
        // rename replaces a file or an empty folder; a folder with contents
        // is exchanged with the copy and then removed from the staging folder.
        const int renameError = errno;
        // errno was saved first, because the calls below may overwrite it before it is logged.
        struct stat info {};
        // EISDIR and ENOTDIR arise when a file meets a folder or the reverse. The exchange needs
        // both names to exist, so lstat confirms the target first.
        if ((renameError == ENOTEMPTY || renameError == EEXIST || renameError == EISDIR || renameError == ENOTDIR)
            && ::lstat(target.str().c_str(), &info) == 0
            && ::renameat2(AT_FDCWD, staged.str().c_str(), AT_FDCWD, target.str().c_str(), RENAME_EXCHANGE) == 0) {
            // The old item now stands at the staged name.
        } else {
            logCopyFailure(source, target, fnd::String(std::strerror(renameError)));
            copied = false;
        }
    }
    // Runs on success and failure alike, clearing a partial copy, the old item after an exchange,
    // or just the emptied folder after a plain rename. Moved before the rename, it would delete
    // the copy.
    manager.removeItemAtPath(staging);
    return copied;
}

} // namespace NSFileManagerCreation
