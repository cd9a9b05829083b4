// NavView: the parts of the navigation view, their layout and navigation.

#include "appkit/NavView.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/NibClasses.hpp"

#include <cmath>
#include "NavParts.hpp"

namespace {
using appkit::navparts::actionMethod;
// Builds and drives a view for browsing folders: a bar of controls on top, a sidebar of places,
// and a browser, an outline and an icon view sharing the space beside it. The actions registered
// here lead to a few setters. Folder choices end in setDirectoryNode, which gives the data source
// a new root and lets directoryChanged update the controls, the list and the delegate. Mode
// changes and searches finish in showFileList. The history stacks and searching_ are the state
// shared between these paths. The parts exist only after loadContent, which create calls right
// after initWithFrame.
void setUpNavView(fnd::ClassBuilder<appkit::NavView>& c)
{
    actionMethod(c, "_changeHistory:", &appkit::NavView::changeHistory);
    actionMethod(c, "_changeFileListMode:", &appkit::NavView::changeFileListMode);
    actionMethod(c, "_pathPopUpChanged:", &appkit::NavView::pathPopUpChanged);
    actionMethod(c, "_searchFieldChanged:", &appkit::NavView::searchFieldChanged);
    actionMethod(c, "_sidebarClicked:", &appkit::NavView::sidebarClicked);
}
} // namespace

