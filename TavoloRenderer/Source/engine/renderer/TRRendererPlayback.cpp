// TRRenderer: time and its clock, play and pause, the master window, size,
// modes with the video-recorder wrap, and the appearance settings.

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"
#include "TavoloRenderer/Source/descriptions/patches/TRQCLayer.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "fnd/Date.hpp"
#include "fnd/Lock.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"
#include "fnd/UserDefaults.hpp"
#include "qc/Composition.hpp"
#include "qc/Image.hpp"
#include "qc/PatchManager.hpp"

#include <cmath>

namespace {

// Zero is a valid size; negative, infinite and NaN sides are not.
bool trValidSize(TRFloatSize size)
{
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 && size.height >= 0;
}

} // namespace

double TRRenderer::absoluteNow() const { return fnd::absoluteTimeNow(); }

// Clock and time.

double TRRenderer::masterClock() const
{
    // A negative stored value means that no outside clock is set, so setMasterClock(-1) goes back
    // to the wall clock.
    double clock = mMasterClock.load();
    return clock >= 0 ? clock : absoluteNow();
}

void TRRenderer::setMasterClock(double clock)
{
    // NaN would be read in two ways: masterClock() would fall back to the wall clock, while the "<
    // 0" test in _setTime() would take it for an outside clock.
    if (std::isnan(clock)) {
        fnd::log("TRRenderer: a master clock that is not a number is refused\n");
        return;
    }
    mMasterClock.store(clock);
}

void TRRenderer::setMasterStartTimeAndDurationLoop(double start, double duration, bool loop)
{
    if (!std::isfinite(start) || !std::isfinite(duration)) {
        fnd::log("TRRenderer: a master window of non-finite times is refused\n");
        return;
    }
    mMasterStart.store(start);
    mMasterDuration.store(duration);
    mMasterLoop.store(loop);
}

// mStoredTime has two meanings. While paused it is the show time itself; while playing it is the
// clock reading at which the show stood at 0. With the clock at 100 and 90 stored, the show time
// is 10.
double TRRenderer::time() const
{
    if (!isPlaying())
        return mStoredTime.load();
    // The offset may be negative with an outside clock; the show time is not.
    double t = std::max(masterClock() - mStoredTime.load(), 0.0);
    double start = mMasterStart.load(), duration = mMasterDuration.load();
    // A duration of 0 or less switches the window off. With start 2, duration 5 and t = 9, looping
    // gives 2 + fmod(7, 5) = 4, and without looping the time stays at the end, 7.
    if (duration > 0 && t > start) {
        if (mMasterLoop.load())
            t = start + std::fmod(t - start, duration);
        else
            t = std::min(t, start + duration);
    }
    return t;
}

// Stores a show time in whichever form time() expects for the current play state, without asking
// for a frame. setTime() adds that request; _resume() calls this directly while it holds the
// render lock.
void TRRenderer::_setTime(double t)
{
    if (!std::isfinite(t)) {
        fnd::log("TRRenderer: a time that is not finite is refused\n");
        return;
    }
    if (isPlaying()) {
        // With an outside clock the offset may go below 0 (a time past the
        // clock's reading); on the wall clock it is kept at 0 or more.
        double offset = masterClock() - t;
        // With the clock at 50 and t = 60 the offset is -10. An outside clock keeps it and time()
        // gives 60; on the wall clock it becomes 0 and time() gives 50.
        if (mMasterClock.load() < 0 && offset < 0)
            offset = 0;
        mStoredTime.store(offset);
    } else {
        mStoredTime.store(std::max(t, 0.0));
    }
    if (!isOffscreen())
        _setAudioMoviesTime(std::max(t, 0.0));
    mTimeChanged.store(true);
    interruptLoadWait();
    // A new time (also the one playback starts from) may reach the end anew.
    mShowOverPosted.store(false);
}

void TRRenderer::setTime(double t)
{
    if (!std::isfinite(t)) {
        fnd::log("TRRenderer: a time that is not finite is refused\n");
        return;
    }
    _setTime(t);
    requestRendering(false);
}

// Both steps go through setTime(), so stepping back from 0.02 while paused ends at 0 and not at
// -0.02.
void TRRenderer::stepForward() { setTime(time() + 0.04); }

void TRRenderer::stepBackward() { setTime(time() - 0.04); }

// Pause and resume.

void TRRenderer::pause()
{
    if (!isPlaying())
        return;
    // time() must be read before mPlaying is cleared: it turns the offset into a show time, and
    // the paused branch would return the raw offset instead.
    mStoredTime.store(time());
    mPlaying.store(false);
    gLogRenderingTimes.store(false);
    if (mHelper) {
        // The block holds its own reference, so the renderer lives until the helper thread has run
        // _pause(), which is not waited for.
        fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
        fnd::performOnThread(*mHelper, [self] { self->_pause(); }, false);
    }
    if (!isOffscreen())
        _stopAudioMovies();
}

