/*
 * Turns a path into the file's whole bytes or a sentence saying why not. Type and size are checked
 * before the first read, and the size again after each read. Refusals leave through one lambda,
 * which keeps the bytes null.
 */
#include "PresetFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace services {

PresetFile readPresetFile(const fnd::String& path)
{
    const std::string name(path.utf8());
    const auto refuse = [&](const std::string& why) { return PresetFile { nullptr, "the preset \"" + name + "\" " + why }; };
    // Not blocking: opening a pipe must not wait for a writer.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return refuse(std::string("does not open: ") + std::strerror(errno));
    // Closes the descriptor on every way out from here, including the refusals and a throwing
    // allocation.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closing { fd };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuse("is not a regular file");
    if (info.st_size < 0 || uint64_t(info.st_size) > kMaxPresetBytes)
        return refuse("is larger than a preset can be (1 MiB)");
    // The spare byte lets the loop meet the end of the file without growing: 3000 bytes fill 3000
    // of 3001, and the next read returns 0.
    std::vector<uint8_t> bytes(size_t(info.st_size) + 1);
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0)
            break;
        have += size_t(n);
        if (have > kMaxPresetBytes)
            return refuse("is larger than a preset can be (1 MiB)");
        // Reached only when the file grew. The cap leaves room for one byte beyond the limit,
        // which is the byte that triggers the refusal above.
        if (have == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, kMaxPresetBytes + 1));
    }
    return PresetFile { fnd::Data::create(bytes.data(), have), {} };
}

} // namespace services
