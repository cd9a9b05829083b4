#pragma once
// TextView (NSTextView): an editable, selectable view over its own text
// storage, layout manager and container (the container starts at the
// frame's width less the inset, widthTracksTextView). It keeps the selected
// range, typing attributes and the insertion point (no blink timer: shown
// while first responder, or after updateInsertionPointStateAndRestartTimer),
// turns mouse clicks into a caret (1), word (2) or paragraph (3) selection
// that a drag extends, maps keys through interpretKeyEvents to the standard
// commands, which its class registers by selector (so doCommandBySelector,
// tryToPerform and an fnd::Invocation reach them), copies and pastes strings
// through the in-process general pasteboard, and draws the selection with
// selectedTextAttributes' background colour. A field editor (setFieldEditor)
// ends the edit on Tab, Backtab, Return and Escape and tells its delegate
// with "NSTextMovement".
// Ownership: the storage chain is owned; the delegate is not retained.
// Threads: confined to the thread of its window (or to the thread that made
// it, off-screen); commands from elsewhere go through that thread's run loop.

#include "appkit/View.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Range.hpp"

namespace appkit {

class Color;
class LayoutManager;
class TextContainer;
class TextStorage;
class TextView;

/// Text movements reported when an edit ends.
enum TextMovement : int {
    NSIllegalTextMovement = 0,
    NSReturnTextMovement = 0x10,
    NSTabTextMovement = 0x11,
    NSBacktabTextMovement = 0x12,
    NSCancelTextMovement = 0x17,
    NSOtherTextMovement = 0
};
inline constexpr std::string_view NSTextMovementKey = "NSTextMovement";

/// Told of changes and of the end of an edit (with NSTextMovement in `userInfo`).
class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual void textDidChange(TextView&) { }
    virtual void textDidEndEditing(TextView&, const fnd::Dictionary& /*userInfo*/) { }
};

class TextView : public View {
    APPKIT_CLASS(TextView, View)
    static fnd::Ref<TextView> create(const fnd::Rect& frame);
    bool initWithFrame(const fnd::Rect& frame) override;

    TextStorage& textStorage() const noexcept { return *storage_; }
    LayoutManager& layoutManager() const noexcept { return *manager_; }
    TextContainer& textContainer() const noexcept { return *container_; }

    fnd::String string() const;
    /// Replaces the whole text, with the typing attributes; the caret goes to the end.
    void setString(const fnd::String& text);

