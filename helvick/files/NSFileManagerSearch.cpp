// NSFileManager(Search): listings, descriptor-based walks that never follow
// links, volumes from the mount table, the XDG trash and application folders.

#include "helvick/files/NSFileManagerSearch.hpp"

#include "helvick/files/NSStringPathname.hpp"

#include "fnd/FileAttributes.hpp"
#include "fnd/Path.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/UserDefaults.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers questions about what is on disk: what a folder holds, how big it is, which volume a path
// lies on, where an application is found. Counts and allocated sizes share one recursive walk,
// with a small visitor adding up; the rounded size has a recursion of its own. Both work from open
// folder descriptors and examine entries without following links. The volume lookup also feeds the
// display components. The display hook and the root name are shared between threads under one
// mutex, which is released before a hook or the default runs.
constexpr int kSearchWalkMaxDepth = 512;

bool searchPathIsUsable(const fnd::String& path)
{
    return !path.isEmpty() && path.utf8().find('\0') == std::string_view::npos;
}

bool isDotEntry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Opens a folder below `parent` without following a link.
int openChildFolder(int parent, const char* name)
{
    // The entry may have been replaced by a link since it was examined; O_NOFOLLOW then makes the
    // open fail and the folder is passed over.
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Walks the open folder `fd` (taken over) and calls `visit(fd, name, info)`
// for each entry that is not a folder; folders are entered. `info` is the
// entry's lstat.
template<class Visit>
void walkFolder(int fd, int depth, Visit& visit)
{
    // From here the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (isDotEntry(entry->d_name))
            continue;
        // d_type saves an fstatat for a folder. Some file systems report DT_UNKNOWN, and their
        // folders are recognised by the mode test below.
        if (entry->d_type == DT_DIR) {
            // Reported before the depth test and the open, so a folder that is too deep or
            // unreadable still counts itself, though not its contents.
            visit.folder();
            // The starting folder has depth 0, so folders down to depth 512 are read. Each level
            // stays open while deeper ones run, so the limit bounds open descriptors as well as
            // the call stack.
            if (depth < kSearchWalkMaxDepth) {
                const int child = openChildFolder(::dirfd(dir), entry->d_name);
                if (child >= 0)
                    walkFolder(child, depth + 1, visit);
            }
            continue;
        }
        struct stat info {};
        // This describes a link itself, so a link to a folder goes to item() and cannot lead the
        // walk out of the tree or round in a circle. An entry that vanished since readdir is
        // skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            visit.folder();
            if (depth < kSearchWalkMaxDepth) {
                const int child = openChildFolder(::dirfd(dir), entry->d_name);
                if (child >= 0)
                    walkFolder(child, depth + 1, visit);
            }
            continue;
        }
        visit.item(info);
    }
    ::closedir(dir);
}

// Counts folders and other entries alike. The walk does not report its starting folder, so
// countFiles adds that one.
struct CountVisit {
    uint64_t count = 0;
    void folder() { ++count; }
    void item(const struct stat&) { ++count; }
};

struct AllocatedVisit {
    uint64_t bytes = 0;
    void folder() { }
    // st_blocks is in units of 512 bytes whatever the file system's block size: 16 blocks make
    // 8192 bytes. A sparse file therefore adds less than its length, and links and devices add
    // nothing.
    void item(const struct stat& info)
    {
        if (S_ISREG(info.st_mode))
            bytes += uint64_t(info.st_blocks) * 512u;
    }
};

// Sums a folder by calling itself with the opened folder as the new parent. What cannot be read
// adds 0, so the total comes out lower instead of failing.
double roundedSizeOfItem(int parent, const char* name, int depth)
{
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    // Rounds the length up to whole blocks: 1 byte gives 4096, 4097 bytes give 8192, an empty file
    // gives 0. For a link it is the link's own length that is rounded.
    if (!S_ISDIR(info.st_mode))
        return std::ceil(double(info.st_size) / 4096.0) * 4096.0;
    if (depth >= kSearchWalkMaxDepth)
        return 0;
    const int fd = openChildFolder(parent, name);
    if (fd < 0)
        return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    double total = 0;
    while (dirent* entry = ::readdir(dir))
        if (!isDotEntry(entry->d_name))
            total += roundedSizeOfItem(::dirfd(dir), entry->d_name, depth + 1);
    ::closedir(dir);
    return total;
}

// hook and rootName are read and written with the mutex held; an empty hook selects the default
// components.
struct DisplayState {
    std::mutex mutex;
    NSFileManagerSearch::DisplayComponentsHook hook;
    fnd::String rootName { "/" };
};

DisplayState& displayState()
{
    static DisplayState state;
    return state;
}

