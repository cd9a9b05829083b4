// Browser: columns of browser cells fed by the delegate; clicks open branches.

#include "appkit/Browser.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"

#include <cmath>

namespace {
void setUpBrowser(fnd::ClassBuilder<appkit::Browser>& c)
{
    // The column matrices send this selector with themselves as the first argument. A call with no
    // arguments, or from a sender that is not a Matrix, does nothing, as the cast then gives null.
    c.method("_browserClick:", [](appkit::Browser& browser, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].object();
        if (auto* matrix = dynamic_cast<appkit::Matrix*>(sender.get()))
            browser.matrixClicked(*matrix);
        return fnd::Value();
    });
    c.method("_browserDoubleClick:", [](appkit::Browser& browser, std::span<const fnd::Value> args) {
        fnd::Ref<fnd::Object> sender = args.empty() ? nullptr : args[0].object();
        if (auto* matrix = dynamic_cast<appkit::Matrix*>(sender.get()))
            browser.matrixDoubleClicked(*matrix);
        return fnd::Value();
    });
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::BrowserCell, "NSBrowserCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::Browser, "NSBrowser", setUpBrowser)

namespace appkit {
namespace {
// Width kept free at the right edge for the branch arrow. Measuring adds it for leaves too, while
// drawing takes it from the text of branches alone.
constexpr double kArrowRoom = 12;
// Lower limit for a row's height, and the row height of a column without rows.
constexpr double kMinimumRowHeight = 17;
// These two names must match the ones registered in setUpBrowser, or clicks in a column find no
// method.
const fnd::Selector kBrowserClick("_browserClick:");
const fnd::Selector kBrowserDoubleClick("_browserDoubleClick:");
} // namespace

bool BrowserCell::initTextCell(const fnd::String& text)
{
    if (!Cell::initTextCell(text))
        return false;
    // Long text is cut at its end instead of wrapping, which would make the cell, and with it the
    // whole column's rows, taller.
    setLineBreakMode(NSLineBreakByTruncatingTail);
    setWraps(false);
    return true;
}

fnd::Ref<Color> BrowserCell::highlightColorInView(View&) const { return Color::selectedTextBackgroundColor(); }

void BrowserCell::drawInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    // Matrix sets both marks when it selects a cell; either one is enough for the fill. A null
    // colour leaves the background as it is.
    if (isHighlighted() || state() == NSOnState) {
        if (fnd::Ref<Color> colour = highlightColorInView(view)) {
            colour->setFill();
            NSRectFill(frame);
        }
    }
    // The text gives up the arrow's room on branches, so a long title does not run under the
    // arrow. The limit of 0 covers cells narrower than that room.
    fnd::Rect text = frame;
    if (!leaf_)
        text.size.width = std::max(0.0, text.size.width - kArrowRoom);
    Cell::drawInteriorWithFrame(text, view);
    if (leaf_)
        return;
    // The branch arrow: a small triangle pointing right, centred in the arrow's room.
    const double cx = NSMaxX(frame) - kArrowRoom / 2, cy = NSMinY(frame) + frame.size.height / 2;
    Color::controlTextColor()->setFill();
    // Four strips, each one unit wide, with heights 7, 5, 3 and 1. Their tops move down by one
    // each time, from cy - 3.5 to cy - 0.5, so each strip stays centred on cy.
    for (int i = 0; i < 4; ++i)
        NSRectFill(fnd::makeRect(cx - 2 + i, cy - 3.5 + i, 1, 7 - 2 * i));
}

fnd::Size BrowserCell::cellSizeForBounds(const fnd::Rect& bounds) const
{
    fnd::Size size = Cell::cellSizeForBounds(bounds);
    size.width += kArrowRoom;
    size.height = std::max(size.height, kMinimumRowHeight);
    return size;
}

void BrowserCell::copyInto(Cell& into) const
{
    Cell::copyInto(into);
    // The target may be a different kind of cell; it then receives just what the base class
    // copies.
    if (auto* cell = dynamic_cast<BrowserCell*>(&into)) {
        cell->leaf_ = leaf_;
        cell->loaded_ = loaded_;
    }
}

Browser::Browser() : cellClass_(&BrowserCell::staticClass()), matrixClass_(&Matrix::staticClass()) { }

Browser::~Browser() = default;

fnd::Ref<Browser> Browser::create(const fnd::Rect& frame)
{
    auto browser = ClassPosing::allocate<Browser>();
    if (!browser || !browser->initWithFrame(frame))
        return nullptr;
    return browser;
}

bool Browser::initWithFrame(const fnd::Rect& frame)
{
    if (!cell())
        setCell(fnd::dynamicRefCast<Cell>(createInstanceOfClass(ActionCell::staticClass())));
    return Control::initWithFrame(frame);
}

// Does not load anything: existing columns keep their cells until loadColumnZero or reloadColumn
// asks the new delegate.
void Browser::setDelegate(BrowserDelegate* delegate) { delegate_ = delegate; }

// Returns an unattached matrix, or null if creation fails; reloadColumn stores it and adds it as a
// subview. The cell class is read here, so a later change of cellClass_ does not reach columns
// that already exist.
fnd::Ref<Matrix> Browser::makeColumn(long column)
{
    auto matrix = fnd::dynamicRefCast<Matrix>(createInstanceOfClass(*matrixClass_));
    if (!matrix || !matrix->initWithFrame(fnd::makeRect(double(column) * columnWidth_, 0, columnWidth_, frame().size.height)))
        return nullptr;
    matrix->setCellClassForNewCells(*cellClass_);
    // With no spacing, rows times cell height is the exact height of a column, which is how
    // tileColumns works it out.
    matrix->setIntercellSpacing({ 0, 0 });
    // All columns share one target and one pair of actions. The browser tells them apart by the
    // sender, through columnOfMatrix.
    matrix->setTarget(this);
    matrix->setAction(kBrowserClick);
    matrix->setDoubleAction(kBrowserDoubleClick);
    return matrix;
}

void Browser::loadColumnZero()
{
    // -1 removes column 0 as well, so reloadColumn has to build it anew.
    dropColumnsAfter(-1);
    reloadColumn(0);
}

void Browser::reloadColumn(long column)
{
    // One past the end is allowed and adds a column; anything further would leave a gap. With two
    // columns open, 2 adds the third and 3 is ignored.
    if (column < 0 || column > long(columns_.size()))
        return;
    // Deeper columns were opened from rows that are about to be replaced, so they go first.
    dropColumnsAfter(column);
    if (column == long(columns_.size())) {
        fnd::Ref<Matrix> matrix = makeColumn(column);
        if (!matrix)
            return;
        columns_.push_back(matrix);
        addSubview(matrix);
    }
    Matrix& matrix = *columns_[size_t(column)];
    const long rows = delegate_ ? std::max(0L, delegate_->numberOfRowsInColumn(*this, column)) : 0;
    // renewRows keeps the cells that fit both the old and the new grid. Passing through zero rows
    // empties the grid, so no cell carries old state into the reload.
    matrix.renewRows(0, 1); // fresh cells for every row
    matrix.renewRows(rows, 1);
    double rowHeight = kMinimumRowHeight;
    for (long row = 0; row < rows; ++row) {
        auto* cell = dynamic_cast<BrowserCell*>(matrix.cellAtRow(row, 0));
        if (!cell)
            continue;
        // The delegate fills in the cell before it is measured, since its content decides the
        // height.
        if (delegate_)
            delegate_->willDisplayCell(*this, *cell, row, column);
        cell->setLoaded(true);
        // Rows of a column share one height, that of the tallest cell: measured heights of 15, 17
        // and 22 give 22. The huge bounds height keeps the measurement from being limited
        // vertically.
        rowHeight = std::max(rowHeight, cell->cellSizeForBounds(fnd::makeRect(0, 0, columnWidth_, 1e7)).height);
    }
    matrix.setCellSize({ columnWidth_, rowHeight });
    tileColumns();
}

void Browser::dropColumnsAfter(long column)
{
    // The sizes are compared as signed numbers so that column = -1 works: the limit becomes 0 and
    // the loop removes all columns.
    while (long(columns_.size()) > column + 1) {
        columns_.back()->removeFromSuperview();
        columns_.pop_back();
    }
    setNeedsDisplay(true);
}

void Browser::tileColumns()
{
    for (size_t c = 0; c < columns_.size(); ++c) {
        Matrix& matrix = *columns_[c];
        const double rowsHeight = double(matrix.numberOfRows()) * matrix.cellSize().height;
        // A column is at least as tall as the browser and grows with its rows: 20 rows of 17 in a
        // browser 200 high give a matrix 340 high.
        matrix.setFrame(fnd::makeRect(double(c) * columnWidth_, 0, columnWidth_, std::max(frame().size.height, rowsHeight)));
    }
}

Matrix* Browser::matrixInColumn(long column) const
{
    return column >= 0 && column < long(columns_.size()) ? columns_[size_t(column)].get() : nullptr;
}

// Compares addresses, so -1 also comes back for a matrix that was a column and has since been
// dropped.
long Browser::columnOfMatrix(const Matrix& matrix) const
{
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c].get() == &matrix)
            return long(c);
    return -1;
}

