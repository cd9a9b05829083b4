#pragma once
// The service the I/O helpers take from the facade, as a settable hook: the
// engine's localised strings (set at start-up). Until it is set a localised
// string answers its missing value.
// Threads: the hook is set once, at start-up, and read by any thread (atomic).

#include "fnd/String.hpp"

/// The engine's localised string for `key`, or `missingValue` when the
/// strings table has none.
using DGLocalizedStringFunction = fnd::String (*)(const fnd::String& key, const fnd::String& missingValue);
/// Installs the localised-string function (null restores the default) and
/// returns the one it replaces, so that a caller can put it back.
DGLocalizedStringFunction DGImageIOSetLocalizedStringFunction(DGLocalizedStringFunction function);
/// The engine's localised string through the installed function.
fnd::String DGImageIOLocalizedString(const fnd::String& key, const fnd::String& missingValue);

