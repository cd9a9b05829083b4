#pragma once
// The library roots a catalogue reads: the given folders in their order, or
// the default ones (the user's library folder, then the machine-wide one).
// Every root is read whole before the next; the entry read last wins.

#include "fnd/String.hpp"

#include <optional>
#include <vector>

namespace tpcatalogue {

/// `roots` when given, else TCEffectLibrary::libraryFolders().
std::vector<fnd::String> libraryRoots(const std::optional<std::vector<fnd::String>>& roots);

} // namespace tpcatalogue
