#pragma once
// The slideshow engine's preferences file, the one reader shared by the
// producer, the renderer and the exporter. The file is named by the engine's
// identifier (kTCEngineIdentifier + ".plist") and read, as a property list,
// from the user's preferences folder and then from the local one
// (fnd::searchPaths Preferences: $XDG_CONFIG_HOME, then $FND_LOCAL_ROOT/etc
// or /etc/xdg), the local file's entries replacing the user's. A missing
// file gives nothing; a file that holds no dictionary (not a property list,
// or another kind of value) gives nothing and one log line.
// Ownership: the dictionary handed out is new and owned by the caller.
// Threads: any thread; keeps no state.

#include "fnd/Dictionary.hpp"

/// The merged entries of the engine's preferences files (empty when there are none).
fnd::Ref<fnd::Dictionary> TCReadEnginePreferences();
