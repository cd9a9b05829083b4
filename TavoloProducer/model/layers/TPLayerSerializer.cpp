/*
 * Keeps a list of effect containers that play one after another in step with a model serializer,
 * where list index and step position are meant to be the same number. An edit first brings start
 * times and transitions up to date over the old list, then changes list and model, and last
 * recomputes the duration. Insertions and removals pass through hooks that parent, bind and
 * release each container. Binding to a serializer creates new steps in it, while rebuilding from a
 * stored plug reads the existing steps and adds none. Without a serializer and a montage, the
 * containers live on the producer side only.
 */
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUndo.hpp"

#include <algorithm>
#include <utility>

FND_DEFINE_CLASS(TPLayerSerializer)

TPLayerSerializer::TPLayerSerializer() = default;

TPLayerSerializer::~TPLayerSerializer()
{
    // Called here and not left to the base destructor, because virtual calls still reach this
    // class's overrides now and mSerializer still exists.
    cleanup();
}

TPChildListHooks<TPLayer, TPEffectContainer> TPLayerSerializer::containerHooks()
{
    TPChildListHooks<TPLayer, TPEffectContainer> hooks;
    hooks.key = "effectContainers";
    hooks.kind = TPChildKind::EffectContainer;
    hooks.hasParent = [](const TPEffectContainer& container) { return container.parentLayer() != nullptr; };
    hooks.attach = [this](TPEffectContainer& container) { container.setParentLayer(this); };
    // bindContainer dereferences both the serializer and the montage, so the step is offered only
    // when both are there.
    if (mSerializer && montage())
        hooks.bind = [this](TPEffectContainer& container, size_t position) { bindContainer(container, position); };
    hooks.detach = [](TPEffectContainer& container) {
        container.setParentLayer(nullptr);
        container.setContainerPlug(nullptr);
        container.setContainerParallelizer(nullptr);
    };
    // These name TPLayer's virtual methods, so a call through them on this layer runs the
    // overrides below, with their transition and duration work.
    hooks.removeAtIndices = &TPLayer::removeEffectContainersAtIndices;
    hooks.insertAtIndex = &TPLayer::insertEffectContainersAtIndex;
    hooks.montage = montage().get();
    return hooks;
}

// Needs a serializer and a montage; the callers check both. The position must be the container's
// index in the list, as later removals and moves use one index for both sides.
void TPLayerSerializer::bindContainer(TPEffectContainer& container, size_t position)
{
    auto parallelizer = montage()->createParallelizerContainer();
    // The parallelizer is inserted before it is moved into the container, since the move leaves
    // the local reference empty.
    fnd::Ref<TCPlug> plug = mSerializer->insertPlugForContainer(parallelizer, position);
    container.setContainerParallelizer(std::move(parallelizer));
    container.setContainerPlug(std::move(plug));
}

void TPLayerSerializer::insertEffectContainersAtIndex(const std::vector<fnd::Ref<TPEffectContainer>>& containers, int64_t index)
{
    // Held by the list around the list and model changes (with a document).
    auto hooks = containerHooks();
    if (!parentDocument())
        hooks.montage = nullptr;
    // Start times due are worked out over the list they were due for.
    refreshStartTimes();
    // The index refers to the list before the insertion, so this has to run before the new
    // containers shift it.
    reconnectTransitionForEffectContainerAtIndex(index);
    mEffectContainers.insert(*this, hooks, undoManager(), containers, index);
    updateDuration();
}

void TPLayerSerializer::removeEffectContainersAtIndices(const fnd::IndexSet& indexes)
{
    if (mEffectContainers.empty())
        return;
    refreshStartTimes();
    // Done while the indices still name the containers about to go; after the removal they would
    // name their successors.
    for (size_t index : indexes.indexes())
        reconnectTransitionForEffectContainerAtIndex(static_cast<int64_t>(index));
    // The model is changed only if every index exists. Its steps go first, under a lock that ends
    // with this block, and then the list removes its containers.
    if (mSerializer && !indexes.isEmpty() && indexes.lastIndex() < mEffectContainers.count()) {
        TPMontageLock lock(montage().get());
        mSerializer->removePlugsAtIndices(indexes);
    }
    mEffectContainers.remove(*this, containerHooks(), undoManager(), indexes);
    updateDuration();
}

void TPLayerSerializer::moveEffectContainersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    refreshStartTimes();
    for (size_t position : indexes.indexes())
        reconnectTransitionForEffectContainerAtIndex(static_cast<int64_t>(position));
    {
        // The list and the serializer change together; the length's notices
        // come after the lock is released.
        TPMontageLock lock(montage().get());
        // The index counts positions after the moved containers are taken out, unlike a filter
        // move. For A B C D, moving {0, 1} to 1 gives C A B D. The serializer receives the same
        // number, so no conversion is needed.
        mEffectContainers.move(indexes, index, TPMoveTarget::ShortenedList);
        if (mSerializer)
            mSerializer->movePlugsAtIndices(indexes, static_cast<size_t>(index));
    }
    updateDuration();
}

