#pragma once
// The restyled navigation view (the open and save panel's file browser) and
// its parts:
//   NSProNavView                   the view the bundle's nib "NSNavView"
//                                  names: the restyled data source, the kit's
//                                  metrics and the search parts' layout
//   NSProNavSplitView(Controller)  the divider in finalPaneSeparatorColor; a
//                                  split position of exactly 0 becomes 2
//   NSProNavNodePopUpButton(Cell)  the path pop-up with the nodes' icons
// NSProNavView::install registers the view's nibs, the advanced search
// controller's class and the five glyph images with the platform jumper
// bundle, poses the scope button, and takes over the file nodes' label
// colours (facet 42, part 128, tint index − 1 for labels 1-7; nil for the
// others) and the preview fonts, these two once per process.
// Threads: the main thread.

#include "appkit/NavView.hpp"
#include "bantek/Controls.hpp"

namespace tenebrel {

class NSProNavView : public appkit::NavView {
    APPKIT_CLASS(NSProNavView, appkit::NavView)
    /// The resources and replacements above; false when a step failed (logged).
    static bool install();
    /// _proLabelPatternColorForLabelIndex: (through the node label colour slot).
    static fnd::Ref<appkit::Color> proLabelPatternColorForLabelIndex(long index);

    /// The inherited initialiser; its data source is replaced by a NSProNavDataSource.
    bool initWithFrame(const fnd::Rect& frame) override;
    void awakeFromNib() override;
    void loadSidebar() override;
    void tileVertically() override;
    void setupHistoryControl() override;
    void setupNormalFileListModeControl() override;
    void setupSearchParts() override;
    void positionAndResizeSearchParts() override;
    bool shouldShowMediaBrowser() const override { return false; }
    NSProNavView() = default;
};

class NSProNavSplitView : public appkit::NavSplitView {
    APPKIT_CLASS(NSProNavSplitView, appkit::NavSplitView)
    fnd::Ref<appkit::Color> dividerColor() const override;
    NSProNavSplitView() = default;
};

class NSProNavSplitViewController : public appkit::NavSplitViewController {
    APPKIT_CLASS(NSProNavSplitViewController, appkit::NavSplitViewController)
    double constrainSplitPosition(appkit::SplitView& split, double proposed, long index) override;
    NSProNavSplitViewController() = default;
};

class NSProNavNodePopUpButtonCell : public bantek::NSProPopUpButtonCell {
    APPKIT_CLASS(NSProNavNodePopUpButtonCell, bantek::NSProPopUpButtonCell)
    bool initTextCell(const fnd::String& text) override;
    NSProNavNodePopUpButtonCell() = default;
};

class NSProNavNodePopUpButton : public appkit::NavNodePopUpButton {
    APPKIT_CLASS(NSProNavNodePopUpButton, appkit::NavNodePopUpButton)
    /// The item takes its node's icon (when the node has one).
    void updateMenuItemIcon(appkit::MenuItem& item) override;
    NSProNavNodePopUpButton() = default;
};

} // namespace tenebrel
