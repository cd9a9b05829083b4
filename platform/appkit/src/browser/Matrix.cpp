// Matrix: cells in rows and columns, one selected cell, click and double click.

#include "appkit/Matrix.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Window.hpp"

#include <cmath>

APPKIT_DEFINE_CLASS(appkit::Matrix, "NSMatrix", nullptr)

namespace appkit {

Matrix::Matrix() : cellClass_(&ActionCell::staticClass()) { }

fnd::Ref<Matrix> Matrix::create(const fnd::Rect& frame)
{
    auto matrix = ClassPosing::allocate<Matrix>();
    if (!matrix || !matrix->initWithFrame(frame))
        return nullptr;
    return matrix;
}

bool Matrix::initWithFrame(const fnd::Rect& frame)
{
    // The matrix's own cell keeps its target and action.
    if (!cell())
        setCell(fnd::dynamicRefCast<Cell>(createInstanceOfClass(ActionCell::staticClass())));
    return Control::initWithFrame(frame);
}

fnd::Ref<Cell> Matrix::makeCellAtRow(long, long)
{
    // The prototype takes precedence over cellClass_. Each slot gets its own copy, so selecting
    // one cell does not mark the others.
    if (prototype_)
        return fnd::dynamicRefCast<Cell>(prototype_->copy());
    auto cell = fnd::dynamicRefCast<Cell>(createInstanceOfClass(*cellClass_));
    if (cell)
        cell->initTextCell(fnd::String());
    return cell;
}

// Changes the grid's size, keeps the cells whose row and column exist in both grids, and creates
// the rest. The selection is cleared, as its row may be gone.
void Matrix::renewRows(long rows, long columns)
{
    // A negative count would turn into an enormous size_t in the allocation below.
    rows = std::max(0L, rows);
    columns = std::max(0L, columns);
    std::vector<fnd::Ref<Cell>> cells(size_t(rows * columns));
    for (long r = 0; r < rows; ++r)
        for (long c = 0; c < columns; ++c) {
            fnd::Ref<Cell>& slot = cells[size_t(r * columns + c)];
            // The old index uses the old column count and the new index the new one. Growing from
            // 2 to 3 columns moves the cell at row 1, column 0 from index 2 to index 3.
            if (r < rows_ && c < columns_)
                slot = cells_[size_t(r * columns_ + c)];
            if (!slot)
                slot = makeCellAtRow(r, c);
        }
    cells_ = std::move(cells);
    rows_ = rows;
    columns_ = columns;
    selectedRow_ = selectedColumn_ = -1;
    setNeedsDisplay(true);
}

Cell* Matrix::cellAtRow(long row, long column) const
{
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_)
        return nullptr;
    return cells_[size_t(row * columns_ + column)].get();
}

void Matrix::putCell(fnd::Ref<Cell> cell, long row, long column)
{
    if (row < 0 || column < 0 || row >= rows_ || column >= columns_)
        return;
    cells_[size_t(row * columns_ + column)] = std::move(cell);
    setNeedsDisplayInRect(cellFrameAtRow(row, column));
}

// A null cell is not found, and row and column stay untouched on failure. Dividing by columns_ is
// sound because cells_ has no entries when there are no columns.
bool Matrix::getRowColumnOfCell(const Cell* cell, long* row, long* column) const
{
    for (size_t i = 0; cell && i < cells_.size(); ++i)
        if (cells_[i].get() == cell) {
            *row = long(i) / columns_;
            *column = long(i) % columns_;
            return true;
        }
    return false;
}

// The view's own frame stays the same; sizeToCells or the owner, as in Browser::tileColumns, has
// to adjust it.
void Matrix::setCellSize(fnd::Size size)
{
    cellSize_ = size;
    setNeedsDisplay(true);
}

void Matrix::setIntercellSpacing(fnd::Size spacing)
{
    spacing_ = spacing;
    setNeedsDisplay(true);
}

// Positions advance by size plus spacing: with a width of 50 and spacing of 2, column 2 starts at
// x = 104. The row and column are not checked against the grid.
fnd::Rect Matrix::cellFrameAtRow(long row, long column) const
{
    return fnd::makeRect(double(column) * (cellSize_.width + spacing_.width),
        double(row) * (cellSize_.height + spacing_.height), cellSize_.width, cellSize_.height);
}

