// XTFileManager: the file work of each request and the blocked paths. The
// message handlers (XTFileManager.cpp) take the operation and its defaults
// from the request, call these and answer.

#include "corwick/files/XTFileManager.hpp"

#include "corwick/files/XTDirectoryEnumerator.hpp"
#include "corwick/files/detail/FileTransfer.hpp"
#include "fnd/Error.hpp"
#include "fnd/Format.hpp"
#include "fnd/Path.hpp"
#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

using Failure = XTFileManager::Failure;

// Builds the result that the methods below return. A default-made Failure, returned as {}, means
// success, and callers test the object itself with if (Failure refused = ...).
Failure failure(int64_t code, std::string_view domain, fnd::Ref<fnd::Dictionary> userInfo = nullptr)
{
    return Failure { code, fnd::String(domain), std::move(userInfo) };
}

Failure statusFailure(int64_t code) { return failure(code, fnd::NSOSStatusErrorDomain); }

// The path goes into userInfo under NSFilePathErrorKey only when it is not empty. A refusal by the
// delegate filter passes no path and so carries no userInfo.
Failure managerFailure(int64_t code, const fnd::String& path = fnd::String())
{
    fnd::Ref<fnd::Dictionary> info;
    if (!path.isEmpty())
        info = fnd::Dictionary::create({ { fnd::Value(fnd::NSFilePathErrorKey), fnd::Value(path) } });
    return failure(code, XTFMErrorDomain, info);
}

std::string fsPath(const fnd::String& path) { return fnd::path::standardize(path).str(); }

