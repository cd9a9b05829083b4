// TRLayerSerializer: creation, observation, sublayers, start times, the
// loop-local lookup, transitions and their attributes, sizes, audio,
// tear-down and the render-command target.

#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"

#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "ci/FilterAttributes.hpp"
#include "ci/Vector.hpp"
#include "fnd/ClassInfo.hpp"
#include "qc/TextureBuffer.hpp"

#include <algorithm>
#include <cmath>

// Plays the plugs of a serial container one after another, each overlapping the next by its
// transition duration. Notices from the container and the plugs become queued commands or a timing
// flag; _updateSublayersTiming then lays out start times, and _sublayerForTime applies the same
// sum to find the sublayer for a moment, its neighbours and its local time. Transition wrappers,
// snapshots and observation states sit in maps keyed by sublayer address, so _deleteSublayer has
// to clear a sublayer from each of them. Where both locks are needed, the tweaking lock is taken
// before the sublayers lock.
FND_DEFINE_CLASS(TRLayerSerializer)

namespace {
// Only the addresses of these two matter: passed as observer contexts, they tell notices about a
// sublayer or its plug from the layer's own.
int gTRSerialSublayerContext = 0;
int gTRSerialSublayerPreactivatedContext = 0;

// _observeSublayer and _unobserveSublayer both walk this table, which keeps registrations and
// removals paired when a key is added.
const char* const kTRSublayerPlugKeys[] = { "container", "fullDuration", "transitionDuration" };
} // namespace

TRLayerSerializer::TRLayerSerializer() = default;

TRLayerSerializer::~TRLayerSerializer()
{
    // Cleanup may already have run by now; it returns at once when beginTeardown yields nothing.
    TRLayerSerializer::cleanup();
}

fnd::Ref<TRLayerSerializer> TRLayerSerializer::create(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    return initialised(fnd::Ref<TRLayerSerializer>::adopt(new TRLayerSerializer()), plug, parameters, superlayer);
}

bool TRLayerSerializer::initWithPlugAndParameters(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    // Set before the base initialiser runs, so that groupContainer already answers during it. A
    // plug with another kind of container, or none, leaves this null and the initialisation fails.
    mContainer = fnd::dynamicRefCast<TCContainerSerializer>(plug.container());
    return mContainer && TRLayerGroup::initWithPlugAndParameters(plug, parameters, superlayer);
}

double TRLayerSerializer::loopLength() const
{
    TCPlug* p = plug();
    if (!p)
        return 0;
    double loops = p->numberOfLoops();
    // A full duration of 30 over 3 loops gives 10. Zero or negative loop counts give 0, and so do
    // infinite or undefined quotients, so callers need to test only for a length above 0.
    double length = loops > 0 ? p->fullDuration() / loops : 0.0;
    return std::isfinite(length) ? length : 0.0;
}

TCContainer* TRLayerSerializer::groupContainer() const { return mContainer.get(); }

// Look-ups.

TRQCTransitionWrapper* TRLayerSerializer::transitionForSublayer(const TRLayer* sublayer) const
{
    // The pointer handed out is owned by the map, so it must not be kept past
    // _destroyTransitionForSublayer for the same sublayer.
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto found = mTransitionWrappers.find(sublayer);
    return found == mTransitionWrappers.end() ? nullptr : found->second.get();
}

// Observation.

void TRLayerSerializer::_observePlug()
{
    TRLayer::_observePlug();
    // The flag makes repeated calls register once, and _unobservePlug removes only what was
    // registered. Old and new values are requested for "plugs" because plugsDidChange works from
    // the change; for "orderedPlugs" the notice alone is enough.
    if (mContainer && !std::exchange(mObservingContainer, true)) {
        mContainer->addObserver(*this, "plugs", fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
        mContainer->addObserver(*this, "orderedPlugs", fnd::ObservingOptions::None);
    }
}

void TRLayerSerializer::_unobservePlug()
{
    if (mContainer && std::exchange(mObservingContainer, false)) {
        mContainer->removeObserver(*this, "plugs");
        mContainer->removeObserver(*this, "orderedPlugs");
    }
    TRLayer::_unobservePlug();
}

void TRLayerSerializer::_observePlugOnPreactivate()
{
    TRLayer::_observePlugOnPreactivate();
    _observeContainerPlaylist(mContainer.get());
}

void TRLayerSerializer::_unobservePlugOnPostdeactivate()
{
    // Undone in the reverse order of _observePlugOnPreactivate: the playlist first, then the base.
    _unobserveContainerPlaylist(mContainer.get());
    TRLayer::_unobservePlugOnPostdeactivate();
}

void TRLayerSerializer::_observeSublayer(TRLayer& s)
{
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        // The flag is switched under the lock, creating the state entry if need be, but the
        // observers are added after its release so that no observation call runs with the
        // sublayers lock held.
        if (std::exchange(mSublayerStates[&s].observing, true))
            return;
    }
    s.addObserver(*this, "timeStamp", fnd::ObservingOptions::None, &gTRSerialSublayerContext);
    if (!isReadonly() && s.plug())
        for (const char* key : kTRSublayerPlugKeys)
            s.plug()->addObserver(*this, key, fnd::ObservingOptions::None, &gTRSerialSublayerContext);
}

