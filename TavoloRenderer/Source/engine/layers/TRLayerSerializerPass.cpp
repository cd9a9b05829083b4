// TRLayerSerializer: the frame pass (commands, start times, selection of
// the current and next sublayers, transitions and their pictures, output
// decisions, rewiring, timers, accumulation), the post-render pass,
// preloading and the hit test.

#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"

#include "TavoloRenderer/Source/descriptions/TRFilterAndTransitionManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"

#include "fnd/Dictionary.hpp"
#include "qc/Image.hpp"

#include <algorithm>
#include <cmath>

// The precomputing question over a patch tree (declared here: its header's
// class name is taken by the engine's render-command record).
TR_EXPORT bool TRPatchNeedsPrecomputing(
    qc::Patch& patch, fnd::Object* master, const fnd::Value& sourceID, const fnd::Value& targetID);

namespace {

// Gives -1 when the value is not a dictionary or has no "subtype" entry, so that the frame pass
// can tell a missing subtype from subtype 0 and go on to the preset's attributes. A fractional
// number is cut to its whole part.
int trSubtypeOf(const fnd::Value& dictionary)
{
    auto* attributes = dynamic_cast<fnd::Dictionary*>(dictionary.objectPointer());
    if (!attributes)
        return -1;
    fnd::Value subtype = attributes->objectForKey(fnd::String("subtype"));
    return subtype ? int(subtype.doubleValue()) : -1;
}

// A "PresetID" that is missing or is not a string gives an empty string. The plug must not be
// null.
fnd::String trPresetOf(TCPlugSerial* p)
{
    if (auto* text = dynamic_cast<fnd::String*>(p->transitionAttributeForKey(fnd::String("PresetID")).objectPointer()))
        return *text;
    return {};
}

} // namespace

// Empties the layer's command queue. Each command is first offered to carryOutSublayerCommand; of
// those it declines, kind 5 is handled here by clearing the attributes of the plug's transition
// wrapper. This must run before step 11 of the frame pass, which takes null attributes as the sign
// to set them again or, for "Random", to rebuild the wrapper.
void TRLayerSerializer::carryOutCommands(qc::OpenGLContext* context)
{
    for (const TRLayerCommand& command : _takeLayerCommands()) {
        if (carryOutSublayerCommand(command, context) || command.kind != 5)
            continue;
        if (auto* p = dynamic_cast<TCPlug*>(command.object.get()))
            if (fnd::Ref<TRLayer> s = sublayerForPlug(p))
                if (TRQCTransitionWrapper* wrapper = transitionForSublayer(s.get()))
                    wrapper->setAttributes(nullptr);
    }
}

// Hands out a sublayer's snapshot while its "timeStamp" metadata still equals the sublayer's own
// stamp. A picture stamped 12 for a sublayer now at 13 is stale and gives null, as does a picture
// without a numeric stamp. setPrecomputedImage writes that stamp.
fnd::Ref<qc::Image> TRLayerSerializer::keptPictureOf(const TRLayer* s) const
{
    auto image = fnd::dynamicRefCast<qc::Image>(snapshotForSublayer(s));
    if (!image)
        return nullptr; // none, or a placeholder while one is made
    const fnd::Value stamp = image->metadataForKey("timeStamp");
    if (!stamp.isNumber() || stamp.doubleValue() != s->timeStamp())
        return nullptr;
    return image;
}

