// TRLayerGroup: the sublayer list, its commands, the reactions to the
// container's plugs, audio over the group and the sublayers' tear-down.

#include "TavoloRenderer/Source/engine/layers/TRLayerGroup.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Containers/TCContainer.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Set.hpp"

#include <algorithm>

// Keeps a list of child layers and a map from plug to child in step, changing them through queued
// commands, not at the moment a plug changes. Notifications end in plugsDidChange or
// replaceSublayerForPlug, which mark children and queue kinds 1 and 2. The frame pass hands each
// command to carryOutSublayerCommand, which calls the create, observe and delete steps a subclass
// supplies. Both collections are guarded by the recursive sublayers lock, while loops that call
// into children walk the copy from sublayers(), so a child can be erased during the walk.
FND_DEFINE_CLASS(TRLayerGroup)

std::string TRIdentityKey(const void* object)
{
    // The address is the key: two live objects never share one, but it may come back once its
    // object is freed.
    return std::to_string(reinterpret_cast<uintptr_t>(object));
}

TRLayerGroup::TRLayerGroup() = default;

TRLayerGroup::~TRLayerGroup() = default;

bool TRLayerGroup::initWithPlugAndParameters(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    TCContainer* container = groupContainer();
    if (!container || !TRLayer::initWithPlugAndParameters(plug, parameters, superlayer))
        return false;
    if (!isReadonly())
        _observePlug();
    // A null change sends the plugs already present through the handler for later changes, ending
    // in a create for each. Observation starts first, so a plug added in between may be queued
    // twice; makeSublayerForPlug drops the second.
    observeValueForKeyPath("plugs", *container, nullptr, nullptr);
    return true;
}

// Look-ups.

std::vector<fnd::Ref<TRLayer>> TRLayerGroup::sublayers() const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    return mSublayers;
}

fnd::Ref<TRLayer> TRLayerGroup::sublayerForPlug(const TCPlug* plug) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto found = mSublayersForPlugs.find(plug);
    // Retained while the lock is still held, so no other thread can drop the last reference before
    // the caller has its own.
    return found == mSublayersForPlugs.end() ? nullptr : fnd::Ref<TRLayer>::retain(found->second);
}

TRLayer* TRLayerGroup::sublayerOfObservedPlug(const fnd::Object& plug) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    // An object that is not a plug casts to null, which is never a key, so the answer is null. The
    // result is not retained.
    auto found = mSublayersForPlugs.find(dynamic_cast<const TCPlug*>(&plug));
    return found == mSublayersForPlugs.end() ? nullptr : found->second;
}

// The sublayer list.

fnd::Ref<TRLayer> TRLayerGroup::makeSublayerForPlug(TCPlug& plug)
{
    if (fnd::Ref<TRLayer> existing = sublayerForPlug(&plug); existing && !existing->isScheduledForDestruction())
        return nullptr;
    fnd::Ref<TRLayer> sublayer = sublayerWithPlug(plug);
    if (sublayer)
        sublayer->updateGeometry();
    return sublayer;
}

void TRLayerGroup::insertSublayerLocked(const TCPlug& plug, const fnd::Ref<TRLayer>& sublayer)
{
    mSublayers.push_back(sublayer);
    mSublayersForPlugs[&plug] = sublayer.get();
}

void TRLayerGroup::eraseSublayerLocked(const TRLayer* sublayer)
{
    std::erase_if(mSublayers, [&](const fnd::Ref<TRLayer>& s) { return s.get() == sublayer; });
    // The map is keyed by plug, so the entry is found by its value. The pointer is only compared,
    // as the line above may have released the layer.
    for (auto it = mSublayersForPlugs.begin(); it != mSublayersForPlugs.end();)
        it = it->second == sublayer ? mSublayersForPlugs.erase(it) : std::next(it);
}

// Commands and the container's plugs.