void TRLayerSerializer::_unobserveSublayer(TRLayer& s)
{
    if (s.isScheduledForDestruction())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mSublayerStates.find(&s);
        if (found == mSublayerStates.end() || !std::exchange(found->second.observing, false))
            return;
    }
    s.removeObserver(*this, "timeStamp", &gTRSerialSublayerContext);
    // Keys, context and the read-only test have to match _observeSublayer exactly, or a
    // registration would be left behind.
    if (!isReadonly() && s.plug())
        for (const char* key : kTRSublayerPlugKeys)
            s.plug()->removeObserver(*this, key, &gTRSerialSublayerContext);
}

void TRLayerSerializer::_observeSublayerOnPreactivate(TRLayer& s)
{
    if (isReadonly() || !s.plug())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        if (std::exchange(mSublayerStates[&s].observingOnPreactivate, true))
            return;
    }
    // This uses the second context, so the notice is recognised apart from the lasting ones and
    // leads to a queued command.
    s.plug()->addObserver(*this, "transitionAttributes", fnd::ObservingOptions::None, &gTRSerialSublayerPreactivatedContext);
}

void TRLayerSerializer::_unobserveSublayerOnPostdeactivate(TRLayer& s)
{
    if (isReadonly() || !s.plug())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mSublayerStates.find(&s);
        if (found == mSublayerStates.end() || !std::exchange(found->second.observingOnPreactivate, false))
            return;
    }
    s.plug()->removeObserver(*this, "transitionAttributes", &gTRSerialSublayerPreactivatedContext);
}

void TRLayerSerializer::observeValueForKeyPath(
    std::string_view keyPath, fnd::Object& object, const fnd::Change* change, void* context)
{
    bool common = false;
    // The object is compared as well as the key, so a "plugs" notice from another container is not
    // taken for this one's.
    if (keyPath == "plugs" && &object == mContainer.get()) {
        plugsDidChange(change);
        common = true;
    } else if (context == &gTRSerialSublayerContext && keyPath == "container") {
        // A sublayer is made for a plug with its container, so a changed container calls for a
        // replacement and not an update.
        if (auto* p = dynamic_cast<TCPlug*>(&object))
            replaceSublayerForPlug(*p);
        common = true;
    } else if (context == &gTRSerialSublayerPreactivatedContext && keyPath == "transitionAttributes") {
        // The plug is retained and queued with the command; the transition itself is not touched
        // inside the notification.
        _queueLayerCommand(5, fnd::Ref<fnd::Object>::retain(&object));
        common = true;
    } else if (keyPath == "orderedPlugs" || keyPath == "fullDuration" || keyPath == "transitionDuration") {
        // Matched by key alone, since "orderedPlugs" arrives without a context and the sublayer
        // plugs' durations with one. Only a flag is set, so a burst of changes costs one timing
        // pass.
        mNeedsToUpdateSublayersTiming.store(true);
        common = true;
    } else if (context == &gTRSerialSublayerContext && keyPath == "timeStamp") {
        common = true;
    }
    if (common)
        notifySuperlayerOfChange();
    // Notices about a sublayer's plug are not the base's business, except
    // those the base handles by key alone ("timeStamp" of a sublayer).
    if (context != &gTRSerialSublayerContext && context != &gTRSerialSublayerPreactivatedContext)
        TRLayer::observeValueForKeyPath(keyPath, object, change, context);
    else if (keyPath == "timeStamp")
        TRLayer::observeValueForKeyPath(keyPath, object, change, context);
}

