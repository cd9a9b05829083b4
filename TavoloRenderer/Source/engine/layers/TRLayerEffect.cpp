// TRLayerEffect: creation, observation, queries, accumulation, the editing
// fields and tear-down. The graph is built in TRLayerEffectGraph.cpp, the
// frame pass and the model's inputs in TRLayerEffectInputs.cpp.

#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCEffectTimer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/OperationQueue.hpp"
#include "qc/Image.hpp"
#include "qc/Port.hpp"

#include <cmath>

// Defines the class information that FND_CLASS declared, which lookups of the class at run time
// rely on.
FND_DEFINE_CLASS(TRLayerEffect)

fnd::OperationQueue& TRProviderCacheQueue()
{
    // Made once, never freed: cache operations may outlive every layer.
    static auto* queue = [] {
        // The reference itself is on the heap and never deleted, so no static destructor can
        // release the queue at exit while an operation still runs. With a maximum of one
        // concurrent operation, cache work never overlaps.
        auto* made = new fnd::Ref<fnd::OperationQueue>(fnd::OperationQueue::create());
        (*made)->setMaxConcurrentOperationCount(1);
        return made;
    }();
    return **queue;
}

TRLayerEffect::TRLayerEffect() = default;

// The qualified call names the cleanup that runs, as a destructor can't reach a further override.
// It must happen here, while this class's members still exist; after an earlier cleanup it does
// nothing, because beginTeardown answers none.
TRLayerEffect::~TRLayerEffect() { TRLayerEffect::cleanup(); }

fnd::Ref<TRLayerEffect> TRLayerEffect::create(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    // If the second phase fails, the only reference is dropped and the half-made layer is
    // destroyed, so callers get either a fully initialised layer or null.
    return initialised(fnd::Ref<TRLayerEffect>::adopt(new TRLayerEffect()), plug, parameters, superlayer);
}

