#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererResources.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Plugs/TCPlugParallel.hpp"
#include "TavoloCore/Source/Plugs/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

using trsoundtrack::lengthValue;
using trsoundtrack::timeValue;

namespace {

constexpr double kAutomaticDuckDuration = 1.0;
constexpr float kAutomaticDuckLevel = 0.25f;

size_t imageInputCount(const TCContainerEffect& effect)
{
    auto effectID = effect.effectID();
    if (!effectID)
        return 0;
    auto infos = TREffectManager::sharedManager().imageInputInfosForEffectID(*effectID);
    return infos ? infos->count() : 0;
}

/// Where a song's clip starts in its file and how long it is (not limited).
struct Clip {
    std::optional<fnd::String> path;
    double start = 0;
    double length = 0;
};

Clip songClip(const TCSong& song, MediaManagementProtocol* delegate)
{
    Clip clip;
    auto asset = song.asset();
    clip.path = MediaWorkingPathOfAsset(asset.get());
    clip.start = song.startTimeIsDefined() ? song.startTime()
                                           : (delegate && asset ? delegate->startTimeForAsset(asset.get()) : 0.0);
    clip.start = lengthValue(clip.start, "song start");
    const double stop = delegate && asset ? delegate->stopTimeForAsset(asset.get()) : 0.0;
    clip.length = lengthValue(song.durationIsDefined() ? song.duration() : stop - clip.start, "song length", true);
    return clip;
}

void layoutSongs(TCPlug& plug, const TCAudioPlaylist& playlist, double t, double passStart, double endBound, int pass,
    media::Movie& movie, TRSoundtrackBuild& build, MediaManagementProtocol* delegate)
{
    const double full = lengthValue(plug.fullDuration(), "plug duration");
    const double playlistFadeIn = lengthValue(playlist.fadeInDuration(), "playlist fade-in");
    const double playlistFadeOut = lengthValue(playlist.fadeOutDuration(), "playlist fade-out");
    double cursor = passStart;
    auto songs = playlist.orderedSongs();
    if (!songs)
        return;
    for (const auto& song : *songs) {
        Clip clip = songClip(*song, delegate);
        const double length = std::min(clip.length, full);
        const float volume = TRClampGain(double(playlist.volume()) * double(song->volume()));
        const auto identifier = build.trackIdentifier(song.get(), pass);
        if (!clip.path)
            build.addWarning(fnd::String(), fnd::String("the song names no file"));
        else
            TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
                *clip.path, movie, cursor, clip.start, length, fnd::String(identifier), &build);
        const double songFadeIn = lengthValue(song->fadeInDuration(), "song fade-in");
        const double songFadeOut = lengthValue(song->fadeOutDuration(), "song fade-out");
        build.fadingTimVols[identifier] = TRVolumeEnvelope::fading(std::max(t, cursor),
            std::max(t + playlistFadeIn, cursor + songFadeIn), std::min(t + full - playlistFadeOut,
                cursor + length - songFadeOut),
            std::min(t + full, cursor + length), volume);
        cursor += length;
        if (cursor >= endBound)
            break;
    }
}

void layoutSlides(TCPlug& plug, TCContainerEffect& effect, double passStart, int pass, media::Movie& movie,
    TRSoundtrackBuild& build, MediaManagementProtocol* delegate)
{
    const size_t inputs = imageInputCount(effect);
    const double full = lengthValue(plug.fullDuration(), "plug duration");
    const bool automatic = gAutomaticFadeOutAndDucking.load();
    for (const auto& slide : effect.slides()) {
        if (slide->index() >= inputs)
            continue;
        double fadeIn = lengthValue(slide->audioFadeInDuration(), "slide fade-in");
        double fadeOut = lengthValue(slide->audioFadeOutDuration(), "slide fade-out");
        Clip clip;
        float songVolume = 1.0f;
        if (auto song = slide->song()) {
            clip = songClip(*song, delegate);
            fadeIn = std::max(fadeIn, lengthValue(song->fadeInDuration(), "song fade-in"));
            fadeOut = std::max(fadeOut, lengthValue(song->fadeOutDuration(), "song fade-out"));
            songVolume = song->volume();
        }
        if (!clip.path) {
            auto asset = slide->asset();
            if (asset && delegate && delegate->isSupportedMovie(asset.get())) {
                clip.path = MediaWorkingPathOfAsset(asset.get());
                clip.start = slide->startTimeIsDefined() ? lengthValue(slide->startTime(), "slide start") : 0.0;
                clip.length = slide->durationIsDefined() ? lengthValue(slide->duration(), "slide length", true)
                                                         : TRRendererAudioSupport::kUndefinedMovieLength;
            }
        }
        if (!clip.path)
            continue;
        const auto identifier = build.trackIdentifier(slide.get(), pass);
        double showTime = 0.0, showDuration = -1.0;
        TRRendererAudioSupport::_getShowTime(&showTime, &showDuration, plug, slide->index());
        showTime = timeValue(showTime, "show time");
        showDuration = std::isnan(showDuration) ? -1.0 : timeValue(showDuration, "show duration");
        const double at = passStart + showTime;
        if (showDuration < 0)
            showDuration = std::max(0.0, full - showTime);
        const double length = std::min(clip.length, showDuration);
        const float volume = TRClampGain(double(slide->audioVolume()) * double(songVolume));
        TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
            *clip.path, movie, at, clip.start, length, fnd::String(identifier), &build);
        build.fadingTimVols[identifier] = TRVolumeEnvelope::fading(
            at, at + fadeIn, at + showDuration - fadeOut, at + showDuration, volume);
        const float level = automatic ? kAutomaticDuckLevel : slide->audioDuckLevel();
        if (level != 1.0f) {
            const double duckIn = automatic ? kAutomaticDuckDuration
                                            : lengthValue(slide->audioDuckInDuration(), "slide duck-in");
            const double duckOut = automatic ? kAutomaticDuckDuration
                                             : lengthValue(slide->audioDuckOutDuration(), "slide duck-out");
            build.duckingTimVols.push_back(
                TRVolumeEnvelope::ducking(at, at + showDuration, duckIn, duckOut, TRClampGain(level)));
        }
    }
}

