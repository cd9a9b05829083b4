#pragma once
// The authoring log level from the slideshow engine's preferences file
// (TCReadEnginePreferences: the user's file, the local one over it).
// Threads: any thread; reads the files on each call.

#include <cstdint>

/// The integer value of "logLevel"; 0 when the key is absent, is no number
/// or no preferences file holds a dictionary.
int64_t TPAuthoringLogLevelFromPreferences();