bool TRLayerEffect::initWithPlugAndParameters(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
{
    // The container type is checked before the base initialises, so a plug with another kind of
    // container is refused without touching the base state.
    auto container = fnd::dynamicRefCast<TCContainerEffect>(plug.container());
    if (!container || !TRLayer::initWithPlugAndParameters(plug, parameters, superlayer))
        return false;
    // Must be set before _observePlug, which registers nothing on a null container. A read-only
    // layer never registers, so model edits don't reach it by these keys.
    mContainer = container;
    auto effectID = mContainer->effectID();
    mSupportsAccumulation.store(effectID && TREffectManager::sharedManager().supportsAccumulationForEffectID(*effectID));
    if (!isReadonly())
        _observePlug();
    return true;
}

std::optional<fnd::String> TRLayerEffect::effectIDNow() const
{
    // None has two causes: the container has no effect ID, or cleanup has already let the
    // container go.
    return mContainer ? mContainer->effectID() : std::nullopt;
}

// Queries.

bool TRLayerEffect::hasAudio() const
{
    if (!mContainer)
        return false;
    // Cheapest answer first: a playlist with one song settles it without walking the slides.
    if (auto playlist = mContainer->audioPlaylist(); playlist && playlist->countOfSongs() > 0)
        return true;
    TRRenderer* owner = renderer();
    // Without a renderer or its asset delegate no movie can be recognised, so only slide songs
    // count in the loop below.
    std::shared_ptr<MediaManagementProtocol> assets = owner ? owner->assetManagementDelegate() : nullptr;
    for (const fnd::Ref<TCSlide>& slide : mContainer->slides()) {
        if (slide->song())
            return true;
        if (auto asset = slide->asset(); asset && assets && assets->isSupportedMovie(asset.get()))
            return true;
    }
    return false;
}

bool TRLayerEffect::isOpaque() const
{
    auto effectID = effectIDNow();
    if (!effectID)
        return TREffectManager::sharedManager().isOpaqueForEffectID(fnd::String());
    // These two IDs are decided here, and the effect manager isn't asked about them.
    if (effectID->isEqual(fnd::String("JustASlide")))
        return true;
    if (effectID->isEqual(fnd::String("Movable_Titles")))
        return false;
    return TREffectManager::sharedManager().isOpaqueForEffectID(*effectID);
}

bool TRLayerEffect::_canBypassEffect() const
{
    auto effectID = effectIDNow();
    if (!effectID)
        return true;
    if (effectID->isEqual(fnd::String("JustASlide"))) {
        // A plain slide needs no effect patch unless the renderer is editing. With the renderer
        // gone, the answer is true.
        TRRenderer* owner = renderer();
        return !(owner && owner->isEditing());
    }
    return false;
}

// A bypassed effect is never asked for in 3D, whatever the base prefers.
bool TRLayerEffect::prefersOutputIn3D() const { return TRLayer::prefersOutputIn3D() && !_canBypassEffect(); }

void TRLayerEffect::requestRenderingIfAppropriate()
{
    if (!isActivated() || isPrecomputing())
        return;
    if (TRRenderer* owner = renderer())
        owner->requestRendering(false);
}

// Observation.

namespace {
constexpr const char* kTREffectPlugKeys[] = { "effectID", "slides", "effectAttributes" };
} // namespace

void TRLayerEffect::_observePlug()
{
    TRLayer::_observePlug();
    // The exchange makes registration happen once: a second call finds the flag already true and
    // leaves, so each key has one observer to remove later.
    if (!mContainer || mObservingEffectPlug.exchange(true))
        return;
    for (const char* key : kTREffectPlugKeys)
        mContainer->addObserver(*this, key, fnd::ObservingOptions::None);
}

void TRLayerEffect::_unobservePlug()
{
    // The container is tested first, so the flag is cleared only when the observers are really
    // removed. The order mirrors _observePlug: own keys go before the base's.
    if (mContainer && mObservingEffectPlug.exchange(false))
        for (const char* key : kTREffectPlugKeys)
            mContainer->removeObserver(*this, key);
    TRLayer::_unobservePlug();
}

void TRLayerEffect::_observePlugOnPreactivate()
{
    TRLayer::_observePlugOnPreactivate();
    // Texts and playlist are watched only during the preactivation window, with a flag separate
    // from the plug keys so that the two sets come and go independently.
    if (!mContainer || mObservingEffectPreactivated.exchange(true))
        return;
    mContainer->addObserver(*this, "texts", fnd::ObservingOptions::None);
    _observeContainerPlaylist(mContainer.get());
}

void TRLayerEffect::_unobservePlugOnPostdeactivate()
{
    if (mContainer && mObservingEffectPreactivated.exchange(false)) {
        mContainer->removeObserver(*this, "texts");
        _unobserveContainerPlaylist(mContainer.get());
    }
    TRLayer::_unobservePlugOnPostdeactivate();
}

void TRLayerEffect::observeValueForKeyPath(
    std::string_view keyPath, fnd::Object& object, const fnd::Change* change, void* context)
{
    // Cleared for key paths this class doesn't act on as its own, so they skip the parent
    // notification below.
    bool handled = true;
    if (keyPath == "effectID") {
        auto effectID = effectIDNow();
        mSupportsAccumulation.store(
            effectID && TREffectManager::sharedManager().supportsAccumulationForEffectID(*effectID));
        // A new effect needs a whole new graph; the other keys set narrower flags that a later
        // pass can work off.
        mNeedsToRebuildLayer.store(true);
        mNeedsToRequestRebuildAudio.store(doAudio());
    } else if (keyPath == "slides") {
        mNeedsToUpdateSlides.store(true);
        mNeedsToRequestRebuildAudio.store(doAudio());
    } else if (keyPath == "asset.workingPath") {
    } else if (keyPath == "texts") {
        mNeedsToUpdateTexts.store(true);
    } else if (keyPath == "fullDuration") {
        // The duration affects both the timer and the show times, while the loop count below
        // affects only the timer.
        mNeedsTimerUpdate.store(true);
        mNeedsToUpdateShowTimes.store(true);
    } else if (keyPath == "numberOfLoops") {
        mNeedsTimerUpdate.store(true);
    } else if (keyPath == "effectAttributes") {
        mNeedsToUpdateEffectAttributes.store(true);
        mNeedsToRequestRebuildAudio.store(doAudio());
    } else {
        handled = false;
        if (keyPath == "audioNoVolume")
            mNeedsToRequestRebuildAudio.store(doAudio());
        else if (keyPath == "builtVolume")
            mNeedsToRequestRebuildVolume.store(doAudio());
    }
    if (handled)
        notifySuperlayerOfChange();
    // The base sees every key path, including those handled above.
    TRLayer::observeValueForKeyPath(keyPath, object, change, context);
}

// Accumulation.

void TRLayerEffect::setAccumulatedImage(fnd::Ref<qc::Image> image)
{
    if (!supportsAccumulation())
        return;
    {
        // This mutex is released before lockQCLayer below. Cleanup takes it while holding the
        // tweaking lock, so holding it across that call would reverse the order and could
        // deadlock.
        std::lock_guard guard(mAccumulatedMutex);
        // Compares identity, not content: the same object again, or null after null, causes no
        // port write and no new time stamp.
        if (image.get() == mAccumulatedImage.get())
            return;
        mAccumulatedImage = image;
    }
    // The stamp tells the serial layer which predecessor frame the picture
    // shows; without it the layer would never count as preloaded.
    double stamp = 0.0;
    if (image) {
        fnd::Value value = image->metadataForKey("timeStamp");
        // A stamp of 12.5 is kept as 12.5; a missing, non-numeric, NaN or infinite one leaves 0.
        if (value.isNumber() && std::isfinite(value.doubleValue()))
            stamp = value.doubleValue();
    }
    mAccumulatedImageTimeStamp.store(stamp);
    // False after cleanup, when there is no patch left to feed. The port is also checked, since an
    // effect patch may lack it or give it another type.
    if (lockQCLayer()) {
        if (mEffectPatch)
            if (qc::Port* port = mEffectPatch->portForKey("accumulatedImage");
                port && qc::valueTypeOf(port->portType()) == qc::ValueType::Image)
                port->setImageValue(image);
        unlockQCLayer();
    }
    // Cleared last, so whoever sees the wait end finds the picture and its stamp already stored.
    mWaitingForAccumulatedImage.store(false);
    stampTime();
}

fnd::Ref<qc::Image> TRLayerEffect::accumulatedImage() const
{
    std::lock_guard guard(mAccumulatedMutex);
    return mAccumulatedImage;
}

// Tear-down.

void TRLayerEffect::cleanup()
{
    // Holds the tweaking lock to the end of the function; it is recursive, so the base cleanup can
    // take it again.
    auto teardown = beginTeardown();
    if (!teardown)
        return;
    if (mContainer && mObservingEffectPlug.exchange(false))
        for (const char* key : kTREffectPlugKeys)
            mContainer->removeObserver(*this, key);
    // The container must still be set here, because this class's unobserve overrides skip their
    // removals once it is null.
    TRLayer::cleanup();
    _cleanupSlideWrappers();
    mContainer = nullptr;
    mEmbeddedImageProviders.clear();
    mShowTimeScripts.clear();
    // The text renderers may outlive the layer in the scheduler that set
    // them up: they are told to forget it before it goes.
    std::map<std::string, fnd::Ref<qc::Patch>> textRenderers;
    {
        // The map is swapped out under the mutex and walked after its release, so
        // forgetTextRendererHost isn't called with the editing mutex held.
        std::lock_guard editing(mEditingMutex);
        mEditedElement.reset();
        mTargetedElement.reset();
        textRenderers.swap(mTextRenderersForElementIDs);
    }
    for (const auto& [id, renderer] : textRenderers)
        if (auto* target = dynamic_cast<TRTextEditingTarget*>(renderer.get()))
            target->forgetTextRendererHost(*this);
    // accumulatedImage() reads under this mutex alone, so the tweaking lock wouldn't protect its
    // readers.
    std::lock_guard accumulated(mAccumulatedMutex);
    mAccumulatedImage = nullptr;
}
