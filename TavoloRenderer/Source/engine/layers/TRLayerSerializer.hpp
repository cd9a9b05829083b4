#pragma once
// TRLayerSerializer: the layer of a plug whose container is a serial
// container. It keeps one sublayer per serial plug (in the list of its base,
// TRLayerGroup) and plays them one after another; neighbours overlap by the outgoing plug's transition duration,
// during which the outgoing sublayer's TRQCTransitionWrapper blends it into
// the incoming one, timed by a TRQCSerialSublayerTimer. Sublayers come and go
// through layer commands (1 create, 2 delete, 5 drop a transition's
// attributes) carried out in the frame pass. The graph has a 3D form (a
// sprite for 2D content, 3D content straight in the macro) and a 2D form (a
// render-in-image for 3D content, a multiplexer choosing between it and a 2D
// image); in the 2D form every timer connection made in the macro itself
// comes from the hack timer that lives there.
// It is the renderer's command target; until precomputed pictures exist the
// picture requests queue nothing and leave their waiting flags set. It keeps
// the last picture made of each sublayer (dropped with the sublayer and on a
// size change) and reuses one whose stamp still matches; texture buffers by
// identifier are kept likewise and emptied on a size change.
// Keys of sublayers and plugs are their full identities.
// Errors: null from create for a plug without a serial container; a transition
// that cannot be built gives a wrapper without ports (logged by the wrapper)
// and the change is a cut; a picture request that cannot be met leaves its
// waiting flag set and the frame renders without the picture.
// Ownership: the sublayer array owns the sublayers; current and next are
// plain links into it; the wrapper map owns the wrappers; graph patches
// belong to the patches that hold them (the current timer is owned).
// Threads: the frame pass, preloading, commands and wiring on the render
// thread (form changes also in a layer operation) under the tweaking lock;
// setNeedsUpdateForTimerOfSublayer and observation on model threads, which
// touch only the sublayers lock, flags and the command queue. Lock order: the
// tweaking lock, a sublayer's tweaking lock, then the sublayers lock.

#include "TavoloRenderer/Source/engine/layers/TRLayerGroup.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerLockRanks.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderCommandQueue.hpp"

#include "fnd/Ref.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TCContainerSerializer;
class TRQCCroppingSprite;
class TRQCSerialSublayerTimer;
class TRQCSplitterBoolean;
class TRQCTransitionWrapper;

class TR_EXPORT TRLayerSerializer : public TRLayerGroup, public TRRenderCommandTarget {
    FND_CLASS(TRLayerSerializer, TRLayerGroup)
public:
    static fnd::Ref<TRLayerSerializer> create(
        TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer);
    ~TRLayerSerializer() override;

