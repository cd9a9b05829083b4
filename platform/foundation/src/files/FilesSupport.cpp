// Files area support: descriptors, folder listings, the mount table, private
// folders and item paths (see FilesDetail.hpp).

#include "FilesDetail.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fnd::filesdetail {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool fail(Ref<Error>* outError, int err, const std::string& path)
{
    return Error::fill(outError, Error::posix(err, String(path)));
}

bool folderNames(int fd, std::vector<std::string>& names, int& err)
{
    names.clear();
    // fdopendir takes the descriptor over; give it a duplicate.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        err = errno;
        return false;
    }
    DIR* folder = ::fdopendir(copy);
    if (!folder) {
        err = errno;
        ::close(copy);
        return false;
    }
    ::rewinddir(folder);
    errno = 0;
    while (struct dirent* entry = ::readdir(folder)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    int readError = errno;
    ::closedir(folder);
    if (readError != 0) {
        err = readError;
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

namespace {

// The mount table writes space, tab, newline and backslash as "\ooo".
std::string filesDecodeMountField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// `prefix` is `path` or a folder above it, comparing whole components.
bool filesIsPathPrefix(const std::string& prefix, const std::string& path)
{
    if (prefix == "/")
        return !path.empty() && path[0] == '/';
    if (!path.starts_with(prefix))
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

} // namespace

std::vector<MountEntry> mountTable()
{
    // The calling thread's view: a thread may have a mount namespace of its own.
    std::ifstream in("/proc/thread-self/mountinfo");
    if (!in)
        in.open("/proc/self/mountinfo");
    std::vector<MountEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        // "id parent major:minor root mountpoint options [optional...] - type source superoptions"
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        std::string field;
        while (fields >> field && field != "-") { }
        std::string type, source;
        fields >> type >> source;
        unsigned major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        MountEntry entry;
        entry.device = makedev(major, minor);
        entry.root = filesDecodeMountField(root);
        entry.mountPoint = filesDecodeMountField(mountPoint);
        entry.source = filesDecodeMountField(source);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string mountPointFor(const std::string& resolved, dev_t device)
{
    // The longest mount point above the path, preferring those of the path's
    // device (a later mount over the same point wins); some file systems
    // report other devices than the table, so fall back to any mount point.
    std::string best;
    std::string bestAnyDevice;
    for (const MountEntry& entry : mountTable()) {
        if (!filesIsPathPrefix(entry.mountPoint, resolved))
            continue;
        if (entry.mountPoint.size() >= bestAnyDevice.size())
            bestAnyDevice = entry.mountPoint;
        if (entry.device == device && entry.mountPoint.size() >= best.size())
            best = entry.mountPoint;
    }
    if (!best.empty())
        return best;
    if (!bestAnyDevice.empty())
        return bestAnyDevice;
    // No table: climb while the device stays the same.
    std::string at = resolved;
    while (at != "/") {
        size_t slash = at.rfind('/');
        std::string up = slash == 0 ? std::string("/") : at.substr(0, slash);
        struct stat st;
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device)
            return at;
        at = up;
    }
    return at;
}

std::optional<std::string> privateFolder(const std::string& parent, const std::string& name,
    std::optional<dev_t> expectedDevice, int& err)
{
    Descriptor parentFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parentStatus;
    if (!parentFd.valid() || ::fstat(parentFd.get(), &parentStatus) != 0) {
        err = errno;
        return std::nullopt;
    }
    // Anyone could rename or replace a folder made in a parent that others
    // may write without the sticky bit.
    if ((parentStatus.st_mode & S_IWOTH) && !(parentStatus.st_mode & S_ISVTX)) {
        err = EPERM;
        return std::nullopt;
    }
    if (::mkdirat(parentFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        err = errno;
        return std::nullopt;
    }
    Descriptor folder(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0) {
        err = errno == ELOOP ? EPERM : errno; // a link stands there
        return std::nullopt;
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH))) {
        err = EPERM;
        return std::nullopt;
    }
    if (expectedDevice && status.st_dev != *expectedDevice) {
        err = EXDEV;
        return std::nullopt;
    }
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0) {
        err = errno;
        return std::nullopt;
    }
    return joinPath(parent, name);
}

std::string absoluteItemPath(const std::string& path)
{
    if (path.empty())
        return std::string();
    std::string p = path;
    if (p[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::string();
        p = joinPath(cwd, p);
    }
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/")
        return p;
    size_t slash = p.rfind('/');
    std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
    std::string leaf = p.substr(slash + 1);
    char resolved[PATH_MAX];
    if (leaf == "." || leaf == "..")
        return ::realpath(p.c_str(), resolved) ? std::string(resolved) : std::string();
    if (!::realpath(parent.c_str(), resolved))
        return std::string();
    return joinPath(resolved, leaf);
}

} // namespace fnd::filesdetail
