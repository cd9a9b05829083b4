// Table views: columns, rows and geometry, selection, drawing of the
// visible rows only, clicks and keys.

#include "appkit/TableView.hpp"

#include "appkit/Application.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"

#include <algorithm>
#include <cmath>

namespace {
void setUpTableView(fnd::ClassBuilder<appkit::TableView>& c)
{
    using appkit::TableView;
    c.property("dataSource", fnd::Property {
        [](const fnd::Object& o) {
            return fnd::Value::retain(dynamic_cast<fnd::Object*>(static_cast<const TableView&>(o).dataSource()));
        },
        [](fnd::Object& o, const fnd::Value& v) {
            static_cast<TableView&>(o).setDataSource(dynamic_cast<appkit::TableViewDataSource*>(v.objectPointer()));
        } });
    c.property("delegate", fnd::Property {
        [](const fnd::Object& o) {
            return fnd::Value::retain(dynamic_cast<fnd::Object*>(static_cast<const TableView&>(o).tableDelegate()));
        },
        [](fnd::Object& o, const fnd::Value& v) {
            static_cast<TableView&>(o).setTableDelegate(dynamic_cast<appkit::TableViewDelegate*>(v.objectPointer()));
        } });
    c.method("reloadData", [](TableView& t, std::span<const fnd::Value>) { t.reloadData(); return fnd::Value(); });
    c.method("deselectAll:", [](TableView& t, std::span<const fnd::Value>) { t.deselectAll(); return fnd::Value(); });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::TableView, "NSTableView", setUpTableView)

namespace appkit {

TableView::TableView() = default;

TableView::~TableView()
{
    if (editor_)
        editor_->setDelegate(nullptr);
    for (auto& c : columns_)
        c->table_ = nullptr;
}

fnd::Ref<TableView> TableView::create(const fnd::Rect& frame)
{
    auto table = ClassPosing::allocate<TableView>();
    return table && table->initWithFrame(frame) ? table : nullptr;
}

bool TableView::initWithFrame(const fnd::Rect& frame)
{
    if (!Control::initWithFrame(frame))
        return false;
    tile();
    return true;
}

void TableView::addTableColumn(fnd::Ref<TableColumn> column)
{
    if (!column)
        return;
    if (column->table_)
        column->table_->removeTableColumn(*column);
    column->table_ = this;
    columns_.push_back(std::move(column));
    tile();
}

void TableView::removeTableColumn(TableColumn& column)
{
    endEditing();
    auto it = std::find_if(columns_.begin(), columns_.end(), [&](const auto& c) { return c.get() == &column; });
    if (it == columns_.end())
        return;
    column.table_ = nullptr;
    columns_.erase(it);
    tile();
}

long TableView::columnWithIdentifier(const fnd::String& identifier) const
{
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i]->identifier() == identifier)
            return long(i);
    return -1;
}

TableColumn* TableView::tableColumnWithIdentifier(const fnd::String& identifier) const
{
    const long i = columnWithIdentifier(identifier);
    return i < 0 ? nullptr : columns_[size_t(i)].get();
}

void TableView::setDataSource(TableViewDataSource* source)
{
    dataSource_ = source;
    reloadData();
}

void TableView::reloadData()
{
    endEditing();
    const long count = dataSource_ ? dataSource_->numberOfRowsInTableView(*this) : 0;
    rows_ = std::clamp(count, 0L, 10'000'000L);
    // Rows past the end leave the selection.
    if (!selection_.isEmpty() && long(selection_.lastIndex()) >= rows_) {
        selection_.removeIndexesInRange({ size_t(rows_), selection_.lastIndex() + 1 - size_t(rows_) });
        selectionChanged();
    }
    tile();
    setNeedsDisplay(true);
}

void TableView::setRowHeight(double height)
{
    if (std::isfinite(height) && height > 0 && height < 10000)
        rowHeight_ = height;
    tile();
}

void TableView::setIntercellSpacing(fnd::Size spacing)
{
    if (std::isfinite(spacing.width) && std::isfinite(spacing.height) && spacing.width >= 0 && spacing.height >= 0)
        spacing_ = spacing;
    tile();
}

fnd::Rect TableView::rectOfRow(long row) const
{
    if (row < 0 || row >= rows_)
        return {};
    const double pitch = rowHeight_ + spacing_.height;
    return fnd::makeRect(0, double(row) * pitch, bounds().size.width, pitch);
}

fnd::Rect TableView::rectOfColumn(long column) const
{
    if (column < 0 || column >= long(columns_.size()))
        return {};
    double x = 0;
    for (long i = 0; i < column; ++i)
        x += columns_[size_t(i)]->width() + spacing_.width;
    return fnd::makeRect(x, 0, columns_[size_t(column)]->width() + spacing_.width, bounds().size.height);
}

