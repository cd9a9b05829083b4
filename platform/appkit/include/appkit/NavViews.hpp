#pragma once
// The open and save panel's file lists and their cells and delegates:
//   NavBrowserCell (NSNavBrowserCell)   a browser row: node, name, icon; the
//                                       private `_nbcFlags` word (0x10000000:
//                                       draw a name highlight), faux-disabled
//   NavOutlineCell (NSNavOutlineCell)   the outline's name cell
//   NavOutlineDateCell                  the outline's date cell (a date as text)
//   NavCell (NSNavCell)                 the sidebar's cell
//   NavSimpleButtonCell, NavPreviewButtonCell   the preview column's buttons
//   NavIconViewCell                     one icon of the icon view
//   NavMatrix (NSNavMatrix)             a browser column
//   NavOutlineView, NavIconView         the outline and icon lists
//   NavBrowserDelegate, NavOutlineDelegate, NavIconViewDelegate
//                                       the list modes' delegates: each feeds
//                                       its view from the data source and
//                                       reports selection and double clicks
// Overridable steps carry the platform's private names in their comments.
// Ownership: views own their cells; delegates do not retain their views.
// Threads: the main thread.

#include "appkit/Browser.hpp"
#include "appkit/Button.hpp"
#include "appkit/NavDataSource.hpp"
#include "appkit/OutlineView.hpp"
#include "appkit/TextField.hpp"