// NavView, last in this group, is the one class with a set-up function, because it alone registers
// action selectors here.
APPKIT_DEFINE_CLASS(appkit::NavSplitView, "NSNavSplitView", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavSplitViewController, "NSNavSplitViewController", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavScopeButtonCell, "NSNavScopeButtonCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavScopeButton, "NSNavScopeButton", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavScopeView, "NSNavScopeView", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavNodePopUpButton, "NSNavNodePopUpButton", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavView, "NSNavView", setUpNavView)

namespace appkit {
namespace {

using navparts::makePart;

// The nib of the panel's content, which names the navigation view's class.
constexpr std::string_view kNavPanelContentNib = "NSNavPanelContentView";

// The nib's layout (points).
constexpr double kTopBarHeight = 32;
// While a search runs, this height is taken from the bottom container; the top bar keeps its own.
constexpr double kScopeBarHeight = 26;
constexpr double kControlHeight = 22;
// The file list starts one point further right, at 151, which leaves room for the divider.
constexpr double kSidebarWidth = 150;
constexpr double kSearchFieldWidth = 200;
// constrainSplitPosition keeps this much free for the file list when the divider is dragged.
constexpr double kMinimumFileListWidth = 100;

} // namespace

// The sidebar's rows: one group row, "PLACES", over the places.
class NavView::SidebarSource final : public OutlineViewDataSource, public OutlineViewDelegate, public TableViewDelegate {
public:
    // Holds no rows of its own: the answers come from the view's sidebarNodes_ at the time of
    // asking, so loadSidebar must reload the outline after that list changes.
    explicit SidebarSource(NavView& view) : view_(view) { }
    // childOfItem hands out this title as the group's item and loadSidebar expands it, so both
    // have to use the same value.
    static fnd::Value placesGroup()
    {
        static const auto* title = new fnd::String(kNavSidebarPlacesTitle); // kept for the process
        return fnd::Value(*title);
    }
    // Nil stands for the invisible root and is not a group. Any other item that is not a NavNode
    // is taken for the group, so a new kind of row would need its own test here.
    static bool isGroup(const fnd::Value& item) { return !item.isNil() && !dynamic_cast<NavNode*>(item.object().get()); }
    // With three places the root has 1 child, the group 3 and a place 0. With no places the root
    // has none, so the title does not stand alone.
    long numberOfChildrenOfItem(OutlineView&, const fnd::Value& item) override
    {
        if (item.isNil())
            return view_.sidebarNodes_.empty() ? 0 : 1;
        return isGroup(item) ? long(view_.sidebarNodes_.size()) : 0;
    }
    fnd::Value childOfItem(OutlineView&, long index, const fnd::Value& item) override
    {
        if (item.isNil())
            return placesGroup();
        // An index outside the list gives a nil value instead of reading past the end.
        return index >= 0 && index < long(view_.sidebarNodes_.size()) ? fnd::Value::retain(view_.sidebarNodes_[size_t(index)].get())
                                                                       : fnd::Value();
    }
    bool isItemExpandable(OutlineView&, const fnd::Value& item) override { return isGroup(item); }
    fnd::Value objectValueForTableColumn(OutlineView&, TableColumn*, const fnd::Value& item) override
    {
        if (isGroup(item))
            return item;
        // The cast gives null for a nil item, which then shows no text.
        auto* node = dynamic_cast<NavNode*>(item.object().get());
        return node ? fnd::Value(node->displayName()) : fnd::Value();
    }
    bool isGroupItem(OutlineView&, const fnd::Value& item) override { return isGroup(item); }
    // Group titles are not places: they are never selected.
    bool shouldSelectRow(TableView& table, long row) override { return !table.isGroupRow(row); }
    // The selected place's row is drawn highlighted.
    void willDisplayCell(TableView& table, Cell& cell, TableColumn*, long row) override { cell.setHighlighted(table.isRowSelected(row)); }

private:
    // A plain reference is enough: the view owns this object through sidebarSource_ and takes it
    // off the outline in its destructor.
    NavView& view_;
};

fnd::Ref<Color> NavSplitView::dividerColor() const { return Color::gridColor(); }

void NavSplitView::drawRect(const fnd::Rect& dirty)
{
    // The base class draws first, so that its drawing does not cover the divider colour laid down
    // below.
    SplitView::drawRect(dirty);
    if (subviews().size() < 2)
        return;
    dividerColor()->setFill();
    // The strip begins where the first pane ends: a sidebar 150 points wide puts it at x = 150,
    // over the full height. Only the divider after the first pane is filled, which suits the two
    // panes loadContent adds.
    const fnd::Rect first = subviews().front()->frame();
    NSRectFill(isVertical() ? fnd::makeRect(NSMaxX(first), 0, dividerThickness(), bounds().size.height)
                            : fnd::makeRect(0, NSMaxY(first), bounds().size.width, dividerThickness()));
}

// Becoming the split view's delegate is what lets constrainSplitPosition limit the dragging.
void NavSplitViewController::setSplitView(NavSplitView* split)
{
    split_ = split;
    if (split)
        split->setDelegate(this);
}

// A view 500 points wide allows positions from 0 to 400. One 80 points wide would give an upper
// limit of -20; the inner max lifts it to 0, as std::clamp needs a lower bound no greater than the
// upper one.
double NavSplitViewController::constrainSplitPosition(SplitView& split, double proposed, long)
{
    const double length = split.isVertical() ? split.bounds().size.width : split.bounds().size.height;
    return std::clamp(proposed, 0.0, std::max(0.0, length - kMinimumFileListWidth));
}

bool NavScopeView::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    for (const char* title : { "This Mac", "Folder" }) {
        // Allocated through ClassPosing, so that a class posing for NavScopeButton is used. One
        // that is not a Button, or a failed initialisation, fails the whole scope view.
        auto button = fnd::dynamicRefCast<Button>(ClassPosing::allocate(NavScopeButton::staticClass()));
        if (!button || !button->initWithFrame(fnd::makeRect(0, 0, 80, 19)))
            return false;
        button->setTitle(fnd::String(title));
        button->setButtonType(NSPushOnPushOffButton);
        scopes_.push_back(button);
        addSubview(button);
    }
    // The list cannot be empty here, because a button that could not be made has already ended the
    // method.
    scopes_.front()->setState(NSOnState);
    plus_ = Button::create(fnd::makeRect(0, 0, 19, 19));
    plus_->setTitle(fnd::String("+"));
    save_ = Button::create(fnd::makeRect(0, 0, 50, 19));
    save_->setTitle(fnd::String("Save"));
    edit_ = Button::create(fnd::makeRect(0, 0, 50, 19));
    edit_->setTitle(fnd::String("Edit"));
    // Hidden from the start, and layoutRightHandButtons does not place this button.
    edit_->setHidden(true);
    for (auto* button : { plus_.get(), save_.get(), edit_.get() })
        addSubview(fnd::Ref<View>::retain(button));
    return true;
}

void NavScopeView::sizeButtonToFit(Button& button) { button.sizeToFit(); }

// Places buttons from the right edge inwards, so the first in the list ends up outermost. At a
// width of 700, "+" (19 wide) goes to x = 673 and a 50 point "Save" to 617. A hidden button takes
// no space.
void NavScopeView::layoutRightHandButtons()
{
    double x = bounds().size.width - 8;
    for (Button* button : { plus_.get(), save_.get() }) {
        if (!button || button->isHidden())
            continue;
        x -= button->frame().size.width;
        // Rounded down to whole points: a 19 point button in a 26 point bar gets y = 3, not 3.5.
        button->setFrameOrigin({ x, std::floor((bounds().size.height - button->frame().size.height) / 2) });
        x -= 6;
    }
}

// Lays views out in one row from the left, or in one column from the top. As y grows upwards, the
// column counts down: at height 100 with a top inset of 10 and a spacing of 5, two views 20 tall
// get y = 70 and 45.
void NavScopeView::layoutViews(const std::vector<View*>& views, double xInset, double topInset, double spacing, bool sizeToFit,
    bool horizontal)
{
    double at = horizontal ? xInset : bounds().size.height - topInset;
    for (View* view : views) {
        // Only controls can fit themselves to their content; other views keep their size. This
        // comes before the size is read, so that the next position follows from the fitted width.
        if (sizeToFit)
            if (auto* control = dynamic_cast<Control*>(view))
                control->sizeToFit();
        const fnd::Size size = view->frame().size;
        if (horizontal) {
            view->setFrameOrigin({ at, bounds().size.height - topInset - size.height });
            at += size.width + spacing;
        } else {
            at -= size.height;
            view->setFrameOrigin({ xInset, at });
            at -= spacing;
        }
    }
}

// The scopes start 10 points from the left, 8 apart. The view's width and height must be final by
// now, because both groups of buttons are placed from them.
void NavScopeView::layoutScopeBar()
{
    std::vector<View*> views;
    for (auto& button : scopes_)
        views.push_back(button.get());
    layoutViews(views, 10, 4, 8, true, true);
    layoutRightHandButtons();
}

void NavScopeView::drawRect(const fnd::Rect& dirty)
{
    Color::controlColor()->setFill();
    NSRectFill(dirty);
}

// Fills the menu from the node up to the root, nearest first: for "/Users/a" the rows are "a",
// "Users" and "/". A null node leaves the menu empty.
void NavNodePopUpButton::setNode(NavNode* node)
{
    removeAllItems();
    for (fnd::Ref<NavNode> at = node ? fnd::Ref<NavNode>::retain(node) : nullptr; at; at = at->parentNode()) {
        addItemWithTitle(at->displayName());
        if (MenuItem* item = lastItem()) {
            // The item holds its own reference, since parentNode makes new nodes that nothing else
            // keeps once the loop moves on.
            item->setRepresentedObject(fnd::Value::retain(at.get()));
            updateMenuItemIcon(*item);
        }
    }
    // Row 0 is the node itself, so the closed pop-up shows the current folder.
    if (numberOfItems() > 0)
        selectItemAtIndex(0);
}

// Null when nothing is selected or the item does not carry a node; callers must test for it.
fnd::Ref<NavNode> NavNodePopUpButton::selectedNode() const
{
    MenuItem* item = selectedItem();
    return item ? fnd::dynamicRefCast<NavNode>(item->representedObject().object()) : nullptr;
}

void NavNodePopUpButton::updateMenuItemIcon(MenuItem&) { }

NavView::NavView() = default;
NavView::~NavView()
{
    // The lists keep plain pointers to their sources and delegates, which go with this view.
    for (NavOutlineView* list : { sidebarOutlineView_.get(), outline_.get() })
        if (list) {
            list->setOutlineDataSource(nullptr);
            list->setOutlineDelegate(nullptr);
            list->setTableDelegate(nullptr);
        }
    if (browser_)
        browser_->setDelegate(nullptr);
    if (iconView_)
        iconView_->setDelegate(nullptr);
}

// Two nibs play a part: the fixed panel nib names the class of the view itself, while the argument
// names the classes of its parts. Returns null if that class is not a NavView or its
// initialisation fails.
fnd::Ref<NavView> NavView::create(const fnd::Rect& frame, std::string_view nib)
{
    auto view = fnd::dynamicRefCast<NavView>(ClassPosing::allocate(NibPartClasses::forNib(kNavPanelContentNib).classFor("navView", NavView::staticClass())));
    if (!view || !view->initWithFrame(frame))
        return nullptr;
    view->loadContent(nib);
    return view;
}

bool NavView::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // Made before loadContent runs, because awakeFromNib fetches the delegates of the three list
    // modes from it.
    dataSource_ = NavDataSource::create(this);
    return dataSource_ != nullptr;
}

