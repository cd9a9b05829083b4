// Cluster ratings, the pruning of single-slide clusters and the prioritised
// views of the clusters.
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Rates clusters by how small a part of their category they hold, then orders or filters them by
// that rating. updateClusterRatings prunes the rated categories and writes each survivor's rating;
// prioritizedSlideClustersDictionary runs it and buckets the results, and
// orderedAndPrioritizedSlideClusters flattens the buckets. clustersBasedOnOrderedPaths reads the
// ratings as they stand, so they must be computed before it is called. The order of this list also
// settles the order of equally rated clusters. User-defined clusters are not in it, so they are
// neither pruned nor rated here.
constexpr const char* kRatedCategories[]
    = { "yearClusters", "monthClusters", "monthOfYearClusters", "dayOfYearClusters",
          "hourOfYearClusters", "minuteOfYearClusters", "keywordClusters", "locationClusters" };

/// A cluster's part of its category: 1 - c / T for more than one slide, else 0.
double share(int64_t slides, int64_t total)
{
    // The total is tested before the division, and a cluster that holds its whole category gets 0.
    return slides > 1 && total > 0 ? 1.0 - double(slides) / double(total) : 0.0;
}

} // namespace

void TPClusterController::removeAllSingleSlideClustersForClusterCategory(
    const std::string& category)
{
    Category kept;
    // Indexing creates the category when it is absent, so hasCategory is true for it afterwards,
    // even with no clusters.
    for (const auto& [key, cluster] : mSlideClusters[category])
        if (cluster->slideCount() > 1)
            kept.emplace(key, cluster);
    mSlideClusters[category] = std::move(kept);
}

void TPClusterController::removeAllSingleSlideClusters()
{
    for (const char* category : kRatedCategories)
        removeAllSingleSlideClustersForClusterCategory(category);
}

// Rating is weight * (1 - c / T) + weight * k, where k grows with the number of clusters. Year
// clusters of 10, 40 and 50 slides give n = 3 and k = 0.1, so they rate 5.0, 3.5 and 3.0, and the
// first alone reaches 4.0.
void TPClusterController::rateShares(
    const std::string& category, double weight, const int (&bounds)[3])
{
    const auto clusters = clustersOfCategory(category);
    const int64_t n = static_cast<int64_t>(clusters.size());
    int64_t total = 0;
    for (const auto& cluster : clusters)
        total += cluster->slideCount();
    const double k = n <= bounds[0] ? 0.05 : n <= bounds[1] ? 0.1 : n <= bounds[2] ? 0.2 : 0.25;
    for (const auto& cluster : clusters)
        cluster->rating = weight * share(cluster->slideCount(), total) + weight * k;
}

void TPClusterController::updateRatingsForYearClusters()
{
    rateShares("yearClusters", 5, { 2, 5, 10 });
}
void TPClusterController::updateRatingsForMonthClusters()
{
    rateShares("monthClusters", 5, { 2, 4, 8 });
}
void TPClusterController::updateRatingsForMonthOfYearClusters()
{
    rateShares("monthOfYearClusters", 5, { 2, 5, 10 });
}
void TPClusterController::updateRatingsForDayOfYearClusters()
{
    rateShares("dayOfYearClusters", 5, { 2, 5, 10 });
}
void TPClusterController::updateRatingsForMinuteOfYearClusters()
{
    // The double weight lets larger parts qualify: of two clusters with 10 and 30 slides, the
    // larger rates 10 * 0.25 + 0.5 = 3.0 and the smaller 8.0.
    rateShares("minuteOfYearClusters", 10, { 3, 6, 12 });
}
void TPClusterController::updateRatingsForLocationClusters()
{
    rateShares("locationClusters", 5, { 3, 6, 12 });
}

