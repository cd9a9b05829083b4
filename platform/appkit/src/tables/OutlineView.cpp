// Outline views: the visible rows of a lazily asked tree, expansion,
// levels, indentation and the disclosure click.

#include "appkit/OutlineView.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/BezierPath.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Flattens a tree, asked for item by item from a data source, into rows_: one entry per visible
// item with its level and open state. The adapter gives the base table its row count and values
// from rows_, so a change to rows_ is followed by TableView::reloadData, which counts again.
// expandedItems_ remembers open items apart from the rows, so they reopen after a reload or after
// a parent was closed. A click on the mark in column 0 leads to expandItem or collapseItem, which
// also move the selection along with its items.
void setUpOutlineView(fnd::ClassBuilder<appkit::OutlineView>& c)
{
    using appkit::OutlineView;
    c.property("dataSource", fnd::Property {
        [](const fnd::Object& o) {
            return fnd::Value::retain(dynamic_cast<fnd::Object*>(static_cast<const OutlineView&>(o).outlineDataSource()));
        },
        [](fnd::Object& o, const fnd::Value& v) {
            // An object that does not implement the data source interface casts to null, which
            // leaves the outline with no source and no rows.
            static_cast<OutlineView&>(o).setOutlineDataSource(dynamic_cast<appkit::OutlineViewDataSource*>(v.objectPointer()));
        } });
}
constexpr long kMaximumChildren = 10'000'000;
} // namespace

APPKIT_DEFINE_CLASS(appkit::OutlineView, "NSOutlineView", setUpOutlineView)

