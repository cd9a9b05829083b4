/*
 * Keeps the usage counts, sort comparisons and text forms of the slides and clusters. A slide
 * counts its uses per layer in a table that its copies share, so a use counted through one copy
 * shows in all of them and in the usage order, which compares the table's sum. A cluster has a
 * separate table of its own, which slide counts do not touch. Its slide list and path set change
 * together in addSlide and removeAllSlides, and sorting returns a new list without moving the
 * cluster's own slides.
 */
#include "TavoloProducer/authoring/clusters/TPCluster.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// A missing date counts as the reference date itself, so an undated slide sorts after slides dated
// before that moment and ahead of later ones.
double dateSeconds(const std::optional<fnd::Date>& date)
{
    return date ? date->timeIntervalSinceReferenceDate() : 0;
}

template <class Map, class Format> fnd::String usageText(const Map& usage, Format format)
{
    std::string text;
    for (const auto& [layer, count] : usage)
        text += format(count) + ":";
    // Counts 2 and 5 build "2:5:" and leave "2:5", in ascending layer order. The test is needed
    // because pop_back on an empty string is undefined.
    if (!text.empty())
        text.pop_back();
    return fnd::String(text);
}

std::string pointerText(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

} // namespace

fnd::String TPLastPathComponent(const fnd::String& path)
{
    // A path that ends in a slash yields an empty name.
    return fnd::String(std::filesystem::path(path.str()).filename().string());
}

bool TPSlideUsageBefore(const TPClusterSlide& a, const TPClusterSlide& b, bool ascending)
{
    const int64_t ua = a.overallUsageCounter(), ub = b.overallUsageCounter();
    if (ua != ub)
        return ascending ? ua < ub : ua > ub;
    // Equal totals fall back to the ascending path in both directions; `ascending` turns only the
    // usage order.
    return a.path.str() < b.path.str();
}

bool TPSlideCaptureDateBefore(const TPClusterSlide& a, const TPClusterSlide& b, bool ascending)
{
    const double da = dateSeconds(a.captureDate), db = dateSeconds(b.captureDate);
    // Strict in both directions, so equal dates count as equivalent and a stable sort keeps their
    // given order. A NaN date would break the ordering std::stable_sort relies on.
    return ascending ? da < db : da > db;
}

bool TPSlideIndexBefore(const TPClusterSlide& a, const TPClusterSlide& b)
{
    return a.index < b.index;
}

// Cluster slide.

TPClusterSlide::TPClusterSlide()
    : mUsage(std::make_shared<std::map<int64_t, int32_t>>())
    , mUsableClusters(std::make_shared<std::vector<std::weak_ptr<TPCluster>>>())
{
}

std::shared_ptr<TPClusterSlide> TPClusterSlide::copy() const
{
    auto slide = std::make_shared<TPClusterSlide>();
    slide->captureDate = captureDate;
    slide->referenceCounter = referenceCounter;
    // Takes over the pointers, dropping the empty table and list the constructor has just made.
    slide->mUsage = mUsage;
    slide->mUsableClusters = mUsableClusters;
    return slide;
}

std::vector<std::shared_ptr<TPCluster>> TPClusterSlide::usableSlideClusters() const
{
    std::vector<std::shared_ptr<TPCluster>> alive;
    // Entries of clusters that have ended are passed over but stay in the list.
    for (const auto& weak : *mUsableClusters)
        if (auto cluster = weak.lock())
            alive.push_back(std::move(cluster));
    return alive;
}

void TPClusterSlide::addUsableSlideCluster(const std::shared_ptr<TPCluster>& cluster)
{
    // Duplicates are not checked: a cluster recorded twice is returned twice.
    mUsableClusters->push_back(cluster);
}

void TPClusterSlide::increaseUsageCounterForLayer(TPLayerKey layer)
{
    // A use without a layer is not counted anywhere; a layer's first use starts from 0.
    if (layer)
        ++(*mUsage)[*layer];
}

int64_t TPClusterSlide::usageCounterForLayer(TPLayerKey layer) const
{
    if (!layer)
        return 0;
    const auto found = mUsage->find(*layer);
    return found == mUsage->end() ? 0 : found->second;
}

