#pragma once
// NavView (NSNavView): the file browser of the open and save panel. It is
// built as the nib "NSNavView" lays it out (each part of the class that
// nibClass answers for that nib): a top bar with the history (back and
// forward) control, the file list mode control (icon, list, column), the
// path pop-up (the folder shown and its ancestors) and the search field
// with its result count and progress indicator; the search scope bar below
// it while a search runs; and a split view between the sidebar (the places
// the host lists, under one group row "PLACES") and the three file lists, of which the one of the file
// list mode shows. Its data source is made by initWithFrame.
// A search lists the items of the folder shown whose names contain the
// search text (case-insensitive), in the current list.
// The navigation view tells its delegate (the panel) when a file is chosen
// (a double click on a file, or confirm) and when the folder shown changes.
// Parts:
//   NavSplitView, NavSplitViewController  the split view and its controller
//                                         (constrainSplitPosition)
//   NavScopeView, NavScopeButton(Cell)    the search scope bar and its buttons
//   NavNodePopUpButton                    the path pop-up
// Ownership: the view owns its parts, the data source and the sidebar
// list; the delegate is not retained.
// Threads: the main thread.

#include "appkit/Button.hpp"
#include "appkit/Menu.hpp"
#include "appkit/NavViews.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/ProgressIndicator.hpp"
#include "appkit/ScrollView.hpp"
#include "appkit/SegmentedControl.hpp"
#include "appkit/SplitView.hpp"
#include "appkit/TextField.hpp"

