// Whole-file writes, in place or atomically (temporary file, fsync, rename).
// An atomic write first removes the temporaries of its own name that writers
// killed before their rename left behind.

#include "fnd/AtomicFile.hpp"

#include "fnd/Error.hpp"
#include "fnd/Path.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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

// A temporary this old belongs to no live writer (a write lasts well under a
// second); younger ones may be another process's write in progress.
constexpr time_t kStaleTemporarySeconds = 60;

// Removes ".<name>.XXXXXX" files of `folder` older than the stale age.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return;
    const std::string prefix = "." + name + ".";
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool pattern = true;
        for (size_t i = prefix.size(); i < candidate.size(); ++i)
            pattern = pattern && std::isalnum(static_cast<unsigned char>(candidate[i]));
        struct stat st {};
        if (pattern && ::fstatat(::dirfd(dir), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid() && now - st.st_mtime > kStaleTemporarySeconds)
            ::unlinkat(::dirfd(dir), candidate.c_str(), 0);
    }
    ::closedir(dir);
}

mode_t currentUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
} // namespace

bool writeFileAtomically(const String& path, const void* bytes, size_t length, Ref<Error>* outError, mode_t mode)
{
    if (path.isEmpty())
        return Error::fill(outError, Error::posix(ENOENT, path));
    std::string target(path.utf8());
    std::string folder(path::deletingLastPathComponent(path).utf8());
    std::string name(path::lastPathComponent(path).utf8());
    std::string prefix = folder.empty() ? std::string() : (folder.back() == '/' ? folder : folder + "/");
    std::string pattern = prefix + "." + name + ".XXXXXX";
    removeStaleTemporaries(folder, name);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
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
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && ::rename(pattern.c_str(), target.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(pattern.c_str());
        return Error::fill(outError, Error::posix(err, path));
    }
    // Make the rename itself durable.
    int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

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
