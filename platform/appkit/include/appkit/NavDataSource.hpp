#pragma once
// NavDataSource (NSNavDataSource): the model behind the open and save
// panel's file lists. It holds the folder shown (the root node), lists a
// node's children once and keeps them (filtered by _filterNodeList:
// ofParentNode:, which leaves out invisible items, then sorted by the sort
// property), the selection, and the file list mode (1 column browser,
// 2 outline, 3 icon view; 4 a mode that stands for the last other one).
// Each mode has its delegate, an instance of delegateClassForMode: made
// when the mode is first set; the delegate feeds its view from here and
// reports selection changes and openings back.
// A reload (_prepareForReloadChildrenForNode:, _reloadChildrenForNode:,
// _concludeReloadChildrenForNode:) lists the node again (null: the root),
// so items that vanished are dropped; _flushAllCachedChildren forgets every
// listing.
// Opening a node (a double click): a folder becomes the root; a file is
// chosen, which the navigation view passes on to its panel.
// Ownership: nodes and delegates are owned; the navigation view is not.
// Threads: the main thread.

#include "appkit/ClassPosing.hpp"
#include "appkit/NavNode.hpp"

#include <map>
#include <memory>
#include <vector>

namespace appkit {

class NavDataSource;
class NavView;

/// The list-mode delegates' common base (each feeds one view).
class NavFileListDelegate : public fnd::Object {
    APPKIT_CLASS(NavFileListDelegate, fnd::Object)
    NavDataSource* dataSource() const noexcept { return dataSource_; }
    void setDataSource(NavDataSource* source) noexcept { dataSource_ = source; }
    /// The data source's nodes changed: show them again.
    virtual void reloadData() { }
    NavFileListDelegate() = default;

private:
    NavDataSource* dataSource_ = nullptr;
};

using NavNodeList = std::vector<fnd::Ref<NavNode>>;

class NavDataSource : public fnd::Object {
    APPKIT_CLASS(NavDataSource, fnd::Object)
    /// A data source of the class posed for "NSNavDataSource", made with initWithNavView.
    static fnd::Ref<NavDataSource> create(NavView* view);
    virtual bool initWithNavView(NavView* view);
    NavView* navView() const noexcept { return navView_; }

    // Modes and delegates.
    long fileListMode() const noexcept { return mode_; }
    /// Sets the mode (the delegate of the mode is made on first use).
    virtual void setFileListMode(long mode);
    /// _lastNonNaughtFileListMode: the last mode set other than 4 (0 before any).
    long lastNonNaughtFileListMode() const noexcept { return lastNonNaught_; }
    /// 1 NSNavBrowserDelegate, 2 NSNavOutlineDelegate, 3 NSNavIconViewDelegate; null for others.
    virtual const fnd::ClassInfo* delegateClassForMode(long mode) const;
    /// The delegate of a mode (made on first use); null when the mode has no class.
    NavFileListDelegate* delegateForMode(long mode);
    NavFileListDelegate* activeDelegate() { return delegateForMode(mode_); }

    // Nodes.
    NavNode* rootNode() const noexcept { return root_.get(); }
    /// Shows the folder at `node`; the selection is cleared and every delegate reloads.
    void setRootNode(fnd::Ref<NavNode> node);
    /// The children of `node` (null: the root), listed on first use and kept.
    const NavNodeList& childrenOfNode(const NavNode* node);
    /// _filterNodeList:ofParentNode:: drops invisible items (unless shown) in place.
    virtual void filterNodeList(NavNodeList& list, const NavNode* parent);
    /// A search: only items whose names contain `text` (case-insensitive) are
    /// listed; an empty text ends it. Every listing is made anew.
    void setSearchText(const fnd::String& text);
    const fnd::String& searchText() const noexcept { return searchText_; }
    bool showsInvisibleItems() const noexcept { return showsInvisible_; }
    void setShowsInvisibleItems(bool v) noexcept { showsInvisible_ = v; }
    /// Children are sorted by this property (kNav...Property), names with numbers in order.
    const fnd::String& sortProperty() const noexcept { return sortProperty_; }
    bool sortAscending() const noexcept { return ascending_; }
    void setSortProperty(const fnd::String& property, bool ascending);
    /// Sorts `list` by the sort property.
    void sortNodeList(NavNodeList& list) const;

    virtual void prepareForReloadChildrenForNode(const NavNode* node);
    /// Lists `node` (null: the root) again and tells the delegates.
    virtual void reloadChildrenForNode(const NavNode* node);
    virtual void concludeReloadChildrenForNode(const NavNode* node);
    /// _flushAllCachedChildren
    void flushAllCachedChildren() { children_.clear(); }
    /// How many listings have been made (a reload makes a new one).
    size_t listingCount() const noexcept { return listings_; }

    // Selection and opening.
    const NavNodeList& selectedNodes() const noexcept { return selection_; }
    /// The selection, folders included (selectedNodes leaves them out).
    NavNodeList selectedNodesIncludingDirectories() const { return selection_; }
    NavNodeList selectedFileNodes() const;
    /// Called by a delegate when its view's selection changed.
    void setSelectedNodes(NavNodeList nodes);
    virtual void handleDelegateChangedSelection();
    /// A folder becomes the root; a file is chosen (see the class comment).
    virtual void openNode(NavNode& node);

    NavDataSource() = default;
    ~NavDataSource() override;

private:
    NavView* navView_ = nullptr;
    long mode_ = 0, lastNonNaught_ = 0;
    std::map<long, fnd::Ref<NavFileListDelegate>> delegates_;
    fnd::Ref<NavNode> root_;
    std::map<std::string, NavNodeList> children_; // by the parent's path
    size_t listings_ = 0;
    bool showsInvisible_ = false;
    fnd::String searchText_;
    fnd::String sortProperty_ { kNavDisplayNameProperty };
    bool ascending_ = true;
    NavNodeList selection_;
};

} // namespace appkit
