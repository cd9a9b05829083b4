// Documents: reading through the wrapper virtuals, and the safe save (write
// beside the file, sync, rename or exchange, remove the old).

#include "appkit/Document.hpp"

#include "platform/appkit/src/documents/FileErrors.hpp"

#include "fnd/ClassInfo.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

FND_DEFINE_CLASS_NAMED(appkit::Document, "NSDocument", nullptr)

namespace appkit {
namespace {

// Flushes the folder's entries, so a finished rename survives a crash. A folder that can't be
// opened is skipped, since the document is already in place by then.
void documentSyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void documentRemoveAll(const std::string& path)
{
    // The error_code overload reports failure instead of throwing, so cleanup can't replace the
    // result of the save.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace

fnd::Ref<Document> Document::create() { return fnd::Ref<Document>::adopt(new Document()); }

fnd::String Document::displayName() const
{
    if (!url_)
        return fnd::String("Untitled");
    const std::filesystem::path path(url_->path().str());
    // Drops only the last extension: notes.txt shows as "notes" and archive.tar.gz as
    // "archive.tar".
    const std::string stem = path.stem().string();
    return fnd::String(stem.empty() ? path.filename().string() : stem);
}

fnd::UndoManager* Document::undoManager()
{
    // Created on first request, and only while undo is enabled. The document keeps ownership of
    // the pointer it returns.
    if (!undo_ && hasUndo_)
        undo_ = fnd::UndoManager::create();
    return undo_.get();
}

void Document::setUndoManager(fnd::Ref<fnd::UndoManager> manager)
{
    undo_ = std::move(manager);
    // Passing null also disables undo; otherwise undoManager() would create a new manager on the
    // next call.
    hasUndo_ = undo_ != nullptr;
}

void Document::setHasUndoManager(bool has)
{
    hasUndo_ = has;
    if (!has)
        undo_ = nullptr;
}

// Reading runs from URL to file wrapper to data, and a subclass can step in at either of the last
// two stages. Location and type are recorded only after the content was accepted, so a failed read
// leaves them unchanged.
bool Document::readFromURL(const fnd::URL& url, const fnd::String& type, fnd::Ref<fnd::Error>* outError)
{
    if (!url.isFileURL())
        return detail::fileError(outError, NSFileReadUnknownError, url.path().str(), EINVAL);
    auto wrapper = FileWrapper::initWithPath(url.path(), outError);
    if (!wrapper)
        return false;
    if (!readFromFileWrapper(*wrapper, type, outError))
        return false;
    url_ = fnd::URL::fileURLWithPath(url.path());
    type_ = type;
    return true;
}

bool Document::readFromFileWrapper(const FileWrapper& wrapper, const fnd::String& type, fnd::Ref<fnd::Error>* outError)
{
    // Only regular files have contents to pass on. A document stored as a folder has to override
    // this method.
    if (!wrapper.isRegularFile())
        return detail::fileError(outError, NSFileReadUnknownError, wrapper.filename().str(), EISDIR);
    return readFromData(*wrapper.regularFileContents(), type, outError);
}

// The base class knows no format, so this always fails. A subclass overrides it, or
// readFromFileWrapper; dataOfType is its counterpart for writing.
bool Document::readFromData(const fnd::Data&, const fnd::String&, fnd::Ref<fnd::Error>* outError)
{
    return detail::fileError(outError, NSFileReadUnknownError, {}, 0);
}

fnd::Ref<fnd::Data> Document::dataOfType(const fnd::String&, fnd::Ref<fnd::Error>* outError)
{
    detail::fileError(outError, NSFileWriteUnknownError, {}, 0);
    return nullptr;
}

fnd::Ref<FileWrapper> Document::fileWrapperOfType(const fnd::String& type, fnd::Ref<fnd::Error>* outError)
{
    auto data = dataOfType(type, outError);
    return data ? FileWrapper::initRegularFileWithContents(data) : nullptr;
}

// The save operation and the original's URL are unused here; they are passed for overrides that
// need them.
bool Document::writeToURL(const fnd::URL& url, const fnd::String& type, int, const fnd::URL*, fnd::Ref<fnd::Error>* outError)
{
    auto wrapper = fileWrapperOfType(type, outError);
    if (!wrapper)
        return false;
    return wrapper->writeToPath(url.path(), outError);
}

bool Document::saveToURL(const fnd::URL& url, const fnd::String& type, int saveOperation, fnd::Ref<fnd::Error>* outError)
{
    if (saveOperation < NSSaveOperation || saveOperation > NSAutosaveOperation)
        return detail::fileError(outError, NSFileWriteUnknownError, url.path().str(), EINVAL);
    if (!url.isFileURL())
        return detail::fileError(outError, NSFileWriteUnknownError, url.path().str(), EINVAL);
    const std::filesystem::path destination(url.path().str());
    const std::string name = destination.filename().string();
    // A path ending in a slash has no file name, and "." and ".." name folders that a rename can't
    // replace.
    if (name.empty() || name == "." || name == "..")
        return detail::fileError(outError, NSFileWriteUnknownError, destination.string(), EINVAL);
    // A bare name such as notes.txt has no parent path, so the current folder is used.
    const std::string folder = destination.has_parent_path() ? destination.parent_path().string() : std::string(".");
    // A private folder beside the destination, so the renames stay on its file system.
    std::string scratch = folder + "/." + name + ".saving-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so from here on scratch holds the real folder
    // name. errno is copied at once, before another call can change it.
    if (!::mkdtemp(scratch.data())) {
        const int error = errno;
        return detail::fileError(outError, error == EACCES || error == EROFS ? NSFileWriteNoPermissionError
                : error == ENOSPC                                           ? NSFileWriteOutOfSpaceError
                                                                            : NSFileWriteUnknownError,
            destination.string(), error);
    }
    // The new version keeps its final name inside the scratch folder: /a/notes.txt is written to
    // /a/.notes.txt.saving-Ab12Cd/notes.txt, so a writer that looks at the name sees the right
    // one.
    const std::string written = scratch + "/" + name;
    struct stat old {};
    // lstat looks at the entry itself, so a symbolic link counts as an existing non-folder and the
    // rename replaces the link, not its target.
    const bool existed = ::lstat(destination.c_str(), &old) == 0;
    const auto original = existed ? fnd::URL::fileURLWithPath(fnd::String(destination.string())) : nullptr;
    // Collected separately because an override may fail without giving an error, and the caller
    // may have passed no place for one. A generic error fills the gap.
    fnd::Ref<fnd::Error> writeError;
    if (!writeToURL(*fnd::URL::fileURLWithPath(fnd::String(written)), type, saveOperation, original.get(), &writeError)) {
        documentRemoveAll(scratch);
        if (!writeError)
            detail::fileError(&writeError, NSFileWriteUnknownError, destination.string(), 0);
        if (outError)
            *outError = writeError;
        return false;
    }
    struct stat made {};
    if (::lstat(written.c_str(), &made) != 0) {
        // The override answered yes and wrote nothing: the old file stays.
        documentRemoveAll(scratch);
        return detail::fileError(outError, NSFileWriteUnknownError, destination.string(), ENOENT);
    }
    bool placed = false;
    int error = 0;
    // One rename replaces a file with a file in a single step, and also places a new document of
    // either kind. It can't put a file over a folder or the reverse, nor replace a folder that has
    // contents.
    if (!existed || (!S_ISDIR(old.st_mode) && !S_ISDIR(made.st_mode))) {
        placed = ::rename(written.c_str(), destination.c_str()) == 0;
        error = placed ? 0 : errno;
    } else {
        // A folder on either side: exchange the two at once, then the old one sits in the scratch folder.
        placed = ::renameat2(AT_FDCWD, written.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0;
        // These errors mean that the file system or the kernel lacks the exchange, so two renames
        // do the work, and for a moment nothing has the destination's name.
        if (!placed && (errno == EINVAL || errno == ENOSYS)) {
            const std::string aside = scratch + "/.old";
            if (::rename(destination.c_str(), aside.c_str()) == 0) {
                placed = ::rename(written.c_str(), destination.c_str()) == 0;
                error = placed ? 0 : errno;
                // If the new version can't be placed, the old one is moved back. This has to
                // happen before the scratch folder is removed with everything in it.
                if (!placed)
                    ::rename(aside.c_str(), destination.c_str());
            } else {
                error = errno;
            }
        } else if (!placed) {
            error = errno;
        }
    }
    // Runs whether or not placing worked: it deletes the old version after an exchange, or the
    // unused new one after a failure.
    documentRemoveAll(scratch);
    if (!placed)
        return detail::fileError(outError, error == EACCES || error == EPERM ? NSFileWriteNoPermissionError : NSFileWriteUnknownError,
            destination.string(), error);
    documentSyncFolder(folder);
    // Only save and save-as move the document to the new location. Other operations, autosave
    // among them, write a copy and leave its URL and type alone.
    if (saveOperation == NSSaveOperation || saveOperation == NSSaveAsOperation) {
        url_ = fnd::URL::fileURLWithPath(fnd::String(destination.string()));
        type_ = type;
    }
    return true;
}

} // namespace appkit
