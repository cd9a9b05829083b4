#pragma once
// SplitView (NSSplitView): subviews side by side (vertical dividers) or
// stacked (horizontal dividers, the first subview at the top), with
// dividers of dividerThickness between them. adjustSubviews shares the room
// left by the dividers among the subviews in proportion to their sizes
// (equal shares when all are empty). Moving a divider, by a drag or by
// setPositionOfDividerAtIndex, is limited by the delegate's
// constrainMinCoordinate and constrainMaxCoordinate and by the neighbours.
// Threads: the thread of its window.

#include "appkit/View.hpp"

namespace appkit {

class SplitView;

class SplitViewDelegate {
public:
    virtual ~SplitViewDelegate() = default;
    virtual double constrainMinCoordinate(SplitView&, double proposed, long /*dividerIndex*/) { return proposed; }
    virtual double constrainMaxCoordinate(SplitView&, double proposed, long /*dividerIndex*/) { return proposed; }
    virtual bool canCollapseSubview(SplitView&, View&) { return false; }
    virtual void splitViewDidResizeSubviews(SplitView&) { }
};

class SplitView : public View {
    APPKIT_CLASS(SplitView, View)
    static fnd::Ref<SplitView> create(const fnd::Rect& frame);
    /// Also "vertical", "dividerThickness".
    bool initWithCoder(fnd::Coder& coder) override;
    bool isVertical() const noexcept { return vertical_; }
    void setVertical(bool v) { vertical_ = v, adjustSubviews(); }
    double dividerThickness() const noexcept { return thickness_; }
    void setDividerThickness(double t);
    void adjustSubviews();
    /// The divider's position: the coordinate of its leading edge (x, or y from the top).
    double positionOfDividerAtIndex(long index) const;
    void setPositionOfDividerAtIndex(double position, long index);
    /// The divider under a point of the view; -1 when none.
    long dividerIndexAtPoint(fnd::Point point) const;
    SplitViewDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(SplitViewDelegate* d) noexcept { delegate_ = d; }
    bool isFlipped() const override { return true; }
    void resizeSubviewsWithOldSize(fnd::Size oldSize) override;
    void drawRect(const fnd::Rect& dirty) override;
    void mouseDown(Event& event) override;
    SplitView() = default;

private:
    double lengthOf(const View& v) const { return vertical_ ? v.frame().size.width : v.frame().size.height; }
    void layOut(const std::vector<double>& lengths);
    bool vertical_ = false;
    double thickness_ = 1;
    SplitViewDelegate* delegate_ = nullptr;
};

} // namespace appkit
