#pragma once
// TRLayer: the base of every renderer layer, one per plug of the montage.
// It holds the layer's plug and the renderer's parameters, owns the layer's
// macro patch (a TRQCLayer) and builds, updates and tears that graph down as
// the plug comes into and goes out of its activation window: preactivated
// from kTRLayerPreactivationTime before the plug's start until
// kTRLayerPostdeactivationTime after its end (and for every time below
// kTRLayerFarPastTime), activated from its start to its end. Graph work for a
// layer that is only preactivated goes to the renderer's layer operation
// queue as one pending TRLayerOperation; an activated layer's graph is made
// current on the render thread before its frame. Model changes arrive by
// key-value observation and only set flags, stamp the time and ask for a
// frame. The layer posts "LayerIn", "LayerOut" and "LayerLooped"
// synchronously on the render thread, and adds and removes its audio tracks
// through the installed TRLayerAudioHandler.
// Errors: creation answers null for a plug the layer class does not take (the
// factory checks first); a snapshot answers null with one log line naming the
// cause; a form whose patch classes are not registered is logged and draws
// nothing; the accessors answer null after cleanup. Nothing is thrown.
// Ownership: reference counted; a parent owns its sublayers, the renderer its
// top layer. Each layer holds its plug, parameters and superlayer until
// cleanup; the renderer is reached through the parameters' non-owning handle
// (null once the renderer is torn down); the macro patch is owned.
// Threads: the frame pass, setPixelSize, updateGeometry and the graph steps
// run on the render thread or in a layer operation, under the tweaking lock
// (recursive). Observation callbacks run on model threads and touch only the
// atomic needs flags, the time stamp and the layer command queue (its own
// mutex). Lock order: a layer's tweaking lock, then a sublayer's, then a
// layer's sublayers lock; the command-queue mutex and the state mutex are
// leaves.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"

#include "cg/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Object.hpp"
#include "fnd/Operation.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"
#include "qc/Image.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TCPlug;
class TCPlugParallel;
class TCPlugSerial;
class TRLayerOperation;
class TRQCAnimation;
class TRQCFilterWrapper;
class TRQCIsolator;
class TRQCLayer;
class TRRenderer;
namespace qc {
class OpenGLContext;
class Patch;
}

inline constexpr double kTRLayerPreactivationTime = -10.0;
inline constexpr double kTRLayerPostdeactivationTime = 10.0;
/// A time past every plug: a pass at it deactivates a whole subtree.
inline constexpr double kTRLayerFarFutureTime = 1e250;
/// Deactivations at or after this time tear the graph down at once.
inline constexpr double kTRLayerImmediateTeardownTime = 1e10;
/// Every time below this preactivates every layer.
inline constexpr double kTRLayerFarPastTime = -1e9;

/// A queued layer command: a kind and the plug it concerns (held).
struct TRLayerCommand {
    int32_t kind = 0;
    fnd::Ref<fnd::Object> object;
};

class TR_EXPORT TRLayer : public fnd::Object, public TRLayerProtocol, public fnd::Observer {
    FND_CLASS(TRLayer, fnd::Object)
public:
    ~TRLayer() override;

    // The surface the renderer core drives.
    /// The frame pass at local time `time` (seconds of the plug; 1e250
    /// deactivates the whole subtree); a null context deactivates.
    virtual void prerenderInContext(qc::OpenGLContext* context, double time);
    /// The layer's macro patch, or null before the first build and after cleanup.
    virtual TRQCLayer* qcLayer() const;
    /// Takes the tweaking lock and answers the macro patch brought up to
    /// date; after cleanup answers null without locking.
    virtual TRQCLayer* lockFunctionalQCLayer();
    /// Gives the tweaking lock back (nothing after cleanup).
    virtual void unlockQCLayer();
    /// Takes the tweaking lock alone; false (not taken) after cleanup.
    virtual bool lockQCLayer();
    /// Stores a new size, marks the filters for a rebuild and stamps the time.
    virtual void setPixelSize(TRFloatSize size);
    /// Recomputes the pixel size from the parent's.
    virtual void updateGeometry();
    /// Tears the layer down; safe to call twice.
    virtual void cleanup();
    /// Hook called first by _destroyLayer, before the graph goes.
    virtual void _relieveThyself() { }
    virtual TCPlug* plug() const;
    virtual void editedElementIdleUpdate() { }
    /// A still of this layer at local `time` and pixel `size`, rendered from
    /// a private read-only copy in an off-screen context of its own that
    /// shares nothing with the renderer's (TRLayerSnapshots.cpp); null when
    /// no pixel buffer or context can be made. Called with the renderer's
    /// render lock held, on the caller's thread.
    virtual fnd::Ref<qc::Image> snapshotAtTimeAndSize(double time, TRFloatSize size);
    /// The same as a bitmap, rendered with the renderer as the "renderer"
    /// argument; null at once when the renderer has no composition context.
    virtual fnd::Ref<cg::Image> copyCGSnapshotAtTimeAndSize(double time, TRFloatSize size);

