#pragma once
// OutlineView (NSOutlineView): a table whose rows are the visible items of
// a tree that its data source describes item by item (the null item is the
// root). Children are asked lazily: only when their parent is expanded (or
// reloaded while expanded). Collapsing hides every descendant; an item's
// level is its depth below the root; the first column is indented by level
// and carries the disclosure mark, a click on which expands or collapses.
// Group items (outlineView:isGroupItem:) are the table's group rows: no
// disclosure mark, their title where level 0 titles start.
// Items are compared by equality (isEqual).
// Selection changes post "NSOutlineViewSelectionDidChangeNotification".
// Ownership: the items are retained while shown; data source not retained.
// Threads: the thread of its window.

#include "appkit/TableView.hpp"

#include <memory>

namespace appkit {

class OutlineView;

inline constexpr std::string_view NSOutlineViewSelectionDidChangeNotification = "NSOutlineViewSelectionDidChangeNotification";

class OutlineViewDataSource {
public:
    virtual ~OutlineViewDataSource() = default;
    virtual long numberOfChildrenOfItem(OutlineView&, const fnd::Value& item) = 0;
    virtual fnd::Value childOfItem(OutlineView&, long index, const fnd::Value& item) = 0;
    virtual bool isItemExpandable(OutlineView&, const fnd::Value& item) = 0;
    virtual fnd::Value objectValueForTableColumn(OutlineView&, TableColumn*, const fnd::Value& item) = 0;
    virtual void setObjectValue(OutlineView&, const fnd::Value&, TableColumn*, const fnd::Value& /*item*/) { }
};

class OutlineViewDelegate {
public:
    virtual ~OutlineViewDelegate() = default;
    virtual void selectionDidChange(OutlineView&) { }
    /// outlineView:isGroupItem:: the item's row is a group row (a section title).
    virtual bool isGroupItem(OutlineView&, const fnd::Value& /*item*/) { return false; }
};

struct OutlineLook {
    static constexpr double indentationPerLevel = 16;
    static constexpr double disclosureWidth = 14;
};

class OutlineView : public TableView {
    APPKIT_CLASS(OutlineView, TableView)
    static fnd::Ref<OutlineView> create(const fnd::Rect& frame);

    OutlineViewDataSource* outlineDataSource() const noexcept { return outlineSource_; }
    void setOutlineDataSource(OutlineViewDataSource* source);
    OutlineViewDelegate* outlineDelegate() const noexcept { return outlineDelegate_; }
    /// Asks the new delegate for the group items.
    void setOutlineDelegate(OutlineViewDelegate* d);

    /// Asks for the root's children again (expanded items keep their expansion when they come back).
    void reloadData() override;
    /// Asks again for the item's value and, with `reloadChildren`, its children.
    void reloadItem(const fnd::Value& item, bool reloadChildren = false);
    void expandItem(const fnd::Value& item, bool expandChildren = false);
    void collapseItem(const fnd::Value& item, bool collapseChildren = false);
    bool isItemExpanded(const fnd::Value& item) const;
    bool isExpandable(const fnd::Value& item);
    /// Nil past the rows.
    fnd::Value itemAtRow(long row) const;
    /// -1 when the item is not shown.
    long rowForItem(const fnd::Value& item) const;
    /// -1 past the rows.
    long levelForRow(long row) const;
    long levelForItem(const fnd::Value& item) const { return levelForRow(rowForItem(item)); }
    fnd::Value parentForItem(const fnd::Value& item) const;
    double indentationPerLevel() const noexcept { return indentation_; }
    void setIndentationPerLevel(double v);
    /// The disclosure mark's frame in a row (empty for a row that cannot expand and
    /// for a group row): drawn and clicked there, so a subclass that moves it moves both.
    virtual fnd::Rect frameOfOutlineCellAtRow(long row) const;

    void mouseDown(Event& event) override;
    OutlineView();
    ~OutlineView() override; // out of line: subclasses need not see the adapter

protected:
    void drawCell(Cell& cell, long column, long row, const fnd::Rect& frame) override;
    /// Draws the disclosure mark of an expandable row in its frame (a flat triangle,
    /// pointing down when expanded); subclasses draw their own.
    virtual void drawOutlineCellAtRow(long row, const fnd::Rect& frame, bool expanded);
    void selectionChanged() override;
    /// The table delegate's answer, else the outline delegate's isGroupItem.
    bool delegateIsGroupRow(long row) override;

private:
    struct Row {
        fnd::Value item;
        long level;
        bool expanded;
    };
    class Adapter;
    void insertChildren(size_t at, const fnd::Value& item, long level, bool expandChildren);
    size_t subtreeEnd(size_t row) const;
    std::vector<Row> rows_;
    std::vector<fnd::Value> expandedItems_; // kept across reloads
    OutlineViewDataSource* outlineSource_ = nullptr;
    OutlineViewDelegate* outlineDelegate_ = nullptr;
    double indentation_ = OutlineLook::indentationPerLevel;
    std::unique_ptr<Adapter> adapter_;
};

} // namespace appkit
