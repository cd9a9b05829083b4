// Buttons: types, states, the flat look, clicks.

#include "appkit/Button.hpp"

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/Event.hpp"
#include "appkit/Image.hpp"
#include "appkit/StringDrawing.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>
#include <cmath>

namespace {
// Gives buttons their types, their off, on and mixed states, their flat drawing and their click
// behaviour. ButtonCell holds the data and does the measuring and drawing, while Button forwards
// to its cell, usually asking for a redraw. The state doubles as the cell's object value:
// setObjectValue goes to setState, which writes the resulting number back through the base class.
// A click, from performClick or a matching key, advances the state, then pushes a bound value,
// then sends the action.
void setUpButton(fnd::ClassBuilder<appkit::Button>& c)
{
    using appkit::Button;
    c.property("title", &Button::title, &Button::setTitle);
    c.property("state", &Button::state, &Button::setState);
    // Subclasses of Button without an entry of their own get this cell class too, since
    // Control::cellClassFor walks up the superclasses.
    appkit::Control::setCellClassFor(c.info(), appkit::ButtonCell::staticClass());
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::ButtonCell, "NSButtonCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::Button, "NSButton", setUpButton)

namespace appkit {

bool ButtonCell::initTextCell(const fnd::String& text)
{
    Cell::initTextCell(text);
    setTitle(text);
    // The base initialiser stored the text as the value; a button's value is its state, so it is
    // replaced here.
    setObjectValue(fnd::Value(int64_t(state())));
    setBordered(true);
    setAlignment(NSCenterTextAlignment);
    return true;
}

void ButtonCell::setTitle(const fnd::String& title) { Cell::setTitle(title); }

// Any value is read as an integer and becomes the state, so binding or setting a value switches
// the button.
void ButtonCell::setObjectValue(const fnd::Value& value)
{
    setState(static_cast<int>(value.integerValue()));
}

void ButtonCell::setState(int state)
{
    // A mixed state is turned into on unless the cell allows mixed.
    Cell::setState(state == NSMixedState && !allowsMixed_ ? NSOnState : state);
    // Reads the state back because the base class reduces it to off, on or mixed: setting 7 stores
    // the on state as the value. The call names Cell explicitly, since this class's own
    // setObjectValue would call setState again without end.
    Cell::setObjectValue(fnd::Value(int64_t(this->state())));
}

// Switches and radio buttons lose their border and align left; other types leave both settings as
// they are. Set a different border or alignment after the type, not before.
void ButtonCell::setButtonType(ButtonType type)
{
    buttonType_ = type;
    if (type == NSSwitchButton || type == NSRadioButton) {
        setBordered(false);
        setAlignment(NSLeftTextAlignment);
    }
}

// Tells which types keep a state between clicks. performClickState uses it to decide whether to
// change anything, and drawWithFrame to decide whether the on state looks pressed.
bool ButtonCell::togglesState() const noexcept
{
    return buttonType_ == NSSwitchButton || buttonType_ == NSRadioButton || buttonType_ == NSToggleButton
        || buttonType_ == NSPushOnPushOffButton || buttonType_ == NSOnOffButton;
}

void ButtonCell::performClickState()
{
    if (!togglesState())
        return;
    // A click turns a radio button on and cannot turn it off again.
    if (buttonType_ == NSRadioButton)
        return setState(NSOnState);
    // off → on → (mixed →) off
    if (state() == NSOffState)
        setState(NSOnState);
    else if (state() == NSOnState && allowsMixed_)
        setState(NSMixedState);
    else
        setState(NSOffState);
}

const fnd::Ref<Image>& ButtonCell::imageToDraw() const
{
    // The state flag is set for mixed as well as on, so a mixed button shows the alternate image
    // too.
    if (alternateImage_ && (cFlags() & (kCellFlagStateOn | kCellFlagHighlighted)))
        return alternateImage_;
    return image();
}

// The size depends on the image currently shown, so it can change with the state or highlight when
// the two images differ in size. Switches and radio buttons count the box, gap and title, and no
// image.
fnd::Size ButtonCell::cellSizeForBounds(const fnd::Rect&) const
{
    const fnd::Size text = title().isEmpty() ? fnd::Size {} : sizeWithAttributes(title(), textAttributes());
    const fnd::Size picture = imageToDraw() ? imageToDraw()->size() : fnd::Size {};
    if (buttonType_ == NSSwitchButton || buttonType_ == NSRadioButton)
        return { std::ceil(ButtonLook::checkBoxSide + ButtonLook::checkBoxGap + text.width),
            std::ceil(std::max(ButtonLook::checkBoxSide, text.height)) };
    // An image without a title gets no inset and no minimum height.
    if (title().isEmpty())
        return { std::ceil(picture.width), std::ceil(picture.height) };
    // A picture adds its width plus a gap of 4, so one 16 wide adds 20.
    const double width = text.width + 2 * ButtonLook::pushTitleInset + (picture.width > 0 ? picture.width + 4 : 0);
    return { std::ceil(width), std::max(ButtonLook::pushHeight, std::ceil(std::max(text.height, picture.height))) };
}

void ButtonCell::drawWithFrame(const fnd::Rect& frame, View& view)
{
    if (isBordered() && buttonType_ != NSSwitchButton && buttonType_ != NSRadioButton) {
        // A mixed state does not look pressed; on does, but just for types that keep their state.
        const bool pressed = isHighlighted() || (togglesState() && state() == NSOnState);
        const fnd::Rect r = fnd::makeRect(frame.origin.x + 0.5, frame.origin.y + 0.5,
            std::max(0.0, frame.size.width - 1), std::max(0.0, frame.size.height - 1));
        auto path = BezierPath::bezierPathWithRoundedRect(r, ButtonLook::cornerRadius, ButtonLook::cornerRadius);
        Color::colorWithCalibratedWhite(pressed ? 0.72 : 0.93, 1)->setFill();
        path->fill();
        Color::colorWithCalibratedWhite(isEnabled() ? 0.55 : 0.75, 1)->setStroke();
        path->setLineWidth(1);
        path->stroke();
    }
    drawInteriorWithFrame(frame, view);
}

void ButtonCell::drawInteriorWithFrame(const fnd::Rect& frame, View&)
{
    const auto attributes = textAttributes();
    const fnd::Size text = title().isEmpty() ? fnd::Size {} : sizeWithAttributes(title(), attributes);
    if (buttonType_ == NSSwitchButton || buttonType_ == NSRadioButton) {
        const double side = ButtonLook::checkBoxSide;
        const fnd::Rect box = fnd::makeRect(frame.origin.x, frame.origin.y + (frame.size.height - side) / 2, side, side);
        // A corner radius of half the side turns the square into a circle.
        auto outline = buttonType_ == NSRadioButton ? BezierPath::bezierPathWithRoundedRect(box, side / 2, side / 2)
                                                     : BezierPath::bezierPathWithRect(box);
        Color::whiteColor()->setFill();
        outline->fill();
        Color::colorWithCalibratedWhite(0.4, 1)->setStroke();
        outline->stroke();
        Color::controlTextColor()->setFill();
        // On is a filled square 3 in from each edge of the box, mixed a bar 2 high across its
        // middle, and off leaves the box empty.
        if (state() == NSOnState)
            NSRectFill(fnd::makeRect(box.origin.x + 3, box.origin.y + 3, side - 6, side - 6));
        else if (state() == NSMixedState)
            NSRectFill(fnd::makeRect(box.origin.x + 3, box.origin.y + side / 2 - 1, side - 6, 2));
        if (!title().isEmpty())
            drawAtPointWithAttributes(title(),
                { box.origin.x + side + ButtonLook::checkBoxGap, frame.origin.y + (frame.size.height - text.height) / 2 },
                attributes);
        return;
    }
    const fnd::Ref<Image>& picture = imageToDraw();
    if (picture) {
        const fnd::Size s = picture->size();
        // An image alone is centred; beside a title it sits near the left edge while the title is
        // centred in the whole frame.
        const double x = title().isEmpty() ? frame.origin.x + (frame.size.width - s.width) / 2
                                           : frame.origin.x + ButtonLook::pushTitleInset / 2;
        picture->drawInRect(fnd::makeRect(x, frame.origin.y + (frame.size.height - s.height) / 2, s.width, s.height),
            fnd::Rect {}, 2, isEnabled() ? 1.0 : 0.5);
    }
    if (!title().isEmpty())
        drawAtPointWithAttributes(title(),
            { frame.origin.x + (frame.size.width - text.width) / 2, frame.origin.y + (frame.size.height - text.height) / 2 },
            attributes);
}

bool ButtonCell::initWithCoder(fnd::Coder& coder)
{
    if (!Cell::initWithCoder(coder))
        return false;
    setTitle(title());
    if (coder.containsValueForKey("buttonType")) {
        const int type = coder.decodeInt32("buttonType");
        // The range test keeps an unknown number from being cast to the enum. This runs after the
        // base class has read border and alignment, so a switch or radio type overrides the
        // archived ones.
        setButtonType(type >= 0 && type <= 7 ? ButtonType(type) : NSMomentaryPushInButton);
    }
    allowsMixed_ = coder.decodeBool("allowsMixedState");
    // Comes after allowsMixed_ because setState consults it. It also makes the object value the
    // state number again, whatever value was read from the archive.
    setState(state());
    return coder.error() == nullptr;
}

void ButtonCell::copyInto(Cell& into) const
{
    Cell::copyInto(into);
    // The target can be a plain Cell, since Cell::copy falls back to one, and then just the base
    // fields are copied.
    if (auto* b = dynamic_cast<ButtonCell*>(&into)) {
        b->buttonType_ = buttonType_;
        b->alternateImage_ = alternateImage_;
        b->allowsMixed_ = allowsMixed_;
        b->bezelStyle_ = bezelStyle_;
        b->borderOnlyInside_ = borderOnlyInside_;
    }
}

fnd::Ref<Button> Button::create(const fnd::Rect& frame)
{
    auto button = ClassPosing::allocate<Button>();
    if (!button)
        return nullptr;
    return button->initWithFrame(frame) ? button : nullptr;
}

void Button::setTitle(const fnd::String& title)
{
    if (cell())
        cell()->setTitle(title);
    setNeedsDisplay(true);
}

void Button::setButtonType(ButtonType type)
{
    if (auto* b = buttonCell())
        b->setButtonType(type);
    setNeedsDisplay(true);
}

void Button::setBezelStyle(BezelStyle style)
{
    if (auto* b = buttonCell())
        b->setBezelStyle(style);
    setNeedsDisplay(true);
}

void Button::setShowsBorderOnlyWhileMouseInside(bool v)
{
    if (auto* b = buttonCell())
        b->setShowsBorderOnlyWhileMouseInside(v);
    setNeedsDisplay(true);
}

void Button::setState(int state)
{
    if (!cell())
        return;
    // Made before the write and destroyed on return, so the guard spans the whole change. Without
    // a cell nothing changes and no guard is made.
    fnd::ChangeGuard guard(*this, "state");
    cell()->setState(state);
    setNeedsDisplay(true);
}

void Button::setImage(fnd::Ref<Image> image)
{
    if (cell())
        cell()->setImage(std::move(image));
    setNeedsDisplay(true);
}

void Button::setAlternateImage(fnd::Ref<Image> image)
{
    if (auto* b = buttonCell())
        b->setAlternateImage(std::move(image));
}

void Button::performClick(fnd::Object*)
{
    if (!cell() || !isEnabled())
        return;
    // The binding or the action may release the button, so it keeps itself alive until the method
    // returns.
    fnd::Ref<Button> keep = fnd::Ref<Button>::retain(this);
    // The state moves on first, so both the bound value and the action's receiver see the new one.
    // Types that keep no state still send their action.
    cell()->performClickState();
    setNeedsDisplay(true);
    if (isBound("value"))
        pushBindingValue("value", cell()->objectValue());
    sendAction(action(), target());
}

bool Button::performKeyEquivalent(Event& event)
{
    // An empty key equivalent must be ruled out first, or an event without characters would match
    // it. Returning false leaves the event to others.
    if (keyEquivalent_.isEmpty() || !isEnabled() || event.charactersIgnoringModifiers() != keyEquivalent_)
        return false;
    performClick(this);
    return true;
}

} // namespace appkit
