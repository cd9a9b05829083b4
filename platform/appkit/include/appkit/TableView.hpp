#pragma once
// TableView (NSTableView) and TableColumn: rows of cells drawn from a data
// source, in a flipped view whose height is the rows' (a scroll view's
// document). Display asks the data source only for the rows in the part
// being drawn, and the delegate's willDisplayCell before each cell; data
// cells cut their text at the column's width with an ellipsis (tail
// truncation). Clicks select (shift extends, command toggles), double
// clicks edit. editColumn lends the window's field editor (a secure one for
// secure cells) to a cell; the end of the edit writes the text back through
// the data source's setObjectValue, then Tab and Backtab move to the next
// or previous editable column (on to the next or previous row), Return to
// the same column of the next row, Escape ends without writing, any other
// movement just ends. textDidEndEditing is public so a subclass may pass on
// another movement. Selection changes post
// "NSTableViewSelectionDidChangeNotification" and tell the delegate.
// Group rows: rows the delegate names (tableView:isGroupRow:) are section
// titles drawn across the full width with their own cell (the delegate's
// data cell for no column, else the table's group cell in the group title
// attributes), never edited. In the source-list style a group row is
// taller by its top spacing (not for row 0) and its bottom spacing, and its
// title sits between the two; the source-list queries (colours, background,
// spacings, manual highlight) carry the platform's private names.
// Dragging rows: a press and a drag past 3 points asks the data source to
// write the rows to the drag pasteboard and runs a drag session with the
// table as its source; as a destination the table turns the mouse into a
// proposed row "above" (0 to numberOfRows), which the data source validates
// (and may retarget with setDropRow) and accepts.
// Ownership: columns and cells are owned; data source and delegate are not.
// Threads: the thread of its window (the main thread for drags).

#include "appkit/Control.hpp"
#include "appkit/Dragging.hpp"
#include "appkit/TextView.hpp"
#include "fnd/IndexSet.hpp"

#include <vector>

namespace appkit {

class Pasteboard;
class TableView;

inline constexpr std::string_view NSTableViewSelectionDidChangeNotification = "NSTableViewSelectionDidChangeNotification";

enum TableViewDropOperation : int { NSTableViewDropOn = 0, NSTableViewDropAbove = 1 };
enum TableViewHighlightStyle : int { NSTableViewSelectionHighlightStyleRegular = 0, NSTableViewSelectionHighlightStyleSourceList = 1 };

class TableColumn : public fnd::Object, public fnd::Coding {
    APPKIT_CLASS(TableColumn, fnd::Object)
    static fnd::Ref<TableColumn> create(const fnd::String& identifier);
    const fnd::String& identifier() const noexcept { return identifier_; }
    void setIdentifier(const fnd::String& identifier) { identifier_ = identifier; }
    const fnd::String& title() const noexcept { return title_; }
    void setTitle(const fnd::String& title) { title_ = title; }
    double width() const noexcept { return width_; }
    /// Clamped to [minWidth, maxWidth].
    void setWidth(double width);
    double minWidth() const noexcept { return minWidth_; }
    void setMinWidth(double w);
    double maxWidth() const noexcept { return maxWidth_; }
    void setMaxWidth(double w);
    bool isEditable() const noexcept { return editable_; }
    void setEditable(bool v) noexcept { editable_ = v; }
    bool isHidden() const noexcept { return hidden_; }
    void setHidden(bool v) noexcept { hidden_ = v; }
    /// The cell rows of this column draw with (a text field cell, truncating at the tail, by default).
    Cell* dataCell() const noexcept { return dataCell_.get(); }
    void setDataCell(fnd::Ref<Cell> cell);
    virtual Cell* dataCellForRow(long row) const { (void)row; return dataCell_.get(); }
    TableView* tableView() const noexcept { return table_; }

    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    TableColumn();

private:
    friend class TableView;
    fnd::String identifier_, title_;
    double width_ = 100, minWidth_ = 10, maxWidth_ = 1e6;
    bool editable_ = true, hidden_ = false;
    fnd::Ref<Cell> dataCell_;
    TableView* table_ = nullptr;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual long numberOfRowsInTableView(TableView&) = 0;
    virtual fnd::Value objectValueForTableColumn(TableView&, TableColumn*, long row) = 0;
    virtual void setObjectValue(TableView&, const fnd::Value&, TableColumn*, long /*row*/) { }
    /// Puts the rows on the pasteboard (declaring its types); false refuses the drag.
    virtual bool writeRowsWithIndexes(TableView&, const fnd::IndexSet&, Pasteboard&) { return false; }
    /// The operation for a drop at `row` (the table's proposal); may call setDropRow.
    virtual uint32_t validateDrop(TableView&, DraggingInfo&, long /*row*/, TableViewDropOperation) { return NSDragOperationNone; }
    virtual bool acceptDrop(TableView&, DraggingInfo&, long /*row*/, TableViewDropOperation) { return false; }
    /// The operation a drag from this table ended with (the kit's draggedImage:endedAt:operation:).
    virtual void draggingEnded(TableView&, uint32_t /*operation*/) { }
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void willDisplayCell(TableView&, Cell&, TableColumn*, long /*row*/) { }
    virtual bool shouldEditTableColumn(TableView&, TableColumn*, long /*row*/) { return true; }
    virtual bool shouldSelectRow(TableView&, long /*row*/) { return true; }
    /// tableView:isGroupRow:: a full-width section title. Asked for every row when the rows are reloaded.
    virtual bool isGroupRow(TableView&, long /*row*/) { return false; }
    /// tableView:dataCellForTableColumn:row:: a cell for the row (a null column: the
    /// cell of a group row); null: the column's data cell (the table's group cell).
    virtual fnd::Ref<Cell> dataCellForTableColumn(TableView&, TableColumn* /*column*/, long /*row*/) { return nullptr; }
    virtual void selectionDidChange(TableView&) { }
    /// An image for dragged rows; null: the table's own.
    virtual fnd::Ref<Image> dragImageForRows(TableView&, const fnd::IndexSet&) { return nullptr; }
};

class TableView : public Control, public DraggingDestination, public DraggingSource {
    APPKIT_CLASS(TableView, Control)
    static fnd::Ref<TableView> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Also "columns", "rowHeight", "intercellSpacing", "allowsMultipleSelection",
    /// "allowsEmptySelection", "highlightStyle".
    bool initWithCoder(fnd::Coder& coder) override;