fnd::Rect TableView::frameOfCellAtColumn(long column, long row) const
{
    const fnd::Rect r = rectOfRow(row), c = rectOfColumn(column);
    if (r.size.height <= 0 || c.size.width <= 0)
        return {};
    return fnd::makeRect(c.origin.x + spacing_.width / 2, r.origin.y + spacing_.height / 2,
        columns_[size_t(column)]->width(), rowHeight_);
}

long TableView::rowAtPoint(fnd::Point p) const
{
    const double pitch = rowHeight_ + spacing_.height;
    if (!std::isfinite(p.y) || p.y < 0 || pitch <= 0)
        return -1;
    const double row = std::floor(p.y / pitch);
    return row < double(rows_) ? long(row) : -1;
}

long TableView::columnAtPoint(fnd::Point p) const
{
    double x = 0;
    for (size_t i = 0; i < columns_.size(); ++i) {
        const double w = columns_[i]->width() + spacing_.width;
        if (p.x >= x && p.x < x + w)
            return long(i);
        x += w;
    }
    return -1;
}

fnd::Range TableView::rowsInRect(const fnd::Rect& rect) const
{
    const double pitch = rowHeight_ + spacing_.height;
    if (rows_ == 0 || rect.size.height <= 0 || pitch <= 0)
        return { 0, 0 };
    const double top = std::max(0.0, rect.origin.y), bottom = std::min(double(rows_) * pitch, rect.origin.y + rect.size.height);
    if (bottom <= top)
        return { 0, 0 };
    const size_t first = size_t(std::floor(top / pitch));
    const size_t last = std::min(size_t(rows_), size_t(std::ceil(bottom / pitch)));
    return { first, last - first };
}

void TableView::tile()
{
    double width = 0;
    for (const auto& c : columns_)
        width += c->width() + spacing_.width;
    if (ScrollView* scroll = enclosingScrollView(*this))
        width = std::max(width, scroll->contentSize().width);
    double height = double(rows_) * (rowHeight_ + spacing_.height);
    if (ScrollView* scroll = enclosingScrollView(*this))
        height = std::max(height, scroll->contentSize().height);
    if (frame().size.width != width || frame().size.height != height)
        setFrameSize({ width, height });
}

void TableView::scrollRowToVisible(long row)
{
    if (ScrollView* scroll = enclosingScrollView(*this))
        scroll->scrollRectToVisible(rectOfRow(row));
}

// ---- Selection ----------------------------------------------------------------------

void TableView::selectionChanged()
{
    setNeedsDisplay(true);
    if (delegate_)
        delegate_->selectionDidChange(*this);
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSTableViewSelectionDidChangeNotification), this);
}

void TableView::selectRowIndexes(const fnd::IndexSet& rows, bool extend)
{
    fnd::IndexSet next = extend ? selection_ : fnd::IndexSet();
    rows.forEach([&](size_t row) {
        if (long(row) < rows_)
            next.addIndex(row);
        return true;
    });
    if (!multiple_ && next.count() > 1)
        next = fnd::IndexSet(next.lastIndex());
    if (next == selection_)
        return;
    endEditing();
    selection_ = next;
    lastSelected_ = selection_.isEmpty() ? -1 : long(rows.isEmpty() ? selection_.lastIndex() : rows.lastIndex());
    if (lastSelected_ >= 0 && !selection_.containsIndex(size_t(lastSelected_)))
        lastSelected_ = long(selection_.lastIndex());
    selectionChanged();
}

void TableView::deselectAll(fnd::Object*)
{
    if (selection_.isEmpty())
        return;
    endEditing();
    selection_.removeAllIndexes();
    lastSelected_ = -1;
    selectionChanged();
}

void TableView::deselectRow(long row)
{
    if (!isRowSelected(row))
        return;
    selection_.removeIndex(size_t(row));
    if (lastSelected_ == row)
        lastSelected_ = selection_.isEmpty() ? -1 : long(selection_.lastIndex());
    selectionChanged();
}

long TableView::selectedRow() const
{
    if (selection_.isEmpty())
        return -1;
    return lastSelected_ >= 0 ? lastSelected_ : long(selection_.lastIndex());
}

// ---- Drawing -------------------------------------------------------------------------

fnd::Ref<Cell> TableView::preparedCell(long column, long row)
{
    TableColumn* c = columns_[size_t(column)].get();
    Cell* cell = c->dataCellForRow(row);
    if (!cell)
        return nullptr;
    fnd::Ref<Cell> keep = fnd::Ref<Cell>::retain(cell);
    cell->setObjectValue(dataSource_ ? dataSource_->objectValueForTableColumn(*this, c, row) : fnd::Value());
    cell->setHighlighted(false);
    if (delegate_)
        delegate_->willDisplayCell(*this, *cell, c, row);
    return keep;
}

void TableView::drawCell(Cell& cell, long, long, const fnd::Rect& frame) { cell.drawWithFrame(frame, *this); }

fnd::Ref<Color> TableView::backgroundColor() const { return Color::controlBackgroundColor(); }

