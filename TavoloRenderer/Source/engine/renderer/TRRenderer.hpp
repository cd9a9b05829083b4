#pragma once
// TRRenderer: plays a slideshow montage into an OpenGL context. It builds a
// root patch graph (a clear, a frame-rate display, the render-in-image patch
// with its clear, cropping sprite and screen-size patch, the image catcher,
// later the top layer's patch), runs two threads of its own and draws frames
// on request:
//  - the helper thread runs a run loop on which asynchronous frame requests,
//    pause and resume wait for the render lock, so callers never block;
//  - the render thread (priority 0.8) runs the render loop: it waits for the
//    render lock's condition 0 ("a frame is wanted"), runs one pass (viewport,
//    layer pass under the montage's lock, queued render commands, the
//    composition render with the argument "renderer", flush) and releases
//    the lock with condition 1 ("idle"), or 0 again while it plays on the
//    wall clock or a change into or out of mode 3 (the video recorder's
//    animation) runs. The pass that reaches the end of the
//    show ends idle and posts the pause to the main thread without waiting,
//    once per reaching of the end.
// Configuring calls (context attachment, montage replacement, tear-down) poll
// the render lock and run the caller's run loop 0.05 s between tries, so work
// the render thread posts to the main thread keeps flowing.
// Playback: the show time is the stored time while paused, else the clock
// minus the stored offset, within the master window; the clock is the master
// clock when it is 0 or more, else the absolute time (fnd::absoluteTimeNow,
// which follows an installed fnd::ManualClock).
// Lock order: render lock, then the OpenGL context's lock, then the montage's
// lock, then the command-queue lock (last, brief). The state mutex and the
// delegate mutex are leaves, never held across a call out.
// Errors: every failure answers null (an empty Ref or std::nullopt) or NO and
// writes one log line that names the cause (a patch class not registered, a
// thread that cannot start, a call after cleanup, no montage, a frame not in
// time, a file not written); absence (nothing hit, no edited element) is null
// without a log line. Nothing is thrown to the caller.
// Ownership: reference counted. The owner calls cleanup() before letting the
// renderer go: both threads hold a reference until cleanup ends them. The
// parameters copy holds the renderer only through a non-owning handle.
// Threads: thread-safe as described per group; the render loop runs only on
// the render thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TREngineInterfaces.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderCommandQueue.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererDelegates.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"

#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "qc/Port.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

class MediaManagementProtocol;
class TRPlaybackSoundtrack;
namespace media {
class AudioOutput;
class Movie;
}
class TCMontage;
class TRLayer;
class TRLayerEffect;
class TRQCCroppingSprite;
class TRQCImageCatcher;
class TRQCRenderInImage;
class TRRenderer;
namespace cg {
class Image;
}
namespace fnd {
class ConditionLock;
class Invocation;
class OperationQueue;
class Thread;
}
namespace gl {
class Context;
class PixelFormat;
}
namespace qc {
class Image;
class OpenGLContext;
class Patch;
class Renderer;
}

/// The renderer a parameters dictionary's "renderer" entry stands for, or
/// null (no entry, or the renderer was torn down).
TR_EXPORT TRRenderer* TRRendererFromParameters(const fnd::Dictionary* parameters);

/// Installs, unless a handler is installed already, the process-wide layer
/// audio handler that hands each layer's requests to the layer's own
/// renderer (through its parameters). Every renderer creation calls it.
TR_EXPORT void TRInstallLayerAudioHandler();

class TR_EXPORT TRRenderer final : public fnd::Object, public TRRendererProtocol, public TRRendererAudioSupport {
    FND_CLASS(TRRenderer, fnd::Object)
public:
    // Creation and tear-down.
    /// initWithParameters: "readonly", "noAudio", "flipped", "precomputing"
    /// (booleans) are copied; "renderer" is set to a handle on this renderer.
    /// Starts the helper and render threads. Null when a thread cannot start.
    static fnd::Ref<TRRenderer> createWithParameters(const fnd::Dictionary* parameters = nullptr);
    ~TRRenderer() override;
    /// Tears down: ends editing, takes the render lock, drops the montage and
    /// the layer tree, the command queue (without withdrawal), the context and
    /// the graph, ends and joins both threads. A second call does nothing.
    void cleanup();

