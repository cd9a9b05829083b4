// Registration, filing, lookups, sorts and usage of the cluster controller.
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/Log.hpp"
#include "fnd/OwnerThread.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// One way of grouping dates: `key` names the category in mSlideClusters, and `format` is the
// strftime pattern whose text becomes both the cluster's key and its name. The row number is the
// category number that the date lookups pass, so moving a row would redirect them.
struct DateCategory {
    const char* key;
    const char* format;
};
// In filing order.
constexpr DateCategory kDateCategories[] = {
    { "yearClusters", "Y:%Y" },
    { "monthClusters", "M:%m" },
    { "monthOfYearClusters", "Y-M:%Y-%m" },
    { "dayOfYearClusters", "Y-D:%Y-%j" },
    { "hourOfYearClusters", "Y-D-H:%Y-%j-%H" },
    { "minuteOfYearClusters", "Y-D-H-M:%Y-%j-%H-%M" },
};

/// Whether the date has calendar fields: finite and within some million
/// years of 1970 (a date read from a file may be anything).
bool hasCalendarFields(const fnd::Date& date)
{
    const double seconds = date.timeIntervalSince1970();
    // 1e14 seconds are roughly 3.2 million years. The bound also keeps the cast to time_t in
    // dateKey defined, which it would not be for NaN or a double outside that type's range.
    return std::isfinite(seconds) && std::fabs(seconds) < 1e14;
}

/// The date's calendar fields in the local zone, to whole seconds, formatted.
std::string dateKey(const fnd::Date& date, const char* format)
{
    if (!hasCalendarFields(date))
        return {};
    // Rounds down, so half a second before 1970 becomes -1 and stays in 1969 (UTC); a plain cast
    // would move it to 0.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date.timeIntervalSince1970()));
    std::tm fields {};
    // The key depends on the local zone in force at the call, so filing and lookup must run under
    // the same zone to find the same cluster.
    if (!localtime_r(&seconds, &fields))
        return {};
    char text[64];
    // strftime returns 0 when the text does not fit, which gives an empty key.
    const size_t length = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, length);
}

/// A metadata value's text form ("0" for none).
std::string factText(const fnd::Value& value)
{
    if (value.isNil())
        return "0";
    return value.description().str();
}

/// The process's shared controller. It serves one authoring operation at a
/// time: until a lock serialises the runs, the debug builds check that the
/// thread which took it is the one using it, until it is released.
struct SharedSlot {
    std::shared_ptr<TPClusterController> controller;
    [[no_unique_address]] fnd::OwnerThread owner;
};

SharedSlot& sharedSlot()
{
    // Made once, on first use, and never destroyed, so the slot remains usable while static
    // objects are torn down at exit.
    static SharedSlot& slot = *[] {
        auto* made = new SharedSlot;
        made->owner.release(); // the first thread to take it owns it
        return made;
    }();
    return slot;
}

} // namespace

std::shared_ptr<TPClusterController> TPClusterController::sharedController()
{
    auto& slot = sharedSlot();
    slot.owner.assertOwner("the shared cluster controller");
    // No lock covers this test and the creation; they rely on the slot having one owning thread at
    // a time.
    if (!slot.controller)
        slot.controller = std::make_shared<TPClusterController>();
    return slot.controller;
}

void TPClusterController::releaseSharedController()
{
    auto& slot = sharedSlot();
    slot.owner.assertOwner("the shared cluster controller");
    // Must come before the ownership is given up, since another thread may claim the slot right
    // after. A caller still holding the pointer keeps the old controller alive, but the next
    // sharedController call makes a new one.
    slot.controller.reset();
    slot.owner.release(); // the next operation may run on another thread
}

// flush makes the all-slides cluster, which addSlideForPath uses without a null check.
TPClusterController::TPClusterController() { flush(); }

// The document is kept, so it may be set before the flush, as setupClustersWithPaths does.
// Clusters that nobody else holds end here, and the weak usable-cluster entries that point to them
// expire with them.
void TPClusterController::flush()
{
    mSlides.clear();
    mSlideClusters.clear();
    mAllSlidesCluster = std::make_shared<TPCluster>();
    mAllSlidesCluster->name = fnd::String("allSlides");
    mAllSlidesCluster->rating = 0.0;
}

