// Standard folders: the XDG folders of the user domain and the local domain's
// folders (moved by FND_LOCAL_ROOT), per kind (see fnd/FileManager.hpp).

#include "fnd/FileManager.hpp"

#include "FilesDetail.hpp"

#include <cstdlib>

namespace fnd {

namespace {

// An environment variable holding an absolute path; "" otherwise.
std::string standardFolderVariable(const char* name)
{
    // An unset, empty or relative value counts as not set, so callers fall back to their default
    // folder and a result never depends on the working directory.
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// XDG variables win over the folders below the home directory. With XDG_CACHE_HOME set to
// "/fast/cache", Caches gives that path; unset or "cache", it gives ".cache" below the home.
// Desktop and Documents look at no variable.
std::string standardUserFolder(SearchDirectory directory)
{
    std::string home = FileManager::defaultManager().homeDirectory().str();
    auto xdg = [&](const char* variable, const char* fallback) {
        std::string set = standardFolderVariable(variable);
        return set.empty() ? filesdetail::joinPath(home, fallback) : set;
    };
    switch (directory) {
    case SearchDirectory::ApplicationSupport: return xdg("XDG_DATA_HOME", ".local/share");
    case SearchDirectory::Caches: return xdg("XDG_CACHE_HOME", ".cache");
    case SearchDirectory::Preferences: return xdg("XDG_CONFIG_HOME", ".config");
    case SearchDirectory::Desktop: return filesdetail::joinPath(home, "Desktop");
    case SearchDirectory::Documents: return filesdetail::joinPath(home, "Documents");
    }
    return std::string();
}

// FND_LOCAL_ROOT moves the whole domain at once: set to "/opt/x", Caches becomes "/opt/x/cache"
// instead of "/var/cache".
std::string standardLocalFolder(SearchDirectory directory)
{
    std::string root = standardFolderVariable("FND_LOCAL_ROOT");
    auto local = [&](const char* below, const char* system) {
        return root.empty() ? std::string(system) : filesdetail::joinPath(root, below);
    };
    switch (directory) {
    case SearchDirectory::ApplicationSupport: return local("share", "/usr/local/share");
    case SearchDirectory::Caches: return local("cache", "/var/cache");
    case SearchDirectory::Preferences: return local("etc", "/etc/xdg");
    // The local domain has no such folders; the empty string makes searchPaths leave the entry
    // out.
    case SearchDirectory::Desktop:
    case SearchDirectory::Documents: return std::string();
    }
    return std::string();
}

} // namespace

// The domains are bits and may be combined; the user's folder comes before the local one. Whether
// a folder exists is not checked, and the array is empty when no chosen domain has the kind.
Ref<Array> searchPaths(SearchDirectory directory, SearchDomain domains)
{
    std::vector<Value> paths;
    const auto bits = static_cast<uint32_t>(domains);
    if (bits & static_cast<uint32_t>(SearchDomain::User))
        if (std::string folder = standardUserFolder(directory); !folder.empty())
            paths.emplace_back(String(folder));
    if (bits & static_cast<uint32_t>(SearchDomain::Local))
        if (std::string folder = standardLocalFolder(directory); !folder.empty())
            paths.emplace_back(String(folder));
    return Array::create(std::move(paths));
}

} // namespace fnd