    // Context and montage.
    /// setOpenGLContext:andPixelFormat: / setCGLContext:andCGLPixelFormat:
    /// (null context: detach). Resets the size to zero.
    void setOpenGLContext(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> pixelFormat);
    void setMontage(fnd::Ref<TCMontage> montage);
    fnd::Ref<TCMontage> montage() const;
    fnd::Ref<TRLayer> topLayer() const;

    // Frame requests.
    /// NO: asks without waiting (nothing while playing or while one is
    /// pending). YES: returns after a pass that ended idle.
    void requestRendering(bool wait);
    /// YES when a frame was rendered within `seconds`.
    bool requestRenderingWithin(double seconds);
    void _requestRendering();
    void __requestRendering();
    /// Clears the context to opaque black when the render lock is free.
    void _clearContextIfPossible();

    // Accessors.
    qc::Renderer* qcRenderer() const;
    fnd::Ref<qc::OpenGLContext> qcOpenGLContext() const;
    fnd::Ref<fnd::Dictionary> parameters() const;
    bool isFlipped() const override;
    fnd::Ref<fnd::OperationQueue> layerOperationQueue() const;
    /// Writes the root patch as a composition file.
    bool dumpCurrentPatchToPath(const fnd::String& path) const;

    // Time and playback.
    double time() const;
    /// Sets the time and asks for a frame without waiting. Non-finite times
    /// are refused with one log line.
    void setTime(double time);
    void _setTime(double time);
    void pause();
    void resume();
    /// resume, returning once the renderer's run-loop thread has taken it:
    /// isPlaying then answers YES (unless the renderer was cleaned up), so a
    /// caller that plays and then polls isPlaying (the producer's time
    /// watcher) never reads the state from before.
    void resumeAndWait();
    bool isPlaying() const noexcept { return mPlaying.load(std::memory_order_acquire); }
    void _pause();
    void _resume();
    void stepForward();
    void stepBackward();
    double masterClock() const;
    void setMasterClock(double clock);
    void setMasterStartTimeAndDurationLoop(double start, double duration, bool loop);

    // Size and mode.
    TRFloatSize size() const;
    /// Ignored without a context; non-finite or negative sizes are refused
    /// with one log line.
    void setSize(TRFloatSize size);
    void setTemporarySize(TRFloatSize size);
    int mode() const noexcept { return mMode.load(std::memory_order_acquire); }
    void setMode(int mode);
    bool isOffscreen() const noexcept { return mode() == 1; }
    void setVideoRecorderFrame(fnd::Ref<qc::Image> frame);

    // Appearance and sound.
    void setBackgroundColor(qc::Color color);
    float volume() const noexcept { return mVolume.load(std::memory_order_relaxed); }
    void setVolume(float volume) noexcept { mVolume.store(volume, std::memory_order_relaxed); }
    bool displaysFPS() const;
    void setDisplaysFPS(bool displays);
    /// The montage's whole soundtrack as one movie of `seconds` (the legacy
    /// export soundtrack, TRLegacySoundtrack.hpp); null after cleanup, for a
    /// renderer without montage or for a duration that is not positive.
    fnd::Ref<media::Movie> audioMovieForExportForDuration(double seconds);

    // The playback soundtrack (TRRendererAudio.cpp; TRPlaybackSoundtrack.hpp).
    // It is made by the first layer with sound, unless the parameters say
    // "noAudio", and let go at cleanup; its tables are the main thread's.
    /// warmupAudio: one soundtrack task (seek and pre-roll) on the main
    /// thread, waited for. The flag has no effect.
    void warmupAudio(bool flag = false);
    /// The longest audio movie in seconds, 0 without any (from another
    /// thread: as it stood after the last request the main thread performed).
    double audioDuration() const;
    /// The same without the silent spacer that keeps a non-looping plug's
    /// movie going to 1e9 s: where the longest sound ends.
    double soundEnd() const;
    /// The output the audio movies play into; null (the default) is the
    /// process's. Takes effect for a soundtrack made afterwards.
    void setAudioOutput(media::AudioOutput* output) noexcept { mAudioOutput.store(output); }
    /// The soundtrack, or null before the first layer with sound and after
    /// cleanup (tests; its tables are read on the main thread).
    std::shared_ptr<TRPlaybackSoundtrack> playbackSoundtrack() const;
    /// Render thread, from the layer pass: the layer's add or remove request,
    /// performed on the main thread without waiting.
    void _addTracksForLayer(TRLayer& layer, bool updateVolumeOnly);
    void _removeTracksForLayer(TRLayer& layer, bool canRemoveMovie);
    /// Any thread: every audio movie moved to the show time `t` (on the main thread).
    void _setAudioMoviesTime(double t);
    /// Any thread: the movies stopped and the timer ended (on the main thread).
    void _stopAudioMovies();
    /// Main thread: seek and pre-roll every movie, then start the 0.05 s timer.
    void _resumeAudioMovies();

