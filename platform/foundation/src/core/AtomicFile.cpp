// Whole-file writes, in place or atomically (temporary file, fsync, rename).

#include "fnd/AtomicFile.hpp"

#include "fnd/Error.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <cstdlib>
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
