// Search fields: immediate or on-Return actions and the cancel area.

#include "appkit/BezierPath.hpp"
#include "appkit/Color.hpp"
#include "appkit/Event.hpp"
#include "appkit/Geometry.hpp"
#include "appkit/TextField.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>

namespace {
// Implements a rounded search field with a lens area at the left and a cancel area at the right.
// The cell computes these areas and draws them; the field uses the same cancel rectangle to test
// clicks, so what is drawn and what reacts stay in step. Typing commits the text and sends the
// action at once if the cell asks for it, and a click on the cancel area empties the field.
void setUpSearchField(fnd::ClassBuilder<appkit::SearchField>& c)
{
    appkit::Control::setCellClassFor(c.info(), appkit::SearchFieldCell::staticClass());
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::SearchFieldCell, "NSSearchFieldCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::SearchField, "NSSearchField", setUpSearchField)

namespace appkit {

namespace {
fnd::Ref<BezierPath> oval(const fnd::Rect& r)
{
    // Corner radii of half the width and half the height turn the rectangle into an ellipse.
    return BezierPath::bezierPathWithRoundedRect(r, r.size.width / 2, r.size.height / 2);
}
} // namespace

bool SearchFieldCell::initTextCell(const fnd::String& text)
{
    TextFieldCell::initTextCell(text);
    setScrollable(true);
    return true;
}

fnd::Rect SearchFieldCell::searchButtonRectForBounds(const fnd::Rect& b) const
{
    // As wide as the field is high, but at most half its width, so the two end areas cannot
    // overlap. A 200 by 22 field gets 22; a 30 by 22 field gets 15.
    return fnd::makeRect(b.origin.x, b.origin.y, std::min(b.size.height, b.size.width / 2), b.size.height);
}

fnd::Rect SearchFieldCell::cancelButtonRectForBounds(const fnd::Rect& b) const
{
    const double side = std::min(b.size.height, b.size.width / 2);
    return fnd::makeRect(b.origin.x + b.size.width - side, b.origin.y, side, b.size.height);
}

fnd::Rect SearchFieldCell::drawingRectForBounds(const fnd::Rect& bounds) const
{
    const double side = std::min(bounds.size.height, bounds.size.width / 2);
    fnd::Rect inner = bounds;
    inner.origin.x += side;
    // Both ends are taken off: 200 by 22 leaves 156 for the text, starting at 22, and 30 by 22
    // leaves 0.
    inner.size.width = std::max(0.0, inner.size.width - 2 * side);
    return TextFieldCell::drawingRectForBounds(inner);
}

void SearchFieldCell::drawWithFrame(const fnd::Rect& frame, View& view)
{
    const double r = frame.size.height / 2;
    auto outline = BezierPath::bezierPathWithRoundedRect(frame, r, r);
    Color::textBackgroundColor()->setFill();
    outline->fill();
    Color::colorWithCalibratedWhite(0.55, 1)->setStroke();
    outline->stroke();
    // The magnifier: a ring; the cancel mark: a grey disc while there is text.
    const fnd::Rect lens = NSInsetRect(searchButtonRectForBounds(frame), frame.size.height * 0.3, frame.size.height * 0.3);
    oval(lens)->stroke();
    if (!stringValue().isEmpty()) {
        Color::colorWithCalibratedWhite(0.6, 1)->setFill();
        oval(
            NSInsetRect(cancelButtonRectForBounds(frame), frame.size.height * 0.25, frame.size.height * 0.25))->fill();
    }
    drawInteriorWithFrame(frame, view);
}

fnd::Ref<SearchField> SearchField::create(const fnd::Rect& frame)
{
    auto field = ClassPosing::allocate<SearchField>();
    if (!field)
        return nullptr;
    return field->initWithFrame(frame) ? field : nullptr;
}

void SearchField::mouseDown(Event& event)
{
    auto* cell = dynamic_cast<SearchFieldCell*>(this->cell());
    const fnd::Point at = convertPointFromView(event.locationInWindow(), nullptr);
    if (cell && !stringValue().isEmpty() && NSPointInRect(at, cell->cancelButtonRectForBounds(bounds()))) {
        // The running edit is dropped first, so its text is not committed over the empty string
        // set next. The action goes last and finds the field already cleared.
        abortEditing();
        setStringValue(fnd::String());
        sendAction(action(), target());
        return;
    }
    TextField::mouseDown(event);
}

void SearchField::textDidChange(TextView& editor)
{
    // The base call comes first so that a keystroke refused by the formatter is undone before the
    // text is committed.
    TextField::textDidChange(editor);
    auto* cell = dynamic_cast<SearchFieldCell*>(this->cell());
    // validateEditing puts the text into the cell while the edit stays open, so the action's
    // receiver reads the current search text. Refused text sends nothing.
    if (cell && cell->sendsSearchStringImmediately() && validateEditing())
        sendAction(action(), target());
}

} // namespace appkit
