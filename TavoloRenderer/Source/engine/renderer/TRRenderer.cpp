// TRRenderer: creation, the render-lock protocol of configuring calls,
// context attachment, montage replacement, tear-down, frame requests,
// accessors and delegates.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRGraphicsLimits.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRImagePortBinding.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/engine/images/TRAssetManagerBox.hpp"
#include "TavoloRenderer/Source/engine/images/TRTrivialAssetManager.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRTopLayerFactory.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/OperationQueue.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "gl/Context.hpp"
#include "gl/PixelFormat.hpp"
#include "platform/opengl/GL.h"
#include "qc/Composition.hpp"
#include "qc/ImageManager.hpp"
#include "qc/OpenGLContext.hpp"
#include "qc/PatchManager.hpp"
#include "qc/Renderer.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>

// Builds the patch graph and its two threads, and coordinates everything else with the render
// thread through one condition lock: condition 0 asks for a frame, 1 means idle. Calls that change
// what a pass reads hold this render lock, and mStateMutex, held briefly, guards the shared
// pointers themselves. A frame request either waits on the lock directly or travels from the main
// thread to the helper thread, which takes the lock there. Tear-down takes the lock and then nulls
// the member, and a thread still holding the old lock learns from that mismatch that the renderer
// is gone.
FND_DEFINE_CLASS(TRRenderer)

namespace {

// The "renderer" entry of the parameters copy: a handle that does not own
// the renderer, cleared by tear-down.
class TRRendererHandle final : public fnd::Object, public TRRendererProtocol {
public:
    // The renderer holds the parameters and they hold this handle, so a counted reference here
    // would form a cycle.
    explicit TRRendererHandle(TRRenderer* renderer) : mRenderer(renderer) { }
    // Null after tear-down. The renderer is not retained for the caller.
    TRRenderer* renderer() const noexcept { return mRenderer.load(std::memory_order_acquire); }
    void clear() noexcept { mRenderer.store(nullptr, std::memory_order_release); }
    bool isFlipped() const override
    {
        // Loaded once into a local, so that a clear on another thread cannot fall between the test
        // and the call.
        TRRenderer* r = renderer();
        return r && r->isFlipped();
    }

private:
    std::atomic<TRRenderer*> mRenderer;
};

// The renderer-id matching mask and the id of the processors with the
// smaller texture limit.
constexpr uint32_t kTRRendererIDMatchingMask = 0x00FE7F00;
constexpr uint32_t kTRSmallTextureRendererID = 0x00024000;

} // namespace

TRRenderer* TRRendererFromParameters(const fnd::Dictionary* parameters)
{
    if (!parameters)
        return nullptr;
    // An entry of any other class fails the cast and gives null, as does a handle that tear-down
    // has cleared.
    auto* handle = dynamic_cast<TRRendererHandle*>(parameters->objectForKey(fnd::String("renderer")).objectPointer());
    return handle ? handle->renderer() : nullptr;
}

TRRenderer::TRRenderer() = default;

TRRenderer::~TRRenderer()
{
    bool cleaned;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        cleaned = mCleanedUp;
    }
    // Not cleanup(), which retains this renderer: an object already being destroyed must not be
    // retained.
    if (!cleaned)
        cleanupInternal();
}

fnd::Ref<TRRenderer> TRRenderer::createWithParameters(const fnd::Dictionary* parameters)
{
    auto renderer = fnd::Ref<TRRenderer>::adopt(new TRRenderer());
    // On failure the only reference goes away here, so the destructor's tear-down must cope with a
    // partly built renderer, one without a render lock or threads for instance.
    if (!renderer->initWithParameters(parameters))
        return nullptr;
    return renderer;
}

