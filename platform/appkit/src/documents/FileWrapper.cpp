/*
 * Reads a file or folder tree from disk into nodes in memory, edits a folder's children and writes
 * the tree out again. Reading recurses between readWrapperAt, which opens one entry relative to
 * its parent's descriptor, and readDirectoryFrom, which lists a folder and builds its node through
 * the public directory initializer. A node carries two names: the preferred one it asks for and
 * the filename its parent's map keys it by. Writing creates each entry anew, so the target path
 * must not exist beforehand.
 */
#include "appkit/FileWrapper.hpp"

#include "platform/appkit/src/documents/FileErrors.hpp"

#include "fnd/ClassInfo.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

FND_DEFINE_CLASS_NAMED(appkit::FileWrapper, "NSFileWrapper", nullptr)

namespace appkit {
namespace {

// 1,073,741,824 bytes. A file of exactly this size still passes, since both checks below use `>`.
constexpr off_t kLargestRegularFile = off_t(1) << 30;

// Closes its descriptor at scope exit, which covers the early returns; the -1 of a failed open is
// skipped. Do not copy one: both copies would close the same number.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

fnd::Ref<FileWrapper> readWrapperAt(int parent, const std::string& name, const std::string& path, fnd::Ref<fnd::Error>* outError);

fnd::Ref<FileWrapper> readDirectoryFrom(int fd, const std::string& path, fnd::Ref<fnd::Error>* outError)
{
    // closedir closes the descriptor that fdopendir took over, while `fd` is still needed for the
    // children below and belongs to the caller. The stream therefore gets a duplicate.
    const int copy = ::dup(fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        detail::fileError(outError, NSFileReadUnknownError, path, errno);
        return nullptr;
    }
    // The names are gathered and the stream closed before any child is read, so a deep tree holds
    // one descriptor per level during the recursion, not two.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::map<fnd::String, fnd::Ref<FileWrapper>> children;
    for (const auto& name : names) {
        struct stat st {};
        // An entry that has vanished since the listing is passed over as well, without an error.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            continue; // links are not followed out of a package
        auto child = readWrapperAt(fd, name, path + "/" + name, outError);
        // One unreadable child fails the whole folder; the nested call has already stored the
        // error with the child's own path.
        if (!child)
            return nullptr;
        children.emplace(fnd::String(name), child);
    }
    return FileWrapper::initDirectoryWithFileWrappers(children);
}

fnd::Ref<FileWrapper> readWrapperAt(int parent, const std::string& name, const std::string& path, fnd::Ref<fnd::Error>* outError)
{
    // O_NOFOLLOW applies to the last path component: a top-level path that is itself a link fails
    // here, as does an entry replaced by a link after the folder's check.
    Descriptor file { ::openat(parent, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
    if (file.fd < 0) {
        detail::fileError(outError, errno == ENOENT ? NSFileReadNoSuchFileError : NSFileReadUnknownError, path, errno);
        return nullptr;
    }
    struct stat st {};
    // Asking the open descriptor, not the path, ties type and size to the very file that is read
    // below.
    if (::fstat(file.fd, &st) != 0) {
        detail::fileError(outError, NSFileReadUnknownError, path, errno);
        return nullptr;
    }
    fnd::Ref<FileWrapper> wrapper;
    if (S_ISDIR(st.st_mode)) {
        wrapper = readDirectoryFrom(file.fd, path, outError);
    } else if (S_ISREG(st.st_mode)) {
        if (st.st_size > kLargestRegularFile) {
            detail::fileError(outError, NSFileReadUnknownError, path, EFBIG);
            return nullptr;
        }
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
            // A signal interrupted the read before any byte arrived; the same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                detail::fileError(outError, NSFileReadUnknownError, path, errno);
                return nullptr;
            }
            if (n == 0)
                break;
            // The file can grow after fstat, so the limit is checked again before each chunk is
            // appended.
            if (bytes.size() + size_t(n) > size_t(kLargestRegularFile)) {
                detail::fileError(outError, NSFileReadUnknownError, path, EFBIG);
                return nullptr;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        wrapper = FileWrapper::initRegularFileWithContents(fnd::Data::create(std::move(bytes)));
    } else {
        // Devices, sockets and the like are refused. Inside a folder this fails the whole read,
        // unlike links, which are passed over.
        detail::fileError(outError, NSFileReadUnknownError, path, EINVAL);
        return nullptr;
    }
    if (wrapper) {
        // At the top level `name` is the whole path, so "/tmp/a.txt" gives "a.txt"; inside a
        // folder it has no slash and is used whole.
        const size_t slash = name.rfind('/');
        wrapper->setPreferredFilename(fnd::String(slash == std::string::npos ? name : name.substr(slash + 1)));
    }
    return wrapper;
}

// fsync answers EINVAL for a descriptor that does not support syncing, which counts as success;
// other errors, such as EIO, are failures.
bool syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

} // namespace

// A plain name is a single path component, so `path + "/" + name` stays directly inside its folder
// when written. A NUL is refused because c_str() would end there: "a\0b" would open "a".
bool FileWrapper::isPlainName(const fnd::String& name)
{
    const std::string text = name.str();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos
        && text.find('\0') == std::string::npos;
}

// Null contents become an empty data object, giving an empty file.
fnd::Ref<FileWrapper> FileWrapper::initRegularFileWithContents(fnd::Ref<fnd::Data> contents)
{
    auto wrapper = fnd::Ref<FileWrapper>::adopt(new FileWrapper());
    wrapper->contents_ = contents ? std::move(contents) : fnd::Data::create();
    return wrapper;
}

// The children are shared, not copied: filename_ is set on the caller's own objects, and
// preferred_ too where it was empty. A null child or a name that is not plain makes the result
// null.
fnd::Ref<FileWrapper> FileWrapper::initDirectoryWithFileWrappers(const std::map<fnd::String, fnd::Ref<FileWrapper>>& children)
{
    auto wrapper = fnd::Ref<FileWrapper>::adopt(new FileWrapper());
    wrapper->directory_ = true;
    for (const auto& [name, child] : children) {
        if (!isPlainName(name) || !child)
            return nullptr;
        child->filename_ = name;
        if (child->preferred_.length() == 0)
            child->preferred_ = name;
        wrapper->children_.emplace(name, child);
    }
    return wrapper;
}

fnd::Ref<FileWrapper> FileWrapper::initWithPath(const fnd::String& path, fnd::Ref<fnd::Error>* outError)
{
    const std::string text = path.str();
    // AT_FDCWD resolves a relative path against the working directory; an absolute path ignores
    // it.
    auto wrapper = readWrapperAt(AT_FDCWD, text, text, outError);
    // The top node has no parent to key it, so its filename is taken from the preferred name.
    if (wrapper)
        wrapper->filename_ = wrapper->preferred_;
    return wrapper;
}

// Answers the name the child was stored under, or an empty string when this is no folder, the
// child is null or its preferred name is not plain.
fnd::String FileWrapper::addFileWrapper(fnd::Ref<FileWrapper> child)
{
    if (!directory_ || !child || !isPlainName(child->preferred_))
        return {};
    fnd::String name = child->preferred_;
    // A taken name gets " 2", " 3", ... before its extension.
    const std::string base = name.str();
    // Only the last dot starts the extension, and a leading dot does not count: "a.tar.gz" becomes
    // "a.tar 2.gz", ".profile" becomes ".profile 2".
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot);
    for (int n = 2; children_.count(name); ++n)
        name = fnd::String(stem + " " + std::to_string(n) + extension);
    // preferred_ keeps the name first asked for; only filename_ takes the number.
    child->filename_ = name;
    children_.emplace(name, std::move(child));
    return name;
}

fnd::String FileWrapper::addRegularFileWithContents(fnd::Ref<fnd::Data> contents, const fnd::String& preferredFilename)
{
    auto child = initRegularFileWithContents(std::move(contents));
    child->setPreferredFilename(preferredFilename);
    return addFileWrapper(child);
}

void FileWrapper::removeFileWrapper(const FileWrapper& child)
{
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->second.get() == &child) {
            // Found by identity, not by name. The return must follow at once: erase invalidates
            // `it`, and the map may have held the last reference to `child`.
            children_.erase(it);
            return;
        }
}

bool FileWrapper::writeToPath(const fnd::String& path, fnd::Ref<fnd::Error>* outError) const
{
    const std::string text = path.str();
    auto writeError = [&](int error) {
        const int code = error == EACCES || error == EPERM || error == EROFS ? NSFileWriteNoPermissionError
            : error == ENOSPC || error == EDQUOT                               ? NSFileWriteOutOfSpaceError
                                                                               : NSFileWriteUnknownError;
        return detail::fileError(outError, code, text, error);
    };
    if (!directory_) {
        // O_EXCL makes an existing file an error instead of overwriting it. The mode 0666 is
        // reduced by the process's umask.
        Descriptor file { ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666) };
        if (file.fd < 0)
            return writeError(errno);
        const uint8_t* bytes = contents_ ? contents_->bytes() : nullptr;
        size_t left = contents_ ? contents_->length() : 0;
        while (left > 0) {
            const ssize_t n = ::write(file.fd, bytes, left);
            if (n < 0 && errno == EINTR)
                continue;
            // A write may take only part of the bytes, hence the loop. A result of 0 sets no
            // errno, so EIO stands in and the loop cannot spin forever.
            if (n <= 0)
                return writeError(n < 0 ? errno : EIO);
            bytes += n;
            left -= size_t(n);
        }
        if (!syncDescriptor(file.fd))
            return writeError(errno);
        return true;
    }
    if (::mkdir(text.c_str(), 0777) != 0)
        return writeError(errno);
    for (const auto& [name, child] : children_)
        if (!child->writeToPath(fnd::String(text + "/" + name.str()), outError))
            return false;
    // The folder is synced after its children, so that the entries naming them reach the disk too.
    Descriptor folder { ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (folder.fd < 0 || !syncDescriptor(folder.fd))
        return writeError(errno);
    return true;
}

} // namespace appkit
