// TRLayerSerializer: the 3D and 2D forms, the filters patch and the wiring
// of the current sublayer, the next one and their transition.

#include "TavoloRenderer/Source/engine/layers/TRLayerSerializer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSerialSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCWrappers.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"

#include <functional>

namespace {

// Moves a patch between hosts, or into one for the first time when it has no parent. The links to
// its new neighbours are made separately by the caller.
void trMoveInto(qc::Patch& patch, qc::Patch& container)
{
    // Graph patches are owned by the patch that holds them, so leaving the old parent could drop
    // the last reference; this one bridges the gap until the new container has taken the patch.
    fnd::Ref<qc::Patch> keep = fnd::Ref<qc::Patch>::retain(&patch);
    if (qc::Patch* parent = patch.parentPatch())
        parent->removeSubpatch(patch);
    container.addSubpatch(keep);
}

bool trHasConnectedPort(qc::Patch& macro, const char* key)
{
    qc::Port* port = macro.portForKey(key);
    return port && port->connectedPort();
}

// Both ports are looked up by name and handed on unchecked. A key is given to links that must
// later be found or deleted by name, such as "spriteImage"; the others stay unnamed.
void trConnect(qc::Patch& host, qc::Patch& from, const std::string& output, qc::Patch& to, const char* input,
    std::string key = {})
{
    host.createConnection(from.portForKey(output), to.portForKey(input), std::move(key));
}

// The five timer links of a sublayer's macro ("Current" or "Next").
void trConnectBasics(qc::Patch& host, qc::Patch& timer, qc::Patch& macro, const char* role)
{
    // The role is spliced into the output names: "Next" turns the time link into
    // "outputNextSublayerTime" to "_time". Width and height have no role, since both sublayers
    // share them.
    const std::string r = role;
    trConnect(host, timer, "outputWidth", macro, "inputWidth");
    trConnect(host, timer, "outputHeight", macro, "inputHeight");
    trConnect(host, timer, "output" + r + "SublayerTime", macro, "_time");
    trConnect(host, timer, "output" + r + "SublayerEnabled", macro, "_enable");
    trConnect(host, timer, "output" + r + "SublayerControlColor", macro, "inputControlColor");
}

// Six further links for a sublayer that is moved or turned during a transition, for example
// "outputCurrentSublayerRotationY" to "inputRotationY". They are kept apart from the basic five
// because a current sublayer playing without a transition does not get them.
void trConnectPlacement(qc::Patch& host, qc::Patch& timer, qc::Patch& macro, const char* role)
{
    const std::string r = role;
    for (const char* axis : { "PositionX", "PositionY", "PositionZ", "RotationX", "RotationY", "RotationZ" })
        trConnect(host, timer, "output" + r + "Sublayer" + axis, macro, (std::string("input") + axis).c_str());
}

// Reads a numeric transition attribute such as "subtype" or "direction" as one byte. Without a
// dictionary the answer is 0, and an integer part outside 0 to 255 wraps, so 258 reads as 2.
uint8_t trAttributeByte(const fnd::Dictionary* attributes, const char* key)
{
    if (!attributes)
        return 0;
    return uint8_t(int(attributes->objectForKey(fnd::String(key)).doubleValue()));
}

// A null patch or an absent port is skipped silently, so callers can set a switch without testing
// for either first.
void trSetBool(qc::Patch* patch, const char* key, bool value)
{
    if (patch)
        if (qc::Port* port = patch->portForKey(key))
            port->setBooleanValue(value);
}

void trSetIndex(qc::Patch* patch, const char* key, uint32_t value)
{
    if (patch)
        if (qc::Port* port = patch->portForKey(key))
            port->setIndexValue(value);
}

} // namespace

// Makes only the parts both forms share. The timer is created here but put in no patch yet; the
// rebuild of the 3D or 2D form chooses its host. Without a macro no timer is made, and both form
// rebuilds then return early.
void TRLayerSerializer::_rebuildLayer()
{
    TRLayer::_rebuildLayer();
    TRQCLayer* macro = qcLayer();
    if (!macro)
        return;
    fnd::Ref<qc::Patch> info = makePatch("TRQCLayerInfo");
    // The raw pointer is kept only if the macro accepted the patch, because from here on the macro
    // is its owner.
    if (info && macro->addSubpatch(info, "layerInfo"))
        mLayerInfo = info.get();
    // While this is null _reconnectEverything does nothing; the form rebuild sets it once its
    // patches are in place.
    mContainerFor3D = nullptr;
    auto timer = TRQCSerialSublayerTimer::createWithIdentifier();
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock); // read by model threads
    mCurrentSublayerTimer = timer;
}

