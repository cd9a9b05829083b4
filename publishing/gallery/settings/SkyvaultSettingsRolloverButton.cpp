/*
 * Turns mouse enter and exit events into a title colour. The handlers pass a colour to _recolour,
 * which stores it in the button's cell and asks for a redraw; the cell then puts it into the text
 * attributes it hands out. Window moves and frame changes remove and remake the tracking
 * rectangle, whose tag decides which events count.
 */
#include "publishing/gallery/settings/SkyvaultSettingsRolloverButton.hpp"

#include "appkit/Event.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/ClassInfo.hpp"

fnd::Ref<fnd::Dictionary> SkyvaultSettingsRolloverButtonCell::textAttributes() const
{
    auto attributes = ButtonCell::textAttributes();
    if (!titleColor_ || !attributes)
        return attributes;
    // The foreground colour over the whole title.
    auto coloured = fnd::dynamicRefCast<fnd::Dictionary>(attributes->mutableCopy());
    // The colour is set on a copy, so the dictionary that ButtonCell returned keeps its own
    // foreground colour.
    coloured->setObject(fnd::Value(titleColor_), fnd::String(appkit::NSForegroundColorAttributeName));
    return coloured;
}

void SkyvaultSettingsRolloverButtonCell::copyInto(appkit::Cell& into) const
{
    ButtonCell::copyInto(into);
    // A target of another cell class has no colour to take, so it gets just the base class's copy.
    if (auto* cell = dynamic_cast<SkyvaultSettingsRolloverButtonCell*>(&into))
        cell->titleColor_ = titleColor_;
}

SkyvaultSettingsRolloverButton::~SkyvaultSettingsRolloverButton() { _removeTrackingRect(); }

const fnd::ClassInfo* SkyvaultSettingsRolloverButton::cellClass() const { return &SkyvaultSettingsRolloverButtonCell::staticClass(); }

fnd::Ref<appkit::Color> SkyvaultSettingsRolloverButton::titleColor() const
{
    auto* cell = dynamic_cast<SkyvaultSettingsRolloverButtonCell*>(this->cell());
    return cell ? cell->titleColor() : nullptr;
}

void SkyvaultSettingsRolloverButton::_removeTrackingRect()
{
    if (m_trackingRectTag)
        removeTrackingRect(m_trackingRectTag);
    // Zero marks that no rectangle is held, so a second call, such as the destructor's after a
    // window move, removes nothing twice.
    m_trackingRectTag = 0;
}

void SkyvaultSettingsRolloverButton::_resetTrackingRect()
{
    _removeTrackingRect();
    if (window())
        m_trackingRectTag = addTrackingRect(bounds(), this, nullptr, false);
}

void SkyvaultSettingsRolloverButton::viewWillMoveToWindow(appkit::Window* window)
{
    // This runs before the move, while the button is still in the window the rectangle was added
    // in.
    _removeTrackingRect();
    Button::viewWillMoveToWindow(window);
}

void SkyvaultSettingsRolloverButton::viewDidMoveToWindow()
{
    Button::viewDidMoveToWindow();
    _resetTrackingRect();
}

void SkyvaultSettingsRolloverButton::setFrameOrigin(fnd::Point origin)
{
    const fnd::Point old = frame().origin;
    Button::setFrameOrigin(origin);
    // The frame is read back after the base call, so what counts is the origin really taken, not
    // the one asked for.
    if (old.x != frame().origin.x || old.y != frame().origin.y)
        _resetTrackingRect();
}

void SkyvaultSettingsRolloverButton::setFrameSize(fnd::Size size)
{
    const fnd::Size old = frame().size;
    Button::setFrameSize(size);
    if (old.width != frame().size.width || old.height != frame().size.height)
        _resetTrackingRect();
}

void SkyvaultSettingsRolloverButton::_recolour(fnd::Ref<appkit::Color> colour, const appkit::Event& event)
{
    // An event from another rectangle, or from one since replaced, carries a different tag and
    // leaves the colour alone.
    if (event.trackingNumber() != m_trackingRectTag || !window() || !isEnabled())
        return;
    if (auto* cell = dynamic_cast<SkyvaultSettingsRolloverButtonCell*>(this->cell())) {
        cell->setTitleColor(std::move(colour));
        setNeedsDisplay(true);
    }
}

void SkyvaultSettingsRolloverButton::mouseEntered(appkit::Event& event)
{
    _recolour(appkit::Color::whiteColor(), event);
    Button::mouseEntered(event);
}

void SkyvaultSettingsRolloverButton::mouseExited(appkit::Event& event)
{
    _recolour(appkit::Color::blackColor(), event);
    Button::mouseExited(event);
}

APPKIT_DEFINE_CLASS(SkyvaultSettingsRolloverButtonCell, "SkyvaultSettingsRolloverButtonCell", nullptr)
APPKIT_DEFINE_CLASS(SkyvaultSettingsRolloverButton, "SkyvaultSettingsRolloverButton", nullptr)
