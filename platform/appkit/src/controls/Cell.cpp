// Cells: values, the copied settings, archiving, copies.

#include "appkit/Cell.hpp"

#include "appkit/Image.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Number.hpp"

#include <cmath>

namespace {
// Holds a cell's value, title, image and settings, and converts, copies and archives them. The
// value can be plain or have attributed text beside it; the getters prefer the attributed text, so
// the setters keep the two in step. Formatters sit between value and text in both directions.
// Copies go through copyInto, which subclasses extend, and takeSettingsFrom, which covers the
// settings but not the contents. The archive keeps a reduced form, and initWithCoder checks ranges
// as it reads it back.
void setUpCell(fnd::ClassBuilder<appkit::Cell>& c)
{
    using appkit::Cell;
    c.property("stringValue", &Cell::stringValue, &Cell::setStringValue);
    c.property("tag", &Cell::tag, &Cell::setTag);
    c.property("enabled", &Cell::isEnabled, &Cell::setEnabled);
    c.property("editable", &Cell::isEditable, &Cell::setEditable);
    c.property("state", &Cell::state, &Cell::setState);
    c.property("title", &Cell::title, &Cell::setTitle);
}
} // namespace

APPKIT_DEFINE_CLASS(appkit::Cell, "NSCell", setUpCell)
APPKIT_DEFINE_CLASS(appkit::ActionCell, "NSActionCell", nullptr)