bool TRRenderer::initWithParameters(const fnd::Dictionary* parameters)
{
    // Has to come first, since the patches below are made by their registered names.
    RegisterAllWeNeed();
    auto& manager = qc::PatchManager::shared();

    // The root patch, its clear and the frame-rate display.
    mRootPatch = manager.createPatchWithName("QCPatch");
    mClearPatch = manager.createPatchWithName("QCClear");
    mFPSDisplay = manager.createPatchWithName("QCFPSDisplay");
    if (!mRootPatch || !mClearPatch || !mFPSDisplay) {
        fnd::log("TRRenderer: the root patches (QCPatch, QCClear, QCFPSDisplay) are not registered; no renderer is made\n");
        return false;
    }
    mRootPatch->addSubpatch(mClearPatch, "clear");
    if (auto* enable = mFPSDisplay->portForKey("_enable"))
        enable->setBooleanValue(false);
    if (auto* inputMode = mFPSDisplay->portForKey("inputMode"))
        inputMode->setIndexValue(1);
    mRootPatch->addSubpatch(mFPSDisplay, "fpsDisplay");

    mRandom.seed(std::random_device {}());

    // The render-in-image patch with its clear, the cropping sprite and the
    // screen size feeding the sprite; the image catcher fed by it.
    auto rii = fnd::dynamicRefCast<TRQCRenderInImage>(manager.createPatchWithName("TRQCRenderInImage"));
    auto sprite = fnd::dynamicRefCast<TRQCCroppingSprite>(manager.createPatchWithName("TRQCCroppingSprite"));
    auto catcher = fnd::dynamicRefCast<TRQCImageCatcher>(manager.createPatchWithName("TRQCImageCatcher"));
    auto riiClear = manager.createPatchWithName("QCClear");
    auto screen = manager.createPatchWithName("QCScreenInfo");
    if (!rii || !sprite || !catcher || !riiClear || !screen) {
        fnd::log("TRRenderer: the render-in-image patches are not registered; no renderer is made\n");
        return false;
    }
    rii->addSubpatch(riiClear, "clear");
    // The sprite and the catcher start disabled. executeCommands enables them for a precompute and
    // tearDownCommands disables them again.
    sprite->portForKey("_enable")->setBooleanValue(false);
    rii->addSubpatch(sprite, "croppingSprite");
    rii->addSubpatch(screen, "screenInfo");
    rii->createConnection(screen->portForKey("outputWidth"), sprite->portForKey("inputWidth"));
    rii->createConnection(screen->portForKey("outputHeight"), sprite->portForKey("inputHeight"));
    mRootPatch->addSubpatch(rii, "renderInImage");
    catcher->portForKey("_enable")->setBooleanValue(false);
    mRootPatch->addSubpatch(catcher, "imageCatcher");
    mRootPatch->createConnection(rii->portForKey("outputImage"), catcher->portForKey("inputImage"));
    // These patches live in the root patch's tree, and cleanupInternal nulls the three members
    // before it lets the root patch go.
    mRenderInImage = rii.get();
    mCroppingSprite = sprite.get();
    mImageCatcher = catcher.get();

    mLayerOperationQueue = fnd::OperationQueue::create();
    // The empty deleter lets the shared manager sit in a shared_ptr without ever being deleted
    // through it.
    mAssetDelegate = std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) { });

    // The parameters copy, "renderer" a handle on this renderer.
    mParameters = fnd::Dictionary::createMutable();
    if (parameters)
        parameters->forEach([this](const fnd::Value& key, const fnd::Value& value) {
            mParameters->setObject(value, key);
            return true;
        });
    mSelfHandle = fnd::Ref<fnd::Object>(fnd::make<TRRendererHandle>(this));
    // Set after the caller's entries are copied, so a "renderer" entry passed in is replaced by
    // this handle.
    mParameters->setObject(fnd::Value(mSelfHandle), fnd::String("renderer"));
    mFlipped = mParameters->objectForKey(fnd::String("flipped")).boolValue();
    mNoAudio = mParameters->objectForKey(fnd::String("noAudio")).boolValue();
    TRInstallLayerAudioHandler();

    // The render lock, then the two threads; each holds a reference to the
    // renderer while it runs.
    mRenderLock = fnd::make<fnd::ConditionLock>(1);
    // The helper's fnd::Thread can only be obtained on that thread, so it is handed back through a
    // promise. Waiting on the future also keeps the promise, captured by reference, in scope until
    // it has been set.
    std::promise<fnd::Ref<fnd::Thread>> helperStarted;
    auto helperObject = helperStarted.get_future();
    // Because both threads hold a reference, letting go of the last outside one does not destroy a
    // running renderer. cleanup has to be called to end the threads.
    fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
    try {
        // Raised before the thread exists, so threadsRunning cannot answer false while it is
        // starting.
        mHelperRunning.store(true);
        mHelperThread = std::thread([self, &helperStarted] {
            fnd::Thread::current().setName("TRRenderer helper");
            helperStarted.set_value(fnd::Ref<fnd::Thread>::retain(&fnd::Thread::current()));
            self->helperThreadBody();
            self->mHelperRunning.store(false);
        });
        mHelper = helperObject.get();
        mRenderRunning.store(true);
        mRenderThread = std::thread([self] {
            self->renderThreadBody();
            // The flag falls and the signal is sent under the mutex cleanupInternal waits with, so
            // that the wake-up cannot slip between its test and its wait.
            std::lock_guard<std::mutex> guard(self->mEndMutex);
            self->mRenderRunning.store(false);
            self->mRenderEnded.notify_all();
        });
    } catch (const std::system_error& error) {
        fnd::log("TRRenderer: cannot start a thread: %s\n", error.what());
        mRenderRunning.store(false);
        if (mHelperThread.joinable()) {
            // Reached when the render thread could not start but the helper did. The flag comes
            // first; the empty perform then wakes the helper's run loop, which tests the flag and
            // ends.
            mHelperExit.store(true);
            fnd::performOnThread(*mHelper, [] { }, false);
            mHelperThread.join();
        }
        return false;
    }
    return true;
}

