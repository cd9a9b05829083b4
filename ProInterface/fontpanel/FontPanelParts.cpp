// The font panel's split view, lists, preview box and image pop-ups.

#include "ProInterface/fontpanel/FontPanelParts.hpp"

#include "ProInterface/fontpanel/NSProFontPanel.hpp"
#include "appkit/Application.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/PrivateFunctions.hpp"
#include "appkit/Window.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Theme.hpp"

// Draws and drives the views the panel is built from, and leaves the drag rules to the panel. A
// list finds its panel through its window: it asks for the drag mask there, and when a drag ends
// it asks the panel to remove the item named on the drag pasteboard and plays the animation only
// if that worked. The split view holds a plain panel pointer instead, which the panel's set-up
// fills in. The pop-up cell draws nothing but an image and enters the view tree by taking a nib
// button's place.
APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanelSplitView, "NSProFontPanelSplitView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanelTableView, "NSProFontPanelTableView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanelPreviewBackground, "NSProFontPanelPreviewBackground", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProFontPanelImagePopUpButtonCell, "NSProFontPanelImagePopUpButtonCell", nullptr)

namespace tenebrel {
namespace {
size_t& animationsShown()
{
    static size_t count = 0; // main thread only
    return count;
}
void animationEnded(void*) { ++animationsShown(); }

// Null when the list sits in another window, such as the sizes sheet, which is a plain panel; such
// a list offers no drag operation and removes nothing.
NSProFontPanel* fontPanelOf(const appkit::View& view) { return dynamic_cast<NSProFontPanel*>(view.window()); }
} // namespace

// Split view.

bool NSProFontPanelSplitView::initWithFrame(const fnd::Rect& frame)
{
    if (!NSProSplitView::initWithFrame(frame))
        return false;
    setDividerThickness(kDividerThickness);
    return true;
}

fnd::Ref<appkit::Image> NSProFontPanelSplitView::grabberImage() const
{
    // Until set-up has filled in the panel pointer, the view counts as being in the regular mode
    // and asks for the grabber.
    if (panel && panel->inMiniMode && !panel->inPreview)
        return nullptr;
    auto facet = bantek::NSProSystemTheme::facetWithElement(32, 63, &bantek::NSProSystemTheme::systemTheme());
    return facet ? facet->imageForState(0) : nullptr;
}

void NSProFontPanelSplitView::drawRect(const fnd::Rect& dirtyRect)
{
    const fnd::Rect b = bounds();
    // The fill begins where the first subview ends: at 100 in a view 400 high with a first subview
    // of 100. It must come before the kit's drawing, which it would otherwise cover.
    const double first = subviews().empty() ? 0 : subviews().front()->frame().size.height;
    bantek::NSProColor::windowBackgroundColor()->setFill();
    appkit::NSRectFill(appkit::NSIntersectionRect(dirtyRect, fnd::makeRect(0, first, b.size.width, b.size.height - first)));
    NSProSplitView::drawRect(dirtyRect);
}

// Lists.

void NSProFontPanelTableView::mouseDown(appkit::Event& event)
{
    if (event.type() != appkit::NSLeftMouseDown && event.type() != appkit::NSLeftMouseUp)
        return; // a right (or other) button does nothing here
    // The delegate is asked with no column and row 0, so the answer holds for the list as a whole,
    // not for the clicked row.
    if (event.clickCount() > 1 && tableDelegate() && tableDelegate()->shouldEditTableColumn(*this, nullptr, 0))
        if (appkit::Window* w = window())
            w->makeKeyWindow();
    NSProTableView::mouseDown(event);
}

void NSProFontPanelTableView::keyDown(appkit::Event& event)
{
    // Rows and action are noted before the kit handles the key. An arrow key at the end of the
    // list leaves the rows equal, so nothing is sent.
    const fnd::IndexSet before = selectedRowIndexes();
    const fnd::Selector act = action();
    NSProTableView::keyDown(event);
    if (!act.name().empty() && !(selectedRowIndexes() == before))
        sendAction(act, target());
}

fnd::Ref<appkit::Color> NSProFontPanelTableView::backgroundColor() const { return bantek::NSProColor::controlBackgroundColor(); }

uint32_t NSProFontPanelTableView::draggingSourceOperationMaskForLocal(bool)
{
    NSProFontPanel* panel = fontPanelOf(*this);
    return panel ? panel->draggingSourceOperationMaskForTableView(*this) : 0;
}

void NSProFontPanelTableView::draggedImage(appkit::Image* image, fnd::Point endedAt, uint32_t operation)
{
    NSProTableView::draggedImage(image, endedAt, operation);
    NSProFontPanel* panel = fontPanelOf(*this);
    if (!panel)
        return;
    // Operation 0 means that no destination took the drop. Inside the panel's frame the item then
    // stays; outside, the panel is asked to remove it. A delete is passed on wherever it ended,
    // but shows no animation if a destination took it, as droppedOutside is then false.
    const bool droppedOutside = operation == 0 && !appkit::NSPointInRect(endedAt, panel->frame());
    if (operation != appkit::kFontPanelDragDelete && !droppedOutside)
        return;
    fnd::Ref<appkit::Pasteboard> drag = appkit::Pasteboard::pasteboardWithName(appkit::NSDragPboard);
    if (drag && panel->removeItemForTableView(*this, *drag, operation) && droppedOutside)
        appkit::NSShowAnimationEffect(0, endedAt, {}, &animationEnded, nullptr);
}

size_t NSProFontPanelTableView::disappearingAnimationsShown() { return animationsShown(); }

// Preview box.

bool NSProFontPanelPreviewBackground::initWithFrame(const fnd::Rect& frame)
{
    if (!NSProBox::initWithFrame(frame))
        return false;
    setBorderType(appkit::NSNoBorder);
    setTitlePosition(appkit::NSNoTitle);
    setContentViewMargins({ 2, 2 });
    return true;
}

void NSProFontPanelPreviewBackground::drawRect(const fnd::Rect&)
{
    const fnd::Rect b = bounds();
    bantek::NSProColor::controlBackgroundColor()->setFill();
    // The whole bounds are filled first; the two one-point lines at y 0 and y 1 go on top.
    appkit::NSRectFill(b);
    bantek::NSProColor::colorNamed("fontPanelOuterSeparatorColor")->setFill();
    appkit::NSRectFillUsingOperation(fnd::makeRect(0, 0, b.size.width, 1), 2);
    bantek::NSProColor::separatorColor()->setFill();
    appkit::NSRectFillUsingOperation(fnd::makeRect(0, 1, b.size.width, 1), 2);
}

// Image pop-ups.

appkit::PopUpButton* NSProFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(appkit::Button& nibButton,
    fnd::Ref<appkit::Menu> menu, fnd::Object* target, fnd::Selector action, fnd::Point popUpOffsets)
{
    appkit::View* superview = nibButton.superview();
    if (!superview)
        return nullptr;
    auto popUp = appkit::ClassPosing::allocate<bantek::NSProPopUpButton>();
    auto cell = appkit::ClassPosing::allocate<NSProFontPanelImagePopUpButtonCell>();
    // A failure returns before the nib button is touched, so the caller still has a working
    // button.
    if (!popUp || !popUp->initWithFrame(nibButton.frame()) || !cell || !cell->initTextCell(fnd::String()))
        return nullptr;
    cell->setPullsDown(true);
    cell->setCellImage(nibButton.image());
    if (nibButton.buttonCell())
        cell->setCellAlternateImage(nibButton.buttonCell()->alternateImage());
    cell->setPopUpOffsets(popUpOffsets);
    // The cell goes in before the menu, target and action, since AppKit keeps these in a pop-up
    // button's cell and a later cell would bring its own.
    popUp->setCell(cell);
    if (menu)
        popUp->setMenu(std::move(menu));
    popUp->setToolTip(nibButton.toolTip());
    popUp->setTarget(target);
    popUp->setAction(action);
    // Leaving the superview can drop the last reference to the nib button, so it is held until the
    // swap is done. The pointer returned is not an owning one: the superview keeps the pop-up.
    fnd::Ref<appkit::View> keep = fnd::Ref<appkit::View>::retain(&nibButton);
    superview->replaceSubview(nibButton, popUp);
    return popUp.get();
}

fnd::Rect NSProFontPanelImagePopUpButtonCell::menuRectForBounds(const fnd::Rect& bounds) const
{
    // With the offsets (-1, 0) that the panel passes for its action button, bounds at x 10 give a
    // menu rectangle at x 9.
    return fnd::makeRect(bounds.origin.x + offsets_.x, bounds.origin.y + offsets_.y, bounds.size.width, bounds.size.height);
}

void NSProFontPanelImagePopUpButtonCell::drawWithFrame(const fnd::Rect& frame, appkit::View& view) { drawInteriorWithFrame(frame, view); }

void NSProFontPanelImagePopUpButtonCell::drawInteriorWithFrame(const fnd::Rect& frame, appkit::View& view)
{
    // Without an alternate image the normal one serves for the highlighted state too.
    const fnd::Ref<appkit::Image>& shown = isHighlighted() && alternateImage_ ? alternateImage_ : image_;
    if (!shown)
        return;
    // The image is drawn from its lower left corner. In a flipped view that is the frame's far y:
    // a frame at y 10 with height 20 gives 30.
    const fnd::Point at = view.isFlipped() ? fnd::Point { frame.origin.x, frame.origin.y + frame.size.height } : frame.origin;
    shown->drawAtPoint(at, fnd::Rect {}, 2, 1);
}

} // namespace tenebrel
