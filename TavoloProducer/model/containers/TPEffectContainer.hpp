#pragma once
// TPEffectContainer: one slot of a layer's sequence, a time span in which
// its effects play side by side, with its outgoing transition, its filters,
// an optional background colour and an optional playlist.
//
// In a serial layer the container is mirrored by one serial plug, in one of
// two forms: direct (the plug holds the single effect's model effect
// container and carries its three phases) or parallel (the plug holds a
// parallelizer with one parallel plug per effect, z index = position in
// `effects`, and carries the container's length as its main duration). The
// container converts between the forms as its content changes, so the form
// always follows `shouldBeParallelizer`. Every conversion holds the montage
// lock and keeps the moved model effect container retained across the move,
// so a renderer walking the model under the same lock never sees a plug
// without its container; what `container` answers is announced under the
// derived key "container" (will before, did after, outside the lock).
//
// Durations: the container's length is the authority its effects fit into;
// a change of an effect's durations recomputes it (calculateDurationToSmallest).
// Safe timing (document attribute "enforceSafeTiming") keeps a container no
// shorter than its incoming and outgoing transitions together.
//
// Ownership: owns its effects, filters, transition and playlist; shares its
// plug and parallelizer with the model; the layer link is a plain pointer
// set only by the layer.
// Threads: the caller's (the host's main thread); no lock of its own but the
// montage's around model edits.

#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPDocumentServices.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/transitions/TPTransition.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Object.hpp"
#include "fnd/ScriptingSpecifier.hpp"

#include <cstdint>
#include <optional>
#include <vector>

class TPLayer;

class TPEffectContainer : public fnd::Object, public fnd::Coding, public TPFilterSupport, public TPAudioSupport {
    FND_CLASS(TPEffectContainer, fnd::Object)
public:
    TPEffectContainer();
    ~TPEffectContainer() override;
    /// A new detached, unbound container: start -1, duration 0, no content.
    static fnd::Ref<TPEffectContainer> effectContainer();

