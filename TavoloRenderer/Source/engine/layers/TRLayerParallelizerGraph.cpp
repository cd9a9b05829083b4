// TRLayerParallelizer: the 2D and 3D forms, the filters patch, and the
// wiring and drawing order of the sublayers. Called with this layer's
// tweaking lock held.

#include "TavoloRenderer/Source/engine/layers/TRLayerParallelizer.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCParallelSublayerTimer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCSplitters.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCUtilityPatches.hpp"

#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"

#include "fnd/Log.hpp"

namespace {

// Builds the patch graph of a parallel layer in one of two forms and wires activated sublayers
// into it. The rebuild methods choose the patch that hosts the sublayers: the layer's own macro in
// 3D, the render-in-image patch in 2D. _reconnectSublayer adds a sublayer's macro, its timer and,
// for a 2D sublayer, a sprite to that host, and _disconnectSublayer takes them out again.
// _updateLayer puts the base's update between the two, so sublayers land in whichever host stands
// afterwards. Each reconnection raises a flag that calls for _updateSublayersOrdering, which
// numbers the patches in the container's z order.
struct TRTimerLink {
    const char* from;
    const char* to;
    const char* prefix; // key = prefix + identity + suffix
    const char* suffix;
};

// Timer outputs to a 3D sublayer's macro; the first four (after the control
// colour) are made in 2D as well.
constexpr TRTimerLink kTRMacroLinks[] = {
    { "outputEnabled", "_enable", "e", "" },
    { "outputTime", "_time", "_", "" },
    { "outputWidth", "inputWidth", "w", "" },
    { "outputHeight", "inputHeight", "h", "" },
    { "outputPositionX", "inputPositionX", "x", "" },
    { "outputPositionY", "inputPositionY", "y", "" },
    { "outputPositionZ", "inputPositionZ", "z", "" },
    { "outputRotationX", "inputRotationX", "rx", "" },
    { "outputRotationY", "inputRotationY", "ry", "" },
    { "outputRotationZ", "inputRotationZ", "rz", "" },
    { "outputControlColor", "inputControlColor", "c", "" },
};
// Counted from the top of the table, so a 2D macro gets enable, time, width and height only;
// position, rotation and colour reach its sprite instead. Moving or inserting rows among the first
// four changes that split.
constexpr size_t kTRMacroLinksIn2D = 4;

// The identity comes first in these keys because a 2D sublayer has both sets of links in one host:
// for identity 4096 the macro's width link is "w4096" and the sprite's is "4096W".
constexpr TRTimerLink kTRSpriteLinks[] = {
    { "outputWidth", "inputWidth", "", "W" },
    { "outputHeight", "inputHeight", "", "H" },
    { "outputPositionX", "inputX", "", "X" },
    { "outputPositionY", "inputY", "", "Y" },
    { "outputPositionZ", "inputZ", "", "Z" },
    { "outputRotationX", "inputRX", "", "RX" },
    { "outputRotationY", "inputRY", "", "RY" },
    { "outputRotationZ", "inputRZ", "", "RZ" },
    { "outputControlColor", "inputColor", "", "C" },
};

void trLink(qc::Patch& host, qc::Patch& from, qc::Patch& to, const TRTimerLink& link, const std::string& id)
{
    host.createConnection(from.portForKey(link.from), to.portForKey(link.to), link.prefix + id + link.suffix);
}

// Without a stored colour the image is cleared to transparent black, so whatever lies behind the
// layer stays visible.
qc::Color trClearColor(const std::optional<TCColor>& color)
{
    if (!color)
        return { 0, 0, 0, 0 };
    return { float(color->red), float(color->green), float(color->blue), float(color->alpha) };
}

// Null patches and patches without a parent are passed over, so a record can be torn down
// whichever of its patches exist or are attached.
void trRemoveFromParent(qc::Patch* patch)
{
    if (patch && patch->parentPatch())
        patch->parentPatch()->removeSubpatch(*patch);
}

} // namespace

