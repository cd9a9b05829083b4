// TRLayerParallelizer: creation, observation, the frame pass, preloading,
// audio, opacity, hit tests and tear-down. The graph forms and the wiring of
// sublayers are in TRLayerParallelizerGraph.cpp.

#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCParallelSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/ClassInfo.hpp"

#include <climits>
#include <cmath>

// Plays the plugs of a container side by side as child layers, each with its own start time, size
// and z index. prerenderInContext turns the incoming time into a time within the current loop,
// carries out queued commands, applies the background colour, then runs each child at that time
// minus its start and connects or disconnects it as it becomes active or inactive. mRecords keeps
// the state of each child (timer, sprite, connected and observing flags) beside the base's list
// and map, under the same lock. Observer callbacks leave the graph alone: they set flags or queue
// commands for a later pass.
FND_DEFINE_CLASS(TRLayerParallelizer)

namespace {

// Contexts telling the registrations on a sublayer apart from this layer's.
int gTRSublayerContext = 0;
// Only the addresses of these two are used, for comparison; their values are never read. This one
// marks registrations that last only while a sublayer is preactivated.
int gTRSublayerPreactivatedContext = 0;

bool trColorIsClear(const std::optional<TCColor>& color)
{
    // The negated comparison makes a NaN alpha count as clear, along with a missing, zero or
    // negative one.
    return !color || !(color->alpha > 0);
}

float trRoundedHalfSize(double normalised, float parent)
{
    // A normalised size of 2 spans the whole parent: 2 in a parent of 1920 gives 1920, and 0.75 in
    // a parent of 101 gives 37.875, rounded to 38.
    double value = std::round(0.5 * normalised * double(parent));
    // NaN, infinite and negative results become 0, and the cap below bounds huge ones, so callers
    // get a finite size of zero or more.
    if (!std::isfinite(value) || value < 0)
        return 0;
    return float(std::min(value, 1e9));
}

} // namespace

fnd::Ref<TRLayer> TRCreateParallelizerTopLayer(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    return TRLayerParallelizer::create(plug, parameters, superlayer);
}

TRLayerParallelizer::TRLayerParallelizer() = default;

TRLayerParallelizer::~TRLayerParallelizer()
{
    TRLayerParallelizer::cleanup();
}

fnd::Ref<TRLayerParallelizer> TRLayerParallelizer::create(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    return initialised(fnd::Ref<TRLayerParallelizer>::adopt(new TRLayerParallelizer()), plug, parameters, superlayer);
}

bool TRLayerParallelizer::initWithPlugAndParameters(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    // Stored before the base runs, because the group's creation asks groupContainer() and
    // registers observers on it. A plug without a container, or in one of another type, makes the
    // creation fail.
    mContainer = fnd::dynamicRefCast<TCContainerParallelizer>(plug.container());
    if (!mContainer || !TRLayerGroup::initWithPlugAndParameters(plug, parameters, superlayer))
        return false;
    // Runs the colour handler once by hand, so a container that starts with a visible colour is
    // compared with the stored state just as after a later change.
    observeValueForKeyPath("backgroundColor", *mContainer, nullptr, nullptr);
    return true;
}

std::string TRLayerParallelizer::identityKey(const void* object)
{
    return TRIdentityKey(object);
}

TCContainer* TRLayerParallelizer::groupContainer() const { return mContainer.get(); }

// Sublayer look-ups.

TRQCCroppingSprite* TRLayerParallelizer::spriteForSublayer(const TRLayer* sublayer) const
{
    // The pointer returned is borrowed: the record keeps the sprite alive only until it is erased
    // or given another one, and the lock ends with this call.
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto found = mRecords.find(sublayer);
    return found == mRecords.end() ? nullptr : found->second.sprite.get();
}

bool TRLayerParallelizer::isSublayerConnected(const TRLayer* sublayer) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto found = mRecords.find(sublayer);
    return found != mRecords.end() && found->second.connected;
}

