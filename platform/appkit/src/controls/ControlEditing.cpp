// Controls: text editing through the window's field editor.

#include "appkit/Control.hpp"

#include "appkit/TextStorage.hpp"
#include "appkit/Window.hpp"
#include "fnd/Dictionary.hpp"

namespace appkit {

// Runs a control's text edit through a text view borrowed from the window. beginEditing loads the
// cell's text into that editor, places it over the control and makes it first responder;
// textDidChange then checks what is typed, and textDidEndEditing commits through validateEditing
// before finishEditing gives the editor back. A non-null editor_ is what marks an edit as running.
// A subclass can supply its own editor here.
TextView* Control::fieldEditorForEditing()
{
    return window() ? window()->fieldEditor(true, this) : nullptr;
}

bool Control::beginEditing()
{
    if (editor_)
        return true;
    // Selectable is enough to start: a cell that is not editable still gets an editor, set
    // read-only below, so its text can be selected.
    if (!cell_ || !window() || !cell_->isSelectable())
        return false;
    TextView* editor = fieldEditorForEditing();
    if (!editor)
        return false;
    // An editor lent elsewhere ends that edit first.
    if (editor->superview() && editor->superview() != this)
        window()->makeFirstResponder(window());
    // No delegate while the text is loaded, so filling the editor is not taken for typing.
    editor->setDelegate(nullptr);
    editor->setEditable(cell_->isEditable());
    editor->setSelectable(true);
    editor->setRichText(cell_->allowsEditingTextAttributes());
    editor->setFrame(cell_->drawingRectForBounds(bounds()));
    if (cell_->allowsEditingTextAttributes())
        editor->textStorage().setAttributedString(*cell_->attributedStringValue());
    else
        editor->setString(cell_->editingStringValue());
    // The starting text is the first fallback for textDidChange when a keystroke is refused.
    acceptedPartial_ = editor->string();
    // editor_ is a plain pointer; this reference keeps the view alive until finishEditing releases
    // it.
    editorKeep_ = fnd::Ref<View>::retain(editor);
    addSubview(editorKeep_);
    editor_ = editor;
    editor->setDelegate(this);
    // If the window refuses the focus change, finishEditing undoes the steps above and the cell's
    // value stays as it was.
    if (!window()->makeFirstResponder(editor)) {
        finishEditing(true);
        return false;
    }
    editor->selectAll();
    if (delegate_)
        delegate_->controlTextDidBeginEditing(*this);
    return true;
}

void Control::setFormatter(fnd::Ref<fnd::Formatter> formatter)
{
    if (cell_)
        cell_->setFormatter(std::move(formatter));
    setNeedsDisplay(true);
}

// Turns typed text into a value: the text itself without a formatter, otherwise the formatter's
// result. The delegate may still accept text the formatter rejects, and then the raw string
// becomes the value.
bool Control::valueForEditedText(const fnd::String& text, fnd::Value* value)
{
    fnd::Formatter* formatter = cell_ ? cell_->formatter() : nullptr;
    if (!formatter) {
        *value = fnd::Value(text);
        return true;
    }
    fnd::String error;
    if (formatter->getObjectValue(value, text, &error))
        return true;
    if (delegate_ && delegate_->didFailToFormatString(*this, text, error)) {
        *value = fnd::Value(text);
        return true;
    }
    return false;
}

// Commits the editor's text to the cell but leaves the edit open. True also when nothing is being
// edited; false means the text was refused and the cell is unchanged.
bool Control::validateEditing()
{
    if (!editor_ || !cell_)
        return true;
    const fnd::String text = editor_->string();
    fnd::Value value;
    if (!valueForEditedText(text, &value))
        return false;
    fnd::ChangeGuard guard(*this, "objectValue");
    if (cell_->allowsEditingTextAttributes() && !cell_->formatter())
        cell_->setAttributedStringValue(editor_->textStorage().attributedStringCopy());
    else
        cell_->setObjectValue(value);
    // Reads the value back from the cell, so the binding gets what the cell now holds.
    if (isBound("value"))
        pushBindingValue("value", cell_->objectValue());
    return true;
}

bool Control::abortEditing()
{
    if (!editor_)
        return false;
    finishEditing(true);
    return true;
}

void Control::finishEditing(bool discard)
{
    if (!editor_)
        return;
    if (!discard)
        validateEditing();
    TextView* editor = editor_;
    // Cleared before the calls below, so a nested finishEditing or abortEditing returns at once.
    editor_ = nullptr;
    editor->setDelegate(nullptr);
    // Holds the editor to the end of this method, past its removal from the view tree.
    fnd::Ref<View> keep = std::move(editorKeep_);
    // Focus that has already moved elsewhere is left alone.
    if (window() && window()->firstResponder() == editor)
        window()->makeFirstResponder(window());
    editor->removeFromSuperview();
    setNeedsDisplay(true);
}

void Control::textDidChange(TextView& editor)
{
    if (revertingPartial_)
        return;
    // A keystroke the formatter refuses is undone: the editor goes back to
    // the last text it took (or the text it proposes).
    if (fnd::Formatter* formatter = cell_ ? cell_->formatter() : nullptr; formatter && &editor == editor_) {
        // With a digits-only formatter, "12" is accepted and stored; typing "a" gives "12a", which
        // is refused, and with no proposal the editor returns to "12".
        const fnd::String partial = editor.string();
        fnd::String proposed, error;
        if (!formatter->isPartialStringValid(partial, &proposed, &error)) {
            if (!proposed.isEmpty())
                acceptedPartial_ = proposed;
            // Stops the setString below from being handled as another keystroke.
            revertingPartial_ = true;
            editor.setString(acceptedPartial_);
            revertingPartial_ = false;
            if (delegate_)
                delegate_->didFailToValidatePartialString(*this, partial, error);
            return;
        }
        acceptedPartial_ = partial;
    }
    if (delegate_)
        delegate_->controlTextDidChange(*this);
}

void Control::textDidEndEditing(TextView& editor, const fnd::Dictionary& userInfo)
{
    const int movement = static_cast<int>(userInfo.objectForKey(fnd::Value(NSTextMovementKey)).integerValue());
    if (delegate_ && !delegate_->controlTextShouldEndEditing(*this, editor))
        return;
    if (!validateEditing())
        return; // the formatter refused the text: the edit goes on
    // The delegate and the action below may drop the last outside reference to this control.
    fnd::Ref<Control> keep = fnd::Ref<Control>::retain(this);
    // Discards because validateEditing has already committed the text; passing false would commit
    // it twice.
    finishEditing(true);
    if (delegate_)
        delegate_->controlTextDidEndEditing(*this, movement);
    if (movement == NSReturnTextMovement || (cell_ && cell_->sendsActionOnEndEditing()))
        sendAction(action(), target());
    View* next = movement == NSTabTextMovement ? nextKeyView_
        : movement == NSBacktabTextMovement   ? previousKeyView_
                                              : nullptr;
    if (next && window()) {
        if (auto* control = dynamic_cast<Control*>(next); control && control->acceptsFirstResponder())
            control->beginEditing();
        else
            window()->makeFirstResponder(next);
    }
}

} // namespace appkit
