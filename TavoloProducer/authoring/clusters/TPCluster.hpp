#pragma once
// The clusters of one authoring pass: a cluster slide per media path and
// the groups (clusters) the slides are filed into by capture period,
// keyword, place or a caller's name.
// TPClusterSlide: one medium. Its usage table and usable-cluster list are
// shared with its copies; the usable clusters are held weakly, so they live
// only as long as the controller that files them.
// TPCluster: an ordered list of slides (a slide may stand in it more than
// once, and every occurrence counts), a name, a rating and a usage table.
// Layer keys of the usage tables are 64-bit integers; none means every layer.
// Threads: none of their own; the authoring thread alone uses them.

#include "fnd/Date.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

class TPCluster;

using TPLayerKey = std::optional<int64_t>;

class TPClusterSlide {
public:
    TPClusterSlide();

    std::optional<fnd::Date> captureDate;
    fnd::String path;
    std::optional<fnd::String> absolutePath;
    int64_t referenceCounter = 0;
    /// The position of the path in the set-up list: its user-defined order.
    int64_t index = 0;

    /// A new slide with this date and reference counter that shares the
    /// usage table and the usable-cluster list; path, absolute path and index
    /// are not carried over.
    std::shared_ptr<TPClusterSlide> copy() const;

    /// The usable clusters still alive, in the order recorded.
    std::vector<std::shared_ptr<TPCluster>> usableSlideClusters() const;
    void addUsableSlideCluster(const std::shared_ptr<TPCluster>& cluster);

    void increaseUsageCounterForLayer(TPLayerKey layer);
    int64_t usageCounterForLayer(TPLayerKey layer) const;
    /// For the layer, or with none for every layer already counted.
    void setUsageCounterForLayer(TPLayerKey layer, int64_t value);
    int64_t overallUsageCounter() const;
    void resetAllUsageCounters();
    const std::map<int64_t, int32_t>& usageCounterPerLayer() const { return *mUsage; }

    /// "%d:" per layer, the last ":" left out.
    fnd::String usageCountDescription() const;
    /// "SCSlide: %p fileName=%@, captureDate=%@".
    fnd::String description() const;

private:
    std::shared_ptr<std::map<int64_t, int32_t>> mUsage;
    std::shared_ptr<std::vector<std::weak_ptr<TPCluster>>> mUsableClusters;
};

class TPCluster {
public:
    void addSlide(const std::shared_ptr<TPClusterSlide>& slide);
    void removeAllSlides();
    int64_t slideCount() const { return static_cast<int64_t>(mSlides.size()); }
    const std::vector<std::shared_ptr<TPClusterSlide>>& allSlides() const { return mSlides; }
    const std::vector<std::shared_ptr<TPClusterSlide>>& items() const { return mSlides; }
    bool clusterContainsSlideAtPath(const std::optional<fnd::String>& path) const;
    std::vector<std::shared_ptr<TPClusterSlide>> allSlidesSortedChronologically() const;

    void setUsageCountForLayer(TPLayerKey layer, float value);
    /// The layer's count (0 when absent); with none, the sum over the layers.
    double usageCountForLayer(TPLayerKey layer) const;
    void resetAllUsageCounters();
    const std::map<int64_t, float>& usageCounterPerLayer() const { return mUsage; }

    /// "%.2f:" per layer, the last ":" left out.
    fnd::String usageCountDescription() const;
    /// "SCCluster: %p name=%@, rating=%.1f, usageCount = (%@), #slides=%d".
    fnd::String description() const;
    /// Logs the cluster and each of its slides.
    void detailedDescription() const;

    std::optional<fnd::String> name;
    double rating = 0.0;

private:
    std::vector<std::shared_ptr<TPClusterSlide>> mSlides;
    std::unordered_set<std::string> mPathsInCluster; // membership only
    std::map<int64_t, float> mUsage;
};

/// The comparisons behind the sorts: by overall usage (paths break ties,
/// ascending), by capture date, and by index; `ascending` for the first two.
bool TPSlideUsageBefore(const TPClusterSlide& a, const TPClusterSlide& b, bool ascending = true);
bool TPSlideCaptureDateBefore(
    const TPClusterSlide& a, const TPClusterSlide& b, bool ascending = true);
bool TPSlideIndexBefore(const TPClusterSlide& a, const TPClusterSlide& b);
/// The file name of a path (its last component).
fnd::String TPLastPathComponent(const fnd::String& path);