    // Columns.
    const std::vector<fnd::Ref<TableColumn>>& tableColumns() const noexcept { return columns_; }
    void addTableColumn(fnd::Ref<TableColumn> column);
    void removeTableColumn(TableColumn& column);
    /// -1 when none has the identifier.
    long columnWithIdentifier(const fnd::String& identifier) const;
    TableColumn* tableColumnWithIdentifier(const fnd::String& identifier) const;

    TableViewDataSource* dataSource() const noexcept { return dataSource_; }
    void setDataSource(TableViewDataSource* source);
    TableViewDelegate* tableDelegate() const noexcept { return delegate_; }
    /// Asks the new delegate for the group rows.
    void setTableDelegate(TableViewDelegate* delegate);

    // Rows and geometry.
    /// Asks the data source for the row count (only) and resizes; editing ends.
    virtual void reloadData();
    long numberOfRows() const noexcept { return rows_; }
    double rowHeight() const noexcept { return rowHeight_; }
    void setRowHeight(double height);
    fnd::Size intercellSpacing() const noexcept { return spacing_; }
    void setIntercellSpacing(fnd::Size spacing);
    TableViewHighlightStyle selectionHighlightStyle() const noexcept { return highlight_; }
    void setSelectionHighlightStyle(TableViewHighlightStyle style);
    /// A row's rectangle: the full width, its pitch (a group row's with its spacings) high.
    fnd::Rect rectOfRow(long row) const;
    fnd::Rect rectOfColumn(long column) const;
    /// Where a cell is drawn, edited and hit: subclasses move or widen it (drawing, editing and clicks follow).
    /// A group row's cell, whatever the column, spans the columns' full width below its top spacing.
    virtual fnd::Rect frameOfCellAtColumn(long column, long row) const;
    /// -1 outside the rows or columns.
    long rowAtPoint(fnd::Point point) const;
    long columnAtPoint(fnd::Point point) const;
    /// The rows meeting `rect` (an empty range when none).
    fnd::Range rowsInRect(const fnd::Rect& rect) const;
    /// Sizes the frame to the rows and the columns.
    void tile();
    void scrollRowToVisible(long row);