namespace appkit {

/// The table's data source over the outline's rows.
class OutlineView::Adapter final : public TableViewDataSource {
public:
    explicit Adapter(OutlineView& outline) : outline_(outline) { }
    long numberOfRowsInTableView(TableView&) override { return long(outline_.rows_.size()); }
    fnd::Value objectValueForTableColumn(TableView&, TableColumn* column, long row) override
    {
        // The table's row number is checked against rows_ before it is used as an index. The
        // column is passed on as it comes, and it is null when the table draws a group row.
        if (!outline_.outlineSource_ || row < 0 || size_t(row) >= outline_.rows_.size())
            return fnd::Value();
        return outline_.outlineSource_->objectValueForTableColumn(outline_, column, outline_.rows_[size_t(row)].item);
    }
    void setObjectValue(TableView&, const fnd::Value& value, TableColumn* column, long row) override
    {
        if (outline_.outlineSource_ && row >= 0 && size_t(row) < outline_.rows_.size())
            outline_.outlineSource_->setObjectValue(outline_, value, column, outline_.rows_[size_t(row)].item);
    }

private:
    OutlineView& outline_;
};

OutlineView::OutlineView() : adapter_(std::make_unique<Adapter>(*this)) { }
// Defined here, where Adapter is a complete type, because destroying the unique_ptr needs the full
// class.
OutlineView::~OutlineView() = default;

fnd::Ref<OutlineView> OutlineView::create(const fnd::Rect& frame)
{
    auto outline = ClassPosing::allocate<OutlineView>();
    return outline && outline->initWithFrame(frame) ? outline : nullptr;
}

void OutlineView::setOutlineDataSource(OutlineViewDataSource* source)
{
    outlineSource_ = source;
    // Open items belong to the old source's tree, so they are forgotten before setDataSource
    // reloads. Otherwise an equal item of the new source would open by itself.
    expandedItems_.clear();
    setDataSource(adapter_.get()); // reloads
}

void OutlineView::setOutlineDelegate(OutlineViewDelegate* d)
{
    outlineDelegate_ = d;
    // This delegate also has a say in delegateIsGroupRow, so the cached group rows are asked for
    // again.
    reloadGroupRows();
}

bool OutlineView::delegateIsGroupRow(long row)
{
    if (TableView::delegateIsGroupRow(row))
        return true;
    return outlineDelegate_ && row >= 0 && size_t(row) < rows_.size() && outlineDelegate_->isGroupItem(*this, rows_[size_t(row)].item);
}

void OutlineView::setIndentationPerLevel(double v)
{
    if (std::isfinite(v) && v >= 0 && v <= 200)
        indentation_ = v, setNeedsDisplay(true);
}

namespace {
// Equality counts as identity here, so a data source may hand out a fresh but equal object for an
// item each time. Two equal items in one tree are not told apart: rowForItem finds the upper one.
bool sameItem(const fnd::Value& a, const fnd::Value& b) { return a.isIdenticalTo(b) || a.isEqual(b); }
} // namespace

// Puts the children of item into rows_ from index at, then opens those that were open before,
// recursively. The item may be a reference into rows_, so it must not be read after the insert
// below, which can move the storage. The level limit ends the recursion for a tree that contains
// itself.
void OutlineView::insertChildren(size_t at, const fnd::Value& item, long level, bool expandChildren)
{
    if (!outlineSource_ || level > 256)
        return;
    // A negative count becomes 0, and the upper bound keeps a wild answer from driving the reserve
    // and the loop.
    const long count = std::clamp(outlineSource_->numberOfChildrenOfItem(*this, item), 0L, kMaximumChildren);
    std::vector<Row> children;
    children.reserve(size_t(count));
    for (long i = 0; i < count; ++i)
        children.push_back({ outlineSource_->childOfItem(*this, i, item), level, false });
    rows_.insert(rows_.begin() + long(at), children.begin(), children.end());
    // Children that were expanded before (or all, when asked) open again.
    for (size_t i = at, n = 0; n < children.size(); ++n) {
        // Here n counts the direct children while i is the place in rows_, which also has to pass
        // rows inserted by the recursion. If the first child at 0 brings in 2 descendants, i goes
        // from 0 to 3, where the second child now stands. The reference is not used after the
        // recursive call, since that call can reallocate rows_.
        Row& row = rows_[i];
        const bool wasOpen = std::any_of(expandedItems_.begin(), expandedItems_.end(),
            [&](const fnd::Value& v) { return sameItem(v, row.item); });
        if ((wasOpen || expandChildren) && outlineSource_->isItemExpandable(*this, row.item)) {
            row.expanded = true;
            if (!wasOpen)
                expandedItems_.push_back(row.item);
            const size_t before = rows_.size();
            insertChildren(i + 1, row.item, level + 1, expandChildren);
            i += 1 + (rows_.size() - before);
        } else {
            ++i;
        }
    }
}

// Gives the index just past the row's descendants, relying on rows_ being in depth-first order.
// With levels 0, 1, 2, 1, 0 the subtree of row 0 ends at 4 and that of row 1 at 3.
size_t OutlineView::subtreeEnd(size_t row) const
{
    size_t end = row + 1;
    while (end < rows_.size() && rows_[end].level > rows_[row].level)
        ++end;
    return end;
}

void OutlineView::reloadData()
{
    rows_.clear();
    // The nil item stands for the root, whose children have level 0. The rows must be rebuilt
    // before the table's own reload, which reads their number through the adapter.
    insertChildren(0, fnd::Value(), 0, false);
    TableView::reloadData();
}

void OutlineView::reloadItem(const fnd::Value& item, bool reloadChildren)
{
    if (item.isNil())
        return reloadData();
    const long row = rowForItem(item);
    if (row < 0)
        return;
    if (reloadChildren && rows_[size_t(row)].expanded) {
        // The old descendants go first, since insertChildren only adds. Subtrees still listed in
        // expandedItems_ open again.
        rows_.erase(rows_.begin() + row + 1, rows_.begin() + long(subtreeEnd(size_t(row))));
        insertChildren(size_t(row) + 1, item, rows_[size_t(row)].level + 1, false);
        TableView::reloadData();
    }
    setNeedsDisplayInRect(rectOfRow(row));
}

void OutlineView::expandItem(const fnd::Value& item, bool expandChildren)
{
    const long row = rowForItem(item);
    if (row < 0 || !outlineSource_ || !outlineSource_->isItemExpandable(*this, item))
        return;
    const size_t before = rows_.size();
    if (!rows_[size_t(row)].expanded) {
        rows_[size_t(row)].expanded = true;
        expandedItems_.push_back(item);
        insertChildren(size_t(row) + 1, item, rows_[size_t(row)].level + 1, expandChildren);
    } else if (expandChildren) {
        // The item is already open, so its closed descendants are opened one by one. The end is
        // computed anew on each pass because rows are being added, and the child is copied because
        // expandItem changes the vector it lies in. Those calls reload and shift the selection
        // themselves, hence the early return.
        for (size_t i = size_t(row) + 1; i < subtreeEnd(size_t(row)); ++i)
            if (!rows_[i].expanded) {
                const fnd::Value child = rows_[i].item;
                expandItem(child, true);
            }
        return;
    }
    // Selected rows below move down with their items.
    fnd::IndexSet selected = selectedRowIndexes();
    // Opening row 2 with 3 new rows turns the selection {2, 4} into {2, 7}. It is applied after
    // the reload, because selectRowIndexes drops indexes at or past the table's row count, which
    // is still the old one here.
    selected.shiftIndexesStartingAtIndex(size_t(row) + 1, ptrdiff_t(rows_.size() - before));
    TableView::reloadData();
    if (selected != selectedRowIndexes())
        selectRowIndexes(selected, false);
}

void OutlineView::collapseItem(const fnd::Value& item, bool collapseChildren)
{
    const long row = rowForItem(item);
    if (row < 0 || !rows_[size_t(row)].expanded)
        return;
    const size_t end = subtreeEnd(size_t(row));
    // Items are forgotten while their rows still exist to name them. Without collapseChildren just
    // the item itself is dropped, so open descendants reappear as they were at the next expansion.
    for (size_t i = size_t(row); i < end; ++i)
        if (i == size_t(row) || collapseChildren)
            std::erase_if(expandedItems_, [&](const fnd::Value& v) { return sameItem(v, rows_[i].item); });
    rows_[size_t(row)].expanded = false;
    // Descendants leave the selection with their rows.
    fnd::IndexSet selected = selectedRowIndexes();
    const size_t removed = end - size_t(row) - 1;
    rows_.erase(rows_.begin() + row + 1, rows_.begin() + long(end));
    if (!selected.isEmpty()) {
        // With row 1 closing and end at 4, two rows go: the selection {2, 5} first loses 2, then 5
        // moves up to 3. Removing before shifting keeps the hidden rows' indexes from landing on
        // other items.
        selected.removeIndexesInRange({ size_t(row) + 1, removed });
        selected.shiftIndexesStartingAtIndex(end, -ptrdiff_t(removed));
    }
    TableView::reloadData();
    if (selected != selectedRowIndexes())
        selectRowIndexes(selected, false);
}

bool OutlineView::isItemExpanded(const fnd::Value& item) const
{
    const long row = rowForItem(item);
    return row >= 0 && rows_[size_t(row)].expanded;
}

bool OutlineView::isExpandable(const fnd::Value& item) { return outlineSource_ && outlineSource_->isItemExpandable(*this, item); }

fnd::Value OutlineView::itemAtRow(long row) const
{
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].item : fnd::Value();
}

