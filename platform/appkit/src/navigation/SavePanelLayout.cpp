// SavePanel: the tiling functions and the platform's own configuration and
// vertical layout (which a restyled panel overrides).

#include "appkit/SavePanel.hpp"

#include "appkit/Geometry.hpp"

#include <cmath>

namespace appkit {
namespace {

// The platform look's spacing (points).
constexpr double kMargin = 20, kSpacing = 8, kButtonGap = 12, kButtonY = 12;
constexpr double kAccessoryPadding = 8;

// A missing view counts as hidden, so the layout needs no separate null test.
bool shown(const View* view) { return view && !view->isHidden(); }

} // namespace

// Places the view below top and returns the height it used up, gap included, for the caller to
// subtract. With top 274, distance 8 and a height of 17, the view goes to y 249 and 25 is
// returned, so the next top is 249. A hidden view returns 0 and leaves no gap behind.
double NSNavTileAsTopView(View* view, double top, double distance)
{
    if (!shown(view))
        return 0;
    const fnd::Rect frame = view->frame();
    view->setFrameOrigin({ frame.origin.x, top - distance - frame.size.height });
    return distance + frame.size.height;
}

bool NSNavResizeWindowLeavingTopCenterFixed(Window& window, fnd::Size contentSize)
{
    const fnd::Rect old = window.contentRect();
    if (old.size.width == contentSize.width && old.size.height == contentSize.height)
        return false;
    // Half the change in width goes to each side, and the top edge stays put. Content of 520 by
    // 274 at (100, 300) has its top at 574; at a new height of 200 it moves to y 374 with x
    // unchanged.
    const fnd::Rect content = fnd::makeRect(old.origin.x + (old.size.width - contentSize.width) / 2,
        NSMaxY(old) - contentSize.height, contentSize.width, contentSize.height);
    // The sizes so far are for the content, but setFrame takes the outer frame, so the rectangle
    // is converted first.
    window.setFrame(Window::frameRectForContentRect(content, window.styleMask()), true);
    return true;
}

void NSNavResizeViewHeightLeavingTopFixed(View* view, double height)
{
    if (!view)
        return;
    const fnd::Rect frame = view->frame();
    // With y growing upwards, a new height has to move the origin to hold the top: a view at y 242
    // and 17 high has its top at 259, so at 34 high it moves to y 225.
    view->setFrame(fnd::makeRect(frame.origin.x, NSMaxY(frame) - height, frame.size.width, height));
}

// Half of what the margins and the gap leave, so that two equal buttons fit side by side: a width
// of 520 gives (520 - 40 - 12) / 2 = 234. On a very narrow panel the minimum width wins.
double SavePanel::maxButtonWidth() const
{
    return std::max(minButtonWidth(), (frameView_->bounds().size.width - 2 * kMargin - kButtonGap) / 2);
}

// The default gap is the same for any pair. An override can tell pairs apart; the layout passes
// null as the first view for the panel's top edge.
double SavePanel::verticalDistance(View*, View*) const { return kSpacing; }

void SavePanel::configureButtons()
{
    if (!okButton_ || !cancelButton_)
        return;
    const double height = okButton_->frame().size.height;
    const fnd::Rect bounds = fnd::makeRect(0, 0, maxButtonWidth(), height);
    double width = minButtonWidth();
    // Both buttons get the width of the wider title, rounded up so that text is not cut and then
    // limited to the maximum. In a 520 wide panel, a width of 90 puts OK at x 410 and Cancel at x
    // 308, 12 points apart.
    for (Button* button : { okButton_.get(), cancelButton_.get() })
        if (button->cell())
            width = std::max(width, std::ceil(button->cell()->cellSizeForBounds(bounds).width));
    width = std::min(width, maxButtonWidth());
    const double W = frameView_->bounds().size.width;
    okButton_->setFrame(fnd::makeRect(W - kMargin - width, kButtonY, width, height));
    cancelButton_->setFrame(fnd::makeRect(W - kMargin - width - kButtonGap - width, kButtonY, width, height));
}

void SavePanel::configureMessageView()
{
    if (!messageTextField_)
        return;
    const bool empty = messageTextField_->stringValue().isEmpty();
    messageTextField_->setHidden(empty);
    if (empty) {
        // Also shrinks the hidden field to zero height, holding its top edge.
        NSNavResizeViewHeightLeavingTopFixed(messageTextField_.get(), 0);
        return;
    }
    const fnd::Rect frame = messageTextField_->frame();
    messageTextField_->sizeToFit();
    const double height = messageTextField_->frame().size.height;
    // sizeToFit may change the width and origin too, and only its height is wanted. The old frame
    // is put back first, then the height is applied from the top down.
    messageTextField_->setFrame(frame);
    NSNavResizeViewHeightLeavingTopFixed(messageTextField_.get(), height);
}

void SavePanel::configureSavePane()
{
    if (savePane_)
        savePane_->setHidden(!saveMode_);
    if (hideExtensionButton_)
        hideExtensionButton_->setHidden(!saveMode_);
    layoutSavePane();
}

void SavePanel::configureAccessoryView()
{
    if (!accessoryViewContainer_)
        return;
    accessoryViewContainer_->setHidden(!accessory_);
    // Padding goes above and below, so an accessory 40 high gets a container of 56.
    const double height = accessory_ ? accessory_->frame().size.height + 2 * kAccessoryPadding : 0;
    NSNavResizeViewHeightLeavingTopFixed(accessoryViewContainer_.get(), height);
    if (accessory_ && accessoryViewContainer_->contentView()) {
        View& content = *accessoryViewContainer_->contentView();
        // The content view has to match the resized container before its width is used to centre
        // the accessory.
        content.setFrame(accessoryViewContainer_->bounds());
        const fnd::Size size = accessory_->frame().size;
        accessory_->setFrameOrigin({ std::floor((content.bounds().size.width - size.width) / 2), kAccessoryPadding });
    }
}

void SavePanel::layoutSavePane()
{
    // Each row centred: the label right of the centre line's left part, the control after it.
    for (View* row : { savePaneTopPartsContainer_.get(), directoryPopUpContainer_.get() }) {
        if (!row)
            continue;
        // Relies on the order in which initContentView adds the parts. A row with fewer than two
        // is left as it is.
        const auto& parts = row->subviews();
        if (parts.size() < 2)
            continue;
        View& label = *parts[0];
        View& control = *parts[1];
        const double H = row->bounds().size.height;
        // The control is centred and the others hang on it. In a row 520 wide, a 250 wide control
        // starts at x 135, a 70 wide label at 61 and the third part at 389.
        const double x = std::floor((row->bounds().size.width - control.frame().size.width) / 2);
        control.setFrameOrigin({ x, std::floor((H - control.frame().size.height) / 2) });
        label.setFrameOrigin({ x - 4 - label.frame().size.width, std::floor((H - label.frame().size.height) / 2) });
        if (parts.size() > 2)
            parts[2]->setFrameOrigin({ NSMaxX(control.frame()) + 4, std::floor((H - parts[2]->frame().size.height) / 2) });
    }
    if (savePane_)
        savePane_->setNeedsDisplay(true);
}

// Adds up the parts that stay visible without the navigation view, each with one gap. A bottom
// strip of 52 and a save pane of 64, with no message or accessory, give 8 + 52 + 8 + 64 = 132. The
// width stays as it is.
fnd::Size SavePanel::collapsedContentSize() const
{
    double height = kSpacing + bottomControlsContainer_->frame().size.height;
    if (shown(messageTextField_.get()))
        height += kSpacing + messageTextField_->frame().size.height;
    if (shown(savePane_.get()))
        height += kSpacing + savePane_->frame().size.height;
    if (accessory_)
        height += kSpacing + accessoryViewContainer_->frame().size.height;
    return { frameView_->bounds().size.width, height };
}

void SavePanel::layoutViewsVerticallyAndResize()
{
    // An open panel shows the navigation view whatever expanded_ says.
    const bool showsNavView = expanded_ || !saveMode_;
    if (showsNavView) {
        NSNavResizeWindowLeavingTopCenterFixed(*this, fetchExpandedFrameSize());
        if (navViewContainer_)
            navViewContainer_->setContentView(navView_);
    } else {
        NSNavResizeWindowLeavingTopCenterFixed(*this, collapsedContentSize());
        if (navViewContainer_)
            navViewContainer_->setContentView(nullptr);
    }
    // Read only after the window has been resized, since the tiling below must use the new height.
    const double H = frameView_->bounds().size.height;
    double top = H;
    top -= NSNavTileAsTopView(messageTextField_.get(), top, verticalDistance(nullptr, messageTextField_.get()));
    top -= NSNavTileAsTopView(savePane_.get(), top, verticalDistance(messageTextField_.get(), savePane_.get()));
    // From here the stack grows upwards from the bottom controls, while top has come down from
    // above. The navigation view gets what is left between the two.
    double bottom = NSMaxY(bottomControlsContainer_->frame());
    if (accessory_ && accessoryViewContainer_) {
        const fnd::Rect frame = accessoryViewContainer_->frame();
        accessoryViewContainer_->setFrameOrigin({ frame.origin.x, bottom + kSpacing });
        bottom += kSpacing + frame.size.height;
    }
    if (navViewContainer_) {
        navViewContainer_->setHidden(!showsNavView);
        if (showsNavView) {
            const double gap = kSpacing;
            // With H at 274, a save pane of 64 and neither message nor accessory, top is 202 and
            // bottom is 52, so the container sits at y 60 and is 134 high. The lower limit of zero
            // guards against a panel too small for its parts.
            navViewContainer_->setFrame(fnd::makeRect(0, bottom + kSpacing, frameView_->bounds().size.width,
                std::max(0.0, top - gap - bottom - kSpacing)));
        }
    }
    // The line shows only in a collapsed panel without an accessory.
    if (separator_)
        separator_->setHidden(showsNavView || accessory_);
    // The resize may have changed the width of the rows, so they are centred again.
    layoutSavePane();
    content_->setNeedsDisplay(true);
}

} // namespace appkit