void Browser::selectRowInColumn(long row, long column)
{
    Matrix* matrix = matrixInColumn(column);
    if (!matrix)
        return;
    matrix->selectCellAtRow(row, 0);
    auto* cell = dynamic_cast<BrowserCell*>(matrix->selectedCell());
    // A branch opens the next column and a leaf closes whatever was open to the right. An invalid
    // row clears the selection in the matrix, so cell is null and the deeper columns close too. No
    // action is sent from here.
    if (cell && !cell->isLeaf())
        reloadColumn(column + 1);
    else
        dropColumnsAfter(column);
}

long Browser::selectedRowInColumn(long column) const
{
    Matrix* matrix = matrixInColumn(column);
    return matrix ? matrix->selectedRow() : -1;
}

long Browser::selectedColumn() const
{
    // Searches from the right for the deepest selection. A freshly opened column has no selected
    // row, so the answer is then the column holding the branch.
    for (long c = lastColumn(); c >= 0; --c)
        if (columns_[size_t(c)]->selectedRow() >= 0)
            return c;
    return -1;
}

BrowserCell* Browser::selectedCell() const
{
    const long column = selectedColumn();
    return column < 0 ? nullptr : dynamic_cast<BrowserCell*>(columns_[size_t(column)]->selectedCell());
}

