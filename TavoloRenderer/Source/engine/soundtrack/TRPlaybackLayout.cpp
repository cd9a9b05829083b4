/*
 * Lays out the sound of one layer's plug for live playback and describes its volume separately
 * from the media. For each song and slide it places the file in the movie, stores a fade envelope
 * under the source's key and, where other sound must go down, adds a ducking envelope to the
 * result. Placed tracks are returned with the same key, which is what ties a track to its
 * envelope. With a null movie the envelopes are still computed but nothing is placed. A spacer
 * track sets the length of the looping movie.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRPlaybackLayout.hpp"

#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackPlacement.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Objects/TCObject.hpp"
#include "TavoloCore/Source/Containers/TCPlug.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "media/Movie.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

using trsoundtrack::lengthValue;
using trsoundtrack::timeValue;

namespace {

constexpr double kPlaybackAutomaticDuck = 1.0;
constexpr float kPlaybackAutomaticLevel = 0.25f;

/// Whether any sound was placed.
bool place(TRPlaybackLayout::Result& result, media::Movie& movie, const fnd::String& path, double at, double start,
    double length, const std::string& key)
{
    // A file can be placed without failure and still yield no track; the false result then tells
    // the caller that it makes no sound.
    auto placement = trsoundtrack::placeSound(path, movie, at, start, length, true);
    if (placement.failure) {
        result.warnings.push_back({ path, *placement.failure });
        return false;
    }
    for (auto& placed : placement.tracks) {
        const int32_t scale = movie.timeScale();
        placed.track->setPreloadHint(true);
        placed.track->setPreloadRange(media::makeMovieTimeRange(media::makeMovieTime(0, scale),
            media::movieTimeWithSeconds(TRRendererAudioSupport::kPreloadHintTime, scale)));
        result.tracks.emplace_back(key, placed.track);
    }
    return !placement.tracks.empty();
}

} // namespace

// Gives the model's object ID, or the object's address in hexadecimal if it has none. The address
// form is valid only while the object lives. Sources with equal keys share one entry in
// fadingInfos, and the later one overwrites the earlier.
std::string TRPlaybackLayout::sourceKey(const fnd::Object& object)
{
    if (auto* model = dynamic_cast<const TCObject*>(&object))
        if (const auto& id = model->objectID())
            return id->str();
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIXPTR, reinterpret_cast<uintptr_t>(&object));
    return text;
}

TRPlaybackLayout::Result TRPlaybackLayout::addAudioPlaylistsFromPlug(TCPlug& plug, media::Movie* movie, double atTime,
    std::map<std::string, TRVolumeEnvelope>& fadingInfos, MediaManagementProtocol* delegate)
{
    Result result;
    const double t0 = timeValue(atTime, "layer time");
    const double full = lengthValue(plug.fullDuration(), "plug duration");
    const double loops = trsoundtrack::loopCount(plug.numberOfLoops(), TRRendererAudioSupport::kMaxLoops);
    // Songs fill one loop only: a start of 5 s, a full duration of 60 s and 3 loops end them at 25
    // s.
    const double loopEnd = t0 + (loops > 0 ? full / loops : full);
    auto container = plug.container();
    auto playlist = container ? container->audioPlaylist() : fnd::Ref<TCAudioPlaylist>();
    const bool automatic = gAutomaticFadeOutAndDucking.load();

    // A level of 1 means no ducking. The playlist's own level decides this even in automatic mode,
    // which then replaces both its ramp lengths and its level. The envelope spans the full
    // duration, not one loop.
    if (playlist && playlist->duckLevel() != 1.0f) {
        const double duckIn = automatic ? kPlaybackAutomaticDuck : lengthValue(playlist->duckInDuration(), "duck-in");
        const double duckOut = automatic ? kPlaybackAutomaticDuck : lengthValue(playlist->duckOutDuration(), "duck-out");
        const float level = automatic ? kPlaybackAutomaticLevel : TRClampGain(playlist->duckLevel());
        result.duckingTimVols.push_back(TRVolumeEnvelope::ducking(t0, t0 + full, duckIn, duckOut, level));
    }

    if (playlist) {
        double t = t0;
        if (auto songs = playlist->orderedSongs())
            for (const auto& song : *songs) {
                auto clip = trsoundtrack::songClip(*song, delegate);
                // The last song is cut at the loop end: 30 s of music with 20 s left gives 20 s.
                const double d = std::min(clip.length, std::max(0.0, loopEnd - t));
                const float volume = TRClampGain(double(playlist->volume()) * double(song->volume()));
                const auto key = sourceKey(*song);
                if (movie && clip.path && d > 0)
                    place(result, *movie, *clip.path, t, clip.start, d, key);
                else if (movie && !clip.path)
                    result.warnings.push_back({ fnd::String(), fnd::String("the song names no file") });
                // The playlist's fades and the song's are combined by taking the later end of the
                // fade-in and the earlier start of the fade-out. With a playlist fade-in of 4 s
                // and song fade-ins of 2 s, from 0, a song at 0 is up at 4 s and one at 20 s is up
                // at 22 s.
                fadingInfos[key] = TRVolumeEnvelope::fadingWithOverlapRule(t,
                    std::max(t0 + lengthValue(playlist->fadeInDuration(), "playlist fade-in"),
                        t + lengthValue(song->fadeInDuration(), "song fade-in")),
                    std::min(t0 + full - lengthValue(playlist->fadeOutDuration(), "playlist fade-out"),
                        t + d - lengthValue(song->fadeOutDuration(), "song fade-out")),
                    std::min(t0 + full, t + d), volume);
                t += d;
                if (t >= loopEnd)
                    break;
            }
    }

    if (auto* effect = dynamic_cast<TCContainerEffect*>(container.get())) {
        const size_t inputs = trsoundtrack::imageInputCount(*effect);
        for (const auto& slide : effect->slides()) {
            if (slide->index() >= inputs)
                continue;
            // Slide and song fades are not added; the longer of each pair wins.
            double fadeIn = lengthValue(slide->audioFadeInDuration(), "slide fade-in");
            double fadeOut = lengthValue(slide->audioFadeOutDuration(), "slide fade-out");
            float songVolume = 1.0f;
            auto song = slide->song();
            if (song) {
                fadeIn = std::max(fadeIn, lengthValue(song->fadeInDuration(), "song fade-in"));
                fadeOut = std::max(fadeOut, lengthValue(song->fadeOutDuration(), "song fade-out"));
                songVolume = song->volume();
            }
            auto clip = trsoundtrack::slideClip(*slide, delegate);
            if (!clip.path)
                continue;
            // If no song with a working path supplies the sound, the delegate fills in whatever
            // the slide leaves undefined. The start has to be settled first because the length is
            // measured from it: a stop at 12 s and a start at 2 s give 10 s.
            if (!(song && MediaWorkingPathOfAsset(song->asset().get())) && !slide->startTimeIsDefined() && delegate)
                clip.start = lengthValue(delegate->startTimeForAsset(slide->asset().get()), "slide start");
            if (!(song && MediaWorkingPathOfAsset(song->asset().get())) && !slide->durationIsDefined() && delegate)
                clip.length = lengthValue(
                    delegate->stopTimeForAsset(slide->asset().get()) - clip.start, "slide length", true);
            // The preset of -1 means "no duration given", and NaN is turned into it too; the rest
            // of the plug after showTime is used instead.
            double showTime = 0.0, showDuration = -1.0;
            TRRendererAudioSupport::_getShowTime(&showTime, &showDuration, plug, slide->index());
            showTime = timeValue(showTime, "show time");
            showDuration = std::isnan(showDuration) ? -1.0 : timeValue(showDuration, "show duration");
            const double start = t0 + showTime;
            if (showDuration < 0)
                showDuration = std::max(0.0, full - showTime);
            const double d = std::min(clip.length, showDuration);
            const float volume = TRClampGain(double(slide->audioVolume()) * double(songVolume));
            const auto key = sourceKey(*slide);
            // Without a movie (a volume-only pass) the file says whether it sounds.
            bool sounds = false;
            if (movie && d > 0)
                sounds = place(result, *movie, *clip.path, start, clip.start, d, key);
            else if (d > 0)
                sounds = trsoundtrack::fileHasSound(*clip.path, true);
            // On a short clip the two inner times can cross: 3 s with fades of 2 s each put the
            // fade-in end at 2 s and the fade-out start at 1 s. They are passed on as they are,
            // for the overlap rule to settle.
            fadingInfos[key]
                = TRVolumeEnvelope::fadingWithOverlapRule(start, start + fadeIn, start + d - fadeOut, start + d, volume);
            // Only a clip whose sound plays ducks other sound (a silent movie does not).
            const float level = automatic ? kPlaybackAutomaticLevel : slide->audioDuckLevel();
            if (sounds && level != 1.0f) {
                const double duckIn
                    = automatic ? kPlaybackAutomaticDuck : lengthValue(slide->audioDuckInDuration(), "slide duck-in");
                const double duckOut
                    = automatic ? kPlaybackAutomaticDuck : lengthValue(slide->audioDuckOutDuration(), "slide duck-out");
                result.duckingTimVols.push_back(
                    TRVolumeEnvelope::ducking(start, start + d, duckIn, duckOut, TRClampGain(level)));
            }
        }
    }
    return result;
}

// Makes the movie as long as one loop by ending a blank sound there. The caller passes the
// returned spacer in again next time, so it is moved instead of a second one being added.
fnd::Ref<media::Track> TRPlaybackLayout::checkDurationAndLoop(
    media::Movie& movie, fnd::Ref<media::Track> spacer, double fullDuration, double numberOfLoops)
{
    const double loops = std::isfinite(numberOfLoops) ? numberOfLoops : 0.0;
    const double full = lengthValue(fullDuration, "plug duration");
    // Without repetition the spacer goes to the end of kEndlessLoop and looping is switched off; a
    // loop count that is not finite is treated the same way.
    const double loop = loops > 1.0 ? full / loops : kEndlessLoop;
    const double spacerStart = std::max(0.0, loop - TRRendererAudioSupport::kSpacerLength);
    if (spacer) {
        auto range = spacer->range();
        const int32_t scale = range.time.timeScale > 0 ? range.time.timeScale : movie.timeScale();
        // Just the start changes; the spacer keeps its duration.
        range.time = media::movieTimeWithSeconds(spacerStart, scale);
        spacer->setRange(range);
    } else {
        // If the blank sound is not found or cannot be placed, the result stays null and the
        // looping flag is still set.
        const auto blank = TRRendererResourcePath(fnd::String("Blank"), fnd::String("aif"));
        if (!blank.isEmpty()) {
            auto placement = trsoundtrack::placeSound(
                blank, movie, spacerStart, 0.0, TRRendererAudioSupport::kSpacerLength, false);
            if (!placement.tracks.empty())
                spacer = placement.tracks.back().track;
        }
    }
    movie.setLoops(loops > 1.0);
    return spacer;
}
