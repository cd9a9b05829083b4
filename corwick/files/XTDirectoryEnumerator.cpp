/*
 * Walks a directory tree one entry per call, with a single stream open at a time. create() opens
 * the first directory, and nextObject() reads on from there, putting an entry through the name,
 * type and delegate tests in that order. Subdirectories that pass are queued as paths and opened
 * only when the current stream is exhausted; path_ then moves along, because full paths are built
 * from it.
 */
#include "corwick/files/XTDirectoryEnumerator.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <sys/stat.h>

FND_DEFINE_CLASS(XTDirectoryEnumerator)

namespace {

DIR* openDirectory(const fnd::String& path)
{
    return ::opendir(fnd::path::standardize(path).c_str());
}


} // namespace

fnd::Ref<XTDirectoryEnumerator> XTDirectoryEnumerator::create(const fnd::String& path,
    const fnd::Ref<fnd::Object>& filterDelegate, int fileType, bool recursive, int mode,
    int options)
{
    auto enumerator = fnd::Ref<XTDirectoryEnumerator>::adopt(new XTDirectoryEnumerator());
    if (!enumerator->initWithPath(path, filterDelegate, fileType, recursive, mode, options))
        return nullptr;
    return enumerator;
}

fnd::Ref<XTDirectoryEnumerator> XTDirectoryEnumerator::create(const fnd::String& path)
{
    return create(path, nullptr, 0, false, 0, 0);
}

fnd::Ref<XTDirectoryEnumerator> XTDirectoryEnumerator::create(
    const fnd::String& path, bool recursive)
{
    return create(path, nullptr, 0, recursive, 0, 0);
}

fnd::Ref<XTDirectoryEnumerator> XTDirectoryEnumerator::create(
    const fnd::String& path, const fnd::Ref<fnd::Object>& filterDelegate)
{
    return create(path, filterDelegate, 0, false, 0, 0);
}

fnd::Ref<XTDirectoryEnumerator> XTDirectoryEnumerator::create(
    const fnd::String& path, const fnd::Ref<fnd::Object>& filterDelegate, int fileType)
{
    return create(path, filterDelegate, fileType, false, 0, 0);
}

bool XTDirectoryEnumerator::initWithPath(const fnd::String& path,
    const fnd::Ref<fnd::Object>& filterDelegate, int fileType, bool recursive, int mode,
    int options)
{
    if (filterDelegate) {
        // The cast pointer holds no reference; filterObject_ keeps the object alive for it. The
        // check comes before the directory is opened, so a refusal leaves no stream open.
        filterDelegate_ = dynamic_cast<XTFileFilter*>(filterDelegate.get());
        if (!filterDelegate_)
            return false;
    }
    dir_ = openDirectory(path);
    if (!dir_)
        return false;
    path_ = path;
    filterObject_ = filterDelegate;
    fileType_ = fileType;
    recursive_ = recursive;
    recursionMode_ = mode;
    options_ = options;
    return true;
}

XTDirectoryEnumerator::~XTDirectoryEnumerator() { closeDirectory(); }

void XTDirectoryEnumerator::closeDirectory()
{
    if (dir_) {
        ::closedir(dir_);
        dir_ = nullptr;
    }
}

bool XTDirectoryEnumerator::openNextPendingDirectory()
{
    closeDirectory();
    // A directory that cannot be opened, perhaps removed since it was queued, is passed over and
    // does not end the walk.
    while (!recursiveDirArray_.empty()) {
        fnd::String next = recursiveDirArray_.front();
        recursiveDirArray_.pop_front();
        path_ = next;
        dir_ = openDirectory(next);
        if (dir_)
            return true;
    }
    return false;
}

fnd::Value XTDirectoryEnumerator::nextObject()
{
    while (!enumerationFinished_) {
        if (!dir_)
            return fnd::Value();
        // readdir answers null both at the end and on an error, and only errno tells them apart,
        // so it must be zero beforehand.
        errno = 0;
        struct dirent* entry = ::readdir(dir_);
        if (!entry) {
            if (errno != 0)
                return fnd::Value(); // a read error: nil now, the walk may go on later
            // This directory is exhausted.
            if (recursive_ && openNextPendingDirectory())
                continue;
            enumerationFinished_ = true;
            closeDirectory();
            return fnd::Value();
        }

        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (name.starts_with('.') && !(options_ & kXTDirectoryEnumeratorShowHidden))
            continue;
        fnd::String fullPath = fnd::path::appendingPathComponent(path_, fnd::String(name));
        fnd::String systemPath = fnd::path::standardize(fullPath);

        struct stat status;
        // stat follows links, so a link is judged by its target: one to a folder passes type 1. A
        // dangling link fails every type filter, but with type 0 it goes on as a non-directory.
        bool readable = ::stat(systemPath.c_str(), &status) == 0;
        // This runs before the queueing below, so with type 2 a recursive walk reads only the top
        // directory.
        if (fileType_ != 0
            && (!readable || fileType_ > 7 || XTFileTypeForMode(status.st_mode) != fileType_))
            continue;
        bool isDirectory = readable && S_ISDIR(status.st_mode);
        if (filterDelegate_ && !filterDelegate_->isFileOK(fullPath, isDirectory))
            continue;

        if (recursive_ && isDirectory) {
            // Descend only into a real directory, never through a link to one.
            struct stat own;
            if (::lstat(systemPath.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
                // The queue is read from its front. With A found before B, mode 0 reads B, then
                // B's subfolders, then A; mode 1 reads A, B, then their subfolders.
                if (recursionMode_ == 0)
                    recursiveDirArray_.push_front(fullPath);
                else if (recursionMode_ == 1)
                    recursiveDirArray_.push_back(fullPath);
            }
        }
        return fnd::Value(XTFile::fileWithPath(fullPath));
    }
    return fnd::Value();
}

fnd::Ref<fnd::Object> XTDirectoryEnumerator::copy() const
{
    // The queue of pending directories is not carried over, so a copy made midway covers at most
    // the directory now being read and what lies below it.
    return create(path_, filterObject_, fileType_, recursive_, recursionMode_, options_);
}

fnd::String XTDirectoryEnumerator::description() const
{
    return fnd::format("XTDirectoryEnumerator, path: %@, file type: %d", path_, fileType_);
}
