#pragma once
// TPLayer: one layer of a show, the common base of the serial and the
// animated-set kinds. The document keeps its layers in stacking order; in the
// model a layer is one parallel plug of the root parallelizer, which carries
// its geometry, timing and loops, and whose container carries its content.
//
// The plug's main duration has three formulas, kept as they are because
// callers rely on each: setDuration gives padding + loops x duration,
// setNumberOfLoops loops x duration (no padding), updateDurationPadding
// loops x (duration + padding); binding a plug writes padding + duration x loops.
//
// Rebuilding from a stored plug (after reading) writes nothing into the
// model and registers no undo; a copy is detached and unbound, with copies
// of the children parented to it.
//
// Ownership: the layer owns its effect containers, filters, animation paths
// and playlist; it shares its plug and montage with the model; the document
// link is a plain pointer set only by the document.
// Threads: the caller's (the host's main thread); no lock of its own.

#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPChildMap.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingSpecifier.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>


class TPLayer : public fnd::Object, public fnd::Coding, public TPAudioSupport, public TPFilterSupport, public TPAnimationSupport {
    FND_CLASS(TPLayer, fnd::Object)
public:
    TPLayer();
    ~TPLayer() override;

    /// A new serial layer (`layer`, `sequentialLayer`).
    static fnd::Ref<TPLayer> layer();

    // Scalars. Each setter registers its undo first, stores, then writes the plug.
    const std::optional<fnd::String>& title() const noexcept { return mTitle; }
    void setTitle(const std::optional<fnd::String>& title);
    /// The stored loop count (truncated toward zero), as a double.
    double numberOfLoops() const noexcept { return static_cast<double>(mNumberOfLoops); }
    /// Stores the count truncated; the plug gets the given double.
    void setNumberOfLoops(double loops);
    double opacity() const noexcept { return mOpacity; }
    void setOpacity(double opacity);
    fnd::Point position() const noexcept { return mPosition; }
    void setPosition(fnd::Point position);
    fnd::Size size() const noexcept { return mSize; }
    void setSize(fnd::Size size);
    double zPosition() const noexcept { return mZPosition; }
    void setZPosition(double z);
    double rotationAngle() const noexcept { return mRotationAngle; }
    void setRotationAngle(double angle);
    double xRotationAngle() const noexcept { return mXRotationAngle; }
    void setXRotationAngle(double angle);
    double yRotationAngle() const noexcept { return mYRotationAngle; }
    void setYRotationAngle(double angle);
    double timeIn() const noexcept { return mTimeIn; }
    void setTimeIn(double seconds);
    double duration() const noexcept { return mDuration; }
    bool isAudioLayer() const noexcept { return mIsAudioLayer; }
    void setIsAudioLayer(bool audio);
    int64_t audioPriority() const noexcept { return mAudioPriority; }
    void setAudioPriority(int64_t priority);
    double durationPadding() const noexcept { return mDurationPadding; }
    /// -1 without a document, else the plug's z index.
    int64_t zIndex() const;

