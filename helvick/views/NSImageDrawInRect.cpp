// Images placed, stretched, tiled and in three parts.

#include "helvick/views/NSImageDrawInRect.hpp"

#include "helvick/geometry/RectPrimitives.hpp"

#include "appkit/GraphicsContext.hpp"

namespace NSImageDrawInRect {

namespace {

// Draws images into rectangles of the current graphics context: whole, aligned, stretched, tiled
// or as two caps with a middle. The short forms fill in flip, height, operation and opacity and
// end in a few core functions, which skip images without area. For flipped drawing FlipScope
// mirrors the context while the target's y is mirrored too, so the image stands upright at the
// place asked for. Operation and opacity defaults differ between the short forms, so one cannot be
// swapped for another unchecked.
double contextAlpha()
{
    appkit::GraphicsContext* context = appkit::GraphicsContext::currentContext();
    return context ? context->graphicsPort().getAlpha() : 1.0;
}

bool drawable(const appkit::Image& image)
{
    // The callers test this before drawing; in tileInRect a zero size would also keep the loops
    // from advancing.
    return image.size().width > 0 && image.size().height > 0;
}

fnd::Rect imageRect(const appkit::Image& image)
{
    return fnd::Rect { {}, image.size() };
}

// Saves the port's state and flips it about `height` for the scope's drawing.
class FlipScope {
public:
    // Holds a context only when flipping is asked for and one is current; otherwise constructor
    // and destructor both do nothing, which keeps save and restore paired.
    FlipScope(bool flipped, int height)
        : context_(flipped ? appkit::GraphicsContext::currentContext() : nullptr)
    {
        if (!context_)
            return;
        cg::Context& port = context_->graphicsPort();
        port.saveGState();
        // Translation first, then scaling: together they send y to height − y. In the other order
        // the translation would itself be mirrored.
        port.translateCTM(0, height);
        port.scaleCTM(1, -1);
    }
    ~FlipScope()
    {
        if (context_)
            context_->graphicsPort().restoreGState();
    }
    // A copy would restore the graphics state a second time for a single save.
    FlipScope(const FlipScope&) = delete;
    FlipScope& operator=(const FlipScope&) = delete;

private:
    appkit::GraphicsContext* context_;
};

fnd::Rect flippedRect(fnd::Rect rect, bool flipped, int height)
{
    // With height 100, a rectangle at y 10 and 20 high moves to 100 − 30 = 70; the mirrored
    // context then puts its edges 70 and 90 at 30 and 10, the range asked for. The height cancels
    // out as long as FlipScope gets the same value.
    if (flipped)
        rect.origin.y = height - (rect.origin.y + rect.size.height);
    return rect;
}

void drawWhole(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation, double fraction)
{
    // Has to live until the draw is done, since its destructor undoes the mirroring.
    FlipScope flip(flipped, height);
    image.drawInRect(flippedRect(rect, flipped, height), imageRect(image), operation, fraction);
}

} // namespace

// The cast cuts the fraction, so 100.9 gives 100. Flipped drawing uses the value twice with
// opposite effect, so the cut does not move the image.
int boundsHeight(const appkit::View& view) { return int(view.bounds().size.height); }
int frameHeight(const appkit::View& view) { return int(view.frame().size.height); }

void drawInRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation)
{
    if (drawable(image))
        drawWhole(image, rect, flipped, height, operation, contextAlpha());
}

void drawInsideRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation)
{
    drawInRect(image, rect, flipped, height, operation);
}

void stretchInRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation, double opacity)
{
    if (!drawable(image))
        return;
    // The flag ends up off whatever it was before, so a caller that wants it on has to set it
    // again afterwards.
    image.setScalesWhenResized(true);
    // The opacity multiplies the context's alpha: 0.5 in a context at 0.5 draws at 0.25.
    drawWhole(image, rect, flipped, height, operation, contextAlpha() * opacity);
    image.setScalesWhenResized(false);
}

void tileInRect(appkit::Image& image, const fnd::Rect& rect, bool flipped, int height, int operation)
{
    // An empty image would make no progress through the rectangle.
    if (!drawable(image))
        return;
    const double alpha = contextAlpha();
    const double w = image.size().width, h = image.size().height;
    const double right = NSMaxX(rect), top = NSMaxY(rect);
    // Rows go up from the rectangle's smallest y. A height of 25 with an image 10 high gives rows
    // of 10, 10 and 5; an empty rectangle gives none.
    for (double rowY = rect.origin.y; rowY < top;) {
        double rowTop = rowY + h;
        double rowHeight = h;
        if (rowTop > top) {
            rowHeight = top - rowY;
            // Pulled back to the edge so that the mirrored y below fits the shortened row, and so
            // that the loop ends after it.
            rowTop = top;
        }
        FlipScope flip(flipped, height);
        // The same mirroring as in flippedRect, with rowTop standing for y plus height.
        const double drawY = flipped ? height - rowTop : rowY;
        for (double columnX = rect.origin.x; columnX < right;) {
            const double tileWidth = columnX + w > right ? right - columnX : w;
            // Source and target have the same size, so a cut tile is cropped and not squeezed.
            image.drawInRect(fnd::makeRect(columnX, drawY, tileWidth, rowHeight), fnd::makeRect(0, 0, tileWidth, rowHeight),
                operation, alpha);
            columnX += tileWidth;
        }
        rowY = rowTop;
    }
}

