#pragma once
// TCMontage: the root of one slideshow document model. It owns the root plug
// (over the top parallelizer), keeps the registries that find every asset by
// path or object id and every container by object id, makes containers and
// assets, holds the document-wide values (the base folder of the document's
// own media, the soundtrack's final fade-out), carries the asset path
// delegate and offers the recursive lock under which the model is edited and
// walked. The objects below Montage/ reach the registries, the base folder
// and the delegate through TCMontageServices (Objects/), which it implements.
// Ownership: the registries and the root plug are owned; the delegate is not.
// Model objects point back to the montage without retaining it: demolish
// the montage (or let its last reference go, which demolishes it) while no
// other thread uses its objects.
// Threads: the asset look-ups by path serialise per kind, so two threads
// asking for one new path get one asset; every registry and the document
// values are guarded, so look-ups are safe from any thread. Everything else
// in the model is edited under lock()/unlock(), which is recursive.

#include "TavoloCore/Source/Objects/TCAssetPathDelegate.hpp"
#include "TavoloCore/Source/Objects/TCLockRanks.hpp"
#include "TavoloCore/Source/Objects/TCMontageServices.hpp"

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/OwnerThread.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TCAsset;
class TCAssetAudio;
class TCAssetVideo;
class TCContainer;
class TCContainerEffect;
class TCContainerParallelizer;
class TCContainerSerializer;
class TCPlug;

/// The saved form's key of its CRC-32: the checksum of a canonical encoding
/// of every other entry (each value's kind and exact contents, dictionary
/// entries in key order, reals as doubles), as a number
/// (SavedForm/TCSavedFormChecksum.hpp). An empty string value or data object
/// starts the sum again, as it always did: what precedes it in that order is
/// not covered.
inline constexpr const char* kTCMontageSavedFormChecksumKey = "savedFormCRC32";

/// What a load of a saved form found, for a host to show a file as damaged.
struct TCMontageLoadResult {
    /// Broken entries dropped, one log line each: a value of the wrong type,
    /// an entry that yields no object, a key that no reader knows.
    size_t droppedEntries = 0;
    /// The file carries a checksum of its saved form and it does not match:
    /// some value changed after the save (logged once).
    bool checksumMismatch = false;
    /// The file carries our checksum (saves of this build do).
    bool hasChecksum = false;
    bool damaged() const noexcept { return droppedEntries != 0 || checksumMismatch; }
};

class TCMontage final : public fnd::Object, public TCMontageServices {
    FND_CLASS(TCMontage, fnd::Object)
public:
    /// The registry key of the placeholder video asset (a null path).
    static constexpr const char* kDummyVideoAssetKey = "DummyVideoAsset";
    /// The registry key of the placeholder audio asset.
    static constexpr const char* kDummyAudioAssetKey = "DummyAudioAsset";

