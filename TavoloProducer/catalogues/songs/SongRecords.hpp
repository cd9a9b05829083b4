#pragma once
// Checks of song descriptions and beat arrays as they come from the song
// cache file or from the service program: a description is a dictionary
// with numeric, finite "duration" and "delay" and a "phases" array of
// dictionaries whose values are finite numbers; a beat array holds finite
// numbers in increasing order of their absolute values (the sign marks bar
// starts). Anything else is unsound and is not stored.
// Threads: pure functions.
#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"

#include <cstdint>
#include <optional>

namespace tp {

/// Songs longer than this (seconds) are not believed.
inline constexpr double kLongestSong = 24 * 3600.0;

bool isSoundSongDescription(const fnd::Value& description);
bool isSoundBeatArray(const fnd::Value& beats);

/// A file's identity as a song entry records it: size and modification time.
struct SongStamp {
    int64_t size = -1;
    double modified = 0; ///< seconds since the reference date
    bool operator==(const SongStamp&) const = default;
};

/// The stamp of the file at `path`; none when there is no file.
std::optional<SongStamp> songStampOfFile(const fnd::String& path);
fnd::Ref<fnd::Dictionary> songStampDictionary(const SongStamp& stamp);
/// The stamp a cache dictionary holds; none when it is unsound.
std::optional<SongStamp> songStampFromValue(const fnd::Value& value);

} // namespace tp