// Treats each side of the transition alike: a picture already on its way makes the side not ready;
// a picture the wrapper holds with the sublayer's present stamp is left alone; a matching snapshot
// is handed over if useSnapshots allows it; otherwise a new one is requested. A side whose picture
// is not needed stays ready, and so does the target side when there is no following sublayer.
void TRLayerSerializer::requestTransitionImages(TRQCTransitionWrapper* W, TRLayer* current, TRLayer* following,
    qc::OpenGLContext* context, bool useSnapshots, bool& sourceReady, bool& targetReady)
{
    sourceReady = true;
    targetReady = true;
    TCPlugSerial* cp = current->plugAsSerial();
    if (W->needsSourceLayerImageForPrecomputing()) {
        // A stamp of 0 never counts as a match, even when the wrapper's stamp is also 0.
        const bool stamped = current->timeStamp() != 0 && current->timeStamp() == W->sourceLayerImageTimeStamp();
        fnd::Ref<qc::Image> kept = W->waitingForSourceLayerImage() || stamped || !useSnapshots ? nullptr : keptPictureOf(current);
        if (W->waitingForSourceLayerImage())
            sourceReady = false;
        else if (kept)
            W->setSourceLayerImage(std::move(kept));
        else if (!stamped) {
            sourceReady = false;
            // The source is pictured at the moment its transition begins: a full duration of 5
            // with a transition of 1 gives time 4. Without a serial plug the time is 0.
            setSourceLayerImageOfTransition(W, current, cp ? cp->fullDuration() - cp->transitionDuration() : 0, context, nullptr);
            W->setWaitingForSourceLayerImage(true);
        }
    }
    if (W->needsTargetLayerImageForPrecomputing() && following) {
        const bool stamped = following->timeStamp() != 0 && following->timeStamp() == W->targetLayerImageTimeStamp();
        fnd::Ref<qc::Image> kept = W->waitingForTargetLayerImage() || stamped || !useSnapshots ? nullptr : keptPictureOf(following);
        if (W->waitingForTargetLayerImage())
            targetReady = false;
        else if (kept)
            W->setTargetLayerImage(std::move(kept));
        else if (!stamped) {
            targetReady = false;
            // The target is pictured at the moment the transition ends, in its own time: after a
            // transition of 1, the following sublayer stands at 1.
            setTargetLayerImageOfTransition(W, following, cp ? cp->transitionDuration() : 0, context, nullptr);
            W->setWaitingForTargetLayerImage(true);
        }
    }
}

// Starts the transition's own precomputation at most once: a wrapper that is under way or done is
// left alone, and one with nothing to precompute is marked done at once. Both pictures must be
// ready first, so the frame pass and preloading call requestTransitionImages just before this.
void TRLayerSerializer::precomputeIfReady(
    TRQCTransitionWrapper* W, TRLayer* current, TRLayer* following, bool sourceReady, bool targetReady)
{
    if (W->isPrecomputing() || W->isPrecomputed() || !sourceReady || !targetReady)
        return;
    // The sublayers' addresses serve as their identifiers; textureBufferForID compares keys
    // spelled from the same addresses.
    const fnd::Value sourceID(int64_t(reinterpret_cast<intptr_t>(current)));
    const fnd::Value targetID(int64_t(reinterpret_cast<intptr_t>(following)));
    if (!TRPatchNeedsPrecomputing(*W, static_cast<TRLayer*>(this), sourceID, targetID)) {
        W->setIsPrecomputed(true);
        return;
    }
    // Set before the request is queued, so that later passes do not queue a second one.
    // patchForPrecomputingObject takes it back if the request is withdrawn, and
    // setPrecomputedImage when it has finished.
    W->setIsPrecomputing(true);
    auto userData = fnd::Dictionary::createMutable();
    userData->setObject(fnd::Value(fnd::String("transition")), fnd::Value(fnd::String("kind")));
    userData->setObject(sourceID, fnd::Value(fnd::String("sourceID")));
    userData->setObject(targetID, fnd::Value(fnd::String("targetID")));
    precomputeTransition(W, userData);
}

