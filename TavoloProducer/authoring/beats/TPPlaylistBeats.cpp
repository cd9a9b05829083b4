// Playlist beats: the beat list of a playlist, the two searches over it, and
// the start of the analysis thread.
//
// Stored beats come from the song cache (and from styles), so they may be
// unsorted, hold things that are not numbers, or be not finite; song times
// may be anything the model holds. The list stays ascending and finite:
// entries that are not finite numbers are skipped, each song's beats are
// sorted, a start that is not finite counts as 0 and a duration that is
// negative or not finite as 0 (the song adds nothing to the time line).
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/beats/TPBeatAnalysis.hpp"
#include "TavoloProducer/catalogues/songs/TPSongManager.hpp"
#include "TavoloProducer/model/audio/TPAudioPlaylist.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <cmath>

namespace {

struct PlayedSong {
    fnd::Ref<fnd::Array> beats;
    double start = 0; // seconds into the file
    double duration = 0; // seconds played
};

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

/// The magnitudes of the stored beats within [start, start + duration], ascending.
std::vector<double> playedBeats(const PlayedSong& song)
{
    std::vector<double> times;
    const double end = song.start + song.duration;
    for (const fnd::Value& beat : *song.beats) {
        if (!beat.isNumber() || beat.isBool())
            continue;
        const double t = std::fabs(beat.doubleValue());
        if (std::isfinite(t) && song.start <= t && t <= end)
            times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

std::optional<std::vector<double>> TPAuthoringController::beatsForAudioPlaylist(
    TPAudioPlaylist& playlist, const fnd::Dictionary*)
{
    // The song times are the model's (they may ask the media facts): read
    // before the beat lock, which covers only the stored beats.
    std::vector<std::optional<fnd::String>> paths;
    std::vector<PlayedSong> songs;
    for (const auto& song : playlist.songs()) {
        paths.push_back(song->path());
        const double duration = finiteOrZero(song->duration());
        songs.push_back({ nullptr, finiteOrZero(song->startTime()), std::max(0.0, duration) });
    }

    const auto manager = TPSongManager::sharedManager(); // made (its cache read) outside the lock
    {
        auto analysis = TPBeatAnalysis::of(*this);
        bool expired = false;
        const auto held = analysis->lockBefore(beatWaitDeadline(), &expired);
        if (!held) {
            if (expired)
                fnd::log("WendlowSlideshow Authoring: the beat analysis did not end within %g s; "
                         "beat alignment skipped until it ends",
                    std::chrono::duration<double>(beatWaitDeadline()).count());
            return std::nullopt;
        }
        for (size_t i = 0; i < songs.size(); ++i) {
            songs[i].beats = paths[i] ? manager->cachedBeatsForSongAtPath(*paths[i]) : nullptr;
            if (!songs[i].beats || songs[i].beats->count() == 0)
                return std::nullopt;
        }
    }

    // The stored arrays are immutable: the list is made without the lock.
    std::vector<double> list { 0 };
    double offset = 0;
    for (const PlayedSong& song : songs) {
        const double end = offset + song.duration;
        if (!std::isfinite(end))
            return std::nullopt; // a time line beyond the doubles has no beats to align to
        for (double t : playedBeats(song))
            list.push_back(std::min(offset + (t - song.start), end));
        offset = end;
        list.push_back(offset);
    }
    return list;
}

double TPAuthoringController::findClosestBeatForTime(
    double time, const std::vector<double>& beats, int64_t* index)
{
    if (time == 0 || beats.empty())
        return 0;
    size_t best = fnd::kNotFound;
    double bestDistance = 999999.9;
    for (size_t k = 0; k < beats.size(); ++k) {
        const double distance = std::fabs(beats[k] - time);
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
        if (bestDistance < distance)
            break;
    }
    // No element nearer than the walk's first bound (a time that is not a
    // number, or farther than that from every beat): the end nearer to it.
    if (best == fnd::kNotFound)
        best = time > beats.back() ? beats.size() - 1 : 0;
    if (index)
        *index = static_cast<int64_t>(best);
    return beats[best];
}

size_t TPAuthoringController::indexOfBeatWithTimestamp(
    double time, const std::vector<double>& beats, const fnd::Range& range)
{
    size_t location = range.location;
    size_t length = range.length;
    for (;;) {
        if (length == 0)
            return location;
        if (location > beats.size() || length > beats.size() - location)
            return fnd::kNotFound;
        const size_t mid = location + length / 2;
        const double value = beats[mid];
        if (std::fabs(time - value) < 0.01)
            return mid;
        const size_t half = length == 1 ? 1 : length / 2;
        const size_t next = time < value ? location : mid + 1;
        if (next == location && half == length)
            return mid;
        location = next;
        length = half;
    }
}

void TPAuthoringController::createBeatsThreaded(
    const fnd::Ref<fnd::Dictionary>& options, const std::vector<fnd::String>& audioPaths)
{
    (void)TPBeatAnalysis::of(*this)->start(options.get(), audioPaths, beatWaitDeadline());
}

bool TPAuthoringController::waitForBeatAnalysis(std::chrono::milliseconds deadline)
{
    return TPBeatAnalysis::of(*this)->waitUntilIdle(deadline);
}
