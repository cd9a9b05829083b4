#pragma once
// Control (NSControl): a view drawn and valued by its cell. A new control
// makes its cell from the class's cell class (a per-class registry asked
// along the class chain, so a subclass that sets its own cell class at class
// set-up gets it; the class made goes through class posing); values, font,
// alignment, tag, enabled, target and action are the cell's. A click tracks
// the cell in the event-tracking mode and sends the action when the mouse
// goes up inside (continuous cells on every drag). Editable text controls
// borrow the window's field editor on a click: the editor shows the value,
// every typed character reaches the delegate's controlTextDidChange, and
// the end of the edit (Return 0x10, Tab 0x11, Backtab 0x12, Escape 0x17,
// or resigning) writes the text back (through the formatter when there is
// one), reports the movement to controlTextDidEndEditing and, on Return or
// with sendsActionOnEndEditing, sends the action; Tab and Backtab move to
// the next or previous key view. Bound to a model through "value" and
// "enabled", a control shows the model and sends its user's edits back.
// With a formatter (the cell's) the text shown is the formatter's, a
// keystroke it refuses is undone (the delegate hears of it), and a text that
// spells no value keeps the edit going unless the delegate takes the text.
// Ownership: the cell is owned; target, delegate and key views are not.
// Threads: the thread of its window (the registry takes a mutex).

#include "appkit/Bindings.hpp"
#include "appkit/Cell.hpp"
#include "appkit/TextView.hpp"
#include "appkit/View.hpp"

namespace appkit {

class Control;

/// The control delegate's optional methods.
class ControlDelegate {
public:
    virtual ~ControlDelegate() = default;
    virtual void controlTextDidBeginEditing(Control&) { }
    virtual void controlTextDidChange(Control&) { }
    /// `movement` is the "NSTextMovement" of the end.
    virtual void controlTextDidEndEditing(Control&, int /*movement*/) { }
    virtual bool controlTextShouldEndEditing(Control&, TextView&) { return true; }
    /// control:didFailToFormatString:errorDescription: true takes the text as it stands;
    /// false (the default) refuses it and the edit goes on.
    virtual bool didFailToFormatString(Control&, const fnd::String& /*text*/, const fnd::String& /*error*/) { return false; }
    /// control:didFailToValidatePartialString:errorDescription: a keystroke the formatter refused.
    virtual void didFailToValidatePartialString(Control&, const fnd::String& /*partial*/, const fnd::String& /*error*/) { }
};

class Control : public View, public Bindable, protected TextViewDelegate {
    APPKIT_CLASS(Control, View)
    static fnd::Ref<Control> create(const fnd::Rect& frame);
    /// Makes the cell (cellClass, through posing) unless one was set.
    bool initWithFrame(const fnd::Rect& frame) override;
    /// The view's keys, then "cell" (an object) or the cell's own keys inline.
    bool initWithCoder(fnd::Coder& coder) override;

    /// The class whose instances a new control of `controlClass` uses as its
    /// cell: the nearest registration along the class chain; null when none.
    static const fnd::ClassInfo* cellClassFor(const fnd::ClassInfo& controlClass);
    /// Sets the cell class of `controlClass` (its `+setCellClass:`); the
    /// registry is safe from any thread.
    static void setCellClassFor(const fnd::ClassInfo& controlClass, const fnd::ClassInfo& cellClass);
    /// This control's cell class (the registry for its class; posers may override).
    virtual const fnd::ClassInfo* cellClass() const { return cellClassFor(objectClass()); }

    Cell* cell() const noexcept { return cell_.get(); }
    void setCell(fnd::Ref<Cell> cell);

    fnd::Object* target() const { return cell_ ? cell_->target() : nullptr; }
    void setTarget(fnd::Object* target);
    fnd::Selector action() const { return cell_ ? cell_->action() : fnd::Selector(); }
    void setAction(fnd::Selector action);
    /// The action to the target (one that answers it), or along the responder
    /// chains when the target is null; false when nobody took it.
    virtual bool sendAction(fnd::Selector action, fnd::Object* target);
    long tag() const override { return cell_ ? cell_->tag() : 0; }
    void setTag(long tag);
    bool isEnabled() const { return !cell_ || cell_->isEnabled(); }
    virtual void setEnabled(bool enabled);
    bool isContinuous() const { return cell_ && cell_->isContinuous(); }
    void setContinuous(bool v);