// The transition and the macros of the current and next sublayers are out of the graph while the
// base updates. They are then wired afresh against whichever host patches the fields name at that
// point.
void TRLayerSerializer::_updateLayer()
{
    _disconnectEverything();
    TRLayer::_updateLayer();
    _reconnectEverything();
}

void TRLayerSerializer::_destroyLayer()
{
    // Without a graph there is nothing to unhook, but the base tear-down and the release of the
    // timer below still run.
    if (graphIsDefined()) {
        _disconnectEverything();
        if (mLayerInfo && qcLayer() && mLayerInfo->parentPatch() == qcLayer())
            qcLayer()->removeSubpatch(*mLayerInfo);
        mLayerInfo = nullptr;
    }
    TRLayer::_destroyLayer();
    // Declared before the guard so that it is destroyed after it: the timer is moved out under the
    // lock, while any destruction it causes happens once the lock is free.
    fnd::Ref<TRQCSerialSublayerTimer> gone;
    std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
    gone = std::move(mCurrentSublayerTimer);
}

void TRLayerSerializer::_rebuild3DGraph()
{
    TRLayer::_rebuild3DGraph();
    TRQCLayer* macro = qcLayer();
    // The timer exists only if _rebuildLayer found a macro. On this return, as on the one for a
    // missing sprite, mSprite stays unset and no 3D wiring takes place.
    if (!macro || !mCurrentSublayerTimer)
        return;
    auto sprite = fnd::dynamicRefCast<TRQCCroppingSprite>(makePatch("TRQCCroppingSprite"));
    if (!sprite) {
        fnd::log("TRLayerSerializer: the 3D patches are not registered; the layer draws nothing\n");
        return;
    }
    macro->addSubpatch(sprite, "sprite");
    sprite->portForKey("inputElementID")->setStringValue("-");
    if (mLayerInfo) {
        trConnect(*macro, *mLayerInfo, "outputWidth", *sprite, "inputWidth", "width");
        trConnect(*macro, *mLayerInfo, "outputHeight", *sprite, "inputHeight", "height");
    }
    macro->createConnection(macro->internalControlColorPort(), sprite->portForKey("inputColor"), "color");
    macro->addSubpatch(mCurrentSublayerTimer, "currentSublayerTimer");
    macro->createConnection(macro->internalControlColorPort(), mCurrentSublayerTimer->portForKey("inputControlColor"),
        "inputControlColor");
    // A non-null mSprite also marks the 3D form: _reconnectEverything tests it to choose between
    // the sprite and the multiplexer.
    mSprite = sprite.get();
    // In this form 3D content sits directly in the layer macro, so the container and the macro are
    // the same patch and a single timer serves both.
    mContainerFor3D = macro;
}

void TRLayerSerializer::_destroy3DGraph()
{
    TRQCLayer* macro = qcLayer();
    if (macro) {
        // Taking the timer out of the macro does not destroy it, since mCurrentSublayerTimer still
        // holds a reference. It is left without a parent, and the next form rebuild can place the
        // same timer in another host.
        if (mCurrentSublayerTimer && mCurrentSublayerTimer->parentPatch() == macro)
            macro->removeSubpatch(*mCurrentSublayerTimer);
        if (mSprite && mSprite->parentPatch() == macro)
            macro->removeSubpatch(*mSprite);
    }
    mSprite = nullptr;
    mContainerFor3D = nullptr;
    TRLayer::_destroy3DGraph();
}

