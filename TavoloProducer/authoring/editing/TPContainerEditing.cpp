// Container editing (reorder mode 1): the main layer's effect containers are
// moved, inserted and removed as whole units, the style's title effect kept
// in the first container. Inserted media get containers of their own, built
// by the ordinary authoring steps (which choose their slides' filters), and
// only those get transitions, times and crops.
#include "TavoloProducer/authoring/crops/TPCropController.hpp"
#include "TavoloProducer/authoring/editing/TPEditingSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "fnd/BoxedValue.hpp"

#include <algorithm>
#include <unordered_set>

namespace tpediting {

namespace {

using Containers = std::vector<fnd::Ref<TPEffectContainer>>;

size_t slidesIn(const TPEffectContainer& container)
{
    size_t slides = 0;
    for (const auto& effect : container.effects())
        slides += effect->slides().size();
    return slides;
}

/// The containers of `layer` that `before` did not hold: their first place
/// and their number (new containers stand together).
fnd::Range newContainers(const TPLayer& layer, const Containers& before)
{
    std::unordered_set<const TPEffectContainer*> old;
    for (const auto& container : before)
        old.insert(container.get());
    const auto& now = layer.effectContainers();
    size_t first = now.size(), count = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        if (old.count(now[i].get()))
            continue;
        first = std::min(first, i);
        ++count;
    }
    return fnd::Range { count ? first : 0, count };
}

fnd::Value rangeValue(fnd::Range range)
{
    return fnd::Value(fnd::BoxedValue::valueWithRange(range));
}

/// Times, crops and gives transitions to only what was inserted. A single
/// range of the insertion place and the number of paths would name other
/// containers' slides as soon as a container holds other than one slide or
/// the layer is not the first, re-cropping them while new slides went
/// without. The filter step is left out: the builder chose the new slides'
/// filters already, and filters are appended, so it would give each new
/// slide a second set.
void reconfigureInserted(TPAuthoringController& controller, TPDocument& document,
    const TPLayer& layer, fnd::Range inserted, const fnd::Dictionary& options)
{
    const InsertedRanges ranges = rangesOfInserted(document, layer, inserted);
    auto bySlides = mutableOptions(&options);
    setOption(*bySlides, kTPAuthoringReconfigureIndices, rangeValue(ranges.slides));
    auto byContainers = mutableOptions(&options);
    setOption(*byContainers, kTPAuthoringReconfigureIndices, rangeValue(ranges.containers));

    // Containers without slides (a fade-out alone) have nothing to crop; an
    // empty range would mean the whole show.
    const bool slides = ranges.slides.length > 0;
    controller.configureTransitionsInDocument(document, byContainers.get());
    controller.scaleDurationsInDocument(document, byContainers);
    if (slides) {
        TPCropController& crops = TPCropController::sharedController();
        TPCropController::GeneratorScope drawsFromThisRun(crops, controller.runGenerator());
        crops.cropSlidesInDocument(document, bySlides.get());
    }
}

} // namespace

InsertedRanges rangesOfInserted(
    const TPDocument& document, const TPLayer& layer, fnd::Range inserted)
{
    size_t containersBefore = 0, slidesBefore = 0;
    for (const auto& other : document.layers()) {
        if (other.get() == &layer)
            break;
        containersBefore += other->countOfEffectContainers();
        for (const auto& container : other->effectContainers())
            slidesBefore += slidesIn(*container);
    }
    const auto& containers = layer.effectContainers();
    const size_t end = std::min(inserted.max(), containers.size());
    for (size_t i = 0; i < std::min(inserted.location, end); ++i)
        slidesBefore += slidesIn(*containers[i]);
    size_t insertedSlides = 0;
    for (size_t i = inserted.location; i < end; ++i)
        insertedSlides += slidesIn(*containers[i]);
    return { fnd::Range { slidesBefore, insertedSlides },
        fnd::Range { containersBefore + inserted.location, inserted.length } };
}

int64_t endGuard(TPAuthoringController& controller, TPLayer& layer, const fnd::Dictionary* options)
{
    const auto& containers = layer.effectContainers();
    if (containers.empty())
        return 0;
    if (containers.back()->countOfEffects() == 0)
        return 1;
    return controller.numberOfSlidesForOutroInLayer(layer, options) == 0 ? 1 : 0;
}

