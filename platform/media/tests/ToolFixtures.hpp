#pragma once
// Sound and movie files made at test time by the sox and ffmpeg tools, and
// the ffmpeg tool as the independent reader of what the library reads:
// `ffmpeg -i f -f f32le -ar R -ac C -`.
// Threads: any thread; each call runs its own tool process.

#include <string>
#include <vector>

namespace mediatest {

/// Runs a shell command; true when it exits 0 (its output goes to `*output`
/// when given, else is discarded).
bool runCommand(const std::string& command, std::string* output = nullptr);

/// Quotes `text` for the shell.
std::string shellQuoted(const std::string& text);

/// sox: a sine of `hertz` at amplitude `level` (0-1), `seconds` long, with
/// the second and further channels at 1.5 × the frequency, written as a
/// 16-bit WAV file.
bool writeTone(const std::string& path, double seconds, int rate, int channels, double hertz = 440, double level = 0.5);

/// ffmpeg: converts `source` to `path` with the given extra arguments
/// (e.g. "-c:a aac -b:a 128k").
bool convertWithTool(const std::string& source, const std::string& path, const std::string& arguments);

/// ffmpeg: an H.264 + AAC movie of `seconds` (testsrc pictures of 160 × 120
/// at 25 frames a second, and the given sound file's sound).
bool writeToolMovie(const std::string& path, const std::string& soundPath, double seconds);

/// ffmpeg: the first sound stream of `path` as interleaved float at `rate`
/// and `channels`; empty when the tool fails.
std::vector<float> decodeWithTool(const std::string& path, int rate, int channels);

} // namespace mediatest
