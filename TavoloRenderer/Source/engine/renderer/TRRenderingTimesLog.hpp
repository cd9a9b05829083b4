#pragma once
// The frame timing log, written while gLogRenderingTimes is set: one entry
// per render-loop pass ("frame %3.5f rendered at %3.5f", dropped frames,
// rendering, flushing and whole-frame seconds). The file is
// "RenderingTimes.log" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache) under "com.corvane.WendlowSlideshow",
// opened once per process, truncated, without following a link, mode 0600.
// Errors: a log file that cannot be made or opened is logged and skipped;
// frames are not affected.
// Threads: any thread; the process-wide file state is under one mutex.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include <string>

/// One entry being written.
struct TRRenderingTimesEntry {
    std::string text;
    double frameStart = 0;
};

/// The log file's path for this process's environment (empty without a home).
TR_EXPORT std::string TRRenderingTimesLogPath();
/// Starts an entry for the show time `showTime` at the absolute time `now`.
TR_EXPORT void TRRenderingTimesBegin(TRRenderingTimesEntry& entry, double showTime, double now);
/// Appends "\t<what> took %3.5f sec\n".
TR_EXPORT void TRRenderingTimesTook(TRRenderingTimesEntry& entry, const char* what, double seconds);
/// Appends the whole-frame line and writes the entry.
TR_EXPORT void TRRenderingTimesFinish(TRRenderingTimesEntry& entry, double now);
/// Closes the file so that the next entry opens it again (tests only).
TR_EXPORT void TRRenderingTimesResetForTesting();