    bool isEditable() const noexcept { return editable_; }
    void setEditable(bool editable) noexcept { editable_ = editable; }
    bool isSelectable() const noexcept { return selectable_; }
    void setSelectable(bool selectable) noexcept { selectable_ = selectable; }
    bool isRichText() const noexcept { return richText_; }
    void setRichText(bool rich) noexcept { richText_ = rich; }
    bool isFieldEditor() const noexcept { return fieldEditor_; }
    void setFieldEditor(bool fieldEditor) noexcept { fieldEditor_ = fieldEditor; }
    bool drawsBackground() const noexcept { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    const fnd::Ref<Color>& backgroundColor() const noexcept { return background_; }
    void setBackgroundColor(fnd::Ref<Color> colour);
    const fnd::Ref<Color>& insertionPointColor() const noexcept { return caretColour_; }
    void setInsertionPointColor(fnd::Ref<Color> colour);
    fnd::Size textContainerInset() const noexcept { return inset_; }
    void setTextContainerInset(fnd::Size inset);
    fnd::Point textContainerOrigin() const noexcept { return { inset_.width, inset_.height }; }

    fnd::Range selectedRange() const noexcept { return selection_; }
    /// Clamped to the text; a range inside a composed sequence widens to it.
    void setSelectedRange(fnd::Range range);
    std::vector<fnd::Range> selectedRanges() const { return { selection_ }; }
    const fnd::Ref<fnd::Dictionary>& typingAttributes() const noexcept { return typing_; }
    void setTypingAttributes(fnd::Ref<fnd::Dictionary> attributes);
    const fnd::Ref<fnd::Dictionary>& selectedTextAttributes() const noexcept { return selectedAttributes_; }
    void setSelectedTextAttributes(fnd::Ref<fnd::Dictionary> attributes);

    bool isHorizontallyResizable() const noexcept { return horizontallyResizable_; }
    void setHorizontallyResizable(bool resizable) noexcept { horizontallyResizable_ = resizable; }
    bool isVerticallyResizable() const noexcept { return verticallyResizable_; }
    void setVerticallyResizable(bool resizable) noexcept { verticallyResizable_ = resizable; }
    fnd::Size minSize() const noexcept { return minSize_; }
    void setMinSize(fnd::Size size) noexcept { minSize_ = size; }
    fnd::Size maxSize() const noexcept { return maxSize_; }
    void setMaxSize(fnd::Size size) noexcept { maxSize_ = size; }
    /// Resizes the frame in the resizable directions to the used text plus the inset, within min and max.
    void sizeToFit();

    /// `restart` is ignored (no blink timer); the caret shows from the next display on.
    void updateInsertionPointStateAndRestartTimer(bool restart);
    bool insertionPointShown() const noexcept { return caretShown_; }
    /// The caret's rectangle for the current selection, in the view's coordinates.
    fnd::Rect insertionPointRect();
    /// The character index under a point of the view (for clicks).
    size_t characterIndexForViewPoint(fnd::Point point);

    TextViewDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(TextViewDelegate* delegate) noexcept { delegate_ = delegate; }

    // Commands (also registered by selector, taking the sender).
    void insertText(const fnd::String& text) override;
    void deleteBackward();
    void deleteForward();
    void insertNewline();
    void insertTab();
    void insertBacktab();
    void cancelOperation();
    void moveLeft(bool extend = false);
    void moveRight(bool extend = false);
    void moveUp(bool extend = false);
    void moveDown(bool extend = false);
    void moveToBeginningOfLine();
    void moveToEndOfLine();
    void selectAll();
    /// copy: (named apart from the object copy). Does nothing while secure.
    void copySelection();
    /// Does nothing while secure (the text is neither copied nor removed).
    void cut();
    /// A field editor lent to a secure (password) cell is secure while lent:
    /// its text never reaches a pasteboard.
    void setSecure(bool secure) noexcept { secure_ = secure; }
    bool isSecure() const noexcept { return secure_; }
    void paste();
    /// The font or colour given to the selection (or the typing attributes when it is empty).
    void changeFont(const fnd::Ref<fnd::Object>& font);
    void changeColor(const fnd::Ref<fnd::Object>& colour);

    bool isFlipped() const override { return true; }
    bool acceptsFirstResponder() override { return selectable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(Event& event) override;
    void mouseDragged(Event& event) override;
    void mouseUp(Event& event) override;
    void keyDown(Event& event) override;
    void drawRect(const fnd::Rect& dirtyRect) override;
    void setFrameSize(fnd::Size size) override;

    TextView();

private:
    void replaceSelection(const fnd::String& text);
    void didChangeText();
    void endEditing(int movement);
    void selectionWillChange();
    fnd::Range clickRange(size_t index, long clicks) const;
    double caretXForIndex(size_t index, fnd::Rect* lineRect);

    fnd::Ref<TextStorage> storage_;
    fnd::Ref<LayoutManager> manager_;
    fnd::Ref<TextContainer> container_;
    fnd::Ref<fnd::Dictionary> typing_;
    fnd::Ref<fnd::Dictionary> selectedAttributes_;
    fnd::Ref<Color> background_;
    fnd::Ref<Color> caretColour_;
    fnd::Range selection_ {};
    fnd::Range anchorRange_ {}; // the range a drag extends from
    long dragClicks_ = 1;
    fnd::Size inset_ {};
    fnd::Size minSize_ {};
    fnd::Size maxSize_ { 1e7, 1e7 };
    TextViewDelegate* delegate_ = nullptr;
    bool editable_ = true, selectable_ = true, richText_ = true, fieldEditor_ = false;
    bool secure_ = false;
    bool drawsBackground_ = true, caretShown_ = false;
    bool horizontallyResizable_ = false, verticallyResizable_ = true;
};

} // namespace appkit