    // Delegates (any thread).
    std::shared_ptr<MediaManagementProtocol> assetManagementDelegate() const;
    /// Null restores the shared TRTrivialAssetManager.
    void setAssetManagementDelegate(std::shared_ptr<MediaManagementProtocol> delegate);
    std::shared_ptr<TRRenderingDelegate> renderingDelegate() const;
    void setRenderingDelegate(std::shared_ptr<TRRenderingDelegate> delegate);
    std::shared_ptr<TREditingDelegate> editingDelegate() const;
    /// Whether the renderer is in editing mode (effect layers then load
    /// compositions they would otherwise bypass). Thread-safe.
    bool isEditing() const noexcept { return mIsEditing.load(); }
    void setIsEditing(bool editing) noexcept { mIsEditing.store(editing); }
    void setEditingDelegate(std::shared_ptr<TREditingDelegate> delegate);
    std::shared_ptr<TRFeatureDelegate> featureDelegate() const;
    void setFeatureDelegate(std::shared_ptr<TRFeatureDelegate> delegate);

    // MouseTracking (TRRendererInteraction.cpp): clicks in editing mode
    // select layers and begin or end in-place editing of text elements.
    /// The layer under `point` (renderer pixels), with the point in the
    /// composition's centred square and the show time.
    fnd::Ref<TRLayer> layerHitAtPoint(fnd::Point point, bool onlyIfHitElement, TRFloatPoint* localPoint, double* localTime);
    /// Returns the tracking type (0 on every path).
    int32_t mouseDownAt(fnd::Point point, long clickCount, uint64_t modifierFlags);
    bool mouseIsDown() const;
    /// Editing of `element` of `layer` is on afterwards (NO for an id that
    /// does not begin with "text", which ends nothing).
    bool beginTextEditingOfElement(const fnd::String& element, TRLayerEffect* layer, bool callDelegate);
    void endTextEditing(bool tellDelegate);
    /// NO when nothing is being edited, else the layer's answer.
    bool getVerticesCoordinatesForCurrentlyEditedTextElement(float vertices[8]);
    fnd::Ref<TRLayerEffect> editedLayer() const;
    std::optional<fnd::String> editedElement() const;
    // Private.
    void selectLayer(const fnd::Ref<TRLayer>& layer);
    void deselectLayer(const fnd::Ref<TRLayer>& layer);
    void deselectAllLayers();
    std::vector<fnd::Ref<TRLayer>> selectedLayers() const;
    void updateSelectionLayer() { }
    int32_t trackingTypeForPoint(fnd::Point point, uint64_t modifierFlags) const;
    // TRQCTextRendererUI: handed to the edited layer's text view (on the
    // render thread, by the text renderer); NO without an edited layer.
    bool propagateInvocationToEditingTextView(fnd::Ref<fnd::Invocation> invocation);

    // Notifications.
    /// Posts `name` on the main thread, without waiting, with the renderer as the object.
    void sendNotification(const fnd::String& name);
    void _sendNotificationMainThread(const fnd::String& name);

    // Snapshots: the top layer's, taken under the render lock; null without one.
    fnd::Ref<qc::Image> snapshotAtTimeAndSize(double time, TRFloatSize size);
    fnd::Ref<cg::Image> copyCGSnapshotAtTimeAndSize(double time, TRFloatSize size);

