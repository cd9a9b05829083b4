#pragma once
// Rectangle handles and hit areas, for direct manipulation of a crop or
// selection frame: the hit bands and corner squares around a rectangle,
// which band, handle or side a pointer is over, and the rectangle that
// results from dragging a handle or dragging out a selection, optionally
// held to an aspect ratio (width / height). y grows upward.
// The handle size hs is the side of a corner square and the thickness of a
// band; with `inside` the regions lie within the rectangle's edges, else
// they straddle them, reaching floor(hs / 3) outside.
// Threads: pure functions.

#include "helvick/geometry/RectFunctions.hpp"

/// A hit region of a rectangle.
using RectArea = int;
inline constexpr RectArea RectAreaNone = 0;
inline constexpr RectArea RectAreaTopLeft = 1;
inline constexpr RectArea RectAreaTopRight = 2;
inline constexpr RectArea RectAreaBottomLeft = 3;
inline constexpr RectArea RectAreaBottomRight = 4;
inline constexpr RectArea RectAreaLeft = 5;
inline constexpr RectArea RectAreaTop = 6;
inline constexpr RectArea RectAreaRight = 7;
inline constexpr RectArea RectAreaBottom = 8;
inline constexpr RectArea RectAreaInside = 9;

/// The matching rectangle point; 0 for anything else.
RectPoint NSRectAreaToRectPoint(RectArea area);
/// The inverse; 0 for anything else.
RectArea NSRectPointToRectArea(RectPoint point);
/// The outer bounds of every hit region.
fnd::Rect NSRectBoundsForAreas(bool inside, double handleSize, const fnd::Rect& rect);
/// The hit rectangle of one area; the zero rectangle for an unknown area.
fnd::Rect NSRectBoundsForAreaType(RectArea area, bool inside, double handleSize, const fnd::Rect& rect);
/// The first area, 1 to 9, containing the point: corners win over bands,
/// bands over the inside; 0 when none.
RectArea NSRectClosestArea(fnd::Point point, bool inside, double handleSize, const fnd::Rect& rect);
/// The first rectangle point, 1 to 9, whose handle cell (the handle size
/// centred on it) contains the point; 0 when none.
RectPoint NSRectClosestPoint(fnd::Point point, fnd::Size handleSize, const fnd::Rect& rect);
/// 1 near the left side, 2 near the right side (within fraction × width), else 0.
int NSRectClosestSide(fnd::Point point, double fraction, const fnd::Rect& rect);
/// The rectangle after dragging the handle to the point (for handle 5 the
/// point is a size change); negative sizes from dragging past the opposite
/// edge stay negative. An aspect above 0 holds the ratio.
fnd::Rect NSRectGrowAtHit(const fnd::Rect& rect, RectPoint handle, fnd::Point point, double aspect);
/// A selection from the rectangle's origin to the point, not normalised.
fnd::Rect NSRectGrowSelection(const fnd::Rect& rect, fnd::Point point, double aspect);