void TPClusterSlide::setUsageCounterForLayer(TPLayerKey layer, int64_t value)
{
    if (layer) {
        (*mUsage)[*layer] = static_cast<int32_t>(value);
        return;
    }
    // No entry is created here: an empty table stays empty and its sum 0. With two layers counted,
    // the value 3 makes the overall count 6.
    for (auto& [key, count] : *mUsage)
        count = static_cast<int32_t>(value);
}

int64_t TPClusterSlide::overallUsageCounter() const
{
    int64_t sum = 0;
    for (const auto& [layer, count] : *mUsage)
        sum += count;
    return sum;
}

// The layers stay in the table with 0, so two counted layers then read "0:0" and not an empty
// text.
void TPClusterSlide::resetAllUsageCounters() { setUsageCounterForLayer(std::nullopt, 0); }

fnd::String TPClusterSlide::usageCountDescription() const
{
    return usageText(*mUsage, [](int32_t count) { return std::to_string(count); });
}

fnd::String TPClusterSlide::description() const
{
    return fnd::String("SCSlide: " + pointerText(this)
        + " fileName=" + TPLastPathComponent(path).str()
        + ", captureDate=" + (captureDate ? captureDate->description() : std::string("(null)")));
}

// Cluster.

void TPCluster::addSlide(const std::shared_ptr<TPClusterSlide>& slide)
{
    // Keeping null out of the list lets the sorts and descriptions dereference each entry
    // unchecked.
    if (!slide)
        return;
    mSlides.push_back(slide);
    // The path is recorded as it is now; changing the slide's path afterwards does not update the
    // set.
    mPathsInCluster.insert(slide->path.str());
}

void TPCluster::removeAllSlides()
{
    mSlides.clear();
    mPathsInCluster.clear();
}

bool TPCluster::clusterContainsSlideAtPath(const std::optional<fnd::String>& path) const
{
    return path && mPathsInCluster.count(path->str()) > 0;
}

std::vector<std::shared_ptr<TPClusterSlide>> TPCluster::allSlidesSortedChronologically() const
{
    // Copies the pointers only: the sorted list refers to the same slide objects as the cluster.
    auto sorted = mSlides;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const auto& a, const auto& b) { return TPSlideCaptureDateBefore(*a, *b); });
    return sorted;
}

void TPCluster::setUsageCountForLayer(TPLayerKey layer, float value)
{
    if (layer) {
        mUsage[*layer] = value;
        return;
    }
    for (auto& [key, count] : mUsage)
        count = value;
}

double TPCluster::usageCountForLayer(TPLayerKey layer) const
{
    if (layer) {
        const auto found = mUsage.find(*layer);
        return found == mUsage.end() ? 0 : found->second;
    }
    double sum = 0;
    for (const auto& [key, count] : mUsage)
        sum += count;
    return sum;
}

void TPCluster::resetAllUsageCounters() { setUsageCountForLayer(std::nullopt, 0); }

fnd::String TPCluster::usageCountDescription() const
{
    return usageText(mUsage, [](float count) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f", double(count));
        return std::string(buffer);
    });
}

fnd::String TPCluster::description() const
{
    char rest[96];
    std::snprintf(rest, sizeof rest, ", rating=%.1f, usageCount = (", rating);
    return fnd::String("SCCluster: " + pointerText(this)
        + " name=" + (name ? name->str() : std::string("(null)")) + rest
        + usageCountDescription().str() + "), #slides=" + std::to_string(mSlides.size()));
}

void TPCluster::detailedDescription() const
{
    fnd::log("-------------------");
    fnd::log("Cluster description:");
    fnd::log("name: %@ usageCount = (%@), slide count = %d", name.value_or(fnd::String("(null)")),
        usageCountDescription(), int(mSlides.size()));
    for (size_t i = 0; i < mSlides.size(); ++i)
        fnd::log("             slide[%d]:  usageCount = (%@), fileName: %@", int(i),
            mSlides[i]->usageCountDescription(), TPLastPathComponent(mSlides[i]->path));
    fnd::log("-------------------");
}
