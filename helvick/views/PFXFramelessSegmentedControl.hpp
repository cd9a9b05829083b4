#pragma once
// PFXFramelessSegmentedControl and its cell: a segmented control drawn
// without frame or background, tracking momentarily, whose segment menus
// come from its target when the target offers them.
// Threads: the main thread.

#include "bantek/Controls.hpp"

#include "appkit/Menu.hpp"
#include "appkit/SegmentedControl.hpp"

namespace helvick {

class PFXFramelessSegmentedControlCell;

/// What a target implements to give the segments their menus.
class PFXSegmentedCellMenuSource {
public:
    virtual ~PFXSegmentedCellMenuSource() = default;
    virtual fnd::Ref<appkit::Menu> menuForSegmentedCell(PFXFramelessSegmentedControlCell& cell, long segment) = 0;
};

class PFXFramelessSegmentedControlCell : public bantek::NSProSegmentedCell {
    APPKIT_CLASS(PFXFramelessSegmentedControlCell, bantek::NSProSegmentedCell)
    /// Neither frame nor background: the segments alone are drawn.
    void drawBackgroundWithFrame(const fnd::Rect& frame, appkit::View& view) override;
    /// The target's menu when the target is a menu source; else the segment's own.
    fnd::Ref<appkit::Menu> menuForSegment(long segment) const override;
    PFXFramelessSegmentedControlCell();
};

/// A segmented control whose cells are frameless.
class PFXFramelessSegmentedControl : public appkit::SegmentedControl {
    APPKIT_CLASS(PFXFramelessSegmentedControl, appkit::SegmentedControl)
    static fnd::Ref<PFXFramelessSegmentedControl> create(const fnd::Rect& frame);
    PFXFramelessSegmentedControl() = default;
};

} // namespace helvick