namespace appkit {

// Starts with a font; setFont ignores null, so it cannot clear it later.
Cell::Cell() : font_(Font::systemFontOfSize(FlatLook::controlFontSize)) { }

fnd::Ref<Cell> Cell::create()
{
    auto cell = ClassPosing::allocate<Cell>();
    if (!cell)
        return nullptr;
    cell->initTextCell(fnd::String());
    return cell;
}

bool Cell::initTextCell(const fnd::String& text)
{
    type_ = NSTextCellType;
    value_ = fnd::Value(text);
    title_ = text;
    return true;
}

bool Cell::initImageCell(fnd::Ref<Image> image)
{
    type_ = NSImageCellType;
    image_ = std::move(image);
    return true;
}

void Cell::setObjectValue(const fnd::Value& value)
{
    value_ = value;
    // stringValue looks at the attributed text first, so leaving it here would hide the new value.
    attributedValue_ = nullptr;
}

// Tries the attributed text, then the formatter, then an attributed string held as the value, then
// the plain value. A formatter that gives no text falls through to the later steps.
fnd::String Cell::stringValue() const
{
    if (attributedValue_)
        return attributedValue_->string();
    if (formatter_ && !value_.isNil())
        if (auto text = formatter_->stringForObjectValue(value_))
            return *text;
    if (value_.isObject() && value_.is<fnd::AttributedString>())
        return value_.as<fnd::AttributedString>()->string();
    return value_.stringValue();
}

void Cell::setStringValue(const fnd::String& text)
{
    fnd::Value value;
    // Text the formatter cannot parse is not lost: it is stored as a plain string below.
    if (formatter_ && formatter_->getObjectValue(&value, text, nullptr))
        return setObjectValue(value);
    setObjectValue(fnd::Value(text));
}

// Asks the formatter for its editing form, which may differ from the displayed one, and falls back
// to the displayed text.
fnd::String Cell::editingStringValue() const
{
    if (formatter_ && !attributedValue_ && !value_.isNil())
        if (auto text = formatter_->editingStringForObjectValue(value_))
            return *text;
    return stringValue();
}

double Cell::doubleValue() const
{
    if (value_.isNumber())
        return value_.doubleValue();
    // Reads a leading number and ignores the rest: "12.5 kg" gives 12.5 and "abc" gives 0. Text
    // such as "inf", "nan" or "1e999" is not finite and also gives 0.
    const double v = std::strtod(stringValue().str().c_str(), nullptr);
    return std::isfinite(v) ? v : 0;
}

fnd::Ref<fnd::AttributedString> Cell::attributedStringValue() const
{
    if (attributedValue_)
        return attributedValue_;
    return fnd::AttributedString::create(stringValue(), textAttributes());
}

void Cell::setAttributedStringValue(fnd::Ref<fnd::AttributedString> text)
{
    // Must come before the move below, which empties text. Null clears both forms of the value.
    value_ = text ? fnd::Value(text->string()) : fnd::Value();
    attributedValue_ = std::move(text);
}

void Cell::setImage(fnd::Ref<Image> image)
{
    image_ = std::move(image);
    // An image changes the type of an empty cell only; a text cell stays a text cell, and removing
    // the image does not change the type back.
    if (image_ && type_ == NSNullCellType)
        type_ = NSImageCellType;
}

void Cell::setFont(fnd::Ref<Font> font)
{
    if (font)
        font_ = std::move(font);
}

void Cell::setState(int state)
{
    // Reduces any integer to three states: 5 becomes on, -3 becomes mixed, 0 is off. The flag
    // below is set for both on and mixed, so it means "not off".
    state_ = state > 0 ? NSOnState : state < 0 ? NSMixedState : NSOffState;
    if (state_ != NSOffState)
        cFlags_ |= kCellFlagStateOn;
    else
        cFlags_ &= ~uint32_t(kCellFlagStateOn);
}

void Cell::setEditable(bool v) noexcept
{
    editable_ = v;
    // Editable text must be selectable. Turning editing off leaves selection as it was.
    if (v)
        selectable_ = true;
}

void Cell::setHighlighted(bool on) noexcept
{
    if (on)
        cFlags_ |= kCellFlagHighlighted;
    else
        cFlags_ &= ~uint32_t(kCellFlagHighlighted);
}

// Copies the settings but not the value, title, image or formatter. hasSameSettingsAs compares the
// same fields, so add a new setting to both.
void Cell::takeSettingsFrom(const Cell& m)
{
    setFont(m.font_);
    controlSize_ = m.controlSize_;
    type_ = m.type_;
    // Goes through the setter so that the state flag in cFlags_ follows.
    setState(m.state_);
    target_ = m.target_;
    action_ = m.action_;
    tag_ = m.tag_;
    continuous_ = m.continuous_;
    editable_ = m.editable_;
    bordered_ = m.bordered_;
    bezeled_ = m.bezeled_;
    scrollable_ = m.scrollable_;
    selectable_ = m.selectable_;
    alignment_ = m.alignment_;
    entryType_ = m.entryType_;
    wraps_ = m.wraps_;
    sendsActionOnEndEditing_ = m.sendsActionOnEndEditing_;
    enabled_ = m.enabled_;
}

bool Cell::hasSameSettingsAs(const Cell& o) const
{
    // Two fonts match if they are the same object, both null, or equal by isEqual.
    const bool sameFont = font_ == o.font_ || (font_ && o.font_ && font_->isEqual(*o.font_));
    return sameFont && controlSize_ == o.controlSize_ && type_ == o.type_ && state_ == o.state_
        && target_ == o.target_ && action_ == o.action_ && tag_ == o.tag_ && continuous_ == o.continuous_
        && editable_ == o.editable_ && bordered_ == o.bordered_ && bezeled_ == o.bezeled_
        && scrollable_ == o.scrollable_ && selectable_ == o.selectable_ && alignment_ == o.alignment_
        && entryType_ == o.entryType_ && wraps_ == o.wraps_
        && sendsActionOnEndEditing_ == o.sendsActionOnEndEditing_ && enabled_ == o.enabled_;
}

fnd::String Cell::description() const
{
    return fnd::String("<" + std::string(className()) + ": \"" + stringValue().str() + "\">");
}

void Cell::copyInto(Cell& c) const
{
    c.value_ = value_;
    c.formatter_ = formatter_;
    c.attributedValue_ = attributedValue_;
    c.image_ = image_;
    c.represented_ = represented_;
    c.title_ = title_;
    c.takeSettingsFrom(*this);
    // The line break mode is not among the shared settings, so it is copied separately.
    c.lineBreakMode_ = lineBreakMode_;
    c.allowsEditingTextAttributes_ = allowsEditingTextAttributes_;
    // Copied last and whole, so the copy also takes over the highlight and tracking flags of the
    // source.
    c.cFlags_ = cFlags_;
}

fnd::Ref<fnd::Object> Cell::copy() const
{
    // Builds an instance of the object's own class, so that a subclass's copyInto finds its own
    // fields in the copy. If that fails, a plain Cell receives what the base class copies.
    auto made = fnd::dynamicRefCast<Cell>(objectClass().createInstance());
    if (!made)
        made = fnd::make<Cell>();
    copyInto(*made);
    return made;
}

// Keys of cells in archives and nibs.
void Cell::encodeWithCoder(fnd::Coder& coder) const
{
    // Stores the displayed text and not the raw value, so a number comes back as a string.
    coder.encodeObject(fnd::Value(stringValue()), "value");
    coder.encodeObject(fnd::Value(title_), "title");
    coder.encodeInt64(tag_, "tag");
    coder.encodeInt32(state_, "state");
    coder.encodeBool(enabled_, "enabled");
    coder.encodeBool(editable_, "editable");
    coder.encodeBool(selectable_, "selectable");
    coder.encodeBool(bordered_, "bordered");
    coder.encodeBool(bezeled_, "bezeled");
    coder.encodeBool(continuous_, "continuous");
    coder.encodeBool(wraps_, "wraps");
    coder.encodeBool(scrollable_, "scrollable");
    coder.encodeBool(sendsActionOnEndEditing_, "sendsActionOnEndEditing");
    coder.encodeInt32(alignment_, "alignment");
    coder.encodeInt32(lineBreakMode_, "lineBreakMode");
    coder.encodeInt32(controlSize_, "controlSize");
    // The size is all that is kept of the font. Without a font it is 0, which the reader rejects,
    // leaving the cell's font alone.
    coder.encodeDouble(font_ ? font_->pointSize() : 0, "fontSize");
}

bool Cell::initWithCoder(fnd::Coder& coder)
{
    if (coder.containsValueForKey("title"))
        title_ = coder.decodeObject("title").asString();
    // The first key present wins: "value", then "stringValue", then the title read above. With
    // none of them the value stays as it was.
    if (coder.containsValueForKey("value"))
        setObjectValue(coder.decodeObject("value"));
    else if (coder.containsValueForKey("stringValue"))
        setObjectValue(fnd::Value(coder.decodeObject("stringValue").asString()));
    else if (coder.containsValueForKey("title"))
        setObjectValue(fnd::Value(title_));
    tag_ = static_cast<long>(coder.decodeInt64("tag"));
    setState(coder.decodeInt32("state"));
    // A missing key keeps the cell's current setting instead of turning it off.
    auto flag = [&](std::string_view key, bool fallback) {
        return coder.containsValueForKey(key) ? coder.decodeBool(key) : fallback;
    };
    enabled_ = flag("enabled", enabled_);
    selectable_ = flag("selectable", selectable_);
    // Read after selectable, because an editable cell forces selection on. An archive with
    // selectable false and editable true therefore gives a selectable cell.
    setEditable(flag("editable", editable_));
    bordered_ = flag("bordered", bordered_);
    bezeled_ = flag("bezeled", bezeled_);
    continuous_ = flag("continuous", continuous_);
    wraps_ = flag("wraps", wraps_);
    scrollable_ = flag("scrollable", scrollable_);
    sendsActionOnEndEditing_ = flag("sendsActionOnEndEditing", sendsActionOnEndEditing_);
    const int align = coder.decodeInt32("alignment");
    // Numbers outside the enum are replaced by a default before the cast; an alignment of 5
    // becomes natural. The next two settings follow the same pattern.
    alignment_ = align >= 0 && align <= 4 ? TextAlignment(align) : NSNaturalTextAlignment;
    const int mode = coder.decodeInt32("lineBreakMode");
    lineBreakMode_ = mode >= 0 && mode <= 5 ? LineBreakMode(mode) : NSLineBreakByWordWrapping;
    const int size = coder.decodeInt32("controlSize");
    controlSize_ = size >= 0 && size <= 2 ? ControlSize(size) : NSRegularControlSize;
    const double points = coder.decodeDouble("fontSize");
    // Also rejects NaN and sizes outside 1 to 512; the cell then keeps the font it has.
    if (std::isfinite(points) && points >= 1 && points <= 512)
        font_ = Font::systemFontOfSize(points);
    // Decoding errors are checked once here, so the fields may already have changed when this
    // returns false.
    return coder.error() == nullptr;
}

} // namespace appkit