// Configuring calls.

fnd::Ref<fnd::ConditionLock> TRRenderer::renderLock() const
{
    // The caller gets its own reference, so a lock it is waiting on outlives tear-down's nulling
    // of the member.
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mRenderLock;
}

void TRRenderer::releaseRenderLock(fnd::ConditionLock& lock, int condition)
{
    // If the renderer was torn down while the caller waited, the wanted condition no longer
    // matters. A render loop that has not ended needs 0 to wake and leave; once it has ended, 1
    // lets synchronous requests waiting for idle return.
    if (renderLock().get() != &lock)
        condition = mRenderLoopEnded.load() ? 1 : 0;
    lock.unlockWithCondition(condition);
}

bool TRRenderer::lockRenderLockAsConfiguringCall(fnd::Ref<fnd::ConditionLock>& lock)
{
    lock = renderLock();
    if (!lock)
        return false;
    // While this is set, a finishing pass leaves the lock at 1 instead of asking for the next
    // frame at once, which gives this call its turn during playback.
    mWaitingForLock.store(true);
    while (!lock->tryLock()) {
        // Keep the caller's run loop serving what the render thread posts to
        // it; a loop with nothing to run would answer at once, so then wait
        // on the lock itself for the same 0.05 s.
        auto result = fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
        if (result == fnd::RunLoop::Result::Finished && lock->lockBefore(fnd::Date::dateWithTimeIntervalSinceNow(0.05)))
            break;
    }
    mWaitingForLock.store(false);
    // The render thread is shut out now, so queued port writes can be applied here, and the
    // caller's own changes come after them.
    applyPortWrites();
    return true;
}

void TRRenderer::queuePortWrite(std::function<void()> write)
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    mPortWrites.push_back(std::move(write));
}

void TRRenderer::applyPortWrites()
{
    std::vector<std::function<void()>> writes;
    {
        // The list is swapped out under the mutex and run outside it. A write may thus queue
        // another write or read renderer state without blocking on mStateMutex; what it queues
        // waits for the next call.
        std::lock_guard<std::mutex> guard(mStateMutex);
        writes.swap(mPortWrites);
    }
    for (auto& write : writes)
        write();
}

// Context attachment.

void TRRenderer::setOpenGLContext(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> pixelFormat)
{
    fnd::Ref<fnd::ConditionLock> lock;
    // After tear-down there is no lock, and attachContext then only detaches.
    bool haveLock = lockRenderLockAsConfiguringCall(lock);
    attachContext(std::move(context), std::move(pixelFormat), haveLock);
    // Condition 1 leaves the loop asleep: attaching a context does not ask for a frame, and the
    // size is zero at this point anyway.
    if (haveLock)
        lock->unlockWithCondition(1);
}

