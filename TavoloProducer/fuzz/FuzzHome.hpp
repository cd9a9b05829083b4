#pragma once
// The producer fuzzers' process home: HOME, the caches, data and
// configuration folders and the local root moved into a new temporary folder
// (named after the fuzzer), so that no input reads or writes the user's
// files, and the zone set to UTC. Called once, from LLVMFuzzerInitialize.
// Threads: the fuzzer's initialisation, before any manager starts.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace producerfuzz {

/// Answers the folder made, or the empty string when none could be made.
inline std::string useTemporaryHome(const char* fuzzer)
{
    std::string pattern = std::string("/tmp/") + fuzzer + "-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (made) {
        const std::string home(made);
        ::setenv("HOME", made, 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("FND_LOCAL_ROOT", (home + "/local").c_str(), 1);
    }
    ::setenv("TZ", "UTC", 1);
    return made ? std::string(made) : std::string();
}

} // namespace producerfuzz
