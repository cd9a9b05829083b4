// Rectangle drawing functions over the current context.

#include "appkit/Drawing.hpp"

#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"

#include "PatternFill.hpp"

namespace appkit {
namespace {

// Fills, frames and erases rectangles in the current context. The fill and frame functions end in
// one helper, which paints the context's pattern if it has one and otherwise fills with the port's
// colour under the requested compositing operation. Empty rectangles are skipped, and without a
// current context nothing is drawn. Erasing goes to the port directly, so a fill pattern does not
// affect it.
void drawingFill(const fnd::Rect* rects, size_t count, int operation)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context || !rects)
        return;
    if (detail::fillsWithPattern(*context)) {
        for (size_t i = 0; i < count; ++i)
            if (!NSIsEmptyRect(rects[i]))
                detail::fillRectWithPattern(*context, rects[i], operation);
        // The port's operation needs no restoring on this path, since the pattern fill sets it
        // inside its own saved state.
        return;
    }
    cg::Context& port = context->graphicsPort();
    // Only the operation is changed, so it is put back by hand instead of saving the whole
    // graphics state.
    const int previous = port.compositeOperation();
    port.setCompositeOperation(operation);
    for (size_t i = 0; i < count; ++i)
        if (!NSIsEmptyRect(rects[i]))
            port.fillRect(rects[i]);
    port.setCompositeOperation(previous);
}

} // namespace

// Copy replaces the destination, alpha included, so a translucent colour is not blended with what
// lies beneath.
void NSRectFill(const fnd::Rect& rect) { drawingFill(&rect, 1, cg::kCGCompositeCopy); }

void NSRectFillUsingOperation(const fnd::Rect& rect, int operation) { drawingFill(&rect, 1, operation); }

void NSRectFillList(const fnd::Rect* rects, size_t count) { drawingFill(rects, count, cg::kCGCompositeCopy); }

void NSRectFillListUsingOperation(const fnd::Rect* rects, size_t count, int operation)
{
    drawingFill(rects, count, operation);
}

void NSFrameRect(const fnd::Rect& rect) { NSFrameRectWithWidthUsingOperation(rect, 1, cg::kCGCompositeCopy); }

void NSFrameRectWithWidth(const fnd::Rect& rect, double width)
{
    NSFrameRectWithWidthUsingOperation(rect, width, cg::kCGCompositeCopy);
}

void NSFrameRectWithWidthUsingOperation(const fnd::Rect& rect, double width, int operation)
{
    // Written as a negated comparison so that a NaN width is turned away along with zero and
    // negative ones.
    if (NSIsEmptyRect(rect) || !(width > 0))
        return;
    // Four edges inside the rectangle: bottom and top whole, the sides between them.
    const double w = std::min(width, rect.size.width / 2), h = std::min(width, rect.size.height / 2);
    // The edges do not overlap, so a blending operation does not hit the corners twice. In a 10 by
    // 4 rectangle with width 3, h is limited to 2 and the sides get height 4 - 2 * 2 = 0, which
    // drawingFill skips.
    const fnd::Rect edges[4] = {
        fnd::makeRect(NSMinX(rect), NSMinY(rect), NSWidth(rect), h),
        fnd::makeRect(NSMinX(rect), NSMaxY(rect) - h, NSWidth(rect), h),
        fnd::makeRect(NSMinX(rect), NSMinY(rect) + h, w, NSHeight(rect) - 2 * h),
        fnd::makeRect(NSMaxX(rect) - w, NSMinY(rect) + h, w, NSHeight(rect) - 2 * h),
    };
    drawingFill(edges, 4, operation);
}

void NSEraseRect(const fnd::Rect& rect)
{
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!context)
        return;
    cg::Context& port = context->graphicsPort();
    // The white colour and the copy operation last only until the restore, so the caller's fill
    // colour survives.
    port.saveGState();
    port.setRGBFillColor(1, 1, 1, 1);
    port.setCompositeOperation(cg::kCGCompositeCopy);
    if (!NSIsEmptyRect(rect))
        port.fillRect(rect);
    port.restoreGState();
}

} // namespace appkit