void TRRenderer::attachContext(fnd::Ref<gl::Context> context, fnd::Ref<gl::PixelFormat> format, bool haveRenderLock)
{
    // The old objects are moved into these locals so that they are released after mStateMutex is
    // let go.
    std::unique_ptr<qc::Renderer> oldRenderer;
    fnd::Ref<gl::Context> oldGL;
    fnd::Ref<qc::OpenGLContext> oldContext;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        // With a zero size renderPass acknowledges requests without drawing, so a new context
        // shows nothing until a size is set.
        mSize = mTemporarySize = {};
        mSizeChanged = mTemporarySizeChanged = false;
        oldRenderer = std::move(mQCRenderer);
        oldGL = std::move(mGLContext);
        oldContext = std::move(mContext);
        mGLPixelFormat = nullptr;
    }
    // The renderer was created over the context and goes before it. Shader programs and cached
    // images tied to the context are dropped next, and the context itself is released last.
    oldRenderer.reset();
    if (oldGL) {
        if (auto* shaders = TRShaderProgramSourceInUse())
            shaders->forgetContext(oldGL.get());
        if (oldContext)
            oldContext->imageManager().purgeResources();
    }
    oldContext = nullptr;
    oldGL = nullptr;
    // Detaching ends here. Tear-down passes null for both arguments and false for the lock.
    if (!haveRenderLock || !context || !format)
        return;

    auto qcContext = qc::OpenGLContext::create(context, format);
    if (!qcContext) {
        fnd::log("TRRenderer: cannot make an execution context over the OpenGL context\n");
        return;
    }
    // The asset delegate is read once, at attachment.
    qcContext->userInfo().setObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::make<TRAssetManagerBox>(assetManagementDelegate()))),
        fnd::String(kTRAssetManagerUserInfoKey));
    auto renderer = qc::Renderer::create(qcContext, mRootPatch);
    int fragment = 0;
    {
        // The context is made current only for these two parameter calls. A swap interval of 1
        // ties buffer swaps to the display's refresh.
        gl::ScopedCurrent current(*context);
        context->setParameter(gl::Param::SwapInterval, 1);
        fragment = context->parameter(gl::Param::FragmentProcessing);
    }
    uint32_t rendererID = uint32_t(format->describe(gl::Attr::RendererID, 0));
    // Bits outside the mask are ignored: 0x00024001 matches because its low byte is masked off,
    // while 0x00044000 does not.
    bool smallTextures = (rendererID & kTRRendererIDMatchingMask) == kTRSmallTextureRendererID;
    gIsUsingIntelGPU.store(smallTextures);
    gShouldUseSharedVRAM.store(smallTextures);
    gCanUseFragmentShaders.store(fragment != 0);
    if (fragment == 0)
        fnd::log("Fragment shaders unavailable!!!\n");
    fnd::Ref<TRLayer> top;
    {
        // All four members are published under one lock, so a pass copying them finds either no
        // context or a complete set.
        std::lock_guard<std::mutex> guard(mStateMutex);
        mGLContext = std::move(context);
        mGLPixelFormat = std::move(format);
        mContext = std::move(qcContext);
        mQCRenderer = std::move(renderer);
        top = mTopLayer;
    }
    // Called with the mutex released, so the layer may ask the renderer for its state.
    if (top)
        top->_relieveThyself();
}

// Montage replacement.

fnd::Ref<TCMontage> TRRenderer::montage() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mMontage;
}

fnd::Ref<TRLayer> TRRenderer::topLayer() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mTopLayer;
}

void TRRenderer::setMontage(fnd::Ref<TCMontage> montage)
{
    // Setting the current montage again does nothing: no lock is taken and no frame is drawn.
    if (this->montage().get() == montage.get())
        return;
    fnd::Ref<fnd::ConditionLock> lock;
    bool haveLock = lockRenderLockAsConfiguringCall(lock);
    replaceMontage(std::move(montage), haveLock);
    // Condition 0 wakes the render loop, so the new montage, or the empty picture after null, is
    // drawn without a separate request.
    if (haveLock)
        lock->unlockWithCondition(0);
}

qc::Patch* TRRenderer::topLayerParent() const
{
    // The top layer goes inside the video recorder only in mode 3 and only while the recorder's
    // container hangs under the root patch. In mode 3 without the container in place, the root
    // patch is still the parent.
    bool wrapped = mVideoRecorderContainer && mRootPatch && mVideoRecorderContainer->parentPatch() == mRootPatch.get();
    if (mode() == 3 && wrapped && mVideoRecorderRenderInImage)
        return mVideoRecorderRenderInImage;
    return mRootPatch.get();
}

