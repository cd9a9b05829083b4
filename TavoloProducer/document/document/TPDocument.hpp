#pragma once
// TPDocument: the slideshow document of the producer. It owns one slideshow
// model (TCMontage) and the producer objects that mirror it: the layers in
// stacking order (each a parallel plug of the root parallelizer, numbered in
// list order), the background playlist on the plug "backgroundAudio" (z index
// 100), the document attributes, the user's media paths, the per-path media
// facts and the host's asset-key delegate. It answers the renderer as its
// media delegate and feature delegate, and the model as its asset-path
// delegate, and keeps the show's length and looping. It is the document a
// playback view plays (TCPlaybackDocument): a renderer's view takes it by
// its own reference count (TCSharePlaybackDocument).
//
// Mends of the behaviour the host knew, each tested:
// - Layer moves renumber the layer plugs only; the background plug keeps 100,
//   or the number after the last layer when that is larger.
// - Every edit that writes the model holds the montage lock (layer insertion
//   and moves, playlists and songs included), through a scoped guard; change
//   notices and the show length's recomputation come after it is released
//   (the looping setup after a layer insertion, switched-off transitions
//   switched back on before a removal), so no observer runs under it.
// - An index outside the layer list raises "NSRangeException" before any change.
// - An empty random-transition list answers none (the renderer's own list);
//   the renderer's question reads the table organized on the host's thread
//   and never the attributes the host is writing.
// - mediaProperties answers a copy made under the document's lock.
// - A background playlist that is replaced or removed takes its songs out of
//   the model, so the show stops playing it.
// - A removal of several layers is one undo step.
// - Rebuilding after reading registers no undo and writes nothing: the
//   stored background length and show length stand.
// Kept: the montage's last release is posted to the main run loop without
// waiting for it; applyStyle holds the montage lock for the whole authoring
// run, so a renderer never sees a half-authored show (observers of that run
// are called with it held).
//
// Ownership: the document owns its layers, playlist and montage; the key
// delegate is retained. The undo manager retains the targets of its actions,
// the document among them: close() clears the document's actions and empties
// it, which a host calls before letting the document go.
// Threads: edits on the caller's (the host's main) thread. The media facts,
// the key delegate and the random-transition table are guarded by the document's recursive
// lock and may be asked from any thread; the model is edited under the
// montage lock, so a renderer walking it under the same lock sees whole edits.

#include "TavoloProducer/document/document/TPAssetKeyDelegate.hpp"
#include "TavoloProducer/document/document/TPDocumentKeys.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Objects/TCAssetPathDelegate.hpp"
#include "TavoloCore/Source/Objects/TCPlaybackDocument.hpp"

#include "appkit/Document.hpp"
#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <mutex>
#include "fnd/Coder.hpp"
#include "fnd/Data.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

class TCAsset;

/// The error of a save that left media out: domain kTPDocumentErrorDomain,
/// code kTPDocumentUncopiedMediaError, the paths under
/// kTPDocumentUncopiedMediaKey; null for an empty list.
fnd::Ref<fnd::Error> TPDocumentUncopiedMediaError(const std::vector<fnd::String>& paths);

