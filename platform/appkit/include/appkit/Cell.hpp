#pragma once
// Cell (NSCell) and ActionCell (NSActionCell): the drawing and value part of
// a control, and of each column of a table. A cell holds an object value
// (shown as text, or an image for image cells), the settings that 22.x's
// cell copying reads in its order (font, control size, type, state,
// target, action, tag, continuous, editable, bordered, bezeled,
// scrollable, selectable, alignment, entry type, wraps, sends action on
// end editing, enabled), a line break mode (tail truncation to its width
// for table columns), a represented object and the private `_cFlags` word.
// Cells draw a flat look: a bezel or border of one grey point, the text in
// the control text colour (disabled: the disabled colour), vertically
// centred with 2 points of inset. Copies are shallow (targets are shared).
// Ownership: the target is not retained; the image, font and represented
// object are.
// Threads: confined to the thread of the view that draws it.

#include "appkit/ClassPosing.hpp"
#include "appkit/Font.hpp"
#include "appkit/Image.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "fnd/AttributedString.hpp"
#include "fnd/Coder.hpp"
#include "fnd/Formatter.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>

namespace appkit {

class Event;
class Image;
class View;

enum CellType : int { NSNullCellType = 0, NSTextCellType = 1, NSImageCellType = 2 };
enum CellStateValue : int { NSMixedState = -1, NSOffState = 0, NSOnState = 1 };
enum ControlSize : int { NSRegularControlSize = 0, NSSmallControlSize = 1, NSMiniControlSize = 2 };

/// Bits of `_cFlags` (the kit's assignment, read by 22.x subclasses).
enum CellFlagBits : uint32_t {
    kCellFlagStateOn = 0x1, ///< state is on (or mixed)
    kCellFlagHighlighted = 0x2, ///< drawn pressed
    kCellFlagTracking = 0x4, ///< the mouse is being tracked in the cell
    kCellFlagCentredVertically = 0x40, ///< the text is centred in the height (the default for single lines)
    kCellFlagCentredInBounds = 0x80 ///< the drawing rectangle is centred in the frame
};

/// The flat look's numbers (points).
struct FlatLook {
    static constexpr double textInset = 2; ///< horizontal text inset inside borders and bezels
    static constexpr double borderWidth = 1;
    static constexpr double controlFontSize = 13;
    static constexpr double smallFontSize = 11;
    static constexpr double miniFontSize = 9;
};

class Cell : public fnd::Object, public fnd::Coding {
    APPKIT_CLASS(Cell, fnd::Object)
    /// init: a text cell with the empty text.
    static fnd::Ref<Cell> create();
    virtual bool initTextCell(const fnd::String& text);
    virtual bool initImageCell(fnd::Ref<Image> image);

    // Values.
    const fnd::Value& objectValue() const noexcept { return value_; }
    virtual void setObjectValue(const fnd::Value& value);
    /// The text shown: the formatter's text for the object value when there is one.
    virtual fnd::String stringValue() const;
    /// With a formatter, the value the text spells (the text itself when it spells none).
    void setStringValue(const fnd::String& text);
    /// The text an edit starts from: the formatter's editing text, else stringValue.
    fnd::String editingStringValue() const;
    /// The formatter of the cell's text (shared by copies); null when none.
    fnd::Formatter* formatter() const noexcept { return formatter_.get(); }
    void setFormatter(fnd::Ref<fnd::Formatter> formatter) { formatter_ = std::move(formatter); }
    int intValue() const { return static_cast<int>(doubleValue()); }
    void setIntValue(int v) { setObjectValue(fnd::Value(int64_t(v))); }
    float floatValue() const { return static_cast<float>(doubleValue()); }
    void setFloatValue(float v) { setObjectValue(fnd::Value(double(v))); }
    double doubleValue() const;
    void setDoubleValue(double v) { setObjectValue(fnd::Value(v)); }
    /// The attributed value: the value's text in the cell's font, colour and alignment.
    fnd::Ref<fnd::AttributedString> attributedStringValue() const;
    /// Keeps the attributes (a rich value); stringValue answers its text.
    void setAttributedStringValue(fnd::Ref<fnd::AttributedString> text);
    const fnd::Ref<Image>& image() const noexcept { return image_; }
    void setImage(fnd::Ref<Image> image);
    const fnd::Value& representedObject() const noexcept { return represented_; }
    void setRepresentedObject(const fnd::Value& object) { represented_ = object; }
    const fnd::String& title() const noexcept { return title_; }
    virtual void setTitle(const fnd::String& title) { title_ = title; }

