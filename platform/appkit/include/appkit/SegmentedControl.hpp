#pragma once
// SegmentedControl (NSSegmentedControl) and SegmentedCell: a row of
// segments with labels, images, menus, tags and widths (0: an equal share
// of the room left). Tracking modes: select one (0), select any (1),
// momentary (2, nothing stays selected). A click selects the segment under
// it as the mode says and sends the action. A subclass sets its own cell
// class at class set-up (Control::setCellClassFor), and its new instances
// make that cell.
// Threads: the thread of its window.

#include "appkit/Control.hpp"
#include "appkit/Menu.hpp"

#include <vector>

namespace appkit {

class Menu;

enum SegmentSwitchTracking : int {
    NSSegmentSwitchTrackingSelectOne = 0,
    NSSegmentSwitchTrackingSelectAny = 1,
    NSSegmentSwitchTrackingMomentary = 2
};

class SegmentedCell : public ActionCell {
    APPKIT_CLASS(SegmentedCell, ActionCell)
    long segmentCount() const noexcept { return long(segments_.size()); }
    void setSegmentCount(long count);
    long selectedSegment() const noexcept { return selected_; }
    /// -1 deselects; out of range is ignored.
    void setSelectedSegment(long segment);
    bool isSelectedForSegment(long segment) const;
    void setSelected(bool selected, long segment);
    SegmentSwitchTracking trackingMode() const noexcept { return mode_; }
    void setTrackingMode(SegmentSwitchTracking mode) noexcept { mode_ = mode; }
    void setLabel(const fnd::String& label, long segment);
    fnd::String labelForSegment(long segment) const;
    void setImage(fnd::Ref<Image> image, long segment);
    fnd::Ref<Image> imageForSegment(long segment) const;
    void setMenu(fnd::Ref<Menu> menu, long segment);
    /// The segment's menu (subclasses ask their target first); null when none.
    virtual fnd::Ref<Menu> menuForSegment(long segment) const;
    void setTag(long tag, long segment);
    long tagForSegment(long segment) const;
    void setWidth(double width, long segment);
    double widthForSegment(long segment) const;
    void setEnabled(bool enabled, long segment);
    bool isEnabledForSegment(long segment) const;
    /// The segments' rectangles in `frame`, left to right.
    std::vector<fnd::Rect> segmentRects(const fnd::Rect& frame) const;
    long segmentAtPoint(fnd::Point point, const fnd::Rect& frame) const;

    /// The frame and background (subclasses may draw nothing here), then the segments.
    virtual void drawBackgroundWithFrame(const fnd::Rect& frame, View& view);
    void drawWithFrame(const fnd::Rect& frame, View& view) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    SegmentedCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    struct Segment {
        fnd::String label;
        fnd::Ref<Image> image;
        fnd::Ref<Menu> menu;
        long tag = 0;
        double width = 0;
        bool enabled = true;
        bool selected = false;
    };
    const Segment* at(long segment) const;
    Segment* at(long segment);
    std::vector<Segment> segments_;
    long selected_ = -1;
    SegmentSwitchTracking mode_ = NSSegmentSwitchTrackingSelectOne;
};

class SegmentedControl : public Control {
    APPKIT_CLASS(SegmentedControl, Control)
    static fnd::Ref<SegmentedControl> create(const fnd::Rect& frame);
    SegmentedCell* segmentedCell() const { return dynamic_cast<SegmentedCell*>(cell()); }
    long selectedSegment() const;
    void setSelectedSegment(long segment);
    void setSegmentCount(long count);
    long segmentCount() const;
    void mouseDown(Event& event) override;
    SegmentedControl() = default;
};

} // namespace appkit
