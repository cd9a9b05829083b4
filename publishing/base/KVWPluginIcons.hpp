#pragma once
// The images of a publishing plug-in's `sizedIcon:`: size 0, 1 or 2 names
// one PNG image resource of the plug-in class's bundle; the image is read
// once per process and kept, so later calls answer the same object. Any
// other size, or a bundle without the resource, answers null (and a missing
// resource is looked for again on the next call).
// Threads: thread-safe; the file is read outside the lock.

#include "fnd/ClassInfo.hpp"
#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <array>
#include <cstdint>

namespace publishing {

/// The image for `size` of the bundle that holds `pluginClass`; `names`
/// are the resources of sizes 0, 1 and 2 (without the ".png").
fnd::Ref<fnd::Object> sizedPluginIcon(const fnd::ClassInfo& pluginClass, int64_t size,
    const std::array<const char*, 3>& names);

} // namespace publishing
