// TRRenderer: the playback soundtrack's hand-offs. Layers ask on the render
// thread, through the process-wide layer audio handler, which finds each
// layer's own renderer; the soundtrack does the work on the main thread.
// Lifetime: the soundtrack calls back into the renderer (time, volume, the
// montage) only on the main thread and only until its cleanup, which runs
// there too: at once when the renderer is cleaned up on the main thread,
// else posted with a reference that keeps the renderer until it ran. Work
// posted before it runs first; work posted after finds it cleaned up.

#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloRenderer/Source/engine/layers/TRLayer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRenderer.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRLayerSoundRequests.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackTiming.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/Thread.hpp"

namespace {

class TRRendererLayerAudio final : public TRLayerAudioHandler {
public:
    void addTracksForLayer(TRLayer& layer, bool updateVolumeOnly) override
    {
        if (TRRenderer* renderer = layer.renderer())
            renderer->_addTracksForLayer(layer, updateVolumeOnly);
    }
    void removeTracksForLayer(TRLayer& layer, bool canRemoveMovie) override
    {
        if (TRRenderer* renderer = layer.renderer())
            renderer->_removeTracksForLayer(layer, canRemoveMovie);
    }
};

std::mutex gTRInstallMutex;

} // namespace

void TRInstallLayerAudioHandler()
{
    std::lock_guard<std::mutex> guard(gTRInstallMutex);
    if (!TRLayerAudioHandlerInstalled())
        TRSetLayerAudioHandler(std::make_shared<TRRendererLayerAudio>());
}

std::shared_ptr<TRPlaybackSoundtrack> TRRenderer::playbackSoundtrack() const
{
    std::lock_guard<std::mutex> guard(mStateMutex);
    return mSoundtrack;
}

std::shared_ptr<TRPlaybackSoundtrack> TRRenderer::soundtrackCreatingIfNeeded()
{
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (mSoundtrack || mCleanedUp || mNoAudio)
            return mSoundtrack;
    }
    // Made outside the state mutex (a leaf, never held across an
    // allocation) and kept unless cleanup or another layer came first.
    // Called on the main thread only, before the soundtrack's cleanup (see
    // the top of this file), so `this` outlives every call.
    TRPlaybackSoundtrack::Host host;
    host.showTime = [this] { return time(); };
    host.isPlaying = [this] { return isPlaying(); };
    host.volume = [this] { return volume(); };
    host.showLength = [this] {
        auto show = montage();
        auto root = show ? show->rootPlug() : nullptr;
        return root ? root->fullDuration() : 0.0;
    };
    host.closingFadeLength = [this] {
        if (gAutomaticFadeOutAndDucking.load())
            return trsoundtrack::kAutomaticClosingFade;
        auto show = montage();
        return show ? show->audioFadeOutDuration() : 0.0;
    };
    host.plugTiming =
        [this](const std::string& plugID) -> std::optional<TRPlaybackSoundtrack::Host::PlugTiming> {
        auto show = montage();
        auto root = show ? show->rootPlug() : nullptr;
        auto parallel
            = root ? fnd::dynamicRefCast<TCContainerParallelizer>(root->container()) : nullptr;
        auto plug = parallel ? parallel->plugForID(fnd::String(plugID)) : nullptr;
        if (!plug)
            return std::nullopt;
        return TRPlaybackSoundtrack::Host::PlugTiming { plug->timeIn(), plug->fullDuration(),
            plug->numberOfLoops() };
    };
    host.assetDelegate = [this] { return assetManagementDelegate(); };
    host.output = mAudioOutput.load();
    auto made = TRPlaybackSoundtrack::make(std::move(host));
    std::shared_ptr<TRPlaybackSoundtrack> kept;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        if (!mSoundtrack && !mCleanedUp)
            mSoundtrack = made;
        kept = mSoundtrack;
    }
    // Made while the show plays (its resume found no soundtrack): started
    // here, before the first request reaches it, so its timer runs.
    if (kept == made && isPlaying())
        fnd::performOnMainThread([made] { made->resume(); }, false);
    return kept;
}

void TRRenderer::endSoundtrack()
{
    std::shared_ptr<TRPlaybackSoundtrack> soundtrack;
    {
        std::lock_guard<std::mutex> guard(mStateMutex);
        soundtrack = std::move(mSoundtrack);
    }
    if (!soundtrack)
        return;
    if (fnd::Thread::isMainThread()) {
        soundtrack->cleanup();
        return;
    }
    // Only cleanup() gets here with a soundtrack: the render thread, which
    // makes it, holds the renderer until cleanup, so the renderer is alive
    // and may be held until the main thread has run this.
    fnd::Ref<TRRenderer> self = fnd::Ref<TRRenderer>::retain(this);
    fnd::performOnMainThread([soundtrack, self] { soundtrack->cleanup(); }, false);
}

void TRRenderer::_addTracksForLayer(TRLayer& layer, bool updateVolumeOnly)
{
    auto request = trsoundtrack::addRequestForLayer(
        layer, assetManagementDelegate().get(), updateVolumeOnly);
    if (!request)
        return;
    if (auto soundtrack = soundtrackCreatingIfNeeded())
        soundtrack->postAdd(std::move(*request));
}

void TRRenderer::_removeTracksForLayer(TRLayer& layer, bool canRemoveMovie)
{
    auto soundtrack = playbackSoundtrack();
    if (!soundtrack)
        return; // nothing was ever laid
    if (auto request = trsoundtrack::removeRequestForLayer(layer, canRemoveMovie))
        soundtrack->postRemove(std::move(*request));
}

void TRRenderer::_setAudioMoviesTime(double t)
{
    if (auto soundtrack = playbackSoundtrack())
        soundtrack->setMoviesTime(t);
}

void TRRenderer::_stopAudioMovies()
{
    auto soundtrack = playbackSoundtrack();
    if (!soundtrack)
        return;
    if (fnd::Thread::isMainThread())
        soundtrack->stop();
    else
        fnd::performOnMainThread([soundtrack] { soundtrack->stop(); }, false);
}

void TRRenderer::_resumeAudioMovies()
{
    if (auto soundtrack = playbackSoundtrack())
        soundtrack->resume();
}

void TRRenderer::warmupAudio(bool)
{
    auto soundtrack = playbackSoundtrack();
    if (!soundtrack)
        return;
    fnd::performOnMainThread([soundtrack] { soundtrack->task(false); }, true);
}

double TRRenderer::audioDuration() const
{
    auto soundtrack = playbackSoundtrack();
    if (!soundtrack)
        return 0.0;
    // The tables are the main thread's; elsewhere the figure it last published.
    return fnd::Thread::isMainThread() ? soundtrack->audioDuration()
                                       : soundtrack->lastAudioDuration();
}

double TRRenderer::soundEnd() const
{
    auto soundtrack = playbackSoundtrack();
    if (!soundtrack)
        return 0.0;
    return fnd::Thread::isMainThread() ? soundtrack->soundEnd() : soundtrack->lastSoundEnd();
}
