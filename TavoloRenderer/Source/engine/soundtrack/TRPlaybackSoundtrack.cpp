/*
 * Keeps one audio movie per plug ID in mMovies and, in mLayerTracks, the tracks that a layer put
 * on those movies; adding and removing keep the two tables in step and then publish the new
 * lengths as atomics for other threads. Requests are carried to the main thread, where addOnMain
 * creates the movie, lays the tracks and lets checkLoop place the spacer. Playback runs through
 * task: resume calls it once to seek and preroll, then a repeating timer calls it to refresh
 * volumes, correct drift and start stopped movies. After cleanup, requests, seeks, ticks and
 * resume return without doing anything.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackSoundtrack.hpp"

#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackLayout.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackTiming.hpp"

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "media/Movie.hpp"

#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Thread.hpp"
#include "fnd/Timer.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSoundtrackTimerInterval = 0.05;
}

std::shared_ptr<TRPlaybackSoundtrack> TRPlaybackSoundtrack::make(Host host)
{
    // std::make_shared cannot reach the private constructor. The object has to belong to a
    // shared_ptr before any post call, because those use shared_from_this.
    return std::shared_ptr<TRPlaybackSoundtrack>(new TRPlaybackSoundtrack(std::move(host)));
}

TRPlaybackSoundtrack::TRPlaybackSoundtrack(Host host) : mHost(std::move(host)) { }

TRPlaybackSoundtrack::~TRPlaybackSoundtrack()
{
    // The timer's block holds just a weak pointer, so a running timer does not keep the soundtrack
    // alive; invalidating here ends it without waiting for another tick.
    if (mTimer)
        mTimer->invalidate();
}

void TRPlaybackSoundtrack::postAdd(AddRequest request)
{
    // The captured pointer keeps the soundtrack alive until the request has run, even if its owner
    // lets go in the meantime.
    auto self = shared_from_this();
    fnd::performOnMainThread([self, request = std::move(request)] { self->addOnMain(request); },
        fnd::Thread::isMainThread());
}

void TRPlaybackSoundtrack::postRemove(RemoveRequest request)
{
    auto self = shared_from_this();
    fnd::performOnMainThread([self, request = std::move(request)] { self->removeOnMain(request); },
        fnd::Thread::isMainThread());
}

void TRPlaybackSoundtrack::setMoviesTime(double t)
{
    // The tables are the main thread's: a seek from elsewhere is performed there.
    if (fnd::Thread::isMainThread()) {
        setTimeOnMain(t);
        return;
    }
    auto self = shared_from_this();
    // The caller does not wait here, so the movies may still be at their old times when this
    // returns.
    fnd::performOnMainThread([self, t] { self->setTimeOnMain(t); }, false);
}

void TRPlaybackSoundtrack::addOnMain(const AddRequest& request)
{
    if (mCleanedUp || !request.plug)
        return;
    auto found = mMovies.find(request.plugID);
    if (found == mMovies.end()) {
        // A volume update or a request without a priority cannot create a movie, though either may
        // still change one that exists.
        if (request.updateVolumeOnly || !request.audioPriority)
            return;
        AudioMovie audio;
        audio.movie = media::Movie::createEditable();
        if (!audio.movie)
            return;
        audio.priority = *request.audioPriority;
        audio.movie->setIdling(mHost.isPlaying && mHost.isPlaying());
        if (mHost.output)
            audio.movie->setAudioOutput(mHost.output);
        // The movie enters the table after it is fully set up, so a failed creation leaves no
        // entry behind.
        found = mMovies.emplace(request.plugID, std::move(audio)).first;
    }
    AudioMovie& audio = found->second;
    auto delegate = mHost.assetDelegate ? mHost.assetDelegate() : nullptr;
    // A volume-only request passes no movie: the envelopes are recomputed, no tracks come back,
    // and the loop check below is skipped because the movie's length has not changed.
    auto result = TRPlaybackLayout::addAudioPlaylistsFromPlug(*request.plug,
        request.updateVolumeOnly ? nullptr : audio.movie.get(), request.timeOffset, audio.fading, delegate.get());
    for (const auto& warning : result.warnings)
        if (mWarnedPaths.insert(warning.path.str()).second)
            fnd::log("soundtrack: left out \"%@\": %@\n", warning.path, warning.reason);
    if (!result.tracks.empty()) {
        auto& tracks = mLayerTracks[request.layerKey];
        // Each entry records its plug ID because one layer key can hold tracks on several movies;
        // removal and the volume pass use it to find the right one.
        for (auto& [source, track] : result.tracks)
            tracks.push_back({ request.plugID, source, track });
        checkLoop(request.plugID, request.fullDuration, request.numberOfLoops);
    }
    // The layer's windows are replaced as a whole. An empty result erases them, so a layer that no
    // longer ducks does not leave its old windows in force.
    if (!result.duckingTimVols.empty())
        audio.ducking[request.layerKey] = std::move(result.duckingTimVols);
    else
        audio.ducking.erase(request.layerKey);
    publishDuration();
}

void TRPlaybackSoundtrack::removeOnMain(const RemoveRequest& request)
{
    if (mCleanedUp)
        return;
    auto found = mMovies.find(request.plugID);
    auto layer = mLayerTracks.find(request.layerKey);
    if (layer != mLayerTracks.end()) {
        for (const auto& entry : layer->second) {
            auto owner = mMovies.find(entry.plugID);
            // The movie may have been dropped by an earlier removal; its entry is then passed
            // over.
            if (owner == mMovies.end())
                continue;
            owner->second.fading.erase(entry.source);
            // When the whole movie is going, taking its tracks off one by one is needless.
            if (!request.removeMovie)
                owner->second.movie->removeTrack(*entry.track);
        }
        mLayerTracks.erase(layer);
        if (found != mMovies.end()) {
            found->second.ducking.erase(request.layerKey);
            if (!request.removeMovie)
                checkLoop(request.plugID, request.fullDuration, request.numberOfLoops);
        }
    }
    if (request.removeMovie && found != mMovies.end()) {
        found->second.movie->stop();
        if (found->second.spacer)
            found->second.movie->removeTrack(*found->second.spacer);
        // Other layers may still list tracks of this movie. If they stayed, a movie made later for
        // the same plug ID would match them in updateVolumes, and the old tracks would be held for
        // nothing.
        for (auto it = mLayerTracks.begin(); it != mLayerTracks.end();) {
            auto& tracks = it->second;
            std::erase_if(tracks, [&](const LayerTrack& entry) { return entry.plugID == request.plugID; });
            it = tracks.empty() ? mLayerTracks.erase(it) : std::next(it);
        }
        mMovies.erase(found);
    }
    publishDuration();
}

void TRPlaybackSoundtrack::checkLoop(const std::string& plugID, double fullDuration, double numberOfLoops)
{
    auto found = mMovies.find(plugID);
    if (found == mMovies.end())
        return;
    // The returned track is stored so that the next check moves the same spacer instead of
    // inserting a second one.
    found->second.spacer = TRPlaybackLayout::checkDurationAndLoop(
        *found->second.movie, found->second.spacer, fullDuration, numberOfLoops);
}

void TRPlaybackSoundtrack::setTimeOnMain(double t)
{
    if (mCleanedUp)
        return;
    // The volumes of the new place first: the seek then starts at them
    // instead of ramping from where the movies left.
    updateVolumes();
    for (auto& [plugID, audio] : mMovies)
        audio.movie->setCurrentTime(trsoundtrack::seekTime(t, audio.movie->duration(), audio.movie->loops()));
}

void TRPlaybackSoundtrack::updateVolumes()
{
    if (mCleanedUp)
        return;
    const double t = mHost.showTime ? mHost.showTime() : 0.0;
    const double closing = trsoundtrack::closingFactor(mHost.showLength ? mHost.showLength() : 0.0, t,
        mHost.closingFadeLength ? mHost.closingFadeLength() : 0.0);
    const float rendererVolume = mHost.volume ? mHost.volume() : 1.0f;

    // Every movie's local time and windows are gathered before any volume is set, because the
    // ducking factor of one movie depends on all the others.
    std::vector<trsoundtrack::DuckingSource> sources;
    for (const auto& [plugID, audio] : mMovies) {
        trsoundtrack::DuckingSource source;
        source.priority = audio.priority;
        source.localTime = trsoundtrack::localTime(t, audio.movie->duration().seconds(), audio.movie->loops());
        for (const auto& [layer, envelopes] : audio.ducking)
            source.envelopes.insert(source.envelopes.end(), envelopes.begin(), envelopes.end());
        sources.push_back(std::move(source));
    }
    size_t index = 0;
    for (auto& [plugID, audio] : mMovies) {
        // The map has not changed since the first loop, so walking it again gives the same order
        // and the index matches its source.
        const double local = sources[index++].localTime;
        for (const auto& [layer, tracks] : mLayerTracks)
            for (const auto& entry : tracks) {
                if (entry.plugID != plugID)
                    continue;
                auto envelope = audio.fading.find(entry.source);
                entry.track->setVolume(
                    trsoundtrack::trackVolume(envelope == audio.fading.end() ? nullptr : &envelope->second, local));
            }
        // The fade was set on each track; what the tracks share, namely the renderer's volume, the
        // closing fade and ducking, goes on the movie.
        audio.movie->setVolume(trsoundtrack::movieVolume(
            rendererVolume, closing, trsoundtrack::duckingFactor(audio.priority, sources)));
    }
}

void TRPlaybackSoundtrack::task(bool byTimer)
{
    // After cleanup the host may be gone: it is not asked.
    const bool playing = !mCleanedUp && mHost.isPlaying && mHost.isPlaying();
    // The timer ends itself on the first tick that finds the show not playing; resume makes a new
    // one.
    if (byTimer && !playing) {
        if (mTimer)
            mTimer->invalidate();
        return;
    }
    if (mCleanedUp)
        return;
    updateVolumes();
    const double showTime = mHost.showTime ? mHost.showTime() : 0.0;
    for (auto& [plugID, audio] : mMovies) {
        if (audio.movie->duration().timeValue == 0)
            continue;
        auto timing = mHost.plugTiming ? mHost.plugTiming(plugID) : std::nullopt;
        std::optional<double> target;
        // Without timing for the plug there is no target: the movie is still started or prerolled,
        // but from wherever it stands.
        if (timing) {
            target = trsoundtrack::movieTargetTime(showTime, timing->timeIn, timing->fullDuration, timing->numberOfLoops);
            // The target is cut to whole microseconds: 12.3456789 s becomes 12345678 at a scale of
            // 1000000.
            if (trsoundtrack::needsSeek(audio.movie->currentTime().seconds(), *target))
                audio.movie->setCurrentTime(media::makeMovieTime(int64_t(std::trunc(*target * 1e6)), 1000000));
        }
        if (byTimer) {
            // Small drift is tolerated while a movie runs, but a stopped one is set exactly to the
            // target before it starts.
            if (audio.movie->rate() == 0.0f) {
                if (target)
                    audio.movie->setCurrentTime(media::QTMakeTimeWithTimeInterval(*target));
                audio.movie->play();
            }
            audio.movie->task(10);
        } else {
            if (target)
                audio.movie->setCurrentTime(media::QTMakeTimeWithTimeInterval(*target));
            // Prerolling prepares the movie at its position; the first timer tick does the actual
            // start.
            audio.movie->preroll(audio.movie->currentTime());
        }
    }
}

void TRPlaybackSoundtrack::resume()
{
    if (mCleanedUp)
        return;
    task(false);
    // An earlier timer is ended first, so repeated calls do not leave two of them ticking.
    if (mTimer)
        mTimer->invalidate();
    // The soundtrack owns the timer, so a strong pointer in the block would form a cycle and
    // neither would be freed.
    std::weak_ptr<TRPlaybackSoundtrack> weak = weak_from_this();
    mTimer = fnd::Timer::timerWithTimeInterval(kSoundtrackTimerInterval, true, [weak](fnd::Timer& timer) {
        if (auto self = weak.lock())
            self->task(true);
        else
            timer.invalidate();
    });
    fnd::RunLoop::main().addTimer(mTimer, fnd::RunLoopMode::defaultMode());
    // Without this second mode the ticks would pause while the user tracks a menu or drags a
    // control.
    fnd::RunLoop::main().addTimer(mTimer, fnd::RunLoopMode::eventTrackingMode());
}

void TRPlaybackSoundtrack::stop()
{
    for (auto& [plugID, audio] : mMovies)
        audio.movie->stop();
    if (mTimer) {
        mTimer->invalidate();
        mTimer = nullptr;
    }
}

double TRPlaybackSoundtrack::audioDuration() const
{
    double longest = 0;
    for (const auto& [plugID, audio] : mMovies) {
        double seconds = 0;
        if (media::QTGetTimeInterval(audio.movie->duration(), &seconds))
            longest = std::max(longest, seconds);
    }
    return longest;
}

double TRPlaybackSoundtrack::soundEnd() const
{
    double longest = 0;
    for (const auto& [plugID, audio] : mMovies) {
        double seconds = 0;
        if (!media::QTGetTimeInterval(audio.movie->duration(), &seconds))
            continue;
        double spacerStart = 0;
        // Half of kEndlessLoop tells the far spacer from one that pads a loop. With a song from 5
        // s to 35 s and the far spacer, the result is 35 rather than a billion; padding inside a
        // loop counts as part of the length.
        if (audio.spacer && media::QTGetTimeInterval(audio.spacer->range().time, &spacerStart)
            && spacerStart >= TRPlaybackLayout::kEndlessLoop / 2) {
            // The spacer holds the movie open: its sound ends with its other tracks.
            seconds = 0;
            for (const auto& track : audio.movie->trackObjects()) {
                if (track.get() == audio.spacer.get())
                    continue;
                const media::MovieTimeRange range = track->range();
                double start = 0, length = 0;
                if (media::QTGetTimeInterval(range.time, &start) && media::QTGetTimeInterval(range.duration, &length))
                    seconds = std::max(seconds, start + length);
            }
        }
        longest = std::max(longest, seconds);
    }
    return longest;
}

void TRPlaybackSoundtrack::cleanup()
{
    // The flag is set first. stop needs the movie table, so the tables are cleared after it, and
    // publishing last makes both stored lengths 0.
    mCleanedUp = true;
    stop();
    mLayerTracks.clear();
    mMovies.clear();
    mHost = Host();
    publishDuration();
}

fnd::Ref<media::Movie> TRPlaybackSoundtrack::movieForPlug(const std::string& plugID) const
{
    auto found = mMovies.find(plugID);
    return found == mMovies.end() ? nullptr : found->second.movie;
}
