#pragma once
// wd::PluginManager: the media browser's plug-ins (media sources) by
// identifier. loadPluginsWithDelegate loads, once, the bundles of the plug-in
// folders (the host bundle's PlugIns folder and
// "$XDG_DATA_HOME/Lumetra/MediaBrowser/PlugIns"): each bundle whose
// principal class is a media source gives one plug-in under its bundle
// identifier. A host or a test may register plug-ins itself.
// A plug-in that can give icons for its group types also derives from
// wd::MediaGroupIconSource.
// Threads: safe; the table is guarded by the manager's lock (not held while
// bundles load).

#include "mediabrowser/MediaManager.hpp"

#include <map>
#include <mutex>

namespace wd {

class MediaGroupIconSource {
public:
    virtual ~MediaGroupIconSource() = default;
    /// The icon of a group type; null when there is none.
    virtual fnd::Ref<cg::Image> iconForMediaGroupTypeIdentifier(const fnd::String& typeIdentifier) const = 0;
};

class PluginManager {
public:
    static PluginManager& sharedPluginManager();
    /// Loads the plug-in folders' bundles the first time; `delegate` is not used.
    void loadPluginsWithDelegate(fnd::Object* delegate);
    /// The plug-in, or null.
    fnd::Ref<MediaManager> pluginForIdentifier(const fnd::String& identifier) const;
    void registerPlugin(const fnd::String& identifier, fnd::Ref<MediaManager> plugin);
    void unregisterPlugin(const fnd::String& identifier);

private:
    mutable std::mutex mutex_;
    std::map<fnd::String, fnd::Ref<MediaManager>> plugins_;
    bool loaded_ = false;
};

} // namespace wd

using WDPluginManager = wd::PluginManager;