void moveEffectContainers(TPAuthoringController& controller, TPDocument& document, TPLayer& layer,
    const fnd::IndexSet& indexes, int64_t toIndex, const fnd::Dictionary* options)
{
    if (layer.countOfEffectContainers() == 0)
        return;
    const int64_t target = std::max<int64_t>(toIndex, 0);
    fnd::Ref<TPEffect> title;
    if (indexes.containsIndex(0) || target == 0)
        title = controller.grabAndRemoveTitleEffectFromDocument(document, options);

    // Counted once the title effect is out: a first container that held only
    // it now counts as empty.
    const int64_t offset = controller.countOfEmptyContainersInIntroOfLayer(layer, options);
    const int64_t count = static_cast<int64_t>(layer.countOfEffectContainers());
    const fnd::IndexSet moved
        = existingIndexes(TPIndexSetWithOffset(indexes, offset), static_cast<size_t>(count));
    if (!moved.isEmpty()) {
        const int64_t at = moveTarget(target + offset, count, static_cast<int64_t>(moved.count()),
            moved.containsIndex(static_cast<size_t>(count - 1)),
            endGuard(controller, layer, options));
        layer.moveEffectContainersFromIndicesToIndex(moved, at);
    }
    if (title)
        controller.readdTitleEffect(title, document, options);
}

void insertEffectContainers(TPAuthoringController& controller, TPDocument& document, TPLayer& layer,
    const std::vector<fnd::String>& paths, int64_t atIndex, const fnd::Dictionary* options)
{
    if (paths.empty())
        return;
    const int64_t count = static_cast<int64_t>(layer.countOfEffectContainers());
    int64_t at = std::max<int64_t>(atIndex, 0);
    if (count > 0) {
        at += controller.countOfEmptyContainersInIntroOfLayer(layer, options);
        if (at >= count) {
            if (layer.effectContainers().back()->countOfEffects() == 0)
                at = count;
            else if (controller.numberOfSlidesForOutroInLayer(layer, options) == 0)
                at = count - 1;
            // Otherwise the paths go to the end, after the outro.
        }
    }
    fnd::Ref<TPEffect> title;
    if (at == 0 && count > 0)
        title = controller.grabAndRemoveTitleEffectFromDocument(document, options);

    auto edit = mutableOptions(options);
    setOption(*edit, kTPAuthoringUseTitleEffect, fnd::Value(false));
    setOption(*edit, kTPAuthoringLayerIndex, fnd::Value(layer.zIndex()));
    const Containers before = layer.effectContainers();
    if (at < count) {
        // The inserted run gets no outro of its own.
        setOption(*edit, kTPAuthoringOutroEffectID, fnd::Value(""));
        const fnd::Ref<fnd::Array> effects = controller.effectsForImages(paths, edit.get());
        if (effects) {
            const Containers containers
                = controller.effectContainersWithImages(paths, *effects, edit.get());
            if (!containers.empty())
                layer.insertEffectContainersAtIndex(containers, at);
        }
    } else {
        controller.addVideoPathsToEndOfLayer(paths, layer, document, edit.get());
    }
    if (title)
        controller.readdTitleEffect(title, document, options);

    const fnd::Range inserted = newContainers(layer, before);
    if (inserted.length > 0)
        reconfigureInserted(controller, document, layer, inserted, *edit);
}

void removeEffectContainers(TPAuthoringController& controller, TPDocument& document, TPLayer& layer,
    const fnd::IndexSet& indexes, const fnd::Dictionary* options)
{
    const size_t count = layer.countOfEffectContainers();
    const int64_t offset
        = count > 0 ? controller.countOfEmptyContainersInIntroOfLayer(layer, options) : 0;
    const fnd::IndexSet removed = existingIndexes(TPIndexSetWithOffset(indexes, offset), count);
    fnd::Ref<TPEffect> title;
    if (removed.containsIndex(0) && count > 0)
        title = controller.grabAndRemoveTitleEffectFromDocument(document, options);
    if (!removed.isEmpty())
        layer.removeEffectContainersAtIndices(removed);
    if (title)
        controller.readdTitleEffect(title, document, options);
    controller.checkForEmptyLayersInDocument(document);
}

} // namespace tpediting
