// Copy, move, removal and mode changes of whole items, done with lstat and
// O_NOFOLLOW so that links inside an item are handled as links, never as the
// files they name.

#include "corwick/files/detail/FileTransfer.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace files_detail {

namespace {

// Uses lstat, so a dangling link still counts as occupying the name.
bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

std::string parentOf(const std::string& path)
{
    // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

/// The names in a folder except "." and ".."; false with errno when it cannot be read.
bool entriesOf(const std::string& path, std::vector<std::string>& names, int& error)
{
    // With O_NOFOLLOW a link to a folder fails to open, so a recursive walk cannot leave the tree
    // through it. The names are collected and the folder closed before callers descend, so deep
    // trees do not pile up open descriptors.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // errno is saved before close can change it. The descriptor is still ours to close here,
        // since only a successful fdopendir takes it over.
        error = errno;
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return true;
}

int copyFileContents(const std::string& source, const std::string& destination,
    const struct stat& status)
{
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    // O_EXCL refuses a name that is already taken, and mode 0600 keeps the partial copy private
    // until the source's mode is applied at the end.
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
        0600);
    if (out < 0) {
        int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        // write may take less than it was given: if 65536 bytes were read and 40000 written, the
        // next round writes the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                error = errno;
                break;
            }
            done += put;
        }
        if (error)
            break;
    }
    // fchmod is not subject to the umask, unlike the mode given to open. The times are set after
    // the last write, which would otherwise replace the modification time.
    if (!error && ::fchmod(out, status.st_mode & 07777) != 0)
        error = errno;
    if (!error) {
        struct timespec times[2] = { status.st_atim, status.st_mtim };
        ::futimens(out, times);
    }
    // Some file systems report a delayed write error only at close, so its result counts unless an
    // earlier error is already held.
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    return error;
}

/// Copies `source` to the free name `destination`, without cleaning up.
int copyRaw(const std::string& source, const std::string& destination)
{
    struct stat status;
    if (::lstat(source.c_str(), &status) != 0)
        return errno;
    if (S_ISLNK(status.st_mode)) {
        // The buffer holds at least PATH_MAX bytes because some file systems report a link's size
        // as 0. readlink adds no terminator, so the text is built from the returned length.
        std::vector<char> target(static_cast<size_t>(status.st_size) + 1 > PATH_MAX
                ? static_cast<size_t>(status.st_size) + 1
                : PATH_MAX);
        ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
        if (length < 0)
            return errno;
        std::string text(target.data(), static_cast<size_t>(length));
        return ::symlink(text.c_str(), destination.c_str()) == 0 ? 0 : errno;
    }
    if (S_ISREG(status.st_mode))
        return copyFileContents(source, destination, status);
    if (S_ISFIFO(status.st_mode))
        return ::mkfifo(destination.c_str(), status.st_mode & 07777) == 0 ? 0 : errno;
    // Sockets and device nodes are not copied; meeting one inside a folder ends the whole copy
    // with ENOTSUP.
    if (!S_ISDIR(status.st_mode))
        return ENOTSUP;
    // The folder starts as 0700 so it can be filled even when the source is read-only. Its real
    // mode and times come after the children, as adding entries changes the modification time.
    if (::mkdir(destination.c_str(), 0700) != 0)
        return errno;
    std::vector<std::string> names;
    int error = 0;
    if (!entriesOf(source, names, error))
        return error;
    for (const std::string& name : names) {
        if (int failed = copyRaw(source + "/" + name, destination + "/" + name))
            return failed;
    }
    if (::chmod(destination.c_str(), status.st_mode & 07777) != 0)
        return errno;
    struct timespec times[2] = { status.st_atim, status.st_mtim };
    ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
}

/// A new private folder beside `path` for items on their way in or out.
bool makeAsideFolder(const std::string& path, std::string& aside)
{
    // For "/a/b" the pattern is "/a/.xtfm-XXXXXX". Staying in the same parent lets items normally
    // be renamed in and out without copying. mkdtemp writes the chosen name into the pattern
    // itself.
    std::string pattern = parentOf(path) + "/.xtfm-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return false;
    aside = pattern;
    return true;
}

/// Puts the item `incoming` at `destination` in place of what is there: the
/// old item moves aside first and comes back when the new one cannot go in.
int replaceItem(const std::string& incoming, const std::string& destination)
{
    // A plain rename already replaces a file with a file, or an empty folder with a folder, in one
    // step.
    if (::rename(incoming.c_str(), destination.c_str()) == 0)
        return 0;
    int error = errno;
    // These errors mean a folder that is not empty or a mix of file and folder, which moving the
    // old item aside can solve. Others, EXDEV included, go back to the caller with both items
    // untouched.
    if (error != ENOTEMPTY && error != EEXIST && error != EISDIR && error != ENOTDIR)
        return error;
    std::string aside;
    if (!makeAsideFolder(destination, aside))
        return errno;
    std::string old = aside + "/old";
    if (::rename(destination.c_str(), old.c_str()) != 0) {
        error = errno;
        ::rmdir(aside.c_str());
        return error;
    }
    if (::rename(incoming.c_str(), destination.c_str()) != 0) {
        error = errno;
        ::rename(old.c_str(), destination.c_str());
        ::rmdir(aside.c_str());
        return error;
    }
    // The old item is deleted only now, with the new one in place.
    removeTree(aside);
    return 0;
}

} // namespace