    // Group rows and the source-list style.
    /// The delegate's answer as the rows were last reloaded (false past the rows).
    bool isGroupRow(long row) const;
    /// The cell group rows are drawn with when the delegate gives none (a text cell).
    Cell* groupRowCell() const noexcept { return groupCell_.get(); }
    /// The attributes of a group row's title: the bold group font and, in the
    /// source-list style, sourceListGroupTitleTextColor in a key window and
    /// sourceListInactiveGroupTitleTextColor otherwise (the control text colour
    /// in the regular style); highlighted (a selected group row): the selected text colour.
    virtual fnd::Ref<fnd::Dictionary> groupRowTitleAttributes(bool highlighted) const;
    virtual fnd::Ref<Color> sourceListGroupTitleTextColor() const;
    virtual fnd::Ref<Color> sourceListInactiveGroupTitleTextColor() const;
    /// _usesSourceListColors: the source-list style is set.
    virtual bool usesSourceListColors() const { return highlight_ == NSTableViewSelectionHighlightStyleSourceList; }
    /// _hasSourceListBackground: backgroundColor is the source list's (else the control background).
    virtual bool hasSourceListBackground() const { return usesSourceListColors(); }
    // The spacings are read as the rows are laid out (reloads, style, row height and spacing changes).
    /// _sourceListGroupRowTopSpacing: room above a source-list group row other than row 0.
    virtual double sourceListGroupRowTopSpacing() const { return 6; }
    /// _sourceListGroupRowBottomSpacing: room below a source-list group row's title.
    virtual double sourceListGroupRowBottomSpacing() const { return 4; }
    /// _manuallyDrawSourceListHighlight: a selected source-list row is drawn by
    /// drawSourceListHighlightInRect in sourceListColors; else in one flat colour.
    virtual bool manuallyDrawSourceListHighlight() const { return false; }
    /// _getSourceListColorFor:startColor:endColor:bottomColor:: the highlight's
    /// gradient and backing line for kind 0 (key window, table first responder),
    /// 1 (key window) and any other (not key); null pointers are skipped.
    virtual void sourceListColors(int kind, fnd::Ref<Color>* start, fnd::Ref<Color>* end, fnd::Ref<Color>* bottom) const;
    /// The kind of highlight sourceListColors is asked for now.
    int sourceListHighlightKind() const;
    /// _drawSourceListHighlightInRect:isButtedUpRow:: the backing colour with the
    /// gradient inside it, top to bottom, 1 point in from the bottom and, unless
    /// the row is butted up against a selected row above, from the top.
    void drawSourceListHighlightInRect(const fnd::Rect& rect, bool buttedUpRow) const;

    // Selection.
    const fnd::IndexSet& selectedRowIndexes() const noexcept { return selection_; }
    /// Rows out of range are left out.
    void selectRowIndexes(const fnd::IndexSet& rows, bool byExtendingSelection);
    void deselectAll(fnd::Object* sender = nullptr);
    void deselectRow(long row);
    /// The last selected row; -1 when none.
    long selectedRow() const;
    long numberOfSelectedRows() const { return long(selection_.count()); }
    bool isRowSelected(long row) const { return row >= 0 && selection_.containsIndex(size_t(row)); }
    bool allowsMultipleSelection() const noexcept { return multiple_; }
    void setAllowsMultipleSelection(bool v) noexcept { multiple_ = v; }
    bool allowsEmptySelection() const noexcept { return emptySelection_; }
    void setAllowsEmptySelection(bool v) noexcept { emptySelection_ = v; }

    // Editing.
    /// Starts editing the cell (the column must be editable and the delegate
    /// agree); with `select` the text is selected. False when refused.
    bool editColumn(long column, long row, Event* event, bool select);
    long editedRow() const noexcept { return editedRow_; }
    long editedColumn() const noexcept { return editedColumn_; }
    /// The end of an edit, with "NSTextMovement" in `userInfo` (see the class comment).
    void textDidEndEditing(TextView& editor, const fnd::Dictionary& userInfo) override;
    /// Ends any edit, writing it back.
    void endEditing();