// Searches linearly through the visible rows, so an item under a closed parent gives -1, as does
// an unknown one.
long OutlineView::rowForItem(const fnd::Value& item) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (sameItem(rows_[i].item, item))
            return long(i);
    return -1;
}

long OutlineView::levelForRow(long row) const
{
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].level : -1;
}

fnd::Value OutlineView::parentForItem(const fnd::Value& item) const
{
    const long row = rowForItem(item);
    if (row < 0)
        return fnd::Value();
    // The parent is the nearest row above with a smaller level. For levels 0, 1, 2, 1 the last row
    // skips rows 2 and 1 and finds row 0. A top-level item finds none and gives nil.
    for (long i = row - 1; i >= 0; --i)
        if (rows_[size_t(i)].level < rows_[size_t(row)].level)
            return rows_[size_t(i)].item;
    return fnd::Value();
}

fnd::Rect OutlineView::frameOfOutlineCellAtRow(long row) const
{
    // An empty rectangle means that the row has no mark; drawCell and mouseDown both rely on this
    // for leaves and group rows. The const_cast is needed because the data source takes a
    // non-const outline.
    if (row < 0 || size_t(row) >= rows_.size() || !outlineSource_ || isGroupRow(row)
        || !outlineSource_->isItemExpandable(const_cast<OutlineView&>(*this), rows_[size_t(row)].item))
        return {};
    const fnd::Rect cell = TableView::frameOfCellAtColumn(0, row);
    const double indent = indentation_ * double(rows_[size_t(row)].level);
    return fnd::makeRect(cell.origin.x + indent, cell.origin.y, OutlineLook::disclosureWidth, cell.size.height);
}