int removeEntry(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno;
    // A link to a folder is not a directory to lstat, so it is unlinked and its target stays.
    // rmdir removes only an empty folder.
    int result = S_ISDIR(status.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    return result == 0 ? 0 : errno;
}

int removeTree(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno;
    if (S_ISDIR(status.st_mode)) {
        std::vector<std::string> names;
        int error = 0;
        if (!entriesOf(path, names, error))
            return error;
        // Children go first because rmdir needs an empty folder. The first failure stops the walk,
        // and entries already removed stay removed.
        for (const std::string& name : names) {
            if (int failed = removeTree(path + "/" + name))
                return failed;
        }
    }
    return removeEntry(path);
}

int copyItem(const std::string& source, const std::string& destination, bool overwrite)
{
    struct stat status;
    if (::lstat(source.c_str(), &status) != 0)
        return errno;
    // A folder copied into itself would never end.
    if (S_ISDIR(status.st_mode) && pathIsWithin(source, destination))
        return EINVAL;
    if (!exists(destination)) {
        int error = copyRaw(source, destination);
        if (error)
            removeTree(destination);
        return error;
    }
    if (!overwrite)
        return EEXIST;
    std::string aside;
    if (!makeAsideFolder(destination, aside))
        return errno;
    // The copy is completed under the aside folder before the destination is touched, so a failed
    // copy leaves the old item where it was.
    std::string incoming = aside + "/new";
    int error = copyRaw(source, incoming);
    if (!error)
        error = replaceItem(incoming, destination);
    // After success the aside folder is empty; after a failure it may hold a partial copy, which
    // goes with it.
    removeTree(aside);
    return error;
}

int moveItem(const std::string& source, const std::string& destination, bool overwrite)
{
    struct stat status;
    if (::lstat(source.c_str(), &status) != 0)
        return errno;
    int error = 0;
    // RENAME_NOREPLACE makes the check and the rename one step in the kernel.
    if (!overwrite) {
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE)
            == 0)
            return 0;
        error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace rename.
            if (exists(destination))
                return EEXIST;
            if (::rename(source.c_str(), destination.c_str()) == 0)
                return 0;
            error = errno;
        }
    } else {
        error = replaceItem(source, destination);
        if (!error)
            return 0;
    }
    if (error != EXDEV)
        return error;
    // Another file system: the source goes only once the copy is whole.
    error = copyItem(source, destination, overwrite);
    // An error from removeTree means the copy is complete but some of the source remains.
    return error ? error : removeTree(source);
}

int applyPermissions(const std::string& path, uint32_t filePermissions, uint32_t dirPermissions)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errno;
    if (S_ISREG(status.st_mode)) {
        // A permission value of 0 means leave that kind of item unchanged. Links and special files
        // are never changed.
        if (filePermissions
            && ::fchmodat(AT_FDCWD, path.c_str(), filePermissions & 07777, AT_SYMLINK_NOFOLLOW)
                != 0)
            return errno;
        return 0;
    }
    if (!S_ISDIR(status.st_mode))
        return 0;
    std::vector<std::string> names;
    int error = 0;
    if (!entriesOf(path, names, error))
        return error;
    // Children come before their folder, because the new folder mode might take away the access
    // needed to reach them.
    for (const std::string& name : names) {
        if (int failed = applyPermissions(path + "/" + name, filePermissions, dirPermissions))
            return failed;
    }
    if (dirPermissions
        && ::fchmodat(AT_FDCWD, path.c_str(), dirPermissions & 07777, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    return 0;
}

std::string normalizedPath(const std::string& path)
{
    std::string resolved;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        resolved = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    } else {
        resolved = "/";
    }
    // Links are resolved while the path exists; past the first missing
    // component the rest is taken as written.
    bool existing = true;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            // Links before the ".." are already resolved, so it steps up from the link's target,
            // as the kernel does. Among plain existing folders, "/a//b/../c" goes "/a", "/a/b",
            // "/a", "/a/c".
            resolved = parentOf(resolved);
            continue;
        }
        std::string candidate = resolved == "/" ? "/" + component : resolved + "/" + component;
        char real[PATH_MAX];
        if (existing && ::realpath(candidate.c_str(), real)) {
            resolved = real;
        } else {
            existing = false;
            resolved = candidate;
        }
    }
    return resolved;
}

bool pathIsWithin(const std::string& prefix, const std::string& path)
{
    std::string base = normalizedPath(prefix);
    std::string inner = normalizedPath(path);
    // The root needs its own case: it already ends in the separator looked for below. Otherwise
    // "/a/b" holds itself and "/a/b/c", but not "/a/bc", where the character after the prefix is
    // "c".
    if (base == "/")
        return true;
    return inner == base || (inner.size() > base.size() && inner.compare(0, base.size(), base) == 0
                                && inner[base.size()] == '/');
}

} // namespace files_detail