void TRLayerSerializer::_rebuild2DGraph()
{
    TRLayer::_rebuild2DGraph();
    TRQCLayer* macro = qcLayer();
    if (!macro || !mCurrentSublayerTimer)
        return;
    // All four patches are made before any is added, so a missing one leaves the macro without
    // half a graph and the fields of this form null.
    fnd::Ref<qc::Patch> renderInImage = makePatch("QCRenderInImage");
    fnd::Ref<qc::Patch> clear = makePatch("QCClear");
    fnd::Ref<qc::Patch> innerInfo = makePatch("TRQCLayerInfo");
    fnd::Ref<qc::Patch> multiplexer = makePatch("QCMultiplexer");
    if (!renderInImage || !clear || !innerInfo || !multiplexer) {
        fnd::log("TRLayerSerializer: the 2D patches are not registered; the layer draws nothing\n");
        return;
    }
    macro->addSubpatch(renderInImage, "renderInImage");
    if (mLayerInfo) {
        trConnect(*macro, *mLayerInfo, "outputPixelWidth", *renderInImage, "inputWidth", "width");
        trConnect(*macro, *mLayerInfo, "outputPixelHeight", *renderInImage, "inputHeight", "height");
    }
    renderInImage->addSubpatch(clear);
    // One enable value has to reach two places, the output isolator and the render-in-image. The
    // splitter fans it out, and its input becomes what the macro shows as "_enable".
    auto splitter = TRQCSplitterBoolean::createWithIdentifier();
    macro->addSubpatch(splitter);
    if (TRQCIsolator* isolator = outputImageIsolator())
        macro->createConnection(splitter->outputPort(), isolator->portForKey("inputEnable"));
    macro->createConnection(splitter->outputPort(), renderInImage->portForKey("inputRender"));
    // The macro's existing "_enable" proxy has to go first, so that the key is free for the one
    // that leads to the splitter.
    macro->deleteProxyPortForKey("_enable");
    macro->createProxyPort(splitter->inputPort(), "_enable");
    renderInImage->addSubpatch(innerInfo, "layerInfo");
    // The state fixes the type and number of the inputs, so it is set before "source_0" is
    // connected. Input 0 stays joined to the render-in-image; input 1 is joined in
    // _reconnectEverything to a 2D sublayer or to a transition that yields an image.
    auto multiplexerState = multiplexer->state();
    multiplexerState->setObject(fnd::Value(fnd::String("QCImagePort")), fnd::Value(fnd::String("portClass")));
    multiplexerState->setObject(fnd::Value(uint32_t(2)), fnd::Value(fnd::String("inputCount")));
    multiplexer->setState(fnd::Value(multiplexerState));
    macro->addSubpatch(multiplexer, "multiplexer");
    trConnect(*macro, *renderInImage, "outputImage", *multiplexer, "source_0", "renderInImage");
    renderInImage->addSubpatch(mCurrentSublayerTimer, "currentSublayerTimer");
    // The timer lives one level down, inside the render-in-image, so the control colour takes two
    // steps: from the macro to this proxy port, and through it to the timer.
    qc::Port* proxy = renderInImage->createProxyPort(mCurrentSublayerTimer->portForKey("inputControlColor"), "inputControlColor");
    macro->createConnection(macro->internalControlColorPort(), proxy, "inputControlColor");
    // The second timer serves patches placed directly in the macro, because links are made between
    // patches of the same host and the current timer is inside the render-in-image.
    auto hack = TRQCSerialSublayerTimer::createWithIdentifier();
    macro->addSubpatch(hack, "currentSublayerTimerHack");
    macro->createConnection(macro->internalControlColorPort(), hack->portForKey("inputControlColor"), "inputControlColorHack");
    mRenderInImage = renderInImage.get();
    mClear = clear.get();
    mInputEnableSplitter = splitter.get();
    mOutputMultiplexer = multiplexer.get();
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        mCurrentSublayerTimerHack = hack.get();
    }
    // Set last, once all patches of this form are in place. Here the container differs from the
    // macro, which is why later code has to choose a host for each patch.
    mContainerFor3D = renderInImage.get();
}

void TRLayerSerializer::_destroy2DGraph()
{
    TRQCLayer* macro = qcLayer();
    // The timer comes out before its host is removed, so that it has no stale parent when the next
    // form takes it over.
    if (mRenderInImage && mCurrentSublayerTimer && mCurrentSublayerTimer->parentPatch() == mRenderInImage)
        mRenderInImage->removeSubpatch(*mCurrentSublayerTimer);
    mClear = nullptr;
    // Removal can free a patch, as the macro owns it, so the parent is checked before each removal
    // and the fields are cleared right after the loop. The clear patch belongs to the
    // render-in-image and goes with it.
    if (macro)
        for (qc::Patch* patch : { mRenderInImage, mOutputMultiplexer, static_cast<qc::Patch*>(mInputEnableSplitter),
                 static_cast<qc::Patch*>(mCurrentSublayerTimerHack) })
            if (patch && patch->parentPatch() == macro)
                macro->removeSubpatch(*patch);
    mRenderInImage = nullptr;
    mOutputMultiplexer = nullptr;
    mInputEnableSplitter = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        mCurrentSublayerTimerHack = nullptr;
    }
    mContainerFor3D = nullptr;
    TRLayer::_destroy2DGraph();
}

