/*
 * Reads and writes small flags in user extended attributes and reads file times through statx.
 * Readers turn a failure into an empty or false answer, while the one writer returns an errno. A
 * code travels as text from codeAttribute and becomes a number in fourCharCode.
 */
#include "corwick/files/detail/FileFlags.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace files_detail {

bool lockedFlag(const char* path)
{
    // The buffer is larger than the one byte expected, so a longer value such as "10" is read with
    // length 2 and rejected.
    char value[8];
    ssize_t length = ::getxattr(path, kLockedAttribute, value, sizeof value);
    return length == 1 && value[0] == '1';
}

int setLockedFlag(const char* path, bool locked)
{
    struct stat status;
    if (::stat(path, &status) != 0)
        return errno;
    if (locked)
        return ::setxattr(path, kLockedAttribute, "1", 1, 0) == 0 ? 0 : errno;
    if (::removexattr(path, kLockedAttribute) == 0 || errno == ENODATA)
        return 0;
    // A file system without user attributes has no flag to clear.
    return errno == ENOTSUP ? 0 : errno;
}

std::string codeAttribute(const char* path, const char* name, bool followLinks)
{
    char value[4];
    ssize_t length = followLinks ? ::getxattr(path, name, value, sizeof value)
                                 : ::lgetxattr(path, name, value, sizeof value);
    if (length <= 0)
        return std::string();
    return std::string(value, static_cast<size_t>(length));
}

uint32_t fourCharCode(const std::string& code)
{
    // Short codes are padded with spaces: "AB" gives 0x41422020.
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8)
            | (i < code.size() ? static_cast<unsigned char>(code[i])
                               : static_cast<unsigned char>(' '));
    return code.empty() ? 0 : value;
}

std::optional<FileTimes> fileTimes(const char* path, bool followLinks)
{
    struct statx status;
    int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path, flags, STATX_BTIME | STATX_MTIME, &status) != 0)
        return std::nullopt;
    FileTimes times;
    times.modification
        = fnd::Date::dateWithTimeIntervalSince1970(static_cast<double>(status.stx_mtime.tv_sec));
    // A birth time counts only when statx reports the field and it is not zero; otherwise it stays
    // nil.
    if ((status.stx_mask & STATX_BTIME)
        && (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0))
        times.birth = fnd::Date::dateWithTimeIntervalSince1970(
            static_cast<double>(status.stx_btime.tv_sec));
    return times;
}

} // namespace files_detail
