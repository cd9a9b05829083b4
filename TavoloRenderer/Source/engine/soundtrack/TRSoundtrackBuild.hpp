#pragma once
// TRSoundtrackBuild: what one run of the export soundtrack builder hands back
// to its caller: the fading envelope of every inserted track identifier, the
// ducking windows in the order they were made, and a warning for every sound
// file that could not be used (the export then goes on without it).
// Track identifiers are "%X-%d": a number from a process-wide 64-bit counter,
// given once per song or slide object within one build, and the loop pass.
// Errors: warnings as below; the build itself does not fail.
// Ownership: owned by the caller; the builder fills it.
// Threads: one build is used by one thread at a time.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"
#include "TavoloRenderer/Source/engine/soundtrack/TRVolumeEnvelope.hpp"

#include "fnd/String.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/// A sound file left out of a soundtrack: its path (empty when the song or
/// slide names no file) and why, e.g. "file not found".
struct TRSoundtrackWarning {
    fnd::String path;
    fnd::String reason;
    bool operator==(const TRSoundtrackWarning&) const = default;
};

class TR_EXPORT TRSoundtrackBuild {
public:
    /// Track identifier -> fading envelope; a later envelope replaces an earlier one.
    std::map<std::string, TRVolumeEnvelope> fadingTimVols;
    /// Ducking windows in the order they were made.
    std::vector<TRVolumeEnvelope> duckingTimVols;
    std::vector<TRSoundtrackWarning> warnings;

    /// "%X-%d" for `object` (a song or a slide) and the loop pass.
    std::string trackIdentifier(const void* object, int pass);
    /// Adds a warning (and one log line) unless the same path and reason were reported.
    void addWarning(const fnd::String& path, const fnd::String& reason);

private:
    std::unordered_map<const void*, uint64_t> mObjectNumbers;
    std::set<std::pair<std::string, std::string>> mWarned;
};
