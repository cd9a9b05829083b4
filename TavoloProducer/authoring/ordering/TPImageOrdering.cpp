// The authoring controller's image ordering: the presentation orders of the
// options or the style, and the chronological list.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int32_t kOrderClusters = 0;
constexpr int32_t kOrderChronological = 1;
constexpr int32_t kOrderRandom = 3;

/// The positions 0 ... n-1 still in a list, finding the k-th left and
/// taking it out in logarithmic time (a Fenwick tree of ones).
class RemainingPositions {
public:
    explicit RemainingPositions(size_t n) : mTree(n + 1, 0)
    {
        for (size_t i = 1; i <= n; ++i) {
            mTree[i] += 1;
            if (const size_t parent = i + (i & -i); parent <= n)
                mTree[parent] += mTree[i];
        }
        mTop = 1;
        while (mTop * 2 <= n)
            mTop *= 2;
    }
    /// The position of the k-th (from 0) position left.
    size_t find(size_t k) const
    {
        size_t at = 0;
        for (size_t step = mTop; step > 0; step /= 2)
            if (at + step < mTree.size() && mTree[at + step] <= k) {
                at += step;
                k -= mTree[at];
            }
        return at;
    }
    void remove(size_t position)
    {
        for (size_t i = position + 1; i < mTree.size(); i += i & -i)
            mTree[i] -= 1;
    }

private:
    std::vector<size_t> mTree;
    size_t mTop = 0;
};

} // namespace

std::vector<fnd::String> TPAuthoringController::orderImages(
    const std::vector<fnd::String>& paths, const fnd::Dictionary* options)
{
    using U = TPAuthoringUtilities;
    if (!U::layerHasImagesFromOptions(options))
        return {};
    switch (U::presentationOrderFromOptions(options)) {
    case kOrderChronological:
        return chronologicalListOfFiles(paths);
    case kOrderRandom: {
        // Each draw takes the element at r mod (the count left) out of the
        // paths not yet taken, in their order.
        RemainingPositions remaining(paths.size());
        std::vector<fnd::String> ordered;
        ordered.reserve(paths.size());
        for (size_t left = paths.size(); left > 0; --left) {
            const size_t at = remaining.find(mRunRandom.nextDraw() % left);
            ordered.push_back(paths[at]);
            remaining.remove(at);
        }
        return ordered;
    }
    case kOrderClusters:
        break;
    default:
        return paths;
    }

    // Outside a run the clusters are made for these paths and released after.
    if (!mIsAuthoring)
        setupClustersWithPaths(paths, options);
    const std::vector<TPClusterPointer> clusters
        = TPClusterController::sharedController()->orderedAndPrioritizedSlideClusters();

    // The paths still to place, as occurrence counts; a placed path leaves
    // with every occurrence.
    std::unordered_map<std::string, size_t> remaining;
    for (const fnd::String& path : paths)
        ++remaining[path.str()];
    size_t left = paths.size();
    std::unordered_set<std::string> placed;
    std::vector<fnd::String> ordered;
    ordered.reserve(paths.size());
    for (const TPClusterPointer& cluster : clusters) {
        if (left == 0)
            break;
        const auto& slides = cluster->allSlides();
        const bool allRemaining = std::all_of(slides.begin(), slides.end(),
            [&](const TPSlidePointer& slide) { return remaining.count(slide->path.str()) > 0; });
        if (!allRemaining)
            continue;
        for (const TPSlidePointer& slide : slides)
            ordered.push_back(slide->path);
        for (const TPSlidePointer& slide : slides) {
            const auto found = remaining.find(slide->path.str());
            if (found == remaining.end())
                continue;
            left -= found->second;
            placed.insert(found->first);
            remaining.erase(found);
        }
    }
    for (const fnd::String& path : paths)
        if (!placed.count(path.str()))
            ordered.push_back(path);

    if (!mIsAuthoring)
        cleanupClusters();
    return ordered;
}

std::vector<fnd::String> TPAuthoringController::chronologicalListOfFiles(
    const std::vector<fnd::String>& paths)
{
    // Each date asked once; a path without one sorts at the reference date.
    std::vector<std::pair<double, size_t>> keys;
    keys.reserve(paths.size());
    const auto assets = mAuthoredDocument ? nullptr : TPAssetManager::sharedManager();
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::optional<fnd::Date> date = mAuthoredDocument
            ? mAuthoredDocument->creationDateForPath(paths[i])
            : assets->creationDateForAssetAtPath(paths[i]);
        const double seconds = date ? date->timeIntervalSinceReferenceDate() : 0.0;
        // A date that is not a number compares as none (it would break the sort).
        keys.emplace_back(std::isnan(seconds) ? 0.0 : seconds, i);
    }
    std::stable_sort(keys.begin(), keys.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fnd::String> ordered;
    ordered.reserve(paths.size());
    for (const auto& key : keys)
        ordered.push_back(paths[key.second]);
    return ordered;
}