fnd::Rect drawingRectAligned(const appkit::Image& image, const fnd::Rect& rect, RectPoint alignment)
{
    // The same point code on both sides lays matching points on each other: a 20 by 10 image at
    // the top right of a 100 by 50 rectangle at the origin lands at x 80, y 40.
    return NSRectAlignWithRect(imageRect(image), alignment, rect, alignment);
}

void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, bool flipped, int height,
    int operation, double fraction)
{
    // The fraction is passed on as given; the context's alpha is not multiplied in.
    if (drawable(image))
        drawWhole(image, drawingRectAligned(image, rect, alignment), flipped, height, operation, fraction);
}

// Passes a full opacity of 1.0, so contextAlpha is not asked on this path.
void drawInRect(appkit::Image& image, const fnd::Rect& rect) { drawInRect(image, rect, 1.0); }

void drawInRect(appkit::Image& image, const fnd::Rect& rect, double opacity)
{
    // Source-atop paints only where the destination already has coverage, so over a transparent
    // background nothing shows.
    if (drawable(image))
        image.drawInRect(rect, imageRect(image), NSCompositeSourceAtop, opacity);
}

void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment)
{
    // The height of 0 is harmless because it goes unread when flipped is false.
    drawInRectAligned(image, rect, alignment, false, 0, NSCompositeSourceAtop, 1.0);
}

void drawInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view)
{
    drawInRect(image, rect, view, NSCompositeSourceOver);
}

void drawInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation)
{
    // Takes the frame's height where most view forms take the bounds'.
    drawInRect(image, rect, view.isFlipped(), frameHeight(view), operation);
}

void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, const appkit::View& view)
{
    drawInRectAligned(image, rect, alignment, view, NSCompositeSourceOver, 1.0);
}

void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, const appkit::View& view,
    int operation)
{
    drawInRectAligned(image, rect, alignment, view, operation, 1.0);
}

void drawInRectAligned(appkit::Image& image, const fnd::Rect& rect, RectPoint alignment, const appkit::View& view,
    int operation, double fraction)
{
    drawInRectAligned(image, rect, alignment, view.isFlipped(), boundsHeight(view), operation, fraction);
}

void drawInsideRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view)
{
    drawInsideRect(image, rect, view, NSCompositeSourceAtop);
}

void drawInsideRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation)
{
    drawInsideRect(image, rect, view.isFlipped(), boundsHeight(view), operation);
}

void stretchInRect(appkit::Image& image, const fnd::Rect& rect)
{
    stretchInRect(image, rect, false, 0, NSCompositeSourceAtop, 1.0);
}

void stretchInRect(appkit::Image& image, const fnd::Rect& rect, double opacity)
{
    // Composites source-over, while the form without an opacity uses source-atop, so passing 1.0
    // here is not the same as leaving it out.
    stretchInRect(image, rect, false, 0, NSCompositeSourceOver, opacity);
}

void stretchInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view)
{
    stretchInRect(image, rect, view, NSCompositeSourceAtop);
}

void stretchInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation)
{
    stretchInRect(image, rect, view.isFlipped(), boundsHeight(view), operation, 1.0);
}

void tileInRect(appkit::Image& image, const fnd::Rect& rect)
{
    tileInRect(image, rect, false, 0, NSCompositeSourceAtop);
}

void tileInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view)
{
    tileInRect(image, rect, view, NSCompositeSourceAtop);
}

void tileInRect(appkit::Image& image, const fnd::Rect& rect, const appkit::View& view, int operation)
{
    tileInRect(image, rect, view.isFlipped(), boundsHeight(view), operation);
}

void drawLeftMiddleRight(appkit::Image* left, appkit::Image* middle, appkit::Image* right, const fnd::Rect& frame,
    bool flipped, int height, int operation, bool tile)
{
    // A missing piece becomes an empty rectangle, so a missing cap has no width and the middle
    // reaches the frame's edge on that side.
    auto sizeOf = [](const appkit::Image* image) { return image ? fnd::Rect { {}, image->size() } : fnd::Rect {}; };
    const fnd::Rect leftRect = NSRectAlignWithRect(sizeOf(left), RectPointTopLeft, frame, RectPointTopLeft);
    const fnd::Rect placedMiddle = NSRectAlignWithRect(sizeOf(middle), RectPointTopCenter, frame, RectPointTopCenter);
    const fnd::Rect rightRect = NSRectAlignWithRect(sizeOf(right), RectPointTopRight, frame, RectPointTopRight);
    // The placed middle gives only y and height; its x range is what the caps leave. In a frame
    // 100 wide at x 0, caps of 10 and 15 leave a middle at x 10, 75 wide, while caps of 60 and 50
    // give −10.
    const fnd::Rect middleRect = fnd::makeRect(
        NSMaxX(leftRect), placedMiddle.origin.y, NSMinX(rightRect) - NSMaxX(leftRect), placedMiddle.size.height);
    if (left)
        drawInRect(*left, leftRect, flipped, height, operation);
    if (middle && middleRect.size.width > 0) { // caps wider than the frame leave no middle
        if (tile)
            tileInRect(*middle, middleRect, flipped, height, operation);
        else
            stretchInRect(*middle, middleRect, flipped, height, operation, 1.0);
    }
    if (right)
        drawInRect(*right, rightRect, flipped, height, operation);
}

void drawLeftMiddleRight(appkit::Image* left, appkit::Image* middle, appkit::Image* right, const fnd::Rect& frame,
    const appkit::View& view, int operation, bool tile)
{
    drawLeftMiddleRight(left, middle, right, frame, view.isFlipped(), frameHeight(view), operation, tile);
}

} // namespace NSImageDrawInRect
