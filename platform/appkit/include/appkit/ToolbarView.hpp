#pragma once
// ToolbarView (NSToolbarView), its item viewers and the clipped-items
// indicator: the skeleton the restyled toolbar views override. A toolbar
// view shows a toolbar: one item viewer per item, of the class the view asks
// for (toolbarItemViewerClass), laid out left to right by the toolbar's
// metrics (positions 0 and 1 the outer margins, 2 and 3 bottom and top,
// 4 the spacing, 17 and 18 an item's inner margins). Items that do not fit
// are hidden and the view makes its clipped-items indicator
// (createClipIndicatorIfNecessary).
// Items with a label show it below their view in a label view of the
// viewer's labelViewClass, unless the toolbar's display mode is icon only (2);
// label only (3) hides the item's view.
// Drawing: the toolbar's background colour unless the view's no-background
// flag is set, then the baseline crease along the top edge when drawsBaseline.
// Flags: bit 0 layout in progress, 0x8000 no background, 0x10000 no baseline.
// Threads: the main thread.

#include "appkit/Dragging.hpp"
#include "appkit/Menu.hpp"
#include "appkit/PopUpButton.hpp"
#include "appkit/Toolbar.hpp"

namespace appkit {

class ToolbarView;

/// The button of an item with an image (NSToolbarButton): draws the image
/// in imageRectForBounds, by default at the image's size, centred.
class ToolbarButton : public View {
    APPKIT_CLASS(ToolbarButton, View)
    const fnd::Ref<Image>& image() const noexcept { return image_; }
    void setImage(fnd::Ref<Image> image) { image_ = std::move(image); }
    virtual fnd::Rect imageRectForBounds(const fnd::Rect& bounds) const;
    void drawRect(const fnd::Rect& dirtyRect) override;
    ToolbarButton() = default;

private:
    fnd::Ref<Image> image_;
};

/// The label cell of an item viewer ("_NSToolbarItemViewerLabelCellPopUpCell"):
/// a pop-up cell showing its real title (the item's label) centred; a click
/// pops up its menu when it has one.
class ToolbarItemViewerLabelCellPopUpCell : public PopUpButtonCell {
    APPKIT_CLASS(ToolbarItemViewerLabelCellPopUpCell, PopUpButtonCell)
    bool initTextCell(const fnd::String& text) override;
    /// _realTitle: the label shown.
    const fnd::String& realTitle() const noexcept { return realTitle_; }
    void setRealTitle(const fnd::String& title) { realTitle_ = title; }
    /// performClickWithFrame:inView: the label cell's click (the pop-up button cell's own).
    virtual void performClickWithFrame(const fnd::Rect& frame, View& view);
    /// The pop-up button cell's own performClickWithFrame:inView:: its menu
    /// popped up at the frame's origin; the index chosen (-1: none or no menu).
    long popUpButtonCellPerformClickWithFrame(const fnd::Rect& frame, View& view);
    /// _drawRealTitleWithFrame:inView:: the real title centred in the frame.
    virtual void drawRealTitleWithFrame(const fnd::Rect& frame, View& view);
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    ToolbarItemViewerLabelCellPopUpCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    fnd::String realTitle_;
};

/// An item viewer's label ("_NSToolbarItemViewerLabelView"): shows its label
/// cell; a mouse down is the cell's click.
class ToolbarItemViewerLabelView : public View {
    APPKIT_CLASS(ToolbarItemViewerLabelView, View)
    /// initWithFrame:text:: a label cell with the text as its real title.
    virtual bool initWithFrameText(const fnd::Rect& frame, const fnd::String& text);
    ToolbarItemViewerLabelCellPopUpCell* cell() const noexcept { return cell_.get(); }
    void setCell(fnd::Ref<ToolbarItemViewerLabelCellPopUpCell> cell);
    void drawRect(const fnd::Rect& dirtyRect) override;
    void mouseDown(Event& event) override;
    ToolbarItemViewerLabelView() = default;

private:
    fnd::Ref<ToolbarItemViewerLabelCellPopUpCell> cell_;
};

class ToolbarItemViewer : public View {
    APPKIT_CLASS(ToolbarItemViewer, View)
    /// Flag word bit: the viewer shows its label (labelFrame holds its place).
    static constexpr unsigned long kShowsLabelFlag = 0x4;
    virtual bool initWithItem(ToolbarItem& item, ToolbarView& toolbarView);
    /// The label view's class (labelViewClass) and the label's font (_labelFont).
    virtual const fnd::ClassInfo& labelViewClass() const;
    virtual fnd::Ref<Font> labelFont() const;
    /// The label of an item with one (null otherwise).
    ToolbarItemViewerLabelView* labelView() const noexcept { return labelView_.get(); }
    unsigned long viewerFlags() const noexcept { return viewerFlags_; }
    void setViewerFlags(unsigned long flags) noexcept { viewerFlags_ = flags; }
    /// The label's rectangle in the viewer (kept by the layout).
    const fnd::Rect& labelFrame() const noexcept { return labelFrame_; }
    void setLabelFrame(const fnd::Rect& frame) noexcept { labelFrame_ = frame; }
    /// _allowToolbarToStealEvent:: whether the toolbar may take the event over (yes).
    virtual bool allowToolbarToStealEvent(Event& event) const;
    /// In a palette the viewer takes the clicks on its item, and a mouse down
    /// drags the item's identifier (NSToolbarIndividualItemDragType).
    View* hitTest(fnd::Point point) override;
    void mouseDown(Event& event) override;
    ToolbarItem* item() const noexcept { return item_.get(); }
    ToolbarView* toolbarView() const noexcept { return toolbarView_; }
    /// What the viewer shows: the item's view, or the button of its image.
    View* shownView() const noexcept { return item_ && item_->view() ? item_->view().get() : button_.get(); }
    ToolbarButton* button() const noexcept { return button_.get(); }
    /// The item's view, or for an item with an image a button of the item's
    /// toolbarButtonClass, is the viewer's subview.
    void drawRect(const fnd::Rect& dirtyRect) override;
    ToolbarItemViewer() = default;

private:
    fnd::Ref<ToolbarItem> item_;
    fnd::Ref<ToolbarButton> button_;
    fnd::Ref<ToolbarItemViewerLabelView> labelView_;
    ToolbarView* toolbarView_ = nullptr;
    unsigned long viewerFlags_ = 0;
    fnd::Rect labelFrame_ {};
};

class ToolbarClippedItemsIndicator : public View {
    APPKIT_CLASS(ToolbarClippedItemsIndicator, View)
    /// The menu of the clipped items.
    const fnd::Ref<Menu>& menu() const noexcept { return menu_; }
    virtual void setMenu(fnd::Ref<Menu> menu) { menu_ = std::move(menu); }
    /// The colour of the two chevrons (the control text colour).
    virtual fnd::Ref<Color> chevronColor() const;
    void drawRect(const fnd::Rect& dirtyRect) override;
    ToolbarClippedItemsIndicator() = default;

private:
    fnd::Ref<Menu> menu_;
};

/// Outside a palette the view takes drops of a set of items (they replace
/// the toolbar's items) and of one palette item (inserted where it is
/// dropped); identifiers the toolbar does not offer are left out.
class ToolbarView : public View, public DraggingDestination {
    APPKIT_CLASS(ToolbarView, View)
    static constexpr unsigned long kLayoutInProgressFlag = 0x1;
    static constexpr unsigned long kNoBackgroundFlag = 0x8000;
    static constexpr unsigned long kNoBaselineFlag = 0x10000;
    /// Width of the clipped-items indicator.
    static constexpr double kClipIndicatorWidth = 14;

