// NSProSavePanel: buttons, message, save pane, accessory view and the
// vertical layout.

#include "ProInterface/savepanel/NSProSavePanel.hpp"


#include "ProInterface/savepanel/SavePanelContainers.hpp"
#include "appkit/Geometry.hpp"
#include "bantek/Controls.hpp"

#include <cmath>

namespace tenebrel {

using namespace savepanel;

namespace {

// A null view counts as not shown, so callers can pass an unset outlet without a check of their
// own.
bool shown(const appkit::View* view) { return view && !view->isHidden(); }

// Asks the container for what its contents need, since its frame may already be stretched to the
// panel's width by layoutSavePane. Other views answer their current frame width and null answers
// 0, because a dynamic_cast of null falls through both tests.
double requiredWidthOf(const appkit::View* view)
{
    if (auto* centring = dynamic_cast<const NSProCenteringContainer*>(view))
        return centring->requiredWidth();
    // A width-sizable accessory view makes this 0, so it does not widen the collapsed panel beyond
    // its margins.
    if (auto* accessory = dynamic_cast<const NSProAccessoryViewContainer*>(view))
        return accessory->requiredWidth();
    return view ? view->frame().size.width : 0;
}

// Like requiredWidthOf, but without a case for the accessory container, which answers its frame
// height here because configureAccessoryView has already set it.
double requiredHeightOf(const appkit::View* view)
{
    if (auto* centring = dynamic_cast<const NSProCenteringContainer*>(view))
        return centring->requiredHeight();
    return view ? view->frame().size.height : 0;
}

} // namespace

// Identifies a view by pointer identity with the panel's outlets, so that verticalDistance can
// apply its rule without knowing the views themselves.
savepanel::LayoutView NSProSavePanel::layoutViewOf(const appkit::View* view) const
{
    // Must come first: an unset outlet is null too, and a null view would otherwise match it. Null
    // stands for the edge of the content and gets no adjustment.
    if (!view)
        return LayoutView::None;
    if (view == messageTextField())
        return LayoutView::MessageField;
    if (view == savePane())
        return LayoutView::SavePane;
    if (view == navViewContainer())
        return LayoutView::NavViewContainer;
    if (view == accessoryViewContainer())
        return LayoutView::AccessoryViewContainer;
    if (view == bottomControlsContainer())
        return LayoutView::BottomControls;
    return LayoutView::None;
}

// Starts from the kit's top control margin and takes off points for the view above and the view
// below independently. With a margin m, the save pane above the navigation container gives m − 2 −
// 2 while expanded and m − 3 − 2 while collapsed; null above the save pane gives m − 3.
double NSProSavePanel::verticalDistance(appkit::View* upper, appkit::View* lower) const
{
    double distance = bantek::NSProAppearance::controlMarginsInView().top;
    const LayoutView above = layoutViewOf(upper), below = layoutViewOf(lower);
    // The rule's state is a constant, set to Expanded in the metrics header, so isExpanded()
    // decides here.
    const bool inState = kDistanceRuleState == PanelState::Expanded ? isExpanded() : locationTemporary();
    if (above == kDistanceRuleFirstView)
        distance -= inState ? kFirstViewAdjustmentInState : kFirstViewAdjustment;
    // As the lower view the save pane loses 3 points in either state; the state matters only when
    // it is the upper one. The message field and the bottom controls lose nothing.
    if (below == kDistanceRuleFirstView)
        distance -= kFirstViewAdjustment;
    else if (below == kDistanceRuleSecondView || below == kDistanceRuleThirdView)
        distance -= kOtherViewAdjustment;
    return distance;
}

// Half the room for two buttons, larger when an accessory view is present. With equal side
// margins, a content 400 wide gives (400 + 7) / 2 = 203.5, and an accessory 100 wide raises it to
// (400 + 107 + 7) / 2 = 257.
double NSProSavePanel::maxButtonWidth() const
{
    const bantek::EdgeMargins margins = contentMargins();
    const double accessoryPart = accessoryView() ? accessoryView()->frame().size.width + kAccessoryButtonRoom : 0;
    const double width = panelContentView() ? panelContentView()->bounds().size.width : 0;
    return (width - margins.left + accessoryPart + kAccessoryButtonRoom + margins.right) / 2;
}

// Gives both buttons one width, the widest of the minimum and the two cells' sizes, and sets them
// from the right edge. Cells wanting 60 and 72 in a content 400 wide make both 72: OK at 400 − 72
// − 10 = 318, Cancel at 318 − 5 − 72 = 241. Nothing moves unless both buttons and the content view
// exist.
void NSProSavePanel::configureButtons()
{
    appkit::Button* ok = okButton();
    appkit::Button* cancel = cancelButton();
    if (!ok || !cancel || !panelContentView())
        return;
    // The OK button's height serves for both, so the pair stays level.
    const double height = ok->frame().size.height;
    const fnd::Rect bounds = fnd::makeRect(0, 0, maxButtonWidth(), height);
    double width = minButtonWidth();
    for (appkit::Button* button : { ok, cancel })
        if (button->cell())
            width = std::max(width, button->cell()->cellSizeForBounds(bounds).width);
    const double y = contentMargins().bottom - kButtonBelowMargin;
    const double okX = panelContentView()->bounds().size.width - width - kButtonRightInset;
    ok->setFrame(fnd::makeRect(okX, y, width, height));
    cancel->setFrame(fnd::makeRect(okX - kButtonGap - width, y, width, height));
    // The check box keeps its own x and only follows the buttons' y; it is moved only while it
    // sits in a view.
    if (appkit::Button* check = hideExtensionButton(); check && check->superview())
        check->setFrameOrigin({ check->frame().origin.x, y + kCheckBoxAboveButton });
}

// Hides an empty message and otherwise fits the field's height to its text, keeping its width and
// top edge. The later vertical layout reads both the hidden flag and the height set here.
void NSProSavePanel::configureMessageView()
{
    appkit::TextField* message = messageTextField();
    if (!message)
        return;
    if (message->stringValue().isEmpty()) {
        message->setHidden(true);
        appkit::NSNavResizeViewHeightLeavingTopFixed(message, 0);
        return;
    }
    message->setHidden(false);
    const fnd::Rect before = message->frame();
    const double contentHeight = panelContentView() ? panelContentView()->bounds().size.height : before.size.height;
    // The text is measured in a frame as tall as the content, so that the field's old height does
    // not limit it.
    message->setFrameSize({ before.size.width, contentHeight });
    message->sizeToFit();
    const double fitted = message->frame().size.height;
    // Measuring changed the frame. It is put back first, so that the resize below works from the
    // original top edge and width and takes only the fitted height.
    message->setFrame(before);
    appkit::NSNavResizeViewHeightLeavingTopFixed(message, fitted);
}

// Sets the pop-up row under the top parts, 7 points less the focus ring overflow apart. With the
// top parts at y 60, a row 26 high and an overflow of 3, its y is 60 − (26 + 7 − 3) = 30.
void NSProSavePanel::configureSavePane()
{
    appkit::View* popUps = directoryPopUpContainer();
    appkit::View* topParts = savePaneTopPartsContainer();
    if (popUps && topParts)
        popUps->setFrameOrigin({ popUps->frame().origin.x,
            topParts->frame().origin.y - (popUps->frame().size.height + kPopUpContainerGap - bantek::NSProAppearance::focusRingOverflow()) });
    // Keeps each row's y, so the place just computed survives; the platform's own step then runs
    // on rows already sized.
    layoutSavePane();
    SavePanel::configureSavePane();
    if (debugLayout())
        if (auto* debug = dynamic_cast<bantek::DebugView*>(savePane()))
            debug->setFrameColor(appkit::Color::redColor());
}

// Stretches the pane and its two rows to the superview's width, keeping every y. Setting a row's
// size makes the container place its label and control again.
void NSProSavePanel::layoutSavePane()
{
    appkit::View* pane = savePane();
    if (!pane)
        return;
    // A pane not yet in a view keeps its own width.
    const double width = pane->superview() ? pane->superview()->bounds().size.width : pane->frame().size.width;
    pane->setFrame(fnd::makeRect(0, pane->frame().origin.y, width, pane->frame().size.height));
    for (appkit::View* container : { savePaneTopPartsContainer(), directoryPopUpContainer() })
        if (container)
            container->setFrame(fnd::makeRect(0, container->frame().origin.y, width, requiredHeightOf(container)));
    // Must follow the loop above, whose resizing places these parts by the container's own rule.
    // Under large metrics they are centred instead: a part 19 high in a row 26 high gets y
    // floor(3.5) = 3.
    if (hasLargeMetricsMask())
        if (appkit::View* container = directoryPopUpContainer())
            for (appkit::View* part : { static_cast<appkit::View*>(directoryPopUp()), static_cast<appkit::View*>(directoryPopUpLabel()) })
                if (part)
                    part->setFrameOrigin({ part->frame().origin.x,
                        std::floor((container->bounds().size.height - part->frame().size.height) / 2) });
    pane->setNeedsDisplay(true);
}

// Sizes the container to the accessory view, places the view in it and raises the panel's minimum
// size. A container of another class is left to the platform's step.
void NSProSavePanel::configureAccessoryView()
{
    auto* container = dynamic_cast<NSProAccessoryViewContainer*>(accessoryViewContainer());
    if (!container) {
        SavePanel::configureAccessoryView();
        return;
    }
    container->setHidden(!accessoryView());
    // The height comes from the container's own last subview, while hiding goes by the panel's
    // accessoryView(). The height has to be set before positionAccessoryView, which counts down
    // from the content's top.
    appkit::NSNavResizeViewHeightLeavingTopFixed(container, container->heightForAccessoryView());
    appkit::View* accessory = accessoryView();
    if (!accessory)
        return;
    container->positionAccessoryView();
    const double containerX = container->convertPointToView({ 0, 0 }, nullptr).x;
    // The container's left offset in the window is reserved on both sides. At x 20 an accessory
    // 500 wide needs 540, while one 400 wide needs 440 and so gets the minimum of 520.
    const double width = std::max(kMinFrameWidth, 2 * containerX + accessory->frame().size.width);
    setMinSize(contentRectForFrameRect(fnd::makeRect(0, 0, width, accessory->frame().size.height + kMinFrameHeight), styleMask()).size);
}

// Without an accessory view the height is the fixed one of the metric set. With one, the stacked
// views may raise it, never lower it.
fnd::Size NSProSavePanel::collapsedContentSize() const
{
    const bantek::EdgeMargins margins = contentMargins();
    double height = hasLargeMetricsMask() ? kLargeCollapsedHeight : kCollapsedHeight;
    double width = requiredWidthOf(savePaneTopPartsContainer());
    appkit::View* accessoryContainer = accessoryViewContainer();
    if (accessoryView() && accessoryContainer) {
        appkit::TextField* message = messageTextField();
        const double messagePart = shown(message) ? verticalDistance(nullptr, message) + message->frame().size.height : 0;
        appkit::View* bottom = bottomControlsContainer();
        // Adds the parts from top to bottom, ending with the top edge of the bottom controls,
        // which includes the space under them. With a top control margin of 8, no message, a pane
        // of 60, an accessory container of 50 and bottom controls 20 high at y 10, this is 60 + 5
        // + 0 + 5 + 50 + 8 + 30 = 158.
        const double stacked = (savePane() ? savePane()->frame().size.height : 0) + verticalDistance(nullptr, savePane()) + messagePart
            + kCollapsedAccessoryExtra + accessoryContainer->frame().size.height + verticalDistance(accessoryContainer, bottom)
            + (bottom ? bottom->frame().size.height + bottom->frame().origin.y : 0);
        height = std::max(height, stacked);
        width = std::max(width, margins.left + requiredWidthOf(accessoryContainer) + margins.right);
    }
    return { width, height };
}

void NSProSavePanel::layoutViewsVerticallyAndResize()
{
    appkit::View* content = panelContentView();
    if (!content)
        return;
    const bantek::EdgeMargins margins = contentMargins();
    const bool expanded = isExpanded(), saving = saveMode();
    appkit::View* accessory = accessoryView();
    bool resized = false;
    appkit::TextField* message = messageTextField();
    appkit::View* pane = savePane();
    appkit::Box* navContainer = navViewContainer();
    appkit::View* accessoryContainer = accessoryViewContainer();
    appkit::View* bottom = bottomControlsContainer();

    // 1. Expanded: the expanded size around the top centre, the navigation view in its container.
    if (expanded) {
        // Comes before any measuring, because the content bounds read below must already have the
        // expanded size.
        resized = appkit::NSNavResizeWindowLeavingTopCenterFixed(*this, fetchExpandedFrameSize());
        if (navContainer)
            navContainer->setContentView(fnd::Ref<appkit::View>::retain(navView()));
    }
    // 2-4. From the top: the message, then the save pane.
    double available = content->bounds().size.height;
    // The y under which the next view is tiled. The views tiled from the top lower both this and
    // the free height; the bottom ones lower only the free height.
    double top = available;
    // A hidden message is still passed on, but with no gap.
    const double messageUsed = appkit::NSNavTileAsTopView(message, top, shown(message) ? verticalDistance(nullptr, message) : 0);
    available -= messageUsed;
    top -= messageUsed;
    const bool paneShown = shown(pane);
    if (paneShown) {
        appkit::View* above = shown(message) ? message : nullptr;
        const double used = appkit::NSNavTileAsTopView(pane, top, verticalDistance(above, pane) - bantek::NSProAppearance::focusRingOverflow());
        available -= used;
        top -= used;
    }
    // 5. From the bottom: the bottom controls, the accessory container above them.
    if (bottom)
        available -= bottom->frame().size.height;
    if (accessory && accessoryContainer && bottom) {
        const double distance = verticalDistance(accessoryContainer, bottom);
        accessoryContainer->setFrameOrigin({ accessoryContainer->frame().origin.x, appkit::NSMaxY(bottom->frame()) + distance });
        available -= distance + accessoryContainer->frame().size.height;
    }
    // 6. The navigation view container between them, while expanded or opening.
    if (navContainer) {
        // An open panel keeps its list even while not expanded; only a collapsed save panel hides
        // it.
        if (expanded || !saving) {
            navContainer->setHidden(false);
            appkit::View* above = paneShown ? pane : shown(message) ? message : nullptr;
            double gap = verticalDistance(above, navContainer);
            if (paneShown)
                gap -= kNavGapWithSavePane;
            if (!paneShown && !shown(message))
                gap += kNavGapAlone;
            appkit::View* below = accessory ? accessoryContainer : bottom;
            // A window too short for its parts gives the list a height of 0 instead of a negative
            // one.
            const double height = std::max(0.0, available - gap - verticalDistance(navContainer, below));
            navContainer->setFrameSize({ navContainer->frame().size.width, height });
            appkit::NSNavTileAsTopView(navContainer, top, gap);
        } else {
            navContainer->setHidden(true);
        }
    }
    // 7. The separator of the collapsed panel.
    appkit::View* separator = unexpandedSeparator();
    // The line shows only in a collapsed panel with regular metrics and no accessory view.
    if (separator)
        separator->setHidden(hasLargeMetricsMask() || expanded || accessory);
    // 8. Collapsed: the collapsed size, no navigation view.
    if (!expanded) {
        // The call stands left of the ||, so it runs whatever resized holds.
        resized = appkit::NSNavResizeWindowLeavingTopCenterFixed(*this, collapsedContentSize()) || resized;
        if (navContainer)
            navContainer->setContentView(nullptr);
        // Framed after the resize, so its width follows the collapsed content.
        if (separator)
            separator->setFrame(fnd::makeRect(margins.left, kSeparatorY, content->bounds().size.width - margins.left - margins.right,
                kSeparatorHeight));
    }
    // 9. The save pane's rows; resizable, with the indicator, exactly while expanded;
    // a window that kept its size redraws its content.
    layoutSavePane();
    if (auto* frame = dynamic_cast<bantek::NSProWindowFrame*>(frameView())) {
        frame->setShowsResizeIndicator(expanded);
        frame->setResizable(expanded);
    }
    if (!resized)
        content->setNeedsDisplay(true);
}

} // namespace tenebrel
