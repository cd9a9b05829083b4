// The transitions of an authored document, whole or within the reconfigure
// range (counted in containers over all layers): the host's, the loop
// transition on a layer's last container, or one drawn from the layer's list.
#include "TavoloProducer/authoring/reconfigure/TPReconfigureSteps.hpp"
#include "TavoloProducer/authoring/reconfigure/TPReconfigureSupport.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

using namespace tpreconfigure;
using U = TPAuthoringUtilities;

void TPReconfigureSteps::configureTransitionsInDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    TPAuthoringControllerDelegate* delegate = controller_.delegate();
    Implemented defaultQuestion = delegate ? Implemented::Unknown : Implemented::No;
    Implemented needsQuestion = defaultQuestion;
    const bool compute = U::shouldComputeTransitionsFromOptions(options);
    if (!compute && defaultQuestion == Implemented::No)
        return;

    const UnfixedCacheLayer unfixed;
    const fnd::Range range = U::reconfigureRangeFromOptions(options);
    LayerOptions layerOptions(options);
    size_t g = 0;
    const auto layers = layersOf(document);
    for (size_t l = 0; l < layers.size(); ++l) {
        const fnd::Dictionary* perLayer = layerOptions.forLayer(l);
        const auto containers = containersOf(document, *layers[l]);
        const size_t n = containers.size();
        for (size_t i = 0; i < n; ++i, ++g) {
            if (!rangeHolds(range, g))
                continue;
            TPEffectContainer& container = *containers[i];
            const auto containerIndex = static_cast<int64_t>(i);
            const auto layerIndex = static_cast<int64_t>(l);
            bool useDefault = true;
            if (defaultQuestion != Implemented::No) {
                const bool learning = defaultQuestion == Implemented::Unknown;
                const std::optional<bool> answer = askDelegate(defaultQuestion, [&] {
                    return delegate->shouldUseDefaultTransitionForEffectContainer(
                        document, container, containerIndex, layerIndex);
                });
                // Nothing has been changed before the first answer: without the
                // question and without computing, the step has nothing to do.
                if (learning && defaultQuestion == Implemented::No && !compute)
                    return;
                useDefault = answer.value_or(true);
            }
            fnd::Ref<TPTransition> transition;
            if (!useDefault) {
                if (auto answer = askDelegate(needsQuestion, [&] {
                        return delegate->needsTransitionForEffectContainer(
                            document, container, containerIndex, layerIndex);
                    }))
                    transition = *answer;
            } else if (i == n - 1) {
                if (U::shouldComputeLoopTransitionFromOptions(perLayer))
                    transition = controller_.loopTransitionFromOptions(perLayer);
            } else if (compute) {
                transition = controller_.transitionFromOptions(perLayer);
            }
            // Without a transition the container keeps the one it has.
            putTransition(document, container, transition);
        }
    }
}