TRQCParallelSublayerTimer* TRLayerParallelizer::timerForSublayer(const TRLayer* sublayer) const
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto found = mRecords.find(sublayer);
    return found == mRecords.end() ? nullptr : found->second.timer.get();
}

// Observation.

void TRLayerParallelizer::_observePlug()
{
    TRLayer::_observePlug();
    // The exchange sets the flag and tests its former value, so a second call adds no second
    // observer. Both values are requested because plugsDidChange reads the old one for removals
    // and the new one for insertions.
    if (mContainer && !std::exchange(mObservingContainer, true))
        mContainer->addObserver(*this, "plugs", fnd::ObservingOptions::New | fnd::ObservingOptions::Old);
}

void TRLayerParallelizer::_unobservePlug()
{
    // Removes only what was registered, so this can be called repeatedly or without an earlier
    // _observePlug.
    if (mContainer && std::exchange(mObservingContainer, false))
        mContainer->removeObserver(*this, "plugs");
    TRLayer::_unobservePlug();
}

void TRLayerParallelizer::_observePlugOnPreactivate()
{
    TRLayer::_observePlugOnPreactivate();
    if (!mContainer || std::exchange(mObservingContainerOnPreactivate, true))
        return;
    // No values are requested, since the handler reads the current colour from the container
    // itself.
    mContainer->addObserver(*this, "backgroundColor", fnd::ObservingOptions::None);
    _observeContainerPlaylist(mContainer.get());
}

void TRLayerParallelizer::_unobservePlugOnPostdeactivate()
{
    if (mContainer && std::exchange(mObservingContainerOnPreactivate, false)) {
        mContainer->removeObserver(*this, "backgroundColor");
        _unobserveContainerPlaylist(mContainer.get());
    }
    TRLayer::_unobservePlugOnPostdeactivate();
}

// The sublayer's "plugAsParallel.container" is observed as its plug's
// "container" (the plug view is fixed for the layer's life).
void TRLayerParallelizer::_observeSublayer(TRLayer& sublayer)
{
    // A read-only layer never watches its children's containers; _unobserveSublayer makes the same
    // test, which keeps adding and removing paired.
    if (isReadonly() || !sublayer.plugAsParallel())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&sublayer);
        if (found == mRecords.end() || std::exchange(found->second.observing, true))
            return;
    }
    // The flag was claimed under the sublayers lock, but the registration happens after its
    // release, so the observing machinery never runs with that lock held by this method.
    sublayer.plugAsParallel()->addObserver(*this, "container", fnd::ObservingOptions::None, &gTRSublayerContext);
}

void TRLayerParallelizer::_unobserveSublayer(TRLayer& sublayer)
{
    // A marked sublayer lost this observer in scheduleSublayerDeletionForPlug, just before it was
    // marked, so there is nothing left to remove.
    if (isReadonly() || sublayer.isScheduledForDestruction() || !sublayer.plugAsParallel())
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&sublayer);
        if (found == mRecords.end() || !std::exchange(found->second.observing, false))
            return;
    }
    sublayer.plugAsParallel()->removeObserver(*this, "container", &gTRSublayerContext);
}

void TRLayerParallelizer::_observeSublayerOnPreactivate(TRLayer& sublayer)
{
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&sublayer);
        if (found == mRecords.end() || std::exchange(found->second.observingOnPreactivate, true))
            return;
    }
    sublayer.addObserver(*this, "timeStamp", fnd::ObservingOptions::None, &gTRSublayerPreactivatedContext);
    // The z index is watched only when this layer is not read-only; the matching removal repeats
    // the condition, and changing one alone would unbalance them.
    if (!isReadonly() && sublayer.plugAsParallel())
        sublayer.plugAsParallel()->addObserver(
            *this, "zIndex", fnd::ObservingOptions::None, &gTRSublayerPreactivatedContext);
}

