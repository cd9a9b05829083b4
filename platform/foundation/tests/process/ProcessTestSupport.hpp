#pragma once
// Shared by the process tests: reading what a child wrote.

#include <cerrno>
#include <string>
#include <unistd.h>

namespace processtest {

/// Everything `fd` yields until its end (interrupted reads are retried).
inline std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR))
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
    return text;
}

} // namespace processtest