bool TRLayerGroup::carryOutSublayerCommand(const TRLayerCommand& command, qc::OpenGLContext* context)
{
    if (command.kind != 1 && command.kind != 2)
        return false;
    auto* plug = dynamic_cast<TCPlug*>(command.object.get());
    // Still true: the kind belongs here, so the caller must not take the command for an unhandled
    // one.
    if (!plug)
        return true;
    if (command.kind == 1) {
        if (fnd::Ref<TRLayer> s = _createSublayerForPlug(*plug))
            _observeSublayer(*s);
    } else if (fnd::Ref<TRLayer> s = sublayerForPlug(plug)) {
        // These observers go first, so the closing far-future pass no longer notifies this layer.
        if (s->isPreactivated())
            _unobserveSublayerOnPostdeactivate(*s);
        s->prerenderInContext(context, kTRLayerFarFutureTime);
        _unobserveSublayer(*s);
        _deleteSublayer(s.get());
    }
    return true;
}

bool TRLayerGroup::scheduleSublayerDeletionForPlug(TCPlug& plug)
{
    fnd::Ref<TRLayer> s = sublayerForPlug(&plug);
    if (s && s->isScheduledForDestruction())
        return false;
    if (s) {
        // Must precede the mark: TRLayerParallelizer's _unobserveSublayer returns early for a
        // marked layer and would leave its observer registered.
        _unobserveSublayer(*s);
        s->scheduleForDestruction();
    }
    // Queued even without a sublayer, since a create for the plug may still be waiting ahead of
    // it.
    _queueLayerCommand(2, fnd::Ref<TCPlug>::retain(&plug));
    return true;
}

void TRLayerGroup::replaceSublayerForPlug(TCPlug& plug)
{
    fnd::Ref<TCPlug> keep = fnd::Ref<TCPlug>::retain(&plug);
    // A sublayer marked already yields false, so repeated notifications do not queue a second
    // create.
    if (scheduleSublayerDeletionForPlug(plug) && plug.container())
        _queueLayerCommand(1, keep);
}

void TRLayerGroup::plugsDidChange(const fnd::Change* change)
{
    auto plugsOf = [](const fnd::Value& value) {
        std::vector<fnd::Ref<TCPlug>> plugs;
        if (auto* set = dynamic_cast<fnd::Set*>(value.objectPointer()))
            for (const fnd::Value& member : set->members())
                if (auto* plug = dynamic_cast<TCPlug*>(member.objectPointer()))
                    plugs.push_back(fnd::Ref<TCPlug>::retain(plug));
        return plugs;
    };
    if (change && change->kind == fnd::ChangeKind::Removal) {
        for (auto& plug : plugsOf(change->oldValue))
            scheduleSublayerDeletionForPlug(*plug);
    } else if (change && change->kind == fnd::ChangeKind::Insertion) {
        for (auto& plug : plugsOf(change->newValue))
            _queueLayerCommand(1, plug);
    } else {
        _queueCreateForEveryPlug();
    }
}

// Audio and tear-down.

bool TRLayerGroup::hasAudio() const
{
    if (TCContainer* container = groupContainer())
        if (auto playlist = container->audioPlaylist(); playlist && playlist->countOfSongs() > 0)
            return true;
    for (const fnd::Ref<TRLayer>& s : sublayers())
        if (s->hasAudio())
            return true;
    return false;
}

void TRLayerGroup::_setNeedsToRequestRebuildAudio(bool alsoSublayers)
{
    TRLayer::_setNeedsToRequestRebuildAudio(alsoSublayers);
    if (alsoSublayers)
        for (const fnd::Ref<TRLayer>& s : sublayers())
            s->_setNeedsToRequestRebuildAudio(true);
}

void TRLayerGroup::_relieveThyself()
{
    for (const fnd::Ref<TRLayer>& s : sublayers())
        s->_relieveThyself();
}

void TRLayerGroup::deleteEverySublayer()
{
    if (isPreactivated())
        prerenderInContext(nullptr, kTRLayerFarFutureTime);
    // The sublayers lock is taken only briefly inside each deletion, never
    // across a sublayer's lock.
    for (const fnd::Ref<TRLayer>& s : sublayers()) {
        // Both unobserve steps come before the deletion, because the subclass may keep their flags
        // in a record that the deletion erases.
        _unobserveSublayer(*s);
        _unobserveSublayerOnPostdeactivate(*s);
        _deleteSublayer(s.get());
    }
}