// Builds the parts in code with the classes the nib names. makePart can return null for a part of
// the wrong type or one that fails to initialise, hence the tests before each use.
void NavView::loadContent(std::string_view nibName)
{
    if (loaded_)
        return;
    // Set before any part is made, so a repeated or nested call cannot build a second set.
    loaded_ = true;
    const NibPartClasses nib = NibPartClasses::forNib(nibName);
    // Positions count from the bottom. At a height of 400 the top bar starts at y = 368, the scope
    // bar at 342, and the bottom container fills 0 to 368.
    const double W = frame().size.width, H = frame().size.height;
    topContainer_ = View::create(fnd::makeRect(0, H - kTopBarHeight, W, kTopBarHeight));
    topContainer_->setAutoresizingMask(NSViewWidthSizable | NSViewMinYMargin);
    addSubview(topContainer_);
    historyControl_ = makePart<SegmentedControl>(nib, "historyControl", fnd::makeRect(8, 5, 52, kControlHeight));
    fileListModeControl_ = makePart<SegmentedControl>(nib, "fileListModeControl", fnd::makeRect(68, 5, 84, kControlHeight));
    pathComponentPicker_ = makePart<NavNodePopUpButton>(nib, "pathComponentPicker", fnd::makeRect(160, 5, 200, kControlHeight));
    searchField_ = makePart<SearchField>(nib, "searchField", fnd::makeRect(W - 8 - kSearchFieldWidth, 5, kSearchFieldWidth, kControlHeight));
    searchResultsCountField_ = makePart<TextField>(nib, "searchResultsCountField", fnd::makeRect(W - 300, 8, 60, 16));
    searchProgressIndicator_ = makePart<ProgressIndicator>(nib, "searchProgressIndicator", fnd::makeRect(W - 330, 8, 16, 16));
    pathLocationControl_ = makePart<View>(nib, "pathLocationControl", fnd::makeRect(160, 5, 200, kControlHeight));
    for (View* part : std::initializer_list<View*> { historyControl_.get(), fileListModeControl_.get(), pathComponentPicker_.get(),
             searchField_.get(), searchResultsCountField_.get(), searchProgressIndicator_.get(), pathLocationControl_.get() })
        if (part)
            topContainer_->addSubview(fnd::Ref<View>::retain(part));
    if (searchResultsCountField_) {
        searchResultsCountField_->setEditable(false);
        searchResultsCountField_->setBezeled(false);
        searchResultsCountField_->setDrawsBackground(false);
    }
    if (searchProgressIndicator_) {
        searchProgressIndicator_->setStyle(NSProgressIndicatorSpinningStyle);
        searchProgressIndicator_->setIndeterminate(true);
    }
    // It has the same frame as the path pop-up, so showing both would draw one over the other.
    if (pathLocationControl_)
        pathLocationControl_->setHidden(true);
    if (searchField_) {
        searchField_->setTarget(this);
        // The selector text must match the one registered in setUpNavView exactly, or the action
        // will not reach its method. The same holds for the other controls.
        searchField_->setAction(fnd::Selector("_searchFieldChanged:"));
    }
    if (pathComponentPicker_) {
        pathComponentPicker_->setTarget(this);
        pathComponentPicker_->setAction(fnd::Selector("_pathPopUpChanged:"));
    }

    // Lies over the top of the bottom container, which is why it starts hidden; tileVertically
    // shrinks the container when a search brings it out.
    searchScopeView_ = makePart<NavScopeView>(nib, "searchScopeView", fnd::makeRect(0, H - kTopBarHeight - kScopeBarHeight, W, kScopeBarHeight));
    if (searchScopeView_) {
        searchScopeView_->setHidden(true);
        addSubview(searchScopeView_);
        searchScopeView_->awakeFromNib();
    }

    bottomContainer_ = View::create(fnd::makeRect(0, 0, W, H - kTopBarHeight));
    bottomContainer_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    addSubview(bottomContainer_);
    splitView_ = makePart<NavSplitView>(nib, "splitView", bottomContainer_->bounds());
    // The controller is not a view and takes no frame, so it is allocated directly instead of
    // through makePart.
    splitViewController_ = fnd::dynamicRefCast<NavSplitViewController>(
        ClassPosing::allocate(nib.classFor("splitViewController", NavSplitViewController::staticClass())));
    const double listHeight = H - kTopBarHeight;
    sidebarScroll_ = makePart<ScrollView>(nib, "sidebarScrollView", fnd::makeRect(0, 0, kSidebarWidth, listHeight));
    // At a width of 700 this leaves 549 points for the file list: 700 less the sidebar's 150 and
    // the divider's 1.
    fileListContainer_ = View::create(fnd::makeRect(kSidebarWidth + 1, 0, W - kSidebarWidth - 1, listHeight));
    if (splitView_ && sidebarScroll_) {
        splitView_->setVertical(true);
        // Both sides as tall as the split view as the panel grows and shrinks.
        sidebarScroll_->setAutoresizingMask(NSViewHeightSizable | NSViewMaxXMargin);
        fileListContainer_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        // The sidebar has to go in first: NavSplitView::drawRect takes the first subview's edge as
        // the divider's position.
        splitView_->addSubview(sidebarScroll_);
        splitView_->addSubview(fileListContainer_);
        splitView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        bottomContainer_->addSubview(splitView_);
        if (splitViewController_)
            splitViewController_->setSplitView(splitView_.get());
        splitView_->adjustSubviews();
    }
    sidebarOutlineView_ = makePart<NavOutlineView>(nib, "sidebarOutlineView", fnd::makeRect(0, 0, kSidebarWidth, listHeight));
    if (sidebarOutlineView_ && sidebarScroll_) {
        auto column = TableColumn::create(fnd::String("sidebar"));
        column->setEditable(false);
        column->setWidth(kSidebarWidth - 4);
        if (auto* cell = dynamic_cast<TextFieldCell*>(column->dataCell())) {
            cell->setBezeled(false); // a list's text, not a field
            cell->setDrawsBackground(false);
        }
        sidebarOutlineView_->addTableColumn(column);
        // One object serves as data source, outline delegate and table delegate. The outline keeps
        // plain pointers to it, so it must live until the destructor has cleared them.
        sidebarSource_ = std::make_unique<SidebarSource>(*this);
        sidebarOutlineView_->setOutlineDataSource(sidebarSource_.get());
        sidebarOutlineView_->setOutlineDelegate(sidebarSource_.get());
        sidebarOutlineView_->setTableDelegate(sidebarSource_.get());
        sidebarOutlineView_->setTarget(this);
        sidebarOutlineView_->setAction(fnd::Selector("_sidebarClicked:"));
        sidebarScroll_->setDocumentView(sidebarOutlineView_);
    }
    // The three lists get the same frame and lie on top of each other; showFileList leaves visible
    // the one that matches the mode.
    const fnd::Rect list = fileListContainer_->bounds();
    browser_ = makePart<Browser>(nib, "browser", list);
    outlineScroll_ = makePart<ScrollView>(nib, "outlineScrollView", list);
    outline_ = makePart<NavOutlineView>(nib, "outline", list);
    iconScroll_ = makePart<ScrollView>(nib, "iconScrollView", list);
    iconView_ = makePart<NavIconView>(nib, "iconView", list);
    // The outline and the icon view are missing here because they go inside their scroll views as
    // document views below.
    for (View* part : std::initializer_list<View*> { browser_.get(), outlineScroll_.get(), iconScroll_.get() })
        if (part) {
            part->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
            fileListContainer_->addSubview(fnd::Ref<View>::retain(part));
        }
    if (outlineScroll_ && outline_) {
        outlineScroll_->setHasVerticalScroller(true);
        outlineScroll_->setDocumentView(outline_);
    }
    if (iconScroll_ && iconView_) {
        iconScroll_->setHasVerticalScroller(true);
        iconScroll_->setDocumentView(iconView_);
    }
    iconViewMenu_ = Menu::create(fnd::String("Icon View"));
    iconViewMenu_->addItemWithTitle(fnd::String("Arrange by Name"), fnd::Selector(), fnd::String());
    // Comes last, as it connects the data source's delegates to the lists made above and lays out
    // every part.
    awakeFromNib();
}

