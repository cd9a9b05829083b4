// Re-flow editing: the document's media paths, in the order each layer
// presents them, are poured slide by slide into the effects that already
// exist, which keep their presets, durations and transitions. Only at the
// end of the main layer are containers rebuilt: for the images of effects
// that ran out of paths, of trailing single-image effects (so that they can
// be regrouped with new images), and for the paths left over.
// Slide filters are appended, so the re-flow's filter step treats only the
// slides it put into existing effects: a slide that keeps its place keeps
// its filters, and the new containers' slides got theirs when built.
#include "TavoloProducer/authoring/editing/TPEditingSteps.hpp"
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/reconfigure/TPReconfigureFilters.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <tuple>
#include <unordered_set>

using namespace tpediting;

namespace {

using U = TPAuthoringUtilities;

/// The effects to take apart, each once, in the order they were found.
class EffectsToTakeApart {
public:
    void add(const fnd::Ref<TPEffect>& effect)
    {
        if (std::find(effects_.begin(), effects_.end(), effect) == effects_.end())
            effects_.push_back(effect);
    }
    const std::vector<fnd::Ref<TPEffect>>& effects() const noexcept { return effects_; }

private:
    std::vector<fnd::Ref<TPEffect>> effects_;
};

/// Whether every effect of the layer's effect list takes one image.
bool everyEffectTakesOneImage(const fnd::Dictionary* options)
{
    auto presetIDs = fnd::Array::createMutable();
    if (auto list = U::effectListFromOptions(options))
        for (const fnd::Value& entry : *list) {
            if (auto described = entry.asDictionary())
                presetIDs->addObject(described->objectForKey(fnd::Value("presetID")));
            else if (entry.isString())
                presetIDs->addObject(entry);
        }
    return TPEffectManager::sharedManager()->maxNumOfImagesPerEffectInList(*presetIDs) == 1;
}

/// The slides the re-flow made for existing effects, kept alive until their
/// filters are chosen (so no other slide can take one's address meanwhile).
using MadeSlides = std::vector<fnd::Ref<TPSlide>>;

/// Refills `effect` from the front of `paths`: a slide whose path differs is
/// replaced by a new slide of the path (added to `made`); when the paths run
/// out, the remaining slides are really removed and the answer is YES (the
/// effect is taken apart).
bool refill(TPEffect& effect, size_t count, std::deque<fnd::String>& paths, MadeSlides& made)
{
    for (size_t i = 0; i < count; ++i) {
        if (paths.empty()) {
            const bool replace = effect.replaceSlides();
            effect.setReplaceSlides(false);
            effect.removeSlidesAtIndices(fnd::IndexSet(fnd::Range { i, count - i }));
            effect.setReplaceSlides(replace);
            return true;
        }
        const auto& path = effect.slides()[i]->path();
        if (!path || *path != paths.front()) {
            made.push_back(TPSlide::slideWithPath(paths.front()));
            effect.replaceSlideAtIndexWithSlide(static_cast<int64_t>(i), made.back());
        }
        paths.pop_front();
    }
    return false;
}

/// Pours `paths` over the layer's effects; the effects to take apart go into
/// `apart`, the slides made into `made`, the paths left over stay in `paths`.
void pourOverLayer(TPLayer& layer, std::deque<fnd::String>& paths, fnd::Range range, bool single,
    EffectsToTakeApart& apart, MadeSlides& made)
{
    size_t cursor = 0;
    for (const auto& container : layer.effectContainers())
        for (const auto& effect : container->effects()) {
            const size_t count = effect->slides().size();
            const bool inRange = range.length == 0
                || (count > 0 && range.location < cursor + count && cursor < range.max());
            if (inRange || paths.size() < count) {
                if (refill(*effect, count, paths, made))
                    apart.add(effect);
            } else {
                paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(count));
            }
            cursor += count;
        }
    if (single)
        return;
    // Trailing single-image effects, from the last container back: the first
    // effect of another slide count ends the walk.
    const auto& containers = layer.effectContainers();
    for (auto it = containers.rbegin(); it != containers.rend(); ++it)
        for (const auto& effect : (*it)->effects()) {
            if (effect->slides().size() != 1)
                return;
            apart.add(effect);
        }
}