    /// init: no root plug, fade-out 0, no base path, no delegate, empty registries.
    TCMontage() = default;
    /// initFromScratch: a root plug over a new, registered, empty parallelizer.
    static fnd::Ref<TCMontage> createFromScratch();
    /// initWithData:error: reads the saved form (a binary or XML property
    /// list): the assets first, then the root plug, whose containers are made
    /// from "containers" as plugs name them. Null, with an error of domain
    /// "NSPropertyListSerialization" and code -1, when no root plug results
    /// (the parser's description only when the bytes are no property list).
    /// A broken entry (a value of the wrong type, an entry that yields no
    /// object, a key no reader knows) is dropped with one log line and
    /// counted in `result`; a container that its own plugs name again is not
    /// built a second time. A file whose checksum (see data()) does not
    /// match is logged and reported in `result`, and loads what it can. A
    /// refused file's error says "damaged or incomplete" in its description,
    /// the parser's detail in NSLocalizedFailureReasonErrorKey. Slide and
    /// asset paths of the form "mtg://" read empty until setBasePath names
    /// the folder they resolve against. Takes no lock.
    static fnd::Ref<TCMontage> createWithData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError = nullptr,
        TCMontageLoadResult* result = nullptr);
    /// The saved form as a binary property list ("bplist00"), or null (one
    /// log line) when it cannot be encoded, with a CRC-32 of the saved form
    /// under kTCMontageSavedFormChecksumKey (readers of the plain form pass
    /// over a key they do not know). Changes nothing; takes no lock.
    fnd::Ref<fnd::Data> data() const;
    /// The top-level dictionary that data() encodes.
    fnd::Ref<fnd::Dictionary> savedFormDictionary() const;

    /// Demolishes the root plug, every registered asset and container, and
    /// empties the registries; the base path, fade-out and lock remain.
    void demolish();

    /// The recursive lock of the model's users.
    void lock() { mLock.lock(); }
    void unlock() { mLock.unlock(); }
    bool tryLock() { return mLock.try_lock(); }

    /// New containers of this montage, registered under their object ids.
    fnd::Ref<TCContainerSerializer> createSerializerContainer();
    fnd::Ref<TCContainerParallelizer> createParallelizerContainer();
    fnd::Ref<TCContainerEffect> createEffectContainer();

    /// The one video asset of the path (made and registered on first
    /// request); a null path gives the placeholder, registered under
    /// kDummyVideoAssetKey and without a path. Never null.
    fnd::Ref<TCAssetVideo> videoAssetForFileAtPath(const std::optional<fnd::String>& path);
    /// As videoAssetForFileAtPath, over the audio registries.
    fnd::Ref<TCAssetAudio> audioAssetForFileAtPath(const std::optional<fnd::String>& path);
    /// The video asset with the id, else the audio asset with it, else null.
    fnd::Ref<TCAsset> assetForObjectID(const fnd::String& objectID) const override;
    fnd::Ref<TCAssetVideo> videoAssetForObjectID(const fnd::String& objectID) const override;
    fnd::Ref<TCAssetAudio> audioAssetForObjectID(const fnd::String& objectID) const override;
    /// The video assets in use, then the audio assets in use; placeholders
    /// are never listed.
    std::vector<fnd::Ref<TCAsset>> assets() const;
    std::vector<fnd::Ref<TCAssetVideo>> videoAssets() const;
    std::vector<fnd::Ref<TCAssetAudio>> audioAssets() const;

    /// The registered container with the id, or null. While the saved form
    /// is read, a container not yet made is made from its "containers" entry.
    fnd::Ref<TCContainer> containerForObjectID(const fnd::String& objectID) override;
    /// Drops the registry's reference to the container (which may free it).
    void forgetAboutContainer(TCContainer& container) override;
    /// Registers a container of this montage under its object id; the
    /// container calls it when a plug references it after it was forgotten.
    void registerContainer(TCContainer& container) override;

    /// Not retained.
    TCAssetPathDelegate* assetPathDelegate() const noexcept override { return mAssetPathDelegate.load(std::memory_order_acquire); }
    void setAssetPathDelegate(TCAssetPathDelegate* delegate) noexcept { mAssetPathDelegate.store(delegate, std::memory_order_release); }
    /// The folder against which "mtg://" paths resolve; atomic.
    std::optional<fnd::String> basePath() const override;
    void setBasePath(const std::optional<fnd::String>& path);
    /// The soundtrack's fade-out at its end, in seconds; 0 means none.
    double audioFadeOutDuration() const noexcept { return mAudioFadeOutDuration.load(std::memory_order_relaxed); }
    void setAudioFadeOutDuration(double seconds) noexcept { mAudioFadeOutDuration.store(seconds, std::memory_order_relaxed); }

    /// The root plug; null for a montage made with init or after demolish.
    fnd::Ref<TCPlug> rootPlug() const;

    /// Demolishes the montage.
    ~TCMontage() override;

private:
    template<class Asset>
    struct AssetRegistry {
        mutable std::mutex mutex;
        std::map<std::string, fnd::Ref<Asset>> byPath;
        std::map<std::string, fnd::Ref<Asset>> byID;
    };
    template<class Asset>
    fnd::Ref<Asset> assetForPath(AssetRegistry<Asset>& registry, const std::optional<fnd::String>& path,
        const char* placeholderKey);
    template<class Asset>
    static fnd::Ref<Asset> assetForID(const AssetRegistry<Asset>& registry, const fnd::String& objectID);
    template<class Asset>
    static std::vector<fnd::Ref<Asset>> assetsInUse(const AssetRegistry<Asset>& registry, const char* placeholderKey);
    template<class Container>
    fnd::Ref<Container> createContainer();
    fnd::Ref<TCContainer> registeredContainer(const std::string& objectID) const;
    fnd::Ref<TCContainer> containerFromSavedForm(const fnd::String& objectID);
    template<class Asset>
    void registerReadAsset(AssetRegistry<Asset>& registry, const fnd::Ref<Asset>& asset, const char* placeholderKey);
    template<class Asset>
    void readAssets(AssetRegistry<Asset>& registry, const fnd::Dictionary& top, const char* key, const char* placeholderKey);

    fnd::Ref<TCPlug> mRootPlug; // guarded by mRootPlugMutex
    mutable std::mutex mRootPlugMutex;
    std::atomic<double> mAudioFadeOutDuration { 0 };
    std::optional<fnd::String> mBasePath; // guarded by mBasePathMutex
    mutable std::mutex mBasePathMutex;
    std::atomic<TCAssetPathDelegate*> mAssetPathDelegate { nullptr };
    AssetRegistry<TCAssetVideo> mVideoAssets;
    AssetRegistry<TCAssetAudio> mAudioAssets;
    std::map<std::string, fnd::Ref<TCContainer>> mContainersForObjectIDs; // guarded by mContainersMutex
    mutable std::mutex mContainersMutex;
    fnd::RankedLock<std::recursive_mutex> mLock { kTCMontageLockRank };
    // Set only while createWithData runs, on the reading thread: the thread
    // that made the montage (asserted in debug and sanitizer builds).
    fnd::Ref<fnd::Dictionary> mImprintWhileLoading;
    std::set<std::string> mContainersBeingRead;
    [[no_unique_address]] fnd::OwnerThread mLoadingThread;
};