// Returns -1 for a skipped path, 1 for a new one and the raised reference counter for a repeat.
// Adding one path twice gives 1, then 2: the slide then stands twice in its date clusters and in
// the all-slides cluster, but its keywords and location are filed only the first time, and it
// keeps its first index.
int64_t TPClusterController::addSlideForPath(const fnd::String& path, int64_t index)
{
    const fnd::Value keywords
        = mAuthoredDocument ? mAuthoredDocument->keywordsForPath(path) : fnd::Value();
    std::optional<fnd::Date> date
        = mAuthoredDocument ? mAuthoredDocument->creationDateForPath(path) : std::nullopt;
    // A date without calendar fields (not finite, or millions of years
    // away) can neither be filed nor compared: it counts as none.
    if (date && !hasCalendarFields(*date))
        date.reset();
    // Leaving here, before anything is registered, means a skipped path has no slide and no
    // cluster. Without a document there is no date either, so each path is skipped.
    if (!date) {
        fnd::log("Asset: %@ could not be found! Skipping it.", path);
        return -1;
    }
    if (!mOldest
        || date->timeIntervalSinceReferenceDate() < mOldest->timeIntervalSinceReferenceDate())
        mOldest = date;
    if (!mNewest
        || date->timeIntervalSinceReferenceDate() > mNewest->timeIntervalSinceReferenceDate())
        mNewest = date;

    int64_t result = 1;
    TPSlidePointer slide = slideForPath(path);
    if (slide) {
        result = ++slide->referenceCounter;
    } else {
        slide = std::make_shared<TPClusterSlide>();
        slide->path = path;
        slide->index = index;
        slide->referenceCounter = 1;
        slide->captureDate = date;
        // Keywords that are not an array are ignored.
        if (auto list = keywords.asArray())
            addKeywords(*list, slide);
        setLocationForSlide(slide, path);
        mSlides[path.str()] = slide;
    }
    // Uses the date stored at the first registration, not the one just read, so a repeat joins the
    // same periods even if the document's date has changed since.
    if (slide->captureDate)
        fileIntoDateClusters(*slide->captureDate, slide);
    // The keyword and location hooks do nothing; then the all-slides cluster.
    mAllSlidesCluster->addSlide(slide);
    return result;
}

// Files the slide once in each date category. A date of 29 February 2024, 14:05 local time, goes
// into "Y:2024", "M:02", "Y-M:2024-02", "Y-D:2024-060", "Y-D-H:2024-060-14" and
// "Y-D-H-M:2024-060-14-05".
void TPClusterController::fileIntoDateClusters(const fnd::Date& date, const TPSlidePointer& slide)
{
    for (const DateCategory& category : kDateCategories) {
        const std::string key = dateKey(date, category.format);
        // A reference into the map: indexing creates a null entry for a new period, and assigning
        // to it below is what files the new cluster.
        TPClusterPointer& cluster = mSlideClusters[category.key][key];
        if (!cluster) {
            cluster = std::make_shared<TPCluster>();
            cluster->name = fnd::String(key);
        }
        cluster->addSlide(slide);
    }
}

void TPClusterController::addKeywords(const fnd::Array& keywords, const TPSlidePointer& slide)
{
    for (const fnd::Value& keyword : keywords) {
        if (!keyword.isString())
            continue;
        // The key is the bare keyword, while the cluster's name carries the "keyword: " prefix, so
        // the name cannot serve as a lookup key. A keyword listed twice adds the slide twice.
        TPClusterPointer& cluster = mSlideClusters["keywordClusters"][keyword.stringValue().str()];
        if (!cluster) {
            cluster = std::make_shared<TPCluster>();
            cluster->name = fnd::String("keyword: " + keyword.stringValue().str());
        }
        cluster->addSlide(slide);
    }
}

void TPClusterController::setLocationForSlide(const TPSlidePointer& slide, const fnd::String& path)
{
    if (!mAuthoredDocument)
        return;
    const fnd::Value latitude = mAuthoredDocument->latitudeForPath(path);
    const fnd::Value longitude = mAuthoredDocument->longitudeForPath(path);
    // Both coordinates are required; a missing altitude is accepted and enters the key as "0".
    if (latitude.isNil() || longitude.isNil())
        return;
    const std::string key = factText(latitude) + ":" + factText(longitude) + ":"
        + factText(mAuthoredDocument->altitudeForPath(path));
    // Places match by exact text, not by distance: latitude 48.1 and longitude 11.5 without
    // altitude share a cluster only with slides whose key is also "48.1:11.5:0". The cluster gets
    // no name, so the statistics print "(null)" for it.
    TPClusterPointer& cluster = mSlideClusters["locationClusters"][key];
    if (!cluster)
        cluster = std::make_shared<TPCluster>();
    cluster->addSlide(slide);
}