// Puts the filters between the multiplexer and the output isolator, or joins those two directly
// when there are none. The 3D form has no multiplexer and returns at once. The "bypassFilters" key
// keeps a repeated call from making the direct link twice.
void TRLayerSerializer::_reconnectFiltersPatch()
{
    TRQCLayer* macro = qcLayer();
    TRQCIsolator* isolator = outputImageIsolator();
    if (!macro || !mOutputMultiplexer || !isolator)
        return;
    if (qc::Patch* filters = filtersPatch()) {
        macro->addSubpatch(fnd::Ref<qc::Patch>::retain(filters), "filtersPatch");
        trConnect(*macro, *mOutputMultiplexer, "output", *filters, "inputImage", "toFilters");
        trConnect(*macro, *filters, "outputImage", *isolator, "inputImage", "fromFilters");
    } else if (!outputsIn3D() && !macro->connectionForKey("bypassFilters")) {
        trConnect(*macro, *mOutputMultiplexer, "output", *isolator, "inputImage", "bypassFilters");
    }
}

// Takes a sublayer's macro out of whichever host holds it, under that sublayer's own lock. If the
// lock is not obtained the macro stays where it is.
void TRLayerSerializer::detachMacro(TRLayer* s)
{
    if (!s)
        return;
    TRQCLayer* m = s->qcLayer();
    if (!m || !m->parentPatch())
        return;
    if (!s->lockQCLayer())
        return;
    // Keeps the macro alive past the unlock below, even if its host held the last other reference.
    // The parent is read again because it may have changed before the lock was taken.
    fnd::Ref<qc::Patch> keep = fnd::Ref<qc::Patch>::retain(m);
    if (qc::Patch* parent = m->parentPatch())
        parent->removeSubpatch(*m);
    s->unlockQCLayer();
}

void TRLayerSerializer::_disconnectEverything()
{
    auto lock = tweakingLock();
    if (!lock)
        return;
    std::lock_guard<std::recursive_mutex> guard(*lock);
    // The wrapper may be in either host: the 3D container if it draws itself, the macro if it
    // yields an image. In the 3D form both entries are the same patch and the second lookup finds
    // nothing. The wrapper survives removal because the wrapper map owns it.
    for (qc::Patch* host : { mContainerFor3D, static_cast<qc::Patch*>(qcLayer()) })
        if (host)
            if (qc::Patch* transition = host->nodeForKey("transition"))
                host->removeSubpatch(*transition);
    detachMacro(mCurrentSublayer);
    detachMacro(mNextSublayer);
}