void TRLayerParallelizer::_unobserveSublayerOnPostdeactivate(TRLayer& sublayer)
{
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&sublayer);
        if (found == mRecords.end() || !std::exchange(found->second.observingOnPreactivate, false))
            return;
    }
    sublayer.removeObserver(*this, "timeStamp", &gTRSublayerPreactivatedContext);
    if (!isReadonly() && sublayer.plugAsParallel())
        sublayer.plugAsParallel()->removeObserver(*this, "zIndex", &gTRSublayerPreactivatedContext);
}

void TRLayerParallelizer::_queueCreateForEveryPlug()
{
    if (!mContainer)
        return;
    // Plugs that already have a live sublayer are queued as well; their commands come to nothing
    // in makeSublayerForPlug.
    for (auto& plug : mContainer->plugs())
        _queueLayerCommand(1, plug);
}

// Sorts notifications by context pointer for sublayers and by object identity for the container,
// so equal key paths from elsewhere are not mistaken for them. For the background only a switch
// between clear and visible sets the update flag; a change from one visible colour to another is
// found by prerenderInContext, which compares whole colours.
void TRLayerParallelizer::observeValueForKeyPath(
    std::string_view keyPath, fnd::Object& object, const fnd::Change* change, void* context)
{
    bool common = false;
    if (context == &gTRSublayerContext && keyPath == "container") {
        // The sublayer may have been deleted since the notification was sent, and its plug may be
        // gone too; either way nothing is replaced.
        if (TRLayer* sublayer = sublayerOfObservedPlug(object))
            if (TCPlug* plug = sublayer->plug())
                replaceSublayerForPlug(*plug);
        common = true;
    } else if (context == &gTRSublayerPreactivatedContext && keyPath == "zIndex") {
        // Only a flag: the reordering itself waits for the end of a pass in which this layer is
        // activated.
        mNeedsToUpdateSublayersOrdering.store(true);
        common = true;
    } else if (context == &gTRSublayerPreactivatedContext && keyPath == "timeStamp") {
        common = true;
    } else if (keyPath == "plugs" && &object == mContainer.get()) {
        plugsDidChange(change);
        common = true;
    } else if (keyPath == "backgroundColor" && &object == mContainer.get()) {
        // The stored colour belongs to the render thread; its clearness is
        // mirrored in an atomic for this comparison.
        if (trColorIsClear(mContainer->backgroundColor()) != mStoredColorIsClear.load())
            mNeedsToUpdateLayer.store(true);
        common = true;
    }
    if (common)
        commonObservationStep();
    // The base is told in every case, including key paths already handled above.
    TRLayer::observeValueForKeyPath(keyPath, object, change, context);
}

// prerenderInContext tests this flag and then hands the timer its plug again. A sublayer without a
// record is ignored.
void TRLayerParallelizer::setNeedsUpdateForTimerOfSublayer(TRLayer* sublayer)
{
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    auto found = mRecords.find(sublayer);
    if (found != mRecords.end() && found->second.timer)
        found->second.timer->setNeedsUpdate(true);
}

// Sublayers.

fnd::Ref<TRLayer> TRLayerParallelizer::_createSublayerForPlug(TCPlug& plug)
{
    // The factory and the geometry update run before the sublayers lock is taken, so look-ups on
    // other threads are not held up by them.
    fnd::Ref<TRLayer> sublayer = makeSublayerForPlug(plug);
    if (!sublayer)
        return nullptr;
    SublayerRecord record;
    record.layer = sublayer;
    record.timer = TRQCParallelSublayerTimer::createWithIdentifier();
    record.multiplier = TRQCColorMultiplier::createWithIdentifier();
    // List, plug map and record are filled under one hold of the lock, so no reader finds a
    // sublayer that lacks its record.
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    insertSublayerLocked(plug, sublayer);
    mRecords[sublayer.get()] = std::move(record);
    return sublayer;
}

