/*
 * Answers where trash folders and volumes are, and whether an item lies in the trash. The mount
 * table is read afresh on each call, so mounts made in the meantime are seen. The trash test
 * resolves the item's parent folders, picks candidate trash folders from the result, resolves
 * those too and compares the paths as text.
 */
#include "corwick/files/detail/FilePlaces.hpp"

#include "fnd/Path.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace files_detail {

namespace {

// /proc/self/mounts writes space, tab, newline and backslash as "\ooo".
std::string decodeMountField(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // All three digits must lie within the field. For "\040" the sum is 0*64 + 4*8 + 0 = 32, a
        // space; anything that is not three octal digits is copied as written.
        if (field[i] == '\\' && i + 3 < field.size()) {
            std::string_view digits = field.substr(i + 1, 3);
            bool octal = true;
            for (char c : digits)
                octal = octal && c >= '0' && c <= '7';
            if (octal) {
                out += static_cast<char>(
                    (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string resolvedFolder(const std::string& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer))
        return buffer;
    return std::string();
}

// The item's path with the folders above it resolved (the leaf itself is kept,
// so a link in the trash counts as the link, not its target).
std::string resolvedItemPath(const fnd::String& path)
{
    fnd::String standard = fnd::path::standardize(path);
    if (!standard.utf8().starts_with('/'))
        standard = fnd::path::standardize(
            fnd::path::appendingPathComponent(fnd::String(resolvedFolder(".")), standard));
    if (standard == "/")
        return "/";
    // When the parent cannot be resolved, the standardized path is used without resolving links.
    std::string parent = resolvedFolder(fnd::path::deletingLastPathComponent(standard).str());
    if (parent.empty())
        return standard.str();
    return fnd::path::appendingPathComponent(
        fnd::String(parent), fnd::path::lastPathComponent(standard))
        .str();
}

bool strictlyInside(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.size() <= folder.size() || !path.starts_with(folder))
        return false;
    // The separator check keeps "/data" from holding "/database/x". A folder that ends in a slash,
    // such as "/", has its separator already.
    return folder.back() == '/' || path[folder.size()] == '/';
}

std::string homeTrashFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored in favour of HOME.
    if (data && *data == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/Trash";
}

} // namespace

std::vector<MountEntry> mountTable()
{
    std::vector<MountEntry> entries;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source;
        std::string mountPoint;
        // Splitting on whitespace works because spaces inside a field are escaped; decoding must
        // therefore come after the split.
        if (fields >> source >> mountPoint)
            entries.push_back({ decodeMountField(source), decodeMountField(mountPoint) });
    }
    return entries;
}

std::vector<fnd::String> mountedDevicePaths()
{
    std::vector<fnd::String> paths;
    for (const MountEntry& entry : mountTable()) {
        if (entry.source.starts_with("/dev/") && entry.mountPoint.size() <= 1024)
            paths.emplace_back(entry.mountPoint);
    }
    return paths;
}

std::vector<std::string> trashFoldersForPath(const std::string& resolvedPath)
{
    std::vector<std::string> folders { homeTrashFolder() };
    std::string mountPoint;
    for (const MountEntry& entry : mountTable()) {
        const std::string& m = entry.mountPoint;
        bool holds = m == "/" || resolvedPath == m || strictlyInside(m, resolvedPath);
        // The longest mount point holding the path wins: with "/" and "/mnt/usb" mounted,
        // "/mnt/usb/a" belongs to "/mnt/usb", and user 1000 gets "/mnt/usb/.Trash/1000" and
        // "/mnt/usb/.Trash-1000".
        if (holds && m.size() >= mountPoint.size())
            mountPoint = m;
    }
    if (!mountPoint.empty()) {
        std::string top = mountPoint == "/" ? std::string() : mountPoint;
        std::string uid = std::to_string(::getuid());
        folders.push_back(top + "/.Trash/" + uid);
        folders.push_back(top + "/.Trash-" + uid);
    }
    return folders;
}

bool isInTrash(const fnd::String& path)
{
    std::string item = resolvedItemPath(path);
    for (const std::string& folder : trashFoldersForPath(item)) {
        // A trash folder that does not exist resolves to an empty string, which strictlyInside
        // rejects.
        std::string resolved = resolvedFolder(folder);
        if (strictlyInside(resolved, item))
            return true;
    }
    return false;
}

} // namespace files_detail