void TRRenderer::replaceMontage(fnd::Ref<TCMontage> montage, bool haveRenderLock)
{
    fnd::Ref<TRLayer> top;
    fnd::Ref<qc::OpenGLContext> context;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        // Taken out of the member first, so topLayer() answers null to other threads while the old
        // layer is dismantled.
        top = std::move(mTopLayer);
        context = mContext;
    }
    if (top) {
        // One last layer pass at a time far past the end of a show, made while the layer is still
        // whole; cleanup follows.
        top->prerenderInContext(context.get(), 1e250);
        if (TRQCLayer* patch = top->qcLayer()) {
            // The parent may hold the last reference to the patch, so this one keeps it alive
            // until its removal has finished.
            fnd::Ref<qc::Patch> keep = fnd::Ref<qc::Patch>::retain(patch);
            if (qc::Patch* parent = patch->parentPatch())
                parent->removeSubpatch(*patch);
        }
        top->cleanup();
        top = nullptr;
    }
    if (context)
        context->imageManager().purgeResources();
    if (mClearPatch)
        mClearPatch->portForKey("inputColor")->setColorValue(0, 0, 0, 0);

    // The two notifications enclose the change and are sent without mStateMutex, because an
    // observer that reads "montage" takes that mutex itself.
    willChangeValueForKey("montage");
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        // Without the render lock the old montage is only removed and none takes its place.
        mMontage = haveRenderLock ? montage : nullptr;
    }
    didChangeValueForKey("montage");
    if (!haveRenderLock)
        return;

    if (montage) {
        _setTime(0);
        fnd::Ref<TCPlug> root = montage->rootPlug();
        // A montage without a root plug stays set but gets no top layer.
        fnd::Ref<TRLayer> layer = root ? TRCreateTopLayer(*root, mParameters) : nullptr;
        if (layer) {
            // Paired with unlockQCLayer below, which is also called when no patch comes back. In
            // between the patch is placed under its parent, following the parent's time, and the
            // layer is sized before its geometry is computed.
            if (TRQCLayer* patch = layer->lockFunctionalQCLayer()) {
                patch->setTimebase(qc::Timebase::Parent);
                if (qc::Patch* parent = topLayerParent())
                    parent->addSubpatch(fnd::Ref<qc::Patch>::retain(patch), "topLayer");
            }
            layer->setPixelSize(size());
            layer->updateGeometry();
            layer->unlockQCLayer();
            // Published last, so other threads never get a half-configured layer.
            std::lock_guard<std::mutex> guard(mStateMutex);
            mTopLayer = layer;
        }
    }
    // Callers that release the lock with 0 start a pass themselves. Marking it as requested keeps
    // requestRendering(false) from posting a second request for the same frame; the loop clears
    // the mark when it takes the lock.
    mRenderRequested.store(!isPlaying());
}

// Tear-down.

void TRRenderer::cleanup()
{
    // The threads drop their references while this runs, and one of those could be the last.
    fnd::Ref<TRRenderer> keepAlive = fnd::Ref<TRRenderer>::retain(this);
    cleanupInternal();
}

