#pragma once
// Browser (NSBrowser) and BrowserCell (NSBrowserCell): a column browser.
// Each column is a matrix of one column of browser cells, made from the
// browser's matrix class and cell class (through class posing); the
// delegate says how many rows a column has and fills each cell before it
// shows (willDisplayCell). A click in a column selects that row; a branch
// cell (not a leaf) then shows its children in the next column, a leaf ends
// the browser there. Every click sends the browser's action to its target,
// the second click of a double click its double action in its place.
// Columns are laid out side by side at the column width, from the left.
// Ownership: columns are owned; the delegate and target are not retained.
// Threads: the thread of its window.

#include "appkit/Matrix.hpp"

#include <vector>

namespace appkit {

class Browser;
class Color;

class BrowserCell : public Cell {
    APPKIT_CLASS(BrowserCell, Cell)
    bool initTextCell(const fnd::String& text) override;
    bool isLeaf() const noexcept { return leaf_; }
    void setLeaf(bool leaf) noexcept { leaf_ = leaf; }
    bool isLoaded() const noexcept { return loaded_; }
    void setLoaded(bool loaded) noexcept { loaded_ = loaded; }
    /// The colour a highlighted cell fills its frame with.
    virtual fnd::Ref<Color> highlightColorInView(View& view) const;
    /// The highlight (when highlighted or on), the text, and a branch arrow.
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    /// The text's size with the arrow's room; at least 17 high.
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    BrowserCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    bool leaf_ = false, loaded_ = false;
};

/// The browser's delegate (passive: the browser asks for row counts). An
/// object delegate's optional methods are asked by selector.
class BrowserDelegate {
public:
    virtual ~BrowserDelegate() = default;
    virtual long numberOfRowsInColumn(Browser& browser, long column) = 0;
    virtual void willDisplayCell(Browser& browser, BrowserCell& cell, long row, long column) = 0;
};

class Browser : public Control {
    APPKIT_CLASS(Browser, Control)
    static fnd::Ref<Browser> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;

    BrowserDelegate* delegate() const noexcept { return delegate_; }
    virtual void setDelegate(BrowserDelegate* delegate);
    const fnd::ClassInfo& browserCellClass() const noexcept { return *cellClass_; }
    void setCellClass(const fnd::ClassInfo& cls) noexcept { cellClass_ = &cls; }
    const fnd::ClassInfo& matrixClass() const noexcept { return *matrixClass_; }
    void setMatrixClass(const fnd::ClassInfo& cls) noexcept { matrixClass_ = &cls; }

    /// Drops every column and loads column 0.
    void loadColumnZero();
    /// Asks the delegate again for the rows of `column` (its selection is cleared, later columns dropped).
    void reloadColumn(long column);
    /// The last loaded column; -1 when none.
    long lastColumn() const noexcept { return long(columns_.size()) - 1; }
    long numberOfColumns() const noexcept { return long(columns_.size()); }
    Matrix* matrixInColumn(long column) const;
    /// The column `matrix` shows; -1 when it is none of this browser's.
    long columnOfMatrix(const Matrix& matrix) const;
    /// selectRow:inColumn:: as a click without the actions.
    void selectRowInColumn(long row, long column);
    /// -1 when the column has no selection.
    long selectedRowInColumn(long column) const;
    /// The last column with a selection; -1 when none.
    long selectedColumn() const;
    BrowserCell* selectedCell() const;
    BrowserCell* loadedCellAtRow(long row, long column) const;

    double columnWidth() const noexcept { return columnWidth_; }
    void setColumnWidth(double width);
    fnd::Selector doubleAction() const noexcept { return doubleAction_; }
    void setDoubleAction(fnd::Selector action) noexcept { doubleAction_ = action; }

    // The private settings of the restyled browsers.
    int borderType() const noexcept { return borderType_; }
    void setBorderType(int type) noexcept { borderType_ = type; }
    ControlSize horizontalScrollerControlSize() const noexcept { return scrollerControlSize_; }
    void setHorizontalScrollerControlSize(ControlSize size) noexcept { scrollerControlSize_ = size; }
    /// _setScrollerSize:
    int scrollerSize() const noexcept { return scrollerSize_; }
    void setScrollerSize(int size) noexcept { scrollerSize_ = size; }

    /// The column matrices' action: the click of `matrix` (see above).
    virtual void matrixClicked(Matrix& matrix);
    /// The column matrices' double action.
    virtual void matrixDoubleClicked(Matrix& matrix);

    void drawRect(const fnd::Rect& dirtyRect) override;
    void setFrameSize(fnd::Size size) override;
    Browser();
    ~Browser() override;

private:
    fnd::Ref<Matrix> makeColumn(long column);
    void dropColumnsAfter(long column);
    void tileColumns();
    BrowserDelegate* delegate_ = nullptr;
    const fnd::ClassInfo* cellClass_;
    const fnd::ClassInfo* matrixClass_;
    std::vector<fnd::Ref<Matrix>> columns_;
    double columnWidth_ = 180;
    fnd::Selector doubleAction_;
    int borderType_ = 1, scrollerSize_ = 0;
    ControlSize scrollerControlSize_ = NSRegularControlSize;
};

/// _getBrowser:browserColumn:: the browser whose column `matrix` is and that column; null when none.
Browser* browserOfMatrix(const Matrix& matrix, long* column = nullptr);

} // namespace appkit
