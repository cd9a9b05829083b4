#pragma once
// TPClusterController: the clusters of one authoring pass. Each registered
// media path has a cluster slide; the slides are filed by capture period
// (year, month of any year, month of one year, day, hour, minute, from the
// date's calendar fields in the process's local zone), by keyword, by exact
// place and into caller-named groups, and all into the all-slides cluster.
// Ratings give clusters that hold a small part of their category a high
// rating; clusters of at least the minimum rating (4.0) and more than one
// slide are the ones authoring shows as groups.
// Categories and the slide table yield their members in the order of their
// keys, so one input gives one order.
// The per-path cluster lists are paired with their paths, so the marking of
// usable clusters never takes one path's list for another's.
// Threads: none of its own; one authoring operation at a time uses the
// shared controller, on its thread: in the debug and sanitizer builds a
// second thread taking it before it is released aborts. The document is
// not retained.

#include "TavoloProducer/authoring/clusters/TPCluster.hpp"
#include "fnd/Array.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TPDocument;

using TPClusterPointer = std::shared_ptr<TPCluster>;
using TPSlidePointer = std::shared_ptr<TPClusterSlide>;
/// The qualifying date clusters of one presentation path.
using TPPathClusters = std::pair<fnd::String, std::vector<TPClusterPointer>>;

class TPClusterController {
public:
    static std::shared_ptr<TPClusterController> sharedController();
    static void releaseSharedController();

    TPClusterController();

    void setAuthoredDocument(TPDocument* document) noexcept { mAuthoredDocument = document; }
    TPDocument* authoredDocument() const noexcept { return mAuthoredDocument; }
    void flush();
    void flushClusters() { flush(); }

    /// -1 without a capture date (logged), 1 for a new slide, else its new reference count.
    int64_t addSlideForPath(const fnd::String& path, int64_t index);
    void addKeywords(const fnd::Array& keywords, const TPSlidePointer& slide);
    void setLocationForSlide(const TPSlidePointer& slide, const fnd::String& path);
    void addPaths(const std::vector<fnd::String>& paths, const fnd::String& userDefinedCluster);

    std::vector<TPSlidePointer> allSlides() const;
    TPSlidePointer slideForPath(const fnd::String& path) const;
    const TPClusterPointer& allSlidesCluster() const noexcept { return mAllSlidesCluster; }
    double minimumRequiredClusterRating() const noexcept { return mMinimumRequiredClusterRating; }
    std::optional<fnd::Date> oldestSlideTimestamp() const { return mOldest; }
    std::optional<fnd::Date> newestSlideTimestamp() const { return mNewest; }

    /// The clusters of a category ("yearClusters", ... "userDefinedClusters"); empty when absent.
    std::vector<TPClusterPointer> clustersOfCategory(const std::string& category) const;
    bool hasCategory(const std::string& category) const
    {
        return mSlideClusters.count(category) > 0;
    }
    std::vector<TPClusterPointer> yearClusters() const
    {
        return clustersOfCategory("yearClusters");
    }
    std::vector<TPClusterPointer> monthClusters() const
    {
        return clustersOfCategory("monthClusters");
    }
    std::vector<TPClusterPointer> monthOfYearClusters() const
    {
        return clustersOfCategory("monthOfYearClusters");
    }
    std::vector<TPClusterPointer> dayOfYearClusters() const
    {
        return clustersOfCategory("dayOfYearClusters");
    }
    std::vector<TPClusterPointer> hourOfYearClusters() const
    {
        return clustersOfCategory("hourOfYearClusters");
    }
    std::vector<TPClusterPointer> minuteOfYearClusters() const
    {
        return clustersOfCategory("minuteOfYearClusters");
    }
    std::vector<TPClusterPointer> keywordClusters() const
    {
        return clustersOfCategory("keywordClusters");
    }
    std::vector<TPClusterPointer> locationClusters() const
    {
        return clustersOfCategory("locationClusters");
    }
    std::vector<TPClusterPointer> userProvidedClusters() const
    {
        return clustersOfCategory("userDefinedClusters");
    }

