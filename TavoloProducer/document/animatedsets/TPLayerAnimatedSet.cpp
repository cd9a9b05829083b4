// TPLayerAnimatedSet: the sets, the container edits, the model binding and
// the playlist.

#include "TavoloProducer/document/animatedsets/TPLayerAnimatedSet.hpp"

#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"

#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <set>
#include <utility>

FND_DEFINE_CLASS(TPLayerAnimatedSet)

TPLayerAnimatedSet::TPLayerAnimatedSet() = default;

// During destruction this call resolves to this class's cleanup(), which goes on to the base
// class's.
TPLayerAnimatedSet::~TPLayerAnimatedSet()
{
    cleanup();
}

fnd::Ref<TPLayerAnimatedSet> TPLayerAnimatedSet::animatedLayer()
{
    return fnd::make<TPLayerAnimatedSet>();
}

fnd::Ref<TPLayer> TPLayerAnimatedSet::makeEmptyLayer() const
{
    return fnd::make<TPLayerAnimatedSet>();
}

// Replaces the sets in a fixed order: the old ones leave the model, the new ones enter it, and
// then the duration and start times are derived from the new list. A set found in both lists is
// taken out and inserted again but keeps its slides.
void TPLayerAnimatedSet::setAnimatedSets(std::vector<fnd::Ref<TPAnimatedSet>> sets)
{
    // The old sets stop playing: their plugs leave the model, and those not
    // kept stop observing their containers.
    for (const auto& old : mAnimatedSets) {
        if (mParallelizer)
            old->removeFromContainer(*mParallelizer);
        if (std::find(sets.begin(), sets.end(), old) == sets.end())
            old->removeAllSlides();
    }
    mAnimatedSets = std::move(sets);
    // Without a parallelizer or montage the sets are only stored; setLayerParallelizer() inserts
    // them later.
    if (mParallelizer && montage())
        for (const auto& set : mAnimatedSets)
            set->insertIntoContainer(mParallelizer);
    // The layer lasts until its latest set ends, so overlaps do not add up: sets starting at 0 for
    // 12 seconds and at 10 for 8 seconds give 18.
    double end = 0;
    for (const auto& set : mAnimatedSets)
        end = std::max(end, set->startTime() + set->fullDuration());
    setDuration(end);
    resetStartTimes();
}

// The caller must have checked that there is a montage, since it is used here without a test.
void TPLayerAnimatedSet::bindContainer(TPEffectContainer& container)
{
    container.setContainerEffect(montage()->createEffectContainer());
}

// Tells the shared child list how to adopt and release a container. Detaching also clears the plug
// and parallelizer, so a removed container keeps no link to this layer's model. The hooks capture
// the layer, so they must not outlive it.
TPChildListHooks<TPLayer, TPEffectContainer> TPLayerAnimatedSet::containerHooks()
{
    TPChildListHooks<TPLayer, TPEffectContainer> hooks;
    hooks.key = "effectContainers";
    hooks.kind = TPChildKind::EffectContainer;
    hooks.hasParent = [](const TPEffectContainer& container) { return container.parentLayer() != nullptr; };
    hooks.attach = [this](TPEffectContainer& container) { container.setParentLayer(this); };
    hooks.detach = [](TPEffectContainer& container) {
        container.setParentLayer(nullptr);
        container.setContainerPlug(nullptr);
        container.setContainerParallelizer(nullptr);
    };
    hooks.removeAtIndices = &TPLayer::removeEffectContainersAtIndices;
    hooks.insertAtIndex = &TPLayer::insertEffectContainersAtIndex;
    return hooks;
}

void TPLayerAnimatedSet::insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>& containers, int64_t index)
{
    auto hooks = containerHooks();
    // Bound after the list change, outside any lock: binding announces each
    // container's "container", which the sets observe.
    if (mParallelizer && montage())
        hooks.afterUnlock = [this, &containers] {
            for (const auto& container : containers)
                bindContainer(*container);
        };
    mEffectContainers.insert(*this, hooks, undoManager(), containers, index);
    // Each new container adds its full length: 10 seconds plus containers of 3 and 4 gives 17.
    // This differs from setAnimatedSets(), which sets the duration from the end of the latest set.
    double total = duration();
    for (const auto& container : containers)
        total += container->duration();
    setDuration(total);
}

