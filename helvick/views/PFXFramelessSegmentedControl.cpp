// The frameless segmented control and its cell.

#include "helvick/views/PFXFramelessSegmentedControl.hpp"

#include "appkit/ClassPosing.hpp"

namespace {

void setUpFramelessSegmentedControl(fnd::ClassBuilder<helvick::PFXFramelessSegmentedControl>& c)
{
    // Registered on the control's class, not on an instance, so the choice is in place before a
    // control is initialised.
    appkit::Control::setCellClassFor(c.info(), helvick::PFXFramelessSegmentedControlCell::staticClass());
}

} // namespace

APPKIT_DEFINE_CLASS(helvick::PFXFramelessSegmentedControlCell, "PFXFramelessSegmentedControlCell", nullptr)
APPKIT_DEFINE_CLASS(helvick::PFXFramelessSegmentedControl, "PFXFramelessSegmentedControl", setUpFramelessSegmentedControl)

namespace helvick {

PFXFramelessSegmentedControlCell::PFXFramelessSegmentedControlCell()
{
    // Momentary tracking means a clicked segment does not stay selected, so the segments act as
    // push buttons.
    setTrackingMode(appkit::NSSegmentSwitchTrackingMomentary);
}

void PFXFramelessSegmentedControlCell::drawBackgroundWithFrame(const fnd::Rect&, appkit::View&) { }

fnd::Ref<appkit::Menu> PFXFramelessSegmentedControlCell::menuForSegment(long segment) const
{
    // The target is asked afresh on each call, so a changed target takes effect at once. A null
    // from the source is returned as it is; the segment's own menu is used only when the target is
    // no menu source. The cast drops const because the source takes a mutable cell while this
    // method is const.
    if (auto* source = dynamic_cast<PFXSegmentedCellMenuSource*>(target()))
        return source->menuForSegmentedCell(const_cast<PFXFramelessSegmentedControlCell&>(*this), segment);
    return NSProSegmentedCell::menuForSegment(segment);
}

fnd::Ref<PFXFramelessSegmentedControl> PFXFramelessSegmentedControl::create(const fnd::Rect& frame)
{
    auto control = appkit::ClassPosing::allocate<PFXFramelessSegmentedControl>();
    // A failed allocation or initialisation gives null, so callers must check the result.
    return control && control->initWithFrame(frame) ? control : nullptr;
}

} // namespace helvick
