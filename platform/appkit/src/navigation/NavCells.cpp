// The navigation lists' cells: browser, outline name and date, sidebar,
// preview buttons, icons.

#include "appkit/NavViews.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"

#include <cmath>
#include <ctime>

// Draws and sets up the cells that show file nodes in the navigation lists, and registers their
// classes under their NS names. The browser and icon cells are given a node, keep a reference to
// it and take its display name as their object value. The browser cell leaves drawing to its base
// class, while the icon cell paints its icon, label colour and centred name itself. Copying a cell
// carries the node along, so a copy shows the same file.
APPKIT_DEFINE_CLASS(appkit::NavBrowserCell, "NSNavBrowserCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavOutlineCell, "NSNavOutlineCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavOutlineDateCell, "NSNavOutlineDateCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavCell, "NSNavCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavSimpleButtonCell, "NSNavSimpleButtonCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavPreviewButtonCell, "NSNavPreviewButtonCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavIconViewCell, "NSNavIconViewCell", nullptr)

namespace appkit {

// Fills a pill over the whole rect, or for a selected row a smaller shape inset by 5 on each side.
// A 100 by 16 rect gives a pill with radius 8; a selected 16 by 16 rect gives a circle 6 across.
// Nothing is drawn when the label has no colour or the rect is empty.
void NSNavDrawSingleLineLabelColor(NavNode& node, bool selected, bool flipped, bool enabled, const fnd::Rect& rect)
{
    (void)flipped; // both shapes are symmetric
    fnd::Ref<Color> colour = node.labelPatternColorForLabelIndex(node.labelIndex());
    if (!colour || rect.size.width <= 0 || rect.size.height <= 0)
        return;
    fnd::Ref<BezierPath> shape;
    if (selected) {
        const fnd::Rect dot = NSInsetRect(rect, 5, 5);
        shape = BezierPath::bezierPathWithRoundedRect(dot, dot.size.width / 2, dot.size.height / 2);
    } else {
        const double radius = rect.size.height / 2;
        shape = BezierPath::bezierPathWithRoundedRect(rect, radius, radius);
    }
    // The saved state keeps this fill colour from leaking into whatever the caller draws next.
    GraphicsContext::saveGraphicsState();
    (enabled ? colour : colour->colorWithAlphaComponent(colour->alphaComponent() / 2))->setFill();
    shape->fill();
    GraphicsContext::restoreGraphicsState();
}

void NavBrowserCell::setNode(fnd::Ref<NavNode> node)
{
    node_ = std::move(node);
    // The name is the cell's text value only: never a format or a resource name.
    setObjectValue(node_ ? fnd::Value(node_->displayName()) : fnd::Value());
    // Only a directory leads on to another column, so a file and a cell without a node are both
    // leaves.
    setLeaf(!node_ || !node_->isDirectory());
}

fnd::Size NavBrowserCell::labelSizeForBounds(const fnd::Rect& bounds) const
{
    fnd::Size text = sizeWithAttributes(stringValue(), textAttributes());
    // Only the width is capped at the bounds; the height stays that of the text, even in a lower
    // row.
    return { std::min(text.width, bounds.size.width), text.height };
}

fnd::Rect NavBrowserCell::titleRectForBounds(const fnd::Rect& frame) const
{
    // The title starts after the inset, the icon and a gap of 3. With an inset of 2 and an icon 16
    // wide, left is 21: a frame 100 wide leaves 79 for the title, and one 10 wide leaves 0 instead
    // of a negative width.
    const double left = iconBorderInset() + iconSize().width + 3;
    return fnd::makeRect(frame.origin.x + left, frame.origin.y, std::max(0.0, frame.size.width - left), frame.size.height);
}

fnd::Ref<Color> NavBrowserCell::highlightColorWithFrame(const fnd::Rect&, View& view) const
{
    return highlightColorInView(view);
}

void NavBrowserCell::drawInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    if (preview_)
        drawPreviewInteriorWithFrame(frame, view);
    else
        drawNormalInteriorWithFrame(frame, view);
}

void NavBrowserCell::drawNormalInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    BrowserCell::drawInteriorWithFrame(frame, view);
}

void NavBrowserCell::drawPreviewInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    BrowserCell::drawInteriorWithFrame(frame, view);
}

fnd::Ref<Cell> NavBrowserCell::getInfoButtonCell()
{
    // Callers must expect null: a cell outside preview mode has no such button, and the allocation
    // may not yield a Cell.
    if (!preview_)
        return nullptr;
    auto cell = fnd::dynamicRefCast<Cell>(ClassPosing::allocate(NavPreviewButtonCell::staticClass()));
    if (cell)
        cell->initTextCell(fnd::String("Get Info"));
    return cell;
}

fnd::Ref<Cell> NavBrowserCell::logonButtonCell()
{
    if (!preview_)
        return nullptr;
    auto cell = fnd::dynamicRefCast<Cell>(ClassPosing::allocate(NavPreviewButtonCell::staticClass()));
    if (cell)
        cell->initTextCell(fnd::String("Connect"));
    return cell;
}

