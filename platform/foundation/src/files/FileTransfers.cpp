// FileManager removal, copies and moves, walking folders through descriptors
// so that a link met on the way is never followed.

#include "fnd/FileManager.hpp"

#include "FilesDetail.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fnd::filesdetail {

namespace {

// Bounds the name list and sizes the value buffer; Linux allows at most 65536 bytes for one value.
constexpr size_t kTransferXattrLimit = 65536;

// Removes one entry, with everything below it if it is a folder. dirfd and name do the work; path
// serves the error report. A failure stops the removal, and what was already deleted stays
// deleted.
bool transferRemoveAt(int dirfd, const std::string& name, const std::string& path, size_t depth, Ref<Error>* outError)
{
    // Trying unlink first spares a stat for plain files and links. For a folder Linux answers
    // EISDIR and POSIX names EPERM; as EPERM can also be a real refusal, the type is checked, and
    // err keeps the first error for the report.
    if (::unlinkat(dirfd, name.c_str(), 0) == 0)
        return true;
    int err = errno;
    struct stat status;
    if ((err != EISDIR && err != EPERM) || ::fstatat(dirfd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISDIR(status.st_mode))
        return fail(outError, err, path);
    if (depth >= kMaxWalkDepth)
        return fail(outError, ELOOP, path);
    // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the check above.
    Descriptor folder(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::string> names;
    // The names are read in full before the first deletion, so the listing does not shift under
    // the loop.
    if (!folder.valid() || !folderNames(folder.get(), names, err))
        return fail(outError, folder.valid() ? err : errno, path);
    for (const std::string& child : names)
        if (!transferRemoveAt(folder.get(), child, joinPath(path, child), depth + 1, outError))
            return false;
    folder = Descriptor();
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0)
        return fail(outError, errno, path);
    return true;
}

// Copies the bytes; copy_file_range where the kernel can, read and write otherwise.
bool transferBytes(int in, int out, int& err)
{
    while (true) {
        // Both offset arguments are null, so the kernel moves the file offsets of the two
        // descriptors itself. A call asks for up to 1 GiB and may copy less; 0 means the end of
        // in.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)
            break; // the offsets moved with what was copied; go on by hand
        err = errno;
        return false;
    }
    std::vector<char> buffer(65536);
    while (true) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        if (n == 0)
            return true;
        // write may take less than asked: with n 65536 and 40000 written, the next turn writes the
        // remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                return false;
            }
            done += w;
        }
    }
}

// The user extended attributes (the flags among them); a destination that
// keeps none loses them, as a copy to such a file system does.
void transferXattrs(int in, int out)
{
    // This call, with no buffer, asks for the size. If the list outgrows it before the second
    // call, that one fails and nothing is copied.
    ssize_t listLength = ::flistxattr(in, nullptr, 0);
    if (listLength <= 0 || static_cast<size_t>(listLength) > kTransferXattrLimit)
        return;
    std::vector<char> list(static_cast<size_t>(listLength));
    listLength = ::flistxattr(in, list.data(), list.size());
    if (listLength <= 0)
        return;
    std::vector<char> value(kTransferXattrLimit);
    for (size_t at = 0; at < static_cast<size_t>(listLength);) {
        // Each name in list is closed by a zero byte: for "user.a" and "user.bc", at goes 0, 7,
        // 15.
        std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.starts_with("user."))
            continue;
        ssize_t length = ::fgetxattr(in, name.c_str(), value.data(), value.size());
        if (length >= 0)
            (void)::fsetxattr(out, name.c_str(), value.data(), static_cast<size_t>(length), 0);
    }
}