    // Effect containers: the kinds implement the edits; the base does nothing.
    const std::vector<fnd::Ref<TPEffectContainer>>& effectContainers() const noexcept { return mEffectContainers.items(); }
    size_t countOfEffectContainers() const noexcept { return mEffectContainers.count(); }
    void addEffectContainer(const fnd::Ref<TPEffectContainer>& container);
    void addEffectContainers(const std::vector<fnd::Ref<TPEffectContainer>>& containers);
    virtual void insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>& containers, int64_t index);
    virtual void removeEffectContainersAtIndices(const fnd::IndexSet& indexes);
    void removeAllEffectContainers();
    virtual void moveEffectContainersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index);

    // TPFilterSupport: mirrored into the plug's filters while bound. A move
    // puts the block before the filter that stood at the target index.
    const std::vector<fnd::Ref<TPFilter>>& filters() const override { return mFilters.items(); }
    void addFilter(const fnd::Ref<TPFilter>& filter) override;
    void addFilters(const std::vector<fnd::Ref<TPFilter>>& filters) override;
    void insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index) override;
    void removeFiltersAtIndices(const fnd::IndexSet& indexes) override;
    void removeAllFilters() override;
    void moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;
    fnd::UndoManager* filterUndoManager() const override { return undoManager(); }
    /// Filters and paths of a layer are timed over its duration, without phases.
    std::optional<TPPhaseDurations> filterPhaseDurations() const override { return TPPhaseDurations { 0, mDuration, 0 }; }
    /// Whether the layer plays animated sets (its slides have no show time of their own).
    virtual bool isAnimatedSetLayer() const { return false; }

    // TPAnimationSupport: one path per animated property, mirrored into the
    // plug's path of the same key while bound.
    std::map<std::string, fnd::Ref<TPAnimationPath>> animationPaths() const override { return mAnimationPaths.items(); }
    fnd::Ref<TPAnimationPath> animationPathForKey(const fnd::String& key) const override { return mAnimationPaths.at(key); }
    /// None removes the key's path; undoing a replacement restores the old path.
    void setAnimationPathForKey(const fnd::Ref<TPAnimationPath>& path, const fnd::String& key) override;
    void removeAnimationPathForKey(const fnd::String& key) override;
    fnd::UndoManager* animationUndoManager() const override { return undoManager(); }
    std::optional<TPPhaseDurations> animationPhaseDurations() const override { return filterPhaseDurations(); }
    /// Scripting: key -> {"times", "values"}; "size" and "position" values
    /// are blocks of two signed 16-bit integers (see TPScriptingAnimations).
    fnd::Ref<fnd::Dictionary> scriptingAnimations() const;
    /// Each valid key of the map becomes a new path stored with
    /// setAnimationPathForKey (which replaces and registers undo).
    void setScriptingAnimations(const fnd::Dictionary* map);

    // TPAudioSupport: the kinds bind the playlist; the base stores nothing.
    fnd::Ref<TPAudioPlaylist> audioPlaylist() const override { return mAudioPlaylist; }
    void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) override;
    TPDocumentServices* documentForAudio() const override { return mParentDocument; }

    // Internal.
    TPDocumentServices* parentDocument() const noexcept { return mParentDocument; }
    /// Raises "ManyToOneException" when the layer has a document and `document` is not null.
    void setParentDocument(TPDocumentServices* document);
    const fnd::Ref<TCMontage>& montage() const noexcept { return mMontage; }
    void setMontage(fnd::Ref<TCMontage> montage) { mMontage = std::move(montage); }
    const fnd::Ref<TCPlugParallel>& layerPlug() const noexcept { return mLayerPlug; }
    void setLayerPlug(fnd::Ref<TCPlugParallel> plug);
    /// After loading, on a new empty layer: rebuilds it from a stored plug
    /// without writing the model or registering undo. The base does nothing.
    virtual void recreateWithPlug(const fnd::Ref<TCPlugParallel>& plug);
    bool skipTimeCalculations() const noexcept { return mSkipTimeCalculations; }
    void setSkipTimeCalculations(bool skip);
    /// Adds `amount` to the padding (never below 0), rewrites the plug's main
    /// duration and passes the raw amount on to the document's padding.
    void updateDurationPadding(double amount);
    void reconnectTransitionForEffectContainerAtIndex(int64_t index);
    void reconnectAllTransitions();
    /// Each container starts where the previous one's outgoing transition
    /// begins. The serial kind makes the times due and works them out on the
    /// next read of a start time (refreshStartTimes), so that a step that
    /// changes many lengths in a row pays one pass, not one per change.
    virtual void resetStartTimes();
    /// Works out the start times when they are due; a no-op otherwise.
    void refreshStartTimes() const;
    /// The position of `container` in the list, or -1: constant time while
    /// the list keeps its order (positions are remembered and checked).
    int64_t positionOfEffectContainer(const TPEffectContainer* container) const;
    /// The layer identifier (the style layout's key), mirrored into the bound
    /// plug's user info under "layerID" so that the saved model keeps it.
    const std::optional<fnd::String>& layerID() const noexcept { return mLayerID; }
    void setLayerID(const std::optional<fnd::String>& identifier);
    static constexpr const char* kLayerIDUserInfoKey = "layerID";
    /// Empties the layer through its own remove operations.
    virtual void cleanup();

    /// A detached, unbound layer of the same kind with the same scalars and
    /// copies of the containers, filters and playlist, parented to it.
    /// Padding, audio-layer flag and layer identifier keep their defaults.
    fnd::Ref<fnd::Object> copy() const override;

    // Scripting: the coordinates of the position and the sides of the size,
    // each undone and mirrored through setPosition and setSize.
    double xPosition() const noexcept { return mPosition.x; }
    void setXPosition(double x) { setPosition({ x, mPosition.y }); }
    double yPosition() const noexcept { return mPosition.y; }
    void setYPosition(double y) { setPosition({ mPosition.x, y }); }
    double width() const noexcept { return mSize.width; }
    void setWidth(double width) { setSize({ width, mSize.height }); }
    double height() const noexcept { return mSize.height; }
    void setHeight(double height) { setSize({ mSize.width, height }); }

    // Scripting: the to-many accessors of "effectContainers" and "filters"
    // over the edit operations (a replacement is a removal and an insertion,
    // two undo steps), and the layer's specifier, "layers" at its z index of
    // the document (none without a document).
    const fnd::Ref<TPEffectContainer>& objectInEffectContainersAtIndex(int64_t index) const { return mEffectContainers.at(index); }
    void insertObjectInEffectContainersAtIndex(const fnd::Ref<TPEffectContainer>& container, int64_t index);
    void removeObjectFromEffectContainersAtIndex(int64_t index);
    void replaceObjectInEffectContainersAtIndex(int64_t index, const fnd::Ref<TPEffectContainer>& container);
    size_t countOfFilters() const noexcept { return mFilters.count(); }
    const fnd::Ref<TPFilter>& objectInFiltersAtIndex(int64_t index) const { return mFilters.at(index); }
    void insertObjectInFiltersAtIndex(const fnd::Ref<TPFilter>& filter, int64_t index);
    void removeObjectFromFiltersAtIndex(int64_t index);
    void replaceObjectInFiltersAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter);
    fnd::Ref<fnd::scripting::IndexSpecifier> objectSpecifier() const;
    /// The scripted lists as arrays ("effectContainers", "filters"), else the default.
    fnd::Value valueForKey(std::string_view key) const override;

    /// "Layer n Description" with the counts, duration and binding.
    fnd::String description() const override;
    /// The description, then each container's and each filter's.
    fnd::String fullDebugLog() const;
    /// Logs fullDebugLog.
    void dump() const;
    /// Private: stores the duration of one pass and rewrites the plug.
    void setDuration(double seconds);

    /// The scalars into "attributes", then "effectContainers", "filters",
    /// "attributes", "animationPaths", "audioPlaylist".
    void encodeWithCoder(fnd::Coder& coder) const override;
    /// Mistyped values read as defaults; children of another class, or
    /// already parented, are dropped; the result is detached and unbound.
    bool initWithCoder(fnd::Coder& coder) override;

