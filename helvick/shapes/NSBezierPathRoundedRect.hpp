#pragma once
// NSBezierPath(RoundedRect): the rounded shapes of custom controls, built
// into appkit::BezierPath values: rounded rectangles, a rectangle with one
// rounded corner, capsules, a tray outline with a tab at its top right, and
// outlines built corner by corner. Corner codes are rectangle points (1 top
// left, 3 top right, 7 bottom left, 9 bottom right; y grows upward).
// Angles are degrees, counter-clockwise unless said. Drawing (the bezelled
// well) is not part of this file.
// Threads: pure builders; each path is the caller's.

#include "helvick/geometry/RectFunctions.hpp"

#include "appkit/BezierPath.hpp"

#include "fnd/Geometry.hpp"

namespace NSBezierPathRoundedRect {

/// The corner kinds of addCurvedCorner (0 to 5; others use the zero point).
using CurvedCornerKind = int;

void appendBezierPathWithRoundedRect(appkit::BezierPath& path, const fnd::Rect& rect, double radius);
fnd::Ref<appkit::BezierPath> bezierPathWithRoundedRect(const fnd::Rect& rect, double radius);
/// One arc of the radius at the corner, straight lines elsewhere; a path
/// holding only a close for any other corner code.
fnd::Ref<appkit::BezierPath> bezierPathWithSingleRoundedCorner(const fnd::Rect& rect, double radius, RectPoint corner);
/// Half circles at both ends, their centres `endCapInset` in from the ends;
/// an inset beyond half the height narrows the rectangle by the excess.
fnd::Ref<appkit::BezierPath> bezierPathWithRoundCaps(const fnd::Rect& rect, double endCapInset);
/// A rounded outline with a tab cut out at its top right by `tailInset`.
fnd::Ref<appkit::BezierPath> bezierPathForStackTray(const fnd::Rect& rect, double radius, fnd::Size tailInset);
/// Moves (starting) or draws a line to the kind's start point, then an arc
/// from the corner point towards the kind's end point with the radius.
void addCurvedCorner(appkit::BezierPath& path, fnd::Point corner, bool starting, CurvedCornerKind kind, double radius, bool flipped);
/// Kinds 0 to 3 at the four corners of a flipped rectangle, then a close.
void addRoundedCornerRect(appkit::BezierPath& path, const fnd::Rect& rect, double radius);

} // namespace NSBezierPathRoundedRect
