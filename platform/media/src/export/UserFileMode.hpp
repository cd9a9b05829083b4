#pragma once
// The mode of a file the user makes (a written or exported movie): 0666
// less the process's umask, as open(2) would give it. The umask is read
// from /proc/self/status ("Umask:"), which never changes it: setting and
// restoring it with umask(2) would race with other threads creating files.
// Where the line is missing (a kernel before 4.7, no /proc), the umask read
// once when the library was loaded stands in.
// Threads: safe from any thread.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace media::detail {

/// The umask from /proc/self/status, or -1 when it cannot be read.
inline int procUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return -1;
    char line[256];
    int mask = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "Umask:", 6) == 0) {
            char* end = nullptr;
            const long value = std::strtol(line + 6, &end, 8);
            if (end != line + 6 && value >= 0 && value <= 0777)
                mask = int(value);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

/// The umask of the process when this library was loaded (before the host's threads).
inline mode_t umaskAtLoad()
{
    static const mode_t mask = [] {
        const int read = procUmask();
        if (read >= 0)
            return mode_t(read);
        const mode_t previous = ::umask(022);
        ::umask(previous);
        return previous;
    }();
    return mask;
}

/// 0666 less the current umask.
inline mode_t userFileMode()
{
    const int mask = procUmask();
    return mode_t(0666) & ~(mask >= 0 ? mode_t(mask) : umaskAtLoad());
}

} // namespace media::detail
