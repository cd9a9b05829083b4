#pragma once
// TRPlaybackLayout: how the playback soundtrack lays a layer's sound onto
// the audio movie of its top-level plug: songs one after another from the
// layer's time offset, each cut at the end of the plug's first loop, slide
// sounds at their show times, a fading envelope per song or slide (with the
// overlap rule: crossing fades meet where the ramps cross) and the ducking
// windows of the playlist and of every slide sound. Without a movie only the
// envelopes are recomputed (a volume change). The loop check then pads a
// looping plug's movie to exactly one loop with a silent spacer, or places
// the spacer at 999,999,999.99 s so that any other movie never ends.
// Values from the model are made safe as for the export builder; unusable
// files are returned as warnings.
// Errors: null for a missing resource; a file that cannot be used is left out.
// Threads: the main thread of the playback soundtrack (it owns the movie).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackBuild.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <map>
#include <string>
#include <vector>

class MediaManagementProtocol;
class TCPlug;
namespace media {
class Movie;
class Track;
}

class TR_EXPORT TRPlaybackLayout {
public:
    /// The loop length of a plug that does not loop.
    static constexpr double kEndlessLoop = 1e9;

    struct Result {
        /// Each laid track with the key of its song or slide.
        std::vector<std::pair<std::string, fnd::Ref<media::Track>>> tracks;
        std::vector<TRVolumeEnvelope> duckingTimVols;
        std::vector<TRSoundtrackWarning> warnings;
    };

    /// The table key of a song or slide: its object ID, or its address.
    static std::string sourceKey(const fnd::Object& object);

    /// Lays `plug` at `atTime` onto `movie` (none: envelopes only) and
    /// stores each song's and slide's fading envelope in `fadingInfos`.
    static Result addAudioPlaylistsFromPlug(TCPlug& plug, media::Movie* movie, double atTime,
        std::map<std::string, TRVolumeEnvelope>& fadingInfos, MediaManagementProtocol* delegate);

    /// Places the spacer so the movie lasts one loop of a looping plug
    /// (`numberOfLoops` above 1), else a billion seconds, and sets the loop
    /// flag. Moves `spacer` when given; otherwise inserts the silent "Blank"
    /// clip and returns its track (null when the resource is missing).
    static fnd::Ref<media::Track> checkDurationAndLoop(
        media::Movie& movie, fnd::Ref<media::Track> spacer, double fullDuration, double numberOfLoops);
};
