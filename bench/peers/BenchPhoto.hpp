#pragma once
// The benchmarks' photo: a 6000 × 4000 JPEG (quality 0.9, 4:2:0, written by
// the image I/O library) of sky and ground gradients with texture, kept in
// tmpfs (/dev/shm, else the temporary folder) as lum-bench-6000x4000-q90.jpg
// so that every process and both sides of a pair read the same file. Made
// when missing, by a write to a temporary name and a rename.
// Threads: made once, on first use, from any thread.

#include <cstddef>
#include <string>

namespace peers {

inline constexpr size_t kPhotoWidth = 6000, kPhotoHeight = 4000;

/// The photo's path (aborts with a message when it cannot be written).
const std::string& benchPhoto();

} // namespace peers
