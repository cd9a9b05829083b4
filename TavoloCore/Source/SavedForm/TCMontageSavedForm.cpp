// TCMontage's saved form: a binary property list of object imprints with a
// CRC-32 of the rest (TCMontage.hpp), read back with assets first and containers made on
// demand while the root plug's tree is read; every broken entry counted.

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "TavoloCore/Source/Imprints/TCImprintAudit.hpp"
#include "TavoloCore/Source/SavedForm/TCSavedFormChecksum.hpp"

#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Writes a montage to property list bytes and builds one back from them. data() takes the
// dictionary from savedFormDictionary() and adds the checksum last. createWithData() checks the
// sum, registers the assets, then reads the root plug; containerFromSavedForm() serves containers
// out of mImprintWhileLoading, so that must be set before the plug tree is read. A missing root
// plug fails the load, while a wrong checksum or a dropped entry is reported in the result and
// reading goes on.
constexpr std::string_view kSavedFormClassName = "TCMontage";
constexpr const char* kSavedFormErrorDomain = "NSPropertyListSerialization";

template<class Asset>
void savedFormAppendAssetsInUse(fnd::Array& list, const std::vector<fnd::Ref<Asset>>& assets)
{
    // Assets that nothing uses are left out, so they are gone after a save and a load.
    for (const auto& asset : assets)
        if (asset->isInUse())
            list.addObject(fnd::Value(asset->imprint()));
}

// Checks the stored checksum of `top` against the rest of it.
void savedFormCheck(const fnd::Dictionary& top, TCMontageLoadResult& result)
{
    // A form without a checksum is accepted, and the result is left as it was.
    const fnd::Value stored = tc::detail::imprintValue(top, kTCMontageSavedFormChecksumKey);
    if (stored.isNil())
        return;
    result.hasChecksum = true;
    // The checksum entry itself is skipped, because data() computes the sum before that entry
    // exists.
    const std::optional<uint32_t> computed = tc::detail::savedFormChecksum(top, kTCMontageSavedFormChecksumKey);
    // The sum is widened to 64 bits before comparing, as data() does when storing it: 4294967295
    // stays 4294967295 and does not become -1. A stored value that is not an integer, or a form
    // that cannot be summed, counts as a mismatch.
    if (stored.isInteger() && computed && int64_t(*computed) == stored.integerValue())
        return;
    result.checksumMismatch = true;
    fnd::log("TCMontage: the file is damaged: its checksum does not match its contents (some values may have changed)");
}

} // namespace

fnd::Ref<fnd::Dictionary> TCMontage::savedFormDictionary() const
{
    // The asset lists and the container dictionary are written even when empty; the root plug and
    // the fade-out appear when there is something to store.
    fnd::Ref<fnd::Dictionary> top = fnd::Dictionary::createMutable();
    if (fnd::Ref<TCPlug> root = rootPlug())
        top->setObject(fnd::Value(root->imprint()), fnd::Value(kTCObjectKeyMontageRootPlug));

    // Copies the references out under the registry's mutex, so that isInUse() and imprint() run
    // later with it released.
    auto assetsByID = [](const auto& registry) {
        std::vector<typename std::remove_reference_t<decltype(registry.byID)>::mapped_type> assets;
        std::lock_guard guard(registry.mutex);
        for (const auto& entry : registry.byID)
            assets.push_back(entry.second);
        return assets;
    };
    fnd::Ref<fnd::Array> video = fnd::Array::createMutable();
    savedFormAppendAssetsInUse(*video, assetsByID(mVideoAssets));
    top->setObject(fnd::Value(video), fnd::Value(kTCObjectKeyMontageVideoAssets));
    fnd::Ref<fnd::Array> audio = fnd::Array::createMutable();
    savedFormAppendAssetsInUse(*audio, assetsByID(mAudioAssets));
    top->setObject(fnd::Value(audio), fnd::Value(kTCObjectKeyMontageAudioAssets));

    std::vector<std::pair<std::string, fnd::Ref<TCContainer>>> containers;
    {
        // Same pattern as for the assets: copy under the lock, make the imprints after it.
        std::lock_guard guard(mContainersMutex);
        containers.assign(mContainersForObjectIDs.begin(), mContainersForObjectIDs.end());
    }
    fnd::Ref<fnd::Dictionary> written = fnd::Dictionary::createMutable();
    // A container that no plug refers to is not saved.
    for (const auto& [identifier, container] : containers)
        if (container->numberOfReferencingPlugs() != 0)
            written->setObject(fnd::Value(container->imprint()), fnd::Value(identifier));
    top->setObject(fnd::Value(written), fnd::Value(kTCObjectKeyMontageContainers));

    // A fade of 0 is left out, and the reader puts 0 back for a missing entry.
    if (double fade = audioFadeOutDuration(); fade > 0)
        top->setObject(fnd::Value(fade), fnd::Value(kTCObjectKeyMontageAudioFadeOutDuration));
    return top;
}