void TRRenderer::cleanupInternal()
{
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        // A second call returns at once, even while the first is still at work.
        if (mCleanedUp)
            return;
        mCleanedUp = true;
    }
    // A render thread waiting for a load between repeated passes still holds the render lock.
    // Ending that wait for good lets the lock be taken below without delay.
    interruptLoadWait(true);
    // Editing ends without telling the delegate; the selection goes. The soundtrack's
    // movies are stopped and its tables destroyed on the main thread; an
    // offscreen renderer's too (a movie let go while playing would go on
    // sounding in the output).
    endTextEditing(false);
    {
        std::lock_guard guard(mInteractionMutex);
        for (const fnd::Ref<TRLayer>& layer : mSelectedLayers)
            layer->setIsSelected(false);
        mSelectedLayers.clear();
        mEditedLayer = nullptr;
        mEditedElement.reset();
    }
    endSoundtrack();
    fnd::Ref<fnd::ConditionLock> lock;
    bool haveLock = lockRenderLockAsConfiguringCall(lock);
    {
        // Nulled while the lock is held, so no pass is under way. When the loop next takes the
        // lock, it sees that the member differs from its own and ends.
        std::lock_guard<std::mutex> guard(mStateMutex);
        mRenderLock = nullptr;
    }
    // False is passed although the lock is held: here it means dismantle only, install nothing.
    if (montage() || topLayer())
        replaceMontage(nullptr, false);
    mVideoRecorderContainer = nullptr;
    mVideoRecorderPatch = nullptr;
    mVideoRecorderRenderInImage = nullptr;
    (void)mCommandQueue.takeAll(); // dropped without withdrawal
    // Setting the flag on the helper itself also gives its run loop something to handle, so
    // runMode returns and the flag is tested.
    if (mHelper)
        fnd::performOnThread(*mHelper, [this] { mHelperExit.store(true); }, false);
    mRenderInImage = nullptr;
    mCroppingSprite = nullptr;
    mImageCatcher = nullptr;
    // The context and its renderer go before the root patch that renderer was created with.
    attachContext(nullptr, nullptr, false);
    mRootPatch = nullptr;
    mClearPatch = mFPSDisplay = nullptr;
    {
        std::lock_guard<std::mutex> guard(mDelegateMutex);
        mAssetDelegate = nullptr;
        mRenderingDelegate = nullptr;
        mFeatureDelegate = nullptr;
        mEditingDelegate = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        mRandomTransitionTable.reset();
        mPortWrites.clear();
    }
    // Condition 0 wakes the render loop so that it can find itself torn down. With 1 it would
    // sleep on and the wait below would not end.
    if (haveLock)
        lock->unlockWithCondition(0);
    // Serve this thread's run loop until the render thread has ended, should
    // its last steps wait for work posted to it.
    if (mRenderThread.joinable() && mRenderThread.get_id() != std::this_thread::get_id()) {
        while (mRenderRunning.load()) {
            auto result = fnd::RunLoop::current().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::dateWithTimeIntervalSinceNow(0.05));
            // A run loop without sources returns at once, and this loop would then spin. It waits
            // on the end signal for up to 50 ms instead and then tries the run loop again.
            if (result == fnd::RunLoop::Result::Finished) {
                std::unique_lock<std::mutex> guard(mEndMutex);
                mRenderEnded.wait_for(guard, std::chrono::milliseconds(50), [this] { return !mRenderRunning.load(); });
            }
        }
    }
    // Both threads end now; join them unless this is one of them.
    for (std::thread* thread : { &mRenderThread, &mHelperThread }) {
        // After a failed start a thread may never have existed or may already be joined.
        if (!thread->joinable())
            continue;
        // A thread cannot join itself. Detached, it keeps the renderer alive through its own
        // reference until its body returns.
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
    // mHelper stays: performs on an ended thread are refused, and other
    // threads may still read it.
    if (auto* handle = dynamic_cast<TRRendererHandle*>(mSelfHandle.get()))
        handle->clear();
    // Dropped after the joins, under the mutex parameters() reads with; callers get null from now
    // on.
    std::lock_guard<std::mutex> guard(mStateMutex);
    mParameters = nullptr;
}

bool TRRenderer::threadsRunning() const noexcept
{
    return mRenderRunning.load() || mHelperRunning.load();
}

// Frame requests.

void TRRenderer::requestRendering(bool wait)
{
    if (!wait) {
        // While playing, the loop asks for its own frames. Otherwise the exchange merges requests:
        // ten calls before the next pass begins post one request, because the loop lowers the flag
        // only when it starts.
        if (isPlaying() || mRenderRequested.exchange(true))
            return;
        fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
        fnd::performOnMainThread([self] { self->_requestRendering(); }, false);
        return;
    }
    auto lock = renderLock();
    if (!lock)
        return;
    // Taken whatever the condition, so a pass already running finishes first and the frame waited
    // for below is a new one.
    lock->lock();
    // Tear-down may have run while this thread waited. releaseRenderLock then picks the condition
    // itself, so the 0 passed here does not stand.
    if (renderLock().get() != lock.get()) {
        releaseRenderLock(*lock, 0);
        return;
    }
    mRenderRequested.store(true);
    // Condition 0 starts the pass. The wait for 1 returns once a pass ends idle, and passes
    // repeated for queued commands keep the lock, so they are all finished by then.
    lock->unlockWithCondition(0);
    lock->lockWhenCondition(1);
    // Released with 1 again: 0 would ask for one more frame.
    lock->unlockWithCondition(1);
}

