#pragma once
// The parsed form of a cs::Profile, shared with the colour-world code.
// Threads: `mutex` guards `handle` and the edit state.

#include "cs/Profile.hpp"

#include "LcmsSupport.hpp"

#include <mutex>
#include <vector>

namespace cs {

struct Profile::Impl {
    mutable std::mutex mutex;
    cg::lcms::ProfileHandle handle;
    std::vector<uint8_t> original; // the bytes opened, while unedited
    bool edited = false;
};

namespace detail {
/// A fresh engine handle over the profile's current bytes (for worlds, which
/// keep their own handles); null on failure.
cg::lcms::ProfileHandle openCopy(const Profile& profile);
} // namespace detail

} // namespace cs