    // Effects ("effects" is announced by the container itself).
    const std::vector<fnd::Ref<TPEffect>>& effects() const noexcept { return mEffects.items(); }
    size_t countOfEffects() const noexcept { return mEffects.count(); }
    void addEffect(const fnd::Ref<TPEffect>& effect);
    void addEffects(const std::vector<fnd::Ref<TPEffect>>& effects);
    void insertEffectsAtIndex(const std::vector<fnd::Ref<TPEffect>>& effects, int64_t index);
    void removeEffectsAtIndices(const fnd::IndexSet& indexes);
    void removeAllEffects();
    /// The block goes to `index` of the list without it; z indices follow. No undo, no notice.
    void moveEffectsFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index);

    // TPFilterSupport, mirrored into the container plug's filters. A move
    // puts the block before the filter that stood at the index; producer
    // list and plug end in the same order.
    const std::vector<fnd::Ref<TPFilter>>& filters() const override { return mFilters.items(); }
    void addFilter(const fnd::Ref<TPFilter>& filter) override;
    void addFilters(const std::vector<fnd::Ref<TPFilter>>& filters) override;
    void insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index) override;
    void removeFiltersAtIndices(const fnd::IndexSet& indexes) override;
    void removeAllFilters() override;
    void moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index) override;
    /// The filters' paths are timed over the container's duration, without phases.
    std::optional<TPPhaseDurations> filterPhaseDurations() const override { return TPPhaseDurations { 0, mDuration, 0 }; }

    // Single slots.
    const fnd::Ref<TPTransition>& transition() const noexcept { return mTransition; }
    /// Safe timing shortens a given transition to fit; the layer's length
    /// drops by the longer overlap.
    void setTransition(const fnd::Ref<TPTransition>& transition);
    const std::optional<TCColor>& backgroundColor() const noexcept { return mBackgroundColor; }
    /// A colour forces the parallel form; clearing it may go back to direct.
    void setBackgroundColor(const std::optional<TCColor>& color);
    fnd::Ref<TPAudioPlaylist> audioPlaylist() const override { return mAudioPlaylist; }
    void setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist) override;
    TPDocumentServices* documentForAudio() const override { return documentServices(); }

    // Timing.
    /// Where the container starts in its layer; the layer brings its start
    /// times up to date first when a change of length left them due.
    double startTime() const;
    double duration() const noexcept { return mDuration; }
    /// Ignores NaN and negative values (no undo either).
    void setDuration(double seconds);
    /// -1 without a layer; the serial plug's index; else the position in the layer.
    int64_t index() const;
    TPLayer* parentLayer() const noexcept { return mParentLayer; }
    /// The previous container's transition (0 at index 0 or without one).
    double introTransitionDuration() const;
    /// This container's own transition, or 0.
    double outroTransitionDuration() const;
    /// Older names: log "Please Use introTransitionDuration:" / "... outroTransitionDuration:".
    double beginingTransitionTime() const;
    double endTransitionTime() const;

    // Internal.
    /// Raises "ManyToOneException" when it has a layer and `layer` is not null;
    /// clears the switched-off transition flag.
    void setParentLayer(TPLayer* layer);
    /// Brings the layer's due start times up to date first, so that no later
    /// pass over the layer overwrites the given time.
    void setStartTime(double seconds);
    /// The layer's start-time pass: stores the time without the bringing up to date.
    void storeComputedStartTime(double seconds) noexcept { mStartTime = seconds; }
    const fnd::Ref<TCPlug>& containerPlug() const noexcept { return mPlug; }
    void setContainerPlug(fnd::Ref<TCPlug> plug);
    const fnd::Ref<TCContainerParallelizer>& containerParallelizer() const noexcept { return mParallelizer; }
    void setContainerParallelizer(fnd::Ref<TCContainerParallelizer> parallelizer);
    /// Animated-set layers: binds the last effect to the given model effect container.
    void setContainerEffect(const fnd::Ref<TCContainerEffect>& container);
    /// NO only for one plain effect without colour or playlist.
    bool shouldBeParallelizer() const;
    void convertFromEffectContainerToParallelizer();
    void convertFromParallelizerToEffectContainer();
    /// After reading, on a fresh container with its layer set: rebuilds
    /// effects, transition, filters, colour and playlist from a stored plug.
    /// Writes nothing back, registers no undo, sends no notice.
    void recreateWithContainerPlug(const fnd::Ref<TCPlug>& plug);
    /// Recomputes the duration from the effects: one effect gives its full
    /// duration; several the smallest (`smallest`) or the largest.
    void calculateDurationToSmallest(bool smallest);
    /// The container's own transition plus the previous container's (0 without a layer).
    double findMinDuration() const;
    void setUserInfoAttributeForKey(const fnd::Value& value, const fnd::String& key);
    fnd::Value userInfoAttributeForKey(const fnd::String& key) const;
    /// Empties the container through its own remove operations.
    void cleanup();
    /// The parallelizer when present, else the last effect's model effect container.
    fnd::Ref<TCContainer> container() const;

    // The switched-off transition: kept, but not played by the model; the
    // layer pads its running time by it meanwhile.
    bool isTransitionConnected() const noexcept { return !mTransitionDisconnected; }
    void disconnectTransition();
    void reconnectTransition();

    /// The document reached through the layer, or null.
    TPDocumentServices* documentServices() const;
    fnd::UndoManager* undoManager() const;
    /// The layer's montage, or null.
    TCMontage* montage() const;
    /// The montage whose lock guards this container's model edits (null without a document).
    TCMontage* lockedMontage() const;
    /// Whether the document enforces safe timing.
    bool enforcesSafeTiming() const;
    const fnd::Ref<fnd::Dictionary>& attributes() const noexcept { return mAttributes; }

    // Scripting.
    const fnd::Ref<TPEffect>& objectInEffectsAtIndex(int64_t index) const { return mEffects.at(index); }
    void insertObjectInEffectsAtIndex(const fnd::Ref<TPEffect>& effect, int64_t index);
    void removeObjectFromEffectsAtIndex(int64_t index);
    void replaceObjectInEffectsAtIndex(int64_t index, const fnd::Ref<TPEffect>& effect);
    size_t countOfFilters() const noexcept { return mFilters.count(); }
    const fnd::Ref<TPFilter>& objectInFiltersAtIndex(int64_t index) const { return mFilters.at(index); }
    void insertObjectInFiltersAtIndex(const fnd::Ref<TPFilter>& filter, int64_t index);
    void removeObjectFromFiltersAtIndex(int64_t index);
    void replaceObjectInFiltersAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter);
    /// {} without a transition, else "transitionID", "presetID", "duration".
    fnd::Ref<fnd::Dictionary> scriptingTransition() const;
    /// No "transitionID" (or not text): nothing; "": removes the transition;
    /// else a new transition with the map's preset and duration (a non-number is skipped).
    void setScriptingTransition(const fnd::Dictionary* map);
    /// "effectContainers" at `index` of the layer's specifier; none at index -1.
    fnd::Ref<fnd::scripting::IndexSpecifier> objectSpecifier() const;

    /// A detached, unbound copy with copies of effects, filters, transition
    /// and playlist parented to it; user-info attributes are not copied.
    fnd::Ref<fnd::Object> copy() const override;
    /// "startTime", "duration", "backgroundColor" into "attributes", then
    /// "transition", "effects", "filters", "attributes", "audioPlaylist".
    void encodeWithCoder(fnd::Coder& coder) const override;
    /// Mistyped values read as defaults; children of another class, or
    /// already parented, are dropped; the result is detached and unbound.
    bool initWithCoder(fnd::Coder& coder) override;

    fnd::String description() const override;
    fnd::String fullDebugLog() const;
    void dump() const;