void padOrCutToOneLoop(media::Movie& movie, double loop, TRSoundtrackBuild& build)
{
    movie.setAttribute(fnd::Value(true), media::QTMovieLoopsAttribute);
    const double duration = movie.duration().seconds();
    if (loop > duration) {
        const auto blank = TRRendererResourcePath(fnd::String("Blank"), fnd::String("aif"));
        if (blank.isEmpty()) {
            build.addWarning(fnd::String("Blank.aif"), fnd::String("the renderer bundle lacks its silent clip"));
            return;
        }
        TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(blank, movie,
            loop - TRRendererAudioSupport::kSpacerLength, 0.0, TRRendererAudioSupport::kSpacerLength,
            fnd::String("padding"), &build);
    } else if (duration > loop) {
        const int32_t scale = movie.timeScale();
        movie.deleteSegment(media::makeMovieTimeRange(
            media::movieTimeWithSeconds(loop, scale), media::movieTimeWithSeconds(duration - loop, scale)));
    }
}

} // namespace

bool TRRendererAudioSupport::_getShowTime(double* showTime, double* showDuration, TCPlug& plug, unsigned slideIndex)
{
    auto* effect = dynamic_cast<TCContainerEffect*>(plug.container().get());
    if (!effect)
        return false;
    auto effectID = effect->effectID();
    if (!effectID)
        return false;
    auto infos = TREffectManager::sharedManager().imageInputInfosForEffectID(*effectID);
    if (!infos || slideIndex >= infos->count())
        return false;
    auto info = infos->objectAtIndex(slideIndex).asDictionary();
    auto script = info ? info->objectForKey(fnd::Value(fnd::String("showTimeScript"))) : fnd::Value();
    if (script.isNil())
        return false;
    char header[256];
    std::snprintf(header, sizeof header, "phaseInDuration=%f; mainDuration=%f; phaseOutDuration=%f; fullDuration=%f;",
        plug.phaseInDuration(), plug.mainDuration(), plug.phaseOutDuration(), plug.fullDuration());
    auto result
        = TRUtilities::executeScript(script.asString(), fnd::String(header), effect->effectAttributes().get());
    if (result) {
        // "(time,duration)": read as a size, width then height.
        double first = 0, second = 0;
        const std::string text = result->str();
        if (std::sscanf(text.c_str(), "(%lf,%lf", &first, &second) == 2
            || std::sscanf(text.c_str(), "(%lf, %lf", &first, &second) == 2) {
            if (showTime)
                *showTime = first;
            if (showDuration)
                *showDuration = second;
        }
    }
    return true;
}