void NavBrowserCell::copyInto(Cell& into) const
{
    BrowserCell::copyInto(into);
    // The base class copies its part first; these fields follow only if the target is of this
    // kind. The node is shared, not duplicated.
    if (auto* cell = dynamic_cast<NavBrowserCell*>(&into)) {
        cell->node_ = node_;
        cell->nbcFlags_ = nbcFlags_;
        cell->fauxDisabled_ = fauxDisabled_;
        cell->preview_ = preview_;
    }
}

bool NavCell::initTextCell(const fnd::String& text)
{
    if (!TextFieldCell::initTextCell(text))
        return false;
    setEditable(false);
    setBezeled(false);
    setDrawsBackground(false);
    return true;
}

bool NavOutlineDateCell::initTextCell(const fnd::String& text)
{
    if (!TextFieldCell::initTextCell(text))
        return false;
    setEditable(false);
    setBezeled(false);
    setDrawsBackground(false);
    return true;
}

double NavOutlineDateCell::minimumWidth() const
{
    // The sample has the same shape as the date pattern in stringValue, so the two must change
    // together. The width is rounded up and padded by 6: 95.2 becomes 102.
    return std::ceil(sizeWithAttributes(fnd::String("0000-00-00 00:00"), textAttributes()).width) + 6;
}

fnd::String NavOutlineDateCell::stringValue() const
{
    const fnd::Value& value = objectValue();
    // A number is taken as seconds since 1970 and shown in local time, so 0 reads 1970-01-01 00:00
    // in UTC. Other values keep the inherited text, and a failed conversion gives an empty string.
    if (!value.isNumber())
        return TextFieldCell::stringValue();
    const std::time_t seconds = std::time_t(value.doubleValue());
    std::tm local {};
    char text[32] = "";
    if (localtime_r(&seconds, &local))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return fnd::String(text);
}

NavButtonState NavSimpleButtonCell::currentButtonState() const
{
    return { state(), isEnabled(), isHighlighted(), rollover_ };
}

void NavIconViewCell::setNode(fnd::Ref<NavNode> node)
{
    node_ = std::move(node);
    setObjectValue(node_ ? fnd::Value(node_->displayName()) : fnd::Value());
}

fnd::Ref<Font> NavIconViewCell::displayFont() const { return Font::systemFontOfSize(11); }

fnd::Ref<Color> NavIconViewCell::textColor() const { return Color::controlTextColor(); }

fnd::Rect NavIconViewCell::textRectForFrame(const fnd::Rect& frame) const
{
    // The name strip must stay clear of the icon that drawInteriorWithFrame places: the icon
    // covers 6 to 46 along y, and the strip runs from 50 to 66.
    return fnd::makeRect(frame.origin.x + 2, frame.origin.y + 50, std::max(0.0, frame.size.width - 4), 16);
}

void NavIconViewCell::drawSelectionAroundTextRect(const fnd::Rect& rect)
{
    Color::selectedTextBackgroundColor()->setFill();
    NSRectFill(rect);
}

void NavIconViewCell::drawInteriorWithFrame(const fnd::Rect& frame, View&)
{
    // Icon (or its dashed placeholder) centred in the upper part, the name below.
    const fnd::Rect icon = fnd::makeRect(std::floor(frame.origin.x + (frame.size.width - 40) / 2), frame.origin.y + 6, 40, 40);
    if (fnd::Ref<Image> image = node_ ? node_->copyIcon() : nullptr) {
        image->drawInRect(icon, fnd::Rect {}, 2, isEnabled() ? 1.0 : 0.5);
    } else {
        Color::grayColor()->setStroke();
        // The half point inset centres the 1 wide line inside the icon's edge, so the stroke does
        // not spill out of the square.
        auto path = BezierPath::bezierPathWithRect(NSInsetRect(icon, 0.5, 0.5));
        path->setLineDash({ 1, 1 }, 0.5);
        path->setLineWidth(1);
        path->stroke();
    }
    const fnd::Rect text = textRectForFrame(frame);
    // Selection takes the place of the label colour, as both fill the same strip. Either one is
    // painted before the name, which would otherwise be covered.
    if (state() == NSOnState || isHighlighted()) {
        drawSelectionAroundTextRect(text);
    } else if (fnd::Ref<Color> label = node_ && node_->labelIndex() != 0 ? node_->labelPatternColorForLabelIndex(node_->labelIndex()) : nullptr) {
        label->setFill();
        BezierPath::bezierPathWithRoundedRect(text, text.size.height / 2, text.size.height / 2)->fill();
    }
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value::retain(displayFont().get()), fnd::String(NSFontAttributeName));
    attributes->setObject(fnd::Value::retain(textColor().get()), fnd::String(NSForegroundColorAttributeName));
    const fnd::String name = stringValue();
    const double width = sizeWithAttributes(name, attributes).width;
    // Centres the name in the strip: 96 wide with a name 50 wide gives an offset of 23. A name
    // wider than the strip starts at its left edge rather than to the left of it.
    drawAtPointWithAttributes(name, { text.origin.x + std::max(0.0, std::floor((text.size.width - width) / 2)), text.origin.y }, attributes);
}

void NavIconViewCell::copyInto(Cell& into) const
{
    Cell::copyInto(into);
    if (auto* cell = dynamic_cast<NavIconViewCell*>(&into))
        cell->node_ = node_;
}

} // namespace appkit
