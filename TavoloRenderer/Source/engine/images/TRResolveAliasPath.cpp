// Symbolic links followed to their target, a bounded number of times.

#include "TavoloRenderer/Source/engine/images/TRResolveAliasPath.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Also ends cycles, such as two links naming each other.
constexpr int kTRMaxAliasLinks = 32;
}

std::string ResolveAliasPath(const std::string& path)
{
    if (path.empty())
        return path;
    std::string current = path;
    for (int links = 0;; ++links) {
        struct stat info {};
        // A broken chain answers the original path, not the last link reached.
        if (::lstat(current.c_str(), &info) != 0)
            return path;
        if (!S_ISLNK(info.st_mode))
            return current;
        if (links == kTRMaxAliasLinks)
            return path;
        char target[4096];
        ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        // A completely filled buffer may hold a truncated target, so it is refused.
        if (length <= 0 || size_t(length) >= sizeof target)
            return path;
        std::filesystem::path next(std::string(target, size_t(length)));
        // For "/a/b/link" with target "../c" this gives "/a/b/../c", normalised below to "/a/c".
        if (next.is_relative())
            next = std::filesystem::path(current).parent_path() / next;
        current = next.lexically_normal().string();
    }
}
