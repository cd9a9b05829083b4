#pragma once
// The keyboard input sources as the order pages see them: the identifier of
// the current source, the installed sources (enabled or not) and enabling
// and selecting one. The host supplies the table (the desktop's text input
// services); without one there is no current source, nothing is installed
// and selecting does nothing.
// Ownership: the table is copied.
// Threads: the table is set once at start-up; calls on the main thread.

#include "fnd/String.hpp"

#include <functional>
#include <optional>
#include <vector>

struct ISInputSourceTable {
    /// The current keyboard input source's identifier; nil when none.
    std::function<std::optional<fnd::String>()> currentSourceID;
    /// Every installed keyboard input source's identifier.
    std::function<std::vector<fnd::String>()> installedSourceIDs;
    /// Enables the source and selects it; YES when it was selected.
    std::function<bool(const fnd::String&)> enableAndSelect;
};

namespace ISInputSources {
/// Installs the host's table (an empty table: no sources).
void setTable(ISInputSourceTable table);
std::optional<fnd::String> currentSourceID();
/// The installed sources whose identifier equals `identifier`.
std::vector<fnd::String> installedSourcesWithID(const fnd::String& identifier);
bool enableAndSelect(const fnd::String& identifier);
} // namespace ISInputSources
