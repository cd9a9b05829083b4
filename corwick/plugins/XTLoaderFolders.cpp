// XTLoader: the configured plug-in folders, the directory scan and the
// safety checks made before code is loaded.

#include "corwick/plugins/XTLoader.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The mutex guards the vector, which holds each folder once because addPluginFolder skips
// duplicates.
struct FolderList {
    std::mutex mutex;
    std::vector<fs::path> folders; // canonical
};

FolderList& configuredFolders()
{
    // Leaving the list undestroyed means a thread still running while the process exits cannot
    // meet a dead mutex.
    static FolderList* const list = new FolderList(); // process-wide, never freed
    return *list;
}

std::optional<fs::path> canonicalFolder(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    // A path that resolves to something other than a directory is turned down like one that does
    // not exist.
    if (ec || !fs::is_directory(canonical, ec))
        return std::nullopt;
    return canonical;
}

/// The canonical form of the existing part of the path, the rest appended
/// without "." or ".." (a folder that does not exist yet).
std::optional<fs::path> normalFolder(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::error_code ec;
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return std::nullopt;
    // "/a/PlugIns/" has an empty last component; its parent, "/a/PlugIns", compares equal to the
    // form canonicalFolder gives.
    if (!normal.has_filename())
        normal = normal.parent_path(); // no trailing separator
    return normal;
}

/// Owned by the user or root, and writable by neither group nor others.
bool isSafeEntry(const fs::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    // Mode 0755 passes; 0775 fails on the group bit and 0757 on the bit for others.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isInside(const fs::path& path, const fs::path& folder)
{
    // Compares whole components, not characters, so "/p/A.x2/m" is not inside "/p/A.x". A path
    // equal to the folder counts as inside.
    auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return mismatch.first == folder.end();
}

} // namespace

bool checkBundleIsSafeToLoad(const fnd::Bundle& bundle)
{
    const fs::path root(bundle.bundlePath().str());
    const std::string module = bundle.executablePath().str();
    std::error_code ec;
    const fs::path canonicalModule = module.empty() ? fs::path() : fs::canonical(module, ec);
    // The module has its symbolic links resolved first, so a link inside the bundle that leads
    // elsewhere is refused.
    if (module.empty() || ec || !isInside(canonicalModule, root)) {
        fnd::log("XTLoader: \"%@\": the module is missing or outside the bundle", bundle.bundlePath());
        return false;
    }
    // The bundle's folder, its Info.plist and the module itself with every
    // folder between them.
    std::vector<fs::path> checked { root, root / "Contents" / "Info.plist" };
    // Walks up from the module and stops before root, which is already listed. For root "/p/A.x"
    // and module "/p/A.x/Contents/MacOS/A" it adds the module, "MacOS" and "Contents".
    for (fs::path p = canonicalModule; p != root && p.has_relative_path(); p = p.parent_path())
        checked.push_back(p);
    for (const auto& path : checked)
        if (fs::exists(path, ec) && !isSafeEntry(path)) {
            fnd::log("XTLoader: \"%@\": refused, writable by group or others or owned by another user",
                fnd::String(path.string()));
            return false;
        }
    return true;
}

bool XTLoader::addPluginFolder(const fnd::String& folder)
{
    // Resolved before the lock is taken, so no other caller waits on the file system.
    auto canonical = canonicalFolder(folder.str());
    if (!canonical)
        return false;
    FolderList& list = configuredFolders();
    std::lock_guard guard(list.mutex);
    // Adding a folder again, even through another spelling or a link, keeps one entry and still
    // answers true.
    if (std::find(list.folders.begin(), list.folders.end(), *canonical) == list.folders.end())
        list.folders.push_back(*canonical);
    return true;
}

// Answers a copy, so the caller can search it without holding the list's lock.
std::vector<fs::path> XTLoader::pluginFolders()
{
    std::vector<fs::path> folders;
    // The built-in folder is trusted whether or not it exists yet.
    if (auto builtIn = normalFolder(defaultPluginsFolder().str()))
        folders.push_back(*builtIn);
    FolderList& list = configuredFolders();
    std::lock_guard guard(list.mutex);
    for (const auto& folder : list.folders)
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    return folders;
}