namespace appkit {

inline constexpr std::string_view kNavViewNibName = "NSNavView";
/// The title of the sidebar's group row over the places.
inline constexpr std::string_view kNavSidebarPlacesTitle = "PLACES";

/// File list modes.
enum NavFileListMode : long { kNavBrowserMode = 1, kNavOutlineMode = 2, kNavIconMode = 3, kNavNaughtMode = 4 };

class NavView;

class NavViewDelegate {
public:
    virtual ~NavViewDelegate() = default;
    /// A file was chosen (double click).
    virtual void navViewDidChooseNode(NavView&, NavNode&) { }
    /// The folder shown changed.
    virtual void navViewDidChangeDirectory(NavView&, NavNode&) { }
    /// The selection changed.
    virtual void navViewSelectionDidChange(NavView&) { }
};

class NavSplitView : public SplitView {
    APPKIT_CLASS(NavSplitView, SplitView)
    /// The divider's colour.
    virtual fnd::Ref<Color> dividerColor() const;
    int dividerStyle() const noexcept { return dividerStyle_; }
    void setDividerStyle(int style) noexcept { dividerStyle_ = style; }
    void drawRect(const fnd::Rect& dirty) override;
    NavSplitView() = default;

private:
    int dividerStyle_ = 1;
};

class NavSplitViewController : public fnd::Object, public SplitViewDelegate {
    APPKIT_CLASS(NavSplitViewController, fnd::Object)
    NavSplitView* splitView() const noexcept { return split_; }
    void setSplitView(NavSplitView* split);
    /// splitView:constrainSplitPosition:ofSubviewAt:: between 0 and the split view's length less 100.
    virtual double constrainSplitPosition(SplitView& split, double proposed, long index);
    double constrainMaxCoordinate(SplitView& split, double proposed, long index) override
    {
        return constrainSplitPosition(split, proposed, index);
    }
    /// _configureForShowingInPanel
    void configureForShowingInPanel() { configuredForPanel_ = true; }
    bool isConfiguredForPanel() const noexcept { return configuredForPanel_; }
    NavSplitViewController() = default;

private:
    NavSplitView* split_ = nullptr;
    bool configuredForPanel_ = false;
};

class NavScopeButtonCell : public NavSimpleButtonCell {
    APPKIT_CLASS(NavScopeButtonCell, NavSimpleButtonCell)
    NavScopeButtonCell() = default;
};

class NavScopeButton : public Button {
    APPKIT_CLASS(NavScopeButton, Button)
    NavScopeButton() = default;
};

class NavScopeView : public View {
    APPKIT_CLASS(NavScopeView, View)
    bool initWithFrame(const fnd::Rect& frame) override;
    /// The scope buttons ("This Mac", the folder shown), the plus, save and edit buttons.
    const std::vector<fnd::Ref<Button>>& scopeButtons() const noexcept { return scopes_; }
    Button* plusButton() const noexcept { return plus_.get(); }
    Button* saveButton() const noexcept { return save_.get(); }
    Button* editButton() const noexcept { return edit_.get(); }
    /// The set-up once the bar is built: customizeButtons.
    virtual void awakeFromNib() { customizeButtons(); }
    /// _customizeButtons and its parts (the platform's own look: nothing).
    virtual void customizeButtons() { }
    /// _sizeButtonToFit:
    virtual void sizeButtonToFit(Button& button);
    /// _layoutRightHandButtons: the plus, save and edit buttons from the right.
    virtual void layoutRightHandButtons();
    /// _layoutViews:startingInsetFromXOrigin:insetFromTop:withSpacing:sizeToFit:horizontal:
    virtual void layoutViews(const std::vector<View*>& views, double xInset, double topInset, double spacing,
        bool sizeToFit, bool horizontal);
    /// Lays out the scope buttons and the right-hand buttons.
    void layoutScopeBar();
    void drawRect(const fnd::Rect& dirty) override;
    NavScopeView() = default;

private:
    std::vector<fnd::Ref<Button>> scopes_;
    fnd::Ref<Button> plus_, save_, edit_;
};

class NavNodePopUpButton : public PopUpButton {
    APPKIT_CLASS(NavNodePopUpButton, PopUpButton)
    /// Lists `node` and its ancestors (the node first); each item represents its node.
    void setNode(NavNode* node);
    /// The node of the selected item.
    fnd::Ref<NavNode> selectedNode() const;
    /// _updateMenuItemIcon:
    virtual void updateMenuItemIcon(MenuItem& item);
    NavNodePopUpButton() = default;
};

class NavView : public View {
    APPKIT_CLASS(NavView, View)
    /// A navigation view of the class the panel's nib names; built and awake.
    static fnd::Ref<NavView> create(const fnd::Rect& frame, std::string_view nib = kNavViewNibName);
    /// Makes the data source (NavDataSource::create with this view).
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Builds the parts as the nib lays them out, then awakeFromNib.
    void loadContent(std::string_view nib = kNavViewNibName);
    /// The set-up after the parts exist: sidebar, history, mode control, search parts.
    virtual void awakeFromNib();
    /// Fills the sidebar with the places.
    virtual void loadSidebar();
    /// Lays out the top bar, scope bar and split view from the top.
    virtual void tileVertically();
    /// The subviews follow their masks, then the lists fill what they now show.
    void resizeSubviewsWithOldSize(fnd::Size oldSize) override;
    virtual void setupSearchParts();
    virtual void setupHistoryControl();
    virtual void setupNormalFileListModeControl();
    /// Places the path pop-up, search field, count field and progress indicator in the top bar.
    virtual void positionAndResizeSearchParts();
    virtual bool shouldShowMediaBrowser() const { return true; }
    bool usesLargeMetrics() const noexcept { return largeMetrics_; }
    void setUsesLargeMetrics(bool v) noexcept { largeMetrics_ = v; }

    NavViewDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(NavViewDelegate* delegate) noexcept { delegate_ = delegate; }

    // Navigation.
    /// The places of the sidebar (paths); the first is shown when nothing else is.
    void setSidebarLocations(std::vector<fnd::String> paths);
    const NavNodeList& sidebarNodes() const noexcept { return sidebarNodes_; }
    /// Shows the folder at `path`; false when it is no folder.
    bool setDirectory(const fnd::String& path);
    /// setDirectory with the folder's node (its file-system bytes, whatever its name).
    bool setDirectoryNode(fnd::Ref<NavNode> node);
    NavNode* directory() const;
    long fileListMode() const;
    void setFileListMode(long mode);
    /// Shows the current mode's list only, reloaded.
    void showFileList();
    /// Runs a search in the folder shown (an empty text ends it).
    void setSearchText(const fnd::String& text);
    bool isSearching() const noexcept { return searching_; }
    /// The data source tells the view of a chosen file and of a new folder.
    virtual void nodeChosen(NavNode& node);
    virtual void directoryChanged();
    virtual void selectionChanged();

