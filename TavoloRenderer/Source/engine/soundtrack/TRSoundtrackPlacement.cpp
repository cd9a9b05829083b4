/*
 * Puts the sound of one file onto a movie as trimmed tracks, and can test whether a file has sound
 * at all. Both functions open the source through one helper and then walk its tracks. A chosen
 * track is added whole, cut at the head, cut at the tail and only then moved into place, because
 * the cuts are measured on the range it got when it was added. A track left with nothing to play
 * is taken out again.
 */
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackPlacement.hpp"

#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackValues.hpp"

#include "media/Movie.hpp"
#include "media/MovieAttributes.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace trsoundtrack {

namespace {
// The file opened for its sound only, inactive, under the process's movie lock.
fnd::Ref<media::Movie> openForSound(const fnd::String& path)
{
    // The guard ends when this function returns, so reading the tracks and editing the target
    // movie run without the lock.
    std::lock_guard lock(gGlobalUglyHackMovieLock);
    media::OpenOptions options;
    options.active = false;
    options.wantsVideo = false;
    options.wantsAudio = true;
    return media::Movie::createWithFile(path, options, nullptr);
}
} // namespace

Placement placeSound(const fnd::String& path, media::Movie& movie, double atTime, double clipStart, double clipLength,
    bool takeMPEG)
{
    Placement placement;
    std::error_code error;
    // The error_code overload answers false instead of throwing when the lookup itself fails, so
    // that case is reported as "file not found" too.
    if (path.isEmpty() || !std::filesystem::exists(std::filesystem::path(path.str()), error)) {
        placement.failure = fnd::String("file not found");
        return placement;
    }
    const double at = timeValue(atTime, "clip time");
    const double start = lengthValue(clipStart, "clip start");
    // An unbounded length is acceptable here, since it is limited below to what the track has
    // left.
    const double length = lengthValue(clipLength, "clip length", true);
    fnd::Ref<media::Movie> source = openForSound(path);
    if (!source) {
        placement.failure = fnd::String("unreadable or not a movie");
        return placement;
    }
    source->setIdling(false);
    bool sawSound = false;
    for (const auto& track : source->trackObjects()) {
        const auto type = track->mediaType();
        const bool mpeg = takeMPEG && type == media::QTMediaTypeMPEG;
        if (type != media::QTMediaTypeSound && !mpeg)
            continue;
        sawSound = true;
        if (mpeg)
            track->setBounds(fnd::Rect()); // sound only, no picture
        const auto sourceRange = track->range();
        const double trackStart = sourceRange.time.seconds();
        const double trackLength = sourceRange.duration.seconds();
        auto inserted = movie.addTrack(*track, nullptr);
        if (!inserted)
            continue;
        const auto range = inserted->range();
        const int32_t scale = range.duration.timeScale > 0 ? range.duration.timeScale : movie.timeScale();
        double offset, left;
        // With a clip start of 3 s, a track running from 0 to 10 s loses its first 3 s and has 7 s
        // left. With a clip start of 0.5 s, a track that begins at 2 s keeps its head and is
        // placed 1.5 s after the clip's time.
        if (start > trackStart) {
            inserted->deleteSegment(
                media::makeMovieTimeRange(range.time, media::movieTimeWithSeconds(start - trackStart, scale)));
            offset = 0;
            left = trackLength - (start - trackStart);
        } else {
            offset = trackStart - start;
            left = trackLength;
        }
        const double kept = std::min(length, left);
        const auto keptValue = media::movieTimeWithSeconds(std::max(kept, 0.0), scale);
        // The second test catches a positive length that comes to less than one time unit, which
        // would otherwise leave an empty track in the movie.
        if (!(kept > 0) || keptValue.timeValue <= 0) {
            // The clip starts past the end of the file's sound: nothing to play.
            movie.removeTrack(*inserted);
            continue;
        }
        // The deletion starts where the kept part ends and spans the full original duration, so it
        // reaches past whatever the head cut has left.
        if (range.duration.timeValue > keptValue.timeValue) {
            auto after = range.time;
            after.timeValue += keptValue.timeValue;
            inserted->deleteSegment(media::makeMovieTimeRange(after, range.duration));
        }
        const int32_t startScale = range.time.timeScale > 0 ? range.time.timeScale : scale;
        inserted->setRange(media::makeMovieTimeRange(media::movieTimeWithSeconds(at + offset, startScale), keptValue));
        placement.tracks.push_back({ inserted, trackLength });
    }
    if (placement.tracks.empty())
        placement.failure
            = fnd::String(sawSound ? "the clip lies past the end of the file's sound" : "the file has no sound");
    return placement;
}

// Applies the same file test, open and track choice as placeSound but looks at no clip range, so
// true does not promise that a given clip will place a track.
bool fileHasSound(const fnd::String& path, bool takeMPEG)
{
    std::error_code error;
    if (path.isEmpty() || !std::filesystem::exists(std::filesystem::path(path.str()), error))
        return false;
    fnd::Ref<media::Movie> source = openForSound(path);
    if (!source)
        return false;
    for (const auto& track : source->trackObjects()) {
        const auto type = track->mediaType();
        if (type == media::QTMediaTypeSound || (takeMPEG && type == media::QTMediaTypeMPEG))
            return true;
    }
    return false;
}

} // namespace trsoundtrack
