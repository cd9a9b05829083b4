#pragma once
// What the pipeline benchmarks share: a scratch folder (tmpfs when there is
// one), the 24-MP test JPEG written through the image I/O library once per
// machine (kept in tmpfs for every later run, so both sides of a pair and
// every process read the same file), and the engine started once with its
// caches and operations.
// Threads: each is made once, on first use, from any thread.

#include <cstddef>
#include <string>

class Ostrite;

namespace pipelinebench {

inline constexpr size_t kBenchWidth = 6000, kBenchHeight = 4000;

/// The run's scratch folder, made on first use and removed at exit.
std::string benchFolder();
/// The photo of bench/peers/BenchPhoto.hpp.
const std::string& benchJPEG();
/// The started engine: 1 GB RAM, 4 GB virtual cache capacity, built-in operations loaded.
Ostrite& benchEngine();

} // namespace pipelinebench