protected:
    /// Copies the scalars of copyStruct (not padding, flag or identifier).
    void copyStruct(const TPLayer& source);
    /// Keeps a stored plug and reads the scalars and the layer identifier
    /// (none when the plug has none) from it (duration is the full duration
    /// over the loops), writing nothing back.
    void recreateStructWithPlug(const fnd::Ref<TCPlugParallel>& plug);
    /// Replaces the filter list and the path map by children rebuilt from
    /// the plug's model filters and paths.
    void recreateFiltersWithPlug(const TCPlugParallel& plug);
    void recreateAnimationPathsWithPlug(const TCPlugParallel& plug);
    /// A new empty layer of this kind.
    virtual fnd::Ref<TPLayer> makeEmptyLayer() const;
    /// The loop count truncated toward zero; a value beyond the integer
    /// range gives its nearest end, NaN gives 1 (stored plugs are outside data).
    static int64_t truncatedLoopCount(double loops) noexcept;

    fnd::UndoManager* undoManager() const { return mParentDocument ? mParentDocument->documentUndoManager() : nullptr; }
    void resetDocumentDuration()
    {
        if (mParentDocument)
            mParentDocument->resetDuration();
    }

    TPChildList<TPLayer, TPEffectContainer> mEffectContainers;
    fnd::Ref<TPAudioPlaylist> mAudioPlaylist;

private:
    void writeLayerIDToPlug();
    TPChildListHooks<TPLayer, TPFilter> filterHooks();
    TPChildMapHooks<TPLayer, TPAnimationPath> animationPathHooks();

    TPChildList<TPLayer, TPFilter> mFilters;
    TPChildMap<TPLayer, TPAnimationPath> mAnimationPaths;
    TPDocumentServices* mParentDocument = nullptr;
    fnd::Ref<TCMontage> mMontage;
    fnd::Ref<TCPlugParallel> mLayerPlug;
    bool mSkipTimeCalculations = false;
    mutable bool mStartTimesDue = false;
    mutable std::unordered_map<const TPEffectContainer*, size_t> mContainerPositions;

    int64_t mNumberOfLoops = 1;
    double mOpacity = 1.0;
    fnd::Point mPosition { 0, 0 };
    double mZPosition = 0;
    fnd::Size mSize { 2.0, 2.0 };
    double mRotationAngle = 0;
    double mXRotationAngle = 0;
    double mYRotationAngle = 0;
    double mTimeIn = 0;
    double mDuration = 0;
    std::optional<fnd::String> mTitle { fnd::String("New Layer") };
    bool mIsAudioLayer = false;
    int64_t mAudioPriority = 0;
    double mDurationPadding = 0;
    std::optional<fnd::String> mLayerID;
};
