// TCMontage: registries, creation of containers and assets, demolish.

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/ClassInfo.hpp"

// Keeps the object registries of one slideshow model and takes them apart again. Containers are
// filed by object id, assets by both path and object id, and the registries own what they hold.
// Creation and look-up go through these maps, each guarded by its own non-recursive mutex,
// separate from the recursive model lock, which nothing here takes. Work that could call back into
// a registry, such as demolishing or asking whether an asset is in use, is done on copies after
// the mutex is released. Asset creation is the exception and runs under its registry's mutex.
FND_DEFINE_CLASS(TCMontage)

TCMontage::~TCMontage()
{
    // After an explicit demolish this second pass finds empty maps and a null root plug, so it has
    // nothing left to take apart.
    demolish();
}

fnd::Ref<TCMontage> TCMontage::createFromScratch()
{
    fnd::Ref<TCMontage> montage = fnd::make<TCMontage>();
    fnd::Ref<TCPlug> root = tcMakeFromScratch<TCPlug>(montage.get());
    // The parallelizer is registered before the plug receives it, so it can be found by id as soon
    // as it is in the tree.
    root->setContainer(montage->createParallelizerContainer());
    std::lock_guard guard(montage->mRootPlugMutex);
    montage->mRootPlug = std::move(root);
    return montage;
}

void TCMontage::demolish()
{
    // Each registry is taken out whole before its members are demolished, so
    // that a member's demolish step finds an empty registry. The containers
    // are taken first, so that those the root plug lets go of are
    // demolished too.
    std::map<std::string, fnd::Ref<TCContainer>> containers;
    {
        // The lock covers the swap only. A demolish step that reached forgetAboutContainer would
        // lock this same mutex again and deadlock if it were still held.
        std::lock_guard guard(mContainersMutex);
        containers.swap(mContainersForObjectIDs);
    }
    fnd::Ref<TCPlug> root;
    {
        std::lock_guard guard(mRootPlugMutex);
        root = std::move(mRootPlug);
        mRootPlug = nullptr;
    }
    if (root)
        root->demolish();
    root = nullptr;
    setAssetPathDelegate(nullptr);

    std::map<std::string, fnd::Ref<TCAssetVideo>> videoByPath, videoByID;
    {
        std::lock_guard guard(mVideoAssets.mutex);
        videoByPath.swap(mVideoAssets.byPath);
        videoByID.swap(mVideoAssets.byID);
    }
    // assetForPath files an asset in both maps, so walking byID alone reaches it once; the
    // references in byPath just keep it alive until this function returns.
    for (auto& entry : videoByID)
        entry.second->demolish();
    std::map<std::string, fnd::Ref<TCAssetAudio>> audioByPath, audioByID;
    {
        std::lock_guard guard(mAudioAssets.mutex);
        audioByPath.swap(mAudioAssets.byPath);
        audioByID.swap(mAudioAssets.byID);
    }
    for (auto& entry : audioByID)
        entry.second->demolish();
    // The local map has held these containers since the start, so none could be freed while the
    // root plug and the assets were being demolished.
    for (auto& entry : containers)
        entry.second->demolish();
}

template<class Container>
fnd::Ref<Container> TCMontage::createContainer()
{
    // Built before the lock is taken, so the constructor path may use the container registry; only
    // the insertion is guarded.
    fnd::Ref<Container> container = tcMakeFromScratch<Container>(this);
    std::lock_guard guard(mContainersMutex);
    mContainersForObjectIDs[std::string(container->objectID()->utf8())] = container;
    return container;
}

fnd::Ref<TCContainerSerializer> TCMontage::createSerializerContainer() { return createContainer<TCContainerSerializer>(); }
fnd::Ref<TCContainerParallelizer> TCMontage::createParallelizerContainer() { return createContainer<TCContainerParallelizer>(); }
fnd::Ref<TCContainerEffect> TCMontage::createEffectContainer() { return createContainer<TCContainerEffect>(); }

template<class Asset>
fnd::Ref<Asset> TCMontage::assetForPath(AssetRegistry<Asset>& registry, const std::optional<fnd::String>& path,
    const char* placeholderKey)
{
    std::string key = path ? std::string(path->utf8()) : std::string(placeholderKey);
    // Held from the look-up to both insertions, otherwise two threads could each miss and create
    // the asset. Creation and setPath therefore must not ask this registry for anything, as its
    // mutex is not recursive.
    std::lock_guard guard(registry.mutex);
    if (auto found = registry.byPath.find(key); found != registry.byPath.end())
        return found->second;
    fnd::Ref<Asset> asset = tcMakeFromScratch<Asset>(this);
    // The placeholder gets the null path itself, not its key: a null video request is filed under
    // "DummyVideoAsset", and the next one finds that same asset.
    asset->setPath(path);
    registry.byPath[key] = asset;
    registry.byID[std::string(asset->objectID()->utf8())] = asset;
    return asset;
}

fnd::Ref<TCAssetVideo> TCMontage::videoAssetForFileAtPath(const std::optional<fnd::String>& path)
{
    return assetForPath(mVideoAssets, path, kDummyVideoAssetKey);
}

fnd::Ref<TCAssetAudio> TCMontage::audioAssetForFileAtPath(const std::optional<fnd::String>& path)
{
    return assetForPath(mAudioAssets, path, kDummyAudioAssetKey);
}

