#pragma once
// Movie: a timeline of tracks (Track.hpp), each an edit list over one
// media. A movie opened from a file has one track per stream of the file,
// each with one edit; an editable movie starts empty and gets tracks that
// refer to other movies' media (addTrack), cuts (deleteSegment) and ranges.
// Its duration is the end of its longest track. It tells its time scale,
// its attributes by the platform's keys (MovieAttributes.hpp) and its poster
// time, and makes the frame shown at a time as an 8-bit ARGB image tagged
// sRGB through a decompression session kept per media (VideoDecode.hpp):
// the same time again decodes nothing, a later one decodes on from where the
// decoder stands, an earlier one restarts at its sync sample. Only enabled visual tracks
// are ever decoded; disabling the non-visual ones keeps the demuxer from
// reading their packets at all.
// The movie library's own log lines go to fnd::log.
// Ownership: reference counted; the movie holds its tracks, the tracks their
// media; a file stays open while any track refers to it.
// Threads: every member may be called from any thread; calls on one movie
// and its tracks are serialised by the movie's lock. Frame decoding runs on
// the calling thread without that lock, so threads asking one movie (or
// distinct movies) for frames decode in parallel.

#include "media/MovieError.hpp"
#include "media/MovieTime.hpp"
#include "media/Track.hpp"

#include "cg/Image.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace media {

namespace detail {
struct StateAccess;
}
class ProgressDelegate;
class AudioOutput;

/// The open attributes: QTMovieIsActiveAttribute, QTMovieHasVideoAttribute,
/// QTMovieHasAudioAttribute, QTMovieResolveDataRefsAttribute. With video
/// not wanted and audio wanted the movie keeps only its sound tracks; with
/// audio not wanted, only its visual ones. Activity, asynchronous opening,
/// reference resolving and user interaction change nothing here.
struct OpenOptions {
    bool active = false;
    bool wantsVideo = true;
    bool wantsAudio = true;
    bool resolveReferences = true;
};

/// One sound track's timeline, for the readers of a movie's sound: the
/// media file and stream, and per edit where it starts in the movie and
/// which frames of the media it plays (media frames count at `sampleRate`).
struct SoundEdit {
    MovieTime trackStart; ///< the movie's scale
    MovieTime trackDuration; ///< the movie's scale
    int64_t mediaStart = -1; ///< first frame; -1 for an empty edit
    int64_t mediaFrames = 0;
};
struct SoundTrackTimeline {
    fnd::String path;
    int streamIndex = -1;
    int sampleRate = 0;
    int channels = 0;
    float volume = 1.0f;
    std::vector<SoundEdit> edits;
};

/// One track of a movie, in the movie's order.
struct MovieTrack {
    size_t index = 0; ///< position among the movie's tracks
    MovieTrackKind kind = MovieTrackKind::Other;
    bool enabled = true;
    /// Video tracks (cover pictures excluded) are the visual ones.
    bool hasVisualCharacteristic() const noexcept { return kind == MovieTrackKind::Video; }
};

/// An 8-bit RGBA (or BGRA) picture for addImage: `width` × `height` pixels, `rowBytes`
/// apart (at least width × 4); `bottomUp` when the first row in memory is
/// the picture's bottom row (as read back from OpenGL).
struct FrameImage {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t rowBytes = 0;
    bool bottomUp = false;
    /// Pixels in B, G, R, A order (the usual read-back of a framebuffer); else R, G, B, A.
    bool bgra = false;
};