void TRRendererAudioSupport::_addAudioPlaylistsFromPlug(TCPlug& plug, media::Movie& movie, double atTime,
    double totalDuration, const fnd::String& plugID, bool forExport, TRSoundtrackBuild& build,
    MediaManagementProtocol* delegate)
{
    const double t = timeValue(atTime, "plug start");
    const double end = timeValue(totalDuration, "soundtrack end");
    const double full = lengthValue(plug.fullDuration(), "plug duration");
    const double loops = trsoundtrack::loopCount(plug.numberOfLoops(), kMaxLoops);
    const double loop = loops > 0 ? full / loops : full;
    const double endBound = std::min(end, t + (forExport ? full : loop));
    auto container = plug.container();
    auto playlist = container ? container->audioPlaylist() : fnd::Ref<TCAudioPlaylist>();
    const bool automatic = gAutomaticFadeOutAndDucking.load();

    if (playlist && playlist->duckLevel() != 1.0f) {
        const double duckIn = automatic ? kAutomaticDuckDuration : lengthValue(playlist->duckInDuration(), "duck-in");
        const double duckOut = automatic ? kAutomaticDuckDuration : lengthValue(playlist->duckOutDuration(), "duck-out");
        const float level = automatic ? kAutomaticDuckLevel : TRClampGain(playlist->duckLevel());
        build.duckingTimVols.push_back(TRVolumeEnvelope::ducking(t, t + full, duckIn, duckOut, level));
    }

    int pass = 0;
    for (double passStart = t; endBound > passStart; passStart += loop) {
        if (playlist)
            layoutSongs(plug, *playlist, t, passStart, endBound, pass, movie, build, delegate);
        if (auto* parallel = dynamic_cast<TCContainerParallelizer*>(container.get())) {
            for (const auto& child : parallel->plugs())
                _addAudioPlaylistsFromPlug(*child, movie, passStart + timeValue(child->timeIn(), "child start"),
                    end, plugID, forExport, build, delegate);
        } else if (auto* serial = dynamic_cast<TCContainerSerializer*>(container.get())) {
            double running = passStart;
            if (auto children = serial->orderedPlugs())
                for (const auto& child : *children) {
                    _addAudioPlaylistsFromPlug(*child, movie, running, end, plugID, forExport, build, delegate);
                    running += lengthValue(child->fullDuration(), "child duration")
                        - lengthValue(child->transitionDuration(), "transition");
                }
        } else if (auto* effect = dynamic_cast<TCContainerEffect*>(container.get())) {
            layoutSlides(plug, *effect, passStart, pass, movie, build, delegate);
        }
        if (!forExport || !(loop > 0))
            break;
        ++pass;
    }

    if (!forExport && loops > 1.0)
        padOrCutToOneLoop(movie, loop, build);
}

bool TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(const fnd::String& path, media::Movie& movie,
    double atTime, double songStart, double songDuration, const fnd::String& trackID, TRSoundtrackBuild* build)
{
    auto warn = [&](const char* reason) {
        if (build)
            build->addWarning(path, fnd::String(reason));
        return false;
    };
    std::error_code error;
    if (path.isEmpty() || !std::filesystem::exists(std::filesystem::path(path.str()), error))
        return warn("file not found");
    const double at = timeValue(atTime, "clip time");
    const double start = lengthValue(songStart, "clip start");
    const double length = lengthValue(songDuration, "clip length", true);
    fnd::Ref<media::Movie> source;
    {
        std::lock_guard lock(gGlobalUglyHackMovieLock);
        media::OpenOptions options;
        options.active = false;
        options.wantsVideo = false;
        options.wantsAudio = true;
        source = media::Movie::createWithFile(path, options, nullptr);
    }
    if (!source)
        return warn("unreadable or not a movie");
    source->setIdling(false);
    bool added = false;
    bool sawSound = false;
    for (const auto& track : source->trackObjects()) {
        const auto type = track->mediaType();
        if (type != media::QTMediaTypeSound && type != media::QTMediaTypeMPEG)
            continue;
        sawSound = true;
        if (type == media::QTMediaTypeMPEG)
            track->setBounds(fnd::Rect());
        const auto sourceRange = track->range();
        const double trackStart = sourceRange.time.seconds();
        const double trackLength = sourceRange.duration.seconds();
        auto inserted = movie.addTrack(*track, nullptr);
        if (!inserted)
            continue;
        const auto range = inserted->range();
        const int32_t scale = range.duration.timeScale > 0 ? range.duration.timeScale : movie.timeScale();
        double offset, left;
        if (start > trackStart) {
            inserted->deleteSegment(media::makeMovieTimeRange(
                range.time, media::movieTimeWithSeconds(start - trackStart, scale)));
            offset = 0;
            left = trackLength - (start - trackStart);
        } else {
            offset = trackStart - start;
            left = trackLength;
        }
        const double kept = std::min(length, left);
        const auto keptValue = media::movieTimeWithSeconds(std::max(kept, 0.0), scale);
        if (!(kept > 0) || keptValue.timeValue <= 0) {
            // The clip starts past the end of the file's sound: nothing to play.
            movie.removeTrack(*inserted);
            continue;
        }
        if (range.duration.timeValue > keptValue.timeValue) {
            auto after = range.time;
            after.timeValue += keptValue.timeValue;
            inserted->deleteSegment(media::makeMovieTimeRange(after, range.duration));
        }
        const int32_t startScale = range.time.timeScale > 0 ? range.time.timeScale : scale;
        inserted->setRange(
            media::makeMovieTimeRange(media::movieTimeWithSeconds(at + offset, startScale), keptValue));
        inserted->setDisplayName(trackID);
        if (at <= kPreloadHintTime) {
            inserted->setPreloadHint(true);
            inserted->setPreloadRange(media::makeMovieTimeRange(
                media::makeMovieTime(0, scale), media::movieTimeWithSeconds(kPreloadHintTime, scale)));
        }
        added = true;
    }
    if (!added)
        return warn(sawSound ? "the clip lies past the end of the file's sound" : "the file has no sound");
    return true;
}
