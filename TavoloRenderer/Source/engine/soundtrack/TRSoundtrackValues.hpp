#pragma once
// Model values made safe for a soundtrack, and the clips songs and slides play: saved forms can hold negative,
// NaN or huge times, and loop counts such as 0 or 0.5. A refused value is
// replaced and logged once (one line per kind of value and process).
// Errors: refused values are replaced and logged once, as above.
// Threads: any thread.

#include "fnd/String.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

class MediaManagementProtocol;
class TCContainerEffect;
class TCSlide;
class TCSong;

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

/// The part of a file a song or slide plays: its path (none when it names
/// no file), where the clip starts in the file and how long it is.
struct Clip {
    std::optional<fnd::String> path;
    double start = 0;
    double length = 0;
};
/// A song's clip: its start and length when defined, else the delegate's
/// start and stop times of its asset; a negative length becomes 0.
Clip songClip(const TCSong& song, MediaManagementProtocol* delegate);
/// A slide's clip: its song's, or when that names no file and the delegate
/// takes the slide's asset for a movie, the movie's from the slide's start
/// (0 when undefined) for the slide's duration (1e37 s when undefined).
Clip slideClip(const TCSlide& slide, MediaManagementProtocol* delegate);
/// The number of image inputs of the effect's description (slides at or
/// past it show nothing and sound nothing).
size_t imageInputCount(const TCContainerEffect& effect);

} // namespace trsoundtrack