// Sublayers.

fnd::Ref<TRLayer> TRLayerSerializer::_createSublayerForPlug(TCPlug& p)
{
    fnd::Ref<TRLayer> s = makeSublayerForPlug(p);
    if (!s)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        // The list entry and the state entry are made under one lock, so other threads do not see
        // the sublayer without its state.
        insertSublayerLocked(p, s);
        mSublayerStates[s.get()];
    }
    // Later start times depend on the plugs before them, so adding one calls for a new layout of
    // them all.
    mNeedsToUpdateSublayersTiming.store(true);
    return s;
}

void TRLayerSerializer::_deleteSublayer(TRLayer* s)
{
    if (!s)
        return;
    // Erasing from the list may drop the last reference, yet cleanup is still to be called at the
    // end, after both locks are released.
    fnd::Ref<TRLayer> keep = fnd::Ref<TRLayer>::retain(s);
    if (auto lock = tweakingLock()) {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        // The graph is taken apart before the sublayer and its wrapper are dropped, as either may
        // be wired into it. Both calls come before the sublayers lock is taken, which keeps the
        // lock order.
        _disconnectEverything();
        _destroyTransitionForSublayer(s);
        std::lock_guard<std::recursive_mutex> sublayersGuard(mSublayersLock);
        eraseSublayerLocked(s);
        mSublayerStates.erase(s);
        mSnapshots.erase(s);
        // These links are compared and followed elsewhere, so they must not go on pointing at a
        // deleted sublayer.
        if (mCurrentSublayer == s)
            mCurrentSublayer = nullptr;
        if (mNextSublayer == s)
            mNextSublayer = nullptr;
    }
    s->cleanup();
}

void TRLayerSerializer::_updateSublayersTiming()
{
    // Cleared first, so a change that arrives during the pass raises the flag again and is not
    // lost.
    mNeedsToUpdateSublayersTiming.store(false);
    std::vector<fnd::Ref<TRLayer>> ordered;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        // Sublayers without a serial plug count as index 0, and the stable sort keeps equal
        // indexes in their present order.
        std::stable_sort(mSublayers.begin(), mSublayers.end(), [](const fnd::Ref<TRLayer>& a, const fnd::Ref<TRLayer>& b) {
            uint32_t ia = a->plugAsSerial() ? a->plugAsSerial()->index() : 0;
            uint32_t ib = b->plugAsSerial() ? b->plugAsSerial()->index() : 0;
            return ia < ib;
        });
        // Start times are set from a copy, so setTimeIn runs without the sublayers lock.
        ordered = mSublayers;
    }
    double start = 0;
    for (const fnd::Ref<TRLayer>& s : ordered) {
        s->setTimeIn(start);
        TCPlugSerial* p = s->plugAsSerial();
        // Each plug starts before the previous one ends, by that one's transition. Durations 5, 4
        // and 3 with transitions 1, 1 and 0 give starts 0, 4 and 7. A sublayer without a serial
        // plug takes up no time.
        if (p)
            start += p->fullDuration() - p->transitionDuration();
    }
}

