#pragma once
// NSImage(DrawInRect): an image placed, stretched or tiled in a rectangle of
// the current graphics context, in flipped or unflipped views, and
// three-part images (left cap, middle, right cap).
// - Unless a method takes a fraction or an opacity, images draw with the
//   current context's alpha.
// - Flipped drawing (flipped YES): the state is saved, the context
//   translated by (0, height) and scaled by (1, −1), the image drawn into the
//   rectangle with y replaced by height − (y + rectangle height), and the
//   state restored. Height is unused when flipped is NO.
// - View forms take flipped from the view and height from its bounds (or
//   its frame where a method says so), truncated to an integer.
// - Alignment is a rectangle point code (1 top left … 9 bottom right, top the
//   larger y): the image keeps its size, its point of that code on the
//   rectangle's point of the same code.
// - An image of zero width or height draws nothing.
// Threads: the thread drawing with the current graphics context.

#include "helvick/geometry/RectFunctions.hpp"

#include "appkit/Image.hpp"
#include "appkit/View.hpp"

#include "fnd/Geometry.hpp"

namespace NSImageDrawInRect {

/// The platform's compositing operations the short forms use.
inline constexpr int NSCompositeSourceOver = 2;
inline constexpr int NSCompositeSourceAtop = 5;

// The core methods.
void drawInRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation);
void drawInsideRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation);
/// Scaled into the rectangle at the context alpha × opacity; the image
/// scales when resized during the draw and not after it.
void stretchInRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation, double opacity);
/// The image repeated at its size from the rectangle's lower left; the last
/// column and row are cut, showing the image's lower left part.
void tileInRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation);
void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, bool flipped, int height,
    int operation, double fraction);
/// Where drawInRectAligned draws.
fnd::Rect drawingRectAligned(const appkit::Image& image, const fnd::Rect& rect, RectPoint alignment);

// The forwarding forms.
void drawInRect(appkit::Image& image, const fnd::Rect& rect);
void drawInRect(appkit::Image& image, const fnd::Rect& rect, double opacity);
void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment);
void drawInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view);
void drawInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation);
void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, const appkit::View& view);
void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, const appkit::View& view,
    int operation);
void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, const appkit::View& view,
    int operation, double fraction);
void drawInsideRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view);
void drawInsideRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation);
void stretchInRect(appkit::Image& image, const fnd::Rect& rect);
void stretchInRect(appkit::Image& image, const fnd::Rect& rect, double opacity);
void stretchInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view);
void stretchInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation);
void tileInRect(appkit::Image& image, const fnd::Rect& rect);
void tileInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view);
void tileInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation);

// Three-part images; a null piece draws nothing and takes no room. Each
// piece keeps its own size, aligned to the frame's top: the left cap at the
// top left, the right cap at the top right, the middle between them
// (stretched, or tiled with `tile`).
void drawLeftMiddleRight(appkit::Image* left, appkit::Image* middle, appkit::Image* right, const fnd::Rect& frame,
    bool flipped, int height, int operation, bool tile = false);
/// Flipped from the view, height from its frame.
void drawLeftMiddleRight(appkit::Image* left, appkit::Image* middle, appkit::Image* right, const fnd::Rect& frame,
    const appkit::View& view, int operation, bool tile = false);

/// The view's height from its bounds or frame, truncated.
int boundsHeight(const appkit::View& view);
int frameHeight(const appkit::View& view);

} // namespace NSImageDrawInRect