// Copies one entry by its kind, read without following links; dstName must not exist yet. The file
// and folder branches remove what they made when a later step fails. The two paths serve the error
// reports, while the descriptors and names do the work.
bool transferCopyAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
    const std::string& srcPath, const std::string& dstPath, size_t depth, Ref<Error>* outError)
{
    struct stat status;
    if (::fstatat(srcDir, srcName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(outError, errno, srcPath);
    // Taken before the copy, because reading the source can move its access time.
    const struct timespec times[2] = { status.st_atim, status.st_mtim };

    if (S_ISLNK(status.st_mode)) {
        // st_size is the length of the link text, and one byte more shows whether it was read
        // whole: for 10 the buffer is 11, and a result of 11 means the link grew. Where st_size is
        // 0, as for links in /proc, PATH_MAX is used.
        std::string text(static_cast<size_t>(status.st_size > 0 && status.st_size < PATH_MAX ? status.st_size : PATH_MAX) + 1, '\0');
        ssize_t length = ::readlinkat(srcDir, srcName.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<size_t>(length) >= text.size())
            return fail(outError, length < 0 ? errno : ENAMETOOLONG, srcPath);
        text.resize(static_cast<size_t>(length));
        if (::symlinkat(text.c_str(), dstDir, dstName.c_str()) != 0)
            return fail(outError, errno, dstPath);
        (void)::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }

    if (S_ISREG(status.st_mode)) {
        Descriptor in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.valid())
            return fail(outError, errno, srcPath);
        // O_EXCL refuses an item that is already there, and 0600 keeps the content to the owner
        // until the final mode is set.
        Descriptor out(::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid())
            return fail(outError, errno, dstPath);
        int err = 0;
        bool ok = transferBytes(in.get(), out.get(), err);
        if (ok) {
            // The order matters: a read-only mode set earlier could refuse the extended
            // attributes, and writing after futimens would move the modification time again.
            transferXattrs(in.get(), out.get());
            if (::fchmod(out.get(), status.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
                ok = false, err = errno;
        }
        // Some file systems report a failed write at close. release gives the descriptor up, so it
        // is not closed a second time.
        if (ok && ::close(out.release()) != 0)
            ok = false, err = errno;
        if (!ok) {
            out = Descriptor();
            ::unlinkat(dstDir, dstName.c_str(), 0);
            return fail(outError, err, dstPath);
        }
        return true;
    }

    if (S_ISDIR(status.st_mode)) {
        if (depth >= kMaxWalkDepth)
            return fail(outError, ELOOP, srcPath);
        Descriptor in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::vector<std::string> names;
        int err = 0;
        // The source is listed before the destination is made, so an unreadable folder leaves
        // nothing behind.
        if (!in.valid() || !folderNames(in.get(), names, err))
            return fail(outError, in.valid() ? err : errno, srcPath);
        // 0700 lets the children be written even when the source folder is read-only; its own mode
        // follows after them.
        if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0)
            return fail(outError, errno, dstPath);
        Descriptor out(::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        bool ok = out.valid();
        if (!ok)
            fail(outError, errno, dstPath);
        for (size_t i = 0; ok && i < names.size(); ++i)
            ok = transferCopyAt(in.get(), names[i], out.get(), names[i], joinPath(srcPath, names[i]),
                joinPath(dstPath, names[i]), depth + 1, outError);
        // Making children moves the folder's modification time, so the times are set after the
        // last of them.
        if (ok) {
            transferXattrs(in.get(), out.get());
            if (::fchmod(out.get(), status.st_mode & 07777) != 0 || ::futimens(out.get(), times) != 0)
                ok = fail(outError, errno, dstPath);
        }
        if (!ok) {
            // The partial folder is removed with a null error target, so outError keeps the
            // failure that stopped the copy.
            out = Descriptor();
            (void)transferRemoveAt(dstDir, dstName, dstPath, 0, nullptr);
        }
        return ok;
    }
    // Devices, pipes and sockets are not copied.
    return fail(outError, ENOTSUP, srcPath);
}

// The parent folder's path and the last name of an absolute item path.
std::pair<std::string, std::string> transferSplit(const std::string& item)
{
    // "/a/b" gives "/a" and "b"; "/a" gives "/" and "a". The item must contain a slash, which an
    // absolute path does.
    size_t slash = item.rfind('/');
    return { slash == 0 ? std::string("/") : item.substr(0, slash), item.substr(slash + 1) };
}

} // namespace

bool removeTree(int dirfd, const std::string& name, const std::string& path, Ref<Error>* outError)
{
    return transferRemoveAt(dirfd, name, path, 0, outError);
}

bool copyTree(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
    const std::string& srcPath, const std::string& dstPath, Ref<Error>* outError)
{
    return transferCopyAt(srcDir, srcName, dstDir, dstName, srcPath, dstPath, 0, outError);
}

} // namespace fnd::filesdetail

namespace fnd {

bool FileManager::removeItemAtPath(const String& path, Ref<Error>* outError) const
{
    std::string given = path.str();
    struct stat status;
    // lstat looks at the item itself, so a link is removed and its target stays.
    if (given.empty() || ::lstat(given.c_str(), &status) != 0)
        return filesdetail::fail(outError, given.empty() ? ENOENT : errno, given);
    std::string item = filesdetail::absoluteItemPath(given);
    if (item.empty())
        return filesdetail::fail(outError, ENOENT, given);
    if (item == "/")
        return filesdetail::fail(outError, EBUSY, given);
    auto [parent, name] = filesdetail::transferSplit(item);
    if (name == "." || name == "..")
        return filesdetail::fail(outError, EINVAL, given);
    // O_PATH is enough for a folder that serves as the base of later calls, and needs no read
    // permission on it.
    filesdetail::Descriptor parentFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid())
        return filesdetail::fail(outError, errno, given);
    return filesdetail::removeTree(parentFd.get(), name, given, outError);
}

bool FileManager::copyItemAtPath(const String& source, const String& destination, Ref<Error>* outError) const
{
    std::string from = source.str();
    std::string to = destination.str();
    struct stat status;
    if (from.empty() || ::lstat(from.c_str(), &status) != 0)
        return filesdetail::fail(outError, from.empty() ? ENOENT : errno, from);
    if (to.empty())
        return filesdetail::fail(outError, ENOENT, to);
    struct stat existing;
    // lstat also finds a link whose target is missing, so that counts as existing too.
    if (::lstat(to.c_str(), &existing) == 0)
        return filesdetail::fail(outError, EEXIST, to);
    // Absolute forms let the test for copying into itself compare like with like. It adds a slash,
    // so "/a" to "/a/b" is refused while "/a" to "/ab" passes.
    std::string fromItem = filesdetail::absoluteItemPath(from);
    std::string toItem = filesdetail::absoluteItemPath(to);
    if (fromItem.empty())
        return filesdetail::fail(outError, ENOENT, from);
    if (toItem.empty())
        return filesdetail::fail(outError, ENOENT, to);
    // A folder copied into itself would never end.
    if (S_ISDIR(status.st_mode) && (toItem == fromItem || toItem.starts_with(fromItem == "/" ? fromItem : fromItem + "/")))
        return filesdetail::fail(outError, EINVAL, to);
    auto [fromParent, fromName] = filesdetail::transferSplit(fromItem);
    auto [toParent, toName] = filesdetail::transferSplit(toItem);
    filesdetail::Descriptor fromFd(::open(fromParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fromFd.valid())
        return filesdetail::fail(outError, errno, from);
    filesdetail::Descriptor toFd(::open(toParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!toFd.valid())
        return filesdetail::fail(outError, errno, to);
    return filesdetail::copyTree(fromFd.get(), fromName, toFd.get(), toName, from, to, outError);
}

bool FileManager::moveItemAtPath(const String& source, const String& destination, Ref<Error>* outError) const
{
    std::string from = source.str();
    std::string to = destination.str();
    struct stat status;
    if (from.empty() || ::lstat(from.c_str(), &status) != 0)
        return filesdetail::fail(outError, from.empty() ? ENOENT : errno, from);
    if (to.empty())
        return filesdetail::fail(outError, ENOENT, to);
    // RENAME_NOREPLACE checks and renames in one step, so an item that appears at the destination
    // meanwhile gives EEXIST and is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace flag (or a folder moved into
        // itself, which rename refuses too).
        struct stat existing;
        if (::lstat(to.c_str(), &existing) == 0)
            return filesdetail::fail(outError, EEXIST, to);
        if (::rename(from.c_str(), to.c_str()) == 0)
            return true;
        // The plain rename's error decides from here, so EXDEV still leads to the copy.
        err = errno;
    }
    if (err == EXDEV) {
        // Another file system: copy, then remove the source. A failed copy
        // leaves nothing behind; a failed removal leaves the whole copy.
        if (!copyItemAtPath(source, destination, outError))
            return false;
        return removeItemAtPath(source, outError);
    }
    // Picks the path to blame. The source was found by lstat above, so ENOENT points at the
    // destination's parent folder.
    return filesdetail::fail(outError, err, err == EEXIST || err == ENOENT || err == ENOTDIR || err == EISDIR ? to : from);
}

} // namespace fnd