void TableView::highlightRow(long row, const fnd::Rect&)
{
    (highlight_ == NSTableViewSelectionHighlightStyleSourceList ? Color::colorWithCalibratedRed(0.78, 0.84, 0.93, 1)
                                                               : Color::selectedTextBackgroundColor())
        ->setFill();
    NSRectFill(rectOfRow(row));
}

void TableView::drawRect(const fnd::Rect& dirty)
{
    backgroundColor()->setFill();
    NSRectFill(dirty);
    const fnd::Range rows = rowsInRect(dirty);
    for (size_t row = rows.location; row < rows.max(); ++row) {
        if (selection_.containsIndex(row))
            highlightRow(long(row), dirty);
        else
            drawBackgroundOfRow(long(row), dirty);
        for (size_t column = 0; column < columns_.size(); ++column) {
            if (columns_[column]->isHidden())
                continue;
            const fnd::Rect frame = frameOfCellAtColumn(long(column), long(row));
            if (frame.origin.x > dirty.origin.x + dirty.size.width || frame.origin.x + frame.size.width < dirty.origin.x)
                continue;
            if (long(row) == editedRow_ && long(column) == editedColumn_)
                continue; // the field editor draws it
            if (auto cell = preparedCell(long(column), long(row))) {
                GraphicsContext::saveGraphicsState();
                BezierPath::bezierPathWithRect(frame)->addClip();
                drawCell(*cell, long(column), long(row), frame);
                GraphicsContext::restoreGraphicsState();
            }
        }
    }
}

// ---- Mouse and keys ------------------------------------------------------------------

void TableView::mouseDown(Event& event)
{
    Window* window = this->window();
    if (!window)
        return;
    fnd::Ref<TableView> keep = fnd::Ref<TableView>::retain(this);
    window->makeFirstResponder(this);
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    const long row = rowAtPoint(at), column = columnAtPoint(at);
    if (row < 0) {
        if (emptySelection_)
            deselectAll();
        return;
    }
    if (delegate_ && !delegate_->shouldSelectRow(*this, row))
        return;
    const uint32_t modifiers = event.modifierFlags();
    const bool wasSelected = isRowSelected(row);
    if ((modifiers & NSCommandKeyMask) && multiple_) {
        if (wasSelected)
            deselectRow(row);
        else
            selectRowIndexes(fnd::IndexSet(size_t(row)), true);
    } else if ((modifiers & NSShiftKeyMask) && multiple_ && lastSelected_ >= 0) {
        const long from = std::min(row, lastSelected_), to = std::max(row, lastSelected_);
        selectRowIndexes(fnd::IndexSet(fnd::Range { size_t(from), size_t(to - from + 1) }), true);
    } else if (!wasSelected) {
        selectRowIndexes(fnd::IndexSet(size_t(row)), false);
    }
    if (event.clickCount() >= 2) {
        if (column >= 0 && !editColumn(column, row, &event, true))
            sendAction(action(), target());
        return;
    }
    // A drag past 3 points drags the selected rows; a release selects the clicked row alone.
    for (;;) {
        fnd::Ref<Event> next = Application::sharedApplication().nextTrackingEvent(*window, event.locationInWindow());
        if (next->type() == NSLeftMouseUp) {
            if (wasSelected && !(modifiers & (NSCommandKeyMask | NSShiftKeyMask)))
                selectRowIndexes(fnd::IndexSet(size_t(row)), false);
            sendAction(action(), target());
            return;
        }
        const fnd::Point now = convertPointFromView(next->locationInWindow(), nullptr);
        if (std::hypot(now.x - at.x, now.y - at.y) <= 3)
            continue;
        if (!dataSource_ || selection_.isEmpty())
            return;
        auto board = Pasteboard::pasteboardWithName(NSDragPboard);
        if (!dataSource_->writeRowsWithIndexes(*this, selection_, *board))
            return;
        fnd::Point offset {};
        auto image = dragImageForRowsWithIndexes(selection_, next.get(), &offset);
        dragImage(image.get(), rectOfRow(row).origin, { offset.x, offset.y }, next.get(), *board, this, true);
        return;
    }
}

void TableView::keyDown(Event& event)
{
    const uint16_t key = event.keyCode();
    if ((key == 125 || key == 126) && rows_ > 0) { // down, up
        const long current = selectedRow();
        const long next = std::clamp(current < 0 ? 0 : current + (key == 125 ? 1 : -1), 0L, rows_ - 1);
        selectRowIndexes(fnd::IndexSet(size_t(next)), false);
        scrollRowToVisible(next);
        return;
    }
    if (key == 36 && selectedRow() >= 0) { // Return edits the first editable column
        for (size_t c = 0; c < columns_.size(); ++c)
            if (editColumn(long(c), selectedRow(), nullptr, true))
                return;
    }
    Control::keyDown(event);
}

} // namespace appkit