void TRLayerParallelizer::_deleteSublayer(TRLayer* sublayer)
{
    if (!sublayer)
        return;
    // The list and the record drop their references below, while cleanup() still has to run on the
    // object.
    fnd::Ref<TRLayer> keep = fnd::Ref<TRLayer>::retain(sublayer);
    // The tweaking lock covers only the disconnection and is released before the sublayers lock is
    // taken for the erasing.
    if (auto lock = tweakingLock()) {
        std::lock_guard<std::recursive_mutex> guard(*lock);
        _disconnectSublayer(*sublayer);
    }
    // The record is moved out here so that its timer, multiplier and sprite are released when the
    // method returns, not while the sublayers lock is held.
    SublayerRecord record;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(sublayer);
        if (found != mRecords.end()) {
            record = std::move(found->second);
            mRecords.erase(found);
        }
        eraseSublayerLocked(sublayer);
    }
    sublayer->cleanup();
}

// The frame pass.

std::optional<TCColor> TRLayerParallelizer::inheritedBackgroundColor() const
{
    // A stored colour wins even when its alpha is 0. Only a missing one starts the search upwards,
    // which skips ancestors of other types and takes the nearest colour found.
    if (mBackgroundColor)
        return mBackgroundColor;
    for (TRLayer* up = superlayerLayer(); up; up = up->superlayerLayer())
        if (auto* parallel = dynamic_cast<TRLayerParallelizer*>(up))
            if (auto color = parallel->storedBackgroundColor())
                return color;
    return std::nullopt;
}

