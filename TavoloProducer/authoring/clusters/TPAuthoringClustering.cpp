// The authoring controller's clustering steps: set-up over the document's
// paths, release, and the marking of clusters that run unbroken in a
// presentation.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"

#include <string>
#include <unordered_map>

void TPAuthoringController::setupClustersWithPaths(
    const std::vector<fnd::String>& paths, const fnd::Dictionary*)
{
    auto clusters = TPClusterController::sharedController();
    clusters->setAuthoredDocument(mAuthoredDocument.get());
    clusters->flush();
    // A skipped path still takes up its position.
    for (size_t i = 0; i < paths.size(); ++i)
        clusters->addSlideForPath(paths[i], static_cast<int64_t>(i));
}

void TPAuthoringController::cleanupClusters() { TPClusterController::releaseSharedController(); }

void TPAuthoringController::findUsableClustersForUserDefinedSlideOrderPresentation(
    const std::vector<fnd::String>& presentation, const std::vector<TPPathClusters>& lists)
{
    auto controller = TPClusterController::sharedController();
    // Each path's first position in the presentation, found once: a search
    // per cluster would make the marking quadratic in the number of paths.
    std::unordered_map<std::string, size_t> firstPosition;
    firstPosition.reserve(presentation.size());
    for (size_t i = 0; i < presentation.size(); ++i)
        firstPosition.emplace(presentation[i].str(), i);
    // Whether a cluster's slides, by index, stand in the presentation one
    // after another: the same for every path of the cluster, so each
    // cluster is sorted and checked once.
    std::unordered_map<const TPCluster*, bool> usableClusters;
    const auto isUsable = [&](const TPCluster& cluster) {
        const auto [known, added] = usableClusters.try_emplace(&cluster, false);
        if (!added)
            return known->second;
        const auto slides = TPClusterController::clusterSlidesSortedByUserDefinedSortOrder(cluster);
        if (slides.empty())
            return false;
        const auto start = firstPosition.find(slides.front()->path.str());
        if (start == firstPosition.end())
            return false;
        const size_t p = start->second;
        bool usable = p + slides.size() <= presentation.size();
        for (size_t i = 0; usable && i < slides.size(); ++i)
            usable = slides[i]->path == presentation[p + i];
        known->second = usable;
        return usable;
    };
    for (const auto& [path, clusters] : lists) {
        const TPSlidePointer owner = controller->slideForPath(path);
        if (!owner)
            continue;
        for (const TPClusterPointer& cluster : clusters)
            if (isUsable(*cluster))
                owner->addUsableSlideCluster(cluster);
    }
}
