// Table views: columns, rows and geometry, selection, drawing of the
// visible rows only, clicks and keys.

#include "appkit/TableView.hpp"

#include "appkit/Application.hpp"
#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Pasteboard.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Font.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/GraphicsContext.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/TextField.hpp"
#include "appkit/Window.hpp"
#include "cg/Gradient.hpp"
#include "fnd/Array.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/NotificationCenter.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Shows rows of values from a data source in columns, and handles selection, clicks, keys and the
// start of a drag. Values are not stored: reloadData caches the row count and the group rows, and
// drawRect asks for the values of the rows it draws. Geometry rests on pitch, the regular row
// height, plus the extra heights cached in groups_, so a change to either needs placeGroupRows and
// then tile, in that order. Selection changes end a running edit in the select methods and are
// announced through selectionChanged, which subclasses extend.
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
    // The field editor belongs to the window and columns may be held elsewhere, so both can
    // outlive the table; their pointers back to it are cleared.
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
    // A column sits in one table at a time, so it leaves its old one first. Adding a column that
    // is already here therefore moves it to the end.
    if (column->table_)
        column->table_->removeTableColumn(*column);
    column->table_ = this;
    columns_.push_back(std::move(column));
    tile();
}

void TableView::removeTableColumn(TableColumn& column)
{
    // The edit is finished while its column index is still valid; after the erase it could name a
    // neighbour.
    endEditing();
    auto it = std::find_if(columns_.begin(), columns_.end(), [&](const auto& c) { return c.get() == &column; });
    if (it == columns_.end())
        return;
    // Cleared before the erase, which may drop the last reference and destroy the column.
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

void TableView::setTableDelegate(TableViewDelegate* delegate)
{
    delegate_ = delegate;
    reloadGroupRows();
}

void TableView::reloadData()
{
    // Done while rows_ still has the old count, because finishEdit drops a text whose row is past
    // the end.
    endEditing();
    const long count = dataSource_ ? dataSource_->numberOfRowsInTableView(*this) : 0;
    rows_ = std::clamp(count, 0L, 10'000'000L);
    // Rows past the end leave the selection.
    if (!selection_.isEmpty() && long(selection_.lastIndex()) >= rows_) {
        // If 10 rows shrink to 6 and the last selected index is 8, the range starts at 6 and has
        // length 8 + 1 - 6 = 3, covering 6 to 8.
        selection_.removeIndexesInRange({ size_t(rows_), selection_.lastIndex() + 1 - size_t(rows_) });
        selectionChanged();
    }
    // tile needs the total height, which depends on the group rows, so they are found first.
    layOutGroupRows();
    tile();
    setNeedsDisplay(true);
}

void TableView::setRowHeight(double height)
{
    if (std::isfinite(height) && height > 0 && height < 10000)
        rowHeight_ = height;
    // Group rows cache their tops in terms of the pitch, so they are placed again before tile
    // measures the table.
    placeGroupRows();
    tile();
}

void TableView::setIntercellSpacing(fnd::Size spacing)
{
    if (std::isfinite(spacing.width) && std::isfinite(spacing.height) && spacing.width >= 0 && spacing.height >= 0)
        spacing_ = spacing;
    placeGroupRows();
    tile();
}

void TableView::setSelectionHighlightStyle(TableViewHighlightStyle style)
{
    highlight_ = style;
    // Spacing around group rows exists in the source-list style only, so changing the style moves
    // the rows.
    placeGroupRows();
    tile();
    setNeedsDisplay(true);
}

// ---- Group rows and row geometry ------------------------------------------------------

bool TableView::delegateIsGroupRow(long row) { return delegate_ && delegate_->isGroupRow(*this, row); }

// Asks about every row once, which makes a reload linear in the row count, and caches the answers.
// The rows are visited in ascending order, so groups_ is sorted, as the binary searches below
// require.
void TableView::layOutGroupRows()
{
    groups_.clear();
    for (long row = 0; row < rows_; ++row)
        if (delegateIsGroupRow(row))
            groups_.push_back({ row, 0, 0 });
    placeGroupRows();
}

void TableView::reloadGroupRows()
{
    layOutGroupRows();
    tile();
    setNeedsDisplay(true);
}

double TableView::groupTopSpacing(long row) const
{
    // The first row gets no space above it, so a list that opens with a group starts at the top
    // edge.
    if (row <= 0 || !usesSourceListColors())
        return 0;
    const double top = sourceListGroupRowTopSpacing();
    return std::isfinite(top) ? std::clamp(top, 0.0, 1000.0) : 0;
}

// Walks the groups from top to bottom, adding up their extra heights. With a pitch of 20, spacing
// 8 above and 4 below, and groups at rows 0 and 3: row 0 has top 0 and extra 4, and row 3 has top
// 3 * 20 + 4 = 64 and extra 12.
void TableView::placeGroupRows()
{
    const double bottom = usesSourceListColors() ? sourceListGroupRowBottomSpacing() : 0;
    const double below = std::isfinite(bottom) ? std::clamp(bottom, 0.0, 1000.0) : 0;
    double before = 0; // the extra height of the group rows above
    for (GroupRow& group : groups_) {
        group.top = double(group.row) * pitch() + before;
        group.extra = groupTopSpacing(group.row) + below;
        before += group.extra;
    }
}

// The pointer leads into groups_ and holds only until the group rows are next rebuilt.
const TableView::GroupRow* TableView::groupAt(long row) const
{
    auto found = std::lower_bound(groups_.begin(), groups_.end(), row, [](const GroupRow& g, long r) { return g.row < r; });
    return found != groups_.end() && found->row == row ? &*found : nullptr;
}

bool TableView::isGroupRow(long row) const { return groupAt(row) != nullptr; }

// Starts from the last group above the row and counts plain pitches from its end. With the groups
// of the example in placeGroupRows, row 5 lies at 64 + 20 + 12 + 1 * 20 = 116. The row count
// itself is a valid argument and gives the bottom of the last row, which rowsHeight uses.
double TableView::rowTop(long row) const
{
    // The group rows above add their extra heights.
    auto above = std::lower_bound(groups_.begin(), groups_.end(), row, [](const GroupRow& g, long r) { return g.row < r; });
    if (above == groups_.begin())
        return double(row) * pitch();
    const GroupRow& last = *(above - 1);
    return last.top + pitch() + last.extra + double(row - last.row - 1) * pitch();
}

double TableView::rowsHeight() const { return rows_ > 0 ? rowTop(rows_) : 0; }

// The inverse of rowTop, again by binary search over the group tops. In the same example y 70
// falls in group row 3, which ends at 96, and y 100 gives 3 + 1 + 0 = 4. Positions outside the
// rows are pulled to the first or last row; callers that must know the difference use rowAtPoint.
long TableView::rowAtY(double y) const
{
    if (rows_ == 0 || pitch() <= 0 || !std::isfinite(y))
        return rows_ == 0 ? -1 : 0;
    // The last group row starting at or above y, then whole pitches below it.
    auto after = std::upper_bound(groups_.begin(), groups_.end(), y, [](double at, const GroupRow& g) { return at < g.top; });
    double row;
    if (after == groups_.begin()) {
        row = std::floor(std::max(0.0, y) / pitch());
    } else {
        const GroupRow& group = *(after - 1);
        const double end = group.top + pitch() + group.extra;
        row = y < end ? double(group.row) : double(group.row) + 1 + std::floor((y - end) / pitch());
    }
    // The minimum is taken as a double, before the cast, so a huge y cannot overflow the integer.
    return long(std::min(row, double(rows_ - 1)));
}

fnd::Rect TableView::rectOfRow(long row) const
{
    if (row < 0 || row >= rows_)
        return {};
    const GroupRow* group = groupAt(row);
    return fnd::makeRect(0, group ? group->top : rowTop(row), bounds().size.width, pitch() + (group ? group->extra : 0));
}

fnd::Rect TableView::rectOfColumn(long column) const
{
    if (column < 0 || column >= long(columns_.size()))
        return {};
    double x = 0;
    for (long i = 0; i < column; ++i)
        x += columns_[size_t(i)]->width() + spacing_.width;
    // The rectangle includes the column's share of the spacing, so neighbouring columns touch and
    // columnAtPoint leaves no gaps between them.
    return fnd::makeRect(x, 0, columns_[size_t(column)]->width() + spacing_.width, bounds().size.height);
}

fnd::Rect TableView::frameOfCellAtColumn(long column, long row) const
{
    const fnd::Rect r = rectOfRow(row);
    if (r.size.height <= 0)
        return {};
    // A group row spans the whole width and ignores the column, which is why callers can pass -1.
    // Its title sits below the top spacing.
    if (const GroupRow* group = groupAt(row)) {
        double width = 0;
        for (const auto& c : columns_)
            width += c->width() + spacing_.width;
        width = std::max(width, bounds().size.width);
        return fnd::makeRect(spacing_.width / 2, group->top + groupTopSpacing(row) + spacing_.height / 2,
            std::max(0.0, width - spacing_.width), rowHeight_);
    }
    const fnd::Rect c = rectOfColumn(column);
    if (c.size.width <= 0)
        return {};
    // Half the spacing goes on either side: a column starting at x 100 with spacing 3 has its
    // cells at 101.5.
    return fnd::makeRect(c.origin.x + spacing_.width / 2, r.origin.y + spacing_.height / 2,
        columns_[size_t(column)]->width(), rowHeight_);
}

long TableView::rowAtPoint(fnd::Point p) const
{
    // Unlike rowAtY, this gives -1 below the last row, so a click in the empty area hits no row.
    if (!std::isfinite(p.y) || p.y < 0 || pitch() <= 0 || p.y >= rowsHeight())
        return -1;
    return rowAtY(p.y);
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
    if (rows_ == 0 || rect.size.height <= 0 || pitch() <= 0)
        return { 0, 0 };
    const double top = std::max(0.0, rect.origin.y), bottom = std::min(rowsHeight(), rect.origin.y + rect.size.height);
    if (!(bottom > top))
        return { 0, 0 };
    const long first = rowAtY(top);
    long last = rowAtY(bottom);
    // The row found at the bottom edge counts only if it starts above that edge. With a pitch of
    // 20 and a span from 30 to 60, first is 1 and last is 3; row 3 starts at 60 exactly, so the
    // result is rows 1 and 2.
    if (rowTop(last) < bottom)
        ++last;
    return { size_t(first), size_t(std::max(first, last) - first) };
}

// Sizes the view to its columns and rows, but at least to the visible area of an enclosing scroll
// view, so that the background and clicks reach its edges. The frame is touched only when the size
// differs.
void TableView::tile()
{
    double width = 0;
    for (const auto& c : columns_)
        width += c->width() + spacing_.width;
    if (ScrollView* scroll = enclosingScrollView(*this))
        width = std::max(width, scroll->contentSize().width);
    double height = rowsHeight();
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
    // The delegate hears of the change before the notification's observers do.
    if (delegate_)
        delegate_->selectionDidChange(*this);
    fnd::NotificationCenter::defaultCenter().post(fnd::String(NSTableViewSelectionDidChangeNotification), this);
}

// Builds the wished selection aside and compares it, so asking for the present selection neither
// ends an edit nor announces anything. Indexes at or past the row count are dropped silently.
void TableView::selectRowIndexes(const fnd::IndexSet& rows, bool extend)
{
    fnd::IndexSet next = extend ? selection_ : fnd::IndexSet();
    rows.forEach([&](size_t row) {
        if (long(row) < rows_)
            next.addIndex(row);
        return true;
    });
    // Without multiple selection the highest index wins: {2, 5} becomes {5}. This also holds when
    // extending.
    if (!multiple_ && next.count() > 1)
        next = fnd::IndexSet(next.lastIndex());
    if (next == selection_)
        return;
    endEditing();
    selection_ = next;
    // lastSelected_ is the row that selectedRow reports and from which a Shift-click extends. It
    // is the last of the rows just asked for, or the last one selected if that row was dropped:
    // asking for {3, 50} in a table of 10 rows gives 3.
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

namespace {
// The kit's source-list look (a light one).
constexpr double kSourceListBackground[3] = { 0.84, 0.87, 0.92 };
constexpr double kSourceListFlatHighlight[3] = { 0.78, 0.84, 0.93 };
constexpr double kGroupTitleFontSize = 11;
} // namespace

// Returns a cell ready to draw, the delegate's if it supplies one, otherwise the column's. A cell
// may serve many rows, so value and highlight are set anew each time. The delegate's
// willDisplayCell comes last, so that its changes are not overwritten.
fnd::Ref<Cell> TableView::preparedCell(long column, long row)
{
    TableColumn* c = columns_[size_t(column)].get();
    fnd::Ref<Cell> keep = delegate_ ? delegate_->dataCellForTableColumn(*this, c, row) : nullptr;
    if (!keep)
        keep = fnd::Ref<Cell>::retain(c->dataCellForRow(row));
    if (!keep)
        return nullptr;
    keep->setObjectValue(dataSource_ ? dataSource_->objectValueForTableColumn(*this, c, row) : fnd::Value());
    keep->setHighlighted(false);
    if (delegate_)
        delegate_->willDisplayCell(*this, *keep, c, row);
    return keep;
}

// A separate step so that a subclass can change the frame, as the outline does to indent. Group
// rows arrive with column -1.
void TableView::drawCell(Cell& cell, long, long, const fnd::Rect& frame) { cell.drawWithFrame(frame, *this); }

fnd::Ref<Color> TableView::backgroundColor() const
{
    if (hasSourceListBackground())
        return Color::colorWithCalibratedRed(kSourceListBackground[0], kSourceListBackground[1], kSourceListBackground[2], 1);
    return Color::controlBackgroundColor();
}

fnd::Ref<Color> TableView::sourceListGroupTitleTextColor() const { return Color::colorWithCalibratedWhite(0.44, 1); }

fnd::Ref<Color> TableView::sourceListInactiveGroupTitleTextColor() const { return Color::colorWithCalibratedWhite(0.6, 1); }

fnd::Ref<fnd::Dictionary> TableView::groupRowTitleAttributes(bool highlighted) const
{
    fnd::Ref<Color> colour;
    if (highlighted)
        colour = Color::selectedTextColor();
    else if (usesSourceListColors())
        colour = window() && window()->isKeyWindow() ? sourceListGroupTitleTextColor() : sourceListInactiveGroupTitleTextColor();
    else
        colour = Color::controlTextColor();
    auto attributes = fnd::Dictionary::createMutable();
    if (fnd::Ref<Font> font = Font::boldSystemFontOfSize(kGroupTitleFontSize))
        attributes->setObject(fnd::Value(font), fnd::Value(NSFontAttributeName));
    if (colour)
        attributes->setObject(fnd::Value(colour), fnd::Value(NSForegroundColorAttributeName));
    return attributes;
}

// Kind 0 is a focused list in the key window, 1 a list in the key window without the focus, and 2
// one in any other window or in none.
int TableView::sourceListHighlightKind() const
{
    Window* window = this->window();
    if (!window || !window->isKeyWindow())
        return 2;
    return window->firstResponder() == this ? 0 : 1;
}

void TableView::sourceListColors(int kind, fnd::Ref<Color>* start, fnd::Ref<Color>* end, fnd::Ref<Color>* bottom) const
{
    // Blue for the key window's focused list, greys otherwise.
    const double (*c)[3] = nullptr;
    static constexpr double kinds[3][3][3] = {
        { { 0.36, 0.58, 0.86 }, { 0.16, 0.40, 0.76 }, { 0.12, 0.34, 0.68 } },
        { { 0.64, 0.72, 0.84 }, { 0.50, 0.60, 0.76 }, { 0.45, 0.54, 0.70 } },
        { { 0.72, 0.72, 0.72 }, { 0.58, 0.58, 0.58 }, { 0.52, 0.52, 0.52 } },
    };
    // Kinds other than 0 and 1 take the third set, so the index stays in range. Callers may pass
    // null for colours they do not want.
    c = kinds[kind == 0 ? 0 : kind == 1 ? 1 : 2];
    if (start)
        *start = Color::colorWithCalibratedRed(c[0][0], c[0][1], c[0][2], 1);
    if (end)
        *end = Color::colorWithCalibratedRed(c[1][0], c[1][1], c[1][2], 1);
    if (bottom)
        *bottom = Color::colorWithCalibratedRed(c[2][0], c[2][1], c[2][2], 1);
}

void TableView::drawSourceListHighlightInRect(const fnd::Rect& rect, bool buttedUpRow) const
{
    if (NSIsEmptyRect(rect))
        return;
    fnd::Ref<Color> start, end, bottom;
    sourceListColors(sourceListHighlightKind(), &start, &end, &bottom);
    if (!start || !end || !bottom)
        return;
    // The whole row is filled with the edge colour first; the gradient then covers all but a
    // 1-point line at the bottom and, unless the row above is selected too, one at the top.
    bottom->setFill();
    NSRectFill(rect);
    // The gradient runs from the row's top edge to its bottom edge.
    const double top = buttedUpRow ? 0 : 1;
    // In a flipped view a row at y 40 with height 20 has its gradient from 41 to 59, or from 40 to
    // 59 when butted up to a selected row above.
    const fnd::Rect body = isFlipped() ? fnd::makeRect(rect.origin.x, rect.origin.y + top, rect.size.width, rect.size.height - top - 1)
                                       : fnd::makeRect(rect.origin.x, rect.origin.y + 1, rect.size.width, rect.size.height - top - 1);
    if (body.size.height <= 0)
        return;
    // Red, green, blue and alpha of the start colour, followed by those of the end colour.
    double components[8];
    start->getRed(&components[0], &components[1], &components[2], &components[3]);
    end->getRed(&components[4], &components[5], &components[6], &components[7]);
    fnd::Ref<cg::Gradient> gradient = cg::Gradient::create(components, nullptr);
    GraphicsContext* context = GraphicsContext::currentContext();
    if (!gradient || !context)
        return;
    const double from = isFlipped() ? NSMinY(body) : NSMaxY(body), to = isFlipped() ? NSMaxY(body) : NSMinY(body);
    GraphicsContext::saveGraphicsState();
    // The gradient is told to paint beyond both of its ends, so the clip is what keeps it inside
    // the row.
    BezierPath::bezierPathWithRect(body)->addClip();
    context->graphicsPort().drawLinearGradient(*gradient, { body.origin.x, from }, { body.origin.x, to },
        cg::kCGGradientDrawsBeforeStartLocation | cg::kCGGradientDrawsAfterEndLocation);
    GraphicsContext::restoreGraphicsState();
}

void TableView::highlightRow(long row, const fnd::Rect&)
{
    const fnd::Rect rect = rectOfRow(row);
    if (usesSourceListColors() && manuallyDrawSourceListHighlight()) {
        // A selected row directly above suppresses the top line, so a run of selected rows has one
        // line between neighbours instead of two.
        drawSourceListHighlightInRect(rect, isRowSelected(row - 1));
        return;
    }
    (usesSourceListColors() ? Color::colorWithCalibratedRed(kSourceListFlatHighlight[0], kSourceListFlatHighlight[1],
                                  kSourceListFlatHighlight[2], 1)
                            : Color::selectedTextBackgroundColor())
        ->setFill();
    NSRectFill(rect);
}

void TableView::drawBackgroundOfRow(long row, const fnd::Rect&)
{
    // Regular-style group rows sit on a grey band; source-list ones on the list's background.
    if (!isGroupRow(row) || usesSourceListColors())
        return;
    Color::colorWithCalibratedWhite(0.88, 1)->setFill();
    NSRectFill(rectOfRow(row));
}

void TableView::drawGroupRow(long row, const fnd::Rect& dirty)
{
    // The table's own title cell is made on first use and kept for later group rows.
    if (!groupCell_) {
        groupCell_ = ClassPosing::allocate<TextFieldCell>();
        if (groupCell_ && !groupCell_->initTextCell(fnd::String()))
            groupCell_ = nullptr;
        if (auto* text = dynamic_cast<TextFieldCell*>(groupCell_.get())) {
            text->setBezeled(false);
            text->setDrawsBackground(false);
            text->setEditable(false);
        }
    }
    fnd::Ref<Cell> cell = delegate_ ? delegate_->dataCellForTableColumn(*this, nullptr, row) : nullptr;
    const bool own = !cell;
    if (own)
        cell = groupCell_;
    if (!cell)
        return;
    const bool selected = isRowSelected(row);
    // A null column tells the data source and the delegate that the row is a group row.
    const fnd::Value value = dataSource_ ? dataSource_->objectValueForTableColumn(*this, nullptr, row) : fnd::Value();
    cell->setObjectValue(value);
    // Follows setObjectValue because the styled title is built from the cell's string. A cell from
    // the delegate keeps its own look.
    if (own)
        cell->setAttributedStringValue(fnd::AttributedString::create(cell->stringValue(), groupRowTitleAttributes(selected)));
    cell->setHighlighted(selected);
    if (delegate_)
        delegate_->willDisplayCell(*this, *cell, nullptr, row);
    const fnd::Rect frame = frameOfCellAtColumn(-1, row);
    if (NSIsEmptyRect(NSIntersectionRect(frame, dirty)))
        return;
    GraphicsContext::saveGraphicsState();
    BezierPath::bezierPathWithRect(frame)->addClip();
    drawCell(*cell, -1, row, frame);
    GraphicsContext::restoreGraphicsState();
}

void TableView::drawRect(const fnd::Rect& dirty)
{
    backgroundColor()->setFill();
    NSRectFill(dirty);
    // Limits the work to the rows touched by the dirty area, however long the table is. Highlights
    // and bands are painted before the cells, which lie on top.
    const fnd::Range rows = rowsInRect(dirty);
    for (size_t row = rows.location; row < rows.max(); ++row) {
        if (selection_.containsIndex(row))
            highlightRow(long(row), dirty);
        else
            drawBackgroundOfRow(long(row), dirty);
        if (isGroupRow(long(row))) {
            drawGroupRow(long(row), dirty);
            continue;
        }
        for (size_t column = 0; column < columns_.size(); ++column) {
            if (columns_[column]->isHidden())
                continue;
            const fnd::Rect frame = frameOfCellAtColumn(long(column), long(row));
            // Columns wholly to the left or right are skipped before their value is asked for.
            if (frame.origin.x > dirty.origin.x + dirty.size.width || frame.origin.x + frame.size.width < dirty.origin.x)
                continue;
            if (long(row) == editedRow_ && long(column) == editedColumn_)
                continue; // the field editor draws it
            if (auto cell = preparedCell(long(column), long(row))) {
                GraphicsContext::saveGraphicsState();
                // The clip keeps a cell's text from running into its neighbours.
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
    // The delegate, the data source and the action all run from here and may release the table, so
    // it is held to the end.
    fnd::Ref<TableView> keep = fnd::Ref<TableView>::retain(this);
    window->makeFirstResponder(this);
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    const long row = rowAtPoint(at), column = columnAtPoint(at);
    if (row < 0) {
        if (emptySelection_)
            deselectAll();
        return;
    }
    // A refusal ends the whole click: no selection, edit, action or drag follows.
    if (delegate_ && !delegate_->shouldSelectRow(*this, row))
        return;
    const uint32_t modifiers = event.modifierFlags();
    // Recorded before the selection changes, since the release further down treats rows that were
    // already selected differently.
    const bool wasSelected = isRowSelected(row);
    if ((modifiers & NSCommandKeyMask) && multiple_) {
        if (wasSelected)
            deselectRow(row);
        else
            selectRowIndexes(fnd::IndexSet(size_t(row)), true);
    } else if ((modifiers & NSShiftKeyMask) && multiple_ && lastSelected_ >= 0) {
        // Clicking row 6 after row 3 adds 3 to 6. The range is ordered first, so a click above the
        // last row works too; clicking 1 after 3 adds 1 to 3.
        const long from = std::min(row, lastSelected_), to = std::max(row, lastSelected_);
        selectRowIndexes(fnd::IndexSet(fnd::Range { size_t(from), size_t(to - from + 1) }), true);
    } else if (!wasSelected) {
        // A press on a row that is already selected leaves the selection alone, so several rows
        // can be dragged together. The plain release below reduces it to the clicked row.
        selectRowIndexes(fnd::IndexSet(size_t(row)), false);
    }
    if (event.clickCount() >= 2) {
        // A double click edits the cell if it can, and otherwise sends the action.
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
        // Small movements do not count as a drag: 2 points each way is about 2.8 and keeps
        // waiting, while 3 and 1 is about 3.2 and starts one.
        if (std::hypot(now.x - at.x, now.y - at.y) <= 3)
            continue;
        if (!dataSource_ || selection_.isEmpty())
            return;
        auto board = Pasteboard::pasteboardWithName(NSDragPboard);
        // The data source decides whether the rows can be dragged by writing them; if it declines,
        // tracking ends without sending the action.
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
        // With nothing selected either arrow picks row 0. The clamp holds the selection at the
        // ends, so Down on row 9 of 10 stays there.
        const long next = std::clamp(current < 0 ? 0 : current + (key == 125 ? 1 : -1), 0L, rows_ - 1);
        selectRowIndexes(fnd::IndexSet(size_t(next)), false);
        scrollRowToVisible(next);
        return;
    }
    // Columns are tried from the first until one accepts the edit. If none does, the key goes on
    // to Control like any other.
    if (key == 36 && selectedRow() >= 0) { // Return edits the first editable column
        for (size_t c = 0; c < columns_.size(); ++c)
            if (editColumn(long(c), selectedRow(), nullptr, true))
                return;
    }
    Control::keyDown(event);
}

} // namespace appkit