void TRLayerParallelizer::prerenderInContext(qc::OpenGLContext* context, double t)
{
    if (!plug())
        return;
    // Read before the base's pass, which may change the state, so that the two can be compared
    // below.
    const bool wasPreactivated = isPreactivated();
    TRLayer::prerenderInContext(context, t);
    const double loops = plug()->numberOfLoops();
    // Length of one loop: a full duration of 12 over 3 loops gives 4, so t = 9 in the loop with
    // index 2 becomes u = 1. Without loops or duration both are 0, which avoids dividing by zero.
    const double d = loops > 0 ? plug()->fullDuration() / loops : 0.0;
    const double u = d > 0 ? t - currentLoopIndex() * d : 0.0;
    const bool preactivated = isPreactivated();
    // The pass in which this layer stops being preactivated still goes on, because the children
    // have to be sent to the far-future time as well.
    if (!preactivated && !wasPreactivated)
        return;

    // 4. Commands, taken whole under the queue's mutex.
    for (const TRLayerCommand& command : _takeLayerCommands())
        carryOutSublayerCommand(command, context);

    // 5. The background colour, under the tweaking lock: a layer operation
    // may be changing the form (and reading the stored colour) meanwhile.
    if (auto lock = isActivated() ? tweakingLock() : nullptr) {
        std::lock_guard<std::recursive_mutex> tweak(*lock);
        auto color = mContainer->backgroundColor();
        if (color != mBackgroundColor) {
            mBackgroundColor = color;
            mStoredColorIsClear.store(trColorIsClear(color));
        }
        // Only a layer without a superlayer, or one with mClear, passes a colour on; the others
        // merely store theirs, where inheritedBackgroundColor of a descendant can find it.
        if (!superlayerLayer() || mClear) {
            auto inherited = inheritedBackgroundColor();
            std::optional<qc::Color> qcColor;
            if (inherited)
                qcColor = qc::Color { float(inherited->red), float(inherited->green), float(inherited->blue),
                    float(inherited->alpha) };
            if (mClear) {
                if (auto* port = mClear->portForKey("inputColor"))
                    port->setColorValue(qcColor.value_or(qc::Color { 0, 0, 0, 0 }));
            } else if (TRRenderer* owner = renderer()) {
                qc::Color applied = qcColor.value_or(qc::Color { 0, 0, 0, 0 });
                // The last colour sent is remembered, so the renderer is called only when it
                // differs.
                if (mAppliedRendererColor != applied) {
                    mAppliedRendererColor = applied;
                    owner->setBackgroundColor(applied);
                }
            }
            // The macro layer receives the missing colour as it is, whereas the port and the
            // renderer get transparent black in its place.
            if (TRQCLayer* macro = qcLayer())
                if (macro->backgroundColor() != qcColor)
                    macro->setBackgroundColor(qcColor);
        }
    }

    // 6. The sublayers' passes, over the live set (it changes only here).
    const std::vector<fnd::Ref<TRLayer>> live = sublayers();
    for (const fnd::Ref<TRLayer>& s : live) {
        const bool sWasPreactivated = s->isPreactivated();
        const bool sWasActivated = s->isActivated();
        // The child's own time: u = 5 with a start of 2 gives 3. Once this layer is no longer
        // preactivated, the far-future time takes the children past their end too.
        const double v = preactivated ? u - s->timeIn() : kTRLayerFarFutureTime;
        if (s->isActivatedAtTime(v)) {
            bool force = false;
            if (TCPlugParallel* p = s->plugAsParallel()) {
                fnd::Size size = p->size();
                // A size of 2 fills this layer. An unrotated 2 by 2 plug is not forced, a 1 by 2
                // one is, and so is a rotated one of any positive size; a plug with a zero side
                // never is.
                force = size.width > 0 && size.height > 0
                    && (size.width < 2.0 || size.height < 2.0 || p->rotationAngle() != 0);
            }
            // Set before the child's pass and before outputsIn3D() is asked further down.
            s->setForceOutputTo2D(force);
        } else if (sWasActivated) {
            // The child was active and is not at this time, so it leaves the graph before its own
            // pass can deactivate it. The tweaking lock keeps layer operations out meanwhile.
            if (auto lock = tweakingLock()) {
                std::lock_guard<std::recursive_mutex> guard(*lock);
                _disconnectSublayer(*s);
            }
        }
        s->prerenderInContext(context, v);
        // Comparing the state before and after the pass adds or removes the observers only at the
        // change, not in every frame.
        if (s->isPreactivated() && !sWasPreactivated)
            _observeSublayerOnPreactivate(*s);
        else if (!s->isPreactivated() && sWasPreactivated)
            _unobserveSublayerOnPostdeactivate(*s);
        if (!s->isActivated())
            continue;
        TRQCParallelSublayerTimer* timer = timerForSublayer(s.get());
        if (timer) {
            // The plug is handed over again only after a change was flagged, and a timer that is
            // rendering is also asked to execute, while the loop duration below is refreshed in
            // each pass.
            if (timer->needsUpdate()) {
                timer->setPlug(s->plugAsParallel());
                if (timer->isRendering())
                    timer->setNeedsExecution();
            }
            timer->setLayerContainerDuration(d);
        }
        bool connected, hasSprite;
        {
            std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
            auto found = mRecords.find(s.get());
            connected = found != mRecords.end() && found->second.connected;
            hasSprite = connected && found->second.sprite;
        }
        const bool in3D = s->outputsIn3D();
        // Reconnects a child that has just become active, one with 2D output and no sprite, and
        // one with 3D output that is unconnected or still has a sprite. The pass thus settles on
        // 2D through a sprite and 3D without one.
        if (!sWasActivated || (!in3D && !hasSprite) || (in3D && (!connected || hasSprite))) {
            // If the lock is not granted the child is left as it is. An unconnected child, or one
            // in the wrong form, meets the condition again in the next pass and is retried.
            if (lockFunctionalQCLayer()) {
                _reconnectSublayer(*s);
                unlockQCLayer();
            }
        }
    }
    // 7.
    if (isActivated() && mNeedsToUpdateSublayersOrdering.load())
        _updateSublayersOrdering();
}

void TRLayerParallelizer::postrenderInContext(qc::OpenGLContext* context, double t)
{
    if (!plug())
        return;
    const double loops = plug()->numberOfLoops();
    const double d = loops > 0 ? plug()->fullDuration() / loops : 0.0;
    const double u = d > 0 ? t - currentLoopIndex() * d : 0.0;
    // Every child gets the call, active or not, at the same loop-relative time as in the prerender
    // pass; there is no far-future case here.
    for (const fnd::Ref<TRLayer>& s : sublayers())
        s->postrenderInContext(context, u - s->timeIn());
}

