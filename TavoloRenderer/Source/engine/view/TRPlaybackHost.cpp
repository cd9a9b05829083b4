// The playback operations the view and the layer share.

#include "TavoloRenderer/Source/engine/view/TRPlaybackHost.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"

#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include <algorithm>

namespace {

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

TRPlaybackHost::~TRPlaybackHost() { cleanup(); }

void TRPlaybackHost::adoptDocument(std::shared_ptr<TRPlaybackDocument> document)
{
    mDocument = std::move(document);
    if (mRenderer && mDocument) {
        mRenderer->setAssetManagementDelegate(mDocument);
        mRenderer->setFeatureDelegate(mDocument);
    }
}

void TRPlaybackHost::setDocument(std::shared_ptr<TRPlaybackDocument> document)
{
    if (mDocument) {
        if (mRenderer)
            mRenderer->setMontage(nullptr);
        mDocument = nullptr;
    }
    if (!mRenderer) {
        // After cleanup: a renderer made as init makes it, with the surface at once.
        mRenderer = makeRenderer(nullptr);
        if (mRenderer && mSurfaceGiver)
            mSurfaceGiver(*mRenderer);
    }
    adoptDocument(std::move(document));
    if (mRenderer && mDocument)
        mRenderer->setMontage(mDocument->montage());
}

void TRPlaybackHost::setAssetManager(std::shared_ptr<MediaManagementProtocol> manager)
{
    if (mRenderer)
        mRenderer->setAssetManagementDelegate(std::move(manager));
}

void TRPlaybackHost::cleanup()
{
    if (mDocument) {
        if (mRenderer) {
            mRenderer->setMontage(nullptr);
            mRenderer->setAssetManagementDelegate(nullptr);
            if (mClearsFeatureDelegate)
                mRenderer->setFeatureDelegate(nullptr);
        }
        mDocument = nullptr;
    }
    if (mRenderer) {
        mRenderer->cleanup();
        mRenderer = nullptr;
    }
}

void TRPlaybackHost::navigation()
{
    if (mNavigation)
        mNavigation();
}

bool TRPlaybackHost::isPlaying() const { return mRenderer && mRenderer->isPlaying(); }

void TRPlaybackHost::play()
{
    navigation();
    if (mRenderer)
        mRenderer->resume();
}

void TRPlaybackHost::pause()
{
    navigation();
    if (mRenderer)
        mRenderer->pause();
}

void TRPlaybackHost::togglePlayback()
{
    if (isPlaying())
        pause();
    else
        play();
}

double TRPlaybackHost::time() const { return mRenderer ? mRenderer->time() : 0.0; }

void TRPlaybackHost::setTime(double seconds)
{
    navigation();
    if (mRenderer)
        mRenderer->setTime(seconds);
}

double TRPlaybackHost::timeRemaining() const { return (mDocument ? mDocument->duration() : 0.0) - time(); }

float TRPlaybackHost::volume() const { return mRenderer ? mRenderer->volume() : 0.0f; }

void TRPlaybackHost::setVolume(float volume)
{
    if (mRenderer)
        mRenderer->setVolume(volume);
}

void TRPlaybackHost::gotoBeginning()
{
    navigation();
    if (mRenderer)
        mRenderer->setTime(0);
}

void TRPlaybackHost::gotoEnd()
{
    navigation();
    if (!mRenderer)
        return;
    double end = mRenderer->soundEnd();
    if (fnd::Ref<TCMontage> montage = mRenderer->montage())
        if (fnd::Ref<TCPlug> root = montage->rootPlug())
            end = std::max(end, root->mainDuration());
    mRenderer->setTime(end);
}

void TRPlaybackHost::nextFrame()
{
    navigation();
    if (mRenderer)
        mRenderer->setTime(mRenderer->time() + 1.0 / 60);
}

void TRPlaybackHost::prevFrame()
{
    navigation();
    if (mRenderer)
        mRenderer->setTime(mRenderer->time() - 1.0 / 60);
}

fnd::Ref<qc::Image> TRPlaybackHost::snapshotForTime(double seconds, TRFloatSize size)
{
    return mRenderer ? mRenderer->snapshotAtTimeAndSize(seconds, size) : nullptr;
}