fnd::String XTLoader::defaultPluginsFolder()
{
    auto main = fnd::Bundle::mainBundle();
    return main ? main->builtInPlugInsPath() : fnd::String();
}

// The directory scan

bool XTLoader::inDirectoryIter() const { return scan_ != nullptr; }

void XTLoader::beginDirectoryIterForFolder(const fnd::Value& folder)
{
    // A scan in progress carries on unchanged, whatever folder is passed here.
    if (scan_)
        return;
    // Stays locked after this method returns; endDirectoryIter releases it, so every scan begun
    // must be ended.
    scanLock_->lock();
    scan_ = std::make_unique<Scan>();
    const std::string path = folder.hasValue() ? folder.asString().str() : defaultPluginsFolder().str();
    std::error_code ec;
    // Errors do not throw: a folder that cannot be opened gives no entries, and a failure midway
    // keeps those already read.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        scan_->entries.push_back(it->path());
    // Directory iteration has no specified order; sorting makes the order of discovery repeatable.
    std::sort(scan_->entries.begin(), scan_->entries.end());
}

fnd::Value XTLoader::nextPathForFolder(const fnd::Value& folder, const fnd::Value& type)
{
    // After the nil that ends a scan, another call begins a new one from the first entry.
    if (!scan_)
        beginDirectoryIterForFolder(folder);
    // path::extension includes the dot, so the type "plugin" is compared as ".plugin".
    const std::string extension = type.hasValue() ? std::string(".").append(type.asString().str()) : std::string();
    while (scan_->next < scan_->entries.size()) {
        const fs::path& entry = scan_->entries[scan_->next++];
        if (!type.hasValue() || entry.extension().string() == extension)
            return fnd::Value(fnd::String(entry.string()));
    }
    endDirectoryIter();
    return fnd::Value();
}

void XTLoader::endDirectoryIter()
{
    if (!scan_)
        return;
    // Cleared before the unlock, so whoever gets the lock next finds no scan left over.
    scan_.reset();
    scanLock_->unlock();
}

// Null means the folder was refused; an empty array means it was accepted but held nothing that
// matched.
fnd::Ref<fnd::Array> XTLoader::pathsForPluginsOfType(
    const fnd::Value& type, const fnd::Value& folder, const fnd::Value& optionalName)
{
    // Only a configured, safe plug-in folder is scanned; a configured folder
    // that does not exist yields nothing.
    const std::string requested = folder.hasValue() ? folder.asString().str() : defaultPluginsFolder().str();
    // normalFolder also accepts a path that does not exist, so a missing built-in folder is still
    // recognised as configured and gives an empty array below, not a refusal.
    const auto normal = normalFolder(requested);
    const auto trusted = pluginFolders();
    if (!normal || std::find(trusted.begin(), trusted.end(), *normal) == trusted.end()) {
        fnd::log("XTLoader: \"%@\" is not a configured plug-in folder", fnd::String(requested));
        return nullptr;
    }
    auto canonical = canonicalFolder(normal->string());
    if (!canonical)
        return fnd::Array::create();
    if (!isSafeEntry(*canonical)) {
        fnd::log("XTLoader: \"%@\": refused, writable by group or others or owned by another user",
            fnd::String(requested));
        return nullptr;
    }
    auto paths = fnd::Array::createMutable();
    const fnd::Value scanned(fnd::String(canonical->string()));
    beginDirectoryIterForFolder(scanned);
    for (fnd::Value path = nextPathForFolder(scanned, type); !path.isNil(); path = nextPathForFolder(scanned, type)) {
        if (!optionalName.hasValue()) {
            paths->addObject(path);
            continue;
        }
        if (fs::path(path.asString().str()).stem().string() == optionalName.asString().str()) {
            paths->addObject(path);
            break;
        }
    }
    // Needed after the break above, which leaves the scan open and its lock held; when the loop
    // ran to nil, the scan has already ended and this does nothing.
    endDirectoryIter();
    return paths;
}
