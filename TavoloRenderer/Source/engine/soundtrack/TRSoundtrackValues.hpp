#pragma once
// Model values made safe for a soundtrack: saved forms can hold negative,
// NaN or huge times, and loop counts such as 0 or 0.5. A refused value is
// replaced and logged once (one line per kind of value and process).
// Threads: any thread.

#include <string_view>

namespace trsoundtrack {

/// The longest time a soundtrack places anything at (seconds): beyond it a
/// float no longer holds tenths of a second.
inline constexpr double kMaxSoundtrackSeconds = 1e9;

/// A time on a time line: NaN gives 0; clamped to ±kMaxSoundtrackSeconds.
double timeValue(double seconds, std::string_view what);
/// A length: NaN and negatives give 0, clamped to kMaxSoundtrackSeconds
/// unless `allowUnbounded` (a clip length that is later limited).
double lengthValue(double seconds, std::string_view what, bool allowUnbounded = false);
/// A number of loops: NaN and negatives give 0 (one loop of the whole
/// plug); above `most` gives `most`.
double loopCount(double loops, double most);

} // namespace trsoundtrack