void TRLayerParallelizer::_reconnectSublayer(TRLayer& s)
{
    // Starting from a disconnected state lets this method also serve to rewire a sublayer that is
    // already connected.
    _disconnectSublayer(s);
    qc::Patch* host = mSublayersContainerPatch;
    TRQCLayer* own = qcLayer();
    // A non-null result comes with the sublayer's lock held, so every exit below the null test has
    // to call unlockQCLayer.
    TRQCLayer* m = s.lockFunctionalQCLayer();
    if (!m) {
        return;
    }
    // The timer is copied as a reference under the sublayers lock, which keeps it alive once that
    // lock is released for the wiring.
    fnd::Ref<TRQCParallelSublayerTimer> timer;
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&s);
        if (found != mRecords.end())
            timer = found->second.timer;
    }
    // Nothing is wired without a form to host it or a timer to drive it, nor while the macro still
    // sits in some parent.
    if (!host || !own || !timer || m->parentPatch()) {
        s.unlockQCLayer();
        return;
    }
    const std::string id = identityKey(&s);
    const bool in3D = s.outputsIn3D();
    // The form is the sublayer's own, not this layer's. A 3D macro applies position and rotation
    // itself; otherwise the sprite made below receives them.
    m->setPerforms3DTransform(in3D);
    fnd::Ref<TRQCCroppingSprite> sprite;
    if (!in3D)
        sprite = fnd::dynamicRefCast<TRQCCroppingSprite>(makePatch("TRQCCroppingSprite"));
    {
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&s);
        if (found != mRecords.end()) {
            // A connected record with a null sprite stands for a 3D sublayer, so the flag is
            // needed to tell that case from an unconnected one.
            found->second.connected = true;
            found->second.sprite = sprite;
        }
    }
    host->addSubpatch(fnd::Ref<qc::Patch>::retain(m), id);
    host->addSubpatch(timer, "timer" + identityKey(timer.get()));
    // The control colour enters the timer under "ic" and leaves it under "c" for a 3D macro or the
    // "C" suffix for a sprite, so the three keys stay apart.
    if (own->internalControlColorPort())
        host->createConnection(own->internalControlColorPort(), timer->portForKey("inputControlColor"), "ic" + id);
    const size_t macroLinks = in3D ? std::size(kTRMacroLinks) : kTRMacroLinksIn2D;
    for (size_t i = 0; i < macroLinks; ++i)
        trLink(*host, *timer, *m, kTRMacroLinks[i], id);
    if (sprite) {
        host->addSubpatch(sprite, "sprite" + id);
        sprite->portForKey("inputElementID")->setStringValue("-");
        host->createConnection(m->portForKey("outputImage"), sprite->portForKey("inputImage"));
        // The same timer output enables the macro and its sprite, so both switch together.
        host->createConnection(timer->portForKey("outputEnabled"), sprite->portForKey("_enable"));
        sprite->portForKey("inputBlending")->setIndexValue(1);
        for (const TRTimerLink& link : kTRSpriteLinks)
            trLink(*host, *timer, *sprite, link, id);
    }
    s.unlockQCLayer();
    // The added patches have no place in the drawing order yet; the flag asks for a later
    // _updateSublayersOrdering.
    mNeedsToUpdateSublayersOrdering.store(true);
}

void TRLayerParallelizer::_disconnectSublayer(TRLayer& s)
{
    if (!s.lockQCLayer())
        return; // cleaned up
    TRQCLayer* m = s.qcLayer();
    if (m && m->parentPatch()) {
        // Removal from the parent gives up a reference to the macro, so this one keeps it alive
        // for the rest of the block.
        fnd::Ref<qc::Patch> keepMacro = fnd::Ref<qc::Patch>::retain(m);
        std::lock_guard<std::recursive_mutex> guard(mSublayersLock);
        auto found = mRecords.find(&s);
        SublayerRecord* record = found == mRecords.end() ? nullptr : &found->second;
        if (record) {
            trRemoveFromParent(record->timer.get());
            trRemoveFromParent(record->multiplier.get());
        }
        // The macro is taken out even when no record is left, so a sublayer already dropped from
        // the map does not stay in the graph.
        trRemoveFromParent(m);
        if (record) {
            trRemoveFromParent(record->sprite.get());
            record->sprite = nullptr;
            record->connected = false;
        }
    }
    s.unlockQCLayer();
}

void TRLayerParallelizer::_updateSublayersOrdering()
{
    // Cleared before the work starts, so a request raised during the pass survives for the next
    // one.
    mNeedsToUpdateSublayersOrdering.store(false);
    qc::Patch* host = mSublayersContainerPatch;
    if (!host || !mContainer)
        return;
    // In 2D, order 0 is left to the clear patch and sublayers start at 1, because clearing after a
    // sublayer would wipe it out.
    int order = mClear ? 1 : 0;
    auto plugs = mContainer->zOrderedPlugs();
    if (!plugs)
        return;
    for (const fnd::Ref<TCPlugParallel>& p : *plugs) {
        fnd::Ref<TRLayer> s = sublayerForPlug(p.get());
        if (!s || !s->isActivated())
            continue;
        TRQCLayer* m = s->qcLayer();
        // A macro with consumer patches of its own takes the slot itself; otherwise a 2D
        // sublayer's sprite does. Sublayers that are skipped use no number: with three connected
        // 2D plugs of which the second is not activated, the first gets 1 and the third 2.
        if (m && m->parentPatch() == host && !m->consumerSubpatches().empty()) {
            host->setOrder(order++, *m);
        } else if (!s->outputsIn3D()) {
            if (TRQCCroppingSprite* sprite = spriteForSublayer(s.get()); sprite && sprite->parentPatch() == host)
                host->setOrder(order++, *sprite);
        }
    }
}

void TRLayerParallelizer::_rebuild3DGraph()
{
    TRLayer::_rebuild3DGraph();
    TRQCLayer* own = qcLayer();
    // Only a layer without a superlayer places its own macro within the parent patch.
    if (!superlayerLayer() && own && own->parentPatch())
        own->parentPatch()->setOrder(1, *own);
    mSublayersContainerPatch = own;
}

