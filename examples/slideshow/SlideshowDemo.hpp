#pragma once
// The demo's slideshow movie. The demo host authors it (AuthoredShow.hpp):
// its photographs and a song through the authoring controller, the package
// saved beside the movie. exportSlideshow keeps the hand-built montage the
// benchmark times: a title and five photographs
// (fetched at build time, else generated), each shown by a slide effect of
// the demo's effect library, handing over through the renderer's built-in
// 3D transition and its image-filter transitions, over music the demo
// synthesises (chords and a beat, faded in and out by the montage, with the
// montage's own fade-out), exported by the slideshow exporter as an MP4.
// Threads: one export at a time per process (the renderer's switch of the
// automatic fade-out is process-wide).

#include "fnd/Geometry.hpp"

#include <functional>

#include <cstdint>
#include <string>
#include <vector>

class TEExporter;

namespace demo {

/// When the montage shows what, in seconds of the show.
struct SlideshowPlan {
    double duration = 0;
    /// The middle of the title's time alone on screen.
    double titleTime = 0;
    /// The middle of each photograph's time alone on screen.
    std::vector<double> photoTimes;
    /// The middle of each hand-over, with its transition's identifier.
    std::vector<std::pair<double, std::string>> transitions;
};

/// The hand-built shows: the demo's (a title, five photographs, slides that
/// turn, 3D and image-filter hand-overs of 1 s, 3.5 s a step), and five
/// photographs still on their slides for 3.5 s each, joined by four 0.5 s
/// dissolves (15.5 s).
enum class SlideshowKind { Demo, Dissolves };

/// The plan of a montage (the same for every size).
SlideshowPlan slideshowPlan(SlideshowKind kind = SlideshowKind::Demo);

/// The five photographs in `photosFolder` when all are there; otherwise
/// five pictures generated into `scratchFolder`. Empty when neither works.
std::vector<std::string> slideshowPhotos(const std::string& photosFolder, const std::string& scratchFolder, bool* generated);

struct SlideshowResult {
    bool ok = false;
    std::string path;
    double seconds = 0; // the movie's duration as written
    uint64_t frames = 0;
    double wallSeconds = 0;
    std::string error;
};

/// Builds the montage of `kind` over `photos` and the music and exports `size` at 30
/// frames a second into `path`; `prepare`, when given, sees the exporter
/// before the run (a benchmark's timing renderer, for instance). The music is
/// `song` when given (a sound file made beforehand), else the demo's own,
/// written into `scratchFolder`. The effect library must be in the engine's
/// library folders already.
SlideshowResult exportSlideshow(const std::vector<std::string>& photos, const std::string& scratchFolder,
    const std::string& path, fnd::Size size, const std::function<void(TEExporter&)>& prepare = {},
    const std::string& song = {}, SlideshowKind kind = SlideshowKind::Demo);

struct AuthoredSlideshowResult {
    bool ok = false;
    std::string package; // the saved document package
    std::string movie;
    double showSeconds = 0; // the document's duration
    double movieSeconds = 0; // the movie's duration as written
    uint64_t frames = 0;
    size_t containers = 0; // of the main layer, the title's included
    double wallSeconds = 0;
    std::string error;
};

/// The show the producer's way (AuthoredShow.hpp): a song of `bars` bars
/// by sox (the demo's own music when sox is missing), the photographs and
/// the title authored in the style "Lumetra", the document saved as
/// `outputFolder`/slideshow.mtge with its media, prepared for export and
/// exported through the exporter made for it at `size` and 30 frames a
/// second, at the highest quality, to `outputFolder`/slideshow.mp4, then
/// prepared for playback again. Built where the producer is there
/// (LUMETRA_DEMO_AUTHORING).
AuthoredSlideshowResult authorAndExportSlideshow(const std::vector<std::string>& photos, const std::string& scratchFolder,
    const std::string& outputFolder, fnd::Size size, int bars = 6);

/// The demo host's part: the library at `libraryHome` (the folder holding
/// "WendlowSlideshow", made at build time), the photographs, the authored
/// show exported at 640 × 360 into `outputFolder`/slideshow.mp4 with its
/// package beside it, and the lines it prints.
/// `libraryHome` must be in place before the engine first reads its
/// library (the host sets XDG_DATA_HOME to it at start).
bool runSlideshowDemo(const std::string& outputFolder, const std::string& photosFolder, const std::string& libraryHome);

} // namespace demo