fnd::Ref<TRLayer> TRLayerSerializer::_sublayerForTime(
    double t, double* localTime, fnd::Ref<TRLayer>* following, fnd::Ref<TRLayer>* preceding) const
{
    // The outputs are reset before any test, so every early return leaves them at 0 and null.
    if (localTime)
        *localTime = 0;
    if (following)
        *following = nullptr;
    if (preceding)
        *preceding = nullptr;
    if (!mContainer || !plug())
        return nullptr;
    auto orderedPtr = mContainer->orderedPlugs();
    if (!orderedPtr || orderedPtr->empty())
        return nullptr;
    const auto& plugs = *orderedPtr;
    const size_t n = plugs.size();
    TCPlugSerial* first = plugs.front().get();
    TCPlugSerial* last = plugs.back().get();
    const double L = loopLength();
    const double loops = plug()->numberOfLoops();
    // A fraction of a loop counts as a loop of its own: 2.5 loops give a last index of 2.
    const double lastLoopIndex = std::isfinite(loops) ? std::ceil(loops) - 1 : 0;
    double k = t >= 0 && L > 0 ? std::floor(t / L) : 0;
    if (!std::isfinite(k))
        k = 0;
    // Times past the end stay in the last loop instead of opening a new one: with L 10 and 3
    // loops, t 30 gives k 3, cut to 2, and u becomes 10. Negative times have already been given
    // loop 0.
    k = std::min(k, std::max(lastLoopIndex, 0.0));
    const bool lastLoop = L <= 0 || k >= lastLoopIndex;
    const bool firstLoop = t < L;
    const double u = L > 0 ? t - k * L : 0;

    TCPlugSerial* found = nullptr;
    double start = 0, local = 0, lastStart = 0, foundStart = 0;
    for (const auto& p : plugs) {
        local = u - start;
        if (p.get() == last)
            lastStart = start;
        // The first plug that has not run out wins, so during an overlap the outgoing one is found
        // and the incoming one is its follower. With durations 5 and 4 and a transition of 1, u
        // 4.5 still finds the first plug at local time 4.5. The loop does not stop there because
        // lastStart is needed further down.
        if (!found && local < p->fullDuration()) {
            found = p.get();
            foundStart = start;
        }
        start += p->fullDuration() - p->transitionDuration();
    }
    // Past the last plug there is no sublayer, but the local time still tells how far: with starts
    // 0 and 4 and a last duration of 4, u 10 reports 6.
    if (!found) {
        if (localTime)
            *localTime = local;
        return nullptr;
    }
    TCPlugSerial* result = found;
    TCPlugSerial* next = nullptr;
    TCPlugSerial* previous = nullptr;
    double resultLocal = u - foundStart;
    auto at = [&](int64_t index) -> TCPlugSerial* {
        return index >= 0 && size_t(index) < n ? plugs[size_t(index)].get() : nullptr;
    };
    // From the second loop on, the last plug's closing transition runs into the start of the pass,
    // so it is still the current one there. With L 7, lastStart 4 and a transition of 1, t 7.5
    // gives u 0.5 and a local time of 0.5 + 7 - 4 = 3.5 in the last plug.
    if (found == first && !firstLoop && u < last->transitionDuration()) {
        result = last;
        resultLocal = u + L - lastStart;
        next = lastLoop ? nullptr : first;
        previous = n > 1 ? plugs[n - 2].get() : last;
    } else if (found == first) {
        // A single plug follows itself until the last loop. In the first loop nothing comes before
        // the first plug.
        next = n > 1 ? plugs[1].get() : (lastLoop ? nullptr : found);
        previous = firstLoop ? nullptr : last;
    } else {
        // Neighbours are found through the plug's index, which therefore has to equal its position
        // in orderedPlugs.
        next = found == last ? (lastLoop ? nullptr : first) : at(int64_t(found->index()) + 1);
        previous = at(int64_t(found->index()) - 1);
    }
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto layerOf = [&](TCPlugSerial* p) -> fnd::Ref<TRLayer> {
        // A plug whose sublayer has not been created yet, or was deleted, yields null here, while
        // the local time is still reported.
        auto it = p ? mSublayersForPlugs.find(p) : mSublayersForPlugs.end();
        return it == mSublayersForPlugs.end() ? nullptr : fnd::Ref<TRLayer>::retain(it->second);
    };
    if (localTime)
        *localTime = resultLocal;
    if (following)
        *following = layerOf(next);
    if (preceding)
        *preceding = layerOf(previous);
    return layerOf(result);
}

// Transitions.