// lstat does not follow links, so a link whose target is gone still counts as present. It can be
// copied, moved or deleted, and the name it holds counts as taken.
bool lexists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// A link to a folder gives false here, which keeps callers from treating the linked folder's
// content as the item's own.
bool isRealDirectory(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isLink(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

/// A name that can stand for one entry of a folder.
bool isPlainName(const fnd::String& name)
{
    // The name is joined to a folder path with "/", so "..", or a name with a slash in it, would
    // lead out of that folder.
    const std::string& text = name.str();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

/// Removes the placeholder that a unique-name search made, unless something
/// has been put there meanwhile.
void dropPlaceholder(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return;
    // Both removals spare foreign content: rmdir fails on a folder that is not empty, and a file
    // is unlinked only at size 0. A link is neither kind and stays.
    if (S_ISDIR(status.st_mode))
        ::rmdir(path.c_str());
    else if (S_ISREG(status.st_mode) && status.st_size == 0)
        ::unlink(path.c_str());
}

/// The final path of an item named `name` in `folderPath`, then the path it
/// arrives under: the hidden temporary name ("." + name, ":" made "-") when
/// the name is not the source's, else the final path again.
std::vector<std::string> targetPaths(
    const std::string& folderPath, const fnd::String& name, const fnd::String& sourceName)
{
    // Example: folder "/b", name "r:1" and source name "r" give "/b/r:1" and "/b/.r-1". With
    // source name "r:1" both entries are "/b/r:1", so callers can take back() as the arrival path
    // in either case.
    std::string finalPath = folderPath + "/" + name.str();
    if (name == sourceName)
        return { finalPath, finalPath };
    std::string hidden = "." + name.str();
    std::replace(hidden.begin(), hidden.end(), ':', '-');
    return { finalPath, folderPath + "/" + hidden };
}

/// Locks or unlocks an item; links have no flag of their own and are left alone.
int16_t setLocked(const fnd::String& path, bool locked)
{
    // Zero means success, so a link passes through the callers' status checks as if the change had
    // been made.
    if (isLink(fsPath(path)))
        return 0;
    fnd::Ref<XTFile> file = XTFile::fileWithPath(path);
    return locked ? file->lockInFinder() : file->unlockInFinder();
}

} // namespace

// Asks the delegate whether the source may be used. The operation's own source path comes before
// the default one. Without a delegate of the right type, or without a path, the request passes.
Failure XTFileManager::filterSource(const XTFileOperation& operation, const Defaults& defaults) const
{
    auto* delegate = dynamic_cast<XTFileManagerDelegate*>(defaults.delegate.get());
    if (!delegate)
        return {};
    std::optional<fnd::String> path = operation.sourcePath();
    if (!path && defaults.source)
        path = defaults.source->path();
    if (!path)
        return {};
    fnd::Value answer = delegate->xtFileManagerFilterPath(*path);
    // Nil and a boolean false refuse. An answer of another type, such as a string or a number that
    // is not a boolean, lets the path through.
    if (answer.isNil() || (answer.isBool() && !answer.boolValue()))
        return managerFailure(kXTFMErrorFilteredPath);
    return {};
}

// Copies or moves one item in stages: settle source and target, refuse blocked paths, make the
// folder if asked, reserve a unique name if asked, transfer, rename, then set permissions and
// lock. Once a placeholder exists, each failure up to the final rename must drop it, or an empty
// entry is left in the folder.
Failure XTFileManager::copyMoveItem(XTFileOperation& operation, const Defaults& defaults)
{
    if (Failure refused = filterSource(operation, defaults))
        return refused;
    fnd::Ref<XTFile> source = operation.source() ? operation.source() : defaults.source;
    fnd::Ref<XTFile> destination
        = operation.destination() ? operation.destination() : defaults.destination;
    // Zero means "not given", so the default applies. If that is zero too, the item's permissions
    // are not touched below.
    uint32_t filePermissions
        = operation.filePermissions() ? operation.filePermissions() : defaults.filePermissions;
    uint32_t dirPermissions
        = operation.dirPermissions() ? operation.dirPermissions() : defaults.dirPermissions;
    uint32_t options = operation.options();
    if (!source || !destination)
        return statusFailure(EINVAL);

    // The source is checked in two ways: it must not lie in a blocked path, and for a move it must
    // not contain one either. A copy leaves the source in place, so it gets only the first check.
    std::string sourcePath = fsPath(source->path());
    if (isFilePathBlocked(source->path()))
        return managerFailure(kXTFMErrorBlockedPath, source->path());
    // A move takes along whatever the item holds.
    if (operation.operation() == kXTFMMoveOperation && holdsBlockedPath(source->path()))
        return managerFailure(kXTFMErrorBlockedPath, source->path());
    if (!lexists(sourcePath))
        return statusFailure(ENOENT);

    fnd::String sourceName = fnd::path::lastPathComponent(sourcePath);
    fnd::String name;
    fnd::String folder;
    // Example with source "/a/x.txt": as a folder, destination "/b" gives name "x.txt" in "/b"; as
    // a full path, destination "/b/y.txt" gives name "y.txt" in "/b".
    if (operation.destinationIsDirectory()) {
        name = sourceName;
        folder = destination->path();
    } else {
        fnd::String target = fnd::path::standardize(destination->path());
        name = fnd::path::lastPathComponent(target);
        folder = fnd::path::deletingLastPathComponent(target);
    }
    if (!isPlainName(name))
        return statusFailure(EINVAL);
    if (isFilePathBlocked(folder))
        return managerFailure(kXTFMErrorBlockedPath, folder);

    // The folder the item goes into.
    std::string folderPath = fsPath(folder);
    // The item's final path and its hidden temporary name are made or
    // replaced: neither may lie in a blocked path or hold one.
    auto blockedTarget = [&](const std::string& path) -> Failure {
        if (isFilePathBlocked(fnd::String(path)) || holdsBlockedPath(fnd::String(path)))
            return managerFailure(kXTFMErrorBlockedPath, fnd::String(path));
        return {};
    };
    // Without a unique name the target is known now, before anything is made.
    if (!(options & kXTFMUniqueNameOption)) {
        // Runs before createDirectory, so a target refused here leaves no new folder behind.
        for (const std::string& target : targetPaths(folderPath, name, sourceName)) {
            if (Failure refused = blockedTarget(target))
                return refused;
        }
    }
    if (!XTFile::directoryExists(folder)) {
        fnd::Ref<XTFile> folderFile = XTFile::fileWithPath(folder);
        const fnd::Ref<XTFile>& root = operation.destinationRoot();
        // A missing folder is made only when nothing holds its path, its volume is there, the
        // destination root (if one is set) exists, and the option asks for it. The root test keeps
        // a folder tree from being built where the expected root is absent.
        if (!lexists(folderPath) && folderFile->volume()->exists() && (!root || root->exists())
            && (options & kXTFMCreateDestinationOption)) {
            int32_t made = createDirectory(
                folder, dirPermissions ? dirPermissions : XTFM_DEFAULT_DIR_PERMISSIONS);
            if (made != 0)
                return statusFailure(made);
        } else {
            // ENOTDIR tells that something other than a folder holds the path; -1 covers a folder
            // that is missing and may not be made.
            return statusFailure(lexists(folderPath) ? ENOTDIR : -1);
        }
    }

    // A unique name is taken by making its entry, so nobody else can take it;
    // the transfer then replaces that empty placeholder.
    bool reserved = false;
    if (options & kXTFMUniqueNameOption) {
        fnd::Ref<fnd::Error> error;
        // The placeholder is of the item's own kind: a folder for a real folder, a file for
        // everything else, links to folders included.
        std::optional<fnd::String> unique = XTFile::uniqueFileSystemNameForName(name, folder,
            isRealDirectory(sourcePath) ? XTUniqueEntry::Directory : XTUniqueEntry::File, &error);
        if (!unique)
            return error ? failure(error->code(), error->domain().str(), error->userInfo())
                         : statusFailure(-1);
        name = *unique;
        reserved = true;
        // The unique name may differ from the one asked for, and the hidden name is derived from
        // it, so both paths are checked again. The placeholder already exists by now and has to go
        // on refusal.
        for (const std::string& target : targetPaths(folderPath, name, sourceName)) {
            if (Failure refused = blockedTarget(target)) {
                dropPlaceholder(folderPath + "/" + name.str());
                return refused;
            }
        }
    }
    std::string finalPath = folderPath + "/" + name.str();
    // Set before the transfer, so the path stays on the operation even if a later step fails. An
    // operation linked to this one reads its source from here.
    operation.setFinalDestinationPath(fnd::String(finalPath));

    // Under another name than the source's the item arrives under a hidden
    // temporary name first, and takes its name only when it is whole.
    bool temporary = name != sourceName;
    std::string transferPath = targetPaths(folderPath, name, sourceName).back();
    // An entry already under the hidden name stops the request even with the replace option, which
    // speaks for the final name and not for this one.
    if (temporary && lexists(transferPath)) {
        if (reserved)
            dropPlaceholder(finalPath);
        return statusFailure(EEXIST);
    }
    bool overwrite = (options & kXTFMReplaceExistingOption) != 0;
    bool move = operation.operation() == kXTFMMoveOperation;
    int error = 0;
    // A reserved name equal to the source's has its placeholder at transferPath, so replacing must
    // be on even without the option. With a temporary name the placeholder sits at finalPath and
    // is replaced by the second move instead.
    if (operation.operation() == kXTFMCopyOperation)
        error = files_detail::copyItem(sourcePath, transferPath, overwrite || (reserved && !temporary));
    else if (move)
        error = files_detail::moveItem(sourcePath, transferPath, overwrite || (reserved && !temporary));
    if (error) {
        if (reserved)
            dropPlaceholder(finalPath);
        return statusFailure(error);
    }
    if (temporary && lexists(transferPath)) {
        // The lock comes off before the rename; the state the caller asked for is set at the end
        // of the method.
        setLocked(fnd::String(transferPath), false);
        error = files_detail::moveItem(transferPath, finalPath, overwrite || reserved);
        if (error) {
            // Nothing is lost: a moved item goes back where it came from.
            if (move)
                files_detail::moveItem(transferPath, sourcePath, false);
            else
                files_detail::removeTree(transferPath);
            if (reserved)
                dropPlaceholder(finalPath);
            return statusFailure(error);
        }
    }

    // Permissions are set before the lock, which is the last change made to the item.
    if (lexists(finalPath) && (filePermissions || dirPermissions)) {
        error = files_detail::applyPermissions(finalPath, filePermissions, dirPermissions);
        if (error)
            return statusFailure(error);
    }
    if (lexists(finalPath)) {
        // Without the lock option the item is unlocked, so a copy of a locked file does not stay
        // locked.
        int16_t status = setLocked(fnd::String(finalPath), (options & kXTFMLockResultOption) != 0);
        if (status != 0)
            return statusFailure(status);
    }
    return {};
}

// Lists the deletions for a folder's entries and deletes nothing itself. An empty list with an
// empty result is no error: the option is off, there is no source, or the source is not a real
// folder or has no entries. The filter is asked first, even when the option is off.
std::vector<fnd::Ref<XTFileOperation>> XTFileManager::contentDeleteOperations(
    XTFileOperation& operation, const Defaults& defaults, Failure& result)
{
    std::vector<fnd::Ref<XTFileOperation>> operations;
    result = filterSource(operation, defaults);
    fnd::Ref<XTFile> source = operation.source() ? operation.source() : defaults.source;
    if (result || !source || !(defaults.deleteOptions & kXTFMDeleteContentsOption))
        return operations;
    if (isFilePathBlocked(source->path())) {
        result = managerFailure(kXTFMErrorBlockedPath, source->path());
        return operations;
    }
    // A link to a folder yields no operations, so the content behind the link is left alone.
    if (!isRealDirectory(fsPath(source->path())))
        return operations;
    fnd::Ref<XTDirectoryEnumerator> entries = source->directoryEnumerator();
    while (entries) {
        fnd::Value next = entries->nextObject();
        if (next.isNil())
            break;
        if (fnd::Ref<XTFile> file = next.as<XTFile>())
            operations.push_back(XTFileOperation::createDeleteWithSourcePath(file->path()));
    }
    return operations;
}

// Removes one entry, unlocking it first. A path with nothing at it skips the unlocking, and the
// code from removeEntry decides the outcome.
Failure XTFileManager::deleteItem(XTFileOperation& operation, const Defaults& defaults)
{
    if (Failure refused = filterSource(operation, defaults))
        return refused;
    fnd::Ref<XTFile> source = operation.source() ? operation.source() : defaults.source;
    if (!source)
        return statusFailure(EINVAL);
    if (isFilePathBlocked(source->path()))
        return managerFailure(kXTFMErrorBlockedPath, source->path());
    std::string path = fsPath(source->path());
    if (lexists(path)) {
        if (int16_t status = setLocked(source->path(), false))
            return statusFailure(status);
    }
    if (int error = files_detail::removeEntry(path))
        return statusFailure(error);
    return {};
}

// No filter is asked, since the request has no source. A destination that already exists is left
// as it is, permissions included, and counts as success. For a new one the mode comes from the
// operation, then the defaults, then XTFM_DEFAULT_DIR_PERMISSIONS.
Failure XTFileManager::createDirectoryItem(XTFileOperation& operation, const Defaults& defaults)
{
    uint32_t permissions
        = operation.dirPermissions() ? operation.dirPermissions() : defaults.dirPermissions;
    fnd::Ref<XTFile> destination
        = operation.destination() ? operation.destination() : defaults.destination;
    if (!destination)
        return statusFailure(EINVAL);
    if (isFilePathBlocked(destination->path()))
        return managerFailure(kXTFMErrorBlockedPath, destination->path());
    if (!destination->exists()) {
        int32_t made = createDirectory(
            destination->path(), permissions ? permissions : XTFM_DEFAULT_DIR_PERMISSIONS);
        if (made != 0)
            return statusFailure(made);
    }
    operation.setFinalDestination(destination);
    return {};
}

Failure XTFileManager::writePListItem(XTFileOperation& operation, const Defaults& defaults)
{
    fnd::Ref<XTFile> destination
        = operation.destination() ? operation.destination() : defaults.destination;
    if (!destination)
        return statusFailure(EINVAL);
    const fnd::String& path = destination->path();
    if (isFilePathBlocked(path))
        return managerFailure(kXTFMErrorBlockedPath, path);
    // The order is the reverse of the other values: the default dictionary wins, and the
    // operation's context is used only when there is none.
    fnd::Value dictionary = defaults.dictionary;
    if (dictionary.isNil() && operation.context())
        dictionary = fnd::Value(operation.context());
    if (!dictionary.is<fnd::Dictionary>()
        || !fnd::plist::writeFile(path, dictionary, fnd::plist::Format::XML, true))
        return managerFailure(kXTFMErrorBlockedPath, path);
    // Unlike copy and move, a write without the lock option does not change the lock.
    if (operation.options() & kXTFMLockResultOption) {
        if (int16_t status = setLocked(path, true))
            return statusFailure(status);
    }
    operation.setFinalDestination(destination);
    return {};
}

Failure XTFileManager::readPListItem(XTFileOperation& operation, const Defaults& defaults)
{
    if (Failure refused = filterSource(operation, defaults))
        return refused;
    fnd::Ref<XTFile> source = operation.source() ? operation.source() : defaults.source;
    if (!source)
        return statusFailure(EINVAL);
    const fnd::String& path = source->path();
    if (isFilePathBlocked(path))
        return managerFailure(kXTFMErrorBlockedPath, path);
    fnd::Value read = fnd::plist::readFile(path);
    // The top level must be a dictionary. A list holding an array is refused with the same error
    // as one that cannot be read.
    if (!read.is<fnd::Dictionary>())
        return managerFailure(kXTFMErrorNoPropertyList, path);
    // The dictionary replaces any context the client had set on the operation.
    operation.setContext(read.object());
    return {};
}

// Adds the source to the blocked paths or takes it out. Only the operation's own source counts,
// not the default one. If it is not set or not on disk, the result is success with changed left
// false.
Failure XTFileManager::blockUnblockItem(
    XTFileOperation& operation, const Defaults& defaults, bool& changed)
{
    changed = false;
    if (Failure refused = filterSource(operation, defaults))
        return refused;
    fnd::Ref<XTFile> source = operation.source();
    if (!source || !lexists(fsPath(source->path())))
        return {};
    std::string normalized = files_detail::normalizedPath(source->path().str());
    // Both sides are normalized for each comparison because the set keeps paths as they were
    // given. Two spellings of one path therefore match, and a path is not added twice.
    auto same = [&](const fnd::String& blocked) {
        return files_detail::normalizedPath(blocked.str()) == normalized;
    };
    if (operation.operation() == kXTFMBlockPathOperation) {
        if (std::none_of(blockedFilePathSet_.begin(), blockedFilePathSet_.end(), same))
            blockedFilePathSet_.push_back(source->path());
    } else {
        std::erase_if(blockedFilePathSet_, same);
    }
    operation.setFinalDestination(source);
    // Set whenever the request was carried out, also when the path was blocked already or was not
    // in the set.
    changed = true;
    return {};
}

// True when a blocked path lies within the given one. The arguments are in the opposite order to
// isFilePathBlocked: here the given path is the container. With "/a/b" blocked, "/a" holds a
// blocked path.
bool XTFileManager::holdsBlockedPath(const fnd::String& path) const
{
    for (const fnd::String& blocked : blockedFilePathSet_) {
        if (files_detail::pathIsWithin(path.str(), blocked.str()))
            return true;
    }
    return false;
}

// True when the given path lies within a blocked one, so blocking a folder covers its content.
// With "/a/b" blocked, "/a/b/c" is blocked and "/a" is not.
bool XTFileManager::isFilePathBlocked(const fnd::String& path) const
{
    for (const fnd::String& blocked : blockedFilePathSet_) {
        if (files_detail::pathIsWithin(blocked.str(), path.str()))
            return true;
    }
    return false;
}