// One frame of the serializer. It picks at most two visible sublayers, current and next, and
// prerenders the others while doing so. It then prepares the transition, decides how both are
// output, cuts the links if the wiring has to change, prerenders the two, links them again, and
// last updates timers and accumulated pictures. The steps depend on this order, since each reads
// state left by those before it.
void TRLayerSerializer::prerenderInContext(qc::OpenGLContext* context, double t)
{
    if (!plug())
        return;
    // 1.
    const bool wasPreactivated = isPreactivated();
    // The base pass runs first because it may change this layer's own preactivation, which is
    // compared before and after. A layer that has just been deactivated still goes on, so that its
    // sublayers are given the far future time and deactivate too.
    TRLayer::prerenderInContext(context, t);
    const bool preactivated = isPreactivated();
    if (!preactivated && !wasPreactivated)
        return;
    const double L = loopLength();
    // Time within the current loop: with a loop length of 8, t = 9.5 in loop 1 gives 1.5. A loop
    // length of 0 gives 0.
    const double u = L > 0 ? t - currentLoopIndex() * L : 0.0;
    const double loops = plug()->numberOfLoops();
    // A fractional loop count is rounded up: with 2.5 loops, index 2 is the last.
    const bool lastLoop = L <= 0 || !std::isfinite(loops) || currentLoopIndex() >= std::ceil(loops) - 1;

    // 2. The clear's colour from the nearest coloured parallel ancestor (the
    // clear belongs to the graph: under the tweaking lock).
    auto clearLock = isActivated() ? tweakingLock() : nullptr;
    std::unique_lock<std::recursive_mutex> clearGuard;
    if (clearLock)
        clearGuard = std::unique_lock<std::recursive_mutex>(*clearLock);
    if (isActivated() && mClear) {
        // The search goes upwards and stops at the first parallel ancestor whose container has a
        // colour. If none has one, the clear is fully transparent.
        std::optional<TCColor> color;
        for (TRLayer* up = superlayerLayer(); up && !color; up = up->superlayerLayer())
            if (auto* parallel = dynamic_cast<TRLayerParallelizer*>(up))
                if (parallel->container())
                    color = parallel->container()->backgroundColor();
        qc::Color c = color ? qc::Color { float(color->red), float(color->green), float(color->blue), float(color->alpha) }
                            : qc::Color { 0, 0, 0, 0 };
        if (qc::Port* port = mClear->portForKey("inputColor"))
            port->setColorValue(c);
    }
    if (clearGuard.owns_lock())
        clearGuard.unlock();
    // 3, 4.
    carryOutCommands(context);
    if (t < plug()->fullDuration() && mNeedsToUpdateSublayersTiming.load())
        _updateSublayersTiming();

    // 5. Selection.
    const std::vector<fnd::Ref<TRLayer>> all = sublayers();
    TRLayer* first = all.empty() ? nullptr : all.front().get();
    TRLayer* last = all.empty() ? nullptr : all.back().get();
    TRLayer* previousCurrent = mCurrentSublayer;
    TRLayer* previousNext = mNextSublayer;
    TRLayer* current = nullptr;
    TRLayer* next = nullptr;
    double currentTime = 0, nextTime = 0;
    bool roleChange = false;
    std::vector<std::pair<TRLayer*, double>> visible;
    for (const fnd::Ref<TRLayer>& ref : all) {
        TRLayer* s = ref.get();
        double a = preactivated ? u - s->timeIn() : kTRLayerFarFutureTime;
        // After the first loop, a sublayer that has not started in this loop may still be running
        // out from the last one. With a loop length of 8 and a start at 4, u = 0.5 gives a = -3.5
        // and b = 4.5; b is used if the sublayer is active then, or if only b lies in its
        // preactivation range.
        if (a < 0 && t >= L && L > 0) {
            double b = a + L;
            if (s->isActivatedAtTime(b))
                a = b;
            else if (!s->isPreactivatedAtTime(a) && s->isPreactivatedAtTime(b))
                a = b;
        } else if (!s->isActivatedAtTime(a) && !lastLoop && L > 0) {
            // The other direction: near the end of a loop that is not the last, an inactive
            // sublayer may already be due for the next one. With a loop length of 8 and a start at
            // 0, u = 7.9 gives c = -0.1, which is used if the sublayer should be preactivated
            // then.
            double c = a - L;
            if (s->isPreactivatedAtTime(c))
                a = c;
        }
        if (s->isActivatedAtTime(a)) {
            if (!current) {
                current = s;
                currentTime = a;
            } else if (s == last && current == first) {
                // First and last are both active, which has two causes. If the last sublayer
                // directly follows the first and is still within the first's transition, it is the
                // next one. Otherwise the loop is wrapping round, and the roles are swapped. With
                // two sublayers and a transition of 1, a = 0.5 means first to last, while a = 4.5
                // means last to first.
                TCPlugSerial* lp = last->plugAsSerial();
                TCPlugSerial* fp = first->plugAsSerial();
                if (lp && fp && lp->index() <= 1 && a <= fp->transitionDuration()) {
                    next = s;
                    nextTime = a;
                } else {
                    next = first;
                    nextTime = currentTime;
                    current = last;
                    currentTime = a;
                }
            } else {
                next = s;
                nextTime = a;
            }
            visible.push_back({ s, a });
        } else {
            if (s == previousCurrent || s == previousNext) {
                // A sublayer that has just lost its role is taken out of the graph before its own
                // prerender below, which may deactivate it.
                if (auto lock = tweakingLock()) {
                    std::lock_guard<std::recursive_mutex> guard(*lock);
                    detachMacro(s);
                }
                roleChange = true;
            }
            const bool sWasPreactivated = s->isPreactivated();
            // Only inactive sublayers are prerendered in this loop. The visible ones wait until
            // step 16, after the links that no longer hold have been cut.
            s->prerenderInContext(context, a);
            if (sWasPreactivated && !s->isPreactivated()) {
                _unobserveSublayerOnPostdeactivate(*s);
                // Clearing the attributes makes step 11 set them afresh when this sublayer becomes
                // current again.
                if (TRQCTransitionWrapper* wrapper = transitionForSublayer(s))
                    wrapper->setAttributes(nullptr);
            } else if (!sWasPreactivated && s->isPreactivated()) {
                _observeSublayerOnPreactivate(*s);
            }
        }
    }
    // 6.
    if ((previousCurrent && previousCurrent == next) || (previousNext && previousNext == current))
        roleChange = true;
    // 7. The outgoing "Shatter3D" is dropped (the system-version test of the
    // original always passes here).
    if (current != previousCurrent && previousCurrent && previousCurrent->plugAsSerial()
        && previousCurrent->plugAsSerial()->transitionID() == std::optional<fnd::String>(fnd::String("Shatter3D"))
        && transitionForSublayer(previousCurrent))
        _destroyTransitionForSublayer(previousCurrent);
    // 8.
    // Written under the tweaking lock (a layer operation rewiring this
    // layer reads them) and the sublayers lock (model threads read them).
    if (auto lock = tweakingLock()) {
        std::lock_guard<std::recursive_mutex> tweak(*lock);
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        mCurrentSublayer = current;
        mNextSublayer = next;
    }
    TRLayer* following = next;
    // Outside a transition the following sublayer is the one after current, wrapping at the end:
    // for A, B, C with C current it is A. Its pictures can thus be prepared before the transition
    // starts. A lone sublayer has none.
    if (!following && current && all.size() >= 2) {
        auto it = std::find_if(all.begin(), all.end(), [&](const fnd::Ref<TRLayer>& x) { return x.get() == current; });
        following = (it + 1 == all.end()) ? all.front().get() : (it + 1)->get();
    }
    // 9.
    if (roleChange)
        if (TRRenderer* owner = renderer())
            owner->queueRenderCommandFrameBarrier();
    // 10.
    if (!current)
        return;
    // Observation has to begin before step 16 prerenders the sublayer, because its preactivation
    // happens there.
    if (!current->isPreactivated())
        _observeSublayerOnPreactivate(*current);
    if (next && !next->isPreactivated())
        _observeSublayerOnPreactivate(*next);

    // 11. The current sublayer's transition.
    TCPlugSerial* cp = current->plugAsSerial();
    // Keeps the wrapper in step with the plug: no transition means no wrapper, and a missing
    // wrapper or a changed identifier means a new one. "Random" is not compared by identifier; it
    // is rebuilt on a role change or after its attributes were cleared, and otherwise kept from
    // frame to frame.
    std::optional<fnd::String> id = cp ? cp->transitionID() : std::nullopt;
    TRQCTransitionWrapper* W = transitionForSublayer(current);
    if (!id) {
        _destroyTransitionForSublayer(current);
        W = nullptr;
    } else if (!W) {
        W = _rebuildTransitionForSublayer(current);
    } else if (*id != fnd::String("Random") && W->transitionID() != *id) {
        W = _rebuildTransitionForSublayer(current);
    } else if (*id == fnd::String("Random")) {
        if (roleChange || !W->attributes())
            W = _rebuildTransitionForSublayer(current);
    } else if (!W->attributes()) {
        _setTransitionAttributesForSublayer(current);
    }
    // 12, 13.
    if (W) {
        bool sourceReady = true, targetReady = true;
        requestTransitionImages(W, current, following, context, true, sourceReady, targetReady);
        precomputeIfReady(W, current, following, sourceReady, targetReady);
    }
    // 14. Output decisions.
    auto& manager = TRFilterAndTransitionManager::sharedManager();
    const fnd::String wid = W ? W->transitionID() : fnd::String();
    // During a transition the transition decides whether glidezoom may be deferred, and without a
    // wrapper it may not. With a single visible sublayer this layer's own setting is passed on.
    const bool okToDefer = next ? (W && manager.canHandleGlidezoomForTransitionID(wid)) : okToDeferGlidezoom();
    const int64_t type = W ? manager.typeForTransitionID(wid) : 0;
    const bool imageTransition = next && type != 0;
    bool needSourceOpaque = false, needTargetOpaque = false;
    if (!imageTransition && cp) {
        // The plug's own attributes come first, then those of its preset, then subtype 0, so the
        // two opacity questions below never see -1.
        int subtype = trSubtypeOf(cp->transitionAttributeForKey(fnd::String("CIFilterAttributes")));
        if (subtype < 0 && W)
            if (auto preset = manager.attributesForTransitionID(wid, trPresetOf(cp)))
                subtype = trSubtypeOf(fnd::Value(preset));
        subtype = std::max(subtype, 0);
        needSourceOpaque = TRFilterAndTransitionManager::needsSourceLayerToBeOpaqueForSimple3DTransitionSubtype(subtype);
        needTargetOpaque = TRFilterAndTransitionManager::needsTargetLayerToBeOpaqueForSimple3DTransitionSubtype(subtype);
    }
    // An image transition forces both sublayers to 2D. A simple 3D one forces a side only if its
    // subtype needs that side opaque and the sublayer is not.
    current->setForceOutputTo2D(imageTransition || (needSourceOpaque && !current->isOpaque()));
    current->setOkToDeferGlidezoom(okToDefer);
    if (next) {
        next->setForceOutputTo2D(imageTransition || (needTargetOpaque && !next->isOpaque()));
        next->setOkToDeferGlidezoom(okToDefer);
    }
    // 15. Rewire decision.
    auto parentless = [](TRLayer* s) { return !s->qcLayer() || !s->qcLayer()->parentPatch(); };
    // Asked after the force flags are set, so that the answers belong to this frame. They are
    // compared with those of the previous frame, and a change between 2D and 3D is enough to
    // rewire, as is a sublayer whose macro has no parent patch.
    const bool current3D = current->outputsIn3D();
    const bool next3D = next && next->outputsIn3D();
    const bool relink = roleChange || parentless(current) || (next && parentless(next))
        || current3D != mCurrentSublayerIs3D || (next && next3D != mNextSublayerIs3D);
    mCurrentSublayerIs3D = current3D;
    mNextSublayerIs3D = next3D;
    if (relink)
        _disconnectEverything();
    // 16.
    const bool currentWasActivated = current->isActivated();
    current->prerenderInContext(context, currentTime);
    if (next)
        next->prerenderInContext(context, nextTime);
    // 17.
    if (relink && lockFunctionalQCLayer()) {
        _reconnectEverything();
        if (next)
            _setTransitionAttributesForSublayer(current);
        unlockQCLayer();
    }
    // 18. Timers.
    TRQCSerialSublayerTimer* timers[] = { mCurrentSublayerTimer.get(), mCurrentSublayerTimerHack };
    if (mCurrentSublayerTimer
        && (!currentWasActivated || roleChange || mCurrentSublayerTimer->needsUpdate())) {
        for (TRQCSerialSublayerTimer* timer : timers)
            if (timer) {
                timer->setPlug(cp);
                if (timer->isRendering())
                    timer->setNeedsExecution();
            }
    }
    // Contents stand still only while a transition is actually running; with one visible sublayer
    // this is false.
    const bool noMotion = next && W && manager.noContentsMotionForTransitionID(wid);
    for (TRQCSerialSublayerTimer* timer : timers) {
        if (!timer)
            continue;
        timer->setCurrentSublayerStartTime(current->timeIn());
        timer->setTransitionNoContentsMotion(noMotion);
        timer->setLayerContainerDuration(L);
        timer->setCurrentSublayerIsOpaque(current->isOpaque());
        if (next)
            timer->setNextSublayerIsOpaque(next->isOpaque());
    }
    // 19. Accumulation.
    for (TRLayer* s : { current, following }) {
        if (!s || (s == following && s == current))
            continue;
        const double a = preactivated ? u - s->timeIn() : kTRLayerFarFutureTime;
        // The first sublayer has no predecessor in loop 0, so there is nothing to accumulate from.
        // In later loops it takes over from the last one.
        if (!s->isPreactivatedAtTime(a) || (s == first && currentLoopIndex() == 0) || !s->supportsAccumulation()
            || s->waitingForAccumulatedImage())
            continue;
        TRLayer* prev = s == first ? last : nullptr;
        if (!prev)
            for (size_t i = 1; i < all.size(); ++i)
                if (all[i].get() == s)
                    prev = all[i - 1].get();
        if (auto kept = prev ? keptPictureOf(prev) : nullptr) {
            s->setAccumulatedImage(std::move(kept));
            continue;
        }
        // The predecessor is itself waiting for the picture beneath it, so a picture made of it
        // now would be incomplete. A later pass asks again.
        if (prev && prev->isEffectLayer() && prev->waitingForAccumulatedImage())
            continue;
        // Set before the call, because setAccumulatedImageOfSublayer clears the flag again when
        // there is nothing to render or no twin can be made. In the other order the sublayer would
        // wait for ever.
        s->setWaitingForAccumulatedImage(true);
        setAccumulatedImageOfSublayer(s, context, nullptr);
    }
}