    // Random transitions.
    /// A transition preset id from the preset's description (the feature
    /// delegate's, else the bundle table's), or none (logged once per call)
    /// when there is no description or it has the wrong shape.
    std::optional<fnd::String> chooseTransitionIDForRandomTransitionPresetID(const fnd::String& presetID);
    /// Reseeds the renderer's generator (repeatable choices in tests).
    void setRandomSeed(uint32_t seed);

    // Render commands (queued by serial layers during the layer pass).
    void queueRenderCommandFrameBarrier();
    void queueRenderCommandPrecomputeObject(fnd::Ref<fnd::Object> object, TRRenderCommandTarget* target,
        double time, TRFloatSize size, void* userData);
    void queueRenderCommandSetAccumulatedImageOfSublayer(
        fnd::Ref<TRLayer> sublayer, TRRenderCommandTarget* target, void* userData);
    void queueRenderCommandSetSourceLayerImageOfTransition(fnd::Ref<fnd::Object> transition,
        fnd::Ref<TRLayer> sublayer, TRRenderCommandTarget* target, double time, void* userData);
    void queueRenderCommandSetTargetLayerImageOfTransition(fnd::Ref<fnd::Object> transition,
        fnd::Ref<TRLayer> sublayer, TRRenderCommandTarget* target, double time, void* userData);
    /// The number of loads (caching passes of image providers) ended so far
    /// in the process; read it before asking whether pictures are ready.
    static uint64_t loadGeneration() noexcept;
    /// Any thread: a load ended; render loops waiting for one go on.
    static void loadEnded();
    /// Render thread, while commands run: a request waits for pictures. When
    /// the pass ends asking for another and the renderer is paused, the loop
    /// first waits until a load ends after `seen`, the time is set, the
    /// renderer is torn down, or `seconds` pass (at most the wait slice), so
    /// that it draws the frame again once the pictures are there instead of
    /// drawing it over and over. Several requests in a pass: the earliest
    /// generation and the shortest time.
    void waitForLoadBeforeNextPass(uint64_t seen, double seconds);
    /// How many such waits the loop began, and whether it is in one now (tests).
    uint64_t loadWaitCount() const noexcept { return mLoadWaits.load(std::memory_order_acquire); }
    bool isWaitingForLoad() const noexcept { return mWaitingForLoad.load(std::memory_order_acquire); }
    /// The longest single wait, 0.25 s by default; tests make it long, so
    /// that waits end only on events.
    static void setLoadWaitSliceForTesting(double seconds);
    /// Withdraws every queued command (time -1, no context) and clears the
    /// time-changed flag.
    void _emptyCommandQueue();
    size_t queuedCommandCount() const;

    // Inside the graph (for the layer tree and tests; read them on the render
    // thread, or while the renderer is idle).
    qc::Patch* rootPatch() const noexcept { return mRootPatch.get(); }
    TRQCRenderInImage* renderInImagePatch() const noexcept { return mRenderInImage; }
    TRQCCroppingSprite* croppingSprite() const noexcept { return mCroppingSprite; }
    TRQCImageCatcher* imageCatcher() const noexcept { return mImageCatcher; }
    qc::Patch* videoRecorderPatch() const noexcept { return mVideoRecorderPatch.get(); }
    qc::Patch* videoRecorderContainer() const noexcept { return mVideoRecorderContainer.get(); }
    /// Whether the render and helper threads are running.
    bool threadsRunning() const noexcept;
    /// Completed passes of the render loop (drawn or not).
    uint64_t passCount() const noexcept { return mPassCount.load(std::memory_order_acquire); }
    /// Off-screen renderers (the export's): a pass whose frame would be the
    /// one drawn last draws nothing and leaves it in the drawable
    /// (qc::Renderer::setReusesUnchangedFrames). Every pass that runs
    /// commands, follows a size or mode change, has an edited element or a
    /// rendering delegate draws. Off by default; any thread.
    void setReusesUnchangedFrames(bool reuse) noexcept { mReusesUnchangedFrames.store(reuse); }
    /// The next pass draws, whatever it would reuse: the drawable may not
    /// hold the frame drawn last. Any thread.
    void forgetDrawnFrame() noexcept { mForgetsDrawnFrame.store(true); }
    /// Passes that drew into the drawable (not counting reused frames).
    uint64_t drawnPassCount() const noexcept { return mDrawnPassCount.load(std::memory_order_acquire); }