// Works in three steps: the sets drop the containers' positions, the list drops the containers,
// and the changed sets are put back into the model. The indexes refer to the list before removal,
// so the list itself must not shrink until the first loop has finished.
void TPLayerAnimatedSet::removeEffectContainersAtIndices(const fnd::IndexSet& indexes)
{
    if (mEffectContainers.empty() || indexes.isEmpty() || indexes.lastIndex() >= mEffectContainers.count()) {
        // Out-of-range indexes raise in the list, before any change.
        mEffectContainers.remove(*this, containerHooks(), undoManager(), indexes);
        return;
    }
    // A removed container leaves every set position that showed it, so the
    // show no longer plays it; the sets concerned rewrite their motion.
    std::set<TPAnimatedSet*> changed;
    double total = duration();
    for (size_t index : indexes.indexes()) {
        const auto& container = mEffectContainers.items()[index];
        total -= container->duration();
        for (const auto& set : mAnimatedSets) {
            // Positions are gathered first because removing a slide changes the map being walked.
            std::vector<uint64_t> positions;
            for (const auto& [position, shown] : set->slides())
                if (shown == container)
                    positions.push_back(position);
            for (uint64_t position : positions) {
                TPMontageLock lock(montage().get());
                set->removeSlideAtPosition(position);
                changed.insert(set.get());
            }
        }
    }
    mEffectContainers.remove(*this, containerHooks(), undoManager(), indexes);
    // Walking mAnimatedSets instead of the pointer set keeps the layer's own order when sets are
    // inserted again.
    for (const auto& set : mAnimatedSets) {
        if (!changed.count(set.get()))
            continue;
        set->updateContainer();
        if (mParallelizer && montage()) {
            // Insertion builds a new inner container, so the set comes back without plugs for the
            // removed positions.
            set->removeFromContainer(*mParallelizer);
            set->insertIntoContainer(mParallelizer);
        }
    }
    // The duration may come from the sets and be shorter than the containers' sum, so the
    // subtraction can pass zero: 18 less containers of 10 and 12 would give -4, which becomes 0.
    setDuration(std::max(total, 0.0));
}

// Reordering the list changes neither the sets' positions nor the total duration.
void TPLayerAnimatedSet::moveEffectContainersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    mEffectContainers.move(indexes, index, TPMoveTarget::ShortenedList);
    resetStartTimes();
}

// Connects the layer to its model, or disconnects the containers and playlist when given null.
// Without a montage, the parallelizer is stored but nothing is bound.
void TPLayerAnimatedSet::setLayerParallelizer(fnd::Ref<TCContainerParallelizer> parallelizer)
{
    if (!parallelizer) {
        for (const auto& container : mEffectContainers.items()) {
            container->setContainerPlug(nullptr);
            container->setContainerParallelizer(nullptr);
        }
        if (mAudioPlaylist) {
            mAudioPlaylist->setMontage(nullptr);
            mAudioPlaylist->setAudioPlaylist(nullptr);
        }
        mParallelizer = nullptr;
        return;
    }
    mParallelizer = std::move(parallelizer);
    if (!montage())
        return;
    // Containers are bound before the sets go in, because insertIntoContainer() skips a slide that
    // has no model container. Those without effects are not bound here.
    for (const auto& container : mEffectContainers.items())
        if (container->countOfEffects() > 0)
            bindContainer(*container);
    for (const auto& set : mAnimatedSets)
        set->insertIntoContainer(mParallelizer);
    bindPlaylist();
}

