#pragma once
// Process-wide state of the renderer library: the lock held around every
// opening of a movie, the host-dependent audio switch, the timing-log switch,
// the one-time registration of the library's filters and patch classes, and
// the exported constants of playback (the mode-change duration, the
// notification and run-loop mode names). The graphics flags set by context
// attachment are in descriptions/patches/TRGraphicsLimits.hpp.
// Errors: none: a registration that finds an empty slot registers nothing.
// Threads: the lock and the atomics from any thread; RegisterAllWeNeed runs
// its work once per process (std::call_once).

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Lock.hpp"

#include <atomic>

/// Held around every opening of a movie by the renderer's library (innermost).
TR_EXPORT extern fnd::Lock gGlobalUglyHackMovieLock;
/// Automatic fade-out and ducking: whether the host process is named
/// "Pixora", taken once when the library loads. Renderers only read it; the
/// host may set it, and no renderer's creation resets it.
TR_EXPORT extern std::atomic<bool> gAutomaticFadeOutAndDucking;
/// Write the frame timing log (set on resume from "LogRenderingTimes", cleared on pause).
TR_EXPORT extern std::atomic<bool> gLogRenderingTimes;

/// Seconds a change of rendering mode takes.
TR_EXPORT extern const double kModeChangeDuration;
TR_EXPORT extern const char* const kTRNotificationPlaybackOver; // "Playback Over"
TR_EXPORT extern const char* const kTRNotificationLayerIsIn; // "LayerIn"
TR_EXPORT extern const char* const kTRNotificationLayerIsOut; // "LayerOut"
TR_EXPORT extern const char* const kTRNotificationLayerLooped; // "LayerLooped"
TR_EXPORT extern const char* const kTRRendererRunLoopModeRender; // "TRRendererRunLoopModeRender"

extern "C" {
/// Registers the renderer's image filters, then its patch classes with the
/// shared patch manager; the work runs once per process, later calls return.
TR_EXPORT void RegisterAllWeNeed(void);
}
