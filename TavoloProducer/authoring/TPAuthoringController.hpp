#pragma once
// TPAuthoringController: builds a document's show from a style and the
// authoring options, edits an authored show, and prepares it for export and
// playback. One shared controller serves the process.
// Every random choice of a run draws from the controller's run generator,
// which the seed fixes (its low 32 bits, as srandom takes them); the
// animated-set step draws from a generator of its own seeded with 3.
// Steps are grouped by area; each area's members are defined in the files of
// its folder (controller/, effects/, containers/, durations/, reconfigure/,
// beats/, fitting/, editing/, preparation/, animation/).
// Threads: the caller's. Every public operation takes the process-wide
// authoring lock (TPAuthoringLock, shared with the crop controller) first,
// then the document's montage lock where it changes the model; steps that
// hosts may call directly (reconfiguration, animated sets) take the montage
// lock again (it is recursive) around their writes, and beat reading takes
// the beat lock (see Beats). Lock order: authoring lock, montage lock, beat lock. The delegate is called on the
// thread of the operation, never with the beat lock held.

#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/authoring/weighter/TPWeighter.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "TavoloProducer/model/transitions/TPTransition.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Range.hpp"
#include "fnd/String.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appkit {
class Color;
}
class TPAudioPlaylist;
class TPDocument;
class TPEffect;
class TPEffectContainer;
class TPFrame;
class TPLayer;
class TPSlide;
class TPBeatAnalysis;
class TPDurationSteps;
class TPEditingSteps;
class TPContainerSteps;
class TPPreparationSteps;
class TPReconfigureSteps;
class TPAnimatedSetSteps;
class TPEffectChoiceSteps;
class TPFittingSteps;

/// The host's optional questions. Every method has a default that answers an
/// empty optional: "not implemented", which differs from answering NO or nil.
/// A "shouldUseDefault" question not implemented counts as YES; the "needs"
/// question is asked only after a NO, and only when implemented.
class TPAuthoringControllerDelegate {
public:
    virtual ~TPAuthoringControllerDelegate() = default;

    virtual std::optional<bool> shouldUseDefaultTransitionForEffectContainer(TPDocument&,
        TPEffectContainer&, int64_t /*containerIndex*/, int64_t /*layerIndex*/)
    {
        return std::nullopt;
    }
    /// The transition to put on the container; a null answer means none.
    virtual std::optional<fnd::Ref<TPTransition>> needsTransitionForEffectContainer(TPDocument&,
        TPEffectContainer&, int64_t /*containerIndex*/, int64_t /*layerIndex*/)
    {
        return std::nullopt;
    }
    virtual std::optional<bool> shouldUseDefaultFiltersForSlide(TPDocument&, TPSlide&,
        int64_t /*effectIndex*/, int64_t /*containerIndex*/, int64_t /*layerIndex*/)
    {
        return std::nullopt;
    }
    /// The filters for the slide; an empty answer means none.
    virtual std::optional<std::vector<fnd::Ref<TPFilter>>> needsFiltersForSlide(TPDocument&,
        TPSlide&, int64_t /*effectIndex*/, int64_t /*containerIndex*/, int64_t /*layerIndex*/)
    {
        return std::nullopt;
    }
};

/// The process-wide recursive lock that serialises the public operations of
/// the authoring and the crop controllers (taken first, before any montage lock).
fnd::RecursiveLock& TPAuthoringLock();

class TPAuthoringController {
public:
    /// "authoringVersion" of the version record: the single 0.03.
    static constexpr float kAuthoringVersion = 0.03f;

    static TPAuthoringController& sharedController();
    TPAuthoringController();
    ~TPAuthoringController();
    TPAuthoringController(const TPAuthoringController&) = delete;
    TPAuthoringController& operator=(const TPAuthoringController&) = delete;

    /// Not retained.
    TPAuthoringControllerDelegate* delegate() const noexcept { return mDelegate; }
    void setDelegate(TPAuthoringControllerDelegate* delegate) noexcept { mDelegate = delegate; }

    // ---------------------------------------------------------------------
    // Public operations (controller/). Null options: the document's stored
    // authoring options.

