#pragma once
// Button (NSButton) and ButtonCell (NSButtonCell): push buttons, check
// boxes, radio buttons and image-only buttons. A click sends the action when
// the mouse goes up inside; toggling types (switch, radio, toggle, push
// on-off) flip their state first (mixed only when allowed). performClick
// does the same without the mouse. The flat look: push buttons a rounded
// grey rectangle with the title centred; check boxes a 12-point square with
// a tick when on and a bar when mixed, the title after it.
// Threads: the thread of its window.

#include "appkit/Control.hpp"

namespace appkit {

enum ButtonType : int {
    NSMomentaryLightButton = 0,
    NSPushOnPushOffButton = 1,
    NSToggleButton = 2,
    NSSwitchButton = 3,
    NSRadioButton = 4,
    NSMomentaryChangeButton = 5,
    NSOnOffButton = 6,
    NSMomentaryPushInButton = 7
};

/// Bezel styles (NSBezelStyle); the flat look draws every style alike, a
/// restyled cell reads the style to choose its own frame.
enum BezelStyle : int { NSRoundedBezelStyle = 1, NSRegularSquareBezelStyle = 2, NSRecessedBezelStyle = 13 };

/// The flat look of buttons (points).
struct ButtonLook {
    static constexpr double checkBoxSide = 12;
    static constexpr double checkBoxGap = 4; ///< between the box and the title
    static constexpr double pushTitleInset = 12; ///< on each side of a push button's title
    static constexpr double pushHeight = 21;
    static constexpr double cornerRadius = 4;
};

class ButtonCell : public ActionCell {
    APPKIT_CLASS(ButtonCell, ActionCell)
    bool initTextCell(const fnd::String& text) override;
    ButtonType buttonType() const noexcept { return buttonType_; }
    void setButtonType(ButtonType type);
    const fnd::Ref<Image>& alternateImage() const noexcept { return alternateImage_; }
    void setAlternateImage(fnd::Ref<Image> image) { alternateImage_ = std::move(image); }
    bool allowsMixedState() const noexcept { return allowsMixed_; }
    void setAllowsMixedState(bool v) noexcept { allowsMixed_ = v; }
    BezelStyle bezelStyle() const noexcept { return bezelStyle_; }
    void setBezelStyle(BezelStyle style) noexcept { bezelStyle_ = style; }
    /// The border shows only while the mouse is inside the button.
    bool showsBorderOnlyWhileMouseInside() const noexcept { return borderOnlyInside_; }
    void setShowsBorderOnlyWhileMouseInside(bool v) noexcept { borderOnlyInside_ = v; }
    void setTitle(const fnd::String& title) override;
    /// A button's value is its state.
    void setObjectValue(const fnd::Value& value) override;
    void setState(int state) override;
    /// The image drawn: the alternate image when on or pressed (bits 0x1, 0x2) and there is one.
    const fnd::Ref<Image>& imageToDraw() const;
    bool togglesState() const noexcept;
    void performClickState() override;

    fnd::Size cellSizeForBounds(const fnd::Rect& bounds) const override;
    void drawWithFrame(const fnd::Rect& frame, View& view) override;
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    bool initWithCoder(fnd::Coder& coder) override;

    ButtonCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    ButtonType buttonType_ = NSMomentaryPushInButton;
    fnd::Ref<Image> alternateImage_;
    bool allowsMixed_ = false;
    BezelStyle bezelStyle_ = NSRoundedBezelStyle;
    bool borderOnlyInside_ = false;
};

class Button : public Control {
    APPKIT_CLASS(Button, Control)
    static fnd::Ref<Button> create(const fnd::Rect& frame);
    ButtonCell* buttonCell() const { return dynamic_cast<ButtonCell*>(cell()); }
    fnd::String title() const { return cell() ? cell()->title() : fnd::String(); }
    void setTitle(const fnd::String& title);
    void setButtonType(ButtonType type);
    /// Forwarded to the button cell (no effect without one).
    void setBezelStyle(BezelStyle style);
    void setShowsBorderOnlyWhileMouseInside(bool v);
    int state() const { return cell() ? cell()->state() : 0; }
    void setState(int state);
    fnd::Ref<Image> image() const { return cell() ? cell()->image() : nullptr; }
    void setImage(fnd::Ref<Image> image);
    void setAlternateImage(fnd::Ref<Image> image);
    /// As a click: highlight, flip the state when the type toggles, send the action.
    void performClick(fnd::Object* sender = nullptr);
    /// Key equivalent (a character; empty for none) sent as performClick.
    const fnd::String& keyEquivalent() const noexcept { return keyEquivalent_; }
    void setKeyEquivalent(const fnd::String& key) { keyEquivalent_ = key; }
    bool performKeyEquivalent(Event& event) override;

    Button() = default;

private:
    fnd::String keyEquivalent_;
};

} // namespace appkit
