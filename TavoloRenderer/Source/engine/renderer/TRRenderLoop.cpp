// The renderer's two threads: the helper's run loop and the render loop.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/images/providers/TRQCEmbeddedImageProvider.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayerEffect.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRQCCroppingSprite.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCRenderInImage.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderingTimesLog.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/Lock.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/Timer.hpp"
#include "gl/Context.hpp"
#include "platform/opengl/GL.h"
#include "qc/OpenGLContext.hpp"
#include "qc/Patch.hpp"
#include "qc/Renderer.hpp"

#include <algorithm>
#include <optional>

namespace {

// The loads ended in the process, and the render loops waiting for one.
std::mutex gTRLoadMutex; // a leaf: guards the generation's changes and the waits
std::condition_variable gTRLoadChanged;
std::atomic<uint64_t> gTRLoadGeneration { 0 };
std::atomic<double> gTRLoadWaitSlice { 0.25 };

} // namespace

uint64_t TRRenderer::loadGeneration() noexcept { return gTRLoadGeneration.load(std::memory_order_acquire); }

void TRRenderer::loadEnded()
{
    {
        std::lock_guard guard(gTRLoadMutex);
        gTRLoadGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    gTRLoadChanged.notify_all();
}

void TRRenderer::setLoadWaitSliceForTesting(double seconds) { gTRLoadWaitSlice.store(seconds > 0 ? seconds : 0.25); }

void TRRenderer::waitForLoadBeforeNextPass(uint64_t seen, double seconds)
{
    std::lock_guard guard(mLoadWaitMutex);
    if (mLoadWait) {
        mLoadWait->seen = std::min(mLoadWait->seen, seen);
        mLoadWait->seconds = std::min(mLoadWait->seconds, seconds);
    } else {
        mLoadWait = LoadWait { seen, seconds };
    }
}

void TRRenderer::forgetLoadWait()
{
    std::lock_guard guard(mLoadWaitMutex);
    mLoadWait.reset();
}

void TRRenderer::interruptLoadWait(bool forGood)
{
    if (forGood)
        mLoadWaitsOff.store(true);
    mLoadWaitInterrupted.store(true);
    {
        std::lock_guard guard(gTRLoadMutex); // a wait checking its condition sees the flag or is woken
    }
    gTRLoadChanged.notify_all();
}

void TRRenderer::waitForLoadIfAsked()
{
    std::optional<LoadWait> wait;
    {
        std::lock_guard guard(mLoadWaitMutex);
        wait = std::exchange(mLoadWait, std::nullopt);
    }
    // Playing, the next pass is a new frame anyway.
    if (!wait || isPlaying() || mLoadWaitsOff.load())
        return;
    const double seconds = std::min(wait->seconds, gTRLoadWaitSlice.load());
    if (!(seconds > 0))
        return;
    mLoadWaits.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock guard(gTRLoadMutex);
    gTRLoadChanged.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
        const bool over = gTRLoadGeneration.load(std::memory_order_acquire) != wait->seen
            || mLoadWaitInterrupted.load() || mLoadWaitsOff.load();
        mWaitingForLoad.store(!over, std::memory_order_release);
        return over;
    });
    mWaitingForLoad.store(false, std::memory_order_release);
}

void TRRenderer::helperThreadBody()
{
    fnd::AutoreleasePool pool;
    auto& loop = fnd::RunLoop::current();
    // A far timer gives the run loop a source, so that it waits for work.
    auto timer = fnd::Timer::timerWithTimeInterval(1e9, false, [](fnd::Timer&) { });
    loop.addTimer(timer, fnd::RunLoopMode::defaultMode());
    while (!mHelperExit.load())
        loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::distantFuture());
    timer->invalidate();
}

void TRRenderer::renderThreadBody()
{
    fnd::Thread::current().setName("TRRenderer render");
    fnd::Thread::current().setThreadPriority(0.8);
    TRSetCachePassEndedHandler(&TRRenderer::loadEnded);
    _render();
}