    void cleanup() override;
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object,
        const fnd::Change* change, void* context) override;
    void setPixelSize(TRFloatSize size) override;
    void setNeedsUpdateForTimerOfSublayer(TRLayer* sublayer) override;
    void prerenderInContext(qc::OpenGLContext* context, double time) override;
    void postrenderInContext(qc::OpenGLContext* context, double time) override;
    bool isPreloadedForTime(double time) const override;
    void preloadForTime(double time, qc::OpenGLContext* context) override;

    TRLayer* currentSublayer() const noexcept { return mCurrentSublayer; }
    TRLayer* nextSublayer() const noexcept { return mNextSublayer; }
    TRQCTransitionWrapper* transitionForSublayer(const TRLayer* sublayer) const;
    fnd::Ref<TRLayer> sublayerHitAtPoint(TRFloatPoint point, double time, bool onlyIfHitElement,
        TRFloatPoint* localPoint, double* localTime) const override;
    /// The frame pass's loop-local lookup (preloading): the sublayer playing
    /// at `time` with its local time, the following and the preceding one.
    fnd::Ref<TRLayer> _sublayerForTime(double time, double* localTime, fnd::Ref<TRLayer>* following,
        fnd::Ref<TRLayer>* preceding) const;

    // Graph fields (tests).
    qc::Patch* containerFor3D() const noexcept { return mContainerFor3D; }
    qc::Patch* renderInImage() const noexcept { return mRenderInImage; }
    qc::Patch* outputMultiplexer() const noexcept { return mOutputMultiplexer; }
    TRQCCroppingSprite* sprite() const noexcept { return mSprite; }
    TRQCSerialSublayerTimer* currentSublayerTimer() const noexcept { return mCurrentSublayerTimer.get(); }
    TRQCSerialSublayerTimer* currentSublayerTimerHack() const noexcept { return mCurrentSublayerTimerHack; }

    /// The picture kept of a sublayer (a qc::Image stamped "timeStamp", or a
    /// placeholder while one is being made), or null. The frame pass hands a
    /// kept picture whose stamp is the sublayer's own on to a transition or
    /// to the following sublayer's accumulation instead of asking again.
    fnd::Ref<fnd::Object> snapshotForSublayer(const TRLayer* sublayer) const;
    /// Keeps (or, with null, forgets) the picture of a sublayer of this layer;
    /// a sublayer that is not one of this layer's is ignored.
    void setSnapshotForSublayer(const TRLayer* sublayer, fnd::Ref<fnd::Object> snapshot);
    /// The texture buffer kept under `identifier`, or null.
    fnd::Ref<qc::TextureBuffer> existingTextureBufferForID(const fnd::Value& identifier) const override;
    /// How many snapshots and texture buffers are kept (tests).
    size_t snapshotCount() const;
    size_t textureBufferCount() const;

    // Render-command target: the pictures of twins and the transitions'
    // own precomputation (TRLayerSerializerPrecompute.cpp).
    bool answersSetPrecomputedImage() const override { return true; }
    void setPrecomputedImage(fnd::Ref<qc::Image> image, fnd::Object* object, void* userData) override;
    fnd::Ref<qc::Patch> patchForPrecomputingObject(
        fnd::Object* object, double time, qc::OpenGLContext* context, void* userData) override;
    bool setAccumulatedImageOfSublayer(TRLayer* sublayer, qc::OpenGLContext* context, void* userData) override;
    bool setSourceLayerImageOfTransition(fnd::Object* transition, TRLayer* sublayer, double time,
        qc::OpenGLContext* context, void* userData) override;
    bool setTargetLayerImageOfTransition(fnd::Object* transition, TRLayer* sublayer, double time,
        qc::OpenGLContext* context, void* userData) override;
    fnd::Ref<qc::TextureBuffer> textureBufferForID(const fnd::Value& identifier,
        const std::vector<fnd::Value>* preservingIDs, TRFloatSize size, qc::Context& context) override;
    void precomputeTransition(TRQCTransitionWrapper* wrapper, fnd::Ref<fnd::Dictionary> userData);
    /// How many precompute requests are under way (tests).
    size_t pendingRequestCount() const;
    /// Ends every request as tear-down does (tests).
    void _emptyRequestsForTesting() { endAllRequests(); }
    /// The user data of the requests under way, as their commands carry it (tests).
    std::vector<void*> pendingRequestKeys() const;
    /// How long a twin may take to preload before it is rendered as it is.
    static constexpr double kTRTwinPreloadDeadline = 10.0;
    /// The monotonic clock of those deadlines, in seconds (tests replace it;
    /// null brings back the steady clock).
    static void setMonotonicClockForTesting(std::function<double()> clock);

    // Private section.
    fnd::Ref<TRLayer> _createSublayerForPlug(TCPlug& plug) override;
    void _deleteSublayer(TRLayer* sublayer) override;
    void _updateSublayersTiming();
    TRQCTransitionWrapper* _rebuildTransitionForSublayer(TRLayer* sublayer);
    void _destroyTransitionForSublayer(TRLayer* sublayer);
    void _setTransitionAttributesForSublayer(TRLayer* sublayer);
    void _observeSublayer(TRLayer& sublayer) override;
    void _unobserveSublayer(TRLayer& sublayer) override;
    void _observeSublayerOnPreactivate(TRLayer& sublayer) override;
    void _unobserveSublayerOnPostdeactivate(TRLayer& sublayer) override;
    void _queueCreateForEveryPlug() override;
    void _rebuildLayer() override;
    void _updateLayer() override;
    void _destroyLayer() override;
    void _rebuild3DGraph() override;
    void _destroy3DGraph() override;
    void _rebuild2DGraph() override;
    void _destroy2DGraph() override;
    void _reconnectFiltersPatch() override;
    void _reconnectEverything();
    void _disconnectEverything();
    void _observePlug() override;
    void _unobservePlug() override;
    void _observePlugOnPreactivate() override;
    void _unobservePlugOnPostdeactivate() override;

