#pragma once
// Iteration of the installed ICC profiles: the profile folders
// ($XDG_DATA_HOME/icc, ~/.local/share/icc, /usr/share/color/icc and the folders
// of PLATFORM_ICC_PATH, colon separated), with a seed that changes whenever a
// profile file is added, removed or changed.
// Threads: any thread; no lock is held while the callback runs.

#include "cs/Profile.hpp"

#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cs {

/// What the iteration hands to the callback for one installed profile.
struct ProfileIterateRecord {
    /// The description's Unicode name (empty when absent).
    std::u16string unicodeName;
    /// The description's ASCII name.
    std::string asciiName;
    /// The description's script name as a length-prefixed string (first byte the length).
    std::string lengthPrefixedName;
    Digest md5Digest {};
    FourCharCode profileClass = 0;
    FourCharCode dataColorSpace = 0;
    uint32_t version = 0;
    /// The profile's file.
    fnd::String path;

    /// Unicode name when present, else the ASCII name, else the length-prefixed one.
    fnd::String name() const;
};

/// The callback's answer: 0 to go on; kCMProfileError (-170) refuses the record and
/// the iteration goes on; any other value stops the iteration and is returned.
using ProfileIterateCallback = std::function<int32_t(const ProfileIterateRecord&)>;

/// The folders searched, in order (existing or not).
std::vector<std::string> installedProfileFolders();
/// The current seed of the installed profiles (never 0).
uint32_t installedProfilesSeed();
/// Calls `callback` for each readable installed profile (unreadable ones are
/// skipped); stores the seed and the number of records handed over. Answers 0,
/// or the callback's stopping answer.
int32_t iterateInstalledProfiles(const ProfileIterateCallback& callback, uint32_t* seed = nullptr,
    uint32_t* count = nullptr);

} // namespace cs
