// The authoring controller's clustering steps: set-up over the document's
// paths, release, and the marking of clusters that run unbroken in a
// presentation.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"

#include <algorithm>

void TPAuthoringController::setupClustersWithPaths(
    const std::vector<fnd::String>& paths, const fnd::Dictionary*)
{
    auto clusters = TPClusterController::sharedController();
    clusters->setAuthoredDocument(mAuthoredDocument);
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
    for (const auto& [path, clusters] : lists) {
        const TPSlidePointer owner = controller->slideForPath(path);
        if (!owner)
            continue;
        for (const TPClusterPointer& cluster : clusters) {
            const auto slides
                = TPClusterController::clusterSlidesSortedByUserDefinedSortOrder(*cluster);
            if (slides.empty())
                continue;
            const auto start
                = std::find(presentation.begin(), presentation.end(), slides.front()->path);
            if (start == presentation.end())
                continue;
            const size_t p = static_cast<size_t>(start - presentation.begin());
            bool usable = p + slides.size() <= presentation.size();
            for (size_t i = 0; usable && i < slides.size(); ++i)
                usable = slides[i]->path == presentation[p + i];
            if (usable)
                owner->addUsableSlideCluster(cluster);
        }
    }
}
