/*
 * Finds plug-in bundles on disk, creates an instance of each suitable principal class and keeps it
 * in a table by bundle identifier. Loading goes through registerPlugin, the same call that hosts
 * use, so a later entry replaces an earlier one with the same identifier.
 */
#include "mediabrowser/PluginManager.hpp"

#include "fnd/Bundle.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace wd {

namespace {

std::vector<std::filesystem::path> pluginFolders()
{
    std::vector<std::filesystem::path> folders;
    // The host's folder comes first, so a user plug-in with the same identifier replaces the
    // built-in one.
    if (auto main = fnd::Bundle::mainBundle(); main && !main->builtInPlugInsPath().isEmpty())
        folders.emplace_back(main->builtInPlugInsPath().str());
    // An unset or empty XDG_DATA_HOME falls back to ".local/share" under HOME, the default of the
    // XDG convention.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        folders.push_back(std::filesystem::path(data) / "Lumetra/MediaBrowser/PlugIns");
    else if (const char* home = std::getenv("HOME"); home && *home)
        folders.push_back(std::filesystem::path(home) / ".local/share/Lumetra/MediaBrowser/PlugIns");
    return folders;
}

} // namespace

PluginManager& PluginManager::sharedPluginManager()
{
    // Never deleted, so it can still be used while other static objects are destroyed at exit.
    static PluginManager* const shared = new PluginManager();
    return *shared;
}

void PluginManager::loadPluginsWithDelegate(fnd::Object*)
{
    {
        std::lock_guard guard(mutex_);
        if (loaded_)
            return;
        // Set before the loading begins, so a second caller returns at once, perhaps before the
        // plug-ins are registered. The lock must end with this block, because registerPlugin takes
        // it again.
        loaded_ = true;
    }
    for (const auto& folder : pluginFolders()) {
        std::error_code ec;
        // With the error code, a missing folder gives an empty loop instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (!entry.is_directory(ec))
                continue;
            auto bundle = fnd::Bundle::bundleWithPath(fnd::String(entry.path().string()));
            fnd::Ref<fnd::Error> error;
            if (!bundle || !bundle->load(&error)) {
                fnd::log("media browser: the plug-in %@ did not load", fnd::String(entry.path().string()));
                continue;
            }
            const fnd::ClassInfo* principal = bundle->principalClass();
            // The class is checked before an instance is made, so a bundle with another kind of
            // principal class is passed over without creating an object.
            auto plugin = principal && principal->isSubclassOf(MediaManager::staticClass())
                ? fnd::dynamicRefCast<MediaManager>(principal->createInstance())
                : nullptr;
            if (plugin)
                registerPlugin(bundle->bundleIdentifier(), plugin);
        }
    }
}

fnd::Ref<MediaManager> PluginManager::pluginForIdentifier(const fnd::String& identifier) const
{
    std::lock_guard guard(mutex_);
    auto found = plugins_.find(identifier);
    return found == plugins_.end() ? nullptr : found->second;
}

void PluginManager::registerPlugin(const fnd::String& identifier, fnd::Ref<MediaManager> plugin)
{
    std::lock_guard guard(mutex_);
    plugins_[identifier] = std::move(plugin);
}

void PluginManager::unregisterPlugin(const fnd::String& identifier)
{
    // Declared before the guard because locals are destroyed in reverse order: the mutex is
    // unlocked first, and only then can the plug-in's destructor run.
    fnd::Ref<MediaManager> gone;
    std::lock_guard guard(mutex_);
    if (auto found = plugins_.find(identifier); found != plugins_.end()) {
        gone = found->second; // released after the lock
        plugins_.erase(found);
    }
}

} // namespace wd