class TPDocument : public appkit::Document,
                   public TCAssetPathDelegate,
                   public TCPlaybackDocument,
                   public TPAudioSupport,
                   public TPDocumentServices,
                   public fnd::Coding {
    FND_CLASS(TPDocument, appkit::Document)
public:
    TPDocument();
    ~TPDocument() override;
    /// A new document (`init`).
    static fnd::Ref<TPDocument> document();

    /// "My Slideshow" without a file, else the platform document's name.
    fnd::String displayName() const;
    bool automaticallyNotifiesObserversForKey(std::string_view key) const override;
    /// Clears the document's undo actions and empties it (layers, playlist).
    void close();

    // Attributes and style.
    fnd::Value documentAttributeForKey(std::string_view key) const override;
    void setDocumentAttribute(const fnd::Value& value, std::string_view key);
    const fnd::Ref<fnd::Dictionary>& documentAttributes() const noexcept { return mAttributes; }
    std::optional<fnd::String> currentStyle() const;
    /// Authors the document in the style under the montage lock; the run's seed.
    uint64_t applyStyle(const fnd::String& styleID);
    bool preserveMedia() const noexcept { return mPreserveMedia; }
    void setPreserveMedia(bool preserve) { mPreserveMedia = preserve; }

    // Automatic section: the user's media paths.
    const std::vector<fnd::String>& videoPaths() const noexcept { return mVideoPaths; }
    const std::vector<fnd::String>& audioPaths() const noexcept { return mAudioPaths; }
    const std::optional<std::vector<std::vector<fnd::String>>>& stacks() const noexcept { return mStacks; }
    void addVideoPath(const fnd::String& path);
    void addVideoPaths(const std::vector<fnd::String>& paths);
    void addAudioPath(const fnd::String& path);
    void addAudioPaths(const std::vector<fnd::String>& paths);
    /// Removes the first equal video path, else the first equal audio path.
    void removePath(const fnd::String& path);
    void removePaths(const std::vector<fnd::String>& paths);
    void setVideoPaths(const std::vector<fnd::String>& paths) { mVideoPaths = paths; }
    void setAudioPaths(const std::vector<fnd::String>& paths) { mAudioPaths = paths; }
    void setStacks(std::vector<std::vector<fnd::String>> stacks) { mStacks = std::move(stacks); }
    /// Replaces the stacks (it does not append).
    void addStacks(std::vector<std::vector<fnd::String>> stacks) { mStacks = std::move(stacks); }
    void removeAllVideoPaths() { mVideoPaths.clear(); }
    void removeAllAudioPaths() { mAudioPaths.clear(); }
    void removeAllStacks() { mStacks.reset(); }
    /// The path of every slide of the show, in show order (slides without one left out).
    std::vector<fnd::String> orderedVideoPaths() const;
    /// The user's video paths with library keys ("pixora://", "lumetra://")
    /// resolved through the key delegate, other paths as they are.
    std::vector<fnd::String> absoluteVideoPaths();

    // Model section.
    const std::vector<fnd::Ref<TPLayer>>& layers() const noexcept { return mLayers.items(); }
    void addLayer(const fnd::Ref<TPLayer>& layer);
    void addLayers(const std::vector<fnd::Ref<TPLayer>>& layers);
    void insertLayersAtIndex(const std::vector<fnd::Ref<TPLayer>>& layers, int64_t index);
    void removeLayersAtIndices(const fnd::IndexSet& indexes);
    void removeAllLayers();
    void moveLayersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index);
    std::optional<TCColor> backgroundColor() const;
    void setBackgroundColor(const std::optional<TCColor>& color);
    fnd::Ref<TPAudioPlaylist> audioPlaylist() const override { return mAudioPlaylist; }
    void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) override;
    TPDocumentServices* documentForAudio() const override { return const_cast<TPDocument*>(this); }
    /// A list holding the style's main layer, or empty.
    std::vector<fnd::Ref<TPLayer>> mainLayers() const;

    // Private section.
    fnd::Ref<TCMontage> montage() const override { return mMontage; }
    std::vector<fnd::Ref<TPEffectContainer>> allEffectContainers() const;
    std::vector<fnd::Ref<TPEffect>> allEffects() const;
    std::vector<fnd::Ref<TPSlide>> allSlides() const;
    /// The effect of the style's title layout (the second of the layer's
    /// first container when the layout names a background effect), or none.
    fnd::Ref<TPEffect> titleEffect() const;
    /// The first effect of the main layer's last container whose ID begins
    /// the style's outro effect ID, or none.
    fnd::Ref<TPEffect> outroEffect() const;
    /// The catalogue's poster time of the main layer's first effect, scaled
    /// to the effect's length; 1.0 without one.
    double posterTime() const;
    fnd::String description() const override;
    /// The description, then each layer's full log.
    fnd::String fullDebugLog() const;

    // Scripting: the to-many accessors of "layers" over the edit operations
    // (a replacement is a removal and an insertion), the show's title and
    // its style.
    int64_t countOfLayers() const noexcept { return static_cast<int64_t>(mLayers.count()); }
    const fnd::Ref<TPLayer>& objectInLayersAtIndex(int64_t index) const { return mLayers.at(index); }
    /// The first layer with that title, or none.
    fnd::Ref<TPLayer> valueInLayersWithName(const fnd::String& name) const;
    void insertObjectInLayersAtIndex(const fnd::Ref<TPLayer>& layer, int64_t index);
    void removeObjectFromLayersAtIndex(int64_t index);
    void replaceObjectInLayersAtIndex(int64_t index, const fnd::Ref<TPLayer>& layer);
    /// The "projectName" attribute, the display name when it is absent.
    fnd::String title() const;
    void setTitle(const fnd::String& title) { setDocumentAttribute(fnd::Value(title), kTPDocumentNameAttribute); }
    std::optional<fnd::String> styleID() const { return currentStyle(); }
    void setStyleID(const fnd::String& styleID) { applyStyle(styleID); }
    /// "layers" as an array, else the default.
    fnd::Value valueForKey(std::string_view key) const override;

    // The package ("mTGE"): a folder holding "data.mtgDoc" (the model),
    // "user.mtgAssets" (the user's path lists), "properties.plist" (the
    // attributes), "QuickLook/Thumbnail.tiff" (the poster) and "Media" (the
    // preserved media, named by "mtg://" paths). Saving writes a new package
    // beside the old one and swaps it in, carrying over the old package's
    // entries this save does not write, so a failure leaves the old one whole.
    static constexpr std::string_view kPackageType = "mTGE";
    static std::vector<fnd::String> readableTypes() { return { fnd::String(kPackageType) }; }
    static std::vector<fnd::String> writableTypes() { return readableTypes(); }
    static bool isNativeType(const fnd::String& type) { return type == kPackageType; }
    /// Reads the package at the document's file location (the wrapper is not
    /// used); a failed read changes nothing.
    bool readFromFileWrapper(const appkit::FileWrapper& wrapper, const fnd::String& type, fnd::Ref<fnd::Error>* outError) override;
    /// Reads the package at `url` without loading it whole; on success the
    /// document adopts the location and type.
    bool readFromURL(const fnd::URL& url, const fnd::String& type, fnd::Ref<fnd::Error>* outError = nullptr);
    /// The package at `path`; a failed read changes nothing.
    bool readFromPackageAtPath(const fnd::String& path, fnd::Ref<fnd::Error>* outError);
    /// Writes a new package at `url`. The earlier package (the document's
    /// own location, else the given one) gives the entries not written now.
    bool writeToURL(const fnd::URL& url, const fnd::String& type, int saveOperation, const fnd::URL* originalContentsURL,
        fnd::Ref<fnd::Error>* outError) override;
    /// Saves through the platform's safe save. Media that could not be copied
    /// into the package (a missing or unreadable file) keep their own paths,
    /// are logged, and the save, whole otherwise, succeeds with outError
    /// filled (kTPDocumentErrorDomain, kTPDocumentUncopiedMediaError, the
    /// paths under kTPDocumentUncopiedMediaKey). A save or save-as then points
    /// the model's "mtg://" paths at the new location's "Media". A save that
    /// fails, and a save of a copy or an autosave (the location stays), put
    /// back the asset paths the writer pointed at the written package.
    bool saveToURL(const fnd::URL& url, const fnd::String& type, int saveOperation, fnd::Ref<fnd::Error>* outError = nullptr);

    // The keyed archive of the whole tree. The archived and the live
    // authoring options lose the host's key delegate; attributes that no
    // property list holds are not archived.
    void encodeWithCoder(fnd::Coder& coder) const override;
    /// Builds on a fresh document: decoded layers are bound to its new model.
    bool initWithCoder(fnd::Coder& coder) override;
    /// Decodes with the producer's allow-list; the root must be a document,
    /// else none with the error filled.
    static fnd::Ref<TPDocument> unarchiveDocumentFromData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Version 1.0 archives lose the transition of a serial layer's single
    /// container; the authoring upgrades; the version becomes 1.5.
    void upgradeDocument();

    // Internal.
    void setMontage(fnd::Ref<TCMontage> montage) { mMontage = std::move(montage); }
    /// Removes every layer and the playlist.
    void cleanup();
    /// After reading (the stored montage set with setMontage): rebuilds the
    /// layers from the root's plugs in z order and the background playlist
    /// from its plug, without notices, undo or model writes (the stored
    /// lengths stand). Serializer plugs give serial layers, parallelizer
    /// plugs animated-set layers; a plug of another kind is logged and skipped.
    void recreate();
    /// Deprecated: the document itself.
    TPDocument* tavoloDocument() noexcept { return this; }
    /// Logs fullDebugLog.
    void dump() const;
    void reconnectAll();

    // Timing and looping.
    /// The larger of the playlist's duration and videoDuration.
    double duration() const override;
    /// The largest timeIn + duration over the layers that are not audio layers.
    double videoDuration() const;
    void resetDuration() override;
    double durationPadding() const override;
    void setDurationPadding(double seconds) override;
    double numberOfLoops() const;
    void setNumberOfLoops(double loops);
    int32_t loopingMode() const override;
    void setLoopingMode(int32_t mode);
    void reconfigureLoopingMode();
    double fadeOutAudioDuration() const;
    void setAudioFadeOutDuration(double seconds) override;

    // Media facts, guarded by the document's lock.
    /// A copy of the facts table, made under the lock.
    fnd::Ref<fnd::Dictionary> mediaProperties() const;
    void setMediaProperties(const fnd::Ref<fnd::Dictionary>& properties);
    fnd::Ref<fnd::Dictionary> propertiesForMediaPath(const fnd::String& path) const;
    void setPropertiesForMediaPath(const fnd::Ref<fnd::Dictionary>& properties, const fnd::String& path);
    void removePropertiesForMediaPath(const fnd::String& path);
    fnd::Size resolutionForPath(const fnd::String& path);
    double startTimeForPath(const fnd::String& path) override;
    double stopTimeForPath(const fnd::String& path) override;
    double durationForPath(const fnd::String& path) override;
    double volumeForPath(const fnd::String& path);
    bool isImageAtPath(const fnd::String& path);
    bool isMovieAtPath(const fnd::String& path);
    // The facts authoring reads for a media path (as listed, or absolute):
    // the path's media properties first, else the shared asset manager's
    // answer for its absolute form; none when neither knows.
    std::optional<fnd::Date> creationDateForPath(const fnd::String& path);
    /// An array of keyword strings, or nil.
    fnd::Value keywordsForPath(const fnd::String& path);
    /// Numbers with a text form, or nil.
    fnd::Value latitudeForPath(const fnd::String& path);
    fnd::Value longitudeForPath(const fnd::String& path);
    fnd::Value altitudeForPath(const fnd::String& path);
    /// Region rectangles as texts (fractions of the image); null or empty when none.
    fnd::Ref<fnd::Array> regionsOfInterestForPath(const fnd::String& path);

    // Key delegate and the model's asset-path delegate.
    /// The host's key delegate (read under the document's lock: the model
    /// asks its asset paths from the renderer's threads too).
    fnd::Ref<TPAssetKeyDelegate> assetKeyDelegate() const;
    void setAssetKeyDelegate(fnd::Ref<TPAssetKeyDelegate> delegate);
    std::optional<fnd::String> absolutePathForAssetPath(const fnd::String& assetPath) override;
    std::optional<fnd::String> absolutePathForAssetPath(const fnd::String& assetPath, fnd::Size size) override;
    fnd::Ref<fnd::Object> retainedCGImageForAssetPath(const fnd::String& assetPath, fnd::Size size) override;

    // MediaManagementProtocol.
    bool isSupportedMovie(fnd::Object* asset) override;
    fnd::Size resolutionForAsset(fnd::Object* asset) override;
    double startTimeForAsset(fnd::Object* asset) override;
    double stopTimeForAsset(fnd::Object* asset) override;
    fnd::Value attributeForAssetForKey(fnd::Object* asset, const fnd::String& key) override;

    // Random transitions (TCFeatureDelegate).
    void organizeRandomTransitions();
    /// The organized table, or nil when there is no list or it is empty.
    fnd::Value organizedRandomTransitions();
    /// Any thread (the renderer's): the table organized when the list was
    /// set, or none (no list, an empty one); it never organizes itself.
    fnd::Value descriptionForRandomTransitionPresetID(const fnd::String& presetID) override;
    std::optional<fnd::String> lastRandomTransition() const;
    void setLastRandomTransition(const std::optional<fnd::String>& transition);

    // TPDocumentServices.
    fnd::UndoManager* documentUndoManager() override { return undoManager(); }
    TCMontage* documentMontage() override { return mMontage.get(); }
    const std::vector<fnd::Ref<TPLayer>>& documentLayers() const override { return layers(); }
    std::optional<fnd::String> absolutePathForAssetKey(const fnd::String& key) override
    {
        return mAssetKeyDelegate ? mAssetKeyDelegate->absolutePathForAssetKey(key) : std::optional<fnd::String>(key);
    }

