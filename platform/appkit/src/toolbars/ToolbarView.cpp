// Toolbar views: item viewers laid out by the toolbar's metrics, the
// clipped-items indicator, the background and the baseline crease.

#include "appkit/ToolbarView.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Image.hpp"
#include "appkit/ToolbarDragging.hpp"

#include <algorithm>
#include <cmath>

// Shows a toolbar as a row of item viewers. Setting the toolbar throws away the old viewers,
// builds new ones from its items and lays them out. Layout works from left to right with the
// toolbar's metrics, hides everything from the first viewer that does not fit, and shows an
// indicator at the right edge instead. Resizing the view or moving it into a window lays the row
// out again, while a flag keeps a resize made during layout from starting another. The toolbar
// view itself paints just the background and the baseline; its subviews paint the rest.
APPKIT_DEFINE_CLASS(appkit::ToolbarButton, "NSToolbarButton", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarItemViewer, "NSToolbarItemViewer", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarClippedItemsIndicator, "NSToolbarClippedItemsIndicator", nullptr)
APPKIT_DEFINE_CLASS(appkit::ToolbarView, "NSToolbarView", nullptr)

namespace appkit {

constexpr int kSourceOver = 2;
// Item labels: their font size and the height of their strip under the item.
constexpr double kLabelFontSize = 11;
constexpr double kLabelHeight = 15;

fnd::Ref<Color> toolbarCreaseColor()
{
    // Made on the first call and shared by later ones.
    static const fnd::Ref<Color> crease = Color::colorWithCalibratedWhite(0.25, 1);
    return crease;
}

const fnd::ClassInfo& Toolbar::toolbarViewClass() const { return ToolbarView::staticClass(); }
const fnd::ClassInfo& ToolbarItem::toolbarButtonClass() const { return ToolbarButton::staticClass(); }

// Builds the viewer's subviews: the item's own view if it has one, otherwise a button for its
// image, and a label if the text is not empty. The item is retained, but the toolbar view is
// stored by address without a retain. The frames set here are provisional, since layoutItems
// places the viewer and its parts.
bool ToolbarItemViewer::initWithItem(ToolbarItem& item, ToolbarView& toolbarView)
{
    if (!initWithFrame(fnd::makeRect(0, 0, item.minSize().width, item.minSize().height)))
        return false;
    item_ = fnd::Ref<ToolbarItem>::retain(&item);
    toolbarView_ = &toolbarView;
    if (item.view()) {
        // addSubview takes the view out of any viewer it sat in before, so an item's view appears
        // in one viewer at a time.
        addSubview(item.view());
    } else if (item.image()) {
        auto button = fnd::dynamicRefCast<ToolbarButton>(ClassPosing::allocate(item.toolbarButtonClass()));
        // When the button has the wrong class or fails to initialize, the viewer still succeeds,
        // without a button.
        if (button && button->initWithFrame(fnd::makeRect(0, 0, item.minSize().width, item.minSize().height))) {
            button->setImage(item.image());
            button_ = button;
            addSubview(button);
        }
    }
    if (!item.label().isEmpty()) {
        auto label = fnd::dynamicRefCast<ToolbarItemViewerLabelView>(ClassPosing::allocate(labelViewClass()));
        if (label && label->initWithFrameText(fnd::makeRect(0, 0, item.minSize().width, kLabelHeight), item.label())) {
            // The font has to be set before layout, because itemWidth measures the label with it.
            if (label->cell())
                label->cell()->setFont(labelFont());
            labelView_ = label;
            addSubview(label);
        }
    }
    return true;
}

const fnd::ClassInfo& ToolbarItemViewer::labelViewClass() const { return ToolbarItemViewerLabelView::staticClass(); }

fnd::Ref<Font> ToolbarItemViewer::labelFont() const
{
    static const fnd::Ref<Font> font = Font::systemFontOfSize(kLabelFontSize);
    return font;
}

bool ToolbarItemViewer::allowToolbarToStealEvent(Event&) const { return true; }

void ToolbarItemViewer::drawRect(const fnd::Rect&) { }

fnd::Rect ToolbarButton::imageRectForBounds(const fnd::Rect& bounds) const
{
    const fnd::Size size = image_ ? image_->size() : fnd::Size {};
    // Centres the image and rounds down to whole units: a 32 wide image in 45 wide bounds starts
    // at 6, not 6.5. An image larger than the bounds gets a negative offset and sticks out on both
    // sides.
    return fnd::makeRect(std::floor(bounds.origin.x + (bounds.size.width - size.width) / 2),
        std::floor(bounds.origin.y + (bounds.size.height - size.height) / 2), size.width, size.height);
}

void ToolbarButton::drawRect(const fnd::Rect&)
{
    if (image_)
        image_->drawInRect(imageRectForBounds(bounds()), fnd::Rect {}, kSourceOver, 1);
}

fnd::Ref<Color> ToolbarClippedItemsIndicator::chevronColor() const { return Color::controlTextColor(); }

void ToolbarClippedItemsIndicator::drawRect(const fnd::Rect&)
{
    // Two chevrons pointing right.
    const fnd::Rect b = bounds();
    chevronColor()->set();
    for (double offset : { 0.0, 5.0 }) {
        auto chevron = BezierPath::bezierPath();
        // With bounds starting at 0, the chevrons start at 2 and 7 and their tips are at 5.5 and
        // 10.5. Both are centred on the middle height.
        const double x = b.origin.x + 2 + offset, y = b.origin.y + b.size.height / 2;
        chevron->moveToPoint({ x, y + 3.5 });
        chevron->lineToPoint({ x + 3.5, y });
        chevron->lineToPoint({ x, y - 3.5 });
        chevron->setLineWidth(1.5);
        chevron->stroke();
    }
}

// The toolbar names the view class, so a subclass can supply its own. The result is null if that
// class is not a ToolbarView or its initialization fails.
fnd::Ref<ToolbarView> ToolbarView::createForToolbar(Toolbar& toolbar, const fnd::Rect& frame)
{
    auto view = fnd::dynamicRefCast<ToolbarView>(ClassPosing::allocate(toolbar.toolbarViewClass()));
    if (!view || !view->initWithFrame(frame))
        return nullptr;
    view->setToolbar(&toolbar);
    return view;
}

void ToolbarView::viewDidMoveToWindow()
{
    // _setToolbarViewWindow:: the toolbar learns the window it is shown in
    // (none once the view leaves it), whose style its metrics follow; the
    // items are laid out again by them.
    if (!toolbar_)
        return;
    toolbar_->setToolbarViewWindow(window());
    // Without a window the last layout is left in place.
    if (window())
        layoutItems();
}

void ToolbarView::setToolbar(Toolbar* toolbar)
{
    // The superview's list also holds the viewers, so clearing viewers_ alone would leave the old
    // ones on screen.
    for (const auto& viewer : viewers_)
        viewer->removeFromSuperview();
    viewers_.clear();
    // The new reference is taken before the old one is released, so passing the toolbar already
    // held, as the drop code does, keeps it alive.
    toolbar_ = fnd::Ref<Toolbar>::retain(toolbar);
    if (!toolbar_)
        return;
    if (!palette_)
        registerForDraggedTypes({ fnd::String(NSToolbarSetOfItemsDragType), fnd::String(NSToolbarIndividualItemDragType) });
    for (const auto& item : toolbar_->items()) {
        if (auto* separator = dynamic_cast<ToolbarSeparator*>(item->view().get()))
            separator->setInPalette(palette_);
        auto viewer = fnd::dynamicRefCast<ToolbarItemViewer>(ClassPosing::allocate(toolbarItemViewerClass()));
        // An item whose viewer cannot be made is left out of the row, and the rest still appear.
        if (viewer && viewer->initWithItem(*item, *this)) {
            addSubview(viewer);
            viewers_.push_back(std::move(viewer));
        }
    }
    layoutItems();
}

const fnd::ClassInfo& ToolbarView::toolbarItemViewerClass() const { return ToolbarItemViewer::staticClass(); }

void ToolbarView::setActsAsPalette(bool palette, Toolbar* edited)
{
    // Works before or after setToolbar: that method skips registration for a palette, and this one
    // undoes a registration already made. Leaving palette mode does not register again by itself;
    // setToolbar does that.
    palette_ = palette;
    paletteFor_ = palette ? edited : nullptr;
    if (palette)
        unregisterDraggedTypes(); // a palette is a source, never a destination
}

bool ToolbarView::drawsBaseline() const
{
    return toolbar_ && toolbar_->showsBaselineSeparator() && !(flags_ & kNoBaselineFlag);
}

fnd::Ref<Menu> ToolbarView::defaultMenu() const
{
    // Built on the first call and shared by all toolbar views, so a change made to the returned
    // menu shows up in each of them.
    static const fnd::Ref<Menu> menu = [] {
        auto made = Menu::create();
        const fnd::String table("Toolbar");
        for (const char* mode : { "Icon & Text", "Icon Only", "Text Only" })
            made->addItemWithTitle(NXKitString(table, fnd::String(mode)), fnd::Selector("changeToolbarDisplayMode:"), {});
        made->addItem(MenuItem::separatorItem());
        made->addItemWithTitle(NXKitString(table, fnd::String("Use Small Size")), fnd::Selector("toggleToolbarSize:"), {});
        made->addItem(MenuItem::separatorItem());
        // The doubled backslash puts a literal backslash, U and 2026 into the lookup key, not an
        // ellipsis character. The key has to match the string table in that form.
        made->addItemWithTitle(NXKitString(table, fnd::String("Customize Toolbar\\U2026")),
            fnd::Selector("runToolbarCustomizationPalette:"), {});
        return made;
    }();
    return menu;
}

bool ToolbarView::shouldStealHitTestForCurrentEvent(Event&) { return false; }

// The point is in this view's coordinates, like the viewers' frames. Clipped viewers keep a frame
// beyond the visible row, so the hidden check is what excludes them.
ToolbarItemViewer* ToolbarView::itemViewerAtPoint(fnd::Point point) const
{
    for (const auto& viewer : viewers_)
        if (!viewer->isHidden() && NSPointInRect(point, viewer->frame()))
            return viewer.get();
    return nullptr;
}

void ToolbarView::createClipIndicatorIfNecessary()
{
    // Made once and then shown or hidden by layout, not created again.
    if (clipIndicator_)
        return;
    auto indicator = ClassPosing::allocate<ToolbarClippedItemsIndicator>();
    if (indicator && indicator->initWithFrame(fnd::makeRect(0, 0, kClipIndicatorWidth, 16)))
        setClipIndicator(indicator);
}

void ToolbarView::setClipIndicator(fnd::Ref<View> indicator)
{
    // The old indicator has to leave the view before its reference is replaced, or it would stay
    // as a subview. Passing null just removes it.
    if (clipIndicator_)
        clipIndicator_->removeFromSuperview();
    clipIndicator_ = std::move(indicator);
    if (clipIndicator_)
        addSubview(clipIndicator_);
}

double ToolbarView::itemWidth(const ToolbarItemViewer& viewer, const ToolbarMetrics& m) const
{
    // Callers check toolbar_ first, as it is used here without a test. With a minimum width of 32,
    // a label of 41 and 4 for each of the two metrics, the result is 49. In label-only mode the
    // minimum width still applies.
    double width = viewer.item()->minSize().width;
    // A shown label widens its item to the label's width.
    const ToolbarItemViewerLabelView* label = viewer.labelView();
    if (label && label->cell() && toolbar_->displayMode() != NSToolbarDisplayModeIconOnly)
        width = std::max(width, label->cell()->cellSize().width);
    return width + m[17] + m[18];
}

void ToolbarView::layoutItems()
{
    if (!toolbar_)
        return;
    // The earlier value is put back at the end, so a nested call does not clear the flag for the
    // layout around it.
    const bool wasInProgress = layoutInProgress();
    setLayoutInProgress(true);
    const ToolbarMetrics& m = toolbar_->metrics();
    const fnd::Rect b = bounds();
    // When not every item fits, the indicator takes its width from the items' room.
    double limit = b.size.width - m[1];
    // The test uses the full width, since necessaryWidth already includes m[0] and m[1]. With a
    // width of 300 and m[1] of 8, the limit is 292, less the indicator's width if the items need
    // more than 300.
    if (necessaryWidth() > b.size.width)
        limit -= kClipIndicatorWidth;
    // Clamped so that a view shorter than its margins does not produce negative heights.
    const double height = std::max(b.size.height - m[2] - m[3], 0.0);
    double x = m[0];
    bool clipped = false;
    for (const auto& viewer : viewers_) {
        const double width = itemWidth(*viewer, m);
        // Once one viewer fails to fit, the later ones are hidden too, even if narrow enough. The
        // shown viewers are thus an unbroken run from the start, which the drop position relies
        // on.
        const bool fits = !clipped && x + width <= limit;
        clipped = clipped || !fits;
        viewer->setHidden(!fits);
        viewer->setFrame(fnd::makeRect(x, m[2], width, height));
        // The label takes a strip at the bottom unless only icons are shown.
        const long mode = toolbar_->displayMode();
        ToolbarItemViewerLabelView* label = viewer->labelView();
        const bool showsLabel = label && mode != NSToolbarDisplayModeIconOnly;
        // A very low toolbar shrinks the strip: with a height of 10 the label gets 10, not 15.
        const double labelHeight = showsLabel ? std::min(kLabelHeight, height) : 0;
        viewer->setLabelFrame(showsLabel ? fnd::makeRect(0, 0, width, labelHeight) : fnd::Rect {});
        // The flag mirrors this pass's decision and is cleared as well as set, since the display
        // mode may have changed since the last layout.
        viewer->setViewerFlags(showsLabel ? (viewer->viewerFlags() | ToolbarItemViewer::kShowsLabelFlag)
                                          : (viewer->viewerFlags() & ~ToolbarItemViewer::kShowsLabelFlag));
        if (label) {
            label->setHidden(!showsLabel);
            label->setFrame(viewer->labelFrame());
        }
        if (View* itemView = viewer->shownView()) {
            // The item's view keeps its size, centred above the label.
            const fnd::Size size = itemView->frame().size;
            // Label-only mode hides the view just for items that have a label; an item without one
            // would otherwise show nothing.
            itemView->setHidden(showsLabel && mode == NSToolbarDisplayModeLabelOnly);
            // For a viewer of 60 by 50, a label strip of 15 and a view of 32 by 32, the origin is
            // 14, 16: half of the 28 spare units across, and 15 plus the rounded-down half of the
            // 3 left over in height.
            itemView->setFrameOrigin(
                { std::floor((width - size.width) / 2), labelHeight + std::floor((height - labelHeight - size.height) / 2) });
        }
        x += width + m[4];
    }
    if (clipped) {
        createClipIndicatorIfNecessary();
        if (clipIndicator_) {
            clipIndicator_->setHidden(false);
            clipIndicator_->setFrame(fnd::makeRect(b.size.width - kClipIndicatorWidth, m[2], kClipIndicatorWidth, height));
        }
    } else if (clipIndicator_) {
        // Everything fits again, so an indicator left from a narrower layout is hidden but kept
        // for reuse.
        clipIndicator_->setHidden(true);
    }
    setLayoutInProgress(wasInProgress);
}

// Adds up the same widths and gaps that layoutItems uses, with no gap after the last item. With
// m[0] and m[1] of 8, m[4] of 4 and items of 40 and 60, the result is 120. The two have to stay in
// step, or layout would reserve room for the indicator at the wrong width.
double ToolbarView::necessaryWidth()
{
    if (!toolbar_)
        return 0;
    const ToolbarMetrics& m = toolbar_->metrics();
    double width = m[0] + m[1];
    for (size_t i = 0; i < viewers_.size(); ++i)
        width += itemWidth(*viewers_[i], m) + (i > 0 ? m[4] : 0);
    return std::ceil(width);
}

void ToolbarView::sizeToFitHorizontally() { setFrameSize({ necessaryWidth(), frame().size.height }); }

void ToolbarView::setFrameSize(fnd::Size size)
{
    // The base class goes first, because layoutItems reads the new bounds.
    View::setFrameSize(size);
    if (!layoutInProgress())
        layoutItems();
}

void ToolbarView::fillBackground(const fnd::Rect& dirtyRect, double alpha)
{
    if (!toolbar_ || !toolbar_->backgroundColor())
        return;
    toolbar_->backgroundColor()->colorWithAlphaComponent(alpha)->set();
    NSRectFill(dirtyRect);
}

void ToolbarView::drawCrease(const fnd::Rect& dirtyRect)
{
    const fnd::Rect b = bounds();
    toolbarCreaseColor()->set();
    // A strip one unit high at the largest y of the bounds, filled across the dirty part's width.
    NSRectFill(fnd::makeRect(dirtyRect.origin.x, b.origin.y + b.size.height - 1, dirtyRect.size.width, 1));
}

void ToolbarView::drawRect(const fnd::Rect& dirtyRect)
{
    // The background comes first, since it would otherwise paint over the crease.
    if (toolbar_ && toolbar_->drawsBackground() && !(flags_ & kNoBackgroundFlag))
        fillBackground(dirtyRect, 1);
    if (drawsBaseline())
        drawCrease(dirtyRect);
}

} // namespace appkit