fnd::Ref<fnd::Data> TCMontage::data() const
{
    fnd::String problem;
    fnd::Ref<fnd::Dictionary> form = savedFormDictionary();
    // The sum must be taken before its own entry is added. If the form cannot be summed, it is
    // written without a checksum.
    if (std::optional<uint32_t> checksum = tc::detail::savedFormChecksum(*form))
        form->setObject(fnd::Value(int64_t(*checksum)), fnd::Value(kTCMontageSavedFormChecksumKey));
    fnd::Ref<fnd::Data> bytes = fnd::plist::write(fnd::Value(form), fnd::plist::Format::Binary, &problem);
    if (!bytes)
        fnd::log("Error converting TCMontage imprint to NSData, '%@'\n", problem);
    return bytes;
}

template<class Asset>
void TCMontage::registerReadAsset(AssetRegistry<Asset>& registry, const fnd::Ref<Asset>& asset, const char* placeholderKey)
{
    // Slides name their assets by id, so an asset without one could not be found again.
    if (!asset->objectID()) {
        tc::detail::logImprintFault(kSavedFormClassName, "assets", "an asset without \"id\" is dropped");
        asset->demolish();
        return;
    }
    std::optional<fnd::String> path = asset->path();
    // A pathless asset is the placeholder of its kind, registered under its key.
    std::string pathKey = path ? std::string(path->utf8()) : std::string(placeholderKey);
    std::string identifier(asset->objectID()->utf8());
    bool taken = false;
    {
        std::lock_guard guard(registry.mutex);
        // An asset is refused if its path or its id is already known, so the first one read wins.
        // The last test stops a real path that equals the placeholder key from taking the place of
        // the pathless asset.
        taken = registry.byPath.count(pathKey) || registry.byID.count(identifier)
            || (path && pathKey == placeholderKey);
        if (!taken) {
            // Both maps are filled under one lock, so an asset is found by path and by id or by
            // neither.
            registry.byPath[pathKey] = asset;
            registry.byID[identifier] = asset;
        }
    }
    // The refused asset is logged and torn down after the registry mutex is released.
    if (taken) {
        tc::detail::logImprintFault(kSavedFormClassName, "assets", "a second asset of one path or id is dropped");
        asset->demolish();
    }
}

template<class Asset>
void TCMontage::readAssets(AssetRegistry<Asset>& registry, const fnd::Dictionary& top, const char* key, const char* placeholderKey)
{
    for (const auto& asset : tc::detail::readChildImprints<Asset>(top, key, this, kSavedFormClassName))
        registerReadAsset(registry, asset, placeholderKey);
}

fnd::Ref<TCContainer> TCMontage::containerFromSavedForm(const fnd::String& objectID)
{
    // The load state has no lock of its own; it belongs to the loading thread.
    // mImprintWhileLoading must be set when this is called.
    mLoadingThread.assertOwner("TCMontage load state");
    fnd::Ref<fnd::Dictionary> entries
        = tc::detail::imprintDictionary(*mImprintWhileLoading, kTCObjectKeyMontageContainers, kSavedFormClassName);
    if (!entries)
        return nullptr;
    fnd::Value entry = entries->objectForKey(fnd::Value(objectID));
    if (entry.isNil())
        return nullptr;
    std::string identifier(objectID.utf8());
    if (mContainersBeingRead.count(identifier)) {
        // The container's own plugs name it again: the plug closing the
        // cycle gets no container, so that every read ends.
        tc::detail::logImprintFault(kSavedFormClassName, kTCObjectKeyMontageContainers,
            "a container that contains itself is not placed again");
        return nullptr;
    }
    // Marked before the read, since reading the container's plugs can come back here. If A holds B
    // and B holds A, the set grows to A, then B, and the second request for A gets null.
    mContainersBeingRead.insert(identifier);
    fnd::Ref<TCContainer> container
        = tc::detail::readChildImprint<TCContainer>(entry, this, kSavedFormClassName, kTCObjectKeyMontageContainers);
    // Removed whether or not the read succeeded: the set holds the containers now being read, not
    // those already finished.
    mContainersBeingRead.erase(identifier);
    if (!container)
        return nullptr;
    // The writer uses the object id as the key, so a differing pair would register the container
    // under a name it does not carry.
    if (!container->objectID() || *container->objectID() != objectID) {
        tc::detail::logImprintFault(kSavedFormClassName, kTCObjectKeyMontageContainers,
            "an entry whose \"id\" is not its key is dropped");
        container->demolish();
        return nullptr;
    }
    std::lock_guard guard(mContainersMutex);
    mContainersForObjectIDs[identifier] = container;
    return container;
}