// Connects the lists to the data source, fills the controls and does the first layout. The casts
// also cover a mode without a delegate, which is then passed over.
void NavView::awakeFromNib()
{
    if (dataSource_) {
        if (auto* browserDelegate = dynamic_cast<NavBrowserDelegate*>(dataSource_->delegateForMode(kNavBrowserMode)))
            browserDelegate->setBrowser(browser_.get());
        if (auto* outlineDelegate = dynamic_cast<NavOutlineDelegate*>(dataSource_->delegateForMode(kNavOutlineMode))) {
            outlineDelegate->setOutline(outline_.get());
            // Sets the outline's properties to name, size and modification date, after the
            // delegate has been given its outline.
            outlineDelegate->configureForDisplayedFileProperties({ fnd::String(kNavDisplayNameProperty),
                fnd::String(kNavPhysicalSizeProperty), fnd::String(kNavModificationDateProperty) });
        }
        if (auto* iconDelegate = dynamic_cast<NavIconViewDelegate*>(dataSource_->delegateForMode(kNavIconMode)))
            iconDelegate->setIconView(iconView_.get());
    }
    loadSidebar();
    setupHistoryControl();
    setupNormalFileListModeControl();
    setupSearchParts();
    // Must come before positionAndResizeSearchParts, which measures from the top bar's width set
    // here.
    tileVertically();
    positionAndResizeSearchParts();
    // Zero is taken as no mode chosen yet. A mode the data source already has is left alone.
    if (dataSource_ && dataSource_->fileListMode() == 0)
        setFileListMode(kNavBrowserMode);
}

