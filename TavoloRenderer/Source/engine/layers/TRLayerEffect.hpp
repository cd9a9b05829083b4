#pragma once
// TRLayerEffect: the renderer layer of one effect container. It loads the
// effect's composition from the effect library (TREffectManager; the
// library's "Default" when the description names none), places it in a
// convenience box with an effect timer, one slide wrapper per image input
// (TRQCSlideWrapper, or TRQCMultiSlideWrapper for "images") and the image
// providers embedded in the composition, and feeds the composition's
// published ports from the model: slides, texts ("text%d"), the merged
// effect attributes ("attributes"), the plug's durations, "seed" and the
// accumulated picture ("accumulatedImage"). A layer without an effect id, or
// showing "JustASlide" outside editing, is bypassed: it loads nothing and its
// single wrapper's image is the layer's image (always 2D). An unbypassed
// layer draws in 2D through a render-in-image patch cleared with the
// nearest parallel ancestor's background colour, or straight into the
// scene in 3D.
// Compositions are read once per process and path (sEffectCompositions, its
// own mutex); image providers cache ahead of activation on the process's
// gProviderCacheQueue, one operation at a time.
// Model changes only set the needs flags (slides, texts, attributes, show
// times, timer) and stamp the time; the next frame pass consumes them.
// Errors: null from create for a plug without an effect container; an effect
// whose composition gives no patch is logged and the layer draws nothing; ports
// of the wrong type and malformed model values are logged and left alone; the
// editing calls answer NO without an edited element.
// Ownership: the convenience box holds the timer, the effect patch and the
// wrappers; the macro patch holds the box and the 2D patches; the layer keeps
// plain references beside them. The wrappers know the layer through
// TRSlideWrapperOwner and are cleaned up before the layer goes.
// Threads: graph steps and updates on the render thread or in a layer
// operation, under the tweaking lock (recursive); observers on model
// threads touch only atomics; the accumulated picture is guarded by its own
// mutex (a leaf, never held while another lock is taken).

#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/images/wrappers/TRSlideWrapperOwner.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerLockRanks.hpp"

#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class TRQCEffectTimer;
class TRQCEmbeddedImageProvider;
class TRQCImageProvider;
class TRQCSplitterBoolean;
namespace fnd {
class Invocation;
class OperationQueue;
}

/// The queue on which effect layers' image providers cache (one operation
/// at a time), made at first use; shared by every effect layer of the process.
TR_EXPORT fnd::OperationQueue& TRProviderCacheQueue();

class TR_EXPORT TRLayerEffect : public TRLayer, public TRSlideWrapperOwner, public TRTextRendererHost {
    FND_CLASS(TRLayerEffect, TRLayer)
public:
    /// initWithPlug:andParameters:inSuperlayer:; null when the plug's
    /// container is not an effect container.
    static fnd::Ref<TRLayerEffect> create(
        TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer);
    ~TRLayerEffect() override;

