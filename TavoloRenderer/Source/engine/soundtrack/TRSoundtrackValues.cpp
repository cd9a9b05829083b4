/*
 * Turns saved numbers into ones a soundtrack can calculate with, and uses them to work out which
 * stretch of which file a song or slide plays. The clip functions read the model, fall back to
 * other sources or fixed values where something is undefined, and pass model times through the
 * length check. The checks share one process-wide record of the labels already logged.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"

#include "TavoloCore/Source/Assets/MediaManagementProtocol.hpp"
#include "TavoloCore/Source/Audio/TCSong.hpp"
#include "TavoloCore/Source/Effects/TCContainerEffect.hpp"
#include "TavoloCore/Source/Slides/TCSlide.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

namespace trsoundtrack {
namespace {

void refused(std::string_view what, double value)
{
    static std::mutex mutex;
    static auto* logged = new std::set<std::string>();
    {
        std::lock_guard lock(mutex);
        // The label alone is the key: after a first bad "clip start", later ones are still
        // replaced but no longer logged, even when their values differ.
        if (!logged->insert(std::string(what)).second)
            return;
    }
    fnd::log("soundtrack: refused %s %g\n", std::string(what).c_str(), value);
}

} // namespace

double timeValue(double seconds, std::string_view what)
{
    if (std::isnan(seconds)) {
        refused(what, seconds);
        return 0;
    }
    if (std::fabs(seconds) > kMaxSoundtrackSeconds) {
        refused(what, seconds);
        return std::clamp(seconds, -kMaxSoundtrackSeconds, kMaxSoundtrackSeconds);
    }
    return seconds;
}

double lengthValue(double seconds, std::string_view what, bool allowUnbounded)
{
    if (std::isnan(seconds) || seconds < 0) {
        // Negatives down to -1e-9 become 0 without a log line, since rounding in a subtraction can
        // produce them.
        if (std::isnan(seconds) || seconds < -1e-9)
            refused(what, seconds);
        return 0;
    }
    if (!allowUnbounded && seconds > kMaxSoundtrackSeconds) {
        refused(what, seconds);
        return kMaxSoundtrackSeconds;
    }
    return std::isinf(seconds) ? 1e37 : seconds; // the length that means "to the end"
}

double loopCount(double loops, double most)
{
    if (std::isnan(loops) || loops < 0) {
        refused("loop count", loops);
        return 0;
    }
    if (loops > most) {
        refused("loop count", loops);
        return most;
    }
    // Fractions pass unchanged, so 0.5 stays 0.5 and a caller must cope with counts below 1.
    return loops;
}

Clip songClip(const TCSong& song, MediaManagementProtocol* delegate)
{
    Clip clip;
    auto asset = song.asset();
    clip.path = MediaWorkingPathOfAsset(asset.get());
    clip.start = song.startTimeIsDefined() ? song.startTime()
                                           : (delegate && asset ? delegate->startTimeForAsset(asset.get()) : 0.0);
    // Cleaned before the length is derived from it: a start of -3 with a stop time of 20 gives
    // start 0 and length 20, not 23.
    clip.start = lengthValue(clip.start, "song start");
    // Without a delegate or an asset the stop time is 0, so a song with no defined duration ends
    // up with length 0.
    const double stop = delegate && asset ? delegate->stopTimeForAsset(asset.get()) : 0.0;
    clip.length = lengthValue(song.durationIsDefined() ? song.duration() : stop - clip.start, "song length", true);
    return clip;
}

Clip slideClip(const TCSlide& slide, MediaManagementProtocol* delegate)
{
    Clip clip;
    if (auto song = slide.song())
        clip = songClip(*song, delegate);
    // Past this point the song's start and length are still in the clip; if the slide's asset is
    // no movie either, they are returned without a path, so callers must test the path first.
    if (clip.path)
        return clip;
    auto asset = slide.asset();
    if (asset && delegate && delegate->isSupportedMovie(asset.get())) {
        clip.path = MediaWorkingPathOfAsset(asset.get());
        clip.start = slide.startTimeIsDefined() ? lengthValue(slide.startTime(), "slide start") : 0.0;
        clip.length = slide.durationIsDefined() ? lengthValue(slide.duration(), "slide length", true) : 1e37;
    }
    return clip;
}

size_t imageInputCount(const TCContainerEffect& effect)
{
    auto effectID = effect.effectID();
    // An effect without an ID counts as having no inputs, the same answer as for one without input
    // descriptions.
    if (!effectID)
        return 0;
    auto infos = TREffectManager::sharedManager().imageInputInfosForEffectID(*effectID);
    return infos ? infos->count() : 0;
}

} // namespace trsoundtrack