void NavView::loadSidebar()
{
    if (!sidebarOutlineView_)
        return;
    sidebarOutlineView_->reloadData();
    // Expanding follows the reload, because the group row has to be known to the outline before it
    // can open and show the places.
    sidebarOutlineView_->expandItem(SidebarSource::placesGroup());
}

// Stacks the top bar, the scope bar during a search, and the rest. At a height of 400 the bottom
// part gets 368 points, or 342 with a 26 point scope bar. A view lower than its bars gives 0
// instead of a negative height.
void NavView::tileVertically()
{
    const double W = bounds().size.width, H = bounds().size.height;
    const double scope = searching_ && searchScopeView_ ? searchScopeView_->frame().size.height : 0;
    if (topContainer_)
        topContainer_->setFrame(fnd::makeRect(0, H - kTopBarHeight, W, kTopBarHeight));
    if (searchScopeView_) {
        searchScopeView_->setHidden(!searching_);
        searchScopeView_->setFrame(fnd::makeRect(0, H - kTopBarHeight - searchScopeView_->frame().size.height, W,
            searchScopeView_->frame().size.height));
        // Follows setFrame, because the right-hand buttons are placed from the bar's new width.
        searchScopeView_->layoutScopeBar();
    }
    if (bottomContainer_)
        bottomContainer_->setFrame(fnd::makeRect(0, 0, W, std::max(0.0, H - kTopBarHeight - scope)));
    if (splitView_ && bottomContainer_) {
        // Read after the container got its new frame, so the split view follows the space the
        // scope bar takes or returns.
        splitView_->setFrame(bottomContainer_->bounds());
        splitView_->adjustSubviews();
    }
}