namespace appkit {

class Color;
class Menu;

/// The name-highlight bit of `_nbcFlags`.
inline constexpr uint32_t kNavBrowserCellNameHighlight = 0x10000000;

/// _NSNavDrawSingleLineLabelColor: the node's label colour in `rect`: a dot
/// for a selected row, a rounded band otherwise (half strength when not
/// enabled); nothing for a node without label or colour.
void NSNavDrawSingleLineLabelColor(NavNode& node, bool selected, bool flipped, bool enabled, const fnd::Rect& rect);

class NavBrowserCell : public BrowserCell {
    APPKIT_CLASS(NavBrowserCell, BrowserCell)
    NavNode* node() const noexcept { return node_.get(); }
    /// Shows the node: its name as the title, leaf unless a folder.
    void setNode(fnd::Ref<NavNode> node);
    uint32_t nbcFlags() const noexcept { return nbcFlags_; }
    void setNbcFlags(uint32_t flags) noexcept { nbcFlags_ = flags; }
    bool isFauxDisabled() const noexcept { return fauxDisabled_; }
    void setFauxDisabled(bool v) noexcept { fauxDisabled_ = v; }
    bool isPreviewCell() const noexcept { return preview_; }
    void setPreviewCell(bool v) noexcept { preview_ = v; }
    /// The icon's size and its inset from the left.
    virtual fnd::Size iconSize() const { return { 16, 16 }; }
    virtual double iconBorderInset() const { return 4; }
    /// The title's size in `bounds` (its text's size).
    virtual fnd::Size labelSizeForBounds(const fnd::Rect& bounds) const;
    /// The title's rectangle: right of the icon, the rest of the frame.
    fnd::Rect titleRectForBounds(const fnd::Rect& frame) const;
    /// The rectangle a name highlight fills: title origin and label size.
    virtual fnd::Ref<Color> highlightColorWithFrame(const fnd::Rect& frame, View& view) const;
    /// Preview cells draw drawPreviewInteriorWithFrame, the others drawNormalInteriorWithFrame.
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    virtual void drawNormalInteriorWithFrame(const fnd::Rect& frame, View& view);
    virtual void drawPreviewInteriorWithFrame(const fnd::Rect& frame, View& view);
    /// The preview column's buttons; null for a cell that is no preview.
    virtual fnd::Ref<Cell> getInfoButtonCell();
    virtual fnd::Ref<Cell> logonButtonCell();
    NavBrowserCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    fnd::Ref<NavNode> node_;
    uint32_t nbcFlags_ = 0;
    bool fauxDisabled_ = false, preview_ = false;
};

class NavOutlineCell : public NavBrowserCell {
    APPKIT_CLASS(NavOutlineCell, NavBrowserCell)
    NavOutlineCell() = default;
};

class NavOutlineDateCell : public TextFieldCell {
    APPKIT_CLASS(NavOutlineDateCell, TextFieldCell)
    /// A list's text: no bezel, no background, not editable.
    bool initTextCell(const fnd::String& text) override;
    /// The narrowest width that shows a date whole.
    virtual double minimumWidth() const;
    /// A number value is a date (seconds since 1970), shown in local time.
    fnd::String stringValue() const override;
    NavOutlineDateCell() = default;
};

class NavCell : public TextFieldCell {
    APPKIT_CLASS(NavCell, TextFieldCell)
    /// A list's text: no bezel, no background, not editable.
    bool initTextCell(const fnd::String& text) override;
    /// The background style the cell's text sits on (0 light, 2 raised).
    virtual int interiorBackgroundStyle() const { return isHighlighted() ? 1 : 0; }
    NavCell() = default;
};

/// The platform's button state record of the navigation buttons.
struct NavButtonState {
    int value = 0; ///< the first field: the cell's state
    bool enabled = true;
    bool pressed = false; ///< the first flag after the enabled flag
    bool rollover = false; ///< the second
};

class NavSimpleButtonCell : public ButtonCell {
    APPKIT_CLASS(NavSimpleButtonCell, ButtonCell)
    /// currentButtonState
    NavButtonState currentButtonState() const;
    bool isRollover() const noexcept { return rollover_; }
    void setRollover(bool v) noexcept { rollover_ = v; }
    NavSimpleButtonCell() = default;

private:
    bool rollover_ = false;
};

class NavPreviewButtonCell : public NavSimpleButtonCell {
    APPKIT_CLASS(NavPreviewButtonCell, NavSimpleButtonCell)
    NavPreviewButtonCell() = default;
};

class NavIconViewCell : public Cell {
    APPKIT_CLASS(NavIconViewCell, Cell)
    NavNode* node() const noexcept { return node_.get(); }
    void setNode(fnd::Ref<NavNode> node);
    /// The font of the name.
    virtual fnd::Ref<Font> displayFont() const;
    /// The colour of the name.
    virtual fnd::Ref<Color> textColor() const;
    /// The selection drawn around the name (drawSelectionAroundTextRect:).
    virtual void drawSelectionAroundTextRect(const fnd::Rect& rect);
    /// The icon (or a placeholder) above the name.
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    /// The name's rectangle in `frame`.
    fnd::Rect textRectForFrame(const fnd::Rect& frame) const;
    NavIconViewCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    fnd::Ref<NavNode> node_;
};

class NavMatrix : public Matrix {
    APPKIT_CLASS(NavMatrix, Matrix)
    bool initWithFrame(const fnd::Rect& frame) override;
    /// A click on a disabled row goes to the browser's didClickOnDisabledRow:column:
    /// (when it answers it) and selects nothing; other clicks as the matrix's.
    void mouseDown(Event& event) override;
    /// _commonInitNavMatrix: the set-up every column gets.
    virtual void commonInitNavMatrix() { }
    NavMatrix() = default;
};

class NavOutlineView : public OutlineView {
    APPKIT_CLASS(NavOutlineView, OutlineView)
    /// setSelectionHighlightStyle: as the table's (a subclass may do more).
    virtual void setHighlightStyle(TableViewHighlightStyle style) { setSelectionHighlightStyle(style); }
    /// _highlightColorForCell: the colour a selected row is filled with.
    virtual fnd::Ref<Color> highlightColorForCell(const Cell* cell) const;
    /// A double click on a row opens its node (through the delegate).
    void mouseDown(Event& event) override;
    /// The colour of the background (the table's by default).
    fnd::Ref<Color> backgroundColor() const override;
    /// An unselected row of a labelled node: the label colour across the row.
    void drawBackgroundOfRow(long row, const fnd::Rect& clip) override;
    NavOutlineView() = default;
};

class NavIconViewDelegate;

class NavIconView : public View {
    APPKIT_CLASS(NavIconView, View)
    bool initWithFrame(const fnd::Rect& frame) override;
    NavIconViewDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(NavIconViewDelegate* delegate) noexcept { delegate_ = delegate; }
    /// _setDefaultPrototypeCell: the cell every icon is a copy of.
    virtual void setDefaultPrototypeCell();
    Cell* prototypeCell() const noexcept { return prototype_.get(); }
    void setPrototypeCell(fnd::Ref<Cell> cell) { prototype_ = std::move(cell); }
    virtual fnd::Size intercellSpacing() const { return spacing_; }
    void setIntercellSpacing(fnd::Size spacing) { spacing_ = spacing; }
    fnd::Size cellSize() const noexcept { return cellSize_; }
    const fnd::Ref<Color>& backgroundColor() const noexcept { return background_; }
    void setBackgroundColor(fnd::Ref<Color> colour) { background_ = std::move(colour); }
    /// Makes a cell per node of the delegate.
    void reloadData();
    long numberOfItems() const noexcept { return long(cells_.size()); }
    fnd::Rect frameOfItem(long index) const;
    /// -1 outside the icons.
    long itemAtPoint(fnd::Point point) const;
    long selectedItem() const noexcept { return selected_; }
    void selectItem(long index);
    NavIconViewCell* cellAtIndex(long index) const;
    bool isFlipped() const override { return true; }
    void drawRect(const fnd::Rect& dirty) override;
    void mouseDown(Event& event) override;
    NavIconView() = default;

private:
    long columnsPerRow() const;
    NavIconViewDelegate* delegate_ = nullptr;
    fnd::Ref<Cell> prototype_;
    std::vector<fnd::Ref<NavIconViewCell>> cells_;
    fnd::Size spacing_ { 8, 8 };
    fnd::Size cellSize_ { 96, 72 };
    fnd::Ref<Color> background_;
    long selected_ = -1;
};

class NavBrowserDelegate : public NavFileListDelegate, public BrowserDelegate {
    APPKIT_CLASS(NavBrowserDelegate, NavFileListDelegate)
    Browser* browser() const noexcept { return browser_; }
    /// Takes the browser: its delegate, target and actions become this delegate's.
    virtual void setBrowser(Browser* browser);
    long numberOfRowsInColumn(Browser& browser, long column) override;
    void willDisplayCell(Browser& browser, BrowserCell& cell, long row, long column) override;
    /// The folder a column lists (column 0: the root).
    NavNode* nodeForColumn(long column) const;
    /// The browser's click: the selection goes to the data source.
    virtual void browserAction(fnd::Object* sender);
    /// _browserDoubleAction:: opens the clicked node.
    virtual void browserDoubleAction(fnd::Object* sender);
    void reloadData() override;
    NavBrowserDelegate() = default;

private:
    Browser* browser_ = nullptr;
};

class NavOutlineDelegate : public NavFileListDelegate, public OutlineViewDataSource, public OutlineViewDelegate,
                           public TableViewDelegate {
    APPKIT_CLASS(NavOutlineDelegate, NavFileListDelegate)
    NavOutlineView* outline() const noexcept { return outline_; }
    virtual void setOutline(NavOutlineView* outline);
    /// outlineView:heightOfRowByItem:
    virtual double heightOfRowByItem(const fnd::Value& item) const;
    /// Shows a column per property, the display name's as the outline column.
    virtual void configureForDisplayedFileProperties(const std::vector<fnd::String>& properties);
    /// _newTableColumnForPropertyNamed:
    virtual fnd::Ref<TableColumn> newTableColumnForPropertyNamed(const fnd::String& property);
    /// _initialWidthForColumn:
    virtual double initialWidthForColumn(const TableColumn& column) const;
    /// _columnAlignmentForPropertyNamed:
    virtual TextAlignment columnAlignmentForPropertyNamed(const fnd::String& property) const;
    /// The outline column (the one showing names and disclosure triangles).
    TableColumn* outlineTableColumn() const noexcept { return outlineColumn_.get(); }
    void setOutlineTableColumn(fnd::Ref<TableColumn> column) { outlineColumn_ = std::move(column); }
    /// A row's text for a property.
    static fnd::String textForProperty(const NavNode& node, std::string_view property);
    /// Opens the node of `row`.
    virtual void doubleClickedRow(long row);

    long numberOfChildrenOfItem(OutlineView&, const fnd::Value& item) override;
    fnd::Value childOfItem(OutlineView&, long index, const fnd::Value& item) override;
    bool isItemExpandable(OutlineView&, const fnd::Value& item) override;
    fnd::Value objectValueForTableColumn(OutlineView&, TableColumn* column, const fnd::Value& item) override;
    void selectionDidChange(OutlineView&) override;
    using TableViewDelegate::selectionDidChange;
    /// A row's browser cell shows the row's node; a selected row's cells are highlighted.
    void willDisplayCell(TableView& table, Cell& cell, TableColumn* column, long row) override;
    void reloadData() override;
    NavOutlineDelegate() = default;

protected:
    /// The node an outline item holds.
    static NavNode* nodeOfItem(const fnd::Value& item);

private:
    NavOutlineView* outline_ = nullptr;
    fnd::Ref<TableColumn> outlineColumn_;
};

class NavIconViewDelegate : public NavFileListDelegate {
    APPKIT_CLASS(NavIconViewDelegate, NavFileListDelegate)
    NavIconView* iconView() const noexcept { return iconView_; }
    virtual void setIconView(NavIconView* view);
    const NavNodeList& nodes();
    virtual void selectionChanged(long index);
    virtual void doubleClickedItem(long index);
    void reloadData() override;
    NavIconViewDelegate() = default;

private:
    NavIconView* iconView_ = nullptr;
};

} // namespace appkit