    /// A view of the toolbar's toolbarViewClass showing the toolbar.
    static fnd::Ref<ToolbarView> createForToolbar(Toolbar& toolbar, const fnd::Rect& frame);

    Toolbar* toolbar() const noexcept { return toolbar_.get(); }
    /// Shows the toolbar: one viewer per item, laid out.
    virtual void setToolbar(Toolbar* toolbar);
    /// Moved into or out of a window: tells the toolbar (setToolbarViewWindow,
    /// null when out of one) and, in a window, lays the items out again.
    void viewDidMoveToWindow() override;
    virtual const fnd::ClassInfo& toolbarItemViewerClass() const;
    const std::vector<fnd::Ref<ToolbarItemViewer>>& itemViewers() const noexcept { return viewers_; }

    unsigned long viewFlags() const noexcept { return flags_; }
    void setViewFlags(unsigned long flags) noexcept { flags_ = flags; }
    bool layoutInProgress() const noexcept { return flags_ & kLayoutInProgressFlag; }
    void setLayoutInProgress(bool on) noexcept { flags_ = on ? (flags_ | kLayoutInProgressFlag) : (flags_ & ~kLayoutInProgressFlag); }
    /// _setActsAsPalette:forToolbar:: the view shows the palette of `edited`.
    void setActsAsPalette(bool palette, Toolbar* edited);
    bool actsAsPalette() const noexcept { return palette_; }
    Toolbar* paletteFor() const noexcept { return paletteFor_; }

    virtual bool drawsBaseline() const;
    /// +defaultMenu: the toolbar's context menu (one per process): the display
    /// modes, a separator, "Use Small Size", a separator, "Customize Toolbar…".
    virtual fnd::Ref<Menu> defaultMenu() const;
    /// _shouldStealHitTestForCurrentEvent: whether a mouse down on the view
    /// drags the window rather than going to the item (no).
    virtual bool shouldStealHitTestForCurrentEvent(Event& event);
    /// The item viewer at a point of the view (null: none, or a hidden one).
    ToolbarItemViewer* itemViewerAtPoint(fnd::Point point) const;
    virtual void createClipIndicatorIfNecessary();
    View* clipIndicator() const noexcept { return clipIndicator_.get(); }
    void setClipIndicator(fnd::Ref<View> indicator);

    /// Places the viewers; hides those that do not fit and shows the indicator.
    void layoutItems();
    /// The width the items need with the outer margins.
    double necessaryWidth();
    /// Sets the width to necessaryWidth and lays out.
    void sizeToFitHorizontally();
    void setFrameSize(fnd::Size size) override;

    void drawRect(const fnd::Rect& dirtyRect) override;

    uint32_t draggingEntered(DraggingInfo& info) override;
    uint32_t draggingUpdated(DraggingInfo& info) override;
    bool performDragOperation(DraggingInfo& info) override;

    ToolbarView() = default;

protected:
    /// The baseline crease along y = bounds top - 1 across `dirtyRect` (_drawCrease:flipped:).
    void drawCrease(const fnd::Rect& dirtyRect);
    /// The toolbar's background fill of `dirtyRect` at `alpha`.
    void fillBackground(const fnd::Rect& dirtyRect, double alpha);

private:
    double itemWidth(const ToolbarItemViewer& viewer, const ToolbarMetrics& m) const;
    fnd::Ref<Toolbar> toolbar_;
    std::vector<fnd::Ref<ToolbarItemViewer>> viewers_;
    fnd::Ref<View> clipIndicator_;
    unsigned long flags_ = 0;
    bool palette_ = false;
    Toolbar* paletteFor_ = nullptr;
};

/// The crease colour of toolbar baselines.
fnd::Ref<Color> toolbarCreaseColor();

} // namespace appkit