BrowserCell* Browser::loadedCellAtRow(long row, long column) const
{
    Matrix* matrix = matrixInColumn(column);
    return matrix ? dynamic_cast<BrowserCell*>(matrix->cellAtRow(row, 0)) : nullptr;
}

void Browser::setColumnWidth(double width)
{
    // The lower limit of 1 keeps the column width positive. Row heights are carried over without
    // measuring the cells again.
    columnWidth_ = std::max(1.0, width);
    for (auto& matrix : columns_)
        matrix->setCellSize({ columnWidth_, matrix->cellSize().height });
    tileColumns();
}

void Browser::matrixClicked(Matrix& matrix)
{
    // The action's receiver may let go of the browser; this reference keeps it alive until the
    // method returns.
    fnd::Ref<Browser> keep = fnd::Ref<Browser>::retain(this);
    const long column = columnOfMatrix(matrix);
    if (column < 0)
        return;
    // The matrix has already selected the clicked row. Columns are brought up to date before the
    // action goes out, so its receiver sees the new state.
    selectRowInColumn(matrix.selectedRow(), column);
    sendAction(action(), target());
}

// Leaves the columns alone, because the first click of the pair has already come through
// matrixClicked and opened or closed them.
void Browser::matrixDoubleClicked(Matrix& matrix)
{
    if (columnOfMatrix(matrix) < 0)
        return;
    fnd::Ref<Browser> keep = fnd::Ref<Browser>::retain(this);
    if (doubleAction_)
        sendAction(doubleAction_, target());
}

void Browser::drawRect(const fnd::Rect& dirtyRect)
{
    Color::controlBackgroundColor()->setFill();
    NSRectFill(dirtyRect);
    Color::gridColor()->setFill();
    // Each divider is the last unit inside its column: with a width of 100 they lie at x = 99, 199
    // and so on.
    for (size_t c = 1; c <= columns_.size(); ++c)
        NSRectFill(fnd::makeRect(double(c) * columnWidth_ - 1, 0, 1, frame().size.height));
}

void Browser::setFrameSize(fnd::Size size)
{
    Control::setFrameSize(size);
    // Column heights depend on the browser's height, so a resize lays them out again.
    tileColumns();
}

// Being a subview of a browser is not enough; the matrix must also be one of its current columns.
// Otherwise the result is null and column, if given, receives -1.
Browser* browserOfMatrix(const Matrix& matrix, long* column)
{
    auto* browser = dynamic_cast<Browser*>(matrix.superview());
    const long at = browser ? browser->columnOfMatrix(matrix) : -1;
    if (column)
        *column = at;
    return at < 0 ? nullptr : browser;
}

} // namespace appkit