// Files paths under a caller's name. A second call with the same name adds to the existing
// cluster, and an empty name or list creates nothing.
void TPClusterController::addPaths(const std::vector<fnd::String>& paths, const fnd::String& name)
{
    if (paths.empty() || name.isEmpty())
        return;
    TPClusterPointer& cluster = mSlideClusters["userDefinedClusters"][name.str()];
    if (!cluster) {
        cluster = std::make_shared<TPCluster>();
        cluster->rating = 10.0;
    }
    for (const fnd::String& path : paths) {
        TPSlidePointer slide = slideForPath(path);
        if (!slide) {
            // This slide belongs to the cluster alone: it is not entered in mSlides, so
            // slideForPath, allSlides and the usage reset do not reach it. It has no date and
            // index 0. An unregistered path listed twice gets two separate slides.
            slide = std::make_shared<TPClusterSlide>();
            slide->path = path;
        }
        cluster->addSlide(slide);
    }
}

// Gives one entry per registered path, unlike the all-slides cluster, which has one per
// registration.
std::vector<TPSlidePointer> TPClusterController::allSlides() const
{
    std::vector<TPSlidePointer> slides;
    slides.reserve(mSlides.size());
    for (const auto& [path, slide] : mSlides)
        slides.push_back(slide);
    return slides;
}

TPSlidePointer TPClusterController::slideForPath(const fnd::String& path) const
{
    // Paths match as exact text, so two spellings of the same file are two slides.
    const auto found = mSlides.find(path.str());
    return found == mSlides.end() ? nullptr : found->second;
}

std::vector<TPClusterPointer> TPClusterController::clustersOfCategory(
    const std::string& category) const
{
    std::vector<TPClusterPointer> clusters;
    // find, not indexing, so asking for an unknown category gives an empty list and adds no entry
    // to the map.
    const auto found = mSlideClusters.find(category);
    if (found != mSlideClusters.end())
        for (const auto& [key, cluster] : found->second)
            clusters.push_back(cluster);
    return clusters;
}

TPClusterPointer TPClusterController::dateClusterForAssetAtPath(
    const fnd::String& path, int category) const
{
    // The date is read from the document again, not from the slide. The path need not be
    // registered: an unfiled asset from 2024 still gets the year cluster that other slides of 2024
    // created.
    const std::optional<fnd::Date> date
        = mAuthoredDocument ? mAuthoredDocument->creationDateForPath(path) : std::nullopt;
    return date ? dateClusterForDate(*date, category) : nullptr;
}

// `category` must be a row number of kDateCategories, 0 to 5; it is not checked. Null when no
// slide was filed in that period.
TPClusterPointer TPClusterController::dateClusterForDate(const fnd::Date& date, int category) const
{
    const auto found = mSlideClusters.find(kDateCategories[category].key);
    if (found == mSlideClusters.end())
        return nullptr;
    const auto cluster = found->second.find(dateKey(date, kDateCategories[category].format));
    return cluster == found->second.end() ? nullptr : cluster->second;
}

TPClusterPointer TPClusterController::yearClusterForAssetAtPath(const fnd::String& path) const
{
    return dateClusterForAssetAtPath(path, 0);
}
// The key has no year, so March 2023 and March 2024 share "M:03"; the month-of-year cluster keeps
// them apart.
TPClusterPointer TPClusterController::monthClusterForAssetAtPath(const fnd::String& path) const
{
    return dateClusterForAssetAtPath(path, 1);
}
TPClusterPointer TPClusterController::monthOfYearClusterForAssetAtPath(
    const fnd::String& path) const
{
    return dateClusterForAssetAtPath(path, 2);
}
// Days are numbered within the year, so 1 March is 060 in a common year and 061 in a leap year;
// the year in the key keeps the two apart.
TPClusterPointer TPClusterController::dayOfYearClusterForAssetAtPath(const fnd::String& path) const
{
    return dateClusterForAssetAtPath(path, 3);
}
TPClusterPointer TPClusterController::hourOfYearClusterForAssetAtPath(const fnd::String& path) const
{
    return dateClusterForAssetAtPath(path, 4);
}
TPClusterPointer TPClusterController::minuteOfYearClusterForAssetAtPath(
    const fnd::String& path) const
{
    return dateClusterForAssetAtPath(path, 5);
}

