#pragma once
// The animated-set description table: the resource "AnimatedSets.plist" of
// the producer's bundle folder (WendlowSlideshowProducer.bundle/Contents/
// Resources beside the library), read once per process and then shared.
// Threads: any; the first use loads under a lock, later uses read a shared
// immutable table.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

namespace TPAnimatedSetDescriptions {

/// The shared table, keyed by animated set identifier; empty when the
/// resource is missing or unreadable (logged once).
fnd::Ref<fnd::Dictionary> shared();
/// Replaces the shared table for the rest of the process (a host or a test
/// that ships its own descriptions); sets made before keep theirs. Null
/// goes back to the bundle's resource, read again on next use.
void install(fnd::Ref<fnd::Dictionary> descriptions);
/// Reads a description table from a property-list file; null (logged) when
/// the file is missing or is not a dictionary.
fnd::Ref<fnd::Dictionary> readFile(const fnd::String& path);

} // namespace TPAnimatedSetDescriptions