    // Queries and the layer surface.
    TCContainerEffect* container() const noexcept { return mContainer.get(); }
    bool hasAudio() const override;
    /// YES for "JustASlide", NO for "Movable_Titles", else the description's (YES when silent).
    bool isOpaque() const override;
    bool isEffectLayer() const override { return true; }
    /// The base's answer (no filters) and not bypassed.
    bool prefersOutputIn3D() const override;
    void cleanup() override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object, const fnd::Change* change,
        void* context) override;

    // TRSlideWrapperOwner.
    void requestRenderingIfAppropriate() override;
    TCPlug* effectPlug() const override { return plug(); }

    // The frame pass, preloading and sizes.
    void prerenderInContext(qc::OpenGLContext* context, double time) override;
    void preloadForTime(double time, qc::OpenGLContext* context) override;
    bool isPreloadedForTime(double time) const override;
    void setPixelSize(TRFloatSize size) override;
    void setOkToDeferGlidezoom(bool ok) override;

    // Accumulation.
    /// Keeps `image` (a supporting effect only), writes it to the effect's
    /// "accumulatedImage", clears the waiting flag, takes its time stamp
    /// from the picture's "timeStamp" metadata (0.0 without one) and stamps
    /// the layer.
    void setAccumulatedImage(fnd::Ref<qc::Image> image) override;
    fnd::Ref<qc::Image> accumulatedImage() const override;
    double accumulatedImageTimeStamp() const override { return mAccumulatedImageTimeStamp.load(); }
    void setAccumulatedImageTimeStamp(double stamp) { mAccumulatedImageTimeStamp.store(stamp); }
    bool waitingForAccumulatedImage() const override { return mWaitingForAccumulatedImage.load(); }
    void setWaitingForAccumulatedImage(bool waiting) override { mWaitingForAccumulatedImage.store(waiting); }

    // Editing (TRLayerEffectEditing.cpp). The editing ports ("Edited" and
    // "Targeted" after an element id, "timeFromOuterSpace") and the sprite
    // alphas change under the tweaking lock, since the render thread reads
    // them; a frame is asked for after the lock is given up.
    /// The element under `point` (centred coordinates, -1 to 1): the
    /// sprite nearest the viewer (smallest z, the later of equals), its
    /// local point and the layer's time minus its provider's show time. A
    /// bypassed layer answers "image0" over its whole extent (local point
    /// the point itself, local time 0).
    std::optional<fnd::String> elementHitAtPoint(TRFloatPoint point, TRFloatPoint* localPoint, double* localTime) const override;
    /// The element's corners in window pixels from the first sprite that knows it.
    bool getVerticesCoordinates(float vertices[8], const fnd::String& elementID) const;
    /// Forwarded to the edited element's text renderer, then a frame is asked for.
    void mouseDownAt(TRFloatPoint point, long clickCount, uint32_t modifierFlags);
    void mouseDraggedAt(TRFloatPoint point, uint32_t modifierFlags);
    /// The text renderer's answer; NO (and no frame) without an edited element.
    bool propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation);
    /// Asks the edited text renderer for an execution while it renders.
    void editedElementIdleUpdate() override;
    std::optional<fnd::String> editedElement() const;
    void setEditedElement(const std::optional<fnd::String>& element);
    std::optional<fnd::String> targetedElement() const;
    void setTargetedElement(const std::optional<fnd::String>& element);
    /// The alpha kept for the sprite of the edited element while it is hidden.
    float editedAlpha() const;
    // TRTextRendererHost.
    void registerTextRenderer(const fnd::Ref<qc::Patch>& renderer, const std::string& elementID) override;
    void unregisterTextRendererForElementID(const std::string& elementID) override;
    TRTextRendererHost* textRendererHost() override { return this; }
    fnd::Ref<qc::Patch> textRendererForElementID(const fnd::String& elementID) const;
    /// The sprites editing asks, under the tweaking lock (tests).
    std::vector<fnd::Ref<qc::Patch>> editingSprites() const;

    // The graph as built (tests; read under the tweaking lock or with the
    // layer at rest).
    qc::Patch* effectPatch() const noexcept { return mEffectPatch.get(); }
    TRQCEffectTimer* effectTimer() const noexcept { return mEffectTimer; }
    qc::Patch* convenienceBox() const noexcept { return mConvenienceBox.get(); }
    qc::Patch* layerInfo() const noexcept { return mLayerInfo; }
    qc::Patch* renderInImage() const noexcept { return mRenderInImage; }
    qc::Patch* clearPatch() const noexcept { return mClear; }
    /// The wrapper under `key` ("image0", "images"), or null.
    qc::Patch* slideWrapperForKey(const std::string& key) const;
    std::vector<std::string> slideWrapperKeys() const;
    TRQCEmbeddedImageProvider* embeddedImageProviderForKey(const std::string& key) const;
    std::optional<fnd::String> showTimeScriptForKey(const std::string& key) const;
    bool isCachedOrCaching() const noexcept { return mIsCachedOrCaching.load(); }
    bool needsToUpdateSlides() const noexcept { return mNeedsToUpdateSlides.load(); }
    bool needsToUpdateTexts() const noexcept { return mNeedsToUpdateTexts.load(); }
    bool needsToUpdateEffectAttributes() const noexcept { return mNeedsToUpdateEffectAttributes.load(); }
    bool needsToUpdateShowTimes() const noexcept { return mNeedsToUpdateShowTimes.load(); }

    // Private section.
    bool _canBypassEffect() const;
    void _rebuildLayer() override;
    void _rebuildEffect();
    void _rebuild2DGraph() override;
    void _rebuild3DGraph() override;
    void _destroy2DGraph() override;
    void _destroy3DGraph() override;
    void _destroyLayer() override;
    void _reconnectFiltersPatch() override;
    void _relieveThyself() override;
    void _cacheThyself();
    void _cleanupSlideWrappers();
    void _observePlug() override;
    void _unobservePlug() override;
    void _observePlugOnPreactivate() override;
    void _unobservePlugOnPostdeactivate() override;
    void _updateSlides();
    void _updateTexts();
    void _updateEffectAttributes();
    void _applyShowTimeToImageProviders();