// Sizes, preloading, audio and opacity.

void TRLayerParallelizer::setPixelSize(TRFloatSize size)
{
    // Each child's size is then derived from the new one: a plug 1 wide in a layer of 1280 gets
    // 640 pixels. A child without a parallel plug keeps its size.
    TRLayer::setPixelSize(size);
    for (const fnd::Ref<TRLayer>& s : sublayers())
        if (TCPlugParallel* p = s->plugAsParallel())
            s->setPixelSize({ trRoundedHalfSize(p->size().width, size.width),
                trRoundedHalfSize(p->size().height, size.height) });
}

namespace {
bool trPlaysAt(const TRLayer& s, double t)
{
    TCPlugParallel* p = s.plugAsParallel();
    // The end is excluded: a start of 2 and a duration of 3 play at 2 and at 4.9 but not at 5, so
    // of two plugs back to back only the later one plays at the shared instant.
    return p && p->timeIn() <= t && t < p->timeIn() + p->fullDuration();
}
} // namespace

bool TRLayerParallelizer::isPreloadedForTime(double t) const
{
    if (!TRLayer::isPreloadedForTime(t))
        return false;
    // Children that do not play at t cannot hold up the answer. trPlaysAt is also false without a
    // parallel plug, which is why the dereference after it needs no test of its own.
    for (const fnd::Ref<TRLayer>& s : sublayers())
        if (trPlaysAt(*s, t) && !s->isPreloadedForTime(t - s->plugAsParallel()->timeIn()))
            return false;
    return true;
}

void TRLayerParallelizer::preloadForTime(double t, qc::OpenGLContext* context)
{
    TRLayer::preloadForTime(t, context);
    for (const fnd::Ref<TRLayer>& s : sublayers()) {
        if (!trPlaysAt(*s, t))
            continue;
        double local = t - s->plugAsParallel()->timeIn();
        // Children that are ready are skipped, so repeated calls ask only for what is still
        // lacking.
        if (!s->isPreloadedForTime(local))
            s->preloadForTime(local, context);
    }
}

bool TRLayerParallelizer::isOpaque() const
{
    if (!mContainer)
        return false;
    // An opaque background settles the question without asking any child. The alpha must be
    // exactly 1.
    if (auto color = mContainer->backgroundColor(); color && color->alpha == 1.0)
        return true;
    // On a copy of the set taken under the sublayers lock.
    for (const fnd::Ref<TRLayer>& s : sublayers()) {
        TCPlugParallel* p = s->plugAsParallel();
        if (!p || !s->isOpaque())
            continue;
        if (p->rotationAngle() != 0 || p->xRotationAngle() != 0 || p->yRotationAngle() != 0)
            continue;
        // The negated comparisons make a NaN opacity or depth disqualify the child. Animation
        // paths do as well, since they may move it off the area it covers now.
        if (!(p->opacity() >= 1.0f) || !(p->zPosition() >= 0) || p->countOfAnimationPaths() != 0)
            continue;
        // The position is the centre, and this layer spans -1 to 1 on both axes. Centre 0.5 with
        // width 3 covers -1 to 2 and passes; width 2 covers -0.5 to 1.5 and fails. One child has
        // to cover everything alone: two opaque halves do not count.
        fnd::Point c = p->position();
        fnd::Size size = p->size();
        if (c.x - size.width / 2 <= -1 && c.x + size.width / 2 >= 1 && c.y - size.height / 2 <= -1
            && c.y + size.height / 2 >= 1)
            return true;
    }
    return false;
}

bool TRLayerParallelizer::prefersOutputIn3D() const
{
    if (!TRLayer::prefersOutputIn3D())
        return false;
    // The top layer may output in 3D whatever its background; a nested one declines as soon as its
    // own background is visible.
    if (!superlayerLayer())
        return true;
    auto color = mContainer ? mContainer->backgroundColor() : std::nullopt;
    return !(color && color->alpha > 0);
}

// Hit test.

