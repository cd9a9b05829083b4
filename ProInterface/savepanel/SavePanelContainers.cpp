// The save panel's layout containers.

#include "ProInterface/savepanel/SavePanelContainers.hpp"

#include "ProInterface/savepanel/NSProSavePanel.hpp"
#include "appkit/Button.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/Window.hpp"
#include "bantek/Appearance.hpp"

#include <cmath>

namespace {
// Publishes a getter and setter pair as a property under the given key, so the nib can connect it
// by name. The setter casts the incoming object to Part with a check, since a key's value may be
// of another class.
template<class Container, class Part>
void outlet(fnd::ClassBuilder<Container>& c, std::string key, Part* (Container::*get)() const,
    void (Container::*set)(fnd::Ref<Part>))
{
    c.property(std::move(key), fnd::Property {
        [get](const fnd::Object& self) { return fnd::Value::retain((static_cast<const Container&>(self).*get)()); },
        [set](fnd::Object& self, const fnd::Value& value) {
            (static_cast<Container&>(self).*set)(fnd::dynamicRefCast<Part>(value.object()));
        } });
}
// The keys have to be spelled as the nib spells its connections, leading underscore included.
void setUpCenteringContainer(fnd::ClassBuilder<tenebrel::NSProCenteringContainer>& c)
{
    outlet(c, "_control", &tenebrel::NSProCenteringContainer::control, &tenebrel::NSProCenteringContainer::setControl);
    outlet(c, "_label", &tenebrel::NSProCenteringContainer::label, &tenebrel::NSProCenteringContainer::setLabel);
}
void setUpNameFieldContainer(fnd::ClassBuilder<tenebrel::NSProSavePaneNameFieldContainer>& c)
{
    outlet(c, "_button", &tenebrel::NSProSavePaneNameFieldContainer::button, &tenebrel::NSProSavePaneNameFieldContainer::setButton);
}
} // namespace

// The string is the class name the nib asks for, which differs from the C++ name. Classes without
// outlets of their own pass nullptr for the set-up function.
APPKIT_DEFINE_CLASS(tenebrel::NSProCenteringContainer, "_NSProCenteringContainer", setUpCenteringContainer)
APPKIT_DEFINE_CLASS(tenebrel::NSProSavePaneDirectoryPopUpContainer, "_NSProSavePaneDirectoryPopUpContainer", nullptr)
APPKIT_DEFINE_CLASS(tenebrel::NSProSavePaneNameFieldContainer, "_NSProSavePaneNameFieldContainer", setUpNameFieldContainer)
APPKIT_DEFINE_CLASS(tenebrel::NSProAccessoryViewContainer, "_AccessoryViewContainer", nullptr)