// Brings the graph in line with the current sublayer, the next one and the wrapper. The wrapper is
// placed first, because it decides the host of the 2D macros; then come the two macros, then their
// order. Each patch is moved only if its present parent is not the wanted one, so a repeated call
// leaves placed patches alone. It does not take the tweaking lock itself, unlike
// _disconnectEverything.
void TRLayerSerializer::_reconnectEverything()
{
    TRQCLayer* macro = qcLayer();
    TRQCSerialSublayerTimer* timer = mCurrentSublayerTimer.get();
    if (!macro || !mContainerFor3D || !timer)
        return;
    const bool form3D = mSprite != nullptr;
    // The timer that lives in a host: inside the 3D content container the
    // current timer; in the layer macro of the 2D form, the hack timer.
    auto timerIn = [&](qc::Patch* host) -> qc::Patch* {
        if (host == mContainerFor3D)
            return timer;
        return form3D ? static_cast<qc::Patch*>(timer) : static_cast<qc::Patch*>(mCurrentSublayerTimerHack);
    };
    // A transition needs both sublayers and is looked up under the outgoing one. W stays null when
    // there is no next sublayer or no wrapper for the current one, and the current sublayer is
    // then shown directly.
    fnd::Ref<TRQCTransitionWrapper> W;
    if (mNextSublayer && mCurrentSublayer)
        W = fnd::Ref<TRQCTransitionWrapper>::retain(transitionForSublayer(mCurrentSublayer));
    // A wrapper with consumer subpatches draws by itself and must be in the 3D container. One
    // without them only gives an image and goes in the macro. H is the host chosen, and 2D
    // sublayers that feed the wrapper join it there.
    const bool W3D = W && !W->consumerSubpatches().empty();
    qc::Patch* H = W3D ? mContainerFor3D : static_cast<qc::Patch*>(macro);

    // 1. The transition.
    if (W) {
        // Placing and linking happen only when this wrapper is not already the host's
        // "transition". On later calls during the same transition just the timer settings further
        // down are renewed.
        if (H->nodeForKey("transition") != W.get()) {
            if (qc::Patch* old = H->nodeForKey("transition"))
                H->removeSubpatch(*old);
            // The wrapper may still be in the other host, and it has to leave that one before it
            // is added here.
            if (W->parentPatch())
                W->parentPatch()->removeSubpatch(*W);
            H->addSubpatch(W, "transition");
            if (W3D) {
                // A transition that draws itself bypasses the 2D path: the sprite is switched off
                // in the 3D form, while in the 2D form the multiplexer is turned to input 0, the
                // render-in-image.
                if (form3D)
                    trSetBool(mSprite, "_enable", false);
                else {
                    trSetBool(mRenderInImage, "inputRender", true);
                    trSetIndex(mOutputMultiplexer, "inputIndex", 0);
                }
                if (outputsIn3D() && W->portForKey("inputControlColor"))
                    macro->createConnection(macro->internalControlColorPort(), W->portForKey("inputControlColor"),
                        "inputControlColorForTransition");
                trConnect(*mContainerFor3D, *timer, "outputTransitionEnabled", *W, "_enable");
                trConnect(*mContainerFor3D, *timer, "outputTransitionTime", *W, "_time");
            } else {
                if (form3D) {
                    // The current sublayer may hold this link from playing alone. The wrapper's
                    // image takes its place under the same key, and the sublayer is linked to the
                    // wrapper's "inputImage" in step 3.
                    macro->deleteConnectionForKey("spriteImage");
                    trConnect(*macro, *W, "outputImage", *mSprite, "inputImage", "spriteImage");
                    trSetBool(mSprite, "_enable", true);
                } else {
                    trSetBool(mRenderInImage, "inputRender", false);
                    macro->deleteConnectionForKey("multiplexerImage");
                    trConnect(*macro, *W, "outputImage", *mOutputMultiplexer, "source_1", "multiplexerImage");
                    trSetIndex(mOutputMultiplexer, "inputIndex", 1);
                }
                // In the 2D form this resolves to the hack timer, as the wrapper is in the macro
                // and the current timer is not.
                trConnect(*macro, *timerIn(macro), "outputTransitionTime", *W, "_time");
            }
        }
        const fnd::Dictionary* attributes = W->attributes().get();
        timer->setTransitionID(W->transitionID());
        timer->setSubtype(trAttributeByte(attributes, "subtype"));
        timer->setDirection(trAttributeByte(attributes, "direction"));
        // The hack timer gets the same transition, subtype and direction as the current one, so
        // that patches fed by either follow the same transition.
        if (mCurrentSublayerTimerHack) {
            mCurrentSublayerTimerHack->setTransitionID(W->transitionID());
            mCurrentSublayerTimerHack->setSubtype(trAttributeByte(attributes, "subtype"));
            mCurrentSublayerTimerHack->setDirection(trAttributeByte(attributes, "direction"));
        }
    } else if (qc::Patch* old = macro->nodeForKey("transition")) {
        macro->removeSubpatch(*old);
    }

    // 2.
    TRLayer* current = mCurrentSublayer;
    TRLayer* next = mNextSublayer;
    // Two sibling sublayers are locked in address order, so that sublayers
    // trading roles never take each other's locks in opposite orders.
    TRQCLayer* cm = nullptr;
    TRQCLayer* nm = nullptr;
    if (current && next && current != next && std::less<TRLayer*>()(next, current)) {
        nm = next->lockFunctionalQCLayer();
        cm = current->lockFunctionalQCLayer();
    } else {
        cm = current ? current->lockFunctionalQCLayer() : nullptr;
        nm = next ? next->lockFunctionalQCLayer() : nullptr;
    }

    // 3. The current sublayer.
    if (cm) {
        // A null macro means the lock call gave nothing; that sublayer is then left as it is, and
        // is not unlocked at the end.
        qc::Patch* P = cm->parentPatch();
        if (current->outputsIn3D()) {
            if (form3D)
                trSetBool(mSprite, "_enable", false);
            else {
                trSetBool(mRenderInImage, "inputRender", true);
                trSetIndex(mOutputMultiplexer, "inputIndex", 0);
            }
            // Links are made only on entry to the container. Position and rotation are tied to the
            // timer only if a transition is running; otherwise the sublayer performs no 3D
            // transform of its own.
            if (P != mContainerFor3D) {
                trMoveInto(*cm, *mContainerFor3D);
                trConnectBasics(*mContainerFor3D, *timer, *cm, "Current");
                cm->setPerforms3DTransform(bool(W));
                if (W)
                    trConnectPlacement(*mContainerFor3D, *timer, *cm, "Current");
            } else if (!W) {
                cm->setPerforms3DTransform(false);
            }
        } else {
            cm->setPerforms3DTransform(false);
            // During a transition a 2D sublayer has to share the wrapper's host so that its image
            // can be linked to it; without one it belongs in the macro.
            if (W && P != H) {
                trMoveInto(*cm, *H);
                // "inputWidth" stands for all five basic links, since trConnectBasics makes them
                // together. A macro that still has it connected is not linked a second time.
                if (!trHasConnectedPort(*cm, "inputWidth"))
                    if (qc::Patch* T = timerIn(H))
                        trConnectBasics(*H, *T, *cm, "Current");
            } else if (!W && P != macro) {
                trMoveInto(*cm, *macro);
                if (!trHasConnectedPort(*cm, "inputWidth"))
                    if (qc::Patch* T = timerIn(macro))
                        trConnectBasics(*macro, *T, *cm, "Current");
            }
            // The image has one of three destinations: the wrapper as its source picture, the
            // sprite in the 3D form, or input 1 of the multiplexer in the 2D form. For the last
            // two the old link under the key is deleted first, as it may come from an earlier
            // sublayer or a finished transition.
            if (W) {
                trConnect(*H, *cm, "outputImage", *W, "inputImage");
            } else if (form3D) {
                macro->deleteConnectionForKey("spriteImage");
                trConnect(*macro, *cm, "outputImage", *mSprite, "inputImage", "spriteImage");
                trSetBool(mSprite, "_enable", true);
            } else {
                trSetBool(mRenderInImage, "inputRender", false);
                macro->deleteConnectionForKey("multiplexerImage");
                trConnect(*macro, *cm, "outputImage", *mOutputMultiplexer, "source_1", "multiplexerImage");
                trSetIndex(mOutputMultiplexer, "inputIndex", 1);
            }
        }
    }

    // 4. The next sublayer.
    if (nm) {
        qc::Patch* P = nm->parentPatch();
        // The incoming 2D sublayer goes to the wrapper's host and supplies the target picture.
        // Without a wrapper it is still placed and timed, but its image is linked to nothing here.
        if (!next->outputsIn3D()) {
            nm->setPerforms3DTransform(false);
            if (P != H)
                trMoveInto(*nm, *H);
            if (!trHasConnectedPort(*nm, "inputWidth"))
                if (qc::Patch* T = timerIn(H))
                    trConnectBasics(*H, *T, *nm, "Next");
            if (W)
                trConnect(*H, *nm, "outputImage", *W, "inputTargetImage");
        } else if (P != mContainerFor3D) {
            trMoveInto(*nm, *mContainerFor3D);
            nm->setPerforms3DTransform(true);
            trConnectBasics(*mContainerFor3D, *timer, *nm, "Next");
            trConnectPlacement(*mContainerFor3D, *timer, *nm, "Next");
        }
    }

    // 5. Drawing order.
    if (W && W3D && ((cm && current->outputsIn3D()) || (nm && next->outputsIn3D()))) {
        // Each side is represented by what draws it: its own macro if it is 3D, otherwise the
        // wrapper. With a 2D current and a 3D next sublayer, a is the wrapper and b the next
        // macro. The condition above ensures that they are not both the wrapper.
        qc::Patch* a = cm && current->outputsIn3D() ? static_cast<qc::Patch*>(cm) : W.get();
        qc::Patch* b = nm && next->outputsIn3D() ? static_cast<qc::Patch*>(nm) : W.get();
        const int n = int(H->consumerSubpatches().size());
        const uint32_t subtype = trAttributeByte(W->attributes().get(), "subtype");
        if (a->parentPatch() == H && b->parentPatch() == H) {
            // The pair takes the last two places among the host's consumers. With four consumers,
            // subtypes 2, 5, 8 and 9 put a at 2 and b at 3, while subtype 6 puts b at 2 and a at
            // 3. Other subtypes leave the order untouched.
            if (subtype == 2 || subtype == 5 || subtype == 8 || subtype == 9) {
                H->setOrder(n - 2, *a);
                H->setOrder(n - 1, *b);
            } else if (subtype == 6) {
                H->setOrder(n - 2, *b);
                H->setOrder(n - 1, *a);
            }
        }
    }

    // 6.
    if (cm)
        current->unlockQCLayer();
    if (nm)
        next->unlockQCLayer();
}