private:
    TPChildListHooks<TPDocument, TPLayer> layerHooks();
    void bindLayer(TPLayer& layer);
    void unbindLayer(TPLayer& layer);
    void renumberLayerPlugs();
    TCContainerParallelizer* rootContainer() const;
    fnd::Ref<TCPlugParallel> backgroundPlug() const;
    fnd::Value factForPath(const fnd::String& path, std::string_view key) const;
    /// After a save into `package` re-pointed assets to their verified
    /// copies: each copy's absolute path (and, while the document keeps the
    /// copies, `packaged`, its "mtg://" path) gets the original's media
    /// facts, and an audio copy the original's cached beats.
    void carryMediaFactsToCopies(const std::vector<std::pair<fnd::Ref<TCAsset>, fnd::String>>& repointed,
        const std::string& package, bool packaged);
    static fnd::String pathOfAsset(fnd::Object* asset);

    fnd::Ref<TCMontage> mMontage;
    // User paths whose media a save copied into the package, with their "mtg://" paths.
    std::map<std::string, fnd::String> mPackagedPaths;
    // What the last successful writer run changed, for saveToURL to put back.
    struct WrittenPackage {
        std::vector<std::pair<fnd::Ref<TCAsset>, fnd::String>> repointed; // asset, its earlier path
        std::map<std::string, fnd::String> packagedBefore;
        std::vector<fnd::String> uncopied; // media the package lacks (their copies failed)
    };
    std::optional<WrittenPackage> mLastWrite;
    std::vector<fnd::String> mVideoPaths;
    std::vector<fnd::String> mAudioPaths;
    std::optional<std::vector<std::vector<fnd::String>>> mStacks;
    fnd::Ref<fnd::Dictionary> mAttributes;
    TPChildList<TPDocument, TPLayer> mLayers;
    bool mPreserveMedia = false;
    fnd::Ref<TPAudioPlaylist> mAudioPlaylist;
    double mDurationPadding = 0;

    // Guarded by mLock: the media facts, the key delegate and the
    // random-transition slots.
    mutable std::recursive_mutex mLock;
    fnd::Ref<TPAssetKeyDelegate> mAssetKeyDelegate;
    fnd::Ref<fnd::Dictionary> mFileProperties;
    std::optional<fnd::String> mLastRandomTransition;
    fnd::Value mOrganizedRandomTransitions;
};
