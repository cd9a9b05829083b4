// The dark look's toolbar view and the kit toolbar's overrides.

#include "ProInterface/toolbar/ProToolbarView.hpp"

#include "ProInterface/toolbar/ToolbarGeometry.hpp"
#include "appkit/Window.hpp"
#include "bantek/Bantek.hpp"

// Gives the toolbar its own view, viewers, buttons and overflow indicator, and decides which
// layout metrics it uses. Two categories attached during static initialisation route the toolbar's
// view class, metrics and window changes, and the item's button class, to the code here. Custom
// metrics from the delegate are computed once and marked by a flag, which a new window clears; a
// stored record wins over the look's own. Drawing lets a delegate replace the background fill,
// then adds the crease on top.
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarItemViewer, "NSProToolbarItemViewer", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarClippedItemsIndicator, "NSProToolbarClippedItemsIndicator", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarView, "NSProToolbarView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProToolbarButton, "NSProToolbarButton", nullptr)

namespace tenebrel {
namespace {

bool aquaCongruent() { return bantek::Bantek::lookCongruencyForObject(nullptr) == bantek::kAquaLookCongruency; }

std::optional<unsigned long> windowStyle(const appkit::Toolbar& toolbar)
{
    // No window is kept distinct from a window whose style mask is 0.
    if (!toolbar.window())
        return std::nullopt;
    return toolbar.window()->styleMask();
}

const ToolbarMetrics& proMetrics(bantek::NSProToolbar& toolbar)
{
    // Must come before the record is looked for, since this computation may be what stores it.
    if (!(toolbar.flags() & kToolbarCustomMetricsComputedFlag))
        computeCustomMetrics(toolbar);
    if (toolbar.hasMetricsRecord())
        return toolbar.kitMetrics();
    return lookMetricsForToolbar(toolbar);
}

void proSetToolbarViewWindow(bantek::NSProToolbar& toolbar, appkit::Window* window)
{
    // The window is stored first, because the look's metrics below are chosen from the toolbar's
    // current window.
    toolbar.kitSetToolbarViewWindow(window);
    if (window) {
        toolbar.setFlags(toolbar.flags() & ~kToolbarCustomMetricsComputedFlag);
        computeCustomMetrics(toolbar);
    }
    // Applies when the baseline is hidden but no record exists. Storing the lowered copy creates a
    // record, so a later pass that finds it does not take off another point.
    if (!toolbar.hasMetricsRecord() && (toolbar.flags() & kToolbarNoBaselineFlag)) {
        ToolbarMetrics record = lookMetricsForToolbar(toolbar);
        record[2] -= 1;
        toolbar.setMetrics(record);
    }
    toolbar.loadFromUDIfNecessary();
}

// Attached when the bundle's code loads, as a category is.
const bool kToolbarCategoryAttached = [] {
    // The constant exists to run this initialiser; its value carries no information.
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
    // Either condition alone selects the same variant. The call goes to the three-argument
    // overload, not back to this function.
    return lookMetricsForToolbar(toolbar.isInClassicLargeWindow() || bantek::Bantek::shouldDisableProSystemPanels(),
        aquaCongruent(), toolbarWindowStyle(windowStyle(toolbar)));
}

void computeCustomMetrics(bantek::NSProToolbar& toolbar)
{
    // Set before the delegate is asked, so a missing dictionary is not asked for again, and a
    // delegate that reads metrics() while answering does not start the computation over.
    toolbar.setFlags(toolbar.flags() | kToolbarCustomMetricsComputedFlag);
    fnd::Ref<fnd::Dictionary> custom = toolbar.customMetrics();
    if (!custom)
        return;
    // The base is the look rule's record for no toolbar.
    const ToolbarMetrics& base
        = lookMetricsForToolbar(bantek::Bantek::shouldDisableProSystemPanels(), aquaCongruent(), ToolbarWindowStyle::Plain);
    const CustomToolbarMetrics applied = applyCustomToolbarMetrics(*custom, base);
    // There are three cases: true sets the flag, false clears it, and an absent value leaves it as
    // it was.
    if (applied.noBaseline)
        toolbar.setFlags(*applied.noBaseline ? (toolbar.flags() | kToolbarNoBaselineFlag) : (toolbar.flags() & ~kToolbarNoBaselineFlag));
    if (applied.metrics)
        toolbar.setMetrics(*applied.metrics);
}

fnd::Rect NSProToolbarButton::imageRectForBounds(const fnd::Rect& bounds) const
{
    // The frame's size picks the image size; the bounds passed in just position it.
    const auto size = toolbarButtonImageSize(frame().size, aquaCongruent(), bantek::Bantek::shouldDisableProSystemPanels());
    if (!size)
        return ToolbarButton::imageRectForBounds(bounds);
    // Centred, then rounded down to whole points: a 22 point image in a width of 25 has 1.5 to
    // spare on each side and starts 1 point in.
    return fnd::makeRect(std::floor(bounds.origin.x + (bounds.size.width - size->width) / 2),
        std::floor(bounds.origin.y + (bounds.size.height - size->height) / 2), size->width, size->height);
}

const fnd::ClassInfo& NSProToolbarView::toolbarItemViewerClass() const { return NSProToolbarItemViewer::staticClass(); }

void NSProToolbarView::createClipIndicatorIfNecessary()
{
    if (clipIndicator())
        return;
    auto indicator = appkit::ClassPosing::allocate<NSProToolbarClippedItemsIndicator>();
    // If initialisation fails nothing is stored, so the next call tries again.
    if (indicator && indicator->initWithFrame(fnd::makeRect(0, 0, kClipIndicatorWidth, 16)))
        setClipIndicator(indicator);
}

void NSProToolbarView::drawRect(const fnd::Rect& dirtyRect)
{
    appkit::Toolbar* shown = toolbar();
    const fnd::Selector drawBackground("drawToolbarBackground:inView:clipRect:");
    fnd::Object* delegate = shown ? shown->delegate() : nullptr;
    // Implementing the method is enough to suppress the fill, whatever the delegate actually
    // paints.
    if (delegate && delegate->respondsToSelector(drawBackground)) {
        // In the selector's order. Toolbar and view are retained for as long as the argument
        // values live, and the rectangle travels as a string.
        const fnd::Value arguments[] = { fnd::Value(fnd::Ref<appkit::Toolbar>::retain(shown)),
            fnd::Value(fnd::Ref<NSProToolbarView>::retain(this)), fnd::Value(fnd::stringFromRect(dirtyRect)) };
        delegate->perform(drawBackground, arguments);
    } else if (shown && shown->drawsBackground() && !(viewFlags() & kNoBackgroundFlag)) {
        fillBackground(dirtyRect, 1); // the frame view's content alpha: opaque here
    }
    // Outside the branches above and after them, so the crease lies over either background.
    if (drawsBaseline())
        drawCrease(dirtyRect);
}

} // namespace tenebrel
