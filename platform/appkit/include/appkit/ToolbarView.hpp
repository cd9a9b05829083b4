#pragma once
// ToolbarView (NSToolbarView), its item viewers and the clipped-items
// indicator: the skeleton the restyled toolbar views override. A toolbar
// view shows a toolbar: one item viewer per item, of the class the view asks
// for (toolbarItemViewerClass), laid out left to right by the toolbar's
// metrics (positions 0 and 1 the outer margins, 2 and 3 bottom and top,
// 4 the spacing, 17 and 18 an item's inner margins). Items that do not fit
// are hidden and the view makes its clipped-items indicator
// (createClipIndicatorIfNecessary).
// Drawing: the toolbar's background colour unless the view's no-background
// flag is set, then the baseline crease along the top edge when drawsBaseline.
// Flags: bit 0 layout in progress, 0x8000 no background, 0x10000 no baseline.
// Threads: the main thread.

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

class ToolbarItemViewer : public View {
    APPKIT_CLASS(ToolbarItemViewer, View)
    virtual bool initWithItem(ToolbarItem& item, ToolbarView& toolbarView);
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
    ToolbarView* toolbarView_ = nullptr;
};

class ToolbarClippedItemsIndicator : public View {
    APPKIT_CLASS(ToolbarClippedItemsIndicator, View)
    void drawRect(const fnd::Rect& dirtyRect) override;
    ToolbarClippedItemsIndicator() = default;
};

class ToolbarView : public View {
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

    ToolbarView() = default;

protected:
    /// The baseline crease along y = bounds top - 1 across `dirtyRect` (_drawCrease:flipped:).
    void drawCrease(const fnd::Rect& dirtyRect);
    /// The toolbar's background fill of `dirtyRect` at `alpha`.
    void fillBackground(const fnd::Rect& dirtyRect, double alpha);

private:
    double itemWidth(const ToolbarItem& item, const ToolbarMetrics& m) const;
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
