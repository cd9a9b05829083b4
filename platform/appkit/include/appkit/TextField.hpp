#pragma once
// TextField (NSTextField) and its cell; SecureTextField for passwords;
// SearchField with its cell. Text fields edit through the field editor (see
// Control). sizeToFit gives an integral frame: wrapping fields keep their
// width and take the wrapped text's height, others take the text's width
// and height (plus borders and insets). With allowsEditingTextAttributes the
// attributed value (a link's colour, underline and font, say) is what the
// editor shows and what comes back.
// A secure field never shows, describes, logs or copies its value: it draws
// one bullet per character, its description holds no text, and its own
// field editor draws bullets and refuses copy and cut.
// A search field sends its action on every change (sendsSearchStringImmediately)
// or on Return; its cancel area clears the text and sends the action.
// Threads: the thread of its window.

#include "appkit/Color.hpp"
#include "appkit/Control.hpp"

namespace appkit {

class Color;

class TextFieldCell : public ActionCell {
    APPKIT_CLASS(TextFieldCell, ActionCell)
    bool initTextCell(const fnd::String& text) override;
    bool drawsBackground() const noexcept { return drawsBackground_; }
    void setDrawsBackground(bool v) noexcept { drawsBackground_ = v; }
    /// The colour drawn behind an unbezeled cell that draws its background (nil: the text background colour).
    const fnd::Ref<Color>& backgroundColor() const noexcept { return background_; }
    void setBackgroundColor(fnd::Ref<Color> colour) { background_ = std::move(colour); }
    const fnd::String& placeholderString() const noexcept { return placeholder_; }
    void setPlaceholderString(const fnd::String& text) { placeholder_ = text; }
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    bool initWithCoder(fnd::Coder& coder) override;
    TextFieldCell() = default;

protected:
    void copyInto(Cell& into) const override;

private:
    bool drawsBackground_ = false;
    fnd::Ref<Color> background_;
    fnd::String placeholder_;
};

class TextField : public Control {
    APPKIT_CLASS(TextField, Control)
    static fnd::Ref<TextField> create(const fnd::Rect& frame);
    /// A label: not editable, not bezeled, no background.
    static fnd::Ref<TextField> labelWithString(const fnd::String& text, const fnd::Rect& frame);
    bool isEditable() const { return cell() && cell()->isEditable(); }
    void setEditable(bool v);
    bool isSelectable() const { return cell() && cell()->isSelectable(); }
    void setSelectable(bool v);
    void setBezeled(bool v);
    void setBordered(bool v);
    void setDrawsBackground(bool v);
    /// setBackgroundColor: the cell's background colour; a colour also turns the background on.
    void setBackgroundColor(fnd::Ref<Color> colour);
    bool allowsEditingTextAttributes() const { return cell() && cell()->allowsEditingTextAttributes(); }
    void setAllowsEditingTextAttributes(bool v);
    void setPlaceholderString(const fnd::String& text);
    void sizeToFit() override;
    /// selectText: starts editing with everything selected.
    void selectText(fnd::Object* sender = nullptr) { (void)sender, beginEditing(); }
    TextField() = default;
};

class SecureTextFieldCell : public TextFieldCell {
    APPKIT_CLASS(SecureTextFieldCell, TextFieldCell)
    bool echosBullets() const noexcept { return echosBullets_; }
    void setEchosBullets(bool v) noexcept { echosBullets_ = v; }
    /// "•" per character (nothing when not echoing): what is drawn.
    fnd::String displayedStringForWidth(double width) const override;
    void drawInteriorWithFrame(const fnd::Rect& frame, View& view) override;
    /// Names the class only: the value stays out of descriptions and logs.
    fnd::String description() const override;
    SecureTextFieldCell() = default;

private:
    bool echosBullets_ = true;
};

class SecureTextField : public TextField {
    APPKIT_CLASS(SecureTextField, TextField)
    static fnd::Ref<SecureTextField> create(const fnd::Rect& frame);
    fnd::String description() const override;
    SecureTextField() = default;

protected:
    /// A private editor of the field's own: bullets, no copy or cut.
    TextView* fieldEditorForEditing() override;

private:
    fnd::Ref<TextView> secureEditor_;
};

/// A field editor for secrets: a secure text view (no copy or cut) that draws bullets.
fnd::Ref<TextView> makeSecureFieldEditor();

class SearchFieldCell : public TextFieldCell {
    APPKIT_CLASS(SearchFieldCell, TextFieldCell)
    bool initTextCell(const fnd::String& text) override;
    bool sendsSearchStringImmediately() const noexcept { return immediately_; }
    void setSendsSearchStringImmediately(bool v) noexcept { immediately_ = v; }
    /// The magnifier area at the left and the cancel area at the right (a square of the height each).
    fnd::Rect searchButtonRectForBounds(const fnd::Rect& bounds) const;
    fnd::Rect cancelButtonRectForBounds(const fnd::Rect& bounds) const;
    fnd::Rect drawingRectForBounds(const fnd::Rect& bounds) const override;
    void drawWithFrame(const fnd::Rect& frame, View& view) override;
    SearchFieldCell() = default;

private:
    bool immediately_ = true;
};

class SearchField : public TextField {
    APPKIT_CLASS(SearchField, TextField)
    static fnd::Ref<SearchField> create(const fnd::Rect& frame);
    /// A click in the cancel area clears the text and sends the action.
    void mouseDown(Event& event) override;
    SearchField() = default;

protected:
    void textDidChange(TextView& editor) override;
};

} // namespace appkit