// The base class resizes the subviews first; the two outlines are then tiled to fit the sizes they
// ended up with.
void NavView::resizeSubviewsWithOldSize(fnd::Size oldSize)
{
    View::resizeSubviewsWithOldSize(oldSize);
    for (NavOutlineView* list : { sidebarOutlineView_.get(), outline_.get() })
        if (list)
            list->tile();
}

void NavView::setupSearchParts()
{
    // While a search runs, its result count and progress take the path pop-up's place.
    if (searchResultsCountField_)
        searchResultsCountField_->setHidden(!searching_);
    if (pathComponentPicker_)
        pathComponentPicker_->setHidden(searching_);
}

// Segment 0 is back and segment 1 forward. changeHistory and directoryChanged rely on these
// numbers, so all three must change together.
void NavView::setupHistoryControl()
{
    if (!historyControl_)
        return;
    historyControl_->setSegmentCount(2);
    if (SegmentedCell* cell = historyControl_->segmentedCell()) {
        // Momentary, so a segment acts like a push button and does not stay pressed after a step
        // through the history.
        cell->setTrackingMode(NSSegmentSwitchTrackingMomentary);
        cell->setLabel(fnd::String("<"), 0);
        cell->setLabel(fnd::String(">"), 1);
    }
    historyControl_->setTarget(this);
    historyControl_->setAction(fnd::Selector("_changeHistory:"));
}

// The label order is fixed by number: 0 icons, 1 outline, 2 browser. changeFileListMode and
// showFileList translate between segment and mode in the same order. Three segments of 28 points
// fill the control's 84 point frame.
void NavView::setupNormalFileListModeControl()
{
    if (!fileListModeControl_)
        return;
    fileListModeControl_->setSegmentCount(3);
    if (SegmentedCell* cell = fileListModeControl_->segmentedCell()) {
        const char* labels[] = { "Icons", "List", "Columns" };
        for (long segment = 0; segment < 3; ++segment) {
            cell->setLabel(fnd::String(labels[segment]), segment);
            cell->setWidth(28, segment);
        }
    }
    fileListModeControl_->setTarget(this);
    fileListModeControl_->setAction(fnd::Selector("_changeFileListMode:"));
}

