/*
 * Answers questions about the graphics hardware for style requirements. The memory size comes from
 * the shared display and is cached in one atomic, while the renderer ID is worked out again on
 * each call by choosing a pixel format. The two processor tests are constants.
 */
#include "TavoloProducer/catalogues/styles/TPMachineFacts.hpp"

#include "gl/Display.hpp"
#include "gl/PixelFormat.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

std::atomic<int32_t> sVRAMSize { 0 };

} // namespace

extern "C" int IsG4() { return 0; }
extern "C" int isG5() { return 0; }

extern "C" int32_t vramSize()
{
    int32_t known = sVRAMSize.load(std::memory_order_relaxed);
    if (known != 0)
        return known;
    const int64_t bytes = gl::Display::shared().videoMemoryBytes();
    // Clamping keeps large sizes meaningful: 4294967296 bytes becomes 2147483647, where a plain
    // cast to 32 bits would give 0, the mark for "not known".
    const auto clamped = static_cast<int32_t>(std::clamp<int64_t>(
        bytes, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    sVRAMSize.store(clamped, std::memory_order_relaxed);
    return clamped;
}

uint32_t TPRequirementsRendererID()
{
    // DepthSize takes the following 24 as its value; the final 0 ends the list.
    const int attributes[] = { static_cast<int>(gl::Attr::NoRecovery),
        static_cast<int>(gl::Attr::DoubleBuffer), static_cast<int>(gl::Attr::Accelerated),
        static_cast<int>(gl::Attr::DepthSize), 24, 0 };
    auto format = gl::PixelFormat::choose(attributes);
    if (!format)
        return 0;
    return static_cast<uint32_t>(format->describe(gl::Attr::RendererID, 0));
}