void TRRenderer::_pause()
{
    auto lock = renderLock();
    if (!lock)
        return;
    lock->lock();
    // The lock is left at condition 0 when a frame is still requested, the same condition with
    // which _resume() starts playback, and at 1 when nothing is waiting to be drawn.
    releaseRenderLock(*lock, mRenderRequested.load() ? 0 : 1);
}

// Playback starts on the helper thread, so isPlaying() may still be false when this returns.
// Without a helper nothing happens.
void TRRenderer::resume()
{
    if (isPlaying() || !mHelper)
        return;
    // A paused loop waiting for pictures holds the render lock: it goes on
    // at once, since playing draws the next frame anyway.
    interruptLoadWait();
    fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
    fnd::performOnThread(*mHelper, [self] { self->_resume(); }, false);
}

void TRRenderer::resumeAndWait()
{
    if (isPlaying() || !mHelper)
        return;
    interruptLoadWait();
    fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
    // The last argument makes the call wait until _resume() has run, unlike in resume().
    fnd::performOnThread(*mHelper, [self] { self->_resume(); }, true);
}

void TRRenderer::_resume()
{
    auto lock = renderLock();
    if (!lock)
        return;
    lock->lock();
    // Tested again under the lock, since two quick calls of resume() can both pass their own test
    // and queue this twice.
    if (!isPlaying()) {
        gLogRenderingTimes.store(fnd::UserDefaults::standard().boolForKey(fnd::String("LogRenderingTimes")));
        // The order matters: the paused show time is read first, then mPlaying is set so that
        // _setTime() takes its playing branch and stores an offset. Paused at 12 with the clock at
        // 100, it stores 88.
        double paused = mStoredTime.load();
        mPlaying.store(true);
        _setTime(paused);
    }
    releaseRenderLock(*lock, 0);
    fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
    fnd::performOnMainThread([self] { self->_resumeAudioMovies(); }, false);
}

// Size.

TRFloatSize TRRenderer::size() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mSize;
}

void TRRenderer::setSize(TRFloatSize size)
{
    if (!trValidSize(size)) {
        fnd::log("TRRenderer: a size of %g x %g is refused\n", double(size.width), double(size.height));
        return;
    }
    bool wasZero;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        // Without a context the new size is dropped, not kept for later.
        if (size == mSize || !mContext)
            return;
        // A size with either side 0 counts as zero, since nothing can be drawn in it.
        wasZero = !(mSize.width > 0 && mSize.height > 0);
        mSizeChanged = true;
        // A final size replaces a temporary one still pending, so both sizes are made equal and
        // the temporary flag is cleared.
        mTemporarySizeChanged = false;
        mSize = mTemporarySize = size;
    }
    // Leaving a zero size sets the lock to condition 0 directly, as _resume() does, instead of
    // going through requestRendering(). The state mutex is already released here, so the two locks
    // are not nested.
    if (wasZero) {
        if (auto lock = renderLock()) {
            lock->lock();
            releaseRenderLock(*lock, 0);
        }
    } else {
        requestRendering(false);
    }
}

void TRRenderer::setTemporarySize(TRFloatSize size)
{
    if (!trValidSize(size)) {
        fnd::log("TRRenderer: a size of %g x %g is refused\n", double(size.width), double(size.height));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (size == mTemporarySize)
            return;
        // mSize stays as it is; only the temporary size and its flag change, until setSize()
        // overrides both.
        mTemporarySizeChanged = true;
        mTemporarySize = size;
    }
    requestRendering(false);
}

// Modes.

void TRRenderer::setMode(int m)
{
    const int old = mode();
    if (m == old)
        return;
    // Observers of isOffscreen are told only when mode 1 is entered or left; a change between
    // other modes sends no notice.
    const bool tell = m == 1 || old == 1;
    if (tell)
        willChangeValueForKey("isOffscreen");
    // With a duration D and 0.3 D already run, the new start is now - 0.7 D: the reversed change
    // counts as 70% done and needs just the 0.3 D to get back.
    const double now = absoluteNow(), start = mModeChangeStart.load();
    // A change still under way continues from where it stands, reversed.
    mModeChangeStart.store(now - start < kModeChangeDuration ? 2 * now - start - kModeChangeDuration : now);
    if (m == 3) {
        // The graph changes only under the render lock.
        fnd::Ref<fnd::ConditionLock> lock;
        // If the lock is not obtained the wrap is left out, but the mode still changes below.
        if (lockRenderLockAsConfiguringCall(lock)) {
            loadVideoRecorder();
            wrapInVideoRecorder();
            lock->unlock();
        }
    }
    mPreviousMode.store(old);
    mMode.store(m);
    if (tell)
        didChangeValueForKey("isOffscreen");
    requestRendering(false);
}