// Goes to the sublayers whether or not they are visible, each at its own time in the current loop.
// With a loop length of 8, t = 9.5 in loop 1 and a start at 4, the sublayer gets -2.5.
void TRLayerSerializer::postrenderInContext(qc::OpenGLContext* context, double t)
{
    if (!plug())
        return;
    const double L = loopLength();
    const double u = L > 0 ? t - currentLoopIndex() * L : 0.0;
    for (const fnd::Ref<TRLayer>& s : sublayers())
        s->postrenderInContext(context, u - s->timeIn());
}

// Preloading. F's preload time is its own time at t: c − (C's full duration
// − C's transition duration), raised to 0 when negative.

namespace {
// With a full duration of 5 and a transition of 1, c = 4.5 gives 0.5, while c = 2 gives -2 and is
// raised to 0. Without a serial plug the result is 0.
double trFollowingPreloadTime(TRLayer& current, double c)
{
    TCPlugSerial* cp = current.plugAsSerial();
    double time = cp ? c - (cp->fullDuration() - cp->transitionDuration()) : 0.0;
    return time < 0 ? 0.0 : time;
}
// Whether the sublayer's plug names a transition, the condition on which the
// frame pass keeps a wrapper for it.
bool trHasTransition(const TRLayer& sublayer)
{
    const TCPlugSerial* p = sublayer.plugAsSerial();
    return p && p->transitionID().has_value();
}

} // namespace

