#pragma once
// TRRendererAudioSupport: the renderer's class operations for the export
// soundtrack (TRRenderer inherits them): the show time of a slide from its
// effect's "showTimeScript", laying a plug's songs and slide sounds onto an
// editable movie as tracks that refer to the files, and inserting one file's
// sound. The volume is not baked in: every inserted track carries its
// identifier as display name and the build holds its fading envelope and the
// plug's ducking windows, for the exporter to turn into volume ramps.
// Values read from the model are made safe first (times and lengths finite
// and not negative, volumes and duck levels in [0, 1]); a refused value logs
// one line. A file that cannot be used adds a warning to the build.
// Errors: refused values log one line and are replaced; a file that cannot be
// used adds a warning to the build (and a log line), never a failure of the
// whole soundtrack.
// Ownership: the movie and the build are the caller's.
// Threads: the caller's thread; the process-wide movie lock is held only
// around each file open. The model is read through its own accessors.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRSoundtrackBuild.hpp"

#include "fnd/String.hpp"

class MediaManagementProtocol;
class TCPlug;
namespace media {
class Movie;
}

class TR_EXPORT TRRendererAudioSupport {
public:
    /// Seconds of the spacer track that ends a looping plug's movie.
    static constexpr double kSpacerLength = 0.01;
    /// Tracks starting at or before this time get a preload hint for [0, 5 s).
    static constexpr double kPreloadHintTime = 5.0;
    /// The length of a slide's movie when the slide defines none.
    static constexpr double kUndefinedMovieLength = 1e37;
    /// The most loops a plug is laid with: a saved count above it is
    /// refused and taken as this (a billion loops would lay a billion passes).
    static constexpr double kMaxLoops = 100;

    /// The show time and show duration of the slide at `slideIndex` from its
    /// effect's "showTimeScript"; YES when the script exists. The outputs are
    /// written only when the script yields two numbers.
    static bool _getShowTime(double* showTime, double* showDuration, TCPlug& plug, unsigned slideIndex);

    /// Lays out `plug` at `atTime` on `movie` up to `totalDuration` (the end
    /// of the soundtrack); `plugID` is carried through unread. With
    /// `forExport` every loop pass is laid with its own identifiers;
    /// otherwise one pass, and a looping plug's movie loops and lasts one loop.
    static void _addAudioPlaylistsFromPlug(TCPlug& plug, media::Movie& movie, double atTime, double totalDuration,
        const fnd::String& plugID, bool forExport, TRSoundtrackBuild& build, MediaManagementProtocol* delegate);

    /// Inserts the sound tracks of the file at `path` into `movie` at
    /// `atTime`, from `songStart` in the file for `songDuration` seconds,
    /// named `trackID`. YES when a track was added; otherwise a warning
    /// (when `build` is given) says why.
    static bool _insertAudioTracksFromMovieFileAtPath(const fnd::String& path, media::Movie& movie, double atTime,
        double songStart, double songDuration, const fnd::String& trackID, TRSoundtrackBuild* build);
};