void TRRenderer::_render()
{
    fnd::Ref<fnd::ConditionLock> lock = renderLock();
    if (!lock)
        return;
    std::optional<fnd::AutoreleasePool> pool;
    pool.emplace();
    int frameCounter = 0;
    bool renderAgain = false, flushPending = false;
    for (;;) {
        if (!renderAgain) {
            lock->lockWhenCondition(0);
            mRenderRequested.store(false);
            if (renderLock().get() != lock.get()) {
                // Torn down: withdraw what is left, let the lock go idle
                // (a synchronous request waiting for it returns), end.
                _emptyCommandQueue();
                mRenderLoopEnded.store(true);
                lock->unlockWithCondition(1);
                break;
            }
        }
        bool playing = isPlaying();
        renderAgain = renderPass(*lock, flushPending, frameCounter);
        if (renderAgain)
            waitForLoadIfAsked();
        else
            forgetLoadWait();
        // The autorelease scope: every 11th frame while playing, else every pass.
        if (renderAgain || !playing || frameCounter == 0) {
            pool.reset();
            pool.emplace();
        }
    }
}

bool TRRenderer::renderPass(fnd::ConditionLock& lock, bool& flushPending, int& frameCounter)
{
    // A time set or a tear-down from here on ends the wait after this pass.
    mLoadWaitInterrupted.store(false);
    applyPortWrites();

    fnd::Ref<qc::OpenGLContext> context;
    fnd::Ref<gl::Context> glContext;
    qc::Renderer* composition = nullptr;
    fnd::Ref<TRLayer> top;
    fnd::Ref<TCMontage> montage;
    TRFloatSize size, temporarySize;
    bool sizeChanged = false, temporarySizeChanged = false;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        context = mContext;
        glContext = mGLContext;
        composition = mQCRenderer.get();
        top = mTopLayer;
        montage = mMontage;
        size = mSize;
        temporarySize = mTemporarySize;
        if (context && size.width > 0 && size.height > 0) {
            sizeChanged = std::exchange(mSizeChanged, false);
            temporarySizeChanged = !sizeChanged && std::exchange(mTemporarySizeChanged, false);
        }
    }
    // 2. Nothing to draw into: acknowledge the request.
    if (!context || !composition || !glContext || !(size.width > 0) || !(size.height > 0)) {
        mPassCount.fetch_add(1, std::memory_order_acq_rel);
        lock.unlockWithCondition(1);
        return false;
    }
    // 3. The timing log.
    const bool logTimes = gLogRenderingTimes.load();
    TRRenderingTimesEntry entry;
    if (logTimes)
        TRRenderingTimesBegin(entry, time(), absoluteNow());

    // 4, 5. The context lock; the viewport.
    glContext->lock();
    if (sizeChanged || temporarySizeChanged) {
        TRFloatSize s = sizeChanged ? size : temporarySize;
        context->setBounds(fnd::Rect { { 0, 0 }, { 2.0, 2.0 * s.height / s.width } });
        glViewport(0, 0, GLsizei(s.width), GLsizei(s.height));
        if (sizeChanged && top) {
            top->setPixelSize(size);
            top->updateGeometry();
        }
    }
    // 6. Progress of a mode change; the render time.
    const float progress = float((absoluteNow() - mModeChangeStart.load()) / kModeChangeDuration);
    const double renderTime = time() + 0.0000000001;
    // 7.
    if (auto delegate = renderingDelegate())
        delegate->willRender();
    // 8. The video-recorder wrap.
    const int mode = this->mode(), previousMode = mPreviousMode.load();
    if (progress > 1 && previousMode == 3 && mode != 3 && mVideoRecorderContainer
        && mVideoRecorderContainer->parentPatch() == mRootPatch.get())
        unwrapVideoRecorder();
    if (progress <= 1 && (mode == 3 || previousMode == 3) && mVideoRecorderPatch)
        if (auto* port = mVideoRecorderPatch->portForKey("progress"))
            port->setDoubleValue(mode == 3 ? progress : 1 - progress);
    // 9. The edited element's idle update.
    if (const fnd::Ref<TRLayerEffect> edited = editedLayer())
        edited->editedElementIdleUpdate();
    // 10. A time change withdraws the queued commands.
    if (mTimeChanged.load())
        _emptyCommandQueue();
    // 11. The layer pass; the end of the show from the top plug, whose
    // fields are edited under the montage's lock. Taken here with the render
    // lock and the context's lock held: render lock, then context lock, then
    // montage lock, the renderer's one order.
    std::optional<double> showEnd;
    if (montage) {
        montage->lock();
        if (top) {
            top->prerenderInContext(context.get(), renderTime);
            if (TCPlug* plug = top->plug())
                showEnd = plug->fullDuration();
        }
        montage->unlock();
    }
    if (showEnd && mMasterDuration.load() > 0)
        showEnd = std::min(*showEnd, mMasterStart.load() + mMasterDuration.load());
    // 12. The previous pass's deferred flush.
    if (flushPending)
        glContext->flushDrawable();
    // 13, 14. Commands.
    const double t0 = absoluteNow();
    PassCommands pass;
    if (!mCommandQueue.isEmpty()) {
        executeCommands(pass);
        pass.ran = true;
    }
    // Port writes the layer pass or the commands queued (the top layer's
    // background colour, say) take effect in this pass, not the next one:
    // a renderer's first pass would otherwise draw without them.
    applyPortWrites();
    // 15. The composition render with the argument "renderer". An
    // off-screen frame that would be the one drawn last is left as it is,
    // unless something outside the graph may have changed what it shows.
    const bool reuses = mReusesUnchangedFrames.load();
    if (composition->reusesUnchangedFrames() != reuses)
        composition->setReusesUnchangedFrames(reuses);
    const bool modeChanging = progress <= 1 && (mode == 3 || previousMode == 3);
    const bool forget = mForgetsDrawnFrame.exchange(false);
    if (reuses
        && (forget || pass.ran || sizeChanged || temporarySizeChanged || modeChanging || editedLayer() || renderingDelegate()))
        composition->forgetFrame();
    auto arguments = fnd::Dictionary::create({ { fnd::String("renderer"), fnd::Value(fnd::Ref<TRRenderer>::retain(this)) } });
    composition->renderAtTime(renderTime, fnd::Value(arguments));
    if (!composition->lastFrameReused())
        mDrawnPassCount.fetch_add(1, std::memory_order_acq_rel);
    if (logTimes)
        TRRenderingTimesTook(entry, "rendering", absoluteNow() - t0);
    // 16, 17. Command tear-down; catcher and sprite off.
    tearDownCommands(pass);
    if (mImageCatcher)
        mImageCatcher->portForKey("_enable")->setBooleanValue(false);
    if (mCroppingSprite)
        mCroppingSprite->portForKey("_enable")->setBooleanValue(false);
    // 18, 19. Flush now, or after the next layer pass while playing on the
    // wall clock. A pass that reaches the end of the show is the last one
    // played: it flushes now.
    const double t17 = absoluteNow();
    const bool playing = isPlaying();
    const bool showOver = playing && !pass.renderAgain && showEnd && renderTime >= *showEnd;
    flushPending = !showOver && ((mMasterClock.load() < 0 && playing) || pass.renderAgain);
    if (!flushPending)
        glContext->flushDrawable();
    if (logTimes)
        TRRenderingTimesTook(entry, "flushing", absoluteNow() - t17);
    glContext->unlock();
    // 20, 21, 22. Only a change into or out of mode 3 draws itself (the
    // video recorder's progress): the loop re-arms for that one alone. Any
    // other change shows nothing new from pass to pass, and an off-screen
    // export's first frame would otherwise be drawn again for the whole
    // change duration.
    if (auto delegate = renderingDelegate())
        delegate->didRender();
    if (logTimes)
        TRRenderingTimesFinish(entry, absoluteNow());
    mPassCount.fetch_add(1, std::memory_order_acq_rel);
    // 23. Idle, or the next pass at once. At the end of the show the pass
    // ends idle: only the main thread can run the pause, and it may be the
    // one waiting for idle in requestRendering(true).
    if (!pass.renderAgain) {
        bool idle = mWaitingForLock.load() || mMasterClock.load() >= 0 || (!playing && !modeChanging) || showOver;
        lock.unlockWithCondition(idle ? 1 : 0);
    }
    // 24. The end of the show: the pause is posted to the main thread without
    // waiting for it, once per reaching of the end (playback starting or a
    // time being set allows the next), and "Playback Over" with it.
    if (showOver && !mShowOverPosted.exchange(true)) {
        fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
        fnd::performOnMainThread([self] { self->pause(); }, false);
        sendNotification(fnd::String(kTRNotificationPlaybackOver));
    }
    if (playing && !pass.renderAgain && ++frameCounter > 10)
        frameCounter = 0;
    return pass.renderAgain;
}