    fnd::Value valueForKey(std::string_view key) const override;

private:
    TRRenderer();
    bool initWithParameters(const fnd::Dictionary* parameters);
    /// The top layer a snapshot renders, or null with the cause logged.
    fnd::Ref<TRLayer> snapshotLayer(double time) const;

    // The render lock as the state holds it (null after tear-down).
    fnd::Ref<fnd::ConditionLock> renderLock() const;
    // Releases the render lock with `condition`, or, once tear-down has taken
    // the lock out of the state, so that the render thread can still end
    // (0 while it runs) and synchronous requests still return (1 after).
    void releaseRenderLock(fnd::ConditionLock& lock, int condition);
    // Takes the render lock as a configuring call; false when there is none.
    bool lockRenderLockAsConfiguringCall(fnd::Ref<fnd::ConditionLock>& lock);
    void attachContext(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, bool haveRenderLock);
    void replaceMontage(fnd::Ref<TCMontage> montage, bool haveRenderLock);
    void loadVideoRecorder();
    void wrapInVideoRecorder();
    void unwrapVideoRecorder();
    qc::Patch* topLayerParent() const;
    double absoluteNow() const;
    // Port writes asked for outside the render lock, applied by the next
    // holder of the lock (the render loop, or a configuring call).
    void queuePortWrite(std::function<void()> write);
    void applyPortWrites();
    void cleanupInternal();
    // The soundtrack, made on first need (none after cleanup or with "noAudio").
    std::shared_ptr<TRPlaybackSoundtrack> soundtrackCreatingIfNeeded();
    // Takes the soundtrack out of the renderer and ends it on the main thread.
    void endSoundtrack();

    // Render loop (TRRenderLoop.cpp).
    void helperThreadBody();
    void renderThreadBody();
    void _render();
    // One pass from step 2 on, with the render lock held; answers whether the
    // next pass starts at once (render again).
    bool renderPass(fnd::ConditionLock& lock, bool& flushPending, int& frameCounter);
    // Command step and its tear-down (TRRenderCommands.cpp).
    struct PassCommands {
        bool renderAgain = false; // the next pass starts at once
        bool ran = false; // commands ran in this pass
        std::optional<TRRenderCommand> lastHeld; // the command that held the frame
        fnd::Ref<qc::Patch> precomputePatch; // installed for this pass
        bool precomputeInRoot = false; // negative time: in the root patch
        bool catcherEnabled = false; // the catcher was on for that precompute
        std::vector<TRRenderCommand> executed; // kept alive to the end of the pass
    };
    void executeCommands(PassCommands& pass);
    void tearDownCommands(PassCommands& pass);
    void withdraw(std::vector<TRRenderCommand> commands);
    // The wait asked for by waitForLoadBeforeNextPass: by the render thread's
    // pass, or by a layer pass another thread runs for a snapshot.
    struct LoadWait {
        uint64_t seen = 0;
        double seconds = 0;
    };
    void waitForLoadIfAsked();
    void forgetLoadWait();
    // Ends a wait under way (time set, tear-down); `forGood`: and every later one.
    void interruptLoadWait(bool forGood = false);
    std::mutex mLoadWaitMutex; // a leaf: guards mLoadWait alone
    std::optional<LoadWait> mLoadWait;
    std::atomic<uint64_t> mLoadWaits { 0 };
    std::atomic<bool> mWaitingForLoad { false };
    std::atomic<bool> mLoadWaitInterrupted { false };
    std::atomic<bool> mLoadWaitsOff { false }; // torn down: no more waits
    void queueCommand(TRRenderCommand command);

    // Parameters and graph.
    fnd::Ref<fnd::Dictionary> mParameters;
    fnd::Ref<fnd::Object> mSelfHandle; // the non-owning "renderer" entry
    bool mFlipped = false;
    fnd::Ref<qc::Patch> mRootPatch;
    fnd::Ref<qc::Patch> mClearPatch, mFPSDisplay;
    TRQCRenderInImage* mRenderInImage = nullptr; // owned by the root patch
    TRQCCroppingSprite* mCroppingSprite = nullptr; // owned by the render-in-image patch
    TRQCImageCatcher* mImageCatcher = nullptr; // owned by the root patch
    fnd::Ref<qc::Patch> mVideoRecorderContainer, mVideoRecorderPatch;
    qc::Patch* mVideoRecorderRenderInImage = nullptr; // owned by the container

