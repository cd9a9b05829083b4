/*
 * Keeps the state common to media sources: the object list, the root group and the loading flags.
 * loadData calls readLibrary for the content and then publishes the list and flags together under
 * mutex_, while the getters return copies taken under the same lock.
 */
#include "mediabrowser/MediaManager.hpp"

#include "fnd/ClassInfo.hpp"

namespace wd {

FND_DEFINE_CLASS(MediaManager)

MediaManager::MediaManager() = default;
MediaManager::~MediaManager() = default;

void MediaManager::loadData()
{
    setLoading(true);
    // Runs without the lock, since an implementation may call setRootMediaGroup, which takes
    // mutex_; FolderMediaManager does so.
    auto read = readLibrary();
    {
        std::lock_guard lock(mutex_);
        // An empty optional keeps the previous objects, while an empty list clears them. The flags
        // and the count change in both cases.
        if (read)
            objects_ = std::move(*read);
        loading_ = false;
        needsReload_ = false;
        ++loadCount_;
    }
}

void MediaManager::unloadData()
{
    std::lock_guard lock(mutex_);
    objects_.clear();
    root_ = nullptr;
}

std::vector<fnd::Ref<MediaObject>> MediaManager::mediaObjects() const
{
    std::lock_guard lock(mutex_);
    return objects_;
}

fnd::Ref<MediaObject> MediaManager::mediaObjectForID(const fnd::String& identifier) const
{
    if (identifier.isEmpty())
        return nullptr;
    for (const auto& object : mediaObjects()) {
        if (object->ID() == identifier)
            return object;
    }
    return nullptr;
}

void MediaManager::setMediaObjects(std::vector<fnd::Ref<MediaObject>> objects)
{
    // Stamps the source type on each object. loadData does not pass through here, so readLibrary
    // has to stamp its own objects.
    for (const auto& object : objects)
        object->setMediaSourceType(sourceType());
    std::lock_guard lock(mutex_);
    objects_ = std::move(objects);
}

fnd::Ref<MediaGroup> MediaManager::rootMediaGroup() const
{
    std::lock_guard lock(mutex_);
    return root_;
}

void MediaManager::setRootMediaGroup(fnd::Ref<MediaGroup> group)
{
    std::lock_guard lock(mutex_);
    root_ = std::move(group);
}

bool MediaManager::isLoading() const
{
    std::lock_guard lock(mutex_);
    return loading_;
}

void MediaManager::setLoading(bool loading)
{
    std::lock_guard lock(mutex_);
    loading_ = loading;
}

bool MediaManager::needsReload() const
{
    std::lock_guard lock(mutex_);
    return needsReload_;
}

void MediaManager::setNeedsReload(bool needsReload)
{
    std::lock_guard lock(mutex_);
    needsReload_ = needsReload;
}

unsigned MediaManager::loadCount() const
{
    std::lock_guard lock(mutex_);
    return loadCount_;
}

} // namespace wd
