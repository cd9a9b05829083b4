// The restyled navigation view, its split view and path pop-up, and its install.

#include "ProInterface/navigation/NavView.hpp"

#include "ProInterface/install/ProSystemPanels.hpp"
#include "ProInterface/navigation/NavCells.hpp"
#include "ProInterface/navigation/NavDataSources.hpp"
#include "ProInterface/navigation/NavScopeBar.hpp"
#include "appkit/BitmapImageRep.hpp"
#include "appkit/ClassPosing.hpp"
#include "appkit/SegmentedControl.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Hooks.hpp"
#include "bantek/Colors.hpp"
#include "bantek/Controls.hpp"
#include "bantek/Fonts.hpp"
#include "bantek/Posing.hpp"
#include "bantek/Theme.hpp"
#include "fnd/Log.hpp"

#include <array>
#include <cmath>

namespace {
// Restyles the platform's file browser by subclassing it: the overrides mostly let the inherited
// method build or lay out its controls and then adjust the result. Installation comes first,
// pointing nibs, images and a class at the jumper bundle and replacing process-wide hooks for
// label colours and preview fonts. A view then gets its data source on initialisation, its metrics
// when the nib wakes, and its control cells in the set-up methods. Segmented controls must change
// cell before the inherited set-up, which fills in the segments. The search row is worked out anew
// from the current frames on each layout call.
void setUpNodePopUpButton(fnd::ClassBuilder<tenebrel::NSProNavNodePopUpButton>& c)
{
    // The archived pop-up cell is made as the restyled one.
    appkit::Control::setCellClassFor(c.info(), tenebrel::NSProNavNodePopUpButtonCell::staticClass());
}
} // namespace