fnd::Ref<fnd::Array> defaultDisplayComponents(const fnd::String& path)
{
    if (!searchPathIsUsable(path) || !fnd::path::isAbsolutePath(path))
        return nullptr;
    const fnd::String standardized = fnd::path::standardize(path);
    std::optional<fnd::String> mount;
    // This call may take the display lock to read the root's name, so the lock must be free here:
    // a thread cannot lock a std::mutex twice.
    const std::optional<fnd::String> volume = NSFileManagerSearch::volumeNameForPath(standardized, &mount);
    if (!volume || !mount)
        return nullptr;
    auto components = fnd::Array::createMutable();
    components->addObject(*volume);
    std::vector<fnd::String> below = fnd::path::pathComponents(standardized);
    // The volume name stands in for the mount point's components. With "/media/usb/Docs/Tool.app"
    // on "/media/usb", three are skipped and the list becomes "usb", "Docs", "Tool.app"; a mount
    // point of "/" skips one.
    const size_t skip = fnd::path::pathComponents(*mount).size();
    for (size_t i = skip; i < below.size(); ++i)
        components->addObject(below[i]);
    // With the volume name alone in the list there is no item below it, so a volume name keeps its
    // extension.
    if (components->count() > 1) {
        const fnd::String last = components->objectAtIndex(components->count() - 1).asString();
        // "Tool.app" is shown as "Tool". The attributes are read only when the extension has not
        // settled the matter.
        bool hide = fnd::path::pathExtension(last).lowercaseString() == "app";
        if (!hide)
            if (auto attributes = fnd::FileManager::defaultManager().attributesOfItemAtPath(standardized))
                hide = attributes->objectForKey(fnd::NSFileExtensionHidden).boolValue();
        if (hide)
            components->replaceObjectAtIndex(components->count() - 1, fnd::path::deletingPathExtension(last));
    }
    return components;
}

// The order is the search order: the user's own folder comes first, so its applications win over
// those of the system folders.
std::vector<fnd::String> applicationFolders()
{
    std::vector<fnd::String> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        folders.push_back(fnd::path::appendingPathComponent(fnd::String(dataHome), "applications"));
    else
        folders.push_back(fnd::path::appendingPathComponent(
            fnd::path::appendingPathComponent(fnd::FileManager::defaultManager().homeDirectory(), ".local/share"), "applications"));
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= dirs.size()) {
        // Splits at colons and keeps the absolute parts: "/a::b:/c" gives "/a/applications" and
        // "/c/applications".
        const size_t end = dirs.find(':', start);
        const std::string part = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part[0] == '/')
            folders.push_back(fnd::path::appendingPathComponent(fnd::String(part), "applications"));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return folders;
}

bool desktopEntryHasName(const fnd::String& file, const fnd::String& name)
{
    std::ifstream in(file.str());
    std::string line;
    bool inEntry = false;
    // The limit bounds the work on a very long file. A file that cannot be opened yields no line
    // and gives false.
    for (int lines = 0; lines < 10000 && std::getline(in, line); ++lines) {
        if (!line.empty() && line[0] == '[') {
            // Other groups, such as desktop actions, have Name lines too, so the flag follows each
            // group header.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // The first "Name=" line decides, and the text after these five characters must match
        // exactly, case included. Localised keys such as "Name[de]=" lack the prefix and are
        // passed over.
        if (inEntry && line.rfind("Name=", 0) == 0)
            return line.substr(5) == name.utf8();
    }
    return false;
}

} // namespace