void TPClusterController::updateRatingsForHourOfYearClusters()
{
    const auto clusters = hourOfYearClusters();
    const double n = double(clusters.size());
    int64_t total = 0;
    for (const auto& cluster : clusters)
        total += cluster->slideCount();
    // Hours between the earliest and latest capture; the same instant gives
    // ratings that are not finite, which never qualify.
    const double hours = mOldest && mNewest
        ? (mNewest->timeIntervalSinceReferenceDate() - mOldest->timeIntervalSinceReferenceDate())
            / 3600.0
        : 0.0;
    // Four clusters over 10 hours give 0.3 * 0.75 * 0.9 = 0.2025. With a span of zero, one cluster
    // gets NaN (0 times infinity) and several get minus infinity.
    const double base = 0.3 * (1 - 1 / n) * (1 - 1 / hours);
    for (const auto& cluster : clusters)
        cluster->rating = 2 * share(cluster->slideCount(), total) + 2 * base;
}

void TPClusterController::updateRatingsForKeywordClusters()
{
    // A flat rating above the 4.0 minimum, whatever the cluster's size.
    for (const auto& cluster : keywordClusters())
        cluster->rating = 7.5;
}

void TPClusterController::updateClusterRatings()
{
    // Must come first: the ratings below take their cluster count and slide total from what is
    // left.
    removeAllSingleSlideClusters();
    updateRatingsForYearClusters();
    updateRatingsForMonthClusters();
    updateRatingsForMonthOfYearClusters();
    updateRatingsForDayOfYearClusters();
    updateRatingsForHourOfYearClusters();
    updateRatingsForMinuteOfYearClusters();
    updateRatingsForKeywordClusters();
    updateRatingsForLocationClusters();
}

std::map<float, std::vector<TPClusterPointer>>
TPClusterController::prioritizedSlideClustersDictionary()
{
    updateClusterRatings();
    std::map<float, std::vector<TPClusterPointer>> buckets;
    for (const char* category : kRatedCategories)
        for (const auto& cluster : clustersOfCategory(category))
            // A rating that is not a number has no place among the keys (and never qualifies).
            if (cluster->slideCount() > 1 && !std::isnan(cluster->rating))
                buckets[static_cast<float>(cluster->rating)].push_back(cluster);
    // User-defined clusters come last, so they follow the rated categories within a shared bucket.
    for (const auto& cluster : userProvidedClusters())
        if (cluster->slideCount() > 1 && !std::isnan(cluster->rating))
            buckets[static_cast<float>(cluster->rating)].push_back(cluster);
    return buckets;
}

std::vector<TPClusterPointer> TPClusterController::orderedAndPrioritizedSlideClusters()
{
    const auto buckets = prioritizedSlideClustersDictionary();
    std::vector<TPClusterPointer> ordered;
    // The map ascends, so it is walked backwards. The rounded key is what is compared: 3.99999999
    // becomes 4.0 as a float and qualifies.
    for (auto bucket = buckets.rbegin(); bucket != buckets.rend(); ++bucket)
        if (double(bucket->first) >= mMinimumRequiredClusterRating)
            ordered.insert(ordered.end(), bucket->second.begin(), bucket->second.end());
    if (ordered.empty())
        ordered.push_back(mAllSlidesCluster);
    return ordered;
}

std::vector<TPPathClusters> TPClusterController::clustersBasedOnOrderedPaths(
    const std::vector<fnd::String>& paths) const
{
    std::vector<TPPathClusters> lists;
    for (const fnd::String& path : paths) {
        // The date asked once for the six categories.
        const std::optional<fnd::Date> date
            = mAuthoredDocument ? mAuthoredDocument->creationDateForPath(path) : std::nullopt;
        // Without a document or a date the path gets no entry, so positions in the result need not
        // match those in the input.
        if (!date)
            continue;
        std::vector<TPClusterPointer> kept;
        // Categories run from year to minute of year, which is the order of each path's list.
        for (int category = 0; category < 6; ++category) {
            auto cluster = dateClusterForDate(*date, category);
            if (cluster && cluster->rating >= mMinimumRequiredClusterRating
                && cluster->slideCount() > 1)
                kept.push_back(std::move(cluster));
        }
        if (!kept.empty())
            lists.emplace_back(path, std::move(kept));
    }
    return lists;
}