protected:
    TRLayerEffect();
    bool initWithPlugAndParameters(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters,
        TRLayer* superlayer) override;

private:
    void buildImageInputs(const fnd::String& effectID, bool bypass);
    void addSlideWrapper(const std::string& key, fnd::Ref<qc::Patch> wrapper, const char* outputKey);
    void observeSlide(TCSlide& slide, bool start);
    std::vector<TRQCImageProvider*> wrapperProviders() const;
    void updateTimerAndDurations();
    void updateClearColor();
    std::optional<fnd::String> effectIDNow() const;

    fnd::Ref<TCContainerEffect> mContainer;
    // Graph (tweaking lock).
    fnd::Ref<qc::Patch> mConvenienceBox;
    fnd::Ref<qc::Patch> mEffectPatch;
    TRQCEffectTimer* mEffectTimer = nullptr; // held by the box
    qc::Patch* mLayerInfo = nullptr; // held by the macro patch
    qc::Patch* mRenderInImage = nullptr; // held by the macro patch
    qc::Patch* mClear = nullptr; // held by the render-in-image patch
    TRQCSplitterBoolean* mInputEnableSplitter = nullptr; // held by the macro patch
    std::map<std::string, fnd::Ref<qc::Patch>> mSlideWrappers;
    std::map<std::string, fnd::Ref<TRQCEmbeddedImageProvider>> mEmbeddedImageProviders;
    std::map<std::string, fnd::String> mShowTimeScripts;
    std::vector<fnd::Ref<TCSlide>> mObservedSlides; // tweaking lock
    bool mBypassed = false; // the form of the last build (tweaking lock)

    std::atomic<bool> mIsCachedOrCaching { false };
    std::atomic<bool> mNeedsToUpdateSlides { false }, mNeedsToUpdateTexts { false };
    std::atomic<bool> mNeedsToUpdateEffectAttributes { false }, mNeedsToUpdateShowTimes { false };
    std::atomic<bool> mNeedsTimerUpdate { false };
    std::atomic<bool> mWaitingForAccumulatedImage { false };
    std::atomic<double> mAccumulatedImageTimeStamp { 0.0 };
    std::atomic<bool> mObservingEffectPlug { false }, mObservingEffectPreactivated { false };

    mutable fnd::RankedLock<std::mutex> mAccumulatedMutex { kTRLayerAccumulatedImageRank }; // leaf: the accumulated picture
    fnd::Ref<qc::Image> mAccumulatedImage;

    mutable fnd::RankedLock<std::mutex> mEditingMutex { kTRLayerEditingFieldsRank }; // leaf: the editing fields
    std::optional<fnd::String> mEditedElement, mTargetedElement;
    float mEditedAlpha = 1.0f;
    std::map<std::string, fnd::Ref<qc::Patch>> mTextRenderersForElementIDs;
};
