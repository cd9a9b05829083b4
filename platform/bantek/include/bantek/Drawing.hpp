#pragma once
// The kit's drawing functions.
//   NSProStartNormalFocusRing / NSProEndFocusRing: what is drawn between them
//     casts the kit's focus ring (a glow of the focus colour reaching
//     focusRingOverflow points out); Start saves the graphics state, End
//     restores it, so they pair like save and restore.
//   NSProDrawBezelRect: the kit's list-box bezel (facet element 27, part 0)
//     in `rect`, with a theme state, the focus ring when `focused` is
//     non-zero, and the inside filled with the control background when
//     `opaque` is non-zero.
//   NSProCurrentLookSupportsLarge: whether the current look has large
//     metrics (the gray look has).
// Threads: the drawing thread of the current graphics context.

#include "fnd/Geometry.hpp"

namespace bantek {

void NSProStartNormalFocusRing(int style = 0, int options = 0);
void NSProEndFocusRing(int options = 0);
void NSProDrawBezelRect(const fnd::Rect& rect, int themeState, int focused, int opaque);
bool NSProCurrentLookSupportsLarge();

} // namespace bantek
