/*
 * Gives the reconfiguration walks their lists, index tests and writes. Each list is copied under
 * the montage lock, which is let go on return, so the caller questions its delegate without it;
 * each write takes the lock again just for the setter. Ranges are half-open, and one of zero
 * length restricts nothing. A single options dictionary is rewritten from layer to layer, while a
 * scope object lifts the layer fixed in the option cache.
 */
#include "TavoloProducer/authoring/reconfigure/TPReconfigureSupport.hpp"

#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringOptionSupport.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/containers/TPEffectContainer.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include <limits>
#include <unordered_set>

namespace tpreconfigure {

namespace {

size_t endOf(size_t start, size_t count) noexcept
{
    // Saturates instead of wrapping: start 5 with the largest count ends at the maximum, not at 4.
    return count > std::numeric_limits<size_t>::max() - start ? std::numeric_limits<size_t>::max()
                                                              : start + count;
}

} // namespace

LayerOptions::LayerOptions(const fnd::Dictionary* options)
    : options_(options ? fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy())
                       : fnd::Dictionary::createMutable())
{
    // forLayer dereferences options_ unchecked, so a copy that fails the cast is replaced by an
    // empty dictionary.
    if (!options_)
        options_ = fnd::Dictionary::createMutable();
}

const fnd::Dictionary* LayerOptions::forLayer(size_t index)
{
    options_->setObject(
        fnd::Value(static_cast<int64_t>(index)), fnd::Value(kTPAuthoringLayerIndex));
    return options_.get();
}

UnfixedCacheLayer::UnfixedCacheLayer()
{
    const tpauthoring::CacheSnapshot cache = tpauthoring::cacheSnapshot();
    // -1 already means no fixed layer; fixed_ then stays empty and the destructor leaves the cache
    // alone.
    if (!cache.active || cache.layerIndex == -1)
        return;
    fixed_ = cache.layerIndex;
    TPAuthoringUtilities::updateCacheToLayerIndex(-1);
}

UnfixedCacheLayer::~UnfixedCacheLayer()
{
    // The cache may have been cleared within the scope, and then there is nothing to restore.
    if (fixed_ && TPAuthoringUtilities::hasCache())
        TPAuthoringUtilities::updateCacheToLayerIndex(*fixed_);
}

bool rangeHolds(const fnd::Range& range, size_t index) noexcept
{
    // Subtracting avoids overflow in location + length, and the first test keeps the subtraction
    // from wrapping. Location 4, length 3 holds 6 (2 < 3) but not 7.
    return range.length == 0 || (index >= range.location && index - range.location < range.length);
}

bool rangeMeets(const fnd::Range& range, size_t start, size_t count) noexcept
{
    if (range.length == 0)
        return true;
    // Location 4, length 3 ends at 7: a span of 2 from 6 meets it, one from 7 does not.
    return count > 0 && start < endOf(range.location, range.length)
        && range.location < endOf(start, count);
}

std::vector<fnd::Ref<TPLayer>> layersOf(TPDocument& document)
{
    TPMontageLock held(document.montage().get());
    return document.layers();
}

std::vector<fnd::Ref<TPEffectContainer>> containersOf(TPDocument& document, const TPLayer& layer)
{
    TPMontageLock held(document.montage().get());
    return layer.effectContainers();
}

std::vector<ContainerEffects> slidesOf(TPDocument& document, const TPLayer& layer)
{
    // One hold covers the whole nested walk, so all levels show the same state.
    TPMontageLock held(document.montage().get());
    std::vector<ContainerEffects> containers;
    containers.reserve(layer.countOfEffectContainers());
    for (const fnd::Ref<TPEffectContainer>& container : layer.effectContainers()) {
        ContainerEffects effects;
        effects.reserve(container->countOfEffects());
        for (const fnd::Ref<TPEffect>& effect : container->effects())
            effects.push_back({ effect, effect->slides() });
        // Pushed even when empty, so entry i stays container i.
        containers.push_back(std::move(effects));
    }
    return containers;
}

void putTransition(
    TPDocument& document, TPEffectContainer& container, fnd::Ref<TPTransition> transition)
{
    transition = TPTransitionForContainer(transition, container);
    if (!transition)
        return;
    TPMontageLock held(document.montage().get());
    container.setTransition(transition);
}

void appendFilters(
    TPDocument& document, TPSlide& slide, const std::vector<fnd::Ref<TPFilter>>& filters)
{
    std::vector<fnd::Ref<TPFilter>> appended;
    appended.reserve(filters.size());
    std::unordered_set<const TPFilter*> seen;
    for (const fnd::Ref<TPFilter>& filter : filters) {
        if (!filter)
            continue;
        fnd::Ref<TPFilter> own = filter;
        // Parents are not set until the final append, so only the seen set catches repeats: a
        // parentless A listed twice gives A and a copy.
        if (filter->parent() || !seen.insert(filter.get()).second)
            own = fnd::dynamicRefCast<TPFilter>(filter->copy());
        if (own)
            appended.push_back(std::move(own));
    }
    if (appended.empty())
        return;
    TPMontageLock held(document.montage().get());
    slide.addFilters(appended);
}

} // namespace tpreconfigure
