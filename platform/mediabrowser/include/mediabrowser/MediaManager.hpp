#pragma once
// wd::MediaManager: a media source (a library of photos, movies or songs, or
// plain folders) as the browser and its plug-ins see it: loading, the
// source's objects and root group, identifiers, and the plug-in hooks with
// neutral defaults. The five shared sources of MediaSources.hpp derive from
// it; a host or a test installs objects into a source that reads no disk.
// Threads: safe; the object list and the flags are guarded by the manager's
// lock, lists are handed out as copies, and loading runs outside the lock.
#include "mediabrowser/MediaGroup.hpp"

#include <optional>
#include <vector>

namespace wd {

class MediaManager : public fnd::Object {
    FND_CLASS(MediaManager, fnd::Object)
public:
    ~MediaManager() override;

    /// The source type of the source's objects (MediaKeys.hpp).
    virtual int sourceType() const = 0;
    /// Media types the source offers (a WDMediaType bit per type: 1 << type).
    virtual unsigned mediaTypesSupported() const { return 0; }
    virtual bool canLoadData() const { return true; }
    /// Loads the library (a source without a library keeps what was installed).
    virtual void loadData();
    virtual void unloadData();
    virtual fnd::String rootMediaGroupTitle() const { return fnd::String(); }

    /// Every object of the source, in its order.
    std::vector<fnd::Ref<MediaObject>> mediaObjects() const;
    /// The object with that identifier, or null.
    virtual fnd::Ref<MediaObject> mediaObjectForID(const fnd::String& identifier) const;

    /// Installs the source's objects (the host's own library; tests). Each
    /// gets this source's type.
    void setMediaObjects(std::vector<fnd::Ref<MediaObject>> objects);
    fnd::Ref<MediaGroup> rootMediaGroup() const;
    void setRootMediaGroup(fnd::Ref<MediaGroup> group);

    bool isLoading() const;
    void setLoading(bool loading);
    bool needsReload() const;
    void setNeedsReload(bool needsReload);
    /// Times loadData ran (for callers that check the start-up order).
    unsigned loadCount() const;

protected:
    MediaManager();
    /// The source's objects when the library is read (loadData); the default
    /// reads nothing and keeps the installed ones.
    virtual std::optional<std::vector<fnd::Ref<MediaObject>>> readLibrary() { return std::nullopt; }

private:
    mutable std::mutex mutex_;
    std::vector<fnd::Ref<MediaObject>> objects_;
    fnd::Ref<MediaGroup> root_;
    bool loading_ = false;
    bool needsReload_ = false;
    unsigned loadCount_ = 0;
};

} // namespace wd