void TPLayerSerializer::setLayerSerializer(fnd::Ref<TCContainerSerializer> serializer)
{
    TPMontageLock lock(montage().get());
    // A null serializer unbinds everything: the containers and the playlist stay in the layer but
    // drop their model objects.
    if (!serializer) {
        for (const auto& container : mEffectContainers.items()) {
            container->setContainerPlug(nullptr);
            container->setContainerParallelizer(nullptr);
        }
        if (mAudioPlaylist) {
            mAudioPlaylist->setMontage(nullptr);
            mAudioPlaylist->setAudioPlaylist(nullptr);
        }
        mSerializer = nullptr;
        return;
    }
    mSerializer = std::move(serializer);
    // Without a montage the serializer is only remembered, because no parallelizers can be created
    // for the containers.
    if (!montage())
        return;
    const auto& containers = mEffectContainers.items();
    // Each container gets a new step, inserted at its own index. Going upwards means that steps 0
    // to i - 1 are already there when step i goes in.
    for (size_t i = 0; i < containers.size(); ++i)
        bindContainer(*containers[i], i);
    bindPlaylist();
}

void TPLayerSerializer::bindPlaylist()
{
    // Does nothing until playlist, serializer and montage are all present, so callers can use it
    // after any change to one of them.
    if (!mAudioPlaylist || !mSerializer || !montage())
        return;
    mAudioPlaylist->setMontage(montage().get());
    mAudioPlaylist->setAudioPlaylist(mSerializer->audioPlaylistCreateIfNeeded());
}

void TPLayerSerializer::setAudioPlaylist(const fnd::Ref<TPAudioPlaylist>& playlist)
{
    if (playlist == mAudioPlaylist)
        return;
    // Checked first, so a playlist that belongs elsewhere changes nothing here.
    if (playlist && playlist->parentObject())
        TPRaiseManyToOne(TPChildKind::Playlist);
    // The undo action holds a reference to the old playlist, which keeps it alive so that undo can
    // put the same object back.
    TPRegisterUndo(undoManager(), *this, [old = mAudioPlaylist](TPLayerSerializer& layer) { layer.setAudioPlaylist(old); });
    // Locals are destroyed in reverse order, so the guard declared first ends last, after the lock
    // is released and the old playlist let go.
    ChangeGuard guard(*this, "audioPlaylist");
    // The old playlist goes after the lock is released: its clean-up notifies.
    fnd::Ref<TPAudioPlaylist> old = std::exchange(mAudioPlaylist, nullptr);
    TPMontageLock lock(parentDocument() ? montage().get() : nullptr);
    if (old) {
        // The show stops playing a playlist it let go of.
        if (const auto& model = old->modelPlaylist())
            model->removeAllSongs();
        old->setParentObject(nullptr);
        old->setMontage(nullptr);
        old->setAudioPlaylist(nullptr);
    }
    if (!playlist)
        return;
    mAudioPlaylist = playlist;
    mAudioPlaylist->setParentObject(this);
    bindPlaylist();
}

void TPLayerSerializer::recreateWithPlug(const fnd::Ref<TCPlugParallel>& plug)
{
    if (!plug)
        return;
    auto serializer = fnd::dynamicRefCast<TCContainerSerializer>(plug->container());
    // Assigned directly and not through setLayerSerializer, which would insert new steps into the
    // stored model. If the plug holds another kind of container this is null, and the layer ends
    // up with no effect containers.
    mSerializer = serializer;
    recreateStructWithPlug(plug);

    std::vector<fnd::Ref<TPEffectContainer>> containers;
    if (mSerializer) {
        const auto ordered = mSerializer->orderedPlugs();
        for (const auto& step : *ordered) {
            auto container = TPEffectContainer::effectContainer();
            container->setParentLayer(this);
            container->recreateWithContainerPlug(step);
            containers.push_back(std::move(container));
        }
    }
    mEffectContainers.replaceAll(std::move(containers));
    recreateFiltersWithPlug(*plug);
    recreateAnimationPathsWithPlug(*plug);

    if (auto modelPlaylist = mSerializer ? mSerializer->audioPlaylist() : nullptr; modelPlaylist && modelPlaylist->countOfSongs() > 0) {
        auto playlist = TPAudioPlaylist::audioPlaylist();
        playlist->setParentObject(this);
        playlist->setMontage(montage().get());
        playlist->recreateFromPlaylist(modelPlaylist);
        mAudioPlaylist = std::move(playlist);
    }

    // Whatever skipTimeCalculations says.
    double t = 0;
    // Each container starts when the previous one begins its outgoing transition. With durations 5
    // and 4 and a first transition of 1, the starts are 0 and 4.
    for (const auto& container : mEffectContainers.items()) {
        container->setStartTime(t);
        t += container->duration() - container->outroTransitionDuration();
    }
}

fnd::Ref<TPLayer> TPLayerSerializer::makeEmptyLayer() const
{
    // Makes copy() produce a serial layer, whose overrides keep the containers that the base kind
    // would drop.
    return fnd::make<TPLayerSerializer>();
}

fnd::String TPLayerSerializer::description() const
{
    return fnd::String(TPLayer::description().str()
        + fnd::String::format("\t          Has Layer Serializer: %@\n", fnd::String(mSerializer ? "YES" : "NO")).str());
}

void TPLayerSerializer::updateDuration()
{
    // Every container's transition counts, the last one's too: setting or
    // changing a transition subtracts it the same way, so the length does
    // not depend on the order of the edits.
    double total = 0;
    // With durations 5 and 4 and transitions 1 and 0.5, the total is 4 + 3.5 = 7.5. An empty layer
    // gives 0.
    for (const auto& container : mEffectContainers.items())
        total += container->duration() - container->outroTransitionDuration();
    // Transitions longer than their containers could make the sum negative, so it is held at zero.
    setDuration(std::max(0.0, total));
}