std::vector<TPSlidePointer> TPClusterController::allSlidesSortedByUsage() const
{
    auto slides = allSlides();
    std::stable_sort(slides.begin(), slides.end(),
        [](const auto& a, const auto& b) { return TPSlideUsageBefore(*a, *b); });
    return slides;
}

// Slides with equal dates keep the order in which allSlides lists them.
std::vector<TPSlidePointer> TPClusterController::allSlidesSortedChronologically() const
{
    auto slides = allSlides();
    std::stable_sort(slides.begin(), slides.end(),
        [](const auto& a, const auto& b) { return TPSlideCaptureDateBefore(*a, *b); });
    return slides;
}

std::vector<TPSlidePointer> TPClusterController::clusterSlidesSortedChronologically(
    const TPCluster& cluster)
{
    return cluster.allSlidesSortedChronologically();
}

// Slides that addPaths made for unregistered paths have index 0 and therefore sort level with the
// first path of the set-up list.
std::vector<TPSlidePointer> TPClusterController::clusterSlidesSortedByUserDefinedSortOrder(
    const TPCluster& cluster)
{
    auto slides = cluster.allSlides();
    std::stable_sort(slides.begin(), slides.end(),
        [](const auto& a, const auto& b) { return TPSlideIndexBefore(*a, *b); });
    return slides;
}

void TPClusterController::sortClusterSlidesChronologically(TPCluster& cluster)
{
    // The sorted copy must exist before the cluster is emptied: it supplies the order and keeps
    // the slides alive in between. Adding them back one by one also rebuilds the cluster's path
    // set.
    const auto sorted = cluster.allSlidesSortedChronologically();
    cluster.removeAllSlides();
    for (const auto& slide : sorted)
        cluster.addSlide(slide);
}

// Best means the most slides. The strict comparison lets the earliest win a tie, so sizes 3, 5 and
// 5 give the second cluster. Null and empty clusters cannot win, and null is returned when nothing
// else is there.
TPClusterPointer TPClusterController::findBestCluster(const std::vector<TPClusterPointer>& clusters)
{
    TPClusterPointer best;
    int64_t most = 0;
    for (const auto& cluster : clusters)
        if (cluster && cluster->slideCount() > most) {
            best = cluster;
            most = cluster->slideCount();
        }
    return best;
}

namespace {

// Keeps the clusters whose slide list, sorted by `first`, begins with the given slide, then picks
// the largest of them. A null slide gives null.
template <class First>
TPClusterPointer bestStartingWith(
    const std::vector<TPClusterPointer>& clusters, const TPSlidePointer& slide, First first)
{
    std::vector<TPClusterPointer> starting;
    if (!slide)
        return nullptr;
    for (const auto& cluster : clusters) {
        // The set lookup spares sorting clusters that cannot match.
        if (!cluster || !cluster->clusterContainsSlideAtPath(slide->path))
            continue;
        const auto sorted = first(*cluster);
        // Compares the objects, not the paths: a copy of the slide, or another slide with the same
        // path, does not match.
        if (!sorted.empty() && sorted.front() == slide)
            starting.push_back(cluster);
    }
    return TPClusterController::findBestCluster(starting);
}

} // namespace

// For slides with indexes 4, 5 and 6 in a cluster, only the slide with index 4 can find it; asking
// with 5 passes it over.
TPClusterPointer TPClusterController::findBestClusterBasedOnUserDefinedSlideOrder(
    const std::vector<TPClusterPointer>& clusters, const TPSlidePointer& slide)
{
    return bestStartingWith(clusters, slide, &clusterSlidesSortedByUserDefinedSortOrder);
}

TPClusterPointer TPClusterController::findBestChronologicalCluster(
    const std::vector<TPClusterPointer>& clusters, const TPSlidePointer& slide)
{
    return bestStartingWith(clusters, slide, &clusterSlidesSortedChronologically);
}