TRQCTransitionWrapper* TRLayerSerializer::_rebuildTransitionForSublayer(TRLayer* s)
{
    if (!s || !s->plugAsSerial())
        return nullptr;
    // The old wrapper goes even when the next test decides that no new one is needed.
    _destroyTransitionForSublayer(s);
    TCPlugSerial* p = s->plugAsSerial();
    // The last sublayer has a successor only when the container loops: with three sublayers, index
    // 2 gets a transition only if there is more than one loop.
    if (!(plug()->numberOfLoops() > 1) && !(size_t(p->index()) + 1 < sublayers().size()))
        return nullptr;
    fnd::String transitionID = p->transitionID().value_or(fnd::String());
    std::optional<fnd::String> chosenPreset;
    if (transitionID == fnd::String("Random")) {
        fnd::String presetID;
        if (auto* text = dynamic_cast<fnd::String*>(p->transitionAttributeForKey(fnd::String("PresetID")).objectPointer()))
            presetID = *text;
        TRRenderer* owner = renderer();
        auto chosen = owner ? owner->chooseTransitionIDForRandomTransitionPresetID(presetID) : std::nullopt;
        std::string path = chosen ? std::string(chosen->utf8()) : std::string();
        // The choice comes as one path, split at its last slash: "a/b/c" means transition "a/b"
        // with preset "c". Text without a slash is taken whole as the transition.
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            transitionID = fnd::String(path.substr(0, slash));
            chosenPreset = fnd::String(path.substr(slash + 1));
        } else {
            transitionID = fnd::String(path);
            chosenPreset = fnd::String();
        }
    }
    auto wrapper = TRQCTransitionWrapper::createForTavoloWithTransitionID(transitionID);
    // For a random transition the wrapper is the only place that remembers the preset;
    // _setTransitionAttributesForSublayer reads it back from there.
    if (chosenPreset)
        wrapper->setPresetID(*chosenPreset);
    TRFloatSize size = pixelSize();
    wrapper->setSize(fnd::Size { size.width, size.height });
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        // The entry has to be in the map before the attributes are set, because that method looks
        // the wrapper up by sublayer.
        mTransitionWrappers[s] = wrapper;
    }
    _setTransitionAttributesForSublayer(s);
    return wrapper.get();
}

void TRLayerSerializer::_destroyTransitionForSublayer(TRLayer* s)
{
    // The sublayers lock is never held while the tweaking lock is taken: the
    // wrapper is looked up, the graph detached, then the entry dropped.
    bool wired = false;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mTransitionWrappers.find(s);
        if (found == mTransitionWrappers.end())
            return;
        wired = found->second->parentPatch() != nullptr;
    }
    // Only a wrapper that sits in a patch needs the graph taken apart; an unattached one is simply
    // dropped.
    if (wired)
        _disconnectEverything();
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    // Erased by key, since the iterator found earlier may no longer be valid once the lock was
    // released.
    mTransitionWrappers.erase(s);
}

void TRLayerSerializer::_setTransitionAttributesForSublayer(TRLayer* s)
{
    TRQCTransitionWrapper* wrapper = transitionForSublayer(s);
    if (!wrapper || !s || !s->plugAsSerial())
        return;
    TCPlugSerial* p = s->plugAsSerial();
    auto attributes = fnd::Dictionary::createMutable();
    TRFloatSize size = pixelSize();
    const double extent[4] = { 0, 0, size.width, size.height };
    attributes->setObject(fnd::Value(ci::Vector::create(extent, 4)), fnd::Value(fnd::String(ci::kCIInputExtentKey)));
    const bool random = p->transitionID() == std::optional<fnd::String>(fnd::String("Random"));
    // A random transition keeps the preset drawn when its wrapper was built, so setting attributes
    // again does not draw another. Other transitions take the preset from the plug, and keep an
    // empty one if the attribute is missing or not a string.
    fnd::String preset;
    if (random)
        preset = wrapper->presetID();
    else if (auto* text = dynamic_cast<fnd::String*>(p->transitionAttributeForKey(fnd::String("PresetID")).objectPointer()))
        preset = *text;
    if (auto presetAttributes = TRFilterAndTransitionManager::sharedManager().attributesForTransitionID(wrapper->transitionID(), preset))
        attributes->setDictionary(*presetAttributes);
    // Written after the preset's values, so the plug's own settings win where both have a key.
    // Random transitions skip them, as they were not made for the transition drawn.
    if (!random)
        if (auto* own = dynamic_cast<fnd::Dictionary*>(
                p->transitionAttributeForKey(fnd::String("CIFilterAttributes")).objectPointer())) {
            fnd::Ref<fnd::Array> keys = own->allKeys();
            for (const fnd::Value& key : *keys)
                attributes->setObject(own->objectForKey(key), key);
        }
    // Opacity is taken from the current and next sublayers, not from the one passed in, and a
    // missing sublayer counts as not opaque. These two come last so that no preset or plug value
    // can replace them.
    attributes->setObject(fnd::Value(mCurrentSublayer ? mCurrentSublayer->isOpaque() : false),
        fnd::Value(fnd::String("sourceImageIsOpaque")));
    attributes->setObject(fnd::Value(mNextSublayer ? mNextSublayer->isOpaque() : false),
        fnd::Value(fnd::String("targetImageIsOpaque")));
    wrapper->setAttributes(attributes);
}

