/*
 * Lays the sounds of a plug tree into one movie and then shapes their volume with two tween
 * tracks. layoutPlug walks the tree recursively, placing clips and noting in one shared list when
 * each sound outside the background music starts and ends. build then turns that list into merged
 * windows, writes them as the duck track, writes a second track with the final fade alone, and
 * links each sound track to one of the two by its display name. The order matters: the windows are
 * known only after the whole tree is laid out.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRLegacySoundtrack.hpp"

#include "TavoloRenderer/Source/engine/soundtrack/TRFadeAndDuck.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRRendererAudioSupport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackPlacement.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Containers/TCContainerParallelizer.hpp"
#include "TavoloCore/Source/Containers/TCContainerSerializer.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Containers/TCPlugParallel.hpp"
#include "TavoloCore/Source/Containers/TCPlugSerial.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "media/AtomContainer.hpp"
#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <algorithm>
#include <cmath>

using trsoundtrack::lengthValue;
using trsoundtrack::timeValue;

namespace {

constexpr int32_t kTweenScale = 600;
const char* const kBackgroundAudioID = "backgroundAudio";
const char* const kBackgroundTrackName = "isBackgroundAudio";

// Truncates toward zero, so 1.0009 s becomes 600 units, not 601.
int64_t units(double seconds)
{
    return int64_t(std::trunc(seconds * kTweenScale));
}

/// A ramp sample of the duck or fade track: from `from` seconds to `to`
/// seconds (positions truncated to 1/600 s), the ramp starting at `rampAt`
/// and lasting one second.
void addRamp(std::vector<TRVolumeRamp>& ramps, std::vector<int32_t>& offsets, double from, double to, double rampAt,
    int16_t start, int16_t end)
{
    // The length is the difference of two truncated positions rather than a truncated difference,
    // so samples that share a boundary join without rounding drift. A span shorter than one unit
    // can come out as 0 and is dropped, together with its offset, which keeps both vectors the
    // same length.
    const int64_t length = units(to) - units(from);
    if (length <= 0)
        return;
    ramps.push_back({ int32_t(std::min<int64_t>(length, INT32_MAX)), start, end });
    // The offset is relative to the start of the sample, not of the movie: a sample from 5 s whose
    // ramp starts at 8 s gets 1800.
    offsets.push_back(int32_t(std::clamp<int64_t>(units(rampAt) - units(from), 0, INT32_MAX)));
}

/// A tween track of ramp samples, each holding its level, ramping at its
/// offset within one second, and holding the end level after it.
media::Track* makeRampTrack(
    media::Movie& movie, const std::vector<TRVolumeRamp>& ramps, const std::vector<int32_t>& offsets)
{
    // TRMakeVolumeTweenTrack starts every ramp at offset 0 over the whole
    // sample; these ramps start later and last one second, so the samples
    // are made here with the same media set-up.
    auto* track = TRMakeVolumeTweenTrack(movie, nullptr, 0);
    if (!track)
        return nullptr;
    // From here on the track is returned even when it has no media or no sample is accepted; it
    // then carries no ramp.
    auto tweenMedia = track->media();
    if (!tweenMedia)
        return track;
    std::vector<uint8_t> description(16, 0);
    description[3] = 16;
    description[4] = 'h', description[5] = 'n', description[6] = 'd', description[7] = 'l';
    tweenMedia->beginEdits();
    int64_t total = 0;
    for (size_t i = 0; i < ramps.size(); ++i) {
        // The ramp is cut to what is left of the sample after its offset: a duration of 900 with
        // offset 600 leaves 300 units instead of 600. The lower bound of 1 keeps the ramp length
        // from reaching zero when the offset equals the duration.
        const int32_t rampLength = std::min<int32_t>(kTweenScale, std::max(1, ramps[i].duration - offsets[i]));
        auto sample = fnd::Ref<media::AtomContainer>::adopt(
            VolumeAtomContainer(ramps[i].from, ramps[i].to, offsets[i], rampLength));
        // Only accepted samples count toward the total, so the insert below does not ask for more
        // media than was added.
        if (tweenMedia->addSample(sample->bytes(), ramps[i].duration, description, 1, 0) == 0)
            total += ramps[i].duration;
    }
    tweenMedia->endEdits();
    if (total > 0)
        track->insertMedia(0, 0, total, 0x10000);
    return track;
}

} // namespace

std::vector<TRLegacySoundtrack::Window> TRLegacySoundtrack::windowsFromDuckingTimes(const std::vector<double>& stored)
{
    // Pairs as they were added: a duck-in, then its duck-out.
    std::vector<Window> windows;
    // Holds a duck-in that waits for its duck-out. A second duck-in replaces the first, and a
    // duck-out without a duck-in, or a duck-in left at the end, gives no window.
    std::optional<double> open;
    for (double entry : stored) {
        // The clamp also repairs the one ambiguous code: a duck-out at 0 is stored as -10, which
        // duckingTimeValue returns unchanged, and it becomes 0 here. A sound at 0 s stores its
        // duck-in as -1, which likewise becomes 0.
        const double time = std::max(0.0, duckingTimeValue(entry));
        if (isDuckIn(entry)) {
            open = time;
        } else if (open) {
            // A sound at 0 s lasting 0.3 s gives the window 0 to 1, so the ramp down can finish
            // before the ramp back starts.
            windows.push_back({ *open, std::max(time, *open + kRampLength) });
            open.reset();
        }
    }
    // Sorting first lets the merge compare each window with the last merged one alone.
    std::sort(windows.begin(), windows.end(), [](auto& a, auto& b) { return a.duckIn < b.duckIn; });
    std::vector<Window> merged;
    // Windows 4 to 8 and 9 to 12 become 4 to 12, since 9 is not past 8 + 1; a second window from
    // 9.5 would stay separate. build relies on this gap to keep its samples in ascending order.
    for (const auto& window : windows) {
        // Ramps that meet or overlap: the music stays down through both.
        if (!merged.empty() && window.duckIn <= merged.back().duckOut + kRampLength)
            merged.back().duckOut = std::max(merged.back().duckOut, window.duckOut);
        else
            merged.push_back(window);
    }
    return merged;
}

// Places the sounds of one plug and its descendants from atTime on. A null duckingTimes marks the
// background music: it is handed down unchanged, so nothing below such a plug lowers the music.
void TRLegacySoundtrack::layoutPlug(TCPlug& plug, media::Movie& movie, double atTime, double end, bool forExport,
    std::vector<double>* duckingTimes, MediaManagementProtocol* delegate, TRSoundtrackBuild& build)
{
    const double t = timeValue(atTime, "plug start");
    const double full = lengthValue(plug.fullDuration(), "plug duration");
    const double loops = trsoundtrack::loopCount(plug.numberOfLoops(), TRRendererAudioSupport::kMaxLoops);
    // A full duration of 60 s with 3 loops gives a loop of 20 s; an export lays out passes at 0,
    // 20 and 40 s after the start, playback just the first.
    const double loop = loops > 0 ? full / loops : full;
    const double endBound = std::min(end, t + (forExport ? full : loop));
    auto container = plug.container();
    auto playlist = container ? container->audioPlaylist() : fnd::Ref<TCAudioPlaylist>();

    auto place = [&](const trsoundtrack::Clip& clip, double at, double length, float volume, bool preload,
                     bool isSong) {
        auto placement = trsoundtrack::placeSound(*clip.path, movie, at, clip.start, length, false);
        if (placement.failure) {
            build.addWarning(*clip.path, *placement.failure);
            return;
        }
        for (const auto& placed : placement.tracks) {
            placed.track->setVolume(TRClampGain(volume));
            // The duck-in lies one second before the sound, so the music is already down when it
            // begins. Each placed track adds its own pair; pairs from the same file overlap and
            // are merged later.
            if (duckingTimes) {
                // The window ends where the placed clip ends.
                duckingTimes->push_back(encodeDuckIn(at - kRampLength));
                duckingTimes->push_back(encodeDuckOut(at + placed.track->range().duration.seconds()));
            } else if (isSong) {
                // build finds background songs by this name. Slide sound under the background plug
                // gets neither the name nor a ducking pair, so it follows the plain fade track.
                placed.track->setDisplayName(fnd::String(kBackgroundTrackName));
            }
            if (preload) {
                const int32_t scale = movie.timeScale();
                placed.track->setPreloadHint(true);
                placed.track->setPreloadRange(media::makeMovieTimeRange(media::makeMovieTime(0, scale),
                    media::movieTimeWithSeconds(TRRendererAudioSupport::kPreloadHintTime, scale)));
            }
        }
    };

    for (double passStart = t; endBound > passStart; passStart += loop) {
        if (playlist) {
            double cursor = passStart;
            if (auto songs = playlist->orderedSongs())
                for (const auto& song : *songs) {
                    auto clip = trsoundtrack::songClip(*song, delegate);
                    const double length = std::min(clip.length, full);
                    if (!clip.path)
                        build.addWarning(fnd::String(), fnd::String("the song names no file"));
                    else if (length > 0)
                        place(clip, cursor, length, song->volume(), cursor <= TRRendererAudioSupport::kPreloadHintTime,
                            true);
                    // The cursor moves on even when the song could not be placed, so the songs
                    // after it keep their positions.
                    cursor += length;
                    if (cursor >= endBound)
                        break;
                }
        }
        if (auto* parallel = dynamic_cast<TCContainerParallelizer*>(container.get())) {
            for (const auto& child : parallel->plugs()) {
                const auto id = child->idInSupercontainer();
                const bool background = id && *id == kBackgroundAudioID;
                layoutPlug(*child, movie, passStart + timeValue(child->timeIn(), "child start"), end, forExport,
                    background ? nullptr : duckingTimes, delegate, build);
            }
        } else if (auto* serial = dynamic_cast<TCContainerSerializer*>(container.get())) {
            // Each child starts before the previous one ends by the length of the transition: a 10
            // s child with a 2 s transition puts the next one at 8 s.
            double running = passStart;
            if (auto children = serial->orderedPlugs())
                for (const auto& child : *children) {
                    layoutPlug(*child, movie, running, end, forExport, duckingTimes, delegate, build);
                    running += lengthValue(child->fullDuration(), "child duration")
                        - lengthValue(child->transitionDuration(), "transition");
                }
        } else if (auto* effect = dynamic_cast<TCContainerEffect*>(container.get())) {
            const size_t inputs = trsoundtrack::imageInputCount(*effect);
            for (const auto& slide : effect->slides()) {
                if (slide->index() >= inputs)
                    continue;
                const auto clip = trsoundtrack::slideClip(*slide, delegate);
                if (!clip.path)
                    continue;
                // A negative duration stands for "not given", and NaN is mapped to it as well; the
                // slide then lasts to the end of the plug, so 3 s into a 10 s plug leaves 7 s.
                double showTime = 0.0, showDuration = -1.0;
                TRRendererAudioSupport::_getShowTime(&showTime, &showDuration, plug, slide->index());
                showTime = timeValue(showTime, "show time");
                showDuration = std::isnan(showDuration) ? -1.0 : timeValue(showDuration, "show duration");
                if (showDuration < 0)
                    showDuration = std::max(0.0, full - showTime);
                const double at = passStart + showTime;
                const double length = std::min(clip.length, showDuration);
                auto song = slide->song();
                const double volume = double(slide->audioVolume()) * (song ? double(song->volume()) : 1.0);
                if (length > 0)
                    place(clip, at, length, float(volume), at <= 0, false);
            }
        }
        // Playback needs one pass because the movie itself loops, and a loop without positive
        // length would not move passStart forward.
        if (!forExport || !(loop > 0))
            break;
    }

    // The looping movie has to be exactly one loop long: with a loop of 20 s, a 23 s movie loses
    // its last 3 s, while a shorter one is padded.
    if (!forExport && loops > 1.0) {
        movie.setLoops(true);
        const double duration = movie.duration().seconds();
        const int32_t scale = movie.timeScale();
        if (duration > loop)
            movie.deleteSegment(media::makeMovieTimeRange(
                media::movieTimeWithSeconds(loop, scale), media::movieTimeWithSeconds(duration - loop, scale)));
        else if (duration < loop) {
            // An empty generic track that makes the movie one loop long.
            if (auto filler = movie.newTrack(0, 0, 0)) {
                const uint8_t emptyHandle[4] = {};
                if (auto generic = filler->newMedia(media::QTMediaTypeGeneric, scale, "null", emptyHandle)) {
                    const std::vector<uint8_t> description(16, 0);
                    const int64_t length = media::movieTimeWithSeconds(loop, scale).timeValue;
                    generic->beginEdits();
                    generic->addSampleReference(0, 1, length, description, 1, 0);
                    generic->endEdits();
                    filler->insertMedia(0, 0, length, 0x10000);
                }
            }
        }
    }
}

fnd::Ref<media::Movie> TRLegacySoundtrack::build(TCPlug& root, double duration, float volume,
    MediaManagementProtocol* delegate, std::vector<TRSoundtrackWarning>* warnings)
{
    // The negated comparison also rejects NaN. Returning here leaves the caller's warnings list
    // untouched.
    if (!(duration > 0) || !std::isfinite(duration) || duration > trsoundtrack::kMaxSoundtrackSeconds)
        return nullptr;
    auto movie = media::Movie::createEditable();
    movie->setIdling(false);
    std::vector<double> duckingTimes;
    TRSoundtrackBuild build;
    layoutPlug(root, *movie, 0.0, duration, true, &duckingTimes, delegate, build);
    movie->setAttribute(fnd::Value(true), media::QTMovieHasAudioAttribute);
    movie->setVolume(TRClampGain(volume));
    // Taken before the tween tracks are added, so the linking loop below meets just the tracks
    // that layout placed.
    const auto soundTracks = movie->trackObjects();

    // The duck track: down before every window, back after it, then the
    // final fade; windows that begin after the final fade starts are left out.
    std::vector<TRVolumeRamp> ramps;
    std::vector<int32_t> offsets;
    // The sum of previous and ramp is where the last sample ended, and so where the next begins.
    // With a duration of 30 and one window 4 to 8, the samples run 0 to 5 (ramp at 4), 5 to 9
    // (ramp at 8) and 9 to 30 (ramp at 29).
    double previous = 0, ramp = 0;
    int16_t level = kFullLevel;
    const double fadeStart = duration - kRampLength;
    for (const auto& window : windowsFromDuckingTimes(duckingTimes)) {
        if (window.duckIn >= fadeStart)
            break;
        addRamp(ramps, offsets, previous + ramp, window.duckIn + kRampLength, window.duckIn, kFullLevel, kDuckedLevel);
        previous = window.duckIn, ramp = kRampLength, level = kDuckedLevel;
        if (window.duckOut + kRampLength > fadeStart)
            break; // still down when the final fade starts
        addRamp(ramps, offsets, previous + ramp, window.duckOut + kRampLength, window.duckOut, kDuckedLevel, kFullLevel);
        previous = window.duckOut, level = kFullLevel;
    }
    // The last ramp starts from the current level, 64 if the music is still down. A duck-in at
    // 28.5 of 30 s ends its ramp at 29.5, so the final fade waits until then and lasts half a
    // second.
    addRamp(ramps, offsets, previous + ramp, duration, std::max(fadeStart, previous + ramp), level, 0);
    auto* duckTrack = makeRampTrack(*movie, ramps, offsets);

    std::vector<TRVolumeRamp> fade;
    std::vector<int32_t> fadeOffsets;
    addRamp(fade, fadeOffsets, 0, duration, std::max(0.0, fadeStart), kFullLevel, 0);
    auto* fadeTrack = makeRampTrack(*movie, fade, fadeOffsets);

    for (const auto& track : soundTracks)
        MUSetVolumeTweenTrack(track.get(), track->displayName() == kBackgroundTrackName ? duckTrack : fadeTrack);

    const double length = movie->duration().seconds();
    // Clips may run past the requested duration; the surplus is cut after linking, so sound and
    // tween tracks are shortened together.
    if (length > duration) {
        const int32_t scale = movie->duration().timeScale;
        movie->deleteSegment(media::makeMovieTimeRange(
            media::movieTimeWithSeconds(duration, scale), media::movieTimeWithSeconds(length - duration, scale)));
    }
    if (warnings)
        *warnings = build.warnings;
    return movie;
}