private:
    // Announces "container" around a scope that may change what `container`
    // answers; nested scopes announce once, the outermost.
    class ContainerChange {
    public:
        explicit ContainerChange(TPEffectContainer& owner);
        ~ContainerChange();
        ContainerChange(const ContainerChange&) = delete;
        ContainerChange& operator=(const ContainerChange&) = delete;

    private:
        TPEffectContainer& mOwner;
    };

    TPChildListHooks<TPEffectContainer, TPEffect> effectHooks();
    TPChildListHooks<TPEffectContainer, TPFilter> filterHooks();
    // The bound part of an insertion of `effects` (step 2 of the insert order).
    void bindInsertedEffects(const std::vector<fnd::Ref<TPEffect>>& effects);
    // Binds `effect` to a new model effect container in a new parallel plug of the parallelizer.
    void bindEffectInNewParallelPlug(TPEffect& effect);
    // Gives the plug a new model effect container and binds `effect` to it, plugless.
    void bindEffectDirectly(TPEffect& effect);
    void renumberZIndices();
    // The transition's safe limit: the container's duration bounded by its neighbours.
    double safeTransitionLimit() const;
    void setLayerDuration(double seconds);
    void setFilterPlugs();
    TCPlugSerial* serialPlug() const;

    TPChildList<TPEffectContainer, TPEffect> mEffects;
    TPChildList<TPEffectContainer, TPFilter> mFilters;
    fnd::Ref<TPTransition> mTransition;
    fnd::Ref<TPAudioPlaylist> mAudioPlaylist;
    fnd::Ref<fnd::Dictionary> mAttributes;
    TPLayer* mParentLayer = nullptr;
    fnd::Ref<TCPlug> mPlug;
    fnd::Ref<TCContainerParallelizer> mParallelizer;
    bool mTransitionDisconnected = false;
    int mContainerChangeDepth = 0;
    double mStartTime = -1.0;
    double mDuration = 0;
    std::optional<TCColor> mBackgroundColor;
};
