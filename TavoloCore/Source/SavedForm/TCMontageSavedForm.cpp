// TCMontage's saved form: a binary property list of object imprints with a
// CRC-32 of the rest (TCMontage.hpp), read back with assets first and containers made on
// demand while the root plug's tree is read; every broken entry counted.

#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "TavoloCore/Source/Assets/TCAsset.hpp"
#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Imprints/TCImprintSupport.hpp"
#include "TavoloCore/Source/Imprints/TCObjectKeys.hpp"
#include "TavoloCore/Source/Plugs/TCPlug.hpp"

#include "TavoloCore/Source/Imprints/TCImprintAudit.hpp"

#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

constexpr std::string_view kSavedFormClassName = "TCMontage";
constexpr const char* kSavedFormErrorDomain = "NSPropertyListSerialization";

template<class Asset>
void savedFormAppendAssetsInUse(fnd::Array& list, const std::vector<fnd::Ref<Asset>>& assets)
{
    for (const auto& asset : assets)
        if (asset->isInUse())
            list.addObject(fnd::Value(asset->imprint()));
}

// The CRC-32 of a canonical encoding of a property list: each value's kind
// and its exact contents, dictionary entries in key order, reals as the bits
// of a double. Files that hold the same values in another encoding (XML, a
// peer's binary writer, single instead of double reals) give the same sum.
class SavedFormChecksum {
public:
    uint32_t sum() const noexcept { return crc_; }
    bool feed(const fnd::Value& value, int depth = 0)
    {
        if (depth > 512)
            return false;
        switch (value.kind()) {
        case fnd::ValueKind::Bool: return tag('b') && bytes(uint8_t(value.boolValue()));
        // One integer kind: a writer's unsigned number reads back as a signed one.
        case fnd::ValueKind::Integer: return tag('i') && bytes(value.rawInteger());
        case fnd::ValueKind::Unsigned:
            return value.rawUnsigned() <= uint64_t(INT64_MAX) ? tag('i') && bytes(int64_t(value.rawUnsigned()))
                                                            : tag('u') && bytes(value.rawUnsigned());
        case fnd::ValueKind::Real: return tag('r') && bytes(value.rawReal());
        case fnd::ValueKind::Date: return tag('t') && bytes(value.date().timeIntervalSinceReferenceDate());
        default: break;
        }
        if (value.isString())
            return tag('s') && text(value.asString().utf8());
        if (fnd::Ref<fnd::Data> data = value.asData())
            return tag('x') && bytes(uint64_t(data->length())) && raw(data->bytes(), data->length());
        if (fnd::Ref<fnd::Array> array = value.asArray()) {
            bool ok = tag('a') && bytes(uint64_t(array->count()));
            for (size_t i = 0; ok && i < array->count(); ++i)
                ok = feed(array->objectAtIndex(i), depth + 1);
            return ok;
        }
        if (fnd::Ref<fnd::Dictionary> dictionary = value.asDictionary()) {
            std::vector<std::pair<std::string, fnd::Value>> entries;
            bool keys = true;
            dictionary->forEach([&](const fnd::Value& key, const fnd::Value& entry) {
                keys = keys && key.isString();
                if (keys)
                    entries.emplace_back(std::string(key.asString().utf8()), entry);
                return keys;
            });
            if (!keys)
                return false;
            std::sort(entries.begin(), entries.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
            bool ok = tag('d') && bytes(uint64_t(entries.size()));
            for (size_t i = 0; ok && i < entries.size(); ++i)
                ok = text(entries[i].first) && feed(entries[i].second, depth + 1);
            return ok;
        }
        return false;  // not a property-list value
    }

private:
    bool raw(const void* p, size_t n)
    {
        crc_ = uint32_t(crc32(crc_, static_cast<const Bytef*>(p), uInt(n)));
        return true;
    }
    template<class T>
    bool bytes(T v) { return raw(&v, sizeof v); }
    bool tag(char c) { return raw(&c, 1); }
    bool text(std::string_view t) { return bytes(uint64_t(t.size())) && raw(t.data(), t.size()); }
    uint32_t crc_ = 0;
};

// The checksum of a saved form; none when it holds a value no property list has.
std::optional<uint32_t> savedFormChecksum(const fnd::Dictionary& form)
{
    SavedFormChecksum sum;
    if (!sum.feed(fnd::Value(fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(&form)))))
        return std::nullopt;
    return sum.sum();
}

