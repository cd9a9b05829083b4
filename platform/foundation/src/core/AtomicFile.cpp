// Whole-file writes, in place or atomically (temporary file, fsync, rename).
// An atomic write first removes the temporaries of its own name that writers
// killed before their rename left behind: each writer holds a lock on its
// temporary until the rename, so a temporary nobody holds is a dead writer's.

#include "fnd/AtomicFile.hpp"

#include "fnd/Error.hpp"
#include "fnd/Path.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd::fs {

namespace {
bool writeAll(int fd, const void* bytes, size_t length, int& err)
{
    const auto* p = static_cast<const char*>(bytes);
    while (length) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Removes ".<name>.XXXXXX" files of `folder` that no live writer holds. A
// writer holds an exclusive lock on its temporary from just after making it
// until the rename, so a temporary whose lock can be taken belongs to a writer
// that died (killed before its rename) and goes at once, however young.
void removeDeadTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return;
    const std::string prefix = "." + name + ".";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool pattern = true;
        for (size_t i = prefix.size(); i < candidate.size(); ++i)
            pattern = pattern && std::isalnum(static_cast<unsigned char>(candidate[i]));
        if (!pattern)
            continue;
        const int fd = ::openat(::dirfd(dir), candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {}, named {};
        // Held by a live writer: keep it. Taken: the name must still be this
        // file (not a new writer's, made after a rename freed the name).
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
            && opened.st_uid == ::geteuid()
            && ::fstatat(::dirfd(dir), candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlinkat(::dirfd(dir), candidate.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Makes the temporary and takes its lock. A cleaner may remove the file
// between the two steps; then the name no longer leads to it, and a new one is made.
int makeLockedTemporary(std::string& pattern, const std::string& base)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        pattern = base;
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        const bool locked = ::flock(fd, LOCK_EX) == 0;
        struct stat opened {}, named {};
        const bool ours = ::fstat(fd, &opened) == 0 && ::lstat(pattern.c_str(), &named) == 0
            && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
        if (locked && ours)
            return fd;
        if (ours)
            ::unlink(pattern.c_str());
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// The process's umask, read without changing it: setting and restoring it
// would give files that other threads create meanwhile the wrong mode.
mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask & 0777);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void (*gBeforeRename)(const char*) = nullptr;
} // namespace

bool writeFileAtomically(const String& path, const void* bytes, size_t length, Ref<Error>* outError, mode_t mode)
{
    if (path.isEmpty())
        return Error::fill(outError, Error::posix(ENOENT, path));
    std::string target(path.utf8());
    std::string folder(path::deletingLastPathComponent(path).utf8());
    std::string name(path::lastPathComponent(path).utf8());
    std::string prefix = folder.empty() ? std::string() : (folder.back() == '/' ? folder : folder + "/");
    std::string pattern;
    removeDeadTemporaries(folder, name);
    int fd = makeLockedTemporary(pattern, prefix + "." + name + ".XXXXXX");
    if (fd < 0)
        return Error::fill(outError, Error::posix(errno, path));
    // Keep an existing file's permissions; else the usual 0666 less the umask.
    mode_t finalMode = mode;
    if (finalMode == static_cast<mode_t>(-1)) {
        struct stat st {};
        finalMode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    }
    int err = 0;
    bool ok = writeAll(fd, bytes, length, err);
    if (ok && ::fchmod(fd, finalMode) != 0) {
        err = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    if (ok && gBeforeRename)
        gBeforeRename(pattern.c_str());
    // The lock is held across the rename, so no cleaner takes a live temporary.
    if (ok && ::rename(pattern.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok)
        ::unlink(pattern.c_str());
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok)
        return Error::fill(outError, Error::posix(err, path));
    // Make the rename itself durable.
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void setBeforeRenameForTesting(void (*hook)(const char* temporaryPath)) { gBeforeRename = hook; }

bool writeFile(const String& path, const void* bytes, size_t length, bool atomically, Ref<Error>* outError)
{
    if (atomically)
        return writeFileAtomically(path, bytes, length, outError);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Error::fill(outError, Error::posix(errno, path));
    int err = 0;
    bool ok = writeAll(fd, bytes, length, err);
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok)
        return Error::fill(outError, Error::posix(err, path));
    return true;
}

} // namespace fnd::fs