bool TRRenderer::requestRenderingWithin(double seconds)
{
    auto lock = renderLock();
    // NaN and infinities are refused before a deadline is made from them.
    if (!lock || !std::isfinite(seconds)) {
        fnd::log(lock ? "TRRenderer: a frame asked within %g s: not a time\n"
                      : "TRRenderer: a frame asked within %g s of a renderer that is torn down\n",
            seconds);
        return false;
    }
    // One deadline covers both waits: of 2 s, a lock that takes 1.5 s to get leaves 0.5 s for the
    // frame. Negative times count as 0.
    fnd::Date deadline = fnd::Date::dateWithTimeIntervalSinceNow(std::max(seconds, 0.0));
    if (!lock->lockBefore(deadline)) {
        fnd::log("TRRenderer: no frame within %g s: the render lock stayed busy\n", seconds);
        return false;
    }
    if (renderLock().get() != lock.get()) {
        releaseRenderLock(*lock, 0);
        fnd::log("TRRenderer: a frame asked within %g s of a renderer torn down meanwhile\n", seconds);
        return false;
    }
    mRenderRequested.store(true);
    lock->unlockWithCondition(0);
    // Running out of time does not take the request back. The lock was already released with 0, so
    // the frame may still be drawn later.
    if (!lock->lockWhenCondition(1, deadline)) {
        fnd::log("TRRenderer: no frame within %g s: the frame did not end in time\n", seconds);
        return false;
    }
    lock->unlockWithCondition(1);
    return true;
}

void TRRenderer::_requestRendering()
{
    if (!mHelper)
        return;
    fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
    // Sent on to the helper because the next step blocks until the render lock is free, which the
    // main thread should not do.
    fnd::performOnThread(*mHelper, [self] { self->__requestRendering(); }, false);
}

void TRRenderer::__requestRendering()
{
    // A pass that started in the meantime has lowered the flag and serves this request, so none is
    // added.
    if (!mRenderRequested.load())
        return;
    auto lock = renderLock();
    if (!lock)
        return;
    // Releasing with 0 is the request itself. If tear-down came first, releaseRenderLock chooses
    // the condition that lets the waiting threads finish.
    lock->lock();
    releaseRenderLock(*lock, 0);
}

void TRRenderer::_clearContextIfPossible()
{
    auto lock = renderLock();
    // Does not wait: during a pass, or after tear-down, the clear is skipped.
    if (!lock || !lock->tryLock())
        return;
    fnd::Ref<gl::Context> context;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        context = mGLContext;
    }
    if (context) {
        gl::ScopedCurrent current(*context);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        context->flushDrawable();
    }
    // Plain unlock leaves the condition as it was, so a frame already asked for is still drawn and
    // an idle loop stays idle.
    lock->unlock();
}

// Accessors.

qc::Renderer* TRRenderer::qcRenderer() const
{
    // The answer is a bare pointer. attachContext destroys the renderer behind it while holding
    // the render lock, so a caller needs that lock for as long as it uses the pointer.
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mQCRenderer.get();
}

fnd::Ref<qc::OpenGLContext> TRRenderer::qcOpenGLContext() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mContext;
}

fnd::Ref<fnd::Dictionary> TRRenderer::parameters() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mParameters;
}

bool TRRenderer::isFlipped() const { return mFlipped; }

fnd::Ref<fnd::OperationQueue> TRRenderer::layerOperationQueue() const { return mLayerOperationQueue; }

bool TRRenderer::dumpCurrentPatchToPath(const fnd::String& path) const
{
    auto lock = renderLock();
    if (!lock || !mRootPatch) {
        fnd::log("TRRenderer: no patch to write to \"%s\": the renderer is torn down\n", path.str());
        return false;
    }
    // Holding the render lock keeps passes from changing the patch graph while it is copied and
    // written. The guard leaves the lock's condition alone, so no frame is requested.
    std::lock_guard<fnd::ConditionLock> guard(*lock);
    auto composition = qc::Composition::fromPatch(*mRootPatch);
    if (!composition || !composition->writeToFile(path.str())) {
        fnd::log("TRRenderer: the current patch was not written to \"%s\"\n", path.str());
        return false;
    }
    return true;
}

