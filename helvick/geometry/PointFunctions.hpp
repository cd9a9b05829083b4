#pragma once
// The exported point functions: interpolation and easing, transforms,
// moving away from an anchor, quarter turns within a size, angles, random
// points, mapping between frames and segment crossing. Geometry is
// fnd::Point, Size and Rect in doubles, y growing upward.
// Threads: pure functions, except NSPointRandom, which draws from the
// process-wide random sequence (helvick/geometry/RandomSequence.hpp).

#include "fnd/Geometry.hpp"

/// a − (a − b)·t per coordinate, t clamped to [0, 1].
fnd::Point NSPointInterpolate(fnd::Point a, fnd::Point b, double t);
/// The same with t eased by (sin(t·π − π/2) + 1) / 2.
fnd::Point NSPointEaseInterpolate(fnd::Point a, fnd::Point b, double t);
/// Eased, then bent by sin(t·π)·bend: along x when a.x equals b.x, else along y.
fnd::Point NSPointEaseInterpolateBend(fnd::Point a, fnd::Point b, double t, double bend);
/// The point transformed by the record.
fnd::Point NSPointTransform(fnd::Point p, const fnd::AffineRecord& transform);
/// Each coordinate moved by the distance away from the anchor's (equal
/// coordinates move in the positive direction).
fnd::Point NSPointMoveAwayFromAnchor(fnd::Point p, fnd::Point anchor, fnd::Point distance);
/// The point turned by q quarter turns within a size (q reduced to 0…3;
/// −1 counts as 3); odd turns swap the size in place.
fnd::Point NSPointRotateByQuartersWithSize(fnd::Point p, fnd::Size* size, int quarters);
/// The vector's angle in radians: 0 for (0, 0); [0, 2π) off the y axis,
/// π/2 straight up and −π/2 straight down.
double NSPointAngle(fnd::Point vector);
/// x then y drawn as low + (high − low)·r, r in [0, 1).
fnd::Point NSPointRandom(double low, double high);
/// The point mapped from one frame into another; no guard for a zero size.
fnd::Point NSPointMapToRect(fnd::Point p, const fnd::Rect& from, const fnd::Rect& to);
/// YES when the closed segments a1–a2 and b1–b2 cross (end points count);
/// parallel segments never do. `out` (may be null) gets the crossing point.
bool NSPointIntersection(fnd::Point a1, fnd::Point a2, fnd::Point b1, fnd::Point b2, fnd::Point* out);
