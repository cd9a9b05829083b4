#pragma once
// TRLayerParallelizer: the layer of a plug whose container is a parallel
// container (the renderer's top layer is one). It keeps one sublayer per
// child plug in the list of its base, TRLayerGroup, which creates and
// deletes them from queued layer commands (1 create, 2 delete) in its frame
// pass; it runs their passes in their own local time, wires each activated
// sublayer into its graph with a TRQCParallelSublayerTimer (directly in 3D,
// through a TRQCCroppingSprite in 2D), orders them by z index and answers
// hit tests, opacity and audio questions for the group. In the 2D form the
// sublayers render inside a render-in-image patch cleared with the
// background colour.
// Keys of patches and connections carry the sublayer's full identity
// ("%llu" of its address), so no two sublayers share one.
// Errors: null from create for a plug without a parallel container; a sublayer
// that cannot be made is left out (logged by the factory); hit tests answer
// null.
// Ownership: the sublayer set owns the sublayers; the maps are keyed by
// identity and hold their patches; graph patches belong to the macro patch.
// Threads: the frame pass, commands and wiring on the render thread (the
// form changes also in a layer operation), under this layer's tweaking lock.
// Lock order: this layer's tweaking lock, a sublayer's tweaking lock, then
// the sublayers lock (never held while a tweaking lock is taken, except in
// cleanup, which already holds this layer's). Other threads (observation,
// hit tests, isOpaque, audio) work on copies taken under the sublayers lock.

#include "TavoloRenderer/Source/engine/layers/TRLayerGroup.hpp"

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "qc/Port.hpp"

#include "fnd/Ref.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class TRQCColorMultiplier;
class TRQCCroppingSprite;
class TRQCParallelSublayerTimer;
class TRQCSplitterBoolean;

class TR_EXPORT TRLayerParallelizer : public TRLayerGroup {
    FND_CLASS(TRLayerParallelizer, TRLayerGroup)
public:
    /// initWithPlug:andParameters:inSuperlayer:; null when the plug's
    /// container is not a parallel container.
    static fnd::Ref<TRLayerParallelizer> create(
        TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer);
    ~TRLayerParallelizer() override;

    void cleanup() override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object,
        const fnd::Change* change, void* context) override;
    void setPixelSize(TRFloatSize size) override;
    bool isPreloadedForTime(double time) const override;
    void preloadForTime(double time, qc::OpenGLContext* context) override;
    void setNeedsUpdateForTimerOfSublayer(TRLayer* sublayer) override;
    void prerenderInContext(qc::OpenGLContext* context, double time) override;
    void postrenderInContext(qc::OpenGLContext* context, double time) override;
    bool isOpaque() const override;
    bool prefersOutputIn3D() const override;

    /// The hit sublayer at `point` (this layer's centred frame) and local
    /// time, or null; the winner's local point and time go to the outputs.
    fnd::Ref<TRLayer> sublayerHitAtPoint(TRFloatPoint point, double time, bool onlyIfHitElement,
        TRFloatPoint* localPoint, double* localTime) const override;
    /// The sprite wiring `sublayer` in 2D (null in 3D or when not connected).
    TRQCCroppingSprite* spriteForSublayer(const TRLayer* sublayer) const;
    /// Whether `sublayer` is connected (a sprite entry or the 3D marker).
    bool isSublayerConnected(const TRLayer* sublayer) const;
    TRQCParallelSublayerTimer* timerForSublayer(const TRLayer* sublayer) const;
    /// The patch receiving the sublayers' patches (null without a form).
    qc::Patch* sublayersContainerPatch() const noexcept { return mSublayersContainerPatch; }
    qc::Patch* clearPatch() const noexcept { return mClear; }
    qc::Patch* renderInImagePatch() const noexcept { return mRenderInImage; }
    bool needsToUpdateSublayersOrdering() const noexcept { return mNeedsToUpdateSublayersOrdering.load(); }
    TCContainerParallelizer* container() const noexcept { return mContainer.get(); }
    /// The key text of `object` in patch and connection keys.
    static std::string identityKey(const void* object);

    // Private section.
    fnd::Ref<TRLayer> _createSublayerForPlug(TCPlug& plug) override;
    void _deleteSublayer(TRLayer* sublayer) override;
    void _reconnectSublayer(TRLayer& sublayer);
    void _disconnectSublayer(TRLayer& sublayer);
    void _updateSublayersOrdering();
    void _observeSublayer(TRLayer& sublayer) override;
    void _unobserveSublayer(TRLayer& sublayer) override;
    void _observeSublayerOnPreactivate(TRLayer& sublayer) override;
    void _unobserveSublayerOnPostdeactivate(TRLayer& sublayer) override;
    void _queueCreateForEveryPlug() override;
    void _rebuild3DGraph() override;
    void _destroy3DGraph() override;
    void _rebuild2DGraph() override;
    void _destroy2DGraph() override;
    void _updateLayer() override;
    void _destroyLayer() override;
    void _reconnectFiltersPatch() override;
    void _observePlug() override;
    void _unobservePlug() override;
    void _observePlugOnPreactivate() override;
    void _unobservePlugOnPostdeactivate() override;

protected:
    TRLayerParallelizer();
    bool initWithPlugAndParameters(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters,
        TRLayer* superlayer) override;
    TCContainer* groupContainer() const override;

private:
    // Per sublayer, keyed by identity.
    struct SublayerRecord {
        fnd::Ref<TRLayer> layer;
        fnd::Ref<TRQCParallelSublayerTimer> timer;
        fnd::Ref<TRQCColorMultiplier> multiplier;
        bool connected = false; // has an entry in the sprites map
        fnd::Ref<TRQCCroppingSprite> sprite; // null with an entry: the 3D marker
        bool observingOnPreactivate = false;
        bool observing = false;
    };
    std::optional<TCColor> storedBackgroundColor() const { return mBackgroundColor; }
    std::optional<TCColor> inheritedBackgroundColor() const;
    void applyClearColor();

    fnd::Ref<TCContainerParallelizer> mContainer;
    std::map<const TRLayer*, SublayerRecord> mRecords; // under the sublayers lock
    std::atomic<bool> mNeedsToUpdateSublayersOrdering { false };
    // Graph patches, owned by the macro patch (tweaking lock).
    qc::Patch* mLayerInfo = nullptr;
    qc::Patch* mRenderInImage = nullptr;
    TRQCSplitterBoolean* mInputEnableSplitter = nullptr;
    qc::Patch* mClear = nullptr;
    qc::Patch* mSublayersContainerPatch = nullptr;
    std::optional<TCColor> mBackgroundColor; // as of the last activated frame (render thread)
    std::atomic<bool> mStoredColorIsClear { true }; // mirrors mBackgroundColor's clearness
    std::optional<qc::Color> mAppliedRendererColor; // last colour handed to the renderer
    bool mObservingContainer = false, mObservingContainerOnPreactivate = false;
};

/// The factory the renderer's top layer comes from: a TRLayerParallelizer
/// for a plug with a parallel container, else null.
TR_EXPORT fnd::Ref<TRLayer> TRCreateParallelizerTopLayer(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer);