// Asks, without starting anything, for what preloadForTime provides: the sublayer at t, the one
// following it, their accumulated pictures, and the pictures the transition needs. The two methods
// must use the same times and stamp comparisons, or preloading would never be seen as finished.
// Whether the transition's own precomputation has ended is not asked.
bool TRLayerSerializer::isPreloadedForTime(double t) const
{
    if (!TRLayer::isPreloadedForTime(t))
        return false;
    double c = 0;
    fnd::Ref<TRLayer> F, P;
    fnd::Ref<TRLayer> C = _sublayerForTime(t, &c, &F, &P);
    if (!C)
        return true;
    if (!C->isPreloadedForTime(c))
        return false;
    // An accumulated picture counts only if it carries the present stamp of the sublayer before
    // it; without such a sublayer the answer is no.
    if (C->supportsAccumulation() && !(P && C->accumulatedImageTimeStamp() == P->timeStamp()))
        return false;
    if (!F)
        return true;
    if (!F->isPreloadedForTime(trFollowingPreloadTime(*C, c)))
        return false;
    if (F->supportsAccumulation() && F->accumulatedImageTimeStamp() != C->timeStamp())
        return false;
    // A plug without a transition never gets a wrapper (the frame pass
    // destroys any): there is nothing more to wait for.
    if (!trHasTransition(*C))
        return true;
    TRQCTransitionWrapper* W = transitionForSublayer(C.get());
    if (!W)
        return false;
    // The source picture must have arrived and match the sublayer's present stamp. A stamp of 0
    // counts as no picture.
    if (W->needsSourceLayerImageForPrecomputing()
        && (W->waitingForSourceLayerImage() || C->timeStamp() == 0 || C->timeStamp() != W->sourceLayerImageTimeStamp()))
        return false;
    if (W->needsTargetLayerImageForPrecomputing()
        && (W->waitingForTargetLayerImage() || F->timeStamp() == 0 || F->timeStamp() != W->targetLayerImageTimeStamp()))
        return false;
    return true;
}

