#pragma once
// The restyled navigation data source and the browser-kit classes the
// deliverable exports for the host (which shows its own files in the
// restyled navigation views outside the panels):
//   NSProNavDataSource          chooses the restyled delegates per list mode;
//                               file list mode 4 stands for the last other
//                               mode, or 1 when there was none
//   NSProBKNavDataSource        a filter on every listed node list, and
//                               observers of selection changes and reloads
//   NSProBKNavBrowserDelegate   passes the browser's drags, menus and double
//                               clicks to the host's browser-kit delegate; the
//                               platform's double-click action does nothing
//   NSProBKNavBrowser           sends its menus and double clicks to its delegate
// Observers are held without being retained and must be removed before they
// go. An observer may add or remove observers while it is notified: the
// ones removed are not notified any more, the ones added from the next
// notification on.
// Threads: the main thread.

#include "ProInterface/navigation/NavLists.hpp"
#include "appkit/Pasteboard.hpp"
#include "fnd/IndexSet.hpp"

namespace tenebrel {

class NSProNavDataSource : public appkit::NavDataSource {
    APPKIT_CLASS(NSProNavDataSource, appkit::NavDataSource)
    const fnd::ClassInfo* delegateClassForMode(long mode) const override;
    void setFileListMode(long mode) override;
    NSProNavDataSource() = default;
};

/// The protocol of a browser-kit filter: changes the child list of a parent in place.
class NSProBKNavDataSourceFilter {
public:
    virtual ~NSProBKNavDataSourceFilter() = default;
    virtual void filterNodeList(appkit::NavNodeList& children) = 0;
};

/// The optional observer methods, asked by selector (arguments: an array of
/// the selected nodes, directories included; the node reloaded, nil for the root).
inline constexpr std::string_view kSetSelectedItemsInternalSelector = "setSelectedItemsInternal:";
inline constexpr std::string_view kReloadChildrenForNodeSelector = "reloadChildrenForNode:";

class NSProBKNavDataSource : public NSProNavDataSource {
    APPKIT_CLASS(NSProBKNavDataSource, NSProNavDataSource)
    /// init: initWithNavView: with nil.
    static fnd::Ref<NSProBKNavDataSource> create();

    void addBrowserKitDelegate(fnd::Object* observer);
    void removeBrowserKitDelegate(fnd::Object* observer);
    size_t browserKitDelegateCount() const;

    /// The filter: an object that conforms to NSProBKNavDataSourceFilter
    /// (others are refused, logged). A new filter reloads every listing.
    void setBrowserKitFilter(fnd::Ref<fnd::Object> filter);
    const fnd::Ref<fnd::Object>& browserKitFilter() const noexcept { return filter_; }

    appkit::Browser* browser() const noexcept { return browser_; }
    void setBrowser(appkit::Browser* browser) noexcept { browser_ = browser; }
    appkit::OutlineView* outline() const noexcept { return outline_; }
    void setOutline(appkit::OutlineView* outline) noexcept { outline_ = outline; }
    appkit::NavIconView* iconView() const noexcept { return iconView_; }
    void setIconView(appkit::NavIconView* view) noexcept { iconView_ = view; }

    const fnd::ClassInfo* delegateClassForMode(long mode) const override;
    void filterNodeList(appkit::NavNodeList& list, const appkit::NavNode* parent) override;
    void reloadChildrenForNode(const appkit::NavNode* node) override;
    void handleDelegateChangedSelection() override;
    NSProBKNavDataSource() = default;

private:
    template<class Send>
    void notify(std::string_view selector, Send send);
    std::vector<fnd::Object*> observers_; // not retained; null while removed during a notification
    int notifying_ = 0;
    fnd::Ref<fnd::Object> filter_;
    appkit::Browser* browser_ = nullptr;
    appkit::OutlineView* outline_ = nullptr;
    appkit::NavIconView* iconView_ = nullptr;
};

class NSProBKNavBrowser;

/// The host's browser-kit delegate: all three are sent without asking.
class NSProBKNavBrowserKitDelegate {
public:
    virtual ~NSProBKNavBrowserKitDelegate() = default;
    virtual bool browserWriteRowsWithIndexes(NSProBKNavBrowser& browser, const fnd::IndexSet& rows, long column,
        appkit::Pasteboard& pasteboard) = 0;
    virtual fnd::Ref<appkit::Menu> browserMenuForEvent(NSProBKNavBrowser& browser, appkit::Event& event, appkit::Cell* cell) = 0;
    virtual void browserDoubleClicked(NSProBKNavBrowser& browser, appkit::Event& event, appkit::Cell* cell) = 0;
};

class NSProBKNavBrowserDelegate : public NSProNavBrowserDelegate {
    APPKIT_CLASS(NSProBKNavBrowserDelegate, NSProNavBrowserDelegate)
    NSProBKNavBrowserKitDelegate* browserKitDelegate() const noexcept { return browserKitDelegate_; }
    void setBrowserKitDelegate(NSProBKNavBrowserKitDelegate* delegate) noexcept { browserKitDelegate_ = delegate; }
    bool writeRowsWithIndexes(NSProBKNavBrowser& browser, const fnd::IndexSet& rows, long column, appkit::Pasteboard& pasteboard);
    fnd::Ref<appkit::Menu> menuForEvent(NSProBKNavBrowser& browser, appkit::Event& event, appkit::Cell* cell);
    void doubleClicked(NSProBKNavBrowser& browser, appkit::Event& event, appkit::Cell* cell);
    /// Does nothing: the platform's own double-click action must not run.
    void browserDoubleAction(fnd::Object* sender) override;
    NSProBKNavBrowserDelegate() = default;

private:
    NSProBKNavBrowserKitDelegate* browserKitDelegate_ = nullptr;
};

class NSProBKNavBrowser : public NSProNavBrowser {
    APPKIT_CLASS(NSProBKNavBrowser, NSProNavBrowser)
    fnd::Ref<appkit::Menu> menuForEvent(appkit::Event& event, appkit::Cell* cell) override;
    void doubleClicked(appkit::Event& event, appkit::Cell* cell) override;
    NSProBKNavBrowser() = default;
};

} // namespace tenebrel
