// The colour panel's well, resize dimple and swatch strip in the dark look.

#include "ProInterface/colorpanel/ColorPanelParts.hpp"

#include "ProInterface/colorpanel/NSProColorPanel.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/Image.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Drawing.hpp"
#include "bantek/Theme.hpp"

// Draws the colour panel's list-style bezels and swatch cells, and keeps a resize handle centred
// under the view it is attached to. The well and the swatch strip share one bezel helper based on
// the system theme. The strip paints all its cells in drawRect, while drawColor and highlightColor
// repaint single cells directly under a focus lock. The highlight index is kept between calls so
// that the previous cell can be restored.
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPanelColorWell, "NSProColorPanelColorWell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorPanelResizeDimple, "NSProColorPanelResizeDimple", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProColorSwatch, "NSProColorSwatch", nullptr)

namespace tenebrel {

void DrawListBoxBezel(appkit::View&, const fnd::Rect& rect)
{
    // When the theme has no such facet, no bezel is drawn and the caller carries on.
    if (auto facet = bantek::NSProSystemTheme::facetWithElement(kListBoxBezelElement, 0, &bantek::NSProSystemTheme::systemTheme()))
        facet->drawInFrame(rect, 1.0, false);
}

void NSProColorPanelColorWell::drawBorderInRect(const fnd::Rect& rect) { DrawListBoxBezel(*this, rect); }

void NSProColorPanelColorWell::drawRect(const fnd::Rect& dirtyRect)
{
    // The ground is filled before the base class draws, otherwise it would cover the well.
    bantek::NSProColor::controlBackgroundColor()->setFill();
    appkit::NSRectFill(dirtyRect);
    ColorPanelColorWell::drawRect(dirtyRect);
}

fnd::Ref<appkit::Image> NSProColorPanelResizeDimple::grabberImage() const
{
    auto facet = bantek::NSProSystemTheme::facetWithElement(kGrabberElement, kGrabberPart, &bantek::NSProSystemTheme::systemTheme());
    return facet ? facet->imageForState(0) : nullptr;
}

void NSProColorPanelResizeDimple::attachedViewsFrameDidChange(fnd::Object*)
{
    if (!attachedToView)
        return;
    const fnd::Rect a = attachedToView->frame();
    const fnd::Size s = frame().size;
    // Centres the handle and leaves 2 points between the views: for a view at x = 10, 100 wide, a
    // 20 by 6 handle goes to x = 50, 8 below the view's origin.
    setFrameOrigin({ a.origin.x + (a.size.width - s.width) / 2, a.origin.y - (s.height + 2) });
}

NSProColorSwatch::CellRects NSProColorSwatch::cellRects(double x, double y, double width)
{
    CellRects r;
    r.cut = x + kPitch >= width - 2;
    // A cut cell stops 2 points short of the right edge: at x = 88 in a width of 100, c is 8, and
    // both ground and colour end at 98. An uncut cell shows a 1 point white border around its
    // colour.
    const double c = r.cut ? width - x - 4 : 12;
    r.ground = fnd::makeRect(x + 2, y - 2, c, 12);
    r.colour = fnd::makeRect(x + 3, y - 1, r.cut ? c - 1 : 10, 10);
    return r;
}

void NSProColorSwatch::drawRect(const fnd::Rect&)
{
    const fnd::Rect b = bounds();
    DrawListBoxBezel(*this, b);
    for (double x = 0; x < b.size.width - 4; x += kPitch) {
        for (double y = b.size.height - 12; y > -9; y -= kPitch) {
            // Probes a point inside the cell to find its colour, so drawing uses the same mapping
            // from points to indexes as indexFromPoint's other callers.
            const long index = indexFromPoint({ x + 5, y + 5 });
            if (index == kNoCell)
                continue;
            const CellRects cell = cellRects(x, y, b.size.width);
            appkit::Color::whiteColor()->setFill();
            appkit::NSRectFill(cell.ground);
            appkit::NXDrawSwatchAt(*colors[size_t(index)], cell.colour);
        }
    }
    // Drawn after all cells, so that none of them paints over the ring.
    if (isShowingKeyboardFocus() && focusedColor >= 0) {
        const fnd::Point o = cellOrigin(focusedColor);
        bantek::NSProStartNormalFocusRing(0, 0);
        appkit::NSRectFill(fnd::makeRect(o.x + 1, o.y + 1, 14, 14));
        bantek::NSProEndFocusRing(0);
    }
}

bool NSProColorSwatch::drawColor(long index, bool)
{
    // The size is cast before 1 is subtracted, so an empty list gives -1 and refuses every index;
    // ten entries allow 0 to 8. lockFocus comes last, so no refusal leaves the focus locked.
    if (index < 0 || index >= long(colors.size()) - 1 || !window() || !lockFocus())
        return false;
    appkit::GraphicsContext::saveGraphicsState();
    // Cells are drawn here at full size, and the clip trims them at the strip's edges to protect
    // the bezel.
    appkit::BezierPath::bezierPathWithRect(appkit::NSInsetRect(bounds(), 2, 2))->addClip();
    const fnd::Point o = cellOrigin(index);
    appkit::Color::whiteColor()->setFill();
    appkit::NSRectFill(fnd::makeRect(o.x + 2, o.y + 2, 12, 12));
    appkit::NXDrawSwatchAt(*colors[size_t(index)], fnd::makeRect(o.x + 3, o.y + 3, 10, 10));
    appkit::GraphicsContext::restoreGraphicsState();
    unlockFocus();
    return true;
}

void NSProColorSwatch::highlightColor(long index)
{
    const bool canDraw = window() && lockFocus();
    if (canDraw) {
        appkit::GraphicsContext::saveGraphicsState();
        appkit::BezierPath::bezierPathWithRect(appkit::NSInsetRect(bounds(), 2, 2))->addClip();
        auto drawCell = [&](long i, const fnd::Ref<appkit::Color>& ground) {
            if (i < 0 || i >= long(colors.size()) - 1)
                return;
            const fnd::Point o = cellOrigin(i);
            bantek::NSProColor::colorNamed("bezelFillColor")->setFill();
            // Repaints a 14 point square first, wiping the border around the 12 point ground.
            appkit::NSRectFill(fnd::makeRect(o.x + 1, o.y + 1, 14, 14));
            ground->setFill();
            appkit::NSRectFill(fnd::makeRect(o.x + 2, o.y + 2, 12, 12));
            appkit::NXDrawSwatchAt(*colors[size_t(i)], fnd::makeRect(o.x + 3, o.y + 3, 10, 10));
        };
        // The old cell is restored before the new one is drawn, so choosing the same index again
        // still ends highlighted.
        if (currentHighlight != kNoCell)
            drawCell(currentHighlight, appkit::Color::whiteColor());
        if (index != kNoCell)
            drawCell(index, appkit::Color::selectedTextBackgroundColor()); // the platform's selected control colour
        appkit::GraphicsContext::restoreGraphicsState();
        unlockFocus();
    }
    // Stored even when nothing could be drawn, so the next call knows which cell to restore.
    currentHighlight = index;
}

} // namespace tenebrel
