#pragma once
// Internal: the calling thread's own Pango font map and context (Pango
// objects never cross threads), made again when the graphics library's font
// generation changes (fonts were activated). Options: 72 units per inch,
// no hinting, unhinted metrics, unrounded glyph positions.

#include <pango/pango.h>

namespace appkit::detail {

/// The thread's context; null when Pango cannot start.
PangoContext* pangoThreadContext();

} // namespace appkit::detail