namespace NSFileManagerSearch {

fnd::Ref<fnd::Array> directoryContentsAtPath(const fnd::String& path, bool visibleOnly, bool includeFiles,
    bool includeFolders, const fnd::String& extension)
{
    auto result = fnd::Array::createMutable();
    auto names = fnd::FileManager::defaultManager().contentsOfDirectoryAtPath(path);
    // An empty array and not null, because nameOfFirstFileAtPath reads the count without a check.
    if (!names)
        return result;
    for (const fnd::Value& entry : *names) {
        const fnd::String name = entry.asString();
        if (name.isEmpty() || name.hasPrefix("."))
            continue;
        const fnd::String full = fnd::path::appendingPathComponent(path, name);
        bool isFile = false, isFolder = false, isVisible = false;
        if (!NSStringPathname::isFilePath(full, &isFile, &isFolder, &isVisible))
            continue;
        // isFilePath reports a package folder such as "Tool.app" as neither file nor folder, so it
        // is left out whatever the flags. A symbolic link counts as a file, even one to a folder.
        // The extension filters files only.
        const bool wanted = (isFile && includeFiles && (extension.isEmpty() || NSStringPathname::hasExtension(full, extension)))
            || (isFolder && includeFolders);
        if (wanted && (!visibleOnly || isVisible))
            result->addObject(name);
    }
    return result;
}

std::optional<fnd::String> nameOfFirstFileAtPath(const fnd::String& path, bool visibleOnly, const fnd::String& extension)
{
    auto names = directoryContentsAtPath(path, visibleOnly, true, false, extension);
    if (names->count() == 0)
        return std::nullopt;
    return names->objectAtIndex(0).asString();
}

uint64_t countFiles(const fnd::String& path, bool descend)
{
    if (!searchPathIsUsable(path))
        return 0;
    struct stat info {};
    // stat follows a link given as the path itself, while a link met further down counts as one
    // entry and is not entered.
    if (::stat(path.str().c_str(), &info) != 0)
        return 0;
    if (!S_ISDIR(info.st_mode) || !descend)
        return 1;
    const int fd = ::open(path.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    CountVisit visit;
    walkFolder(fd, 0, visit);
    // A folder with two files and a subfolder holding one file gives 1 + 4 = 5.
    return 1 + visit.count;
}

uint64_t countFilesFromArray(const fnd::Array& paths, bool descend)
{
    // Paths are counted independently, so an item listed twice counts twice.
    uint64_t total = 0;
    for (const fnd::Value& path : paths)
        total += countFiles(path.asString(), descend);
    return total;
}

double pathTotalFileSize(const fnd::String& path)
{
    if (!searchPathIsUsable(path))
        return 0;
    struct stat info {};
    // A link given as the path is followed here; links inside the folder are not.
    if (::stat(path.str().c_str(), &info) != 0)
        return 0;
    if (!S_ISDIR(info.st_mode))
        return std::ceil(double(info.st_size) / 4096.0) * 4096.0;
    const int fd = ::open(path.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    double total = 0;
    while (dirent* entry = ::readdir(dir))
        if (!isDotEntry(entry->d_name))
            total += roundedSizeOfItem(::dirfd(dir), entry->d_name, 1);
    ::closedir(dir);
    return total;
}

uint64_t totalContentSizeForDirectoryAtFSRef(const FSRef& ref)
{
    const std::optional<fnd::String> path = FSRefToPath(ref);
    if (!path)
        return 0;
    // A link or a file in the last place makes this open fail, which gives 0.
    const int fd = ::open(path->str().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    AllocatedVisit visit;
    walkFolder(fd, 0, visit);
    return visit.bytes;
}

uint64_t totalContentSizeForDirectoryAtPath(const fnd::String& path)
{
    if (!searchPathIsUsable(path))
        return 0;
    // Links are resolved first because the function taking the FSRef refuses to open a link.
    const fnd::String resolved = fnd::path::resolvingSymlinks(path);
    FSRef ref;
    if (!PathToFSRef(resolved, &ref))
        return 0;
    return totalContentSizeForDirectoryAtFSRef(ref);
}

void calculateTotalContentSizeForDirectoryAtPath(const fnd::String& path, SizeFinishCallback finish, void* context)
{
    // The closure owns copies of the path and the callback, but context stays a bare pointer: what
    // it points at must live until finish has run.
    auto thread = fnd::Thread::detach(
        [path, finish = std::move(finish), context] { backgroundCalculateTotalSize(path, finish, context); },
        "helvick.size");
    (void)thread;
}

void backgroundCalculateTotalSize(const fnd::String& path, const SizeFinishCallback& finish, void* context)
{
    const uint64_t size = totalContentSizeForDirectoryAtPath(path);
    if (!finish)
        return;
    // The queued call carries its own copy of finish, because this thread may end before the main
    // thread gets to it.
    fnd::performOnMainThread(
        [finish, size, path, context] { finish(fnd::FileManager::defaultManager(), size, path, context); }, false);
}

std::optional<fnd::String> volumeNameForPath(const fnd::String& path, std::optional<fnd::String>* rootDirectory)
{
    // Cleared first so that a return without a volume leaves nullopt here; volumePathForPath
    // relies on that.
    if (rootDirectory)
        rootDirectory->reset();
    if (!searchPathIsUsable(path))
        return std::nullopt;
    if (fnd::FileManager::defaultManager().fileExistsAtPath(path)) {
        const fnd::String mount = fnd::fs::mountPointForPath(path);
        if (mount.isEmpty())
            return std::nullopt;
        if (rootDirectory)
            *rootDirectory = mount;
        return mount == "/" ? rootDisplayName() : fnd::path::lastPathComponent(mount);
    }
    const std::vector<fnd::String> components = fnd::path::pathComponents(path);
    // "/Volumes/USB/a.txt" gives the name "USB" and the root "/Volumes/USB". "/Volumes" alone has
    // two components and gives nothing.
    if (components.size() > 2 && components[0] == "/" && components[1] == "Volumes") {
        if (rootDirectory)
            *rootDirectory = fnd::String::format("/%@/%@", components[1], components[2]);
        return components[2];
    }
    return std::nullopt;
}

std::optional<fnd::String> volumeNameForPath(const fnd::String& path)
{
    return volumeNameForPath(path, nullptr);
}

std::optional<fnd::String> volumePathForPath(const fnd::String& path)
{
    std::optional<fnd::String> root;
    volumeNameForPath(path, &root);
    return root;
}

uint64_t volumeRefNumForPath(const fnd::String& path)
{
    if (!searchPathIsUsable(path))
        return 0;
    struct stat info {};
    // lstat makes a link answer for the file system it lies on, not for its target's.
    if (::lstat(path.str().c_str(), &info) != 0)
        return 0;
    return uint64_t(info.st_dev);
}

std::optional<fnd::String> trashPathForPath(const fnd::String& path)
{
    if (!searchPathIsUsable(path))
        return std::nullopt;
    const fnd::String trash = fnd::FileManager::defaultManager().trashDirectoryForPath(fnd::path::standardize(path));
    if (trash.isEmpty())
        return std::nullopt;
    return trash;
}

std::optional<fnd::String> pathForApplicationNamed(const fnd::String& name)
{
    // The name is joined to a folder as a single component, so one with a slash is refused.
    if (!searchPathIsUsable(name) || name.contains("/"))
        return std::nullopt;
    auto& manager = fnd::FileManager::defaultManager();
    const std::vector<fnd::String> folders = applicationFolders();
    std::vector<fnd::String> bundleNames;
    if (NSStringPathname::hasExtension(name, "app"))
        bundleNames.push_back(name);
    // A name that already has the extension is tried as it stands first: "Tool.app", then
    // "Tool.app.app".
    bundleNames.push_back(fnd::path::appendingPathExtension(name, "app"));
    // One name goes through all folders before the next is tried, and a bundle in a later folder
    // still wins over a desktop file in an earlier one.
    for (const fnd::String& bundleName : bundleNames)
        for (const fnd::String& folder : folders) {
            const fnd::String candidate = fnd::path::appendingPathComponent(folder, bundleName);
            bool isDirectory = false;
            if (manager.fileExistsAtPath(candidate, &isDirectory) && isDirectory)
                return candidate;
        }
    for (const fnd::String& folder : folders) {
        const fnd::String candidate = fnd::path::appendingPathComponent(folder, fnd::path::appendingPathExtension(name, "desktop"));
        bool isDirectory = false;
        if (manager.fileExistsAtPath(candidate, &isDirectory) && !isDirectory)
            return candidate;
    }
    // This pass comes last because it may have to open and read many desktop files, while the
    // passes above only test paths.
    for (const fnd::String& folder : folders) {
        auto entries = manager.contentsOfDirectoryAtPath(folder);
        if (!entries)
            continue;
        for (const fnd::Value& entry : *entries) {
            const fnd::String file = fnd::path::appendingPathComponent(folder, entry.asString());
            if (NSStringPathname::hasExtension(file, "desktop") && desktopEntryHasName(file, name))
                return file;
        }
    }
    return std::nullopt;
}

std::optional<fnd::String> pathForApplicationWithSignature(uint32_t)
{
    return std::nullopt;
}

fnd::Ref<fnd::Array> componentsToDisplayForPath(const fnd::String& path)
{
    DisplayComponentsHook hook;
    {
        // The hook is copied out and called with the lock released, so it may itself read or set
        // the root name without a deadlock.
        std::lock_guard<std::mutex> lock(displayState().mutex);
        hook = displayState().hook;
    }
    return hook ? hook(path) : defaultDisplayComponents(path);
}

DisplayComponentsHook setComponentsToDisplayHook(DisplayComponentsHook hook)
{
    std::lock_guard<std::mutex> lock(displayState().mutex);
    // Old and new hook change places under one lock, so two callers cannot both receive the same
    // previous hook.
    DisplayComponentsHook previous = std::move(displayState().hook);
    displayState().hook = std::move(hook);
    return previous;
}

fnd::String rootDisplayName()
{
    std::lock_guard<std::mutex> lock(displayState().mutex);
    return displayState().rootName;
}

void setRootDisplayName(const fnd::String& name)
{
    std::lock_guard<std::mutex> lock(displayState().mutex);
    displayState().rootName = name;
}

} // namespace NSFileManagerSearch

fnd::String initialPathForDefaultsKey(const fnd::String& key)
{
    const fnd::Value stored = fnd::UserDefaults::standard().objectForKey(key);
    if (stored.isString()) {
        const fnd::String path = stored.asString();
        bool isDirectory = false;
        // The tilde is expanded for the check only; the caller gets the stored text and has to
        // expand it before use.
        if (searchPathIsUsable(path) && fnd::FileManager::defaultManager().fileExistsAtPath(fnd::path::expandTilde(path), &isDirectory)
            && isDirectory)
            return path;
    }
    return fnd::String("~/Desktop/");
}