    // Guarded by mStateMutex (a leaf).
    mutable std::mutex mStateMutex;
    fnd::Ref<fnd::ConditionLock> mRenderLock;
    fnd::Ref<gl::Context> mGLContext;
    fnd::Ref<gl::PixelFormat> mGLPixelFormat;
    fnd::Ref<qc::OpenGLContext> mContext;
    std::unique_ptr<qc::Renderer> mQCRenderer;
    fnd::Ref<TCMontage> mMontage;
    fnd::Ref<TRLayer> mTopLayer;
    TRFloatSize mSize, mTemporarySize;
    bool mSizeChanged = false, mTemporarySizeChanged = false;
    bool mCleanedUp = false;
    std::thread mRenderThread, mHelperThread;
    fnd::Ref<fnd::Thread> mHelper; // the helper thread's object, for performs
    fnd::Ref<fnd::OperationQueue> mLayerOperationQueue;
    std::optional<fnd::Ref<fnd::Dictionary>> mRandomTransitionTable; // loaded on first need
    std::vector<std::function<void()>> mPortWrites;
    std::shared_ptr<TRPlaybackSoundtrack> mSoundtrack;
    bool mNoAudio = false;

    // Delegates, guarded by mDelegateMutex (a leaf).
    mutable std::mutex mDelegateMutex;
    std::shared_ptr<MediaManagementProtocol> mAssetDelegate;
    std::shared_ptr<TRRenderingDelegate> mRenderingDelegate;
    std::shared_ptr<TREditingDelegate> mEditingDelegate;
    std::atomic<bool> mIsEditing { false };
    std::shared_ptr<TRFeatureDelegate> mFeatureDelegate;

    // Interaction, guarded by mInteractionMutex (a leaf, never held across a
    // call into a layer or the delegate).
    mutable std::mutex mInteractionMutex;
    std::vector<fnd::Ref<TRLayer>> mSelectedLayers;
    bool mMouseDown = false;
    int32_t mTrackingType = 0;
    fnd::Ref<TRLayerEffect> mEditedLayer;
    std::optional<fnd::String> mEditedElement;

    std::mutex mRandomMutex; // guards mRandom
    std::minstd_rand mRandom;

    // Read from any thread.
    std::atomic<double> mStoredTime { 0 };
    std::atomic<double> mMasterClock { -1.0 };
    std::atomic<double> mMasterStart { 0 }, mMasterDuration { 0 };
    std::atomic<bool> mMasterLoop { false };
    std::atomic<bool> mPlaying { false };
    std::atomic<bool> mRenderRequested { false };
    std::atomic<bool> mWaitingForLock { false };
    std::atomic<bool> mTimeChanged { false };
    std::atomic<bool> mShowOverPosted { false }; // the end's pause is posted; cleared by _setTime
    std::atomic<int> mMode { 0 }, mPreviousMode { 0 };
    std::atomic<double> mModeChangeStart { -1e300 };
    std::atomic<float> mVolume { 1.0f };
    std::atomic<media::AudioOutput*> mAudioOutput { nullptr };
    std::atomic<bool> mHelperRunning { false }, mRenderRunning { false };
    std::mutex mEndMutex; // with mRenderEnded: the render thread's end
    std::condition_variable mRenderEnded;
    std::atomic<bool> mRenderLoopEnded { false }; // set under the render lock by the ending render thread
    std::atomic<uint64_t> mPassCount { 0 };
    std::atomic<uint64_t> mDrawnPassCount { 0 };
    std::atomic<bool> mReusesUnchangedFrames { false };
    std::atomic<bool> mForgetsDrawnFrame { false };
    std::atomic<bool> mDisplaysFPS { false };

    TRRenderCommandQueue mCommandQueue;
    std::atomic<bool> mHelperExit { false };
};