// Starts whatever isPreloadedForTime would find missing. Most of it finishes later through render
// commands, so callers ask again rather than take this call's return as completion.
void TRLayerSerializer::preloadForTime(double t, qc::OpenGLContext* context)
{
    TRLayer::preloadForTime(t, context);
    double c = 0;
    fnd::Ref<TRLayer> F, P;
    fnd::Ref<TRLayer> C = _sublayerForTime(t, &c, &F, &P);
    if (!C)
        return;
    if (!C->isPreloadedForTime(c))
        C->preloadForTime(c, context);
    if (C->supportsAccumulation() && !(P && C->accumulatedImageTimeStamp() == P->timeStamp()))
        setAccumulatedImageOfSublayer(C.get(), context, nullptr);
    if (F) {
        const double f = trFollowingPreloadTime(*C, c);
        if (!F->isPreloadedForTime(f))
            F->preloadForTime(f, context);
        if (F->supportsAccumulation() && F->accumulatedImageTimeStamp() != C->timeStamp())
            setAccumulatedImageOfSublayer(F.get(), context, nullptr);
    }
    if (!trHasTransition(*C))
        return;
    TRQCTransitionWrapper* W = transitionForSublayer(C.get());
    if (!W)
        W = _rebuildTransitionForSublayer(C.get());
    if (!W)
        return;
    bool sourceReady = true, targetReady = true;
    // Kept snapshots are not used here: a picture the wrapper lacks is made anew through a twin.
    requestTransitionImages(W, C.get(), F.get(), context, false, sourceReady, targetReady);
    precomputeIfReady(W, C.get(), F.get(), sourceReady, targetReady);
}