    // TRLayerProtocol.
    TRFloatSize pixelSize() const override;
    TRLayerProtocol* superlayer() const override;

    // Public operations.
    /// The sublayer factory: serial container → TRLayerSerializer, parallel →
    /// TRLayerParallelizer, any other → TRLayerEffect (or the installed
    /// effect-layer maker). Null for a plug without a container.
    virtual fnd::Ref<TRLayer> sublayerWithPlug(TCPlug& plug);
    virtual void setNeedsUpdateForTimerOfSublayer(TRLayer* sublayer) { (void)sublayer; }
    /// The parent's time (the renderer's for the root) minus timeIn.
    double time() const;
    virtual bool isPreloadedForTime(double time) const;
    virtual void preloadForTime(double time, qc::OpenGLContext* context);
    virtual void postrenderInContext(qc::OpenGLContext* context, double time);
    void stampTime();
    void scheduleForDestruction();
    virtual bool hasAudio() const { return false; }
    virtual bool isOpaque() const { return false; }
    void observeValueForKeyPath(std::string_view keyPath, fnd::Object& object,
        const fnd::Change* change, void* context) override;

    // Effect-layer calls the serial layer makes; neutral here.
    virtual bool supportsAccumulation() const { return mSupportsAccumulation.load(); }
    virtual double accumulatedImageTimeStamp() const { return 0; }
    virtual fnd::Ref<qc::Image> accumulatedImage() const { return nullptr; }
    virtual bool waitingForAccumulatedImage() const { return false; }
    virtual void setWaitingForAccumulatedImage(bool waiting) { (void)waiting; }
    virtual void setAccumulatedImage(fnd::Ref<qc::Image> image) { (void)image; }
    /// The element of the layer under `point` (centred coordinates, -1 to
    /// 1), or none; effect layers answer it.
    virtual std::optional<fnd::String> elementHitAtPoint(TRFloatPoint point, TRFloatPoint* localPoint, double* localTime) const
    {
        (void)point, (void)localPoint, (void)localTime;
        return std::nullopt;
    }
    /// Whether this is an effect layer (hit tests treat those as leaves).
    virtual bool isEffectLayer() const { return false; }
    /// The hit sublayer at `point` and local `time`, or null; containers
    /// answer it, the base has no sublayers to hit.
    virtual fnd::Ref<TRLayer> sublayerHitAtPoint(TRFloatPoint point, double time,
        bool onlyIfHitElement, TRFloatPoint* localPoint, double* localTime) const
    {
        (void)point, (void)time, (void)onlyIfHitElement, (void)localPoint, (void)localTime;
        return nullptr;
    }

    // Accessors.
    bool isScheduledForDestruction() const noexcept { return mIsScheduledForDestruction.load(); }
    double timeStamp() const noexcept { return mTimeStamp.load(); }
    bool isSelected() const noexcept { return mIsSelected.load(); }
    void setIsSelected(bool selected) noexcept { mIsSelected.store(selected); }
    int32_t currentLoopIndex() const noexcept { return mCurrentLoopIndex.load(); }
    bool isPreactivated() const noexcept { return mIsPreactivated.load(); }
    bool isActivated() const noexcept { return mIsActivated.load(); }
    double timeIn() const noexcept { return mTimeIn.load(); }
    /// Announces "timeIn".
    void setTimeIn(double timeIn);
    fnd::Ref<fnd::Dictionary> parameters() const;
    TCPlugParallel* plugAsParallel() const noexcept { return mPlugAsParallel; }
    TCPlugSerial* plugAsSerial() const noexcept { return mPlugAsSerial; }
    TRLayer* superlayerLayer() const;
    TRRenderer* renderer() const;
    bool isPrecomputing() const noexcept { return mIsPrecomputing; }
    bool isReadonly() const noexcept { return mIsReadonly; }
    bool doAudio() const noexcept { return mDoAudio; }
    bool isTweakingQCLayer() const noexcept { return mIsTweakingQCLayer.load(); }
    bool isCleanedUp() const;
    /// The pending layer operation (tests), or null.
    fnd::Ref<TRLayerOperation> pendingOperation() const;