fnd::Ref<TRLayer> TRLayerParallelizer::sublayerHitAtPoint(
    TRFloatPoint point, double t, bool onlyIfHitElement, TRFloatPoint* localPoint, double* localTime) const
{
    // Cleared first, so a miss leaves zeros and not the caller's old values.
    if (localPoint)
        *localPoint = {};
    if (localTime)
        *localTime = 0;
    if (!plug())
        return nullptr;
    fnd::Ref<TRLayer> best;
    // Held in 64 bits because one below INT32_MIN does not fit in 32.
    int64_t bestZ = int64_t(INT32_MIN) - 1; // below every z index, the smallest included
    const double loops = plug()->numberOfLoops();
    const double d = loops > 0 ? plug()->fullDuration() / loops : 0.0;
    const double u = d > 0 ? t - currentLoopIndex() * d : 0.0;
    TRFloatSize size = pixelSize();
    // From normalised coordinates to pixels from the centre: x = 0.5 in a layer 800 wide gives
    // 200.
    TRFloatPoint p { point.x * 0.5f * size.width, point.y * 0.5f * size.height };
    struct Entry {
        fnd::Ref<TRLayer> layer;
        bool connected;
        fnd::Ref<TRQCCroppingSprite> sprite;
    };
    std::vector<Entry> entries;
    {
        // Layers and sprites are copied as references under the lock, so the hit tests below run
        // without it even if a child is deleted meanwhile.
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        for (const fnd::Ref<TRLayer>& s : mSublayers) {
            auto found = mRecords.find(s.get());
            bool connected = found != mRecords.end() && found->second.connected;
            entries.push_back({ s, connected, connected ? found->second.sprite : nullptr });
        }
    }
    for (const Entry& entry : entries) {
        TRLayer& s = *entry.layer;
        TCPlugParallel* sp = s.plugAsParallel();
        if (!sp)
            continue;
        TRFloatPoint q = point;
        if (entry.connected) {
            bool hit = false;
            if (entry.sprite)
                hit = entry.sprite->tavoloHitTestAt(p, &q, nullptr).has_value();
            else if (TRQCLayer* macro = s.qcLayer())
                hit = macro->tavoloHitTestAt(p, &q, nullptr);
            if (!hit)
                continue;
            // Maps the hit from the range 0 to 1 onto -1 to 1: 0.75 becomes 0.5.
            q = { 2 * q.x - 1, 2 * q.y - 1 };
        }
        fnd::Ref<TRLayer> candidate;
        TRFloatPoint candidatePoint = q;
        double candidateTime = u - sp->timeIn();
        // An effect layer is itself the answer; any other layer is searched in turn and yields one
        // of its descendants or null.
        if (s.isEffectLayer()) {
            if (onlyIfHitElement && !entry.sprite && !s.elementHitAtPoint(q, nullptr, nullptr))
                continue;
            candidate = entry.layer;
        } else {
            candidate = s.sublayerHitAtPoint(
                point, u - sp->timeIn(), onlyIfHitElement, &candidatePoint, &candidateTime);
        }
        // Strictly greater, so among equal z indexes the child earlier in the list stays. The
        // outputs are written only along with a new best, which keeps them matched to the layer
        // returned.
        if (candidate && sp->zIndex() > bestZ) {
            best = candidate;
            bestZ = sp->zIndex();
            if (localPoint)
                *localPoint = candidatePoint;
            if (localTime)
                *localTime = candidateTime;
        }
    }
    return best;
}

// Tear-down.

void TRLayerParallelizer::cleanup()
{
    // Nothing happens unless beginTeardown() grants the tear-down; the destructor relies on this
    // when it calls cleanup() as well.
    auto teardown = beginTeardown();
    if (!teardown)
        return;
    // The children go while the plug and the container are still set, since the closing pass
    // inside reads both.
    deleteEverySublayer();
    TRLayer::cleanup();
    // Dropped last: the unobserve overrides skip their removals once the container is null, so
    // clearing it before the base's cleanup could leave observers registered.
    mContainer = nullptr;
}