    /// The cluster of one date category for the path's capture date (asked afresh), or null.
    TPClusterPointer yearClusterForAssetAtPath(const fnd::String& path) const;
    TPClusterPointer monthClusterForAssetAtPath(const fnd::String& path) const;
    TPClusterPointer monthOfYearClusterForAssetAtPath(const fnd::String& path) const;
    TPClusterPointer dayOfYearClusterForAssetAtPath(const fnd::String& path) const;
    TPClusterPointer hourOfYearClusterForAssetAtPath(const fnd::String& path) const;
    TPClusterPointer minuteOfYearClusterForAssetAtPath(const fnd::String& path) const;

    std::vector<TPSlidePointer> allSlidesSortedByUsage() const;
    std::vector<TPSlidePointer> allSlidesSortedChronologically() const;
    static std::vector<TPSlidePointer> clusterSlidesSortedChronologically(const TPCluster& cluster);
    static std::vector<TPSlidePointer> clusterSlidesSortedByUserDefinedSortOrder(
        const TPCluster& cluster);
    static void sortClusterSlidesChronologically(TPCluster& cluster);

    /// The first of the largest clusters; null for none or only empty ones.
    static TPClusterPointer findBestCluster(const std::vector<TPClusterPointer>& clusters);
    /// Among the clusters holding the slide whose first slide by index (or
    /// by date) is that very slide, the best.
    static TPClusterPointer findBestClusterBasedOnUserDefinedSlideOrder(
        const std::vector<TPClusterPointer>& clusters, const TPSlidePointer& slide);
    static TPClusterPointer findBestChronologicalCluster(
        const std::vector<TPClusterPointer>& clusters, const TPSlidePointer& slide);

    /// `count` slides in date order, the sequence repeated when there are fewer.
    std::vector<TPSlidePointer> findTitleSlides(int64_t count) const;
    std::vector<fnd::String> nextLeastUsedSlides(int64_t count, TPLayerKey layer, bool markAsUsed);
    /// 666 for none.
    static int64_t lowestAvailableUsageCountForSlides(const std::vector<TPSlidePointer>& slides);
    void resetAllUsageCounters();
    void dumpClustersStatistics() const;
    void dumpSlidesStatistics() const;

    // Ratings and priorities.
    void updateClusterRatings();
    void removeAllSingleSlideClusters();
    void updateRatingsForYearClusters();
    void updateRatingsForMonthClusters();
    void updateRatingsForMonthOfYearClusters();
    void updateRatingsForDayOfYearClusters();
    void updateRatingsForHourOfYearClusters();
    void updateRatingsForMinuteOfYearClusters();
    void updateRatingsForKeywordClusters();
    void updateRatingsForLocationClusters();
    /// The qualifying-size clusters by their rating at single precision, each
    /// bucket in collection order (ratings recomputed first).
    std::map<float, std::vector<TPClusterPointer>> prioritizedSlideClustersDictionary();
    /// The clusters rated at least the minimum, highest first; the all-slides
    /// cluster alone when none is.
    std::vector<TPClusterPointer> orderedAndPrioritizedSlideClusters();
    /// Per path, its qualifying date clusters; paths with none are left out.
    std::vector<TPPathClusters> clustersBasedOnOrderedPaths(
        const std::vector<fnd::String>& paths) const;

private:
    using Category = std::map<std::string, TPClusterPointer>;
    void fileIntoDateClusters(const fnd::Date& date, const TPSlidePointer& slide);
    TPClusterPointer dateClusterForAssetAtPath(const fnd::String& path, int category) const;
    /// The cluster of a date category (0 year ... 5 minute of year) filing `date`, or null.
    TPClusterPointer dateClusterForDate(const fnd::Date& date, int category) const;
    void removeAllSingleSlideClustersForClusterCategory(const std::string& category);
    void rateShares(const std::string& category, double weight, const int (&bounds)[3]);

    std::map<std::string, TPSlidePointer> mSlides;
    std::map<std::string, Category> mSlideClusters;
    TPClusterPointer mAllSlidesCluster;
    double mMinimumRequiredClusterRating = 4.0;
    TPDocument* mAuthoredDocument = nullptr;
    std::optional<fnd::Date> mOldest, mNewest;
};