// Does nothing until the playlist, the parallelizer and the montage are all there. Both setters
// call it, so whichever comes last completes the binding.
void TPLayerAnimatedSet::bindPlaylist()
{
    if (!mAudioPlaylist || !mParallelizer || !montage())
        return;
    TPMontageLock lock(montage().get());
    mAudioPlaylist->setMontage(montage().get());
    mAudioPlaylist->setAudioPlaylist(mParallelizer->audioPlaylistCreateIfNeeded());
}

// Swaps the playlist, emptying and disconnecting the old one first. Setting the current playlist
// again has no effect, and one that already has a parent raises before undo or the layer is
// touched.
void TPLayerAnimatedSet::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist)
{
    if (playlist == mAudioPlaylist)
        return;
    if (playlist && playlist->parentObject())
        TPRaiseManyToOne(TPChildKind::Playlist);
    // The undo step holds a reference to the old playlist, which keeps it alive, and restores it
    // through this same setter.
    TPRegisterUndo(undoManager(), *this, [old = mAudioPlaylist](TPLayerAnimatedSet& layer) { layer.setAudioPlaylist(old); });
    fnd::ChangeGuard guard(*this, "audioPlaylist");
    fnd::Ref<TPAudioPlaylist> old = std::exchange(mAudioPlaylist, nullptr);
    {
        TPMontageLock lock(parentDocument() ? montage().get() : nullptr);
        if (old) {
            // The songs must be removed while the old playlist still refers to its model; the
            // reference is cleared just below.
            if (const auto& model = old->modelPlaylist())
                model->removeAllSongs();
            old->setParentObject(nullptr);
            old->setMontage(nullptr);
            old->setAudioPlaylist(nullptr);
        }
    }
    if (!playlist)
        return;
    mAudioPlaylist = playlist;
    mAudioPlaylist->setParentObject(this);
    bindPlaylist();
}

// Gives each container its time within the layer: a set starting at 10 that features a slide at
// 4.5 puts it at 14.5. A negative time leaves the container's start as it was. If a container is
// shown at several positions, the last one visited decides.
void TPLayerAnimatedSet::resetStartTimes()
{
    if (skipTimeCalculations())
        return;
    for (const auto& set : mAnimatedSets) {
        for (const auto& [position, container] : set->slides()) {
            const double t = set->featuringTimeForSlideAtPosition(position);
            if (t >= 0)
                container->setStartTime(set->startTime() + t);
        }
    }
}

// The sets let go of their slides before the base class cleans up.
void TPLayerAnimatedSet::cleanup()
{
    for (const auto& set : mAnimatedSets)
        set->removeAllSlides();
    TPLayer::cleanup();
}

void TPLayerAnimatedSet::encodeWithCoder(fnd::Coder& coder) const
{
    TPLayer::encodeWithCoder(coder);
    auto sets = fnd::Array::createMutable();
    for (const auto& set : mAnimatedSets)
        sets->addObject(fnd::Value(set));
    coder.encodeObject(fnd::Value(sets), "animatedSets");
}

bool TPLayerAnimatedSet::initWithCoder(fnd::Coder& coder)
{
    // The base class decodes first, since the sets are then reconnected to the containers held in
    // mEffectContainers.
    if (!TPLayer::initWithCoder(coder))
        return false;
    // Starting from an empty list keeps a repeated decode from adding to earlier sets.
    mAnimatedSets.clear();
    if (auto sets = coder.decodeObject("animatedSets").asArray()) {
        for (size_t i = 0; i < sets->count(); ++i) {
            auto set = sets->objectAtIndex(i).as<TPAnimatedSet>();
            // One set object listed twice would be reconnected twice.
            if (!set || std::find(mAnimatedSets.begin(), mAnimatedSets.end(), set) != mAnimatedSets.end())
                continue;
            set->decodeFromSlides(mEffectContainers.items());
            mAnimatedSets.push_back(std::move(set));
        }
    }
    return true;
}

fnd::String TPLayerAnimatedSet::description() const
{
    return fnd::String(TPLayer::description().str()
        + fnd::String::format("\t          Animated Set Count: %d\n", static_cast<long long>(mAnimatedSets.size())).str());
}