    // Dropping.
    /// setDropRow:dropOperation: during validateDrop.
    void setDropRow(long row, TableViewDropOperation operation);
    long dropRow() const noexcept { return dropRow_; }
    TableViewDropOperation dropOperation() const noexcept { return dropOperation_; }
    /// The image for dragged rows: the delegate's, else the rows' cells drawn.
    virtual fnd::Ref<Image> dragImageForRowsWithIndexes(const fnd::IndexSet& rows, Event* event, fnd::Point* offset);
    uint32_t draggingEntered(DraggingInfo& info) override;
    uint32_t draggingUpdated(DraggingInfo& info) override;
    void draggingExited(DraggingInfo* info) override;
    bool prepareForDragOperation(DraggingInfo& info) override;
    bool performDragOperation(DraggingInfo& info) override;
    void concludeDragOperation(DraggingInfo* info) override;
    uint32_t draggingSourceOperationMaskForLocal(bool isLocal) override;
    void draggedImage(Image* image, fnd::Point endedAt, uint32_t operation) override;

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return true; }
    /// The colour under the rows (the kit's controlBackgroundColor).
    virtual fnd::Ref<Color> backgroundColor() const;
    void drawRect(const fnd::Rect& dirty) override;
    void mouseDown(Event& event) override;
    void keyDown(Event& event) override;

    TableView();
    ~TableView() override;

protected:
    /// Draws one cell (after willDisplayCell); outline views indent their first column.
    virtual void drawCell(Cell& cell, long column, long row, const fnd::Rect& frame);
    /// _highlightRow:clipRect:: fills a selected row (in the style's colour).
    virtual void highlightRow(long row, const fnd::Rect& clip);
    /// Drawn under an unselected row's cells (nothing by default; a band under a
    /// group row outside the source-list style).
    virtual void drawBackgroundOfRow(long row, const fnd::Rect& clip);
    virtual void selectionChanged();
    void textDidChange(TextView&) override { }
    /// Whether the delegate names `row` a group row (asked as the rows are reloaded).
    virtual bool delegateIsGroupRow(long row);
    /// Asks for the group rows again and retiles.
    void reloadGroupRows();

private:
    /// A group row as laid out: its top and the height beyond the pitch.
    struct GroupRow {
        long row;
        double top, extra;
    };
    /// Asks the delegate for the group rows and lays them out.
    void layOutGroupRows();
    /// Lays the known group rows out again (the style or a height changed).
    void placeGroupRows();
    const GroupRow* groupAt(long row) const;
    double pitch() const noexcept { return rowHeight_ + spacing_.height; }
    double rowTop(long row) const;
    /// The group row's top spacing (0 outside the source-list style and for row 0).
    double groupTopSpacing(long row) const;
    /// The row at height y, clamped to the rows (-1 without rows).
    long rowAtY(double y) const;
    double rowsHeight() const;
    void drawGroupRow(long row, const fnd::Rect& dirty);
    uint32_t proposeDrop(DraggingInfo& info);
    void finishEdit(bool write);
    /// The value an edited text stands for (the column's formatter's); false when refused.
    bool valueForEditedText(long column, long row, const fnd::String& text, fnd::Value* value) const;
    TextView* editorForColumn(TableColumn& column);
    fnd::Ref<Cell> preparedCell(long column, long row);
    std::vector<fnd::Ref<TableColumn>> columns_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    long rows_ = 0;
    double rowHeight_ = 17;
    fnd::Size spacing_ { 3, 2 };
    TableViewHighlightStyle highlight_ = NSTableViewSelectionHighlightStyleRegular;
    fnd::IndexSet selection_;
    long lastSelected_ = -1;
    bool multiple_ = true, emptySelection_ = true;
    long editedRow_ = -1, editedColumn_ = -1;
    TextView* editor_ = nullptr;
    fnd::Ref<View> editorKeep_;
    fnd::Ref<TextView> secureEditor_;
    long dropRow_ = -1;
    TableViewDropOperation dropOperation_ = NSTableViewDropAbove;
    uint32_t dropAnswer_ = 0;
    std::vector<GroupRow> groups_; // by row
    fnd::Ref<Cell> groupCell_;
};

} // namespace appkit
