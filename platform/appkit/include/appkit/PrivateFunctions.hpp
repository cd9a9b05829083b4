#pragma once
// The kit's private functions that the system panels call by name, with the
// platform's meanings:
//   NSToolbarMetricsGetDefault  the platform toolbar's default layout metrics
//   NSAppKitLock/Unlock         the kit lock, under which shared kit records are built
//   NSSetWindowOpacity          whether a window's backing is opaque
//   NSSystemLibraryPath         the folder of the system's libraries
//   NXKitString                 a localized text of the kit's own tables
//   NSShowAnimationEffect       the poof effect: headless, it ends at once
// Threads: the lock from any thread; the rest on the main thread.

#include "fnd/Geometry.hpp"
#include "fnd/String.hpp"

#include <array>

namespace appkit {

class Window;

/// The platform's toolbar metrics record: 20 values, positions 0-4 the
/// toolbar layout part, 5-19 the item layout part.
using ToolbarMetrics = std::array<double, 20>;

/// The platform's default toolbar metrics (a record made once, never changed).
const ToolbarMetrics& NSToolbarMetricsGetDefault();

/// The kit lock (recursive).
void NSAppKitLock();
void NSAppKitUnlock();

/// Sets whether the window's backing is opaque (NO: fully transparent where nothing is drawn).
void NSSetWindowOpacity(Window& window, bool opaque);

/// The folder of the system's libraries: the kit's "SystemLibrary" folder
/// (its colour picker bundles in "ColorPickers") unless set.
fnd::String NSSystemLibraryPath();
/// Hosts and tests: another system library folder (main thread, before the first panel).
void setSystemLibraryPath(const fnd::String& path);

/// The kit's own localized text for `key` in `table` (the key when none).
fnd::String NXKitString(const fnd::String& table, const fnd::String& key);

/// The animation shown where an item is dropped to be removed; headless, it
/// ends at once and calls `didEnd` (when given) with `context`.
void NSShowAnimationEffect(int effect, fnd::Point centre, fnd::Size size, void (*didEnd)(void* context), void* context);

} // namespace appkit
