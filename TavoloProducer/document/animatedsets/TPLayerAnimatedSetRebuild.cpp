// TPLayerAnimatedSet: rebuilding a layer read from a package. The sets'
// parallelizers in the model hold one "Position %d" plug per shown slot;
// each distinct model effect container becomes one effect container again,
// bound to it, so editing or archiving the layer keeps the show's content.

#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"

#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The position of a "Position %d" identifier, or -1.
int64_t positionOf(const TCPlugParallel& plug)
{
    const auto identifier = plug.idInSupercontainer();
    static constexpr std::string_view prefix = "Position ";
    if (!identifier || !identifier->utf8().starts_with(prefix))
        return -1;
    const std::string digits(identifier->utf8().substr(prefix.size()));
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    return !digits.empty() && end && *end == '\0' && value >= 0 ? value : -1;
}

// The layer's set plugs in playing order: by time in, then identifier, so
// the rebuilt order does not depend on the model's unordered plug set.
std::vector<fnd::Ref<TCPlugParallel>> setPlugsInOrder(const TCContainerParallelizer& layer)
{
    auto plugs = layer.plugs();
    std::sort(plugs.begin(), plugs.end(), [](const auto& a, const auto& b) {
        if (a->timeIn() != b->timeIn())
            return a->timeIn() < b->timeIn();
        return a->idInSupercontainer().value_or(fnd::String()).utf8() < b->idInSupercontainer().value_or(fnd::String()).utf8();
    });
    return plugs;
}

} // namespace

void TPLayerAnimatedSet::recreateWithPlug(const fnd::Ref<TCPlugParallel>& plug)
{
    if (!plug)
        return;
    mParallelizer = fnd::dynamicRefCast<TCContainerParallelizer>(plug->container());
    recreateStructWithPlug(plug);

    std::vector<fnd::Ref<TPEffectContainer>> containers;
    std::map<const TCContainer*, size_t> rebuilt;
    if (mParallelizer) {
        for (const auto& setPlug : setPlugsInOrder(*mParallelizer)) {
            auto setContainer = fnd::dynamicRefCast<TCContainerParallelizer>(setPlug->container());
            if (!setContainer)
                continue;
            std::map<int64_t, fnd::Ref<TCPlugParallel>> byPosition;
            for (const auto& position : setContainer->plugs())
                if (const int64_t p = positionOf(*position); p >= 0)
                    byPosition[p] = position;
            for (const auto& [p, position] : byPosition) {
                auto model = fnd::dynamicRefCast<TCContainerEffect>(position->container());
                if (!model || rebuilt.count(model.get()))
                    continue;
                // The effect is rebuilt from its model container alone: the
                // position plug carries the set's motion, not the effect's.
                auto effect = TPEffect::effectWithEffectID(model->effectID().value_or(fnd::String()));
                effect->recreateWithContainerAndPlug(model, nullptr);
                auto container = TPEffectContainer::effectContainer();
                container->addEffect(effect);
                container->setParentLayer(this);
                rebuilt[model.get()] = containers.size();
                containers.push_back(std::move(container));
            }
        }
    }
    mEffectContainers.replaceAll(std::move(containers));
    recreateFiltersWithPlug(*plug);
    recreateAnimationPathsWithPlug(*plug);

    if (auto modelPlaylist = mParallelizer ? mParallelizer->audioPlaylist() : nullptr;
        modelPlaylist && modelPlaylist->countOfSongs() > 0) {
        auto playlist = TPAudioPlaylist::audioPlaylist();
        playlist->setParentObject(this);
        playlist->setMontage(montage().get());
        playlist->recreateFromPlaylist(modelPlaylist);
        mAudioPlaylist = std::move(playlist);
    }

    double t = 0;
    for (const auto& container : mEffectContainers.items()) {
        container->setStartTime(t);
        t += container->duration() - container->outroTransitionDuration();
    }
}
