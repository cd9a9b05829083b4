// Views: drawing the tree, focus, caching into bitmap reps.

#include "appkit/BitmapImageRep.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/View.hpp"
#include "cg/Context.hpp"

#include <cmath>

namespace appkit {
namespace {

// A flipped view's y axis runs downward, which would mirror glyphs too; a y scale of -1 in the
// text matrix turns them upright again.
fnd::AffineRecord viewTextMatrix(bool flipped) { return flipped ? fnd::affineMakeScale(1, -1) : fnd::AffineRecord {}; }

} // namespace

// The port must already be in this view's coordinates when this is called, and dirty is given in
// them too. The view draws itself before its subviews, so a later sibling lands on top of an
// earlier one.
void View::drawTree(GraphicsContext& context, const fnd::Rect& dirty)
{
    if (hidden_)
        return;
    const fnd::Rect visible = NSIntersectionRect(bounds_, dirty);
    if (NSIsEmptyRect(visible))
        return;
    cg::Context& port = context.graphicsPort();
    port.saveGState();
    port.clipToRect(visible);
    const bool wasFlipped = context.isFlipped();
    context.setFlipped(isFlipped());
    port.setTextMatrix(viewTextMatrix(isFlipped()));
    // This inner save keeps clips, colours and transforms set by the view's own drawing from
    // reaching its subviews.
    port.saveGState();
    drawRectWithFocus(visible);
    port.restoreGState();
    // The loop runs over a copy, so drawing code that adds or removes subviews does not disturb
    // the iteration.
    const auto subviews = subviews_;
    for (const auto& sub : subviews) {
        if (sub->hidden_)
            continue;
        const fnd::AffineRecord toSuper = sub->transformToSuperview();
        // The inverse carries the visible rectangle into the child's coordinates: for a child
        // merely offset by (10, 20), (0, 0, 100, 100) becomes (-10, -20, 100, 100). A transform
        // with no inverse flattens the child to no area, so it is skipped.
        const auto fromSuper = fnd::affineInverted(toSuper);
        if (!fromSuper)
            continue;
        port.saveGState();
        port.concatCTM(toSuper);
        sub->drawTree(context, fnd::affineTransformRect(*fromSuper, visible));
        port.restoreGState();
        context.setFlipped(isFlipped());
    }
    context.setFlipped(wasFlipped);
    port.restoreGState();
}

// Focus does not nest: a second lock fails and changes nothing. Each call that returns true needs
// one unlockFocus, which pops the saved graphics state and makes the former context current again.
bool View::lockFocus()
{
    if (!host_ || focus_)
        return false;
    auto context = GraphicsContext::graphicsContextWithGraphicsPort(
        fnd::Ref<cg::Context>::retain(&host_->backingStore()), isFlipped());
    if (!context)
        return false;
    context->setBackingScale(host_->backingScaleFactor());
    cg::Context& port = context->graphicsPort();
    GraphicsContext* current = GraphicsContext::currentContext();
    focusPrevious_ = current ? fnd::Ref<GraphicsContext>::retain(current) : nullptr;
    port.saveGState();
    // The transform must come before the clip, because visibleRect is in the view's own
    // coordinates.
    port.concatCTM(transformToBase());
    port.clipToRect(visibleRect());
    port.setTextMatrix(viewTextMatrix(isFlipped()));
    focus_ = context;
    GraphicsContext::setCurrentContext(context.get());
    return true;
}

void View::unlockFocus()
{
    if (!focus_)
        return;
    focus_->graphicsPort().restoreGState();
    focus_ = nullptr;
    GraphicsContext::setCurrentContext(focusPrevious_.get());
    focusPrevious_ = nullptr;
}

fnd::Ref<BitmapImageRep> View::bitmapImageRepForCachingDisplayInRect(const fnd::Rect& rect) const
{
    if (NSIsEmptyRect(rect) || !std::isfinite(rect.size.width) || !std::isfinite(rect.size.height))
        return nullptr;
    const double scale = host_ ? host_->backingScaleFactor() : 1;
    // Rounding up keeps a partly covered last pixel: a width of 10.5 at scale 1.5 is 15.75, so 16
    // pixels. The limits are tested before the casts to long.
    const double w = std::ceil(rect.size.width * scale), h = std::ceil(rect.size.height * scale);
    if (w > double(INT32_MAX) || h > double(INT32_MAX))
        return nullptr;
    auto rep = BitmapImageRep::initWithBitmapDataPlanes(nullptr, long(w), long(h), 8, 4, true, false,
        NSCalibratedRGBColorSpace, 0, 32);
    if (rep)
        rep->setSize(rect.size);
    return rep;
}

void View::cacheDisplayInRect(const fnd::Rect& rect, BitmapImageRep& rep)
{
    if (NSIsEmptyRect(rect))
        return;
    auto context = GraphicsContext::graphicsContextWithBitmapImageRep(rep);
    if (!context)
        return;
    // The scale comes from the rep, not from the host, so a rep of another density is still
    // filled: 200 pixels for a width of 100 gives 2.
    const double sx = double(rep.pixelsWide()) / rect.size.width, sy = double(rep.pixelsHigh()) / rect.size.height;
    context->setBackingScale(sx);
    detail::FocusScope scope(context.get());
    cg::Context& port = context->graphicsPort();
    // The clear comes before the scaling because its rectangle is in pixels.
    port.clearRect(fnd::makeRect(0, 0, double(rep.pixelsWide()), double(rep.pixelsHigh())));
    // In the flipped case below, a rect with y 10 and height 50 sends y 10 to 50, the top, and y
    // 60 to 0.
    port.scaleCTM(sx, sy);
    // The view's rectangle onto the rep, y up; a flipped view's top row is the rep's top row.
    if (isFlipped())
        port.concatCTM({ 1, 0, 0, -1, -rect.origin.x, rect.origin.y + rect.size.height });
    else
        port.concatCTM({ 1, 0, 0, 1, -rect.origin.x, -rect.origin.y });
    drawTree(*context, rect);
}

} // namespace appkit