fnd::Ref<TCMontage> TCMontage::createWithData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError,
    TCMontageLoadResult* outResult)
{
    TCMontageLoadResult result;
    // Created before the first read, so that its count covers the whole load.
    tc::detail::ImprintLoadAudit audit;
    fnd::Ref<TCMontage> montage = fnd::make<TCMontage>();
    fnd::String problem;
    fnd::plist::Format found = fnd::plist::Format::Binary;
    fnd::Value parsed = fnd::plist::read(data, fnd::plist::Mutability::Immutable, &found, &problem);
    // The saved form is a binary or an XML property list; the old-style text
    // form would take almost any bytes for a string.
    if (!parsed.isNil() && found == fnd::plist::Format::OpenStep) {
        parsed = fnd::Value();
        problem = fnd::String("The data is not a binary or XML property list");
    }
    // Kept apart from a wrong top-level type, so the error can give the parser's reason when
    // parsing was what failed.
    bool parseFailed = parsed.isNil();
    fnd::Ref<fnd::Dictionary> top = parsed.asDictionary();
    fnd::Ref<TCPlug> root;
    if (top) {
        savedFormCheck(*top, result);
        // Needed by containerFromSavedForm() while the root plug's tree is read.
        montage->mImprintWhileLoading = top;
        // Assets come before the root plug because slides look them up by id as they are read.
        montage->readAssets(montage->mVideoAssets, *top, kTCObjectKeyMontageVideoAssets, kDummyVideoAssetKey);
        montage->readAssets(montage->mAudioAssets, *top, kTCObjectKeyMontageAudioAssets, kDummyAudioAssetKey);
        if (auto rootImprint = tc::detail::imprintDictionary(*top, kTCObjectKeyMontageRootPlug, kSavedFormClassName))
            root = tc::detail::readChildImprint<TCPlug>(fnd::Value(rootImprint), montage.get(), kSavedFormClassName,
                kTCObjectKeyMontageRootPlug);
        montage->setAudioFadeOutDuration(
            tc::detail::imprintReal(*top, kTCObjectKeyMontageAudioFadeOutDuration, kSavedFormClassName).value_or(0));
        audit.reportUnknownKeys(fnd::Value(top), kSavedFormClassName);
    } else if (!parseFailed) {
        tc::detail::logImprintFault(kSavedFormClassName, "", "the property list is not a dictionary");
    }
    // Done on success and failure alike, so the montage does not keep the parsed file alive.
    montage->mImprintWhileLoading = nullptr;
    montage->mContainersBeingRead.clear();
    result.droppedEntries = audit.brokenEntries();  // each logged where it was dropped
    // Filled in before the root test, so a caller also gets the result of a failed load.
    if (outResult)
        *outResult = result;
    // A partly built montage is demolished before null is returned, as assets and containers may
    // already be registered in it.
    if (!root) {
        const fnd::String reason = parseFailed ? problem : fnd::String("The file holds no slideshow that can be read.");
        fnd::Ref<fnd::Dictionary> info = fnd::Dictionary::create({
            { fnd::Value(fnd::NSLocalizedDescriptionKey),
                fnd::Value("The slideshow file is damaged or incomplete and cannot be opened.") },
            { fnd::Value(fnd::NSLocalizedFailureReasonErrorKey), fnd::Value(reason) },
        });
        fnd::Error::fill(outError, fnd::Error::create(kSavedFormErrorDomain, -1, info));
        montage->demolish();
        return nullptr;
    }
    std::lock_guard guard(montage->mRootPlugMutex);
    montage->mRootPlug = std::move(root);
    return montage;
}
