#pragma once
// GraphicsUtilities' drawing half and the diagnostic marks: a context rotated
// for drawing a frame by a quarter turn, an X across a rectangle, crosshairs,
// crop marks, and the reset of a context's transform. Everything draws into
// the calling thread's current kit graphics context (nothing without one).
// Threads: the thread that owns the current graphics context.

#include "appkit/Color.hpp"

#include "cg/Context.hpp"
#include "fnd/Geometry.hpp"

namespace GraphicsUtilities {

/// contextRotatedByDegrees:adjustedFrame:. Null, with the frame untouched,
/// for 0 (after adding 360 to a negative angle) or without a current context.
/// Otherwise the current context's port, its state saved, rotated by −degrees
/// and translated so that the frame, now (0, 0) with its size adjusted for
/// the rotation, lands where the unrotated frame was (also for 360 and other
/// whole turns). Other angles are not translated. The caller draws, then
/// restores the port's state.
cg::Context* contextRotatedByDegrees(int degrees, fnd::Rect* frame);

} // namespace GraphicsUtilities

/// Strokes the top-left to bottom-right diagonal, then that one again with the
/// other diagonal (one path stroked twice), in the colour.
void DrawXInRect(const fnd::Rect& rect, const appkit::Color& color);
/// Two rectangles in the current fill colour, `length` long, 1 thick, centred
/// on the point's axis lines.
void DrawCrosshairAtPoint(fnd::Point point, double length);
void DrawCrosshairAtPointWithThickness(fnd::Point point, double length, double thickness);
/// Lines across the rectangle through its centre rounded to whole units.
void DrawCrosshairInRectWithThickness(const fnd::Rect& rect, double thickness);
void DrawCrosshairInRect(const fnd::Rect& rect);
/// Eight marks, `length` long and `gap` away from the corners, stroked in the colour.
void DrawCropMarksForRect(const fnd::Rect& rect, double length, double gap, const appkit::Color& color);
/// Undoes a transform made of scales and translations: afterwards the
/// context's transform is the identity. Other transforms are only partly undone.
void ResetCGContextCTMToIdentity(cg::Context& context);