// Hit test.

fnd::Ref<TRLayer> TRLayerSerializer::sublayerHitAtPoint(
    TRFloatPoint point, double t, bool onlyIfHitElement, TRFloatPoint* localPoint, double* localTime) const
{
    if (localPoint)
        *localPoint = {};
    if (localTime)
        *localTime = 0;
    if (!plug())
        return nullptr;
    const double L = loopLength();
    const double u = L > 0 ? t - currentLoopIndex() * L : 0.0;
    double previousTransition = 0;
    TRLayer* hit = nullptr;
    const std::vector<fnd::Ref<TRLayer>> all = sublayers();
    for (const fnd::Ref<TRLayer>& s : all) {
        TCPlugSerial* p = s->plugAsSerial();
        if (!p)
            continue;
        // The window leaves out the transitions at both ends. With a full duration of 5 and a
        // transition of 1, a sublayer starting at 0 is hit until 4.001, and the next, starting at
        // 4, is hit from 5 on. Without a transition the window runs to the full duration.
        const double start = s->timeIn() + previousTransition;
        const double end = s->timeIn() + p->fullDuration() - std::max(0.0, p->transitionDuration() - 0.001);
        previousTransition = p->transitionDuration();
        if (start <= u && u < end) {
            hit = s.get();
            break;
        }
    }
    if (!hit)
        return nullptr;
    fnd::Ref<TRLayer> result;
    TRFloatPoint resultPoint = point;
    double resultTime = u - hit->timeIn();
    // An effect layer is the end of the search, and its element is tested only if the caller asks
    // for that. A container searches its own sublayers and replaces the point and time with those
    // of the layer it finds.
    if (hit->isEffectLayer()) {
        if (!onlyIfHitElement || hit->elementHitAtPoint(point, nullptr, nullptr))
            result = fnd::Ref<TRLayer>::retain(hit);
    } else {
        result = hit->sublayerHitAtPoint(point, u - hit->timeIn(), onlyIfHitElement, &resultPoint, &resultTime);
    }
    if (result) {
        if (localPoint)
            *localPoint = resultPoint;
        if (localTime)
            *localTime = resultTime;
    }
    return result;
}