APPKIT_DEFINE_CLASS(tenebrel::NSProNavView, "NSProNavView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavSplitView, "NSProNavSplitView", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavSplitViewController, "NSProNavSplitViewController", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavNodePopUpButtonCell, "_NSProNavNodePopUpButtonCell", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProNavNodePopUpButton, "NSProNavNodePopUpButton", setUpNodePopUpButton)

namespace tenebrel {
namespace {

// Together these pick the image tiled for a file label; the labels differ only in the tint put
// into the rendition key.
constexpr int kLabelElement = 42, kLabelPart = 128, kLabelSlice = 1;
constexpr double kOutlineColumnMinWidth = 95;
// Used only when the view does not use large metrics. With large metrics the row heights stay as
// inherited and the path pop-up takes its fitted height.
constexpr double kSmallOutlineRowHeight = 16, kSmallSidebarRowHeight = 17, kSmallPathPopUpHeight = 19;
constexpr int kNoBorder = 0, kThickDividerStyle = 2, kStandardPathStyle = 0;
// The path pop-up starts at 200 and can grow by at most 50, and only out of width the search field
// has beyond its own 200.
constexpr double kSearchGap = 4, kSearchFieldWidth = 200, kPathPopUpWidth = 200, kPathPopUpMaxWidth = 250;
// The reserved width wins until the result count is wider than 59, since 59 + 15 = 74.
constexpr double kCountFieldGap = 8, kReservedWidth = 74, kCountFieldRoom = 15;

const char* const kNavViewNibs[] = { "NSNavView", "NSNavAdvancedSearchView", "NSNavAdvancedSearchViewSliceItems" };
const char* const kGlyphImages[] = { "NSProNavGlyphBack", "NSProNavGlyphColumn", "NSProNavGlyphForward", "NSProNavGlyphListView",
    "NSProNavGlyphIcon" };

fnd::Ref<fnd::Dictionary> previewAttributes(fnd::Ref<appkit::Color> colour)
{
    auto attributes = fnd::Dictionary::createMutable();
    attributes->setObject(fnd::Value(bantek::NSProFont::labelFont()), fnd::Value(appkit::NSFontAttributeName));
    attributes->setObject(fnd::Value(std::move(colour)), fnd::Value(appkit::NSForegroundColorAttributeName));
    return attributes;
}

// Applies a frame so that the area the view leaves is redrawn too.
void setFrameRedrawing(appkit::View* view, const fnd::Rect& frame)
{
    // Null is accepted, so callers need not check optional controls.
    if (!view)
        return;
    const fnd::Rect old = view->frame();
    // A layout pass that changes nothing causes no redraw.
    if (appkit::NSEqualRects(old, frame))
        return;
    // Must run before setFrame: the visible rectangle and its conversion still describe the old
    // place here. Afterwards the parent would be told about the new area only, and the old pixels
    // could stay on screen.
    if (appkit::View* parent = view->superview())
        parent->setNeedsDisplayInRect(view->convertRectToView(view->visibleRect(), parent));
    view->setFrame(frame);
    view->setNeedsDisplay(true);
}

// Gives a segmented control the kit's segmented cell (before its segments are set
// up), so that it draws on the kit's plates the glyphs made for them.
void takeKitSegmentedCell(appkit::SegmentedControl& control)
{
    // A control that already has the kit's cell keeps it, together with the segments, images and
    // menu set on it.
    if (dynamic_cast<bantek::NSProSegmentedCell*>(control.segmentedCell()))
        return;
    auto cell = appkit::ClassPosing::allocate<bantek::NSProSegmentedCell>();
    // On failure the control keeps its present cell, and the caller's set-up goes on with that
    // one.
    if (!cell || !cell->initTextCell(fnd::String()))
        return;
    // Only size and font move to the new cell. Segments do not, so the caller has to run the
    // inherited set-up afterwards. The old cell is read before setCell, which may release it.
    if (appkit::Cell* old = control.cell()) {
        cell->setControlSize(old->controlSize());
        cell->setFont(old->font());
    }
    control.setCell(cell);
}

} // namespace

// Returns false without a jumper bundle, before anything has been replaced; otherwise the result
// is that of posing the scope button. It may be called again: the resource and posing steps are
// repeated, the hook replacements are not.
bool NSProNavView::install()
{
    fnd::Ref<NSProJumperBundle> jumper = ProSystemPanels::appKitJumperBundle();
    if (!jumper) {
        fnd::log("NSProNavView: no jumper bundle; the navigation view keeps the platform's look");
        return false;
    }
    for (const char* nib : kNavViewNibs)
        jumper->jumpResource(fnd::String(nib), fnd::String(kNibResourceType));
    jumper->jumpClassNamed(fnd::String("NSNavAdvancedSearchController"));
    for (const char* image : kGlyphImages)
        jumper->jumpSystemImage(fnd::String(image), true);
    bool done = bantek::proPoseAsClass(NSProNavScopeButton::staticClass(), appkit::NavScopeButton::staticClass());
    // The label colours (an exchanged method) and the preview fonts (a category), once per
    // process: exchanging again would put the platform's colours back.
    static bool exchanged = false;
    if (exchanged)
        return done;
    exchanged = true;
    // The node itself is ignored; the label index alone decides the colour.
    appkit::hooks::nodeLabelPatternColor().replace([](fnd::Object&, long index) { return proLabelPatternColorForLabelIndex(index); });
    appkit::hooks::previewValueFontAttribute().replace([](fnd::Object&) {
        // Built on the first request and never deleted, so no destructor runs at exit. Later calls
        // return the same dictionary, with the font and colour found at that first request.
        static const auto* attributes = new fnd::Ref<fnd::Dictionary>(previewAttributes(bantek::NSProColor::controlTextColor()));
        return *attributes;
    });
    appkit::hooks::previewLabelFontAttribute().replace([](fnd::Object&) {
        static const auto* attributes = new fnd::Ref<fnd::Dictionary>(previewAttributes(bantek::NSProColor::disabledControlTextColor()));
        return *attributes;
    });
    return done;
}

// Labels are numbered from 1. Index 0 or 8, like anything else outside 1 to 7, gives null without
// building the colours.
fnd::Ref<appkit::Color> NSProNavView::proLabelPatternColorForLabelIndex(long index)
{
    if (index < 1 || index > 7)
        return nullptr;
    // The seven slices, each tiled as a pattern colour: made once (the theme's facets are kept for the process).
    static const auto* colours = [] {
        // The entries start as null. If the facet is not found all seven stay null, and as the
        // array is built once, later calls get null too.
        auto* made = new std::array<fnd::Ref<appkit::Color>, 7>();
        fnd::Ref<bantek::NSProThemeFacet> facet = bantek::NSProSystemTheme::facetWithElement(kLabelElement, kLabelPart, nullptr);
        for (int tint = 0; facet && tint < 7; ++tint) {
            // A local copy of the key, so setting the tint leaves the facet's own key alone.
            bantek::RenditionKey key = facet->renditionKey();
            key.themeTint = tint;
            (*made)[size_t(tint)] = appkit::Color::colorWithPatternImage(facet->imageForSlice(kLabelSlice, key));
        }
        return made;
    }();
    // Label 1 reads entry 0, made with tint 0; label 7 reads entry 6, made with tint 6.
    return (*colours)[size_t(index - 1)];
}

bool NSProNavView::initWithFrame(const fnd::Rect& frame)
{
    if (!NavView::initWithFrame(frame))
        return false;
    auto source = appkit::ClassPosing::allocate<NSProNavDataSource>();
    // A view without its restyled data source counts as failed, even though the inherited
    // initialiser succeeded.
    if (!source || !source->initWithNavView(this))
        return false;
    setDataSource(source);
    return true;
}

void NSProNavView::awakeFromNib()
{
    // Read once, ahead of the inherited set-up, so that all size choices below rest on the same
    // answer.
    const bool large = usesLargeMetrics();
    NavView::awakeFromNib();
    if (browser())
        browser()->setBorderType(kNoBorder);
    if (outlineScrollView())
        outlineScrollView()->setBorderType(kNoBorder);
    if (!large && outline())
        outline()->setRowHeight(kSmallOutlineRowHeight);
    // The column is reached through the delegate for outline mode. Without a data source, a
    // delegate of that type or a column, the minimum width is left as it was.
    if (auto* delegate = dataSource() ? dynamic_cast<appkit::NavOutlineDelegate*>(dataSource()->delegateForMode(appkit::kNavOutlineMode)) : nullptr)
        if (appkit::TableColumn* column = delegate->outlineTableColumn())
            column->setMinWidth(kOutlineColumnMinWidth);
    if (iconView())
        iconView()->setBackgroundColor(bantek::NSProColor::controlBackgroundColor());
    if (!large && sidebarOutlineView())
        sidebarOutlineView()->setRowHeight(kSmallSidebarRowHeight);
    if (appkit::NavSplitViewController* controller = splitViewController()) {
        if (controller->splitView())
            controller->splitView()->setDividerStyle(kThickDividerStyle);
        controller->configureForShowingInPanel();
    }
    if (appkit::NavNodePopUpButton* path = pathComponentPicker()) {
        fnd::Rect frame = path->frame();
        if (large) {
            // sizeToFit also changes the width, so only the resulting height is copied into the
            // frame saved above. Setting that frame afterwards restores the original width and
            // origin.
            path->sizeToFit();
            frame.size.height = path->frame().size.height;
        } else {
            frame.size.height = kSmallPathPopUpHeight;
        }
        path->setFrame(frame);
    }
}

void NSProNavView::loadSidebar()
{
    NavView::loadSidebar();
    appkit::NavOutlineView* sidebar = sidebarOutlineView();
    if (!sidebar)
        return;
    if (!sidebar->tableColumns().empty()) {
        appkit::TableColumn& column = *sidebar->tableColumns().front();
        // Loading the sidebar again keeps a restyled cell that is already in place. If a new one
        // cannot be made, the column keeps the cell it has.
        if (!dynamic_cast<NSProNavCell*>(column.dataCell())) {
            auto cell = fnd::dynamicRefCast<appkit::Cell>(appkit::ClassPosing::allocate(NSProNavCell::staticClass()));
            if (cell && cell->initTextCell(fnd::String()))
                column.setDataCell(cell);
        }
    }
    sidebar->setHighlightStyle(appkit::NSTableViewSelectionHighlightStyleSourceList);
}

// Both adjustments are relative to the frames the inherited tiling leaves, so it has to run first.
void NSProNavView::tileVertically()
{
    NavView::tileVertically();
    if (appkit::View* top = topContainerView())
        top->setFrameOrigin({ top->frame().origin.x, top->frame().origin.y - 1 });
    if (appkit::View* bottom = bottomContainerView()) {
        const fnd::Rect frame = bottom->frame();
        // The clamp keeps the height from going negative: 30 becomes 26, but 3 becomes 0 and not
        // -1.
        bottom->setFrameSize({ frame.size.width, std::max(0.0, frame.size.height - 4) });
    }
}

// The order matters: kit cell, inherited set-up, then the glyphs, so that these replace images the
// inherited code may have set on the same segments.
void NSProNavView::setupHistoryControl()
{
    appkit::SegmentedControl* history = historyControl();
    if (!history)
        return;
    takeKitSegmentedCell(*history);
    NavView::setupHistoryControl();
    // Asked for again because the control's cell may just have been exchanged.
    if (appkit::SegmentedCell* cell = history->segmentedCell()) {
        cell->setImage(appkit::Image::imageNamed("NSProNavGlyphBack"), 0);
        cell->setImage(appkit::Image::imageNamed("NSProNavGlyphForward"), 1);
    }
    history->setTarget(this);
    history->setAction(fnd::Selector("_changeHistory:"));
}

void NSProNavView::setupNormalFileListModeControl()
{
    appkit::SegmentedControl* modes = fileListModeControl();
    if (!modes)
        return;
    // A menu on segment 0 marks a control that is already set up. Without this return, another
    // pass would narrow the segments again and move the control 3 points further left.
    appkit::SegmentedCell* cell = modes->segmentedCell();
    if (cell && cell->segmentCount() > 0 && cell->menuForSegment(0))
        return;
    takeKitSegmentedCell(*modes);
    NavView::setupNormalFileListModeControl();
    // The pointer fetched above may belong to the replaced cell, so it must not be used any more.
    cell = modes->segmentedCell();
    if (!cell)
        return;
    cell->setImage(appkit::Image::imageNamed("NSProNavGlyphIcon"), 0);
    cell->setImage(appkit::Image::imageNamed("NSProNavGlyphListView"), 1);
    cell->setImage(appkit::Image::imageNamed("NSProNavGlyphColumn"), 2);
    // Segment 0 carries the menu and is made about half as wide again as the others. With a width
    // of 31, s is 30: segment 0 gets floor(45 - 1) = 44 and the other two get 30 each.
    const double s = cell->widthForSegment(0) - 1;
    cell->setWidth(std::floor(1.5 * s - 1), 0);
    // This menu is also what the early return at the top looks for.
    cell->setMenu(fnd::Ref<appkit::Menu>::retain(iconViewMenu()), 0);
    cell->setTag(1, 0);
    cell->setWidth(s, 1);
    cell->setWidth(s, 2);
    modes->sizeToFit();
    // The shift follows sizeToFit, so it applies to the control at its final size.
    modes->setFrameOrigin({ modes->frame().origin.x - 3, modes->frame().origin.y });
    modes->setTarget(this);
    modes->setAction(fnd::Selector("_changeFileListMode:"));
}

void NSProNavView::setupSearchParts()
{
    NavView::setupSearchParts();
    if (appkit::NavScopeView* scope = searchScopeView()) {
        const fnd::Rect frame = scope->frame();
        const double width = scope->superview() ? scope->superview()->bounds().size.width : frame.size.width;
        // The bar spans its superview and grows by 2 at the origin's side while its far edge
        // stays: y 100 and height 24 become 98 and 26, both ending at 124.
        scope->setFrame(fnd::makeRect(0, frame.origin.y - 2, width, frame.size.height + 2));
    }
    setPathStyle(kStandardPathStyle);
}

void NSProNavView::positionAndResizeSearchParts()
{
    appkit::SegmentedControl* modes = fileListModeControl();
    appkit::NavNodePopUpButton* path = pathComponentPicker();
    appkit::SearchField* search = searchField();
    // The three frames depend on each other, so if one control is missing nothing is moved, not
    // even the count or the progress indicator.
    if (!modes || !path || !search)
        return;
    const bool pathShown = !path->isHidden();
    // 1-3: the path pop-up after the mode control, the search field after it up to its right edge.
    fnd::Rect pathFrame = path->frame();
    pathFrame.origin.x = appkit::NSMaxX(modes->frame()) + kSearchGap;
    pathFrame.size.width = kPathPopUpWidth;
    fnd::Rect searchFrame = search->frame();
    // The search field's right edge is the fixed point of the row; only its left edge is
    // recomputed.
    const double right = appkit::NSMaxX(searchFrame);
    // With the mode control ending at 100, the pop-up starts at 104. The search field then starts
    // at 308, or at 208 while the pop-up is hidden, since half its width is still left free.
    searchFrame.origin.x = pathShown ? pathFrame.origin.x + pathFrame.size.width + kSearchGap
                                     : pathFrame.origin.x + pathFrame.size.width / 2 + kSearchGap;
    searchFrame.size.width = std::max(0.0, right - searchFrame.origin.x);
    // Surplus width goes to the pop-up first. If the search field runs from 308 to 540, its 232
    // leave 32, so the pop-up becomes 232 wide and the field starts at 340. With a right edge of
    // 600 the pop-up stops at 250 and the rest stays empty between them.
    if (pathShown && searchFrame.size.width > kSearchFieldWidth) {
        const double grow = std::min(searchFrame.size.width - kSearchFieldWidth, kPathPopUpMaxWidth - pathFrame.size.width);
        pathFrame.size.width += grow;
        searchFrame.origin.x = right - kSearchFieldWidth;
        searchFrame.size.width = kSearchFieldWidth;
    }
    setFrameRedrawing(search, searchFrame);
    // 4: the result count, sized to fit, 8 points left of the search field.
    appkit::TextField* count = searchResultsCountField();
    double countWidth = 0;
    if (count) {
        const fnd::Rect before = count->frame();
        count->sizeToFit();
        fnd::Rect fitted = count->frame();
        // sizeToFit has already changed the frame. Putting the old one back lets setFrameRedrawing
        // see the move and redraw the area the text leaves.
        count->setFrame(before);
        fitted.origin.x = searchFrame.origin.x - kCountFieldGap - fitted.size.width;
        setFrameRedrawing(count, fitted);
        countWidth = fitted.size.width;
    }
    // 5: the progress indicator.
    if (appkit::ProgressIndicator* progress = searchProgressIndicator()) {
        fnd::Rect frame = progress->frame();
        // A count 50 wide, or none at all, reserves 74; one 80 wide reserves 95, so the indicator
        // stays clear of the text.
        const double reserved = std::max(kReservedWidth, countWidth + kCountFieldRoom);
        // Beside a visible pop-up the place is inside the search field's right end, but the
        // indicator is hidden there. Otherwise it stands left of the count.
        frame.origin.x = pathShown ? appkit::NSMaxX(searchFrame) - frame.size.width - kSearchGap
                                   : searchFrame.origin.x - reserved - frame.size.width;
        setFrameRedrawing(progress, frame);
        progress->setHidden(pathShown);
    }
    // 6: the path pop-up's frame only while it shows.
    if (pathShown)
        setFrameRedrawing(path, pathFrame);
}

// Split view.

fnd::Ref<appkit::Color> NSProNavSplitView::dividerColor() const { return bantek::NSProColor::colorNamed("finalPaneSeparatorColor"); }

double NSProNavSplitViewController::constrainSplitPosition(appkit::SplitView& split, double proposed, long index)
{
    // The inherited limits come first, so a position they turn into 0 is caught as well. Other
    // values pass unchanged, even those between 0 and 2.
    const double position = NavSplitViewController::constrainSplitPosition(split, proposed, index);
    return position == 0 ? 2 : position;
}

// Path pop-up.

bool NSProNavNodePopUpButtonCell::initTextCell(const fnd::String& text)
{
    if (!NSProPopUpButtonCell::initTextCell(text))
        return false;
    // The cell gets its own empty menu, with the kit's menu drawing installed before the menu is
    // handed over.
    auto menu = appkit::Menu::create(fnd::String());
    bantek::installProMenuImpl(*menu);
    setMenu(menu);
    setLineBreakMode(appkit::NSLineBreakByTruncatingTail);
    return true;
}

void NSProNavNodePopUpButton::updateMenuItemIcon(appkit::MenuItem& item)
{
    // An item that represents something other than a node, or a node without an icon, keeps the
    // image it has.
    auto node = fnd::dynamicRefCast<appkit::NavNode>(item.representedObject().object());
    if (fnd::Ref<appkit::Image> icon = node ? node->copyIcon() : nullptr)
        item.setImage(std::move(icon));
}

} // namespace tenebrel