    // GraphManagement.
    void setForceOutputTo2D(bool force);
    bool forceOutputTo2D() const noexcept { return mForceOutputTo2D.load(); }
    virtual void setOkToDeferGlidezoom(bool ok) { mOkToDeferGlidezoom.store(ok); }
    bool okToDeferGlidezoom() const noexcept { return mOkToDeferGlidezoom.load(); }
    virtual bool prefersOutputIn3D() const;
    bool outputsIn3D() const;
    bool isPreactivatedAtTime(double time) const;
    bool isActivatedAtTime(double time) const;
    bool graphIsDefined() const noexcept { return mGraphIsDefined; }
    bool graphIs3D() const noexcept { return mGraphIs3D; }
    bool needsToRebuildLayer() const noexcept { return mNeedsToRebuildLayer.load(); }
    bool needsToUpdateLayer() const noexcept { return mNeedsToUpdateLayer.load(); }
    bool needsToRebuildFiltersPatch() const noexcept { return mNeedsToRebuildFiltersPatch.load(); }
    qc::Patch* filtersPatch() const noexcept { return mFiltersPatch.get(); }
    TRQCIsolator* outputImageIsolator() const noexcept { return mOutputImageIsolator.load(); }

    fnd::Value valueForKey(std::string_view key) const override;

    // Private section: the layer classes' steps.
    void _checkLayer();
    void _tweakQCLayer();
    virtual void _rebuildLayer();
    virtual void _rebuild3DGraph() { }
    virtual void _destroy3DGraph() { }
    virtual void _rebuild2DGraph();
    virtual void _destroy2DGraph();
    virtual void _updateLayer();
    virtual void _destroyLayer();
    void _rebuildFiltersPatch();
    void _destroyFiltersPatch();
    virtual void _reconnectFiltersPatch() { }
    void _queueLayerCommand(int32_t kind, fnd::Ref<fnd::Object> object);
    /// Takes the whole command queue under its mutex.
    std::vector<TRLayerCommand> _takeLayerCommands();
    void _doLayerOperation(int32_t type);
    virtual void _observePlug();
    virtual void _unobservePlug();
    virtual void _observePlugOnPreactivate();
    virtual void _unobservePlugOnPostdeactivate();
    virtual void _setNeedsToRequestRebuildAudio(bool alsoSublayers);

protected:
    TRLayer();
    /// initWithPlug:andParameters:inSuperlayer:; does not observe (the
    /// concrete layers do).
    virtual bool initWithPlugAndParameters(TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters,
        TRLayer* superlayer);
    /// The common step of observation: the parent's timer, the stamp, and
    /// for the root a frame request.
    void commonObservationStep();
    /// The same without the root's frame request: the parent's timer and
    /// the stamp, unless precomputing.
    void notifySuperlayerOfChange();
    /// The second phase of a concrete layer's `create`: `layer` when its
    /// initWithPlugAndParameters succeeds, else null.
    template <class Layer>
    static fnd::Ref<Layer> initialised(fnd::Ref<Layer> layer, TCPlug& plug,
        const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer)
    {
        TRLayer& base = *layer;
        if (!base.initWithPlugAndParameters(plug, parameters, superlayer))
            return nullptr;
        return layer;
    }
    /// What a tear-down holds while it runs: the tweaking lock, taken, and a
    /// reference to the layer (none while it is being destroyed).
    struct Teardown {
        std::shared_ptr<std::recursive_mutex> mutex;
        fnd::Ref<TRLayer> keepAlive;
        std::unique_lock<std::recursive_mutex> lock;
    };
    /// Takes the tweaking lock for a cleanup; none when the layer is cleaned
    /// up already, also when another thread's cleanup finished while this
    /// one waited for the lock.
    std::optional<Teardown> beginTeardown();
    /// Makes a patch by registered class name.
    static fnd::Ref<qc::Patch> makePatch(const char* className);
    std::shared_ptr<std::recursive_mutex> tweakingLock() const;
    /// With audio, observes the container's "audioPlaylist.audioNoVolume"
    /// and "audioPlaylist.builtVolume" (for the preactivation window), so an
    /// edit of its songs or volumes rebuilds the layer's sound in its next pass.
    void _observeContainerPlaylist(fnd::Object* container);
    /// Removes what _observeContainerPlaylist added.
    void _unobserveContainerPlaylist(fnd::Object* container);

    std::atomic<bool> mNeedsToRebuildLayer { true };
    std::atomic<bool> mNeedsToUpdateLayer { true };
    std::atomic<bool> mNeedsToRebuildFiltersPatch { false };
    std::atomic<bool> mNeedsToUpdateGeometry { true };
    std::atomic<bool> mNeedsToRequestRebuildAudio { false };
    std::atomic<bool> mNeedsToRequestRebuildVolume { false };
    std::atomic<bool> mSupportsAccumulation { false };
    std::atomic<bool> mIsScheduledForDestruction { false };

private:
    friend class TRLayerOperation;
    bool builtFormMatchesOutput() const;
    /// Tears down the 2D or 3D form that is built, if any.
    void destroyBuiltForm();
    void queueOperationLocked(int32_t type);
    void postNotification(const char* name);

