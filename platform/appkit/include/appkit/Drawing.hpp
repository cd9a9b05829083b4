#pragma once
// The kit's rectangle drawing functions, in the current graphics context's
// fill colour (nothing without a current context). NSRectFill and the frame
// functions copy (compositing operation 1), as on the platform; the
// "UsingOperation" forms take the operation. Frames are drawn inside the
// rectangle. Rectangles are in the current user space.
// Threads: the calling thread's current context.

#include "fnd/Geometry.hpp"

#include <cstddef>

namespace appkit {

void NSRectFill(const fnd::Rect& rect);
void NSRectFillUsingOperation(const fnd::Rect& rect, int operation);
void NSRectFillList(const fnd::Rect* rects, size_t count);
void NSRectFillListUsingOperation(const fnd::Rect* rects, size_t count, int operation);
void NSFrameRect(const fnd::Rect& rect);
void NSFrameRectWithWidth(const fnd::Rect& rect, double width);
void NSFrameRectWithWidthUsingOperation(const fnd::Rect& rect, double width, int operation);
/// Fills with white.
void NSEraseRect(const fnd::Rect& rect);

} // namespace appkit