    // The settings, in 22.x's copy order.
    const fnd::Ref<Font>& font() const noexcept { return font_; }
    void setFont(fnd::Ref<Font> font);
    ControlSize controlSize() const noexcept { return controlSize_; }
    void setControlSize(ControlSize size) noexcept { controlSize_ = size; }
    CellType type() const noexcept { return type_; }
    void setType(CellType type) noexcept { type_ = type; }
    int state() const noexcept { return state_; }
    virtual void setState(int state);
    fnd::Object* target() const noexcept { return target_; }
    void setTarget(fnd::Object* target) noexcept { target_ = target; }
    fnd::Selector action() const noexcept { return action_; }
    void setAction(fnd::Selector action) noexcept { action_ = action; }
    long tag() const noexcept { return tag_; }
    void setTag(long tag) noexcept { tag_ = tag; }
    bool isContinuous() const noexcept { return continuous_; }
    void setContinuous(bool v) noexcept { continuous_ = v; }
    bool isEditable() const noexcept { return editable_; }
    void setEditable(bool v) noexcept;
    bool isBordered() const noexcept { return bordered_; }
    void setBordered(bool v) noexcept { bordered_ = v; }
    bool isBezeled() const noexcept { return bezeled_; }
    void setBezeled(bool v) noexcept { bezeled_ = v; }
    bool isScrollable() const noexcept { return scrollable_; }
    void setScrollable(bool v) noexcept { scrollable_ = v; }
    bool isSelectable() const noexcept { return selectable_ || editable_; }
    void setSelectable(bool v) noexcept { selectable_ = v; }
    TextAlignment alignment() const noexcept { return alignment_; }
    void setAlignment(TextAlignment a) noexcept { alignment_ = a; }
    int entryType() const noexcept { return entryType_; }
    void setEntryType(int type) noexcept { entryType_ = type; }
    bool wraps() const noexcept { return wraps_; }
    void setWraps(bool v) noexcept { wraps_ = v; }
    bool sendsActionOnEndEditing() const noexcept { return sendsActionOnEndEditing_; }
    void setSendsActionOnEndEditing(bool v) noexcept { sendsActionOnEndEditing_ = v; }
    bool isEnabled() const noexcept { return enabled_; }
    void setEnabled(bool v) noexcept { enabled_ = v; }
    /// Copies the 18 settings from `model`, in their order (22.x's `_setInstance:toMatch:`).
    void takeSettingsFrom(const Cell& model);
    /// The 18 settings are equal.
    bool hasSameSettingsAs(const Cell& other) const;

    LineBreakMode lineBreakMode() const noexcept { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) noexcept { lineBreakMode_ = mode; }
    bool isHighlighted() const noexcept { return (cFlags_ & kCellFlagHighlighted) != 0; }
    void setHighlighted(bool on) noexcept;
    bool allowsEditingTextAttributes() const noexcept { return allowsEditingTextAttributes_; }
    void setAllowsEditingTextAttributes(bool v) noexcept { allowsEditingTextAttributes_ = v; }
    /// The private flag word (CellFlagBits).
    uint32_t cFlags() const noexcept { return cFlags_; }
    void setCFlags(uint32_t flags) noexcept { cFlags_ = flags; }

    // Geometry and drawing.
    /// The size the content needs (text or image) plus insets and borders; for
    /// a text cell at a bounded width, the wrapped height.
    virtual fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const;
    fnd::Size cellSize() const { return cellSizeForBounds(fnd::makeRect(0, 0, 1e7, 1e7)); }
    /// The rectangle the text or image goes in (inside borders and insets).
    virtual fnd::Rect drawingRectForBounds(const fnd::Rect& bounds) const;
    /// The frame (border or bezel), then the interior.
    virtual void drawWithFrame(const fnd::Rect& frame, View& view);
    virtual void drawInteriorWithFrame(const fnd::Rect& frame, View& view);
    virtual void highlight(bool flag, const fnd::Rect& frame, View& view);
    /// The text drawn for `width`: the whole text, or with tail truncation
    /// (line break modes 3-5) cut at a composed character with "…" so it fits.
    virtual fnd::String displayedStringForWidth(double width) const;

    // Tracking.
    /// Tracks the mouse from `event` in the event-tracking mode until it goes
    /// up (or leaves the frame, unless `untilMouseUp`); true when it went up
    /// inside. Continuous cells send their action on every drag.
    virtual bool trackMouse(Event& event, const fnd::Rect& frame, View& view, bool untilMouseUp);
    /// Called by trackMouse; the defaults accept.
    virtual bool startTrackingAt(fnd::Point, View&) { return true; }
    virtual bool continueTracking(fnd::Point, fnd::Point, View&) { return true; }
    virtual void stopTracking(fnd::Point, fnd::Point, View&, bool /*mouseIsUp*/) { }
    /// Flips the state (on, off; mixed when allowed) for buttons that toggle.
    virtual void performClickState() { }

    fnd::String description() const override;
    fnd::Ref<fnd::Object> copy() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

    Cell();

protected:
    /// The attributes of the cell's text: its font, alignment and colour
    /// (disabled: the disabled control text colour). A subclass may colour it.
    virtual fnd::Ref<fnd::Dictionary> textAttributes() const;
    /// Copies this cell's state into `into` (a fresh cell of the same class).
    virtual void copyInto(Cell& into) const;

private:
    fnd::Value value_;
    fnd::Ref<fnd::Formatter> formatter_;
    fnd::Ref<fnd::AttributedString> attributedValue_;
    fnd::Ref<Image> image_;
    fnd::Value represented_;
    fnd::String title_;
    fnd::Ref<Font> font_;
    ControlSize controlSize_ = NSRegularControlSize;
    CellType type_ = NSTextCellType;
    int state_ = NSOffState;
    fnd::Object* target_ = nullptr;
    fnd::Selector action_;
    long tag_ = 0;
    bool continuous_ = false, editable_ = false, bordered_ = false, bezeled_ = false, scrollable_ = false;
    bool selectable_ = false;
    TextAlignment alignment_ = NSNaturalTextAlignment;
    int entryType_ = 0;
    bool wraps_ = true, sendsActionOnEndEditing_ = false, enabled_ = true;
    LineBreakMode lineBreakMode_ = NSLineBreakByWordWrapping;
    bool allowsEditingTextAttributes_ = false;
    uint32_t cFlags_ = kCellFlagCentredVertically;
};

/// NSActionCell: a cell whose target and action its control uses.
class ActionCell : public Cell {
    APPKIT_CLASS(ActionCell, Cell)
    ActionCell() = default;
};

} // namespace appkit
