// Process-wide state of the renderer library.

#include "TavoloRenderer/Source/engine/renderer/TRRendererGlobals.hpp"

#include "TavoloRenderer/Source/descriptions/patches/TRPatchRegistration.hpp"
#include "TavoloRenderer/Source/effects/filters/TRCIFilterRegistration.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "qc/PatchManager.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

bool trHostIsPixora()
{
    return program_invocation_short_name && std::strcmp(program_invocation_short_name, "Pixora") == 0;
}

} // namespace

fnd::Lock gGlobalUglyHackMovieLock;
// Taken from the process's name once, when the library loads; a renderer's
// creation leaves it alone, so a host's own setting holds for every renderer.
std::atomic<bool> gAutomaticFadeOutAndDucking { trHostIsPixora() };
std::atomic<bool> gLogRenderingTimes { false };

const double kModeChangeDuration = 1.0;
const char* const kTRNotificationPlaybackOver = "Playback Over";
const char* const kTRNotificationLayerIsIn = "LayerIn";
const char* const kTRNotificationLayerIsOut = "LayerOut";
const char* const kTRNotificationLayerLooped = "LayerLooped";
const char* const kTRRendererRunLoopModeRender = "TRRendererRunLoopModeRender";

void RegisterAllWeNeed(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        fnd::AutoreleasePool pool;
        RegisterTRCIFilters();
        RegisterTRQCPatches(qc::PatchManager::shared());
    });
}