// Checks the stored checksum of `top` against the rest of it.
void savedFormCheck(const fnd::Dictionary& top, TCMontageLoadResult& result)
{
    tc::detail::noteImprintKey(top, kTCMontageSavedFormChecksumKey);
    const fnd::Value stored = top.objectForKey(fnd::Value(kTCMontageSavedFormChecksumKey));
    if (stored.isNil())
        return;
    result.hasChecksum = true;
    auto rest = fnd::dynamicRefCast<fnd::Dictionary>(top.mutableCopy());
    rest->removeObjectForKey(fnd::Value(kTCMontageSavedFormChecksumKey));
    const std::optional<uint32_t> computed = savedFormChecksum(*rest);
    if (stored.isInteger() && computed && int64_t(*computed) == stored.integerValue())
        return;
    result.checksumMismatch = true;
    fnd::log("TCMontage: the file is damaged: its checksum does not match its contents (some values may have changed)");
}

} // namespace

fnd::Ref<fnd::Dictionary> TCMontage::savedFormDictionary() const
{
    fnd::Ref<fnd::Dictionary> top = fnd::Dictionary::createMutable();
    if (fnd::Ref<TCPlug> root = rootPlug())
        top->setObject(fnd::Value(root->imprint()), fnd::Value(kTCObjectKeyMontageRootPlug));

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
        std::lock_guard guard(mContainersMutex);
        containers.assign(mContainersForObjectIDs.begin(), mContainersForObjectIDs.end());
    }
    fnd::Ref<fnd::Dictionary> written = fnd::Dictionary::createMutable();
    for (const auto& [identifier, container] : containers)
        if (container->numberOfReferencingPlugs() != 0)
            written->setObject(fnd::Value(container->imprint()), fnd::Value(identifier));
    top->setObject(fnd::Value(written), fnd::Value(kTCObjectKeyMontageContainers));

    if (double fade = audioFadeOutDuration(); fade > 0)
        top->setObject(fnd::Value(fade), fnd::Value(kTCObjectKeyMontageAudioFadeOutDuration));
    return top;
}

fnd::Ref<fnd::Data> TCMontage::data() const
{
    fnd::String problem;
    fnd::Ref<fnd::Dictionary> form = savedFormDictionary();
    if (std::optional<uint32_t> checksum = savedFormChecksum(*form))
        form->setObject(fnd::Value(int64_t(*checksum)), fnd::Value(kTCMontageSavedFormChecksumKey));
    fnd::Ref<fnd::Data> bytes = fnd::plist::write(fnd::Value(form), fnd::plist::Format::Binary, &problem);
    if (!bytes)
        fnd::log("Error converting TCMontage imprint to NSData, '%@'\n", problem);
    return bytes;
}

template<class Asset>
void TCMontage::registerReadAsset(AssetRegistry<Asset>& registry, const fnd::Ref<Asset>& asset, const char* placeholderKey)
{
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
        taken = registry.byPath.count(pathKey) || registry.byID.count(identifier)
            || (path && pathKey == placeholderKey);
        if (!taken) {
            registry.byPath[pathKey] = asset;
            registry.byID[identifier] = asset;
        }
    }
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
    mContainersBeingRead.insert(identifier);
    fnd::Ref<TCContainer> container
        = tc::detail::readChildImprint<TCContainer>(entry, this, kSavedFormClassName, kTCObjectKeyMontageContainers);
    mContainersBeingRead.erase(identifier);
    if (!container)
        return nullptr;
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
    bool parseFailed = parsed.isNil();
    fnd::Ref<fnd::Dictionary> top = parsed.asDictionary();
    fnd::Ref<TCPlug> root;
    if (top) {
        savedFormCheck(*top, result);
        montage->mImprintWhileLoading = top;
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
    montage->mImprintWhileLoading = nullptr;
    montage->mContainersBeingRead.clear();
    result.droppedEntries = audit.brokenEntries();  // each logged where it was dropped
    if (outResult)
        *outResult = result;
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