fnd::Value TRRenderer::valueForKey(std::string_view key) const
{
    if (key == "montage")
        return fnd::Value(montage());
    if (key == "isOffscreen")
        return fnd::Value(isOffscreen());
    if (key == "mode")
        return fnd::Value(mode());
    // The three keys above are answered from the accessors, with their locking; all others go to
    // the base class.
    return Super::valueForKey(key);
}

// Delegates.

std::shared_ptr<MediaManagementProtocol> TRRenderer::assetManagementDelegate() const
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    return mAssetDelegate;
}

void TRRenderer::setAssetManagementDelegate(std::shared_ptr<MediaManagementProtocol> delegate)
{
    // Null brings back the built-in manager, so the delegate is null only after tear-down.
    if (!delegate)
        delegate = std::shared_ptr<MediaManagementProtocol>(&TRTrivialAssetManager::shared(), [](MediaManagementProtocol*) { });
    // Declared before the guard so that it is destroyed after it: if this was the last reference,
    // the old delegate's destructor runs with the mutex already free.
    std::shared_ptr<MediaManagementProtocol> old;
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    old = std::exchange(mAssetDelegate, std::move(delegate));
}

std::shared_ptr<TRRenderingDelegate> TRRenderer::renderingDelegate() const
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    // The caller's copy keeps the delegate alive through its call even when another thread
    // replaces it meanwhile.
    return mRenderingDelegate;
}

void TRRenderer::setRenderingDelegate(std::shared_ptr<TRRenderingDelegate> delegate)
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    mRenderingDelegate = std::move(delegate);
}

std::shared_ptr<TREditingDelegate> TRRenderer::editingDelegate() const
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    return mEditingDelegate;
}

void TRRenderer::setEditingDelegate(std::shared_ptr<TREditingDelegate> delegate)
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    mEditingDelegate = std::move(delegate);
}

std::shared_ptr<TRFeatureDelegate> TRRenderer::featureDelegate() const
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    return mFeatureDelegate;
}

void TRRenderer::setFeatureDelegate(std::shared_ptr<TRFeatureDelegate> delegate)
{
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    mFeatureDelegate = std::move(delegate);
}

// Notifications.

void TRRenderer::sendNotification(const fnd::String& name)
{
    // Hands the post to the main thread, so this can be called from the render thread;
    // _sendNotificationMainThread posts directly on the thread it is called on.
    fnd::NotificationCenter::defaultCenter().postOnMainThread(name, this, nullptr, false);
}

void TRRenderer::_sendNotificationMainThread(const fnd::String& name)
{
    fnd::NotificationCenter::defaultCenter().post(name, this);
}

// Snapshots.

fnd::Ref<TRLayer> TRRenderer::snapshotLayer(double time) const
{
    // The snapshot calls use this with the render lock held, which keeps the montage from being
    // replaced while the layer draws.
    fnd::Ref<TRLayer> top = topLayer();
    if (!top)
        fnd::log("TRRenderer: no snapshot at %g: no montage is set\n", time);
    return top;
}

fnd::Ref<qc::Image> TRRenderer::snapshotAtTimeAndSize(double time, TRFloatSize size)
{
    auto lock = renderLock();
    if (!lock) {
        fnd::log("TRRenderer: no snapshot at %g: the renderer is torn down\n", time);
        return nullptr;
    }
    // No pass runs during the snapshot, and since the guard keeps the condition, a pending frame
    // request survives it. If tear-down took the lock first, there is no top layer left and the
    // answer is null.
    std::lock_guard<fnd::ConditionLock> guard(*lock);
    auto top = snapshotLayer(time);
    return top ? top->snapshotAtTimeAndSize(time, size) : nullptr;
}

fnd::Ref<cg::Image> TRRenderer::copyCGSnapshotAtTimeAndSize(double time, TRFloatSize size)
{
    auto lock = renderLock();
    if (!lock) {
        fnd::log("TRRenderer: no snapshot at %g: the renderer is torn down\n", time);
        return nullptr;
    }
    // The same locking as for the other snapshot, held until the layer has made its copy.
    std::lock_guard<fnd::ConditionLock> guard(*lock);
    auto top = snapshotLayer(time);
    return top ? top->copyCGSnapshotAtTimeAndSize(time, size) : nullptr;
}
