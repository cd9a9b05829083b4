#pragma once
// TPAuthoringController: builds a document's show from a style and the
// authoring options. This is its calling surface; the authoring runs are
// filled in behind it, so for now a run authors nothing and answers seed 0.
// Threads: the caller's; a run holds the document's montage lock.

#include "TavoloProducer/authoring/clusters/TPClusterController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <memory>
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

private:
    TPDocument* mAuthoredDocument = nullptr;
};
