// The playback operations the view and the layer share.

#include "TavoloRenderer/Source/engine/view/TRPlaybackHost.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include <algorithm>

namespace {

// Passes playback calls on to one renderer and keeps the document it shows. An operation takes its
// own reference to the renderer through `current()`, under the lock, and works on that copy after
// unlocking, so a cleanup on another thread cannot destroy it in mid-call. With no renderer,
// commands do nothing and queries answer false, zero or null. Play, pause, seeks and frame steps
// run the navigation hook before they touch the renderer. Both pointers are replaced together
// through `setCurrent`.
fnd::Ref<TRRenderer> makeRenderer(const fnd::Dictionary* parameters)
{
    fnd::Ref<TRRenderer> renderer = TRRenderer::createWithParameters(parameters);
    if (renderer) {
        renderer->setIsEditing(false);
        renderer->setVolume(1.0f);
    }
    return renderer;
}

} // namespace

TRPlaybackHost::TRPlaybackHost(const fnd::Dictionary* parameters)
    : mRenderer(makeRenderer(parameters))
{
}

// Harmless after an explicit cleanup, which has already left both pointers null.
TRPlaybackHost::~TRPlaybackHost() { cleanup(); }

std::shared_ptr<TRPlaybackDocument> TRPlaybackHost::document() const
{
    std::lock_guard guard(mLock);
    return mDocument;
}

// The raw pointer carries no reference: it is good only while the host, or another owner, still
// holds the renderer.
TRRenderer* TRPlaybackHost::renderer() const
{
    std::lock_guard guard(mLock);
    return mRenderer.get();
}

fnd::Ref<TRRenderer> TRPlaybackHost::current() const
{
    std::lock_guard guard(mLock);
    return mRenderer;
}

void TRPlaybackHost::setCurrent(fnd::Ref<TRRenderer> renderer, std::shared_ptr<TRPlaybackDocument> document)
{
    // What is let go of goes after the lock.
    fnd::Ref<TRRenderer> oldRenderer;
    std::shared_ptr<TRPlaybackDocument> oldDocument;
    {
        std::lock_guard guard(mLock);
        // The old references are declared outside this block and so are released after the unlock.
        // A destructor that called back into `document()` under the lock would block on the
        // non-recursive mutex.
        oldRenderer = std::exchange(mRenderer, std::move(renderer));
        oldDocument = std::exchange(mDocument, std::move(document));
    }
}

void TRPlaybackHost::adoptDocument(std::shared_ptr<TRPlaybackDocument> document)
{
    fnd::Ref<TRRenderer> renderer = current();
    setCurrent(renderer, document);
    // With a null document the renderer's delegates stay as they were.
    if (renderer && document) {
        renderer->setAssetManagementDelegate(document);
        renderer->setFeatureDelegate(document);
    }
}

void TRPlaybackHost::setDocument(std::shared_ptr<TRPlaybackDocument> document)
{
    fnd::Ref<TRRenderer> renderer = current();
    // The old montage is taken off the renderer while the document it came from is still held.
    if (this->document()) {
        if (renderer)
            renderer->setMontage(nullptr);
        setCurrent(renderer, nullptr);
    }
    if (!renderer) {
        // After cleanup: a renderer made as init makes it, with the surface at once.
        renderer = makeRenderer(nullptr);
        // Stored before `adoptDocument` below, which reads the renderer again through `current()`.
        setCurrent(renderer, nullptr);
        if (renderer && mSurfaceGiver)
            mSurfaceGiver(*renderer);
    }
    // The delegates are in place before the montage arrives, so work the montage sets off can
    // already reach them.
    adoptDocument(document);
    if (renderer && document)
        renderer->setMontage(document->montage());
}

// Replaces the document as asset delegate only until the next document is adopted; the document
// itself stays.
void TRPlaybackHost::setAssetManager(std::shared_ptr<MediaManagementProtocol> manager)
{
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->setAssetManagementDelegate(std::move(manager));
}

void TRPlaybackHost::cleanup()
{
    fnd::Ref<TRRenderer> renderer = current();
    if (document()) {
        if (renderer) {
            renderer->setMontage(nullptr);
            renderer->setAssetManagementDelegate(nullptr);
            if (mClearsFeatureDelegate)
                renderer->setFeatureDelegate(nullptr);
        }
    }
    // The host answers null from here on, while the local reference keeps the renderer alive for
    // its own cleanup below.
    setCurrent(nullptr, nullptr);
    if (renderer)
        renderer->cleanup();
}

void TRPlaybackHost::navigation()
{
    if (mNavigation)
        mNavigation();
}

bool TRPlaybackHost::isPlaying() const
{
    fnd::Ref<TRRenderer> renderer = current();
    return renderer && renderer->isPlaying();
}

void TRPlaybackHost::play()
{
    navigation();
    // Playing when this returns, so a caller polling isPlaying sees it.
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->resumeAndWait();
}

void TRPlaybackHost::pause()
{
    navigation();
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->pause();
}

// The navigation hook is not run here because play and pause each run it.
void TRPlaybackHost::togglePlayback()
{
    if (isPlaying())
        pause();
    else
        play();
}

double TRPlaybackHost::time() const
{
    fnd::Ref<TRRenderer> renderer = current();
    return renderer ? renderer->time() : 0.0;
}

void TRPlaybackHost::setTime(double seconds)
{
    navigation();
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->setTime(seconds);
}

// Not clamped: a duration of 10 at time 12 gives -2.
double TRPlaybackHost::timeRemaining() const
{
    std::shared_ptr<TRPlaybackDocument> shown = document();
    return (shown ? shown->duration() : 0.0) - time();
}

float TRPlaybackHost::volume() const
{
    fnd::Ref<TRRenderer> renderer = current();
    return renderer ? renderer->volume() : 0.0f;
}

void TRPlaybackHost::setVolume(float volume)
{
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->setVolume(volume);
}

void TRPlaybackHost::gotoBeginning()
{
    navigation();
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->setTime(0);
}

void TRPlaybackHost::gotoEnd()
{
    navigation();
    fnd::Ref<TRRenderer> renderer = current();
    if (!renderer)
        return;
    // A sound ending at 12 with a main duration of 10 gives 12; without a montage the sound end
    // alone counts.
    double end = renderer->soundEnd();
    if (fnd::Ref<TCMontage> montage = renderer->montage())
        if (fnd::Ref<TCPlug> root = montage->rootPlug())
            end = std::max(end, root->mainDuration());
    renderer->setTime(end);
}

// A frame is a fixed 1/60 second whatever the display's rate, so sixty steps while paused move the
// time by about one second.
void TRPlaybackHost::nextFrame()
{
    navigation();
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->setTime(renderer->time() + 1.0 / 60);
}

void TRPlaybackHost::prevFrame()
{
    navigation();
    if (fnd::Ref<TRRenderer> renderer = current())
        renderer->setTime(renderer->time() - 1.0 / 60);
}

// Does not run the navigation hook, since the playback position is not being moved by the caller.
fnd::Ref<qc::Image> TRPlaybackHost::snapshotForTime(double seconds, TRFloatSize size)
{
    fnd::Ref<TRRenderer> renderer = current();
    return renderer ? renderer->snapshotAtTimeAndSize(seconds, size) : nullptr;
}