void OutlineView::drawOutlineCellAtRow(long, const fnd::Rect& markFrame, bool expanded)
{
    // The closed mark points to the right, the open one towards larger y. In a frame at y 100 with
    // height 20, cy is 110 and the open mark spans 107 to 113.
    const double x = markFrame.origin.x + 3, cy = markFrame.origin.y + markFrame.size.height / 2;
    auto mark = BezierPath::bezierPath();
    if (expanded) {
        mark->moveToPoint({ x, cy - 3 });
        mark->lineToPoint({ x + 8, cy - 3 });
        mark->lineToPoint({ x + 4, cy + 3 });
    } else {
        mark->moveToPoint({ x + 1, cy - 4 });
        mark->lineToPoint({ x + 7, cy });
        mark->lineToPoint({ x + 1, cy + 4 });
    }
    mark->closePath();
    Color::colorWithCalibratedWhite(0.35, 1)->setFill();
    mark->fill();
}

void OutlineView::drawCell(Cell& cell, long column, long row, const fnd::Rect& frame)
{
    if (column < 0) { // a group row: its title where level 0 titles start
        fnd::Rect inner = frame;
        inner.origin.x += OutlineLook::disclosureWidth;
        inner.size.width = std::max(0.0, inner.size.width - OutlineLook::disclosureWidth);
        return TableView::drawCell(cell, column, row, inner);
    }
    if (column != 0)
        return TableView::drawCell(cell, column, row, frame);
    const Row& r = rows_[size_t(row)];
    const double indent = indentation_ * double(r.level);
    const fnd::Rect markFrame = frameOfOutlineCellAtRow(row);
    if (markFrame.size.width > 0)
        drawOutlineCellAtRow(row, markFrame, r.expanded);
    // Room for the mark is kept even on rows without one, so leaves and parents of the same level
    // line up. At an indentation of 16, level 2 starts 32 plus the mark's width to the right.
    fnd::Rect inner = frame;
    inner.origin.x += indent + OutlineLook::disclosureWidth;
    inner.size.width = std::max(0.0, inner.size.width - indent - OutlineLook::disclosureWidth);
    TableView::drawCell(cell, column, row, inner);
}

void OutlineView::mouseDown(Event& event)
{
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    const long row = rowAtPoint(at);
    if (row >= 0 && columnAtPoint(at) == 0 && NSPointInRect(at, frameOfOutlineCellAtRow(row))) {
        // Copied, because expanding or collapsing changes rows_ while the item is still in use.
        // The Option key carries the action to all descendants, and the return keeps the click
        // from selecting the row.
        const fnd::Value item = rows_[size_t(row)].item;
        const bool all = event.modifierFlags() & NSAlternateKeyMask;
        if (rows_[size_t(row)].expanded)
            collapseItem(item, all);
        else
            expandItem(item, all);
        return;
    }
    TableView::mouseDown(event);
}

void OutlineView::selectionChanged()
{
    // The table's delegate and observers hear of the change first, then the outline's own.
    TableView::selectionChanged();
    if (outlineDelegate_)
        outlineDelegate_->selectionDidChange(*this);
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSOutlineViewSelectionDidChangeNotification), this);
}

} // namespace appkit
