#pragma once
// The slideshow of a host, the producer's way: a song synthesised by sox
// (drums, bass and chords at 120 beats a minute), photographs, and the
// authoring controller applying the style "Lumetra" of the demo's effect
// library (written at build time by SlideshowLibrary.cpp) to a new
// document, the music's beats analysed on the way; the document is then
// saved as a package and exported through the exporter made for it.
// Threads: the caller's; one authoring at a time per process (the
// authoring controller is shared).

#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Ref.hpp"

#include <cstdint>
#include <string>
#include <vector>

class TPDocument;

namespace demo {

inline constexpr const char* kShowStyle = "Lumetra";
inline constexpr double kSongTempo = 120; ///< beats a minute, four to a bar
inline constexpr double kSongBeat = 60.0 / kSongTempo;

/// Writes `bars` bars of the song (two seconds each: a kick on every beat,
/// a snare on the second and fourth, a bass note on every beat, one chord a bar, C, A minor,
/// F and G over and over), stereo at 44.1 kHz, by the sox tool. False with
/// the reason in `error` when sox fails or is missing.
bool writeSong(const std::string& path, int bars, std::string* error);

/// The authoring options of the show: the style, the seed, the show fitted
/// to the song and its beats (analysed by the run), `title` on the title in
/// white over the dark ground.
fnd::Ref<fnd::Dictionary> showOptions(const std::string& title, uint64_t seed);

/// A new document authored from `photos` and `song` with showOptions, the
/// song faded in over 1 s and out over 2 s. Null with the reason in
/// `error` when the run made no show.
fnd::Ref<TPDocument> authorShow(const std::vector<std::string>& photos, const std::string& song,
    const std::string& title, uint64_t seed, std::string* error);

/// Saves `document` as a package at `path` (its media copied in).
bool saveShow(TPDocument& document, const std::string& path, fnd::Ref<fnd::Error>* error);
/// Opens the package at `path` in a new document; null with the error.
fnd::Ref<TPDocument> openShow(const std::string& path, fnd::Ref<fnd::Error>* error);

/// Export options for a movie of `size` at `fps` of the highest quality:
/// H.264 at its highest spatial quality, the frames filed at the highest
/// JPEG quality on the way.
fnd::Ref<fnd::Dictionary> highQualityExportOptions(fnd::Size size, double fps);

/// The frame times of an export of `duration` seconds at `fps`: the
/// exporter's frames k / fps while below duration − 1/(2 fps), then the
/// last one just before the end.
std::vector<double> exportFrameTimes(double duration, double fps);

} // namespace demo