// The container and the recorder patch are made and tested apart, so a part that failed to load is
// tried again at the next switch to mode 3 while a finished one is reused.
void TRRenderer::loadVideoRecorder()
{
    auto& manager = qc::PatchManager::shared();
    if (!mVideoRecorderContainer) {
        auto container = manager.createPatchWithName("QCPatch");
        auto rii = manager.createPatchWithName("QCRenderInImage");
        auto clear = manager.createPatchWithName("QCClear");
        // The container member is set only once all three patches exist, so a half-built one is
        // never kept.
        if (!container || !rii || !clear)
            return;
        rii->addSubpatch(clear, "clear");
        container->addSubpatch(rii, "renderInImage");
        mVideoRecorderContainer = container;
        mVideoRecorderRenderInImage = rii.get();
    }
    if (!mVideoRecorderPatch) {
        fnd::String path = TRRendererResourcePath(fnd::String("VideoRecorder"), fnd::String("qtz"));
        fnd::Ref<fnd::Error> error;
        auto composition = path.isEmpty() ? nullptr : qc::Composition::fromFile(path.str(), &error);
        mVideoRecorderPatch = composition ? composition->createPatch(fnd::Value(path)) : nullptr;
        if (!mVideoRecorderPatch) {
            fnd::log("TRRenderer: the composition \"VideoRecorder\" cannot be loaded\n");
            return;
        }
        // The composition is given the renderer's own change duration, so the two run equally
        // long.
        if (auto* duration = mVideoRecorderPatch->portForKey("duration"))
            duration->setDoubleValue(kModeChangeDuration);
    }
}

// Moves the top layer into the render-in-image patch and feeds that patch's image to the recorder,
// giving root, container, and in it the recorder beside the render-in-image patch. Call it with
// the render lock held, as setMode() does.
void TRRenderer::wrapInVideoRecorder()
{
    if (!mVideoRecorderContainer || !mVideoRecorderPatch || !mVideoRecorderRenderInImage || !mRootPatch)
        return;
    if (mVideoRecorderContainer->parentPatch() == mRootPatch.get())
        return; // still wrapped: a change away from mode 3 has not run its course
    auto top = topLayer();
    TRQCLayer* patch = top ? top->qcLayer() : nullptr;
    // Holds the layer's patch while it has no parent, between its removal here and its insertion
    // below.
    fnd::Ref<qc::Patch> keep = fnd::Ref<qc::Patch>::retain(patch);
    if (patch && patch->parentPatch())
        patch->parentPatch()->removeSubpatch(*patch);
    mVideoRecorderContainer->addSubpatch(mVideoRecorderPatch, "videoRecorder");
    mRootPatch->addSubpatch(mVideoRecorderContainer, "videoRecorderContainer");
    if (patch)
        mVideoRecorderRenderInImage->addSubpatch(keep, "topLayer");
    mVideoRecorderContainer->createConnection(
        mVideoRecorderRenderInImage->portForKey("outputImage"), mVideoRecorderPatch->portForKey("inputImage"));
}

// Undoes wrapInVideoRecorder(). The root patch and the container are used untested, so both must
// exist when this is called.
void TRRenderer::unwrapVideoRecorder()
{
    fnd::Ref<qc::Patch> container = mVideoRecorderContainer;
    mRootPatch->removeSubpatch(*container);
    if (mVideoRecorderPatch && mVideoRecorderPatch->parentPatch())
        container->removeSubpatch(*mVideoRecorderPatch);
    auto top = topLayer();
    TRQCLayer* patch = top ? top->qcLayer() : nullptr;
    // The layer goes back under the root only if it still sits in the render-in-image patch; one
    // placed elsewhere meanwhile is left alone.
    if (patch && patch->parentPatch() == mVideoRecorderRenderInImage) {
        fnd::Ref<qc::Patch> keep = fnd::Ref<qc::Patch>::retain(patch);
        mVideoRecorderRenderInImage->removeSubpatch(*patch);
        mRootPatch->addSubpatch(keep, "topLayer");
    }
}

void TRRenderer::setVideoRecorderFrame(fnd::Ref<qc::Image> frame)
{
    // The patch and its port are looked up when the queued write runs, not now, so a frame set
    // before the recorder is loaded may still arrive. The block keeps the image until then.
    queuePortWrite([this, frame] {
        if (mVideoRecorderPatch)
            if (auto* port = mVideoRecorderPatch->portForKey("inputVideo"))
                port->setImageValue(frame);
    });
    requestRendering(false);
}

// Appearance.

void TRRenderer::setBackgroundColor(qc::Color color)
{
    queuePortWrite([this, color] {
        if (mClearPatch)
            mClearPatch->portForKey("inputColor")->setColorValue(color);
    });
}

bool TRRenderer::displaysFPS() const { return mDisplaysFPS.load(); }

void TRRenderer::setDisplaysFPS(bool displays)
{
    // Stored at once, so displaysFPS() gives the new answer even before the queued write reaches
    // the port.
    mDisplaysFPS.store(displays);
    queuePortWrite([this, displays] {
        if (mFPSDisplay)
            mFPSDisplay->portForKey("_enable")->setBooleanValue(displays);
    });
    requestRendering(false);
}