// Sizes, timers, audio.

void TRLayerSerializer::setPixelSize(TRFloatSize size)
{
    const TRFloatSize before = pixelSize();
    TRLayer::setPixelSize(size);
    // The size is read back after the base has set it, and that value is compared and passed on,
    // not the argument.
    TRFloatSize own = pixelSize();
    if (own.width != before.width || own.height != before.height) {
        // Pictures and buffers of the old size are of no use any more.
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        mSnapshots.clear();
        mTextureBuffers.clear();
    }
    // The wrappers are copied out so that they can be resized without holding the sublayers lock.
    std::vector<fnd::Ref<TRQCTransitionWrapper>> wrappers;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        for (auto& [layer, wrapper] : mTransitionWrappers)
            wrappers.push_back(wrapper);
    }
    for (const fnd::Ref<TRLayer>& s : sublayers())
        s->setPixelSize(own);
    for (auto& wrapper : wrappers) {
        wrapper->setSize(fnd::Size { own.width, own.height });
        // The attributes hold an extent made from the pixel size, so the ones built for the
        // earlier size are not kept.
        wrapper->setAttributes(nullptr);
    }
}

void TRLayerSerializer::setNeedsUpdateForTimerOfSublayer(TRLayer* s)
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    // Read by the render thread only otherwise; a stale current link only
    // costs one timer refresh.
    if (s && s == mCurrentSublayer) {
        if (mCurrentSublayerTimer)
            mCurrentSublayerTimer->setNeedsUpdate(true);
        if (mCurrentSublayerTimerHack)
            mCurrentSublayerTimerHack->setNeedsUpdate(true);
    }
}

void TRLayerSerializer::_queueCreateForEveryPlug()
{
    if (!mContainer)
        return;
    // Creation is only queued here; _createSublayerForPlug does the work when the command is
    // carried out.
    for (auto& p : mContainer->plugs())
        _queueLayerCommand(1, p);
}

// Tear-down.

void TRLayerSerializer::cleanup()
{
    auto teardown = beginTeardown();
    if (!teardown)
        return;
    // Sublayers go first, while the maps and the container they refer to still exist.
    deleteEverySublayer();
    {
        std::lock_guard<std::recursive_mutex> sublayersGuard(mSublayersLock);
        mTransitionWrappers.clear();
        mSnapshots.clear();
        mTextureBuffers.clear();
    }
    endAllRequests();
    TRLayer::cleanup();
    // Released last: _unobservePlug skips its removals when the container is null, so clearing it
    // before the base's cleanup could leave observers registered.
    mContainer = nullptr;
}

// Kept pictures and texture buffers.

fnd::Ref<fnd::Object> TRLayerSerializer::snapshotForSublayer(const TRLayer* s) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    // The result is a reference of its own, so the picture outlives a clearing of the map by
    // setPixelSize.
    auto found = mSnapshots.find(s);
    return found == mSnapshots.end() ? nullptr : found->second;
}

void TRLayerSerializer::setSnapshotForSublayer(const TRLayer* s, fnd::Ref<fnd::Object> snapshot)
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    // A null snapshot means forget the kept one, so the map holds no empty entries.
    if (!snapshot) {
        mSnapshots.erase(s);
        return;
    }
    // A picture may arrive after its sublayer was deleted. Keeping it would leave an entry under
    // an address that a new sublayer could later be given.
    if (std::none_of(mSublayers.begin(), mSublayers.end(), [&](const fnd::Ref<TRLayer>& x) { return x.get() == s; }))
        return;
    mSnapshots[s] = std::move(snapshot);
}

fnd::Ref<qc::TextureBuffer> TRLayerSerializer::existingTextureBufferForID(const fnd::Value& identifier) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    // The key is the identifier's description text, so two identifiers that describe themselves
    // alike share one buffer. A miss gives null and creates nothing.
    auto found = mTextureBuffers.find(identifier.description().str());
    return found == mTextureBuffers.end() ? nullptr : found->second;
}

size_t TRLayerSerializer::snapshotCount() const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    return mSnapshots.size();
}

size_t TRLayerSerializer::textureBufferCount() const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    return mTextureBuffers.size();
}

