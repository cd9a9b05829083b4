// The navigation lists (browser columns, outline, icon view) and the
// delegates that feed them from the data source.

#include "appkit/NavViews.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Window.hpp"

#include <cmath>
#include "NavParts.hpp"

namespace {
using appkit::navparts::actionMethod;
// Shows file nodes as browser columns, an outline or an icon grid, each view with a delegate that
// fetches children from the data source. Clicks come back through the delegates as a new selection
// and double clicks as a request to open a node, while reloads run from the data source through
// the delegate to its view. A delegate has to be joined to its view first; until then a reload
// does nothing. The browser reports clicks by selector, so the names registered here must match
// those that setBrowser installs.
void setUpBrowserDelegate(fnd::ClassBuilder<appkit::NavBrowserDelegate>& c)
{
    actionMethod(c, "_browserAction:", &appkit::NavBrowserDelegate::browserAction);
    actionMethod(c, "_browserDoubleAction:", &appkit::NavBrowserDelegate::browserDoubleAction);
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::NavMatrix, "NSNavMatrix", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavOutlineView, "NSNavOutlineView", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavIconView, "NSNavIconView", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavBrowserDelegate, "NSNavBrowserDelegate", setUpBrowserDelegate)
APPKIT_DEFINE_CLASS(appkit::NavOutlineDelegate, "NSNavOutlineDelegate", nullptr)
APPKIT_DEFINE_CLASS(appkit::NavIconViewDelegate, "NSNavIconViewDelegate", nullptr)

namespace appkit {

bool NavMatrix::initWithFrame(const fnd::Rect& frame)
{
    if (!Matrix::initWithFrame(frame))
        return false;
    commonInitNavMatrix();
    return true;
}

void NavMatrix::mouseDown(Event& event)
{
    // Handling a click can rebuild the browser's columns and release this matrix, so a reference
    // is held until the method returns.
    fnd::Ref<NavMatrix> keep = fnd::Ref<NavMatrix>::retain(this);
    long row = -1, column = -1;
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    // A click that hits no cell gives null here and goes on to the base class like a click on an
    // enabled cell.
    Cell* cell = getRowColumnForPoint(at, &row, &column) ? cellAtRow(row, column) : nullptr;
    if (cell && !cell->isEnabled()) {
        long browserColumn = -1;
        Browser* browser = browserOfMatrix(*this, &browserColumn);
        // A click on a disabled cell is offered to the browser and then ends here, whether or not
        // the browser answers the selector, so the base class never starts to handle it.
        const fnd::Selector disabledClick("didClickOnDisabledRow:column:");
        if (browser && browser->respondsToSelector(disabledClick)) {
            // The column sent is the browser's own, filled in by browserOfMatrix, not the column
            // that the hit test found inside this matrix.
            const fnd::Value args[] = { fnd::Value(int64_t(row)), fnd::Value(int64_t(browserColumn)) };
            browser->perform(disabledClick, args);
        }
        return;
    }
    Matrix::mouseDown(event);
}

// Outline view.

void NavOutlineView::mouseDown(Event& event)
{
    fnd::Ref<NavOutlineView> keep = fnd::Ref<NavOutlineView>::retain(this);
    // The base class handles the click first, so its selection work comes before a double click
    // opens the row. A double click below the last row finds no row and opens nothing.
    OutlineView::mouseDown(event);
    const long row = rowAtPoint(convertPointFromView(event.locationInWindow(), nullptr));
    if (event.clickCount() >= 2 && row >= 0)
        if (auto* delegate = dynamic_cast<NavOutlineDelegate*>(outlineDataSource()))
            delegate->doubleClickedRow(row);
}

fnd::Ref<Color> NavOutlineView::highlightColorForCell(const Cell*) const { return Color::selectedTextBackgroundColor(); }

fnd::Ref<Color> NavOutlineView::backgroundColor() const { return Color::controlBackgroundColor(); }

void NavOutlineView::drawBackgroundOfRow(long row, const fnd::Rect&)
{
    // An item that is not a node, or a node with label 0, keeps the plain background.
    auto* node = dynamic_cast<NavNode*>(itemAtRow(row).object().get());
    if (!node || node->labelIndex() == 0)
        return;
    // The label shape is inset by 2 at the sides and 1 above and below, so labels on neighbouring
    // rows do not touch: a row 17 high gets a shape 15 high.
    const fnd::Rect rect = rectOfRow(row);
    NSNavDrawSingleLineLabelColor(*node, false, isFlipped(), isEnabled(), NSInsetRect(rect, 2, 1));
}


// Icon view.

bool NavIconView::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // The prototype has to exist before the first reload, which copies it for each node and makes
    // no cells without it.
    setDefaultPrototypeCell();
    return true;
}

void NavIconView::setDefaultPrototypeCell()
{
    auto cell = fnd::dynamicRefCast<Cell>(ClassPosing::allocate(NavIconViewCell::staticClass()));
    if (cell)
        cell->initTextCell(fnd::String());
    prototype_ = cell;
}

long NavIconView::columnsPerRow() const
{
    // A column takes one cell and one gap, and one more gap lies at the edge. With cells 90 wide
    // and gaps of 10, a view 420 wide gives 410 / 100, so 4 columns. The minimum of 1 also keeps
    // the callers' divisions by this count valid.
    const double pitch = cellSize_.width + intercellSpacing().width;
    return std::max(1L, long(std::floor((frame().size.width - intercellSpacing().width) / pitch)));
}

void NavIconView::reloadData()
{
    cells_.clear();
    // The old index means nothing in the new list, so the selection is dropped here; the delegate
    // is not told.
    selected_ = -1;
    if (delegate_ && prototype_) {
        for (const auto& node : delegate_->nodes()) {
            // Only a NavIconViewCell can take a node. If the prototype's copy is of another kind,
            // further copies would be too, so the loop stops.
            auto cell = fnd::dynamicRefCast<NavIconViewCell>(prototype_->copy());
            if (!cell)
                break;
            cell->setNode(node);
            cells_.push_back(cell);
        }
    }
    // As wide as the visible area (the items flow in its width), as tall as they need.
    if (superview())
        setFrameSize({ superview()->bounds().size.width, frame().size.height });
    // The number of columns depends on the frame's width, so it is taken after the width has been
    // matched to the visible area. Rows are rounded up: 9 cells at 4 per row give (9 + 3) / 4, so
    // 3 rows.
    const long perRow = columnsPerRow();
    const long rows = (long(cells_.size()) + perRow - 1) / perRow;
    // Each row brings one gap and a last one closes the grid: 3 rows of 80 with gaps of 10 make
    // 280.
    const double height = double(rows) * (cellSize_.height + intercellSpacing().height) + intercellSpacing().height;
    // The view is at least as tall as the visible area, so a click below the last item still lands
    // here and can clear the selection.
    if (superview())
        setFrameSize({ frame().size.width, std::max(height, superview()->bounds().size.height) });
    setNeedsDisplay(true);
}

fnd::Rect NavIconView::frameOfItem(long index) const
{
    // Items fill a row before starting the next. With 4 per row, index 5 is column 1 of row 1;
    // cells of 90 by 80 and gaps of 10 put it at x 110, y 100.
    const long perRow = columnsPerRow();
    const fnd::Size spacing = intercellSpacing();
    return fnd::makeRect(spacing.width + double(index % perRow) * (cellSize_.width + spacing.width),
        spacing.height + double(index / perRow) * (cellSize_.height + spacing.height), cellSize_.width, cellSize_.height);
}

long NavIconView::itemAtPoint(fnd::Point point) const
{
    // Uses the same frames as drawing, so a hit matches what is seen. A point in the gap between
    // two cells gives -1.
    for (long i = 0; i < long(cells_.size()); ++i)
        if (NSPointInRect(point, frameOfItem(i)))
            return i;
    return -1;
}

void NavIconView::selectItem(long index)
{
    if (NavIconViewCell* old = cellAtIndex(selected_))
        old->setState(NSOffState);
    // An index without a cell becomes -1, so passing -1 clears the selection. The old cell is
    // switched off first, which keeps a single cell on and also works when the same item is
    // selected again.
    selected_ = cellAtIndex(index) ? index : -1;
    if (NavIconViewCell* cell = cellAtIndex(selected_))
        cell->setState(NSOnState);
    setNeedsDisplay(true);
}

NavIconViewCell* NavIconView::cellAtIndex(long index) const
{
    return index >= 0 && index < long(cells_.size()) ? cells_[size_t(index)].get() : nullptr;
}

void NavIconView::drawRect(const fnd::Rect& dirty)
{
    (background_ ? background_ : Color::controlBackgroundColor())->setFill();
    NSRectFill(dirty);
    for (long i = 0; i < long(cells_.size()); ++i) {
        const fnd::Rect frame = frameOfItem(i);
        // Cells outside the dirty area are skipped, which spares fetching and drawing their icons.
        if (!NSIsEmptyRect(NSIntersectionRect(frame, dirty)))
            cells_[size_t(i)]->drawWithFrame(frame, *this);
    }
}

void NavIconView::mouseDown(Event& event)
{
    // The delegate may open a directory and so change what is shown while this method still runs,
    // hence the reference.
    fnd::Ref<NavIconView> keep = fnd::Ref<NavIconView>::retain(this);
    if (Window* window = this->window())
        window->makeFirstResponder(this);
    const long index = itemAtPoint(convertPointFromView(event.locationInWindow(), nullptr));
    selectItem(index);
    if (!delegate_)
        return;
    // The selection is reported before a double click opens the item, so the data source already
    // has it selected when it opens. A click on empty space reports -1, which the delegate turns
    // into an empty selection.
    delegate_->selectionChanged(index);
    if (event.clickCount() >= 2 && index >= 0)
        delegate_->doubleClickedItem(index);
}

// Browser delegate.

void NavBrowserDelegate::setBrowser(Browser* browser)
{
    browser_ = browser;
    if (!browser)
        return;
    // The delegate's methods look for NavBrowserCell by cast and find no node in other cells, so
    // the browser must create this class. NavMatrix adds the handling of clicks on disabled rows.
    browser->setCellClass(NavBrowserCell::staticClass());
    browser->setMatrixClass(NavMatrix::staticClass());
    browser->setDelegate(this);
    browser->setTarget(this);
    browser->setAction(fnd::Selector("_browserAction:"));
    browser->setDoubleAction(fnd::Selector("_browserDoubleAction:"));
}

// Column 0 lists the root; any later column lists the node selected in the column before it, so
// column 2 depends on the selected row of column 1. Null means there is no data source or no such
// cell with a node. The pointer is borrowed, so retain it before doing anything that may reload.
NavNode* NavBrowserDelegate::nodeForColumn(long column) const
{
    if (!dataSource())
        return nullptr;
    if (column == 0)
        return dataSource()->rootNode();
    BrowserCell* parent = browser_ ? browser_->loadedCellAtRow(browser_->selectedRowInColumn(column - 1), column - 1) : nullptr;
    auto* cell = dynamic_cast<NavBrowserCell*>(parent);
    return cell ? cell->node() : nullptr;
}

long NavBrowserDelegate::numberOfRowsInColumn(Browser&, long column)
{
    NavNode* node = nodeForColumn(column);
    // A null node has to be answered here: childrenOfNode takes null as the root, so the column
    // would repeat the top level.
    return node ? long(dataSource()->childrenOfNode(node).size()) : 0;
}

void NavBrowserDelegate::willDisplayCell(Browser& browser, BrowserCell& cell, long row, long column)
{
    NavNode* node = nodeForColumn(column);
    auto* navCell = dynamic_cast<NavBrowserCell*>(&cell);
    if (!node || !navCell)
        return;
    const NavNodeList& children = dataSource()->childrenOfNode(node);
    // The list can have changed since the browser counted its rows, for example after a new
    // search, so the row is checked again.
    if (row < 0 || row >= long(children.size()))
        return;
    navCell->setNode(children[size_t(row)]);
    // A browser answering isEnabledRow:column: decides which rows are enabled.
    const fnd::Selector isEnabled("isEnabledRow:column:");
    if (browser.respondsToSelector(isEnabled)) {
        const fnd::Value args[] = { fnd::Value(int64_t(row)), fnd::Value(int64_t(column)) };
        navCell->setEnabled(browser.perform(isEnabled, args).boolValue());
    }
}

void NavBrowserDelegate::browserAction(fnd::Object*)
{
    if (!browser_ || !dataSource())
        return;
    auto* cell = dynamic_cast<NavBrowserCell*>(browser_->selectedCell());
    // An empty list is still sent when no cell with a node is selected, which clears the earlier
    // selection. The browser passes on at most one node.
    NavNodeList selection;
    if (cell && cell->node())
        selection.push_back(fnd::Ref<NavNode>::retain(cell->node()));
    dataSource()->setSelectedNodes(std::move(selection));
}

void NavBrowserDelegate::browserDoubleAction(fnd::Object*)
{
    if (!browser_ || !dataSource())
        return;
    // The node is retained for the length of the call, as opening it can reload the browser and
    // release the cell that holds it.
    auto* cell = dynamic_cast<NavBrowserCell*>(browser_->selectedCell());
    if (cell && cell->node())
        dataSource()->openNode(*fnd::Ref<NavNode>::retain(cell->node()));
}

void NavBrowserDelegate::reloadData()
{
    if (browser_)
        browser_->loadColumnZero();
}

// Outline delegate.

void NavOutlineDelegate::setOutline(NavOutlineView* outline)
{
    outline_ = outline;
    if (!outline)
        return;
    outline->setOutlineDataSource(this);
    outline->setOutlineDelegate(this);
    outline->setTableDelegate(this);
    // Takes the first column as the outline column only if none was chosen before;
    // configureForDisplayedFileProperties sets it anew.
    if (!outlineColumn_ && !outline->tableColumns().empty())
        outlineColumn_ = outline->tableColumns().front();
}

double NavOutlineDelegate::heightOfRowByItem(const fnd::Value&) const { return 17; }

void NavOutlineDelegate::configureForDisplayedFileProperties(const std::vector<fnd::String>& properties)
{
    if (!outline_)
        return;
    // Walks a copy of the list, because removing a column changes the outline's own list during
    // the loop.
    for (const auto& column : std::vector<fnd::Ref<TableColumn>>(outline_->tableColumns()))
        outline_->removeTableColumn(*column);
    // Stays null unless the display name is among the properties, so the reference to a removed
    // column is not kept.
    outlineColumn_ = nullptr;
    for (const fnd::String& property : properties) {
        fnd::Ref<TableColumn> column = newTableColumnForPropertyNamed(property);
        if (!column)
            continue;
        column->setWidth(initialWidthForColumn(*column));
        outline_->addTableColumn(column);
        if (property == kNavDisplayNameProperty)
            outlineColumn_ = column;
    }
    outline_->setRowHeight(heightOfRowByItem({}));
}

fnd::Ref<TableColumn> NavOutlineDelegate::newTableColumnForPropertyNamed(const fnd::String& property)
{
    auto column = TableColumn::create(property);
    column->setEditable(false);
    if (Cell* cell = column->dataCell())
        cell->setAlignment(columnAlignmentForPropertyNamed(property));
    if (auto* cell = dynamic_cast<TextFieldCell*>(column->dataCell())) {
        cell->setBezeled(false); // a list's text, not a field
        cell->setDrawsBackground(false);
    }
    return column;
}

double NavOutlineDelegate::initialWidthForColumn(const TableColumn& column) const
{
    return column.identifier() == kNavDisplayNameProperty ? 200 : 120;
}

TextAlignment NavOutlineDelegate::columnAlignmentForPropertyNamed(const fnd::String&) const { return NSNaturalTextAlignment; }

NavNode* NavOutlineDelegate::nodeOfItem(const fnd::Value& item)
{
    return dynamic_cast<NavNode*>(item.object().get());
}

fnd::String NavOutlineDelegate::textForProperty(const NavNode& node, std::string_view property)
{
    // Sizes use steps of 1000, not 1024: 999 reads "999 bytes", 1600 reads "2 KB" and 2500000
    // reads "2.5 MB". A directory shows dashes in place of a size.
    if (property == kNavPhysicalSizeProperty) {
        if (node.isDirectory())
            return fnd::String("--");
        const double size = double(node.size());
        if (size < 1000)
            return fnd::String::format("%llu bytes", static_cast<unsigned long long>(node.size()));
        if (size < 1e6)
            return fnd::String::format("%.0f KB", size / 1e3);
        if (size < 1e9)
            return fnd::String::format("%.1f MB", size / 1e6);
        return fnd::String::format("%.1f GB", size / 1e9);
    }
    return node.displayName();
}

long NavOutlineDelegate::numberOfChildrenOfItem(OutlineView&, const fnd::Value& item)
{
    if (!dataSource())
        return 0;
    // A nil item stands for the root, whose children are the top rows. A file answers 0 without a
    // listing being made for it.
    NavNode* node = item.isNil() ? dataSource()->rootNode() : nodeOfItem(item);
    return node && node->isDirectory() ? long(dataSource()->childrenOfNode(node).size()) : 0;
}

fnd::Value NavOutlineDelegate::childOfItem(OutlineView&, long index, const fnd::Value& item)
{
    if (!dataSource())
        return {};
    NavNode* node = item.isNil() ? dataSource()->rootNode() : nodeOfItem(item);
    if (!node)
        return {};
    const NavNodeList& children = dataSource()->childrenOfNode(node);
    // An index outside the list gives a nil value instead of reading past the end.
    return index >= 0 && index < long(children.size()) ? fnd::Value::retain(children[size_t(index)].get()) : fnd::Value();
}

bool NavOutlineDelegate::isItemExpandable(OutlineView&, const fnd::Value& item)
{
    NavNode* node = nodeOfItem(item);
    return node && node->isDirectory();
}

fnd::Value NavOutlineDelegate::objectValueForTableColumn(OutlineView&, TableColumn* column, const fnd::Value& item)
{
    NavNode* node = nodeOfItem(item);
    if (!node || !column)
        return {};
    const std::string_view property = column->identifier().utf8();
    // Dates are passed on as they are, which leaves their format to the column's cell; other
    // columns receive finished text.
    if (property == kNavModificationDateProperty)
        return fnd::Value(node->modificationDate());
    if (property == kNavCreationDateProperty)
        return fnd::Value(node->creationDate());
    return fnd::Value(textForProperty(*node, property));
}

void NavOutlineDelegate::selectionDidChange(OutlineView& outline)
{
    if (!dataSource())
        return;
    NavNodeList selection;
    // The selection is built anew from the selected rows on each change, so rows no longer
    // selected drop out. Items that are not nodes are left out.
    outline.selectedRowIndexes().forEach([&](size_t row) {
        if (NavNode* node = nodeOfItem(outline.itemAtRow(long(row))))
            selection.push_back(fnd::Ref<NavNode>::retain(node));
        return true;
    });
    dataSource()->setSelectedNodes(std::move(selection));
}

void NavOutlineDelegate::willDisplayCell(TableView& table, Cell& cell, TableColumn*, long row)
{
    auto* outline = dynamic_cast<OutlineView*>(&table);
    NavNode* node = outline ? nodeOfItem(outline->itemAtRow(row)) : nullptr;
    // A cell may have served another row before, so it is given null when this row has no node,
    // rather than keeping the earlier one.
    if (auto* browserCell = dynamic_cast<NavBrowserCell*>(&cell))
        browserCell->setNode(node ? fnd::Ref<NavNode>::retain(node) : nullptr);
    cell.setHighlighted(table.isRowSelected(row));
}

void NavOutlineDelegate::doubleClickedRow(long row)
{
    if (!outline_ || !dataSource())
        return;
    // The local value holds on to the node while it is opened, even if the outline reloads and
    // drops its items.
    fnd::Value item = outline_->itemAtRow(row);
    if (NavNode* node = nodeOfItem(item))
        dataSource()->openNode(*node);
}

void NavOutlineDelegate::reloadData()
{
    if (outline_)
        outline_->reloadData();
}

// Icon view delegate.

void NavIconViewDelegate::setIconView(NavIconView* view)
{
    iconView_ = view;
    if (view)
        view->setDelegate(this);
}

const NavNodeList& NavIconViewDelegate::nodes()
{
    // The result is a reference, so the empty answer needs a list that outlives the call. With a
    // data source, null asks for the root's children.
    static const NavNodeList none;
    return dataSource() ? dataSource()->childrenOfNode(nullptr) : none;
}

void NavIconViewDelegate::selectionChanged(long index)
{
    if (!dataSource())
        return;
    const NavNodeList& list = nodes();
    NavNodeList selection;
    // An index of -1 or past the end leaves the list empty, and sending it clears the selection.
    if (index >= 0 && index < long(list.size()))
        selection.push_back(list[size_t(index)]);
    dataSource()->setSelectedNodes(std::move(selection));
}

void NavIconViewDelegate::doubleClickedItem(long index)
{
    if (!dataSource())
        return;
    const NavNodeList& list = nodes();
    // The temporary reference lasts until openNode returns. Opening a directory can flush the very
    // list this index points into, so the node cannot be passed straight from it.
    if (index >= 0 && index < long(list.size()))
        dataSource()->openNode(*fnd::Ref<NavNode>(list[size_t(index)]));
}

void NavIconViewDelegate::reloadData()
{
    if (iconView_)
        iconView_->reloadData();
}

} // namespace appkit
