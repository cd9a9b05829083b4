// The kit's column browser and browser cell.

#include "bantek/Browser.hpp"

#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Fonts.hpp"

#include <cmath>

// Draws the rows and column lines of the kit's browser. The browser installs the kit's cell class
// when it is constructed; a cell then paints its highlight first and its name over it, with
// attributes built afresh from its current state. The drawing helpers read everything from the
// cell passed to them, not from their own object, so they can draw for a platform cell as well.
APPKIT_DEFINE_CLASS(bantek::NSProBrowserCell, "NSProBrowserCell", nullptr)
APPKIT_DEFINE_CLASS(bantek::NSProBrowser, "NSProBrowser", nullptr)

namespace bantek {

fnd::Ref<fnd::Dictionary> NSProBrowserCell::proTextAttributes(const appkit::Cell& cell)
{
    auto attributes = fnd::Dictionary::createMutable();
    // The cell's own font wins; the kit's list font only fills the gap.
    fnd::Ref<appkit::Font> font = cell.font() ? cell.font() : NSProFont::listFont();
    attributes->setObject(fnd::Value(font), fnd::Value(appkit::NSFontAttributeName));
    fnd::Ref<appkit::Color> colour = cell.isEnabled() ? NSProColor::controlTextColor() : NSProColor::disabledControlTextColor();
    attributes->setObject(fnd::Value(colour), fnd::Value(appkit::NSForegroundColorAttributeName));
    auto style = appkit::MutableParagraphStyle::create();
    style->setAlignment(cell.alignment());
    style->setLineBreakMode(appkit::NSLineBreakByTruncatingMiddle);
    attributes->setObject(fnd::Value(fnd::Ref<appkit::ParagraphStyle>(style)), fnd::Value(appkit::NSParagraphStyleAttributeName));
    return attributes;
}

void NSProBrowserCell::drawCellBackground(const appkit::Cell& cell, const fnd::Rect& frame, appkit::View&)
{
    // A row counts as selected when it is highlighted or its state is on; otherwise whatever lies
    // behind it stays visible.
    if (!cell.isHighlighted() && cell.state() != appkit::NSOnState)
        return;
    if (fnd::Ref<appkit::Color> colour = NSProColor::colorNamed("controlHighlightColor")) {
        colour->setFill();
        appkit::NSRectFill(frame);
    }
}

void NSProBrowserCell::drawInteriorOfCell(const appkit::Cell& cell, const fnd::Rect& frame, appkit::View& view,
    fnd::Size textAdjustment, bool drawBackground)
{
    // The background has to come first, or it would cover the name.
    if (drawBackground)
        drawCellBackground(cell, frame, view);
    const fnd::Ref<fnd::Dictionary> attributes = proTextAttributes(cell);
    // The name is drawn as text only, truncated in the middle to the frame's width.
    const fnd::String shown = cell.stringValue();
    const double textHeight = appkit::sizeWithAttributes(shown, attributes).height;
    // Rounding down keeps the offset whole: a 14-point text in a 17-point row starts floor(1.5) =
    // 1 point in.
    const double y = frame.origin.y + std::floor((frame.size.height - textHeight) / 2) + textAdjustment.height;
    // Two points are left free on each side, so a frame 100 wide gives 96 for text and one 3 wide
    // gives 0, which draws nothing. The adjustment moves the text without narrowing it.
    const fnd::Rect text = fnd::makeRect(frame.origin.x + 2 + textAdjustment.width, y,
        std::max(0.0, frame.size.width - 4), std::min(frame.size.height, textHeight));
    if (text.size.width > 0)
        appkit::drawInRectWithAttributes(shown, text, attributes);
}

void NSProBrowserCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    drawInteriorOfCell(*this, frame, view, { 0, 0 }, true);
}

NSProBrowser::NSProBrowser() { setCellClass(NSProBrowserCell::staticClass()); }

void NSProBrowser::drawRect(const fnd::Rect& dirtyRect)
{
    NSProColor::controlBackgroundColor()->setFill();
    appkit::NSRectFill(dirtyRect);
    NSProColor::separatorColor()->setFill();
    // Counting from 1 puts each line on the last point of its column: with columns 100 wide, at x
    // = 99, 199 and so on.
    for (long c = 1; c <= numberOfColumns(); ++c)
        appkit::NSRectFill(fnd::makeRect(double(c) * columnWidth() - 1, 0, 1, frame().size.height));
}

} // namespace bantek