namespace tenebrel {

using namespace savepanel;

// Centring container.

bool NSProCenteringContainer::initWithFrame(const fnd::Rect& frame)
{
    if (!View::initWithFrame(frame))
        return false;
    // Read once here and kept, so drawRect does not ask for the switch on each drawing.
    debugLayout_ = NSProSavePanel::debugLayout();
    return true;
}

// Null both outside a window and in a window of another class; callers have to handle it.
NSProSavePanel* NSProCenteringContainer::panel() const { return dynamic_cast<NSProSavePanel*>(window()); }

// Centres the control, unless the panel's location is temporary and the control can keep its place
// on screen. The bias makes exact halves round down: a width of 401 with a control of 150 gives
// rint(125.5 − 0.1) = 125, where rint(125.5) would give 126.
double NSProCenteringContainer::controlX() const
{
    const double W = bounds().size.width;
    const double width = control_ ? control_->frame().size.width : 0;
    const double centred = std::rint((W - width) / 2 - kCentringBias);
    NSProSavePanel* owner = panel();
    if (!owner || !owner->locationTemporary())
        return centred;
    // The place on screen the control had: from the cached screen centre to this container.
    const double inWindow = std::rint(owner->cachedCenterX() - kCentringBias - width / 2) - owner->frame().origin.x;
    // The x was in window coordinates; the control is placed in this container's.
    const double kept = convertPointFromView({ inWindow, 0 }, nullptr).x;
    // With a centred x of 125, a kept x of 127 is used, being 2 away, but 128 is not and the
    // control is centred again.
    return std::fabs(kept - centred) < kTemporaryPlacementTolerance ? kept : centred;
}

double NSProCenteringContainer::controlY() const
{
    const double height = control_ ? control_->frame().size.height : 0;
    return std::floor((bounds().size.height - height) / 2);
}

double NSProCenteringContainer::labelToControl() const { return kLabelToControl; }

// Builds on controlX(), so the label follows a control that keeps its place. With the control at
// 125, a label 60 wide and the gap of 3 it gets 62.
double NSProCenteringContainer::labelX() const
{
    const double width = label_ ? label_->frame().size.width : 0;
    return controlX() - width - labelToControl();
}

double NSProCenteringContainer::labelY() const
{
    const double height = label_ ? label_->frame().size.height : 0;
    return bounds().origin.y + std::floor((bounds().size.height - height) / 2);
}

// The order of the two moves is free, because labelX() computes the control's place itself and
// does not read its frame.
void NSProCenteringContainer::layout()
{
    if (control_)
        control_->setFrameOrigin({ controlX(), controlY() });
    if (label_)
        label_->setFrameOrigin({ labelX(), labelY() });
    setNeedsDisplay(true);
}

// The gap counts even when the label or the control is missing.
double NSProCenteringContainer::requiredWidth() const
{
    return (label_ ? label_->frame().size.width : 0) + labelToControl() + (control_ ? control_->frame().size.width : 0);
}

// Only the control counts; a taller label does not raise the row.
double NSProCenteringContainer::requiredHeight() const { return control_ ? control_->frame().size.height : 0; }

// The base call comes first because layout() reads the new bounds. As layout() is virtual, the
// name field container places its button here too.
void NSProCenteringContainer::setFrameSize(fnd::Size size)
{
    View::setFrameSize(size);
    layout();
}

void NSProCenteringContainer::drawRect(const fnd::Rect& dirty)
{
    View::drawRect(dirty);
    if (!debugLayout_)
        return;
    appkit::Color::greenColor()->setFill();
    appkit::NSFrameRect(bounds());
    if (label_) {
        appkit::Color::orangeColor()->setFill();
        appkit::NSFrameRect(label_->frame());
    }
}

// Directory pop-up container.

double NSProSavePaneDirectoryPopUpContainer::labelToControl() const { return kPopUpLabelToControl; }

// Hangs the control from the top edge, raised by 2: in a height of 26 a control 19 high gets y 9.
// layoutSavePane replaces this y under large metrics.
double NSProSavePaneDirectoryPopUpContainer::controlY() const
{
    const double height = control() ? control()->frame().size.height : 0;
    return bounds().size.height - height + kPopUpControlRaise;
}

// Uses the control's height, not the label's, which keeps the label's origin 5 points above the
// control's (7 against 2) at any container height.
double NSProSavePaneDirectoryPopUpContainer::labelY() const
{
    const double height = control() ? control()->frame().size.height : 0;
    return bounds().size.height - height + kPopUpLabelRaise;
}

// Name field container.

double NSProSavePaneNameFieldContainer::labelY() const { return NSProCenteringContainer::labelY() + 1; }

// The base layout must run first, because the button is set 5 points right of the control's new
// frame.
void NSProSavePaneNameFieldContainer::layout()
{
    NSProCenteringContainer::layout();
    if (!button_ || !control())
        return;
    const double H = bounds().size.height;
    button_->setFrameOrigin({ appkit::NSMaxX(control()->frame()) + kExpansionButtonGap,
        bounds().origin.y + std::rint((H - button_->frame().size.height) / 2 - kCentringBias) });
}

// Leaves room for the focus ring above and below the field.
double NSProSavePaneNameFieldContainer::requiredHeight() const
{
    return NSProCenteringContainer::requiredHeight() + 2 * bantek::NSProAppearance::focusRingOverflow();
}

// Takes the panel's margins, or the kit's outside a panel. With margins of 20, a label of 60, a
// button of 20 and a field of 150, the sides are 20 + 60 − 2 + 3 = 81 and 20 + 20 + 5 + 5 = 50, so
// the row needs 150 + 2 + 2 × 81 = 314.
double NSProSavePaneNameFieldContainer::requiredWidth() const
{
    NSProSavePanel* owner = panel();
    const bantek::EdgeMargins margins = owner ? owner->contentMargins() : bantek::NSProAppearance::kContentMargins;
    const double labelWidth = label() ? label()->frame().size.width : 0;
    const double buttonWidth = button_ ? button_->frame().size.width : 0;
    const double labelSide = margins.left + labelWidth - kNameFieldTextInset + 3;
    const double buttonSide = margins.right + buttonWidth + kExpansionButtonGap + 5;
    // Both sides as wide as the wider, so that the name field stays centred.
    return (control() ? control()->frame().size.width : 0) + kNameFieldTextInset + 2 * std::max(labelSide, buttonSide);
}

// Accessory view container.

appkit::View* NSProAccessoryViewContainer::accessoryView() const
{
    // Both a missing content view and an empty one answer null, which the methods below treat as
    // no accessory view.
    appkit::View* content = contentView();
    return content && !content->subviews().empty() ? content->subviews().back().get() : nullptr;
}

double NSProAccessoryViewContainer::bottomMargin() const { return bantek::NSProAppearance::controlMarginsInView().bottom + 1; }

double NSProAccessoryViewContainer::topMargin() const { return bottomMargin(); }

// An accessory view 80 high in a box with margins of 9 needs 98.
double NSProAccessoryViewContainer::heightForAccessoryView() const
{
    appkit::View* accessory = accessoryView();
    return accessory ? accessory->frame().size.height + topMargin() + bottomMargin() : 0;
}

// Needs the content view at its final size, since the y is counted down from its top.
void NSProAccessoryViewContainer::positionAccessoryView()
{
    appkit::View* accessory = accessoryView();
    appkit::View* content = contentView();
    if (!accessory || !content)
        return;
    const fnd::Size size = accessory->frame().size;
    accessory->setFrameOrigin({ std::floor((content->bounds().size.width - size.width) / 2),
        content->bounds().size.height - size.height - topMargin() });
}

// A width-sizable view adapts to the panel and so asks for no width.
double NSProAccessoryViewContainer::requiredWidth() const
{
    appkit::View* accessory = accessoryView();
    if (!accessory || (accessory->autoresizingMask() & appkit::NSViewWidthSizable))
        return 0;
    return accessory->frame().size.width;
}

// The order matters: the box takes its size, the content view fills it, and only then is the
// accessory view placed by the content's new bounds.
void NSProAccessoryViewContainer::setFrameSize(fnd::Size size)
{
    NSProBox::setFrameSize(size);
    if (appkit::View* content = contentView())
        content->setFrame(bounds());
    positionAccessoryView();
}

} // namespace tenebrel