    // Actions.
    void changeHistory(fnd::Object* sender);
    void changeFileListMode(fnd::Object* sender);
    void pathPopUpChanged(fnd::Object* sender);
    void searchFieldChanged(fnd::Object* sender);
    void sidebarClicked(fnd::Object* sender);

    // The platform's instance variables.
    Browser* browser() const noexcept { return browser_.get(); }
    NavDataSource* dataSource() const noexcept { return dataSource_.get(); }
    void setDataSource(fnd::Ref<NavDataSource> source) { dataSource_ = std::move(source); }
    SegmentedControl* fileListModeControl() const noexcept { return fileListModeControl_.get(); }
    SegmentedControl* historyControl() const noexcept { return historyControl_.get(); }
    NavIconView* iconView() const noexcept { return iconView_.get(); }
    Menu* iconViewMenu() const noexcept { return iconViewMenu_.get(); }
    NavOutlineView* outline() const noexcept { return outline_.get(); }
    NavNodePopUpButton* pathComponentPicker() const noexcept { return pathComponentPicker_.get(); }
    View* pathLocationControl() const noexcept { return pathLocationControl_.get(); }
    int pathStyle() const noexcept { return pathStyle_; }
    void setPathStyle(int style) noexcept { pathStyle_ = style; }
    SearchField* searchField() const noexcept { return searchField_.get(); }
    ProgressIndicator* searchProgressIndicator() const noexcept { return searchProgressIndicator_.get(); }
    TextField* searchResultsCountField() const noexcept { return searchResultsCountField_.get(); }
    NavScopeView* searchScopeView() const noexcept { return searchScopeView_.get(); }
    NavOutlineView* sidebarOutlineView() const noexcept { return sidebarOutlineView_.get(); }
    NavSplitViewController* splitViewController() const noexcept { return splitViewController_.get(); }
    NavSplitView* splitView() const noexcept { return splitView_.get(); }
    View* topContainerView() const noexcept { return topContainer_.get(); }
    View* bottomContainerView() const noexcept { return bottomContainer_.get(); }
    ScrollView* outlineScrollView() const noexcept { return outlineScroll_.get(); }
    ScrollView* iconScrollView() const noexcept { return iconScroll_.get(); }

    void drawRect(const fnd::Rect& dirty) override;
    NavView();
    ~NavView() override;

private:
    class SidebarSource;
    void pushHistory();
    fnd::Ref<NavDataSource> dataSource_;
    fnd::Ref<Browser> browser_;
    fnd::Ref<SegmentedControl> fileListModeControl_, historyControl_;
    fnd::Ref<NavIconView> iconView_;
    fnd::Ref<Menu> iconViewMenu_;
    fnd::Ref<NavOutlineView> outline_, sidebarOutlineView_;
    fnd::Ref<NavNodePopUpButton> pathComponentPicker_;
    fnd::Ref<View> pathLocationControl_;
    fnd::Ref<SearchField> searchField_;
    fnd::Ref<ProgressIndicator> searchProgressIndicator_;
    fnd::Ref<TextField> searchResultsCountField_;
    fnd::Ref<NavScopeView> searchScopeView_;
    fnd::Ref<NavSplitViewController> splitViewController_;
    fnd::Ref<NavSplitView> splitView_;
    fnd::Ref<View> topContainer_, bottomContainer_, fileListContainer_;
    fnd::Ref<ScrollView> outlineScroll_, iconScroll_, sidebarScroll_;
    std::unique_ptr<SidebarSource> sidebarSource_;
    NavNodeList sidebarNodes_;
    std::vector<fnd::String> back_, forward_;
    NavViewDelegate* delegate_ = nullptr;
    int pathStyle_ = 1;
    bool largeMetrics_ = false, searching_ = false, loaded_ = false, navigatingHistory_ = false;
};

} // namespace appkit