protected:
    TRLayerSerializer();
    bool initWithPlugAndParameters(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters,
        TRLayer* superlayer) override;
    TCContainer* groupContainer() const override;

private:
    struct PrecomputeRequest;
    struct SublayerState {
        bool observing = false, observingOnPreactivate = false;
    };
    double loopLength() const;
    void carryOutCommands(qc::OpenGLContext* context);
    void requestTransitionImages(TRQCTransitionWrapper* wrapper, TRLayer* current, TRLayer* following,
        qc::OpenGLContext* context, bool useSnapshots, bool& sourceReady, bool& targetReady);
    /// The kept picture of a sublayer when it is an image stamped with the
    /// sublayer's own time stamp; null otherwise.
    fnd::Ref<qc::Image> keptPictureOf(const TRLayer* sublayer) const;
    void precomputeIfReady(TRQCTransitionWrapper* wrapper, TRLayer* current, TRLayer* following,
        bool sourceReady, bool targetReady);
    void detachMacro(TRLayer* sublayer);
    // Precompute requests: owned here, handed to the render commands as their
    // user data (a key into mRequests, so a withdrawn or stale command finds
    // nothing rather than a freed record).
    PrecomputeRequest* request(void* userData) const;
    PrecomputeRequest* addRequest(std::shared_ptr<PrecomputeRequest> request);
    void endRequest(PrecomputeRequest* request);
    void disposeOfTwin(PrecomputeRequest& request);
    /// Ends every request and cleans its twin up at once (tear-down).
    void endAllRequests();
    fnd::Ref<TRLayer> makeTwin(TRLayer& sublayer);
    bool requestLayerImage(bool source, fnd::Object* transition, TRLayer* sublayer, double time,
        qc::OpenGLContext* context, void* userData);
    TRLayer* predecessorOf(const TRLayer* sublayer) const;
    TRLayer* successorOf(const TRLayer* sublayer) const;
    mutable fnd::RankedLock<std::mutex> mRequestsMutex { kTRSerializerRequestsRank }; // leaf: guards mRequests
    std::map<const void*, std::shared_ptr<PrecomputeRequest>> mRequests;

    fnd::Ref<TCContainerSerializer> mContainer;
    // The four below under the sublayers lock, with the list and the plug map.
    std::map<const TRLayer*, fnd::Ref<TRQCTransitionWrapper>> mTransitionWrappers;
    std::map<const TRLayer*, SublayerState> mSublayerStates;
    std::map<const TRLayer*, fnd::Ref<fnd::Object>> mSnapshots;
    std::map<std::string, fnd::Ref<qc::TextureBuffer>> mTextureBuffers; // by the identifier's description
    std::atomic<bool> mNeedsToUpdateSublayersTiming { false };
    // Graph (tweaking lock); owned by the patches holding them.
    qc::Patch* mLayerInfo = nullptr;
    qc::Patch* mContainerFor3D = nullptr;
    qc::Patch* mRenderInImage = nullptr;
    qc::Patch* mClear = nullptr;
    TRQCSplitterBoolean* mInputEnableSplitter = nullptr;
    TRQCCroppingSprite* mSprite = nullptr;
    fnd::Ref<TRQCSerialSublayerTimer> mCurrentSublayerTimer; // owned from rebuild to destroy
    TRQCSerialSublayerTimer* mCurrentSublayerTimerHack = nullptr;
    qc::Patch* mOutputMultiplexer = nullptr;
    // Frame state (render thread).
    TRLayer* mCurrentSublayer = nullptr;
    TRLayer* mNextSublayer = nullptr;
    bool mCurrentSublayerIs3D = false, mNextSublayerIs3D = false;
    bool mObservingContainer = false;
};
