// The dark look's toolbar view and the kit toolbar's overrides.

#include "ProInterface/toolbar/ProToolbarView.hpp"

#include "ProInterface/toolbar/LabelCells.hpp"
#include "ProInterface/toolbar/ToolbarGeometry.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "appkit/Window.hpp"
#include "bantek/Bantek.hpp"

APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarItemViewer, "NSProToolbarItemViewer", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarClippedItemsIndicator, "NSProToolbarClippedItemsIndicator", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarView, "NSProToolbarView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarButton, "NSProToolbarButton", nullptr)

namespace tenebrel {
namespace {

bool aquaCongruent() { return bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency; }

std::optional<unsigned long> windowStyle(const appkit::Toolbar& toolbar)
{
    if (!toolbar.window())
        return std::nullopt;
    return toolbar.window()->styleMask();
}

const ToolbarMetrics& proMetrics(bantek::NSProToolbar& toolbar)
{
    if (!(toolbar.flags() & kToolbarCustomMetricsComputedFlag))
        computeCustomMetrics(toolbar);
    if (toolbar.hasMetricsRecord())
        return toolbar.kitMetrics();
    return lookMetricsForToolbar(toolbar);
}

void proSetToolbarViewWindow(bantek::NSProToolbar& toolbar, appkit::Window* window)
{
    toolbar.kitSetToolbarViewWindow(window);
    if (window) {
        toolbar.setFlags(toolbar.flags() & ~kToolbarCustomMetricsComputedFlag);
        computeCustomMetrics(toolbar);
    }
    if (!toolbar.hasMetricsRecord() && (toolbar.flags() & kToolbarNoBaselineFlag)) {
        ToolbarMetrics record = lookMetricsForToolbar(toolbar);
        record[2] -= 1;
        toolbar.setMetrics(record);
    }
    toolbar.loadFromUDIfNecessary();
}

// Attached when the bundle's code loads, as a category is.
const bool kToolbarCategoryAttached = [] {
    bantek::NSProToolbar::attachCategory({
        .toolbarViewClass = [](const bantek::NSProToolbar&) -> const fnd::ClassInfo& { return NSProToolbarView::staticClass(); },
        .metrics = &proMetrics,
        .setToolbarViewWindow = &proSetToolbarViewWindow,
    });
    bantek::NSProToolbarItem::attachCategory({
        .toolbarButtonClass = [](const appkit::ToolbarItem&) -> const fnd::ClassInfo& { return NSProToolbarButton::staticClass(); },
    });
    return true;
}();

} // namespace

const ToolbarMetrics& lookMetricsForToolbar(appkit::Toolbar& toolbar)
{
    return lookMetricsForToolbar(toolbar.isInClassicLargeWindow() || bantek::Bantek::shouldDisableProSystemPanels(),
        aquaCongruent(), toolbarWindowStyle(windowStyle(toolbar)));
}

void computeCustomMetrics(bantek::NSProToolbar& toolbar)
{
    toolbar.setFlags(toolbar.flags() | kToolbarCustomMetricsComputedFlag);
    fnd::Ref<fnd::Dictionary> custom = toolbar.customMetrics();
    if (!custom)
        return;
    // The base is the look rule's record for no toolbar.
    const ToolbarMetrics& base
        = lookMetricsForToolbar(bantek::Bantek::shouldDisableProSystemPanels(), aquaCongruent(), ToolbarWindowStyle::Plain);
    const CustomToolbarMetrics applied = applyCustomToolbarMetrics(*custom, base);
    if (applied.noBaseline)
        toolbar.setFlags(*applied.noBaseline ? (toolbar.flags() | kToolbarNoBaselineFlag) : (toolbar.flags() & ~kToolbarNoBaselineFlag));
    if (applied.metrics)
        toolbar.setMetrics(*applied.metrics);
}

fnd::Rect NSProToolbarButton::imageRectForBounds(const fnd::Rect& bounds) const
{
    const auto size = toolbarButtonImageSize(frame().size, aquaCongruent(), bantek::Bantek::shouldDisableProSystemPanels());
    if (!size)
        return ToolbarButton::imageRectForBounds(bounds);
    return fnd::makeRect(std::floor(bounds.origin.x + (bounds.size.width - size->width) / 2),
        std::floor(bounds.origin.y + (bounds.size.height - size->height) / 2), size->width, size->height);
}

const fnd::ClassInfo& NSProToolbarItemViewer::labelViewClass() const
{
    return NSProToolbarItemViewerLabelView::staticClass();
}

fnd::Ref<appkit::Font> NSProToolbarItemViewer::labelFont() const
{
    const fnd::Selector ask("labelFont");
    appkit::Toolbar* toolbar = toolbarView() ? toolbarView()->toolbar() : nullptr;
    if (toolbar && toolbar->respondsToSelector(ask))
        if (auto font = fnd::dynamicRefCast<appkit::Font>(toolbar->perform(ask).object()))
            return font;
    return bantek::NSProFont::labelFont();
}

void NSProToolbarItemViewer::drawRect(const fnd::Rect& dirtyRect)
{
    ToolbarItemViewer::drawRect(dirtyRect);
    if (!bantek::NSProToolbar::isItemLayoutDebugEnabled())
        return;
    appkit::Color::whiteColor()->set();
    appkit::NSFrameRect(bounds());
    if (viewerFlags() & kShowsLabelFlag) {
        appkit::Color::redColor()->set();
        appkit::NSFrameRect(labelFrame());
    }
}

void NSProToolbarClippedItemsIndicator::setMenu(fnd::Ref<appkit::Menu> menu)
{
    ToolbarClippedItemsIndicator::setMenu(menu);
    if (menu)
        bantek::installProMenuImpl(*menu);
}

fnd::Ref<appkit::Color> NSProToolbarClippedItemsIndicator::chevronColor() const
{
    return bantek::NSProColor::controlTextColor();
}

fnd::Ref<appkit::Menu> NSProToolbarView::defaultMenu() const
{
    fnd::Ref<appkit::Menu> menu = ToolbarView::defaultMenu();
    static bool trimmed = false;
    if (menu && !trimmed) {
        trimmed = true;
        appkit::MenuItem* small = menu->itemWithTitle(appkit::NXKitString(fnd::String("Toolbar"), fnd::String("Use Small Size")));
        if (small) {
            const long index = menu->indexOfItem(*small);
            appkit::MenuItem* next = menu->itemAtIndex(index + 1);
            if (next && next->title().isEmpty())
                menu->removeItemAtIndex(index + 1);
            menu->removeItemAtIndex(index);
        }
    }
    return menu;
}

bool NSProToolbarView::shouldStealHitTestForCurrentEvent(appkit::Event& event)
{
    if (ToolbarView::shouldStealHitTestForCurrentEvent(event))
        return true;
    appkit::Window* shownIn = window();
    if (!shownIn || !(shownIn->styleMask() & kUnifiedTitleAndToolbarWindowMask))
        return false;
    const fnd::Selector snaps("snapsToEdges");
    if (!shownIn->respondsToSelector(snaps) || !shownIn->perform(snaps).boolValue())
        return false;
    const uint32_t modifiers = event.modifierFlags();
    if (event.type() == appkit::NSRightMouseDown)
        return false;
    if (event.type() == appkit::NSLeftMouseDown && (modifiers & appkit::NSControlKeyMask) && !(modifiers & appkit::NSShiftKeyMask))
        return false;
    appkit::ToolbarItemViewer* viewer = itemViewerAtPoint(convertPointFromView(event.locationInWindow(), nullptr));
    if (!viewer || !viewer->item() || !viewer->item()->view())
        return false;
    const fnd::Selector canMove("mouseDownCanMoveWindow");
    appkit::View* itemView = viewer->item()->view().get();
    return itemView->respondsToSelector(canMove) && itemView->perform(canMove).boolValue()
        && viewer->allowToolbarToStealEvent(event);
}

const fnd::ClassInfo& NSProToolbarView::toolbarItemViewerClass() const { return NSProToolbarItemViewer::staticClass(); }

void NSProToolbarView::createClipIndicatorIfNecessary()
{
    if (clipIndicator())
        return;
    auto indicator = appkit::ClassPosing::allocate<NSProToolbarClippedItemsIndicator>();
    if (indicator && indicator->initWithFrame(fnd::makeRect(0, 0, kClipIndicatorWidth, 16)))
        setClipIndicator(indicator);
}

void NSProToolbarView::drawRect(const fnd::Rect& dirtyRect)
{
    appkit::Toolbar* shown = toolbar();
    const fnd::Selector drawBackground("drawToolbarBackground:inView:clipRect:");
    fnd::Object* delegate = shown ? shown->delegate() : nullptr;
    if (delegate && delegate->respondsToSelector(drawBackground)) {
        const fnd::Value arguments[] = { fnd::Value(fnd::Ref<appkit::Toolbar>::retain(shown)),
            fnd::Value(fnd::Ref<NSProToolbarView>::retain(this)), fnd::Value(fnd::stringFromRect(dirtyRect)) };
        delegate->perform(drawBackground, arguments);
    } else if (shown && shown->drawsBackground() && !(viewFlags() & kNoBackgroundFlag)) {
        fillBackground(dirtyRect, 1); // the frame view's content alpha: opaque here
    }
    if (drawsBaseline())
        drawCrease(dirtyRect);
}

} // namespace tenebrel
