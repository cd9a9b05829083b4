#pragma once
// TRLegacySoundtrack: the older whole-soundtrack movie a renderer hands its
// host for export. Track volumes are set on the tracks; songs and movie
// sound carry no fades of their own; the background music (tracks named
// "isBackgroundAudio", laid out under the top-level plug "backgroundAudio")
// goes down to 64 of 255 within the second before any other sound and back
// within the second after it; everything fades to silence over the last
// second. Both ramps are volume tween tracks (TRFadeAndDuck.hpp).
// The ducking windows are sorted by time and overlapping ones merged before
// the duck track is built, and a slide's window ends where its placed clip
// ends. Unusable sound files are returned as warnings.
// Errors: null as above; a file that cannot be placed is left out of the movie.
// Threads: the caller's; the movie lock is held only around each file open.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackBuild.hpp"

#include "fnd/Ref.hpp"

#include <vector>

class MediaManagementProtocol;
class TCPlug;
namespace media {
class Movie;
}

class TR_EXPORT TRLegacySoundtrack {
public:
    /// Background music level outside and inside ducking, and silence.
    static constexpr int16_t kFullLevel = 255, kDuckedLevel = 64;
    /// Seconds of every ducking ramp and of the final fade.
    static constexpr double kRampLength = 1.0;

    /// The soundtrack of `root` lasting exactly `duration` seconds at
    /// `volume`, or null for a duration that is not a positive finite number.
    static fnd::Ref<media::Movie> build(TCPlug& root, double duration, float volume,
        MediaManagementProtocol* delegate, std::vector<TRSoundtrackWarning>* warnings = nullptr);

    /// A ducking time as stored in the list: T for a duck-in at T, -10 - T
    /// for a duck-out at T.
    static double encodeDuckIn(double time) { return time; }
    static double encodeDuckOut(double time) { return -10 - time; }
    /// The time of a stored entry: the value when it is -10 or more, else
    /// -10 minus it (so -10 itself stays -10).
    static double duckingTimeValue(double stored) { return stored >= -10 ? stored : -10 - stored; }
    /// A stored entry above -5 is a duck-in; any other a duck-out.
    static bool isDuckIn(double stored) { return stored > -5; }

    /// One background lowering: from the duck-in time (the ramp down starts)
    /// to the duck-out time (the ramp back starts).
    struct Window {
        double duckIn, duckOut;
        bool operator==(const Window&) const = default;
    };
    /// The windows of a ducking time list: pairs in the order added, times
    /// below 0 used as 0, sorted, each lasting at least its ramp down, and
    /// windows whose ramps meet or overlap merged.
    static std::vector<Window> windowsFromDuckingTimes(const std::vector<double>& stored);

private:
    static void layoutPlug(TCPlug& plug, media::Movie& movie, double atTime, double end, bool forExport,
        std::vector<double>* duckingTimes, MediaManagementProtocol* delegate, TRSoundtrackBuild& build);
};
