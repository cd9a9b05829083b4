#pragma once
// The colour engine's process-wide context and small RAII holders for its
// handles, shared by the files of the colour area.
// Threads: the context is made once and may be used from any thread; the last
// engine error is kept per thread so that a failed call can report it.

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cg::lcms {

/// The one engine context of the process (its error handler records messages).
cmsContext context() noexcept;
/// The last engine error message of this thread, cleared by takeLastError().
std::string takeLastError();

struct ProfileCloser {
    void operator()(void* profile) const noexcept { if (profile) cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const noexcept { if (transform) cmsDeleteTransform(transform); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

/// Opens profile bytes (already checked by the ICC validator) in the shared context.
ProfileHandle openProfile(const uint8_t* bytes, size_t length) noexcept;
/// Serialises a profile; empty when it cannot be saved.
std::vector<uint8_t> saveProfile(cmsHPROFILE profile);

/// ColorSync intent (-1 the profile's own, 0 perceptual, 1 relative, 2 saturation,
/// 3 absolute) to the engine's intent for a profile.
uint32_t engineIntent(int32_t colorSyncIntent, cmsHPROFILE profile) noexcept;

} // namespace cg::lcms