    const fnd::Value& objectValue() const;
    virtual void setObjectValue(const fnd::Value& value);
    fnd::String stringValue() const;
    void setStringValue(const fnd::String& text);
    int intValue() const { return cell_ ? cell_->intValue() : 0; }
    void setIntValue(int v);
    float floatValue() const { return cell_ ? cell_->floatValue() : 0; }
    void setFloatValue(float v);
    double doubleValue() const { return cell_ ? cell_->doubleValue() : 0; }
    void setDoubleValue(double v);
    fnd::Ref<fnd::AttributedString> attributedStringValue() const;
    void setAttributedStringValue(fnd::Ref<fnd::AttributedString> text);
    /// takeFloatValueFrom: the sender's (a control's) float value.
    void takeFloatValueFrom(fnd::Object* sender);
    fnd::Ref<Font> font() const { return cell_ ? cell_->font() : nullptr; }
    void setFont(fnd::Ref<Font> font);
    TextAlignment alignment() const { return cell_ ? cell_->alignment() : NSNaturalTextAlignment; }
    void setAlignment(TextAlignment alignment);
    /// The cell's formatter; null when none.
    fnd::Formatter* formatter() const noexcept { return cell_ ? cell_->formatter() : nullptr; }
    void setFormatter(fnd::Ref<fnd::Formatter> formatter);

    /// Resizes to the cell's size (text controls: the text's width and height).
    virtual void sizeToFit();

    ControlDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(ControlDelegate* delegate) noexcept { delegate_ = delegate; }
    View* nextKeyView() const noexcept { return nextKeyView_; }
    void setNextKeyView(View* view) noexcept { nextKeyView_ = view; }
    View* previousKeyView() const noexcept { return previousKeyView_; }
    void setPreviousKeyView(View* view) noexcept { previousKeyView_ = view; }

    // Editing.
    /// The field editor while this control is edited; null otherwise.
    TextView* currentEditor() const noexcept { return editor_; }
    /// Lends the window's field editor to the cell, selecting all the text.
    bool beginEditing();
    /// Writes the edited text back to the cell; false when the formatter refuses it.
    bool validateEditing();
    /// Ends the edit without writing it back.
    bool abortEditing();

    void drawRect(const fnd::Rect& dirtyRect) override;
    void mouseDown(Event& event) override;
    bool acceptsFirstResponder() override;
    bool becomeFirstResponder() override;
    bool acceptsFirstMouse(Event*) override { return true; }

    /// Bindings "value" (the object value; edits and clicks go back to the model) and "enabled".
    std::vector<std::string> exposedBindings() const override { return { "value", "enabled" }; }
    void bindingValueChanged(std::string_view binding, const fnd::Value& value) override;

    fnd::String description() const override;
    ~Control() override;

    Control();

protected:
    /// The field editor to lend (subclasses with secrets give their own).
    virtual TextView* fieldEditorForEditing();
    /// The value an edited text stands for: the formatter's (or, when it
    /// refuses, the text if the delegate takes it); false when refused.
    virtual bool valueForEditedText(const fnd::String& text, fnd::Value* value);
    void textDidChange(TextView& editor) override;
    void textDidEndEditing(TextView& editor, const fnd::Dictionary& userInfo) override;
    /// Ends the edit: writes back (unless `discard`), removes the editor.
    void finishEditing(bool discard);

private:
    fnd::Ref<Cell> cell_;
    fnd::String acceptedPartial_; // the editor's text as the formatter last took it
    bool revertingPartial_ = false;
    ControlDelegate* delegate_ = nullptr;
    View* nextKeyView_ = nullptr;
    View* previousKeyView_ = nullptr;
    TextView* editor_ = nullptr;
    fnd::Ref<View> editorKeep_;
};

/// Makes an instance of `cls` (through class posing); null when it has no factory.
fnd::Ref<fnd::Object> createInstanceOfClass(const fnd::ClassInfo& cls);

} // namespace appkit
