// Item viewer labels: the label view and its pop-up label cell.

#include "appkit/ToolbarView.hpp"

#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"

// Draws a toolbar item's label and lets it act as a pop-up. The view hands drawing and clicks to
// its cell, and the cell draws a title it stores itself, not the selected menu entry. That title
// is set by initTextCell, so the cell has to be initialized through it before it is measured or
// drawn. A click opens the menu at the frame's origin and selects the entry chosen there.
APPKIT_DEFINE_CLASS(appkit::ToolbarItemViewerLabelCellPopUpCell, "_NSToolbarItemViewerLabelCellPopUpCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarItemViewerLabelView, "_NSToolbarItemViewerLabelView", nullptr)

namespace appkit {

bool ToolbarItemViewerLabelCellPopUpCell::initTextCell(const fnd::String& text)
{
    if (!PopUpButtonCell::initTextCell(text))
        return false;
    // Kept beside the base cell's own text, so that selecting a menu entry leaves the drawn label
    // as it was.
    realTitle_ = text;
    setBordered(false);
    setAlignment(NSCenterTextAlignment);
    return true;
}

long ToolbarItemViewerLabelCellPopUpCell::popUpButtonCellPerformClickWithFrame(const fnd::Rect& frame, View& view)
{
    // -1 means nothing was opened. A negative result from the menu is passed on the same way, and
    // the selection then stays unchanged.
    if (!menu() || menu()->numberOfItems() == 0)
        return -1;
    const long chosen = menu()->popUp(&view, frame.origin);
    if (chosen >= 0)
        selectItemAtIndex(chosen);
    return chosen;
}

void ToolbarItemViewerLabelCellPopUpCell::performClickWithFrame(const fnd::Rect& frame, View& view)
{
    popUpButtonCellPerformClickWithFrame(frame, view);
}

void ToolbarItemViewerLabelCellPopUpCell::drawRealTitleWithFrame(const fnd::Rect& frame, View&)
{
    auto style = MutableParagraphStyle::create();
    style->setAlignment(NSCenterTextAlignment);
    // A label wider than its frame is cut at the end with an ellipsis rather than wrapped.
    style->setLineBreakMode(NSLineBreakByTruncatingTail);
    const auto attributes = fnd::Dictionary::create({
        { fnd::Value(NSFontAttributeName), fnd::Value(font()) },
        { fnd::Value(NSForegroundColorAttributeName),
            fnd::Value(isEnabled() ? Color::controlTextColor() : Color::disabledControlTextColor()) },
        { fnd::Value(NSParagraphStyleAttributeName), fnd::Value(fnd::Ref<ParagraphStyle>(style)) },
    });
    drawInRectWithAttributes(realTitle_, frame, attributes);
}

void ToolbarItemViewerLabelCellPopUpCell::drawInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    drawRealTitleWithFrame(frame, view);
}

fnd::Size ToolbarItemViewerLabelCellPopUpCell::cellSizeForBounds(const fnd::Rect&) const
{
    const auto attributes = fnd::Dictionary::create({ { fnd::Value(NSFontAttributeName), fnd::Value(font()) } });
    const fnd::Size size = sizeWithAttributes(realTitle_, attributes);
    // Rounded up so that a frame of this size holds the whole text: 40.2 by 12.6 becomes 41 by 13.
    return { std::ceil(size.width), std::ceil(size.height) };
}

void ToolbarItemViewerLabelCellPopUpCell::copyInto(Cell& into) const
{
    PopUpButtonCell::copyInto(into);
    // The cast is unchecked, so the target must itself be a cell of this class.
    static_cast<ToolbarItemViewerLabelCellPopUpCell&>(into).realTitle_ = realTitle_;
}

bool ToolbarItemViewerLabelView::initWithFrameText(const fnd::Rect& frame, const fnd::String& text)
{
    if (!initWithFrame(frame))
        return false;
    auto cell = ClassPosing::allocate<ToolbarItemViewerLabelCellPopUpCell>();
    // On failure the view keeps no cell, and the caller has to drop it.
    if (!cell || !cell->initTextCell(text))
        return false;
    cell_ = std::move(cell);
    return true;
}

void ToolbarItemViewerLabelView::setCell(fnd::Ref<ToolbarItemViewerLabelCellPopUpCell> cell)
{
    // A null cell is allowed: drawing and clicks then do nothing.
    cell_ = std::move(cell);
    setNeedsDisplay(true);
}

void ToolbarItemViewerLabelView::drawRect(const fnd::Rect&)
{
    if (cell_)
        cell_->drawWithFrame(bounds(), *this);
}

void ToolbarItemViewerLabelView::mouseDown(Event&)
{
    if (cell_)
        cell_->performClickWithFrame(bounds(), *this);
}

} // namespace appkit
