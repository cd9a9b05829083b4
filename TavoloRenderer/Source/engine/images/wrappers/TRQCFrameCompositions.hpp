#pragma once
// The process-wide caches of loaded compositions that the effect layers and
// the framers share: one file read per path for the life of the process
// (entries are never removed), each caller making its own patch from it.
// A path that fails to load is not cached (a later call tries again).
// Errors: null when the composition cannot be read; a failed path is not
// cached, so a later call tries again.
// Threads: any thread. Lock order: a cache's table mutex (held only to find
// or add a path's entry, never with another lock), then a path's own mutex,
// held while that file is read so that it is read once.

#include "TavoloRenderer/Source/descriptions/TRExport.hpp"

#include "fnd/Ref.hpp"
#include "qc/Composition.hpp"

#include <string>

namespace trwrappers {

enum class TRCompositionCache { Effects, Frames };

/// The composition at `path` from `cache`, read on first use; null when it
/// cannot be read.
TR_EXPORT fnd::Ref<qc::Composition> cachedComposition(TRCompositionCache cache, const std::string& path);
/// How many compositions `cache` holds (tests).
TR_EXPORT size_t cachedCompositionCount(TRCompositionCache cache);
/// A new patch made from `composition` with its "compositionURL" option set
/// to `path`; null when the composition does not make one.
TR_EXPORT fnd::Ref<qc::Patch> patchFromComposition(const qc::Composition& composition, const std::string& path);

} // namespace trwrappers