    // Written by init and cleanup (the render thread, or the configuring caller).
    fnd::Ref<TRLayer> mSuperlayer;
    fnd::Ref<TCPlug> mPlug;
    TCPlugSerial* mPlugAsSerial = nullptr; // not held: a view of mPlug
    TCPlugParallel* mPlugAsParallel = nullptr; // not held: a view of mPlug
    fnd::Ref<fnd::Dictionary> mParameters;
    bool mIsPrecomputing = false, mIsReadonly = false, mDoAudio = true;

    fnd::Ref<TRQCLayer> mQCLayer; // guarded by the tweaking lock
    // mQCLayer's patch for readers on other threads (qcLayer()): the layer
    // operation makes the patch while the parent's pass may look at it.
    std::atomic<TRQCLayer*> mPublishedQCLayer { nullptr };
    std::shared_ptr<std::recursive_mutex> mTweakingLock; // null after cleanup
    mutable std::mutex mStateMutex; // leaf: guards mTweakingLock's pointer, mPixelSize, mOperation
    std::atomic<bool> mIsTweakingQCLayer { false };
    fnd::Ref<TRLayerOperation> mOperation; // the pending one; under mStateMutex
    fnd::Ref<qc::Patch> mFiltersPatch; // guarded by the tweaking lock
    std::atomic<TRQCIsolator*> mOutputImageIsolator { nullptr }; // owned by the macro patch; read by observers
    std::vector<fnd::Ref<TRQCFilterWrapper>> mFilterWrappers; // tweaking lock
    std::vector<fnd::Ref<TRQCAnimation>> mFilterAnimations; // tweaking lock
    TRFloatSize mPixelSize; // under mStateMutex
    std::atomic<double> mTimeIn { 0 };
    std::atomic<bool> mIsPreactivated { false }, mIsActivated { false };
    std::atomic<bool> mForceOutputTo2D { false };
    std::atomic<bool> mOkToDeferGlidezoom { true };
    std::atomic<int32_t> mCurrentLoopIndex { 0 };
    std::atomic<bool> mIsSelected { false };
    bool mGraphIsDefined = false, mGraphIs3D = false; // tweaking lock
    std::atomic<bool> mObservingPlug { false }, mObservingOnPreactivate { false };
    std::atomic<bool> mObservingContainerPlaylist { false };
    std::mutex mCommandMutex; // leaf: the layer command queue's own mutex
    std::vector<TRLayerCommand> mCommands;
    std::atomic<double> mTimeStamp { 1.0 };
};

/// The queued operation that builds (type 1) or tears down (type 2) a
/// layer's graph away from the render thread; type 0 does nothing.
/// Threads: its type is atomic; main runs on the layer operation queue.
class TR_EXPORT TRLayerOperation final : public fnd::Operation {
public:
    static fnd::Ref<TRLayerOperation> create(fnd::Ref<TRLayer> layer, int32_t type);
    void main() override;
    int32_t type() const noexcept { return mType.load(); }
    void setType(int32_t type) noexcept { mType.store(type); }
    TRLayer* layer() const noexcept { return mLayer.get(); }

private:
    TRLayerOperation(fnd::Ref<TRLayer> layer, int32_t type);
    fnd::Ref<TRLayer> mLayer; // held until the operation goes
    std::atomic<int32_t> mType;
};

/// Where layers add and remove their audio tracks (the soundtrack section
/// of the renderer installs one; none until then).
/// Threads: called on the render thread.
class TR_EXPORT TRLayerAudioHandler {
public:
    virtual ~TRLayerAudioHandler() = default;
    virtual void addTracksForLayer(TRLayer& layer, bool updateVolumeOnly) = 0;
    virtual void removeTracksForLayer(TRLayer& layer, bool canRemoveMovie) = 0;
};
/// Installs the process's audio handler (null removes it). Thread-safe.
TR_EXPORT void TRSetLayerAudioHandler(std::shared_ptr<TRLayerAudioHandler> handler);
TR_EXPORT std::shared_ptr<TRLayerAudioHandler> TRLayerAudioHandlerInstalled();

/// A new layer of the class `plug`'s container asks for (as sublayerWithPlug
/// makes them, without its ancestry check); null for a plug without a container.
TR_EXPORT fnd::Ref<TRLayer> TRMakeLayerForPlug(
    TCPlug& plug, const fnd::Ref<fnd::Dictionary>& parameters, TRLayer* superlayer);
/// Installs the maker of layers for effect containers (tests and tools);
/// null brings back the default, TRLayerEffect. Thread-safe.
TR_EXPORT void TRSetEffectLayerMaker(TRLayerFactory maker);