// Takes the oldest slides first and starts over when they run out: three slides and a count of 5
// give the first, second, third, first and second.
std::vector<TPSlidePointer> TPClusterController::findTitleSlides(int64_t count) const
{
    const auto chronological = allSlidesSortedChronologically();
    std::vector<TPSlidePointer> titles;
    // The empty test also keeps the modulo below from dividing by zero.
    if (chronological.empty() || count <= 0)
        return titles;
    for (int64_t i = 0; i < count; ++i)
        titles.push_back(chronological[static_cast<size_t>(i) % chronological.size()]);
    return titles;
}

std::vector<fnd::String> TPClusterController::nextLeastUsedSlides(
    int64_t count, TPLayerKey layer, bool markAsUsed)
{
    std::vector<fnd::String> paths;
    // The order is fixed before the loop, so marking slides changes the next call's choice, not
    // this one's.
    for (const auto& slide : allSlidesSortedByUsage()) {
        paths.push_back(slide->path);
        // The layer is set to the total over its slide's layers plus one, not to its own count
        // plus one: with counts 2 and 1, marking the first layer sets it to 4 and the total to 5.
        // Without a layer, a slide that has no counts yet stays at 0.
        if (markAsUsed)
            slide->setUsageCounterForLayer(layer, slide->overallUsageCounter() + 1);
        // Tested after a path is added, so a count of 0 or less never matches and all slides are
        // returned, as they are when fewer than `count` exist.
        if (static_cast<int64_t>(paths.size()) == count)
            break;
    }
    return paths;
}

int64_t TPClusterController::lowestAvailableUsageCountForSlides(
    const std::vector<TPSlidePointer>& slides)
{
    // Also the upper limit of the result: an empty list, or one in which each slide was used more
    // often, gives 666.
    int64_t lowest = 666;
    for (const auto& slide : slides) {
        const int64_t usage = slide->overallUsageCounter();
        if (usage == 0)
            return 0;
        lowest = std::min(lowest, usage);
    }
    return lowest;
}

// Clears the registered slides and, through the shared tables, their copies. The clusters' own
// usage tables are left as they are.
void TPClusterController::resetAllUsageCounters()
{
    for (auto& [path, slide] : mSlides)
        slide->resetAllUsageCounters();
}

void TPClusterController::dumpSlidesStatistics() const
{
    fnd::log("\n\n");
    fnd::log("==================");
    fnd::log("Slides statistics:");
    fnd::log("==================\n");
    int i = 0;
    for (const auto& slide : allSlidesSortedByUsage())
        fnd::log("slide[%d]: usageCount = (%@), filename = %@", i++, slide->usageCountDescription(),
            TPLastPathComponent(slide->path));
}

void TPClusterController::dumpClustersStatistics() const
{
    fnd::log("\n\n");
    fnd::log("--------------------");
    fnd::log("Clusters statistics:");
    fnd::log("--------------------");
    // These keys must match the ones used for filing: a misspelt key would print its heading with
    // nothing below it. Clusters made by addPaths and the all-slides cluster are not listed.
    const std::pair<const char*, const char*> categories[] = { { "yearClusters", "Year clusters:" },
        { "monthClusters", "Month clusters:" }, { "monthOfYearClusters", "MonthOfYear clusters:" },
        { "dayOfYearClusters", "DayOfYear clusters:" },
        { "hourOfYearClusters", "HourOfYear clusters:" },
        { "minuteOfYearClusters", "MinuteOfYear clusters:" },
        { "keywordClusters", "Keyword clusters:" }, { "locationClusters", "Location clusters:" } };
    for (const auto& [key, heading] : categories) {
        fnd::log("%s", heading);
        fnd::log("%s", std::string(std::char_traits<char>::length(heading), '-'));
        for (const auto& cluster : clustersOfCategory(key)) {
            fnd::log("cluster[%@]: usageCount = (%@), rating = (%.2f), slide count = %d",
                cluster->name.value_or(fnd::String("(null)")), cluster->usageCountDescription(),
                cluster->rating, int(cluster->slideCount()));
            int i = 0;
            for (const auto& slide : cluster->allSlides())
                fnd::log("             slide[%d]:  %@", i++, TPLastPathComponent(slide->path));
        }
    }
}
