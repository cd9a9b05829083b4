#pragma once
// The arithmetic of an export run, apart so that it is tested alone: the
// space estimate, the segment count and the frame schedule.
// Threads: pure functions.

#include "TavoloExporter/Source/Exporter/TEExport.hpp"

#include <cstdint>

namespace te {

/// Seconds of video per segment movie.
inline constexpr double kSegmentSeconds = 600.0;
/// Below this many free bytes while rendering the run stops.
inline constexpr uint64_t kMinimumFreeBytesWhileRendering = 536870912;
/// The longest export a run takes (a day).
inline constexpr double kMaximumDuration = 86400.0;
/// The highest frame rate a run takes.
inline constexpr double kMaximumFrameRate = 240.0;

/// The compression ratio the space estimate assumes for a codec quality.
TE_EXPORT float spaceRatioForQuality(int64_t quality) noexcept;
/// ⌊(W × H × 4 (single precision) × d × rate / 8) / ratio(q)⌋.
TE_EXPORT uint64_t requiredBytes(double width, double height, double duration, double frameRate, int64_t quality) noexcept;
/// ⌈d / 600⌉.
TE_EXPORT int segmentCount(double duration) noexcept;
/// The segment of show time t in a run from s: ⌊(t − s) / 600⌋.
TE_EXPORT int segmentForTime(double time, double start) noexcept;
/// Frames between two space checks: ⌊rate⌋ × 30 + 1.
TE_EXPORT uint64_t spaceCheckInterval(double frameRate) noexcept;

} // namespace te
