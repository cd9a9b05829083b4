/*
 * Lays the sound of a plug and its children onto one movie and collects the matching fading
 * envelopes, ducking windows and warnings in a TRSoundtrackBuild. _addAudioPlaylistsFromPlug walks
 * the tree: in each pass it lays the playlist's songs, then recurses into the children of a
 * parallel or serial container, or lays the slide sounds of an effect. Songs and slides are placed
 * through _insertAudioTracksFromMovieFileAtPath, and the identifier that names their tracks also
 * keys their envelope. An export lays the repeated passes of a looping plug one after another;
 * otherwise one pass is laid and the movie is fitted to one loop and set to repeat.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"
#include "TavoloRenderer/Source/descriptions/TRRendererResources.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"
#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackPlacement.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include "fnd/Log.hpp"

#include <algorithm>
#include <cstdio>

using trsoundtrack::Clip;
using trsoundtrack::lengthValue;
using trsoundtrack::slideClip;
using trsoundtrack::songClip;
using trsoundtrack::timeValue;

namespace {

// With automatic ducking on, these stand in for the ramp lengths and level set on a playlist or
// slide; 0.25 leaves other sound at a quarter of its volume.
constexpr double kAutomaticDuckDuration = 1.0;
constexpr float kAutomaticDuckLevel = 0.25f;

// Songs follow one another from passStart, while the playlist's fades are measured from t, the
// start of the plug itself. In later passes of an export the playlist therefore does not fade in
// again.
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
        // One song can fill at most the plug's full duration, however long its file is.
        const double length = std::min(clip.length, full);
        const float volume = TRClampGain(double(playlist.volume()) * double(song->volume()));
        const auto identifier = build.trackIdentifier(song.get(), pass);
        // A song without a file is reported, yet its envelope is stored and the cursor moves on by
        // its clip length like that of any other song.
        if (!clip.path)
            build.addWarning(fnd::String(), fnd::String("the song names no file"));
        else
            TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
                *clip.path, movie, cursor, clip.start, length, fnd::String(identifier), &build);
        const double songFadeIn = lengthValue(song->fadeInDuration(), "song fade-in");
        const double songFadeOut = lengthValue(song->fadeOutDuration(), "song fade-out");
        // At both ends the stricter of the playlist's and the song's fade wins. For a plug at 10 s
        // lasting 20 s, with playlist fades of 2 s, song fades of 1 s and a song filling it, the
        // rise runs from 10 to max(12, 11) = 12 and the fall from min(28, 29) = 28 to 30.
        build.fadingTimVols[identifier] = TRVolumeEnvelope::fading(std::max(t, cursor),
            std::max(t + playlistFadeIn, cursor + songFadeIn), std::min(t + full - playlistFadeOut,
                cursor + length - songFadeOut),
            std::min(t + full, cursor + length), volume);
        cursor += length;
        // The test comes after laying, so a song that begins before endBound is laid with its
        // whole length, and the songs after it are dropped.
        if (cursor >= endBound)
            break;
    }
}

// Places the sound of an effect's slides at their show times within the pass. Each sound gets an
// envelope spanning the time its slide is shown and, if it is really heard, a ducking window over
// the same span.
void layoutSlides(TCPlug& plug, TCContainerEffect& effect, double passStart, int pass, media::Movie& movie,
    TRSoundtrackBuild& build, MediaManagementProtocol* delegate)
{
    const size_t inputs = trsoundtrack::imageInputCount(effect);
    const double full = lengthValue(plug.fullDuration(), "plug duration");
    const bool automatic = gAutomaticFadeOutAndDucking.load();
    for (const auto& slide : effect.slides()) {
        // A slide whose index lies beyond the effect's image inputs gets no sound.
        if (slide->index() >= inputs)
            continue;
        double fadeIn = lengthValue(slide->audioFadeInDuration(), "slide fade-in");
        double fadeOut = lengthValue(slide->audioFadeOutDuration(), "slide fade-out");
        float songVolume = 1.0f;
        if (auto song = slide->song()) {
            // When the slide carries a song, the longer of the two fades applies at each end, and
            // the two volumes are multiplied below.
            fadeIn = std::max(fadeIn, lengthValue(song->fadeInDuration(), "song fade-in"));
            fadeOut = std::max(fadeOut, lengthValue(song->fadeOutDuration(), "song fade-out"));
            songVolume = song->volume();
        }
        const Clip clip = slideClip(*slide, delegate);
        // Unlike a song without a file, a slide without a clip path is passed over with no
        // warning.
        if (!clip.path)
            continue;
        const auto identifier = build.trackIdentifier(slide.get(), pass);
        // _getShowTime leaves these untouched when it finds no usable script, so they must hold
        // the defaults: shown from the start of the pass, with -1 for an unknown duration.
        double showTime = 0.0, showDuration = -1.0;
        TRRendererAudioSupport::_getShowTime(&showTime, &showDuration, plug, slide->index());
        showTime = timeValue(showTime, "show time");
        // NaN is tested before the conversion so that it too counts as an unknown duration.
        showDuration = std::isnan(showDuration) ? -1.0 : timeValue(showDuration, "show duration");
        const double at = passStart + showTime;
        // An unknown duration becomes the rest of the plug: a show time of 3 s in an 8 s plug
        // gives 5 s. A show time past the end gives 0.
        if (showDuration < 0)
            showDuration = std::max(0.0, full - showTime);
        const double length = std::min(clip.length, showDuration);
        const float volume = TRClampGain(double(slide->audioVolume()) * double(songVolume));
        const bool sounds = TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(
            *clip.path, movie, at, clip.start, length, fnd::String(identifier), &build);
        // The envelope follows the time the slide is shown, even if the clip is shorter: shown
        // from 3 s for 5 s with fades of 1 s, it rises from 3 to 4 and falls from 7 to 8.
        build.fadingTimVols[identifier] = TRVolumeEnvelope::fading(
            at, at + fadeIn, at + showDuration - fadeOut, at + showDuration, volume);
        // Only a clip whose sound plays ducks other sound (a silent movie does not).
        const float level = automatic ? kAutomaticDuckLevel : slide->audioDuckLevel();
        // A level of 1 would leave other sound unchanged, so no window is stored. The automatic
        // level is below 1, so in that mode any slide sound that plays ducks.
        if (sounds && level != 1.0f) {
            const double duckIn = automatic ? kAutomaticDuckDuration
                                            : lengthValue(slide->audioDuckInDuration(), "slide duck-in");
            const double duckOut = automatic ? kAutomaticDuckDuration
                                             : lengthValue(slide->audioDuckOutDuration(), "slide duck-out");
            build.duckingTimVols.push_back(
                TRVolumeEnvelope::ducking(at, at + showDuration, duckIn, duckOut, TRClampGain(level)));
        }
    }
}

// Makes the movie exactly one loop long, so that its own repeat keeps step with the plug. A movie
// that already has that length just gets the loop attribute.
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
        // The silent clip starts one spacer length before the end of the loop, so its end
        // stretches the movie's duration to the loop.
        TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(blank, movie,
            loop - TRRendererAudioSupport::kSpacerLength, 0.0, TRRendererAudioSupport::kSpacerLength,
            fnd::String("padding"), &build);
    } else if (duration > loop) {
        const int32_t scale = movie.timeScale();
        // What runs past the loop is deleted: with a 10 s loop and a 14 s movie, 4 s are removed
        // from 10 s on.
        movie.deleteSegment(media::makeMovieTimeRange(
            media::movieTimeWithSeconds(loop, scale), media::movieTimeWithSeconds(duration - loop, scale)));
    }
}

} // namespace

// Runs the showTimeScript of the effect's image input. True means that a script exists, not that
// it gave a result: if it fails or its text cannot be read, the outputs keep the caller's values.
// Either pointer may be null.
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
    // The plug's durations are put before the script as variables, so it can compute its answer
    // from them.
    std::snprintf(header, sizeof header, "phaseInDuration=%f; mainDuration=%f; phaseOutDuration=%f; fullDuration=%f;",
        plug.phaseInDuration(), plug.mainDuration(), plug.phaseOutDuration(), plug.fullDuration());
    auto result
        = TRUtilities::executeScript(script.asString(), fnd::String(header), effect->effectAttributes().get());
    if (result) {
        // "(time,duration)": read as a size, width then height.
        double first = 0, second = 0;
        const std::string text = result->str();
        // Both numbers must be read before either output is written: "(1.5,3)" gives a show time
        // of 1.5 and a duration of 3.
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
    // A plug lasting 30 s with 3 loops has a loop of 10 s; a loop count of 0 makes the whole
    // duration one loop.
    const double loop = loops > 0 ? full / loops : full;
    // An export covers all loops, playback just the first, and neither reaches past the end of the
    // soundtrack. If the plug starts at or after that end, no pass is laid.
    const double endBound = std::min(end, t + (forExport ? full : loop));
    auto container = plug.container();
    auto playlist = container ? container->audioPlaylist() : fnd::Ref<TCAudioPlaylist>();
    const bool automatic = gAutomaticFadeOutAndDucking.load();

    // The playlist's own level decides whether it ducks at all; the automatic mode merely replaces
    // the values. The window spans the whole plug, so it is stored once, outside the pass loop.
    if (playlist && playlist->duckLevel() != 1.0f) {
        const double duckIn = automatic ? kAutomaticDuckDuration : lengthValue(playlist->duckInDuration(), "duck-in");
        const double duckOut = automatic ? kAutomaticDuckDuration : lengthValue(playlist->duckOutDuration(), "duck-out");
        const float level = automatic ? kAutomaticDuckLevel : TRClampGain(playlist->duckLevel());
        build.duckingTimVols.push_back(TRVolumeEnvelope::ducking(t, t + full, duckIn, duckOut, level));
    }

    int pass = 0;
    // In an export, a plug at 5 s with three loops of 10 s has passes starting at 5, 15 and 25,
    // and the loop ends at 35.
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
                    // The next child starts before this one ends, by the length of the transition:
                    // a 5 s child with a 1 s transition moves the start on by 4 s.
                    running += lengthValue(child->fullDuration(), "child duration")
                        - lengthValue(child->transitionDuration(), "transition");
                }
        } else if (auto* effect = dynamic_cast<TCContainerEffect*>(container.get())) {
            layoutSlides(plug, *effect, passStart, pass, movie, build, delegate);
        }
        // Playback needs one pass because the movie itself repeats. A loop of zero length must
        // stop here as well, since passStart would not advance.
        if (!forExport || !(loop > 0))
            break;
        // The pass number goes into the track identifiers, so repeats of the same song or slide
        // are told apart and keep their own envelopes.
        ++pass;
    }

    if (!forExport && loops > 1.0)
        padOrCutToOneLoop(movie, loop, build);
}

// Returns whether the file's sound was placed, which layoutSlides uses to decide on ducking. A
// failure becomes a warning if a build is given and is otherwise reported by the result alone.
bool TRRendererAudioSupport::_insertAudioTracksFromMovieFileAtPath(const fnd::String& path, media::Movie& movie,
    double atTime, double songStart, double songDuration, const fnd::String& trackID, TRSoundtrackBuild* build)
{
    const double at = timeValue(atTime, "clip time");
    auto placement = trsoundtrack::placeSound(path, movie, at, songStart, songDuration, true);
    if (placement.failure) {
        if (build)
            build->addWarning(path, *placement.failure);
        return false;
    }
    for (const auto& placed : placement.tracks) {
        placed.track->setDisplayName(trackID);
        // A clip that starts by kPreloadHintTime has the movie's opening, from 0 to that time,
        // marked for preloading on each of its tracks; later clips get no hint.
        if (at <= kPreloadHintTime) {
            const int32_t scale = movie.timeScale();
            placed.track->setPreloadHint(true);
            placed.track->setPreloadRange(media::makeMovieTimeRange(
                media::makeMovieTime(0, scale), media::movieTimeWithSeconds(kPreloadHintTime, scale)));
        }
    }
    return true;
}