// Keeps the search field at the right edge and gives the path pop-up what remains, up to 200
// points. With the mode control ending at 152, a bar 700 wide puts the search field at 492 and
// gives the pop-up its full 200. At 500 the field moves to 292 and the pop-up shrinks to 124. The
// top container must exist by now.
void NavView::positionAndResizeSearchParts()
{
    if (!fileListModeControl_ || !pathComponentPicker_ || !searchField_)
        return;
    fnd::Rect path = pathComponentPicker_->frame();
    path.origin.x = NSMaxX(fileListModeControl_->frame()) + 8;
    fnd::Rect search = searchField_->frame();
    search.origin.x = topContainer_->bounds().size.width - 8 - search.size.width;
    path.size.width = std::max(0.0, std::min(200.0, search.origin.x - 8 - path.origin.x));
    pathComponentPicker_->setFrame(path);
    searchField_->setFrame(search);
    if (searchResultsCountField_) {
        // Fitted before it is placed, since its right edge must stay 8 points from the search
        // field whatever the length of the text.
        searchResultsCountField_->sizeToFit();
        fnd::Rect count = searchResultsCountField_->frame();
        count.origin.x = search.origin.x - 8 - count.size.width;
        searchResultsCountField_->setFrame(count);
    }
    if (searchProgressIndicator_) {
        fnd::Rect spinner = searchProgressIndicator_->frame();
        // The fixed 74 points leave room for the count between spinner and search field. With the
        // field at 492, a 16 point spinner gets x = 402 and ends at 418, so a count up to 66
        // points wide does not touch it.
        spinner.origin.x = search.origin.x - 74 - spinner.size.width;
        searchProgressIndicator_->setFrame(spinner);
        searchProgressIndicator_->setHidden(!searching_);
    }
}

// Replaces the places, keeping the given order. Paths that give no node, or one that is not a
// directory, are left out.
void NavView::setSidebarLocations(std::vector<fnd::String> paths)
{
    sidebarNodes_.clear();
    for (const fnd::String& path : paths)
        if (fnd::Ref<NavNode> node = NavNode::nodeWithPath(path); node && node->isDirectory())
            sidebarNodes_.push_back(node);
    loadSidebar();
    // The first place is opened only when no folder is shown yet, so changing the list does not
    // take the user away from the current one.
    if (!directory() && !sidebarNodes_.empty())
        setDirectory(sidebarNodes_.front()->path());
}

// A path that cannot be read gives a null node, which setDirectoryNode turns down with false.
bool NavView::setDirectory(const fnd::String& path) { return setDirectoryNode(NavNode::nodeWithPath(path)); }

// The route every folder change takes, from the sidebar, the pop-up, the history or a path. False
// means that nothing was changed: no node, not a directory, or no data source.
bool NavView::setDirectoryNode(fnd::Ref<NavNode> node)
{
    if (!node || !node->isDirectory() || !dataSource_)
        return false;
    // Records the folder being left, so it must run before the root is replaced. After visiting A,
    // B and C, back_ holds A and B. The first folder has no predecessor and records nothing. A new
    // choice clears forward_; a step through the history skips this, as changeHistory moves the
    // entries itself.
    if (!navigatingHistory_ && directory()) {
        back_.push_back(directory()->path());
        forward_.clear();
    }
    if (searching_) {
        searching_ = false;
        if (searchField_)
            searchField_->setStringValue(fnd::String());
        dataSource_->setShowsInvisibleItems(false);
    }
    dataSource_->setRootNode(node);
    // Needs the new root in place, because it reads the folder back through directory().
    directoryChanged();
    return true;
}

// Null when there is no data source or it has no root. Callers use this as the test for whether a
// folder is shown.
NavNode* NavView::directory() const { return dataSource_ ? dataSource_->rootNode() : nullptr; }

long NavView::fileListMode() const { return dataSource_ ? dataSource_->fileListMode() : 0; }

void NavView::setFileListMode(long mode)
{
    if (!dataSource_)
        return;
    dataSource_->setFileListMode(mode);
    showFileList();
}

// Brings the lists and the mode control in line with the data source's mode. It can be called at
// any time, as missing parts are passed over.
void NavView::showFileList()
{
    const long mode = fileListMode();
    if (browser_)
        browser_->setHidden(mode != kNavBrowserMode);
    // The scroll view is hidden, not the outline inside it, so that its scroller goes too.
    if (outlineScroll_)
        outlineScroll_->setHidden(mode != kNavOutlineMode);
    if (iconScroll_)
        iconScroll_->setHidden(mode != kNavIconMode);
    if (fileListModeControl_) {
        // Set from the mode, so the control also follows a change made in code. Any mode other
        // than icons or outline selects the third segment.
        const long segment = mode == kNavIconMode ? 0 : mode == kNavOutlineMode ? 1 : 2;
        fileListModeControl_->setSelectedSegment(segment);
    }
    // Only the active mode's list is reloaded; the others catch up when setFileListMode brings
    // them here.
    if (dataSource_)
        if (NavFileListDelegate* delegate = dataSource_->activeDelegate())
            delegate->reloadData();
    setNeedsDisplay(true);
}