/// Takes the effects apart, ordered by their container's place in its layer:
/// their slides' paths, in order, are the answer; a container left without
/// effects leaves its layer.
std::vector<fnd::String> takeApart(
    const TPDocument& document, const std::vector<fnd::Ref<TPEffect>>& effects)
{
    using Key = std::tuple<int64_t, int64_t, int64_t>;
    auto keyOf = [&](const TPEffect* effect) {
        const TPEffectContainer* container = effect->parentContainer();
        const TPLayer* layer = container ? container->parentLayer() : nullptr;
        return Key { layer ? positionOf(layer->effectContainers(), container) : -1,
            positionOf(document.layers(), layer),
            container ? positionOf(container->effects(), effect) : -1 };
    };
    std::vector<std::pair<Key, TPEffect*>> ordered;
    for (const auto& effect : effects)
        ordered.emplace_back(keyOf(effect.get()), effect.get());
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<fnd::String> paths;
    for (const auto& [key, effect] : ordered) {
        for (const auto& slide : effect->slides())
            if (slide->path())
                paths.push_back(*slide->path());
        TPEffectContainer* container = effect->parentContainer();
        if (!container)
            continue;
        const int64_t at = positionOf(container->effects(), effect);
        if (at >= 0)
            container->removeEffectsAtIndices(fnd::IndexSet(static_cast<size_t>(at)));
        TPLayer* layer = container->parentLayer();
        if (container->countOfEffects() == 0 && layer) {
            const int64_t place = positionOf(layer->effectContainers(), container);
            if (place >= 0)
                layer->removeEffectContainersAtIndices(fnd::IndexSet(static_cast<size_t>(place)));
        }
    }
    return paths;
}

} // namespace

void TPEditingSteps::reorderImagesInDocument(
    TPDocument& document, const fnd::Dictionary* options)
{
    std::lock_guard serialised(TPAuthoringLock());
    const auto o = resolvedOptions(document, options);
    if (document.videoPaths().empty()) {
        document.removeAllLayers();
        return;
    }
    if (document.countOfLayers() == 0) {
        controller_.authorDocument(document, o);
        return;
    }

    EditFrame frame(controller_, document, EditFrame::Paths::Kept);
    auto perLayer = mutableOptions(o.get());
    const fnd::Range range = U::reconfigureRangeFromOptions(o.get());
    EffectsToTakeApart apart;
    MadeSlides made;
    std::vector<fnd::String> left;
    // The list may lose layers later on, never while it is walked.
    const std::vector<fnd::Ref<TPLayer>> layers = document.layers();
    for (const auto& layer : layers) {
        setOption(*perLayer, kTPAuthoringLayerIndex, fnd::Value(layer->zIndex()));
        const auto ordered = controller_.orderImages(document.videoPaths(), perLayer.get());
        std::deque<fnd::String> paths(ordered.begin(), ordered.end());
        pourOverLayer(*layer, paths, range, everyEffectTakesOneImage(perLayer.get()), apart, made);
        left.insert(left.end(), paths.begin(), paths.end());
    }

    std::vector<fnd::String> collected = takeApart(document, apart.effects());
    if (TPLayer* main = mainLayerOf(document)) {
        setOption(*perLayer, kTPAuthoringLayerIndex, fnd::Value(main->zIndex()));
        collected.insert(collected.end(), left.begin(), left.end());
        if (!collected.empty())
            addVideoPathsToEndOfLayer(collected, *main, document, perLayer.get());
    }

    checkForEmptyLayersInDocument(document);
    // The slides made are named one by one, wherever they lie: a range of
    // positions would also name kept slides that share an effect with them.
    if (!made.empty()) {
        auto everywhere = mutableOptions(o.get());
        everywhere->removeObjectForKey(fnd::Value(kTPAuthoringReconfigureIndices));
        std::unordered_set<const TPSlide*> named;
        for (const auto& slide : made)
            named.insert(slide.get());
        tpreconfigure::configureFiltersOfSlides(controller_, document, everywhere.get(), named);
    }
    controller_.configureTransitionsInDocument(document, o.get());
    controller_.scaleDurationsInDocument(document, o);
    TPCropController& crops = TPCropController::sharedController();
    TPCropController::GeneratorScope drawsFromThisRun(crops, controller_.runGenerator());
    crops.cropSlidesInDocument(document, o.get());
}
