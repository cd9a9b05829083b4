#pragma once
// ScrollView (NSScrollView) and ClipView (NSClipView): a clip view shows
// part of its document view; its bounds origin is the scroll position,
// clamped so the document stays in view (constrainScrollPoint). The scroll
// view tiles the clip view and reserves room for its scrollers (15 points
// each, drawn as flat bars with a knob), and scrolls by setting the clip's
// origin; a flipped document scrolls from its top.
// Threads: the thread of its window.

#include "appkit/View.hpp"

namespace appkit {

class Color;

struct ScrollerLook {
    static constexpr double width = 15;
    /// The small scrollers' width (control size 1).
    static constexpr double smallWidth = 11;
};

class ClipView : public View {
    APPKIT_CLASS(ClipView, View)
    static fnd::Ref<ClipView> create(const fnd::Rect& frame);
    View* documentView() const noexcept { return document_.get(); }
    void setDocumentView(fnd::Ref<View> view);
    /// The nearest origin that keeps the document covering the clip.
    fnd::Point constrainScrollPoint(fnd::Point proposed) const;
    void scrollToPoint(fnd::Point point);
    /// The part of the document shown, in the document's coordinates.
    fnd::Rect documentVisibleRect() const;
    bool isFlipped() const override { return document_ && document_->isFlipped(); }
    void setFrameSize(fnd::Size size) override;
    void drawRect(const fnd::Rect& dirty) override;
    bool drawsBackground() const noexcept { return drawsBackground_; }
    void setDrawsBackground(bool v);
    /// What shows where the document does not cover the clip (while it draws a background).
    fnd::Ref<Color> backgroundColor() const;
    /// null: the control background colour.
    void setBackgroundColor(fnd::Ref<Color> colour);
    ClipView();
    ~ClipView() override;

private:
    fnd::Ref<View> document_;
    fnd::Ref<Color> background_;
    bool drawsBackground_ = true;
};

class ScrollView : public View {
    APPKIT_CLASS(ScrollView, View)
    static fnd::Ref<ScrollView> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;
    /// Also "documentView", "hasVerticalScroller", "hasHorizontalScroller", "borderType".
    bool initWithCoder(fnd::Coder& coder) override;
    ClipView* contentView() const noexcept { return clip_.get(); }
    View* documentView() const { return clip_ ? clip_->documentView() : nullptr; }
    void setDocumentView(fnd::Ref<View> view);
    bool hasVerticalScroller() const noexcept { return vertical_; }
    void setHasVerticalScroller(bool v);
    bool hasHorizontalScroller() const noexcept { return horizontal_; }
    void setHasHorizontalScroller(bool v);
    int borderType() const noexcept { return borderType_; }
    void setBorderType(int type);
    fnd::Size contentSize() const;
    fnd::Rect documentVisibleRect() const { return clip_ ? clip_->documentVisibleRect() : fnd::Rect {}; }
    /// Scrolls the clip so `rect` (document coordinates) is visible; false when it already was.
    bool scrollRectToVisible(const fnd::Rect& rect);
    void tile();
    void reflectScrolledClipView(ClipView&) { setNeedsDisplay(true); }
    /// The scrollers' control size: 0 regular (15 points), 1 small (11 points); others are ignored.
    int scrollerControlSize() const noexcept { return scrollerSize_; }
    void setScrollerControlSize(int size);
    /// The room each scroller takes.
    double scrollerWidth() const noexcept { return scrollerSize_ == 1 ? ScrollerLook::smallWidth : ScrollerLook::width; }
    void setFrameSize(fnd::Size size) override;
    void drawRect(const fnd::Rect& dirty) override;
    ScrollView() = default;

private:
    fnd::Ref<ClipView> clip_;
    bool vertical_ = false, horizontal_ = false;
    int borderType_ = 0;
    int scrollerSize_ = 0;
};

/// The nearest scroll view around `view`; null when none.
ScrollView* enclosingScrollView(const View& view);

} // namespace appkit
