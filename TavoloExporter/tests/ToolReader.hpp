#pragma once
// The ffprobe and ffmpeg tools as the independent readers of exported
// movies: stream and format entries, decoded frames, and PSNR.
// Threads: any thread; each call runs its own tool process.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace extest {

/// ffprobe's entries ("key" → "value") of one stream ("v:0", "a:0") or,
/// with an empty stream, of the format (tags as "TAG:key"); frames counted.
std::map<std::string, std::string> probe(const std::string& file, const std::string& stream);
/// Every frame of the first video stream as packed RGB (top row first).
std::vector<uint8_t> rgbFrames(const std::string& file);
/// The PSNR of two byte runs (99 for equal runs).
double psnr(const uint8_t* a, const uint8_t* b, size_t n);
/// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> fileBytes(const std::string& file);
/// The 16.16 value after the first "gama" in the bytes; -1 without one.
double gammaAtom(const std::vector<uint8_t>& bytes);

} // namespace extest
