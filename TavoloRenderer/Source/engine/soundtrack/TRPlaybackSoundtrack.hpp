#pragma once
// TRPlaybackSoundtrack: a renderer's sound while it plays. Every top-level
// plug with sound has one audio movie, made on its first add request; each
// layer's request lays its tracks and envelopes onto that movie
// (TRPlaybackLayout) and a remove request takes them off again. While the
// show plays a 0.05 s timer (also in the event-tracking mode) keeps every
// movie within 1 s of the show time and sets each movie's and track's
// volume from its fading envelopes, the ducking of movies of higher
// priority, the closing fade and the renderer's volume (TRSoundtrackTiming).
// Requests come from the render thread as records and are performed on the
// main thread in order; a seek from any thread is performed there too.
// A sound file that cannot be used is logged once per path. A tick that
// starts a stopped movie first puts it at the show's position, so that the
// sound starts in step with the pictures (not where the movie was left when
// playback resumed, up to one tick earlier).
// Errors: a file that cannot be used is logged once per path and is not heard;
// the rest plays.
// Ownership: made by make() and shared: posted work holds it until it ran.
// Threads: the tables and the timer are main-thread confined; post*,
// setMoviesTime and the queries noted below may be called from any thread.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include "fnd/Ref.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MediaManagementProtocol;
class TCPlug;
namespace fnd {
class Timer;
}
namespace media {
class AudioOutput;
class Movie;
class Track;
}

class TR_EXPORT TRPlaybackSoundtrack final : public std::enable_shared_from_this<TRPlaybackSoundtrack> {
public:
    /// What the soundtrack reads of its renderer and montage; called on the
    /// main thread.
    struct Host {
        std::function<double()> showTime;
        std::function<bool()> isPlaying;
        std::function<float()> volume;
        /// The root plug's full duration and the closing fade's length.
        std::function<double()> showLength;
        std::function<double()> closingFadeLength;
        /// The top-level plug of an ID: its start, full duration and loops.
        struct PlugTiming {
            double timeIn = 0, fullDuration = 0, numberOfLoops = 1;
        };
        std::function<std::optional<PlugTiming>(const std::string& plugID)> plugTiming;
        /// The asset delegate in force (held for the length of one request).
        std::function<std::shared_ptr<MediaManagementProtocol>()> assetDelegate;
        /// The output the movies play into (null: the shared one).
        media::AudioOutput* output = nullptr;
    };

    struct AddRequest {
        std::string plugID;
        std::optional<int> audioPriority;
        double timeOffset = 0;
        double numberOfLoops = 1;
        double fullDuration = 0;
        std::string layerKey;
        fnd::Ref<TCPlug> plug;
        bool updateVolumeOnly = false;
    };
    struct RemoveRequest {
        std::string plugID;
        std::string layerKey;
        bool removeMovie = false;
        double numberOfLoops = 1;
        double fullDuration = 0;
    };

    static std::shared_ptr<TRPlaybackSoundtrack> make(Host host);
    ~TRPlaybackSoundtrack();

    /// Any thread: performed on the main thread, at once when called there.
    void postAdd(AddRequest request);
    void postRemove(RemoveRequest request);
    /// Any thread: every movie moved to the show time `t` (on the main
    /// thread), with the volumes of the show's time set first.
    void setMoviesTime(double t);

    // Main thread.
    void resume();
    void stop();
    /// One pass: volumes, then every movie moved to its target when it
    /// drifted, started when playing (`byTimer`) or pre-rolled.
    void task(bool byTimer);
    void updateVolumes();
    /// The longest audio movie in seconds; 0 without movies.
    double audioDuration() const;
    /// The same from any thread: as it stood after the last request the
    /// main thread performed.
    double lastAudioDuration() const noexcept { return mLastAudioDuration.load(std::memory_order_acquire); }
    /// The end of the longest sound: audioDuration without the silent
    /// spacer that keeps a non-looping plug's movie going for ever.
    double soundEnd() const;
    double lastSoundEnd() const noexcept { return mLastSoundEnd.load(std::memory_order_acquire); }
    /// Marks the soundtrack cleaned up (later requests are ignored), stops
    /// the movies, drops the tables and lets go of the host: nothing of the
    /// host is called afterwards.
    void cleanup();
    bool isCleanedUp() const { return mCleanedUp; }

    // Main thread, for tests and the renderer's queries.
    fnd::Ref<media::Movie> movieForPlug(const std::string& plugID) const;
    size_t movieCount() const { return mMovies.size(); }
    bool hasTimer() const { return static_cast<bool>(mTimer); }

private:
    explicit TRPlaybackSoundtrack(Host host);
    void addOnMain(const AddRequest& request);
    void removeOnMain(const RemoveRequest& request);
    void setTimeOnMain(double t);
    void checkLoop(const std::string& plugID, double fullDuration, double numberOfLoops);
    void publishDuration()
    {
        mLastAudioDuration.store(audioDuration(), std::memory_order_release);
        mLastSoundEnd.store(soundEnd(), std::memory_order_release);
    }

    struct AudioMovie {
        int priority = 0;
        fnd::Ref<media::Movie> movie;
        fnd::Ref<media::Track> spacer;
        std::map<std::string, TRVolumeEnvelope> fading; // source key -> envelope
        std::map<std::string, std::vector<TRVolumeEnvelope>> ducking; // layer key -> windows
    };
    struct LayerTrack {
        std::string plugID, source;
        fnd::Ref<media::Track> track;
    };

    Host mHost;
    bool mCleanedUp = false;
    std::map<std::string, AudioMovie> mMovies; // by plug ID
    std::map<std::string, std::vector<LayerTrack>> mLayerTracks; // by layer key
    std::set<std::string> mWarnedPaths;
    fnd::Ref<fnd::Timer> mTimer;
    std::atomic<double> mLastAudioDuration { 0.0 };
    std::atomic<double> mLastSoundEnd { 0.0 };
};