    /// The authoring run; answers the run's seed.
    uint64_t authorDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    /// Brings an older document's authored content up to the current version.
    void upgradeDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    /// Authored, timed and cropped containers for `paths`, not put into the document.
    std::vector<fnd::Ref<TPEffectContainer>> effectContainersWithPaths(
        const std::vector<fnd::String>& paths, TPDocument& document,
        const fnd::Ref<fnd::Dictionary>& options);
    /// One transition drawn from the options' transition list, or null.
    fnd::Ref<TPTransition> transitionFromOptions(const fnd::Dictionary* options);
    void beatAlignLayers(const std::vector<fnd::Ref<TPLayer>>& layers, TPAudioPlaylist& playlist,
        TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void scaleDurationsInDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void reconfigureImagesInDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void reconfigureTitleEffectInDocument(
        TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void reconfigureColorSchemeInDocument(
        TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    /// Whether the authored show would last as long as the soundtrack (within
    /// a second); the show's duration through `requiredAudioDuration`.
    bool canDocumentFitToAudio(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options,
        double* requiredAudioDuration);
    bool canScaleToAudioInDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);

    // Export and playback preparation (preparation/).
    /// YES when it changed the document.
    bool prepareDocumentForExport(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void prepareDocumentForPlayback(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);

    // Editing (editing/). Positions are in the document's media paths in
    // show order (re-flow) or containers from the first with effects.
    void moveSlidesFromIndicies(const fnd::IndexSet& indexes, int64_t toIndex,
        TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void insertVideoPaths(const std::vector<fnd::String>& paths, int64_t atIndex,
        TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void removeSlidesAtIndicies(const fnd::IndexSet& indexes, TPDocument& document,
        const fnd::Ref<fnd::Dictionary>& options);

    // ---------------------------------------------------------------------
    // Internal: the run's state and the steps the run, the edits and the
    // preparations call.

    /// The document being worked on (retained); the steps read it.
    void setAuthoredDocument(TPDocument* document);
    TPDocument* authoredDocument() const noexcept { return mAuthoredDocument.get(); }
    /// Clears the option cache, the clusters, the effect weighter, the
    /// region records and the authored document.
    void cleanup();
    /// A new version record for the style (see controller/).
    fnd::Ref<fnd::Dictionary> collectVersionInformationFromStyle(const fnd::String& styleID);
    /// Colours the title texts of the document's first layer; the caller holds the montage lock.
    void setTitleTextToColor(
        const fnd::Ref<appkit::Color>& color, TPDocument& document, const fnd::Dictionary* options);

    // Clustering.
    /// Rebuilds the shared cluster controller over `paths`, each at its
    /// position in the list; the options are not read.
    void setupClustersWithPaths(
        const std::vector<fnd::String>& paths, const fnd::Dictionary* options);
    /// Releases the shared cluster controller.
    void cleanupClusters();
    /// Records on each path's slide the clusters of its list whose slides,
    /// by index, stand in the presentation one after another.
    void findUsableClustersForUserDefinedSlideOrderPresentation(
        const std::vector<fnd::String>& presentation, const std::vector<TPPathClusters>& lists);

    // Run state.
    /// Inside an authoring run: cluster ordering uses the clusters the run set up.
    bool isAuthoring() const noexcept { return mIsAuthoring; }
    void setAuthoring(bool authoring) noexcept { mIsAuthoring = authoring; }
    uint64_t seed() const noexcept { return mSeed; }
    /// Stores the run's seed and restarts the run generator from its low 32 bits.
    void setSeed(uint64_t seed);
    TPRunRandom& runGenerator() noexcept { return mRunRandom; }
    /// The weighted choice of effect presets; draws from the run generator.
    TPWeighter& effectWeighter() noexcept { return mWeighter; }
    /// The weighted choice of transitions; filled while containers are built.
    TPWeighter& transitionWeighter() noexcept { return mTransitionWeighter; }

    // Ordering and regions of interest.
    /// The paths in the presentation order of the options or the style:
    /// none when the layer shows no images; oldest first (1); a random
    /// permutation drawing one number per path (3); by the rated clusters,
    /// highest first, a cluster sharing a path with an earlier one passed
    /// over whole and the rest after them (0); else as given.
    std::vector<fnd::String> orderImages(
        const std::vector<fnd::String>& paths, const fnd::Dictionary* options);
    /// Replaces the region-of-interest records by new ones for `paths`
    /// (a repeated path keeps the record of its last occurrence).
    /// A path whose resolution is unknown, not finite or not positive counts
    /// as a square image without regions, so no ratio is ever non-finite.
    void cacheROIInformationForImages(
        const std::vector<fnd::String>& paths, const fnd::Dictionary* options);
    /// Path → record ("roiCount", "intersects", "aspectRatio",
    /// "imageAspectRatio", "fullOfFaces", "fitsInExtraWide", "canSwitch",
    /// "isMovie"); empty before the first caching.
    const fnd::Ref<fnd::Dictionary>& cachedROIInformation() const noexcept
    {
        return mCachedROIInformation;
    }
    /// The record of `path` (mutable: the effect choice marks "wasFlipped"), or null.
    fnd::Ref<fnd::Dictionary> roiInformationForPath(const fnd::String& path) const;
    /// The paths oldest capture first (no date: the reference date); equal
    /// dates keep their order. Dates are the authored document's facts when
    /// a document is set, else the asset manager's.
    std::vector<fnd::String> chronologicalListOfFiles(const std::vector<fnd::String>& paths);

    // Effect choice (effects/).
    /// The layer's effect list: each element a combined preset identifier, an
    /// array of identifiers for one container (background first), or "FadeOut".
    fnd::Ref<fnd::Array> effectsForImages(
        const std::vector<fnd::String>& paths, const fnd::Dictionary* options);
    /// One item per entry with a "presetID"; weights are the likelihoods x 1000, rounded.
    void populateWeighterWithEffects(TPWeighter& weighter, const fnd::Array& effects);
    /// The preset identifier of an item whose drop zones fit the images
    /// start ... start + count - 1, or nullopt; the successful try through `tries`.
    std::optional<fnd::String> findEffectIDInWeighter(TPWeighter& weighter,
        const std::vector<fnd::String>& paths, int64_t startingIndex, int64_t count,
        int64_t* triesToFind);
    /// The image count of an item drawn for the best cluster beginning at
    /// `startIndex`, or fnd::kNotFound; the item's index through `usedIndex`.
    size_t bestCountFromClusterForEffectWithImages(const std::vector<fnd::String>& paths,
        int64_t startIndex, TPWeighter& weighter, int64_t* usedIndex);
    bool determineIfSlideDisplayesForTheWholeDurationForEffect(
        const fnd::String& effectID, const fnd::String& presetID, int64_t dropZoneIndex);

    // Layers and effect containers (containers/).
    fnd::Ref<TPLayer> createLayerWithImages(const std::vector<fnd::String>& paths,
        const fnd::Array& effects, const fnd::Dictionary* options);
    std::vector<fnd::Ref<TPEffectContainer>> effectContainersWithImages(
        const std::vector<fnd::String>& paths, const fnd::Array& effects,
        const fnd::Dictionary* options);
    /// For drop zone i, the index into `paths` of the image placed there.
    std::vector<int64_t> sortImagePathsToAspectRatiosInEffectPresetID(
        const std::vector<fnd::String>& paths, const fnd::String& presetID,
        const fnd::Dictionary* options);
    /// Combined preset identifier → transition ID; null when it would be empty.
    fnd::Ref<fnd::Dictionary> createEffectToTransitionMapWithOptions(const fnd::Dictionary* options);
    fnd::Ref<TPTransition> loopTransitionFromOptions(const fnd::Dictionary* options);
    fnd::Ref<TPTransition> exportTransitionFromOptions(const fnd::Dictionary* options);
    std::vector<fnd::Ref<TPFilter>> filtersForLayerFromOptions(const fnd::Dictionary* options);
    /// At most one filter; nullopt for "nil".
    std::optional<std::vector<fnd::Ref<TPFilter>>> filtersForEffectFromOptions(
        const fnd::Dictionary* options);
    std::vector<fnd::Ref<TPFilter>> filtersForSlideFromOptions(const fnd::Dictionary* options);
    fnd::Ref<TPFrame> frameFromOptions(const fnd::Dictionary* options);
    fnd::Ref<TPAudioPlaylist> createAudioPlayListFromAudioPaths(
        const std::vector<fnd::String>& audioPaths, const fnd::Dictionary* options);
    /// One item per entry ("presetID"), in list order; weights as for effects.
    void populateWeighterWithTransitions(TPWeighter& weighter, const fnd::Array& transitions);

    // Durations: handed to the duration step (durations/TPDurationSteps.hpp).
    void scaleDurationsInLayer(TPLayer& layer, const fnd::Dictionary* options);
    void scaleDurationsInEffectContainers(
        const std::vector<fnd::Ref<TPEffectContainer>>& containers, const fnd::Dictionary* options);
    void matchDurationsForLayers(
        const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options);
    void fillDurationsForLayers(
        const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options);
    void checkForOffsetsForLayers(
        const std::vector<fnd::Ref<TPLayer>>& layers, const fnd::Dictionary* options);

    // Transitions and filters of an authored document (reconfigure/); the
    // caller holds the montage lock.
    void configureTransitionsInDocument(TPDocument& document, const fnd::Dictionary* options);
    void configureFiltersInDocument(TPDocument& document, const fnd::Dictionary* options);

    // Beats (beats/). The beat lock is recursive; the analysis thread holds
    // it for its whole work, beat reading takes it with a deadline.
    /// The playlist beat list (ascending, from 0, every song's end
    /// included), or nullopt when a song has no beats or the wait expired.
    std::optional<std::vector<double>> beatsForAudioPlaylist(
        TPAudioPlaylist& playlist, const fnd::Dictionary* options);
    /// The beat nearest to `time` and its index through `index` (left as it
    /// was when the nearest is the first). `beats` must not be empty.
    double findClosestBeatForTime(double time, const std::vector<double>& beats, int64_t* index);
    /// The index of a beat within 0.01 s of `time`, by halving `range`; fnd::kNotFound otherwise.
    size_t indexOfBeatWithTimestamp(
        double time, const std::vector<double>& beats, const fnd::Range& range);
    /// Starts the analysis of `audioPaths` on a thread of its own and
    /// returns once that thread holds the beat lock.
    void createBeatsThreaded(const fnd::Ref<fnd::Dictionary>& options,
        const std::vector<fnd::String>& audioPaths);
    /// How long beat reading waits for a running analysis (120 s by default).
    std::chrono::milliseconds beatWaitDeadline() const noexcept { return mBeatWaitDeadline; }
    void setBeatWaitDeadline(std::chrono::milliseconds deadline) noexcept
    {
        mBeatWaitDeadline = deadline;
    }
    /// Waits (bounded by the deadline) until no analysis thread of this
    /// controller runs; for teardown and tests. YES when none runs.
    bool waitForBeatAnalysis(std::chrono::milliseconds deadline);

    // Fitting to the soundtrack: handed to the fitting step
    // (fitting/TPFittingSteps.hpp); the caller holds the montage lock.
    void scaleLayerToMatchAudio(TPLayer& layer, const fnd::Dictionary* options);
    void scaleLayerToMatchAudioWithBeats(
        TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options);
    void beatAlignLayer(
        TPLayer& layer, const std::vector<double>& beats, const fnd::Dictionary* options);
    void beatAlignEffectContainers(const std::vector<fnd::Ref<TPEffectContainer>>& containers,
        const std::vector<double>& beats, const fnd::Dictionary* options);

    // Editing internals (editing/).
    void reorderImagesInDocument(TPDocument& document, const fnd::Dictionary* options);
    void addVideoPathsToEndOfLayer(const std::vector<fnd::String>& paths, TPLayer& layer,
        TPDocument& document, const fnd::Dictionary* options);
    fnd::Ref<TPEffect> grabAndRemoveTitleEffectFromDocument(
        TPDocument& document, const fnd::Dictionary* options);
    void readdTitleEffect(
        const fnd::Ref<TPEffect>& effect, TPDocument& document, const fnd::Dictionary* options);
    void checkForEmptyLayersInDocument(TPDocument& document);
    int64_t numberOfSlidesForOutroInLayer(TPLayer& layer, const fnd::Dictionary* options);
    int64_t countOfEmptyContainersInIntroOfLayer(TPLayer& layer, const fnd::Dictionary* options);

    // Animated sets (animation/).
    /// Builds the animated-set layer's sets from the style; its draws come
    /// from a generator seeded with 3 (the sequence rand() gives after srand(3)).
    void createAnimatedSetsInLayer(TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options);

    // Statistics log (logging/).
    /// 0 or less: nothing; 1: the summary line; 2: the shape counters;
    /// 3 or more: the effect weighter's drop-zone totals and preset usage.
    int64_t logLevel() const noexcept { return mLogLevel; }
    void setLogLevel(int64_t level) noexcept { mLogLevel = level; }
    /// Starts the run's clock; at level 2 or more resets the eight counters.
    void startLogging();
    /// Logs the report of the run for the level.
    void finishLogging();
    /// Adds to a counter (only at level 2 or more, as the run's steps count).
    void increaseStatistic(std::string_view counter, int64_t by = 1);
    /// A counter's value; 0 when absent.
    int64_t statistic(std::string_view counter) const;

private:
    friend class TPBeatAnalysis;

    fnd::Ref<TPDocument> mAuthoredDocument;
    TPAuthoringControllerDelegate* mDelegate = nullptr;
    bool mIsAuthoring = false;
    uint64_t mSeed = 0;
    TPRunRandom mRunRandom { 0 };
    TPWeighter mWeighter { &mRunRandom };
    TPWeighter mTransitionWeighter { &mRunRandom };
    fnd::Ref<fnd::Dictionary> mCachedROIInformation;
    int64_t mLogLevel = 0;
    double mLogTiming = 0;
    std::map<std::string, int64_t, std::less<>> mStats;
    // The steps that are classes of their own, one per folder.
    std::unique_ptr<TPDurationSteps> mDurations;
    std::unique_ptr<TPFittingSteps> mFitting;
    std::unique_ptr<TPEditingSteps> mEditingSteps;
    std::unique_ptr<TPContainerSteps> mContainerSteps;
    std::unique_ptr<TPPreparationSteps> mPreparationSteps;
    std::unique_ptr<TPReconfigureSteps> mReconfigureSteps;
    std::unique_ptr<TPAnimatedSetSteps> mAnimatedSetSteps;
    std::unique_ptr<TPEffectChoiceSteps> mEffectChoiceSteps;
    // Beats: the analysis threads' shared state (beats/).
    std::shared_ptr<TPBeatAnalysis> mBeatAnalysis;
    std::chrono::milliseconds mBeatWaitDeadline { 120000 };
};
