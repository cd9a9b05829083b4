#pragma once
// TPAuthoringController: builds a document's show from a style and the
// authoring options. This is its calling surface; the authoring runs are
// filled in behind it, so for now a run authors nothing and answers seed 0.
// Every random choice of a run draws from the controller's run generator,
// which the seed fixes (its low 32 bits, as srandom takes them).
// Threads: the caller's; a run holds the document's montage lock. One
// authoring operation at a time: the steps share the controller's records,
// statistics and generator.

#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/authoring/weighter/TPWeighter.hpp"
#include "TavoloProducer/model/base/TPRunRandom.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TPDocument;
class TPLayer;

class TPAuthoringController {
public:
    static TPAuthoringController& sharedController();

    /// Authors `document` from `options`; the run's random seed.
    uint64_t authorDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    /// Brings an older archive's authored content up to date (null: the
    /// document's stored authoring options).
    void upgradeDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>& options);
    void createAnimatedSetsInLayer(TPLayer& layer, const fnd::Ref<fnd::Dictionary>& options);

    /// The document being authored (not retained); the clusters read its facts.
    void setAuthoredDocument(TPDocument* document) noexcept { mAuthoredDocument = document; }
    TPDocument* authoredDocument() const noexcept { return mAuthoredDocument; }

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
    /// Releases the run's records.
    void cleanup();

    // Statistics log.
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
    TPDocument* mAuthoredDocument = nullptr;
    bool mIsAuthoring = false;
    uint64_t mSeed = 0;
    TPRunRandom mRunRandom { 0 };
    TPWeighter mWeighter { &mRunRandom };
    fnd::Ref<fnd::Dictionary> mCachedROIInformation;
    int64_t mLogLevel = 0;
    double mLogTiming = 0;
    std::map<std::string, int64_t, std::less<>> mStats;
};