class Movie final : public fnd::Object {
    FND_CLASS(Movie, fnd::Object)
public:
    /// Opens the movie at `path`; null with an error naming the file when it
    /// cannot be read or is no movie.
    static fnd::Ref<Movie> createWithFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr);
    static fnd::Ref<Movie> createWithFile(const fnd::String& path, const OpenOptions& options, fnd::Ref<fnd::Error>* outError);
    /// movieWithAttributes:error: with QTMovieFileNameAttribute and the open
    /// attributes of OpenOptions; other keys are set on the new movie.
    static fnd::Ref<Movie> createWithAttributes(const fnd::Dictionary& attributes, fnd::Ref<fnd::Error>* outError);
    /// A new empty editable movie in memory (initToWritableData:, movie).
    static fnd::Ref<Movie> createEditable(int32_t timeScale = 600);
    /// initToWritableFile:error: a new editable movie whose addImage frames
    /// are written to `path` (beside it until updateMovieFile puts the file
    /// in place). Null with an error when no file can be made there.
    static fnd::Ref<Movie> createWritableFile(const fnd::String& path, fnd::Ref<fnd::Error>* outError = nullptr);
    /// A movie read from the bytes of a movie file (the probe's read-back of
    /// writeToData); null with an error when they are no movie.
    static fnd::Ref<Movie> createWithData(const fnd::Data& data, fnd::Ref<fnd::Error>* outError = nullptr);
    /// EnterMovies, ExitMovies and the other set-up calls: nothing to do.
    static void enterMovies() noexcept { }
    static void exitMovies() noexcept { }

    /// An editable movie of the same time scale with every track that plays
    /// within `range` (any scale), cut to it and moved to start at 0; the
    /// tracks refer to this movie's media.
    fnd::Ref<Movie> copyWithRange(const MovieTimeRange& range) const;
    std::vector<fnd::Ref<Track>> trackObjects() const;
    /// addTrack:copyMedia: with NO: a new track with the source's media,
    /// edits (converted to this movie's scale), name, volume and flags.
    /// Null with an error when this movie is not editable.
    fnd::Ref<Track> addTrack(const Track& source, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Removes the track when it is one of this movie's.
    void removeTrack(Track& track);
    /// Removes `range` (any scale) from every track and closes the gap.
    void deleteSegment(const MovieTimeRange& range);
    /// NewMovieTrack: a track of no media yet (Track::newMedia gives it
    /// tween or generic media) of the given picture size and volume. Null
    /// for a movie that is not editable.
    fnd::Ref<Track> newTrack(float width, float height, float volume);
    /// The track with that ID (Track::trackID); null for none.
    fnd::Ref<Track> trackWithID(uint32_t trackID) const;

    /// With QTMovieExport YES in `attributes`: the final write of
    /// ExportSession.hpp into one file of the export type, the delegate told
    /// of progress. Otherwise the movie as this library's timeline file (a
    /// binary property list naming the media files by absolute path; tween
    /// and generic media, references and input maps included), written
    /// beside `path` and renamed over it; createWithFile reads it back.
    /// Either way the destination changes only when the write succeeds.
    bool writeToFile(const fnd::String& path, const fnd::Dictionary* attributes, fnd::Ref<fnd::Error>* outError = nullptr);
    /// addImage:forDuration:withAttributes: on a writable file movie (or an
    /// editable one in memory, whose frames go to a private file until the
    /// first write, which completes them): the
    /// frame, compressed as JPEG (QTAddImageCodecType "jpeg", the default;
    /// QTAddImageCodecQuality 0-1024, default 768), lasting `duration`. The
    /// call returns once the frame is copied (it waits while the encoders
    /// hold two frames each). A write error surfaces at the next call.
    bool addImage(const FrameImage& image, const MovieTime& duration, const fnd::Dictionary* attributes,
        fnd::Ref<fnd::Error>* outError = nullptr);
    /// updateMovieFile: a writable file movie's frames are completed, synced
    /// and put in place at its path (its track then reads them from there).
    /// A movie opened from a file is rewritten (streams copied) beside the
    /// file with its 'gama' and metadata items, then renamed over it.
    bool updateMovieFile(fnd::Ref<fnd::Error>* outError = nullptr);
    /// insertSegmentOfTrack:timeRange:atTime: `range` of `source` (a track
    /// of any movie, in its movie's time) inserted at `at`: into the first
    /// track of this movie of the same kind and picture size, whose later
    /// edits move on by its length; else into a new track. Null with an
    /// error when this movie is not editable or the range holds nothing.
    fnd::Ref<Track> insertSegmentOfTrack(const Track& source, const MovieTimeRange& range, const MovieTime& at,
        fnd::Ref<fnd::Error>* outError = nullptr);
    /// writeToDataReference:withAttributes:error: to memory: the write of
    /// writeToFile (an export with QTMovieExport YES) as bytes; null with an error.
    fnd::Ref<fnd::Data> writeToData(const fnd::Dictionary* attributes, fnd::Ref<fnd::Error>* outError = nullptr);
    /// Playback through the audio output (AudioOutput.hpp): play and stop;
    /// the rate is 1 while playing and exactly 0 when stopped or at the end
    /// of a movie that does not loop (a looping one wraps with no gap).
    /// The current time is the position of the last frame handed to the
    /// sink; setting it moves it at once. A playing movie is held by the
    /// output until it stops.
    void play();
    void stop();
    float rate() const;
    MovieTime currentTime() const;
    void setCurrentTime(const MovieTime& time);
    /// PrerollMovie: moves to `time` and mixes up to 100 ms ahead at once.
    void preroll(const MovieTime& time, float rate = 1.0f);
    /// MoviesTask: nothing to do (the output runs on its own thread).
    void task(int milliseconds) { (void)milliseconds; }
    /// The output to play into (not owned; null: AudioOutput::shared()).
    void setAudioOutput(AudioOutput* output);

    /// The visual contrast of exports: R, G and B move about mid-grey by
    /// this factor (1 changes nothing; 0 gives grey), as a 256-entry table
    /// in the final write. Values are clamped to [0, 4].
    void setVisualContrast(float contrast);
    float visualContrast() const;

    /// The progress delegate of writes (not owned; called on the writing thread).
    void setDelegate(ProgressDelegate* delegate);
    /// A metadata item in the 'mdta' key space (UTF-8 key and value, data
    /// type 1), written into movie files ('MooV'). Other key spaces are ignored.
    void addMetadataItem(std::string_view keySpace, const fnd::String& key, const fnd::String& value);

    /// The attributes of MovieAttributes.hpp; other keys that were set are
    /// answered as stored; nil for anything else.
    fnd::Value attributeForKey(std::string_view key) const;
    void setAttribute(const fnd::Value& value, std::string_view key);
    bool isEditable() const;
    bool loops() const;
    void setLoops(bool loops);
    float volume() const;
    void setVolume(float volume);
    void setIdling(bool idling);
    bool hasAudio() const;
    bool hasVideo() const;
    /// The first visual track's display size; zero without one.
    fnd::Size naturalSize() const;
    /// The enabled sound tracks' timelines, in track order.
    std::vector<SoundTrackTimeline> soundTimeline() const;

    /// The file a movie opened from a file reads; empty for an editable one.
    const fnd::String& path() const noexcept;
    std::vector<MovieTrack> tracks() const;
    /// Enables or disables one track; an index past the last does nothing.
    void setTrackEnabled(size_t index, bool enabled);
    /// Disables every track that lacks the visual characteristic.
    void disableNonVisualTracks();

    /// The movie's units per second: for a movie from a file the first
    /// visual track's time base, else the first sound track's sample rate,
    /// else 1,000,000.
    int32_t timeScale() const;
    /// The end of the longest track in the movie's time scale; indefinite
    /// for a movie from a file none of whose tracks has a known length.
    MovieTime duration() const;
    /// The poster time: none unless set (the container readers used here do
    /// not report the poster time some containers carry).
    std::optional<MovieTime> posterTime() const;
    void setPosterTime(std::optional<MovieTime> time);

    /// The frame of the first enabled visual track shown at `time` (a time
    /// past the end gives the last frame), width × height of the track
    /// turned and flipped by its display matrix as it shows, ARGB8 (alpha
    /// 255, alpha first, big-endian words), sRGB. Null with an
    /// error for a bad time, no enabled visual track or undecodable frames.
    fnd::Ref<cg::Image> frameImageAtTime(const MovieTime& time, fnd::Ref<fnd::Error>* outError = nullptr);

private:
    friend struct detail::StateAccess;
    Movie();
    /// Completes an in-memory movie's frames before a write.
    bool finishPendingFrames(fnd::Ref<fnd::Error>* outError);
    ~Movie() override;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace media
