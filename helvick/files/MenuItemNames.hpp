#pragma once
// uniqueMenuItemNamesForFullPaths: menu titles for application paths that
// tell equally named applications apart by the folders they lie in
// ("Foo  —  /Applications", "Foo  —  Backup/Applications"). Names come from
// the file manager's display components (NSFileManagerSearch); a path with
// none keeps its last component as title. A group member whose components
// hold nothing but the item itself keeps the application's name as the
// folder part until disambiguation adds to it.
// Threads: any thread; no state of its own.

#include "fnd/Array.hpp"

/// One title per path, in the input's order; null for an empty array.
fnd::Ref<fnd::Array> uniqueMenuItemNamesForFullPaths(const fnd::Array& paths);
