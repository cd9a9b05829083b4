#pragma once
// The restyled navigation lists and their delegates:
//   _NSProNavMatrix           a browser column: the kit's list background; a
//                             double click reports doubleClicked:cell: to the
//                             browser (nil cell on empty space) before the
//                             matrix handles the click
//   NSProNavBrowser           records which of the delegate's three optional
//                             methods it answers: label colours (nil when
//                             not), enabled rows (YES when not), clicks on
//                             disabled rows (ignored when not)
//   NSProNavBrowserDelegate   makes the browser use the restyled cell and
//                             matrix classes and the scroller size of the metrics
//   NSProNavOutlineDelegate   rows 18 high; the columns of the displayed
//                             properties (name 225 wide and the outline
//                             column, others 100; size right-aligned)
//   NSProNavOutlineView       the file outline and the sidebar (source list)
//                             in the kit's colours: the sidebar's background,
//                             highlight gradients and group titles (with a
//                             shadow (1, −1) on a highlighted one); no room
//                             below group rows
//   NSProNavIconView(Cell), NSProNavIconViewDelegate, NSProNavSidebarView
// Threads: the main thread.

#include "appkit/NavViews.hpp"
#include "bantek/Browser.hpp"

namespace tenebrel {

/// Optional methods of a navigation browser's delegate (asked by selector).
inline constexpr std::string_view kLabelColorForRowSelector = "navBrowser:labelColorForRow:column:";
inline constexpr std::string_view kIsEnabledRowSelector = "navBrowser:isEnabledRow:column:";
inline constexpr std::string_view kDidClickOnDisabledRowSelector = "navBrowser:didClickOnDisabledRow:column:";

class NSProNavMatrix : public appkit::NavMatrix {
    APPKIT_CLASS(NSProNavMatrix, appkit::NavMatrix)
    void commonInitNavMatrix() override;
    void mouseDown(appkit::Event& event) override;
    /// Passed to the browser when it is a navigation browser.
    virtual void doubleClicked(appkit::Event& event, appkit::Cell* cell);
    virtual fnd::Ref<appkit::Menu> menuForEvent(appkit::Event& event, appkit::Cell* cell);
    /// Hit-tests like mouseDown and answers menuForEvent:cell:.
    fnd::Ref<appkit::Menu> menuForEvent(appkit::Event& event);
    NSProNavMatrix() = default;

private:
    appkit::Cell* cellUnder(appkit::Event& event) const;
};

class NSProNavBrowser : public bantek::NSProBrowser {
    APPKIT_CLASS(NSProNavBrowser, bantek::NSProBrowser)
    void setDelegate(appkit::BrowserDelegate* delegate) override;
    /// The delegate's colour for the row; nil when it does not answer.
    fnd::Ref<appkit::Color> labelColorForRow(long row, long column);
    /// The delegate's answer; YES when it does not answer.
    bool isEnabledRow(long row, long column);
    /// Passed on when the delegate answers it.
    void didClickOnDisabledRow(long row, long column);
    /// _useSnowLeopardBehavior
    bool useSnowLeopardBehavior() const { return true; }
    /// The matrix's double click and menu (nothing and nil here).
    virtual void doubleClicked(appkit::Event& event, appkit::Cell* cell);
    virtual fnd::Ref<appkit::Menu> menuForEvent(appkit::Event& event, appkit::Cell* cell);
    bool delegateAnswersLabelColor() const noexcept { return delegateLabelColorForRow_; }
    bool delegateAnswersIsEnabled() const noexcept { return delegateIsEnabledRow_; }
    bool delegateAnswersDisabledClick() const noexcept { return delegateDidClickDisabledRow_; }
    NSProNavBrowser() = default;

private:
    fnd::Object* delegateObject() const;
    bool delegateLabelColorForRow_ : 1 = false;
    bool delegateIsEnabledRow_ : 1 = false;
    bool delegateDidClickDisabledRow_ : 1 = false;
};

class NSProNavBrowserDelegate : public appkit::NavBrowserDelegate {
    APPKIT_CLASS(NSProNavBrowserDelegate, appkit::NavBrowserDelegate)
    void setBrowser(appkit::Browser* browser) override;
    NSProNavBrowserDelegate() = default;
};

class NSProNavOutlineDelegate : public appkit::NavOutlineDelegate {
    APPKIT_CLASS(NSProNavOutlineDelegate, appkit::NavOutlineDelegate)
    static constexpr double kRowHeight = 18;
    static constexpr double kNameColumnWidth = 225, kOtherColumnWidth = 100;
    double heightOfRowByItem(const fnd::Value& item) const override;
    void configureForDisplayedFileProperties(const std::vector<fnd::String>& properties) override;
    /// _superConfigureForDisplayedFileProperties: the platform's own column set-up.
    void superConfigureForDisplayedFileProperties(const std::vector<fnd::String>& properties);
    fnd::Ref<appkit::TableColumn> newTableColumnForPropertyNamed(const fnd::String& property) override;
    double initialWidthForColumn(const appkit::TableColumn& column) const override;
    appkit::TextAlignment columnAlignmentForPropertyNamed(const fnd::String& property) const override;
    /// _columnAttributedTitleForPropertyNamed:
    fnd::String columnTitleForPropertyNamed(const fnd::String& property) const;
    /// _columnAttributesForPropertyNamed: middle truncation; right-aligned for the size (made once).
    const fnd::Ref<fnd::Dictionary>& columnAttributesForPropertyNamed(const fnd::String& property) const;
    NSProNavOutlineDelegate() = default;
};

class NSProNavOutlineView : public appkit::NavOutlineView {
    APPKIT_CLASS(NSProNavOutlineView, appkit::NavOutlineView)
    /// Source list: the sidebar's active or inactive colour by key window; else the inherited.
    fnd::Ref<appkit::Color> backgroundColor() const override;
    /// The inherited style, then rows 18 high.
    void setHighlightStyle(appkit::TableViewHighlightStyle style) override;
    /// nil for a source list's cell without a selected column; else the kit's highlight.
    fnd::Ref<appkit::Color> highlightColorForCell(const appkit::Cell* cell) const override;
    /// _getSourceListColorFor:startColor:endColor:bottomColor:: the kit's active-key (0),
    /// inactive-key (1) and non-key (other) highlight colours.
    void sourceListColors(int kind, fnd::Ref<appkit::Color>* start, fnd::Ref<appkit::Color>* end,
        fnd::Ref<appkit::Color>* bottom) const override;
    /// _hasSourceListBackground: _usesSourceListColors.
    bool hasSourceListBackground() const override { return usesSourceListColors(); }
    /// _sourceListGroupRowBottomSpacing: 0.
    double sourceListGroupRowBottomSpacing() const override { return 0; }
    /// _manuallyDrawSourceListHighlight: YES.
    bool manuallyDrawSourceListHighlight() const override { return true; }
    /// Group titles: navPanelSidebarGroupTitleTextColor, navPanelSidebarInactiveGroupTitleTextColor.
    fnd::Ref<appkit::Color> sourceListGroupTitleTextColor() const override;
    fnd::Ref<appkit::Color> sourceListInactiveGroupTitleTextColor() const override;
    /// The inherited attributes; a highlighted title's plus a shadow of offset (1, −1)
    /// and the colour navPanelSidebarGroupTitleHighlightedTextColor.
    fnd::Ref<fnd::Dictionary> groupRowTitleAttributes(bool highlighted) const override;
    /// labelRectOfRow: the row's rectangle, 2 right when selected, else 4 right and 4 narrower.
    fnd::Rect labelRectOfRow(long row) const;
    /// The cell frame adjustment: kept with large metrics, else 6 left and 2 wider.
    static fnd::Rect adjustedCellFrame(const fnd::Rect& frame);
    /// The inherited frame, adjusted, then 1 point left.
    fnd::Rect frameOfCellAtColumn(long column, long row) const override;
    /// The inherited disclosure frame, adjusted.
    fnd::Rect frameOfOutlineCellAtRow(long row) const override;
    bool isSourceList() const { return selectionHighlightStyle() == appkit::NSTableViewSelectionHighlightStyleSourceList; }
    NSProNavOutlineView() = default;

protected:
    /// A source list's gradient highlight, or the row cut to the clip in the highlight colour.
    void highlightRow(long row, const fnd::Rect& clip) override;
    /// _setOutlineImagesForRow: the kit's disclosure triangle (element 6; part 124 for a
    /// selected source-list row, else 65; dimension 1 for a selected row), centred in the frame.
    void drawOutlineCellAtRow(long row, const fnd::Rect& frame, bool expanded) override;
};

class NSProNavIconView : public appkit::NavIconView {
    APPKIT_CLASS(NSProNavIconView, appkit::NavIconView)
    static constexpr fnd::Size kIntercellSpacing { 2, 1 };
    /// Always (2, 1), set first when the inherited spacing differs.
    fnd::Size intercellSpacing() const override;
    void setDefaultPrototypeCell() override;
    NSProNavIconView() = default;
};

class NSProNavIconViewDelegate : public appkit::NavIconViewDelegate {
    APPKIT_CLASS(NSProNavIconViewDelegate, appkit::NavIconViewDelegate)
    NSProNavIconViewDelegate() = default;
};

class NSProNavSidebarView : public appkit::View {
    APPKIT_CLASS(NSProNavSidebarView, appkit::View)
    NSProNavSidebarView() = default;
};

} // namespace tenebrel
