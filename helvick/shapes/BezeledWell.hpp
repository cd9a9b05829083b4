#pragma once
// NSBezierPath(RoundedRect)'s drawing: the bezelled well, four rounded
// outlines in darkening greys around a filled rounded centre.
// Threads: draws into the calling thread's current graphics context; the
// process-wide default line width is 2 for the duration and put back after.

#include "fnd/Geometry.hpp"

namespace NSBezierPathRoundedRect {

void drawBezeledWell(const fnd::Rect& rect, double grayLevel, double radius);

} // namespace NSBezierPathRoundedRect
