#pragma once
// Tiny movie files written with the movie library itself, for the tests of
// the media stand-in and of the engine: a few frames, each one flat colour,
// in a QuickTime container with an intra-coded (MJPEG) video track and,
// optionally, a PCM audio track placed before it.
// Threads: any thread; each call writes its own file.

#include <cstdint>
#include <string>
#include <vector>

namespace mediatest {

struct FlatColour {
    uint8_t r, g, b;
};

struct MovieFixture {
    int width = 32;
    int height = 24;
    /// Frames per second; frame i starts at i / fps seconds.
    int framesPerSecond = 4;
    std::vector<FlatColour> frames;
    bool withAudio = true;
};

/// Writes the movie to `path`; false (the reason in `*why`) when it could not.
bool writeMovieFixture(const std::string& path, const MovieFixture& fixture, std::string* why = nullptr);

/// Red, green, blue, white: four frames of 32 × 24 at 4 per second, with audio.
MovieFixture fourColourMovie();

/// A new empty folder under $TMPDIR (or /tmp); empty when none could be made.
std::string makeMovieFixtureFolder();

} // namespace mediatest
