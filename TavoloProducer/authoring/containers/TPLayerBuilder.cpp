// Building a layer of the style from its effect list: a serial layer or an
// animated-set layer by the layer type, its containers, offset, filters,
// size and identifier.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/containers/TPContainerSteps.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <cmath>

using U = TPAuthoringUtilities;

fnd::Ref<TPLayer> TPContainerSteps::createLayerWithImages(
    const std::vector<fnd::String>& paths, const fnd::Array& effects,
    const fnd::Dictionary* options)
{
    const bool serial = U::layerTypeFromOptions(options) == "serial";
    fnd::Ref<TPLayer> layer
        = serial ? TPLayer::layer() : fnd::Ref<TPLayer>(TPLayerAnimatedSet::animatedLayer());
    auto containers = effectContainersWithImages(paths, effects, options);

    // The offset: the animated layer starts later; the serial one begins
    // with an empty container that lasts it. An offset that is no positive
    // number of seconds (the style is outside data) is left out.
    const double offset = U::layerOffsetFromOptions(options);
    if (std::isfinite(offset) && offset > 0) {
        if (serial) {
            auto empty = TPEffectContainer::effectContainer();
            empty->setDuration(offset);
            containers.insert(containers.begin(), std::move(empty));
        } else {
            layer->setTimeIn(offset);
        }
    }

    layer->addEffectContainers(containers);
    if (auto filters = filtersForLayerFromOptions(options); !filters.empty())
        layer->addFilters(filters);

    const int64_t index = U::layerIndexFromOptions(options);
    const fnd::String style = U::styleFromOptions(options);
    auto styles = TPStyleManager::sharedManager();
    layer->setSize(styles->defaultSizeForZIndex(index, style));
    const fnd::Value layerID = styles->layerIDForLayerIndex(index, style);
    layer->setLayerID(layerID.isString() ? std::optional(layerID.stringValue()) : std::nullopt);
    return layer;
}