// Any non-empty text starts or continues a search, and an empty one ends it. Without a current
// folder the text does not reach the data source, but the search parts still appear.
void NavView::setSearchText(const fnd::String& text)
{
    searching_ = !text.isEmpty();
    if (dataSource_ && directory()) {
        dataSource_->setSearchText(text);
        // Counted after the data source has the new text, and set before
        // positionAndResizeSearchParts measures the field. Three nodes read "3 items".
        if (searchResultsCountField_)
            searchResultsCountField_->setStringValue(
                fnd::String::format("%lu items", static_cast<unsigned long>(dataSource_->childrenOfNode(nullptr).size())));
    }
    if (searchProgressIndicator_) {
        if (searching_)
            searchProgressIndicator_->startAnimation(this);
        else
            searchProgressIndicator_->stopAnimation(this);
    }
    // Visibility comes first, then the bars' frames, then the positions inside the top bar that
    // depend on them; the list is reloaded last, in its final space.
    setupSearchParts();
    tileVertically();
    positionAndResizeSearchParts();
    showFileList();
}

// Passes the choice on to the delegate and does not change the folder itself.
void NavView::nodeChosen(NavNode& node)
{
    if (delegate_)
        delegate_->navViewDidChooseNode(*this, node);
}

void NavView::directoryChanged()
{
    if (pathComponentPicker_)
        pathComponentPicker_->setNode(directory());
    if (historyControl_)
        if (SegmentedCell* cell = historyControl_->segmentedCell()) {
            // An arrow works only while its stack has entries, so the stacks must be up to date
            // before this method runs.
            cell->setEnabled(!back_.empty(), 0);
            cell->setEnabled(!forward_.empty(), 1);
        }
    showFileList();
    // The delegate is told last, so it finds the controls and the list already showing the new
    // folder.
    if (delegate_ && directory())
        delegate_->navViewDidChangeDirectory(*this, *directory());
}

void NavView::selectionChanged()
{
    if (delegate_)
        delegate_->navViewSelectionDidChange(*this);
}

// Moves one entry between the stacks. With A and B in back_ and C shown, "<" takes B, leaves A in
// back_ and puts C on forward_; ">" does the reverse. An empty stack changes nothing.
void NavView::changeHistory(fnd::Object*)
{
    if (!historyControl_)
        return;
    const bool back = historyControl_->selectedSegment() == 0;
    std::vector<fnd::String>& from = back ? back_ : forward_;
    std::vector<fnd::String>& to = back ? forward_ : back_;
    if (from.empty())
        return;
    // Copied, because pop_back destroys the entry on the next line.
    const fnd::String target = from.back();
    from.pop_back();
    // Done before setDirectory, because directoryChanged enables the arrows from the stacks as it
    // finds them.
    if (directory())
        to.push_back(directory()->path());
    // Keeps setDirectoryNode from treating the step as a new choice. Without it, going back would
    // push the folder onto back_ and empty forward_, leaving no way forward.
    navigatingHistory_ = true;
    setDirectory(target);
    navigatingHistory_ = false;
}

void NavView::changeFileListMode(fnd::Object*)
{
    if (!fileListModeControl_)
        return;
    const long segment = fileListModeControl_->selectedSegment();
    // The reverse of the mapping in showFileList. Any segment other than 0 or 1 leads to the
    // browser.
    setFileListMode(segment == 0 ? kNavIconMode : segment == 1 ? kNavOutlineMode : kNavBrowserMode);
}

void NavView::pathPopUpChanged(fnd::Object*)
{
    if (pathComponentPicker_)
        if (fnd::Ref<NavNode> node = pathComponentPicker_->selectedNode())
            setDirectoryNode(std::move(node));
}

// Clearing the field sends an empty text, which ends the search.
void NavView::searchFieldChanged(fnd::Object*)
{
    if (searchField_)
        setSearchText(searchField_->stringValue());
}

void NavView::sidebarClicked(fnd::Object*)
{
    if (!sidebarOutlineView_)
        return;
    // A group title, or no selected row, does not give a NavNode, so such a click leaves the
    // folder as it is.
    auto* node = dynamic_cast<NavNode*>(sidebarOutlineView_->itemAtRow(sidebarOutlineView_->selectedRow()).object().get());
    if (node)
        setDirectoryNode(fnd::Ref<NavNode>::retain(node));
}

void NavView::drawRect(const fnd::Rect& dirty)
{
    Color::windowBackgroundColor()->setFill();
    NSRectFill(dirty);
}

} // namespace appkit