bool Matrix::getRowColumnForPoint(fnd::Point point, long* row, long* column) const
{
    const double pitchX = cellSize_.width + spacing_.width, pitchY = cellSize_.height + spacing_.height;
    // The pitch test also prevents a division by zero when cells have no size.
    if (point.x < 0 || point.y < 0 || pitchX <= 0 || pitchY <= 0)
        return false;
    const long c = long(std::floor(point.x / pitchX)), r = long(std::floor(point.y / pitchY));
    if (r >= rows_ || c >= columns_)
        return false;
    // With a height of 17 and spacing of 3 the pitch is 20. A point at y = 38 falls in row 1 at
    // offset 18, past the cell, so it hits nothing.
    if (point.x - double(c) * pitchX >= cellSize_.width || point.y - double(r) * pitchY >= cellSize_.height)
        return false; // in the spacing between cells
    *row = r;
    *column = c;
    return true;
}

void Matrix::sizeToCells()
{
    // Spacing lies between cells and not after the last: three columns of 50 with spacing 2 make
    // 154. The limit of 0 prevents a negative gap when there are no columns.
    const double width = double(columns_) * cellSize_.width + double(std::max(0L, columns_ - 1)) * spacing_.width;
    const double height = double(rows_) * cellSize_.height + double(std::max(0L, rows_ - 1)) * spacing_.height;
    setFrameSize({ width, height });
}

void Matrix::selectCellAtRow(long row, long column)
{
    // The old cell is unmarked before the new position is checked, so an invalid position such as
    // -1, -1 serves to deselect. Its frame is invalidated while selectedRow_ and selectedColumn_
    // still point to it.
    if (Cell* old = selectedCell()) {
        old->setState(NSOffState);
        old->setHighlighted(false);
        setNeedsDisplayInRect(cellFrameAtRow(selectedRow_, selectedColumn_));
    }
    if (!cellAtRow(row, column)) {
        selectedRow_ = selectedColumn_ = -1;
        return;
    }
    selectedRow_ = row;
    selectedColumn_ = column;
    Cell* cell = selectedCell();
    cell->setState(NSOnState);
    cell->setHighlighted(true);
    setNeedsDisplayInRect(cellFrameAtRow(row, column));
}

bool Matrix::sendDoubleAction() { return doubleAction_ && sendAction(doubleAction_, target()); }

bool Matrix::sendActionOfSelectedCell()
{
    Cell* cell = selectedCell();
    // A cell with its own action sends that to its own target; otherwise the matrix's action and
    // target apply.
    if (cell && cell->action())
        return sendAction(cell->action(), cell->target());
    return sendAction(action(), target());
}

void Matrix::setBackgroundColor(fnd::Ref<Color> colour)
{
    background_ = std::move(colour);
    setNeedsDisplay(true);
}

void Matrix::drawRect(const fnd::Rect& dirtyRect)
{
    // Without a background colour nothing is filled, and whatever lies behind the matrix stays
    // visible between the cells.
    if (background_) {
        background_->setFill();
        NSRectFill(dirtyRect);
    }
    for (long r = 0; r < rows_; ++r)
        for (long c = 0; c < columns_; ++c)
            if (!NSIsEmptyRect(NSIntersectionRect(cellFrameAtRow(r, c), dirtyRect)))
                drawCellAtRow(r, c);
}

void Matrix::drawCellAtRow(long row, long column)
{
    if (Cell* cell = cellAtRow(row, column))
        cell->drawWithFrame(cellFrameAtRow(row, column), *this);
}

void Matrix::mouseDown(Event& event)
{
    // The action may remove this matrix from its parent, as when a browser drops a column, so it
    // is held until the method ends.
    fnd::Ref<Matrix> keep = fnd::Ref<Matrix>::retain(this);
    if (Window* window = this->window())
        window->makeFirstResponder(this);
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    long row = -1, column = -1;
    // Clicks in the spacing, beyond the grid or on a disabled cell change no selection and send no
    // action.
    if (!getRowColumnForPoint(at, &row, &column) || !cellAtRow(row, column)->isEnabled())
        return;
    // Selection comes before the action because receivers read it, as Browser::matrixClicked does
    // with selectedRow().
    selectCellAtRow(row, column);
    // A double click sends the normal action on its first press and the double action on its
    // second. With no double action set, the second press sends the normal action again.
    if (event.clickCount() >= 2 && doubleAction_)
        sendDoubleAction();
    else
        sendActionOfSelectedCell();
}

} // namespace appkit
