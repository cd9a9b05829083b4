// Text fields: labels, editing settings, sizing.

#include "appkit/TextField.hpp"

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include <cmath>

namespace {
// Exposes editable as a named property and registers TextFieldCell as the field's cell class.
void setUpTextField(fnd::ClassBuilder<appkit::TextField>& c)
{
    using appkit::TextField;
    c.property("editable", &TextField::isEditable, &TextField::setEditable);
    appkit::Control::setCellClassFor(c.info(), appkit::TextFieldCell::staticClass());
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::TextFieldCell, "NSTextFieldCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::TextField, "NSTextField", setUpTextField)

namespace appkit {

// Sets the defaults of an entry field: editable, bezeled, with a background, on a single line.
// labelWithString turns the first three off again.
bool TextFieldCell::initTextCell(const fnd::String& text)
{
    Cell::initTextCell(text);
    setEditable(true);
    setBezeled(true);
    setDrawsBackground(true);
    setWraps(false);
    return true;
}

void TextFieldCell::drawInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    // Without a bezel nothing else paints behind the text, so the whole frame is filled, with the
    // standard text background if the cell has no colour of its own.
    if (drawsBackground_ && !isBezeled()) {
        (background_ ? background_ : Color::textBackgroundColor())->setFill();
        NSRectFill(frame);
    } else if (drawsBackground_ && background_) {
        // A bezel fills with the text background: a colour of the cell's own goes inside its border.
        background_->setFill();
        NSRectFill(NSInsetRect(frame, FlatLook::borderWidth, FlatLook::borderWidth));
    }
    // The placeholder stands in only while the text is empty, and returning here skips the base
    // class's text drawing.
    if (stringValue().isEmpty() && !placeholder_.isEmpty()) {
        // Works on a copy, so the grey placeholder colour never gets into the attributes used for
        // real text.
        auto attributes = fnd::dynamicRefCast<fnd::Dictionary>(textAttributes()->mutableCopy());
        attributes->setObject(fnd::Value(Color::disabledControlTextColor()), fnd::Value(NSForegroundColorAttributeName));
        drawInRectWithAttributes(placeholder_, drawingRectForBounds(frame), attributes);
        return;
    }
    Cell::drawInteriorWithFrame(frame, view);
}

bool TextFieldCell::initWithCoder(fnd::Coder& coder)
{
    if (!Cell::initWithCoder(coder))
        return false;
    // Missing keys leave the current settings alone, so an archive without them keeps the cell's
    // defaults.
    if (coder.containsValueForKey("drawsBackground"))
        drawsBackground_ = coder.decodeBool("drawsBackground");
    if (coder.containsValueForKey("placeholder"))
        placeholder_ = coder.decodeObject("placeholder").asString();
    return coder.error() == nullptr;
}

void TextFieldCell::copyInto(Cell& into) const
{
    Cell::copyInto(into);
    // The base part is copied for any cell, the text field settings only if the target has them.
    if (auto* t = dynamic_cast<TextFieldCell*>(&into)) {
        t->drawsBackground_ = drawsBackground_;
        t->background_ = background_;
        t->placeholder_ = placeholder_;
    }
}

fnd::Ref<TextField> TextField::create(const fnd::Rect& frame)
{
    auto field = ClassPosing::allocate<TextField>();
    if (!field)
        return nullptr;
    return field->initWithFrame(frame) ? field : nullptr;
}

// Builds static text from an ordinary field by switching off editing, selection, bezel and
// background.
fnd::Ref<TextField> TextField::labelWithString(const fnd::String& text, const fnd::Rect& frame)
{
    auto field = create(frame);
    field->setStringValue(text);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    return field;
}

void TextField::setEditable(bool v)
{
    if (cell())
        cell()->setEditable(v);
}

void TextField::setSelectable(bool v)
{
    if (cell()) {
        cell()->setSelectable(v);
        // Editing needs selection, so a field that can't be selected stops being editable too.
        // Allowing selection again doesn't bring editing back.
        if (!v)
            cell()->setEditable(false);
    }
}

void TextField::setBezeled(bool v)
{
    if (cell())
        cell()->setBezeled(v);
    setNeedsDisplay(true);
}

void TextField::setBordered(bool v)
{
    if (cell())
        cell()->setBordered(v);
    setNeedsDisplay(true);
}

// A colour also turns background drawing on, or it would not show. Null removes the colour but
// leaves drawing as it was, so a field without a bezel returns to the standard text background.
// The check must precede the move, which empties the reference.
void TextField::setBackgroundColor(fnd::Ref<Color> colour)
{
    if (auto* c = dynamic_cast<TextFieldCell*>(cell())) {
        if (colour)
            c->setDrawsBackground(true);
        c->setBackgroundColor(std::move(colour));
    }
    setNeedsDisplay(true);
}

void TextField::setDrawsBackground(bool v)
{
    // Background and placeholder belong to TextFieldCell, so with any other kind of cell, or none,
    // these setters change no setting.
    if (auto* c = dynamic_cast<TextFieldCell*>(cell()))
        c->setDrawsBackground(v);
    setNeedsDisplay(true);
}

void TextField::setAllowsEditingTextAttributes(bool v)
{
    if (cell())
        cell()->setAllowsEditingTextAttributes(v);
}

void TextField::setPlaceholderString(const fnd::String& text)
{
    if (auto* c = dynamic_cast<TextFieldCell*>(cell()))
        c->setPlaceholderString(text);
}

void TextField::sizeToFit()
{
    if (!cell())
        return;
    // Wrapped text keeps the field's width and grows in height: it is measured in bounds of
    // practically unlimited height, and the result is rounded up, 33.2 to 34, so the last line
    // isn't cut off. A single line uses the general sizing instead.
    if (cell()->wraps()) {
        const fnd::Size size = cell()->cellSizeForBounds(fnd::makeRect(0, 0, frame().size.width, 1e7));
        setFrameSize({ frame().size.width, std::ceil(size.height) });
    } else {
        Control::sizeToFit();
    }
    // Integral origin too, so the text sits on whole points.
    setFrameOrigin({ std::round(frame().origin.x), std::round(frame().origin.y) });
}

} // namespace appkit
