#pragma once
// Reading an exporter preset file: presets are settings of a few kilobytes,
// so only a regular file of at most kMaxPresetBytes is read, through the
// one descriptor it was checked on (a device, a pipe or a folder is
// refused at once, and a file that grows while it is read is refused too).
// Threads: no state; callable from any thread.

#include "fnd/Data.hpp"
#include "fnd/String.hpp"

#include <cstddef>
#include <string>

namespace services {

/// The largest preset file read: 1 MiB.
inline constexpr size_t kMaxPresetBytes = size_t(1) << 20;

struct PresetFile {
    fnd::Ref<fnd::Data> bytes; ///< null when refused
    std::string error; ///< why it was refused
};

PresetFile readPresetFile(const fnd::String& path);

} // namespace services
