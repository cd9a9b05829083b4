#pragma once
// Placing a file's sound on an editable movie, shared by the export builder
// and the legacy soundtrack: the file is opened (sound only, inactive, under
// the process-wide movie lock), each of its sound tracks (and MPEG tracks
// when asked) is added without copying media, cut at the head to the clip's
// start in the file, placed at the clip's time and cut to the clip's length.
// A clip that leaves nothing to play adds no track.
// Errors: a clip that cannot be placed answers its cause, which the caller adds
// as a warning.
// Threads: the caller's; the movie lock is held only around the open.

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <optional>
#include <vector>

namespace media {
class Movie;
class Track;
}

namespace trsoundtrack {

struct PlacedTrack {
    fnd::Ref<media::Track> track;
    /// The source sound track's length in seconds, before any cut.
    double sourceLength = 0;
};

struct Placement {
    std::vector<PlacedTrack> tracks;
    /// Why nothing was placed ("file not found", ...); none when a track was.
    std::optional<fnd::String> failure;
};

Placement placeSound(const fnd::String& path, media::Movie& movie, double atTime, double clipStart, double clipLength,
    bool takeMPEG);

/// The file opens and holds a sound track (or an MPEG track, with `takeMPEG`):
/// what a clip needs before its sound may duck other sound.
bool fileHasSound(const fnd::String& path, bool takeMPEG);

} // namespace trsoundtrack
