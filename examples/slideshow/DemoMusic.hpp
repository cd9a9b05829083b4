#pragma once
// The demo slideshow's music, synthesised: four chords (C, G, A minor, F,
// two seconds each, in turn) over a beat at 120 per minute (a low drum on
// every beat, a short noise on every off-beat), faded in over 0.5 s and out
// over the last 1.5 s, as a 48 kHz stereo 16-bit WAV file.
// Threads: any thread; the file is the caller's.

#include <string>

namespace demo {

/// Writes `seconds` of the music to `path` (beside it, then renamed);
/// false when the file could not be written.
bool writeDemoMusic(const std::string& path, double seconds);

} // namespace demo
