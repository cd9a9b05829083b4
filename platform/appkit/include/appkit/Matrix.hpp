#pragma once
// Matrix (NSMatrix): a control of cells in rows and columns, all of one
// size, drawn flipped (row 0 at the top). New cells are copies of the
// prototype cell, or made from the cell class (through class posing). A
// click selects the cell under the mouse and sends the action (a cell's
// own action when it has one, else the matrix's) to the target; the second
// click of a double click sends the double action in its place. A click
// outside every cell selects nothing and sends nothing.
// Ownership: cells are owned; target is not.
// Threads: the thread of its window.

#include "appkit/Control.hpp"

#include <vector>

namespace appkit {

class Color;

class Matrix : public Control {
    APPKIT_CLASS(Matrix, Control)
    static fnd::Ref<Matrix> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;

    /// The class of new cells when there is no prototype (NSActionCell by default).
    const fnd::ClassInfo& cellClassForNewCells() const noexcept { return *cellClass_; }
    void setCellClassForNewCells(const fnd::ClassInfo& cls) noexcept { cellClass_ = &cls; }
    Cell* prototype() const noexcept { return prototype_.get(); }
    void setPrototype(fnd::Ref<Cell> cell) { prototype_ = std::move(cell); }
    /// A new cell: a copy of the prototype, else an instance of the cell class.
    virtual fnd::Ref<Cell> makeCellAtRow(long row, long column);

    long numberOfRows() const noexcept { return rows_; }
    long numberOfColumns() const noexcept { return columns_; }
    /// renewRows:columns:: keeps the cells that stay, makes the new ones; the selection is cleared.
    void renewRows(long rows, long columns);
    /// Null outside the matrix.
    Cell* cellAtRow(long row, long column) const;
    void putCell(fnd::Ref<Cell> cell, long row, long column);
    /// The row and column of `cell`; false when it is not in the matrix.
    bool getRowColumnOfCell(const Cell* cell, long* row, long* column) const;

    fnd::Size cellSize() const noexcept { return cellSize_; }
    void setCellSize(fnd::Size size);
    fnd::Size intercellSpacing() const noexcept { return spacing_; }
    void setIntercellSpacing(fnd::Size spacing);
    fnd::Rect cellFrameAtRow(long row, long column) const;
    /// getRow:column:forPoint: (a point in the matrix); false between or outside the cells.
    bool getRowColumnForPoint(fnd::Point point, long* row, long* column) const;
    /// Resizes the frame to the cells (sizeToCells).
    void sizeToCells();

    // Selection (one cell).
    long selectedRow() const noexcept { return selectedRow_; }
    long selectedColumn() const noexcept { return selectedColumn_; }
    Cell* selectedCell() const { return cellAtRow(selectedRow_, selectedColumn_); }
    /// Highlights that cell (state on); -1, -1 or a place outside selects none.
    virtual void selectCellAtRow(long row, long column);
    void deselectAllCells() { selectCellAtRow(-1, -1); }

    fnd::Selector doubleAction() const noexcept { return doubleAction_; }
    void setDoubleAction(fnd::Selector action) noexcept { doubleAction_ = action; }
    /// Sends the double action (to the target); false when there is none or nobody took it.
    bool sendDoubleAction();
    /// The action of the clicked cell (its own, else the matrix's) to its target.
    bool sendActionOfSelectedCell();

    const fnd::Ref<Color>& backgroundColor() const noexcept { return background_; }
    void setBackgroundColor(fnd::Ref<Color> colour);

    bool isFlipped() const override { return true; }
    void drawRect(const fnd::Rect& dirtyRect) override;
    /// Draws one cell in its frame (a subclass may draw more).
    virtual void drawCellAtRow(long row, long column);
    void mouseDown(Event& event) override;
    bool acceptsFirstResponder() override { return true; }

    Matrix();

private:
    void clampSelection();
    std::vector<fnd::Ref<Cell>> cells_; // row-major
    long rows_ = 0, columns_ = 0;
    fnd::Size cellSize_ { 100, 17 };
    fnd::Size spacing_ { 1, 1 };
    const fnd::ClassInfo* cellClass_;
    fnd::Ref<Cell> prototype_;
    long selectedRow_ = -1, selectedColumn_ = -1;
    fnd::Selector doubleAction_;
    fnd::Ref<Color> background_;
};

} // namespace appkit
