// Effect containers authored for a list of paths, outside the document's layers.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

#include <mutex>

// Runs ordering, effect choice, container building, duration scaling and cropping as one
// serialised operation. The containers go back to the caller and are not added to `document`,
// which supplies fallback options and is passed on to the crop step.
std::vector<fnd::Ref<TPEffectContainer>> TPAuthoringController::effectContainersWithPaths(
    const std::vector<fnd::String>& paths, TPDocument& document,
    const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    const fnd::Dictionary* O = given.get();
    tpcontroller::CleanupOnExit cleanupOnExit(*this);
    setAuthoredDocument(&document);
    // No option cache: the per-layer values come from the options' layer index.
    const std::vector<fnd::String> ordered = orderImages(paths, O);
    // Effects and containers must both be made from `ordered`, not from `paths`, so that they
    // refer to the same sequence of images.
    const fnd::Ref<fnd::Array> effects = effectsForImages(ordered, O);
    std::vector<fnd::Ref<TPEffectContainer>> containers;
    // Without effects the list stays empty, and the remaining steps run on an empty list.
    if (effects)
        containers = effectContainersWithImages(ordered, *effects, O);
    scaleDurationsInEffectContainers(containers, O);
    TPCropController& crops = TPCropController::sharedController();
    // Until this scope ends, the shared crop controller uses the run's own generator.
    TPCropController::GeneratorScope drawsFromThisRun(crops, runGenerator());
    crops.applyCropToSlidesInEffectContainers(containers, document, O);
    mWeighter.clearAllItems();
    return containers;
}