void TRLayerParallelizer::_destroy3DGraph()
{
    mClear = nullptr;
    // With no host, _reconnectSublayer gives up early instead of adding to a macro that is being
    // taken apart.
    mSublayersContainerPatch = nullptr;
    TRLayer::_destroy3DGraph();
}

void TRLayerParallelizer::_rebuild2DGraph()
{
    TRLayer::_rebuild2DGraph();
    TRQCLayer* own = qcLayer();
    if (!own)
        return;
    fnd::Ref<qc::Patch> info = makePatch("TRQCLayerInfo");
    fnd::Ref<qc::Patch> renderInImage = makePatch("QCRenderInImage");
    fnd::Ref<qc::Patch> clear = makePatch("QCClear");
    // All three patches are made before any is added, so a missing one does not leave a half-built
    // form in the macro.
    if (!info || !renderInImage || !clear) {
        fnd::log("TRLayerParallelizer: the 2D patches are not registered; the layer draws nothing\n");
        return;
    }
    own->addSubpatch(info, "layerInfo");
    own->addSubpatch(renderInImage, "renderInImage");
    own->createConnection(info->portForKey("outputPixelWidth"), renderInImage->portForKey("inputWidth"), "width");
    own->createConnection(info->portForKey("outputPixelHeight"), renderInImage->portForKey("inputHeight"), "height");
    renderInImage->addSubpatch(clear, "clear");
    clear->portForKey("inputColor")->setColorValue(trClearColor(mBackgroundColor));
    // The splitter fans one enable input out to the isolator and the render-in-image patch, so
    // both follow the macro's "_enable".
    auto splitter = TRQCSplitterBoolean::createWithIdentifier();
    own->addSubpatch(splitter, "inputEnableSplitter");
    if (TRQCIsolator* isolator = outputImageIsolator())
        own->createConnection(splitter->outputPort(), isolator->portForKey("inputEnable"));
    own->createConnection(splitter->outputPort(), renderInImage->portForKey("inputRender"));
    // The existing proxy has to go first, because the splitter's input is published under the same
    // key.
    own->deleteProxyPortForKey("_enable");
    own->createProxyPort(splitter->inputPort(), "_enable");
    mLayerInfo = info.get();
    mRenderInImage = renderInImage.get();
    mClear = clear.get();
    mInputEnableSplitter = splitter.get();
    mSublayersContainerPatch = renderInImage.get();
}

void TRLayerParallelizer::_destroy2DGraph()
{
    TRQCLayer* own = qcLayer();
    if (own) {
        // The clear patch is not in this list because it lives inside the render-in-image patch
        // and leaves with it.
        for (qc::Patch* patch : { mLayerInfo, mRenderInImage, static_cast<qc::Patch*>(mInputEnableSplitter) })
            if (patch && patch->parentPatch() == own)
                own->removeSubpatch(*patch);
    }
    mLayerInfo = nullptr;
    mRenderInImage = nullptr;
    mInputEnableSplitter = nullptr;
    mClear = nullptr;
    mSublayersContainerPatch = nullptr;
    TRLayer::_destroy2DGraph();
}

void TRLayerParallelizer::_reconnectFiltersPatch()
{
    if (!superlayerLayer())
        return;
    TRQCLayer* own = qcLayer();
    TRQCIsolator* isolator = outputImageIsolator();
    if (!own || !mRenderInImage || !isolator)
        return;
    // With filters the picture goes from render-in-image through the filters to the isolator;
    // without them it goes straight to the isolator.
    if (qc::Patch* filters = filtersPatch()) {
        own->addSubpatch(fnd::Ref<qc::Patch>::retain(filters), "filtersPatch");
        own->createConnection(mRenderInImage->portForKey("outputImage"), filters->portForKey("inputImage"));
        own->createConnection(filters->portForKey("outputImage"), isolator->portForKey("inputImage"));
    } else if (!outputsIn3D()) {
        own->createConnection(mRenderInImage->portForKey("outputImage"), isolator->portForKey("inputImage"));
    }
}

void TRLayerParallelizer::_updateLayer()
{
    // One copy serves both passes, so changes to the list in between do not alter which sublayers
    // are visited.
    const std::vector<fnd::Ref<TRLayer>> copy = sublayers();
    for (const fnd::Ref<TRLayer>& s : copy)
        if (s->isActivated())
            _disconnectSublayer(*s);
    TRLayer::_updateLayer();
    // The clear patch exists in the 2D form only; setting the colour here also covers a form that
    // was kept rather than rebuilt.
    if (mClear)
        mClear->portForKey("inputColor")->setColorValue(trClearColor(mBackgroundColor));
    for (const fnd::Ref<TRLayer>& s : copy)
        if (s->isActivated())
            _reconnectSublayer(*s);
}

void TRLayerParallelizer::_destroyLayer()
{
    // Activation is not tested here, unlike in _updateLayer: any macro still attached must come
    // out before the layer's graph goes.
    for (const fnd::Ref<TRLayer>& s : sublayers())
        _disconnectSublayer(*s);
    TRLayer::_destroyLayer();
}