template<class Asset>
fnd::Ref<Asset> TCMontage::assetForID(const AssetRegistry<Asset>& registry, const fnd::String& objectID)
{
    std::lock_guard guard(registry.mutex);
    auto found = registry.byID.find(std::string(objectID.utf8()));
    return found == registry.byID.end() ? nullptr : found->second;
}

TCMontageServices* TCMontageServices::of(TCMontage* montage) noexcept
{
    // The implicit conversion needs the complete class, which is why it sits here; callers with
    // only a forward declaration can still reach the interface. Null stays null.
    return montage;
}

fnd::Ref<TCAssetVideo> TCMontage::videoAssetForObjectID(const fnd::String& objectID) const
{
    return assetForID(mVideoAssets, objectID);
}

fnd::Ref<TCAssetAudio> TCMontage::audioAssetForObjectID(const fnd::String& objectID) const
{
    return assetForID(mAudioAssets, objectID);
}

fnd::Ref<TCAsset> TCMontage::assetForObjectID(const fnd::String& objectID) const
{
    if (fnd::Ref<TCAsset> video = videoAssetForObjectID(objectID))
        return video;
    return audioAssetForObjectID(objectID);
}

template<class Asset>
std::vector<fnd::Ref<Asset>> TCMontage::assetsInUse(const AssetRegistry<Asset>& registry, const char* placeholderKey)
{
    std::vector<fnd::Ref<Asset>> candidates;
    {
        // Only the copying is guarded. isInUse runs afterwards, on references that keep the assets
        // alive, so the answer is a snapshot that may be outdated by the time it is returned.
        // Results follow the map's order, sorted by path key.
        std::lock_guard guard(registry.mutex);
        for (const auto& entry : registry.byPath)
            if (entry.first != placeholderKey)
                candidates.push_back(entry.second);
    }
    std::vector<fnd::Ref<Asset>> used;
    for (auto& asset : candidates)
        if (asset->isInUse())
            used.push_back(std::move(asset));
    return used;
}

std::vector<fnd::Ref<TCAssetVideo>> TCMontage::videoAssets() const
{
    return assetsInUse(mVideoAssets, kDummyVideoAssetKey);
}

std::vector<fnd::Ref<TCAssetAudio>> TCMontage::audioAssets() const
{
    return assetsInUse(mAudioAssets, kDummyAudioAssetKey);
}

std::vector<fnd::Ref<TCAsset>> TCMontage::assets() const
{
    std::vector<fnd::Ref<TCAsset>> all;
    for (auto& asset : videoAssets())
        all.push_back(std::move(asset));
    for (auto& asset : audioAssets())
        all.push_back(std::move(asset));
    return all;
}

fnd::Ref<TCContainer> TCMontage::registeredContainer(const std::string& objectID) const
{
    std::lock_guard guard(mContainersMutex);
    auto found = mContainersForObjectIDs.find(objectID);
    return found == mContainersForObjectIDs.end() ? nullptr : found->second;
}

fnd::Ref<TCContainer> TCMontage::containerForObjectID(const fnd::String& objectID)
{
    if (fnd::Ref<TCContainer> found = registeredContainer(std::string(objectID.utf8())))
        return found;
    // The registry mutex is already free here, so building the container can register it. Outside
    // a load the imprint is null and an unknown id gives null.
    return mImprintWhileLoading ? containerFromSavedForm(objectID) : nullptr;
}

void TCMontage::forgetAboutContainer(TCContainer& container)
{
    fnd::Ref<TCContainer> dropped; // released after the registry's lock
    if (!container.objectID())
        return;
    std::lock_guard guard(mContainersMutex);
    auto found = mContainersForObjectIDs.find(std::string(container.objectID()->utf8()));
    // The id alone is not enough: if another container has since been registered under it, that
    // entry must stay, so the pointer is compared too.
    if (found != mContainersForObjectIDs.end() && found->second.get() == &container) {
        // Moved out before the erase, so that erasing cannot release the last reference and run a
        // destructor under the mutex.
        dropped = std::move(found->second);
        mContainersForObjectIDs.erase(found);
    }
}

void TCMontage::registerContainer(TCContainer& container)
{
    // A container of another montage is ignored, so this registry never owns an object that points
    // back to a different model.
    if (container.montage() != this || !container.objectID())
        return;
    std::lock_guard guard(mContainersMutex);
    mContainersForObjectIDs[std::string(container.objectID()->utf8())] = fnd::Ref<TCContainer>::retain(&container);
}

std::optional<fnd::String> TCMontage::basePath() const
{
    // The copy to return is made before the guard unlocks, so a concurrent setBasePath cannot
    // change the string halfway through.
    std::lock_guard guard(mBasePathMutex);
    return mBasePath;
}

void TCMontage::setBasePath(const std::optional<fnd::String>& path)
{
    std::lock_guard guard(mBasePathMutex);
    mBasePath = path;
}

fnd::Ref<TCPlug> TCMontage::rootPlug() const
{
    std::lock_guard guard(mRootPlugMutex);
    // The returned reference is taken under the lock, so the plug outlives a demolish that starts
    // right after; the caller may then hold a demolished plug.
    return mRootPlug;
}
