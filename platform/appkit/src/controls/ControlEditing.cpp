// Controls: text editing through the window's field editor.

#include "appkit/Control.hpp"

#include "appkit/TextStorage.hpp"
#include "appkit/Window.hpp"
#include "fnd/Dictionary.hpp"

namespace appkit {

TextView* Control::fieldEditorForEditing()
{
    return window() ? window()->fieldEditor(true, this) : nullptr;
}

bool Control::beginEditing()
{
    if (editor_)
        return true;
    if (!cell_ || !window() || !cell_->isSelectable())
        return false;
    TextView* editor = fieldEditorForEditing();
    if (!editor)
        return false;
    // An editor lent elsewhere ends that edit first.
    if (editor->superview() && editor->superview() != this)
        window()->makeFirstResponder(window());
    editor->setDelegate(nullptr);
    editor->setEditable(cell_->isEditable());
    editor->setSelectable(true);
    editor->setRichText(cell_->allowsEditingTextAttributes());
    editor->setFrame(cell_->drawingRectForBounds(bounds()));
    if (cell_->allowsEditingTextAttributes())
        editor->textStorage().setAttributedString(*cell_->attributedStringValue());
    else
        editor->setString(cell_->stringValue());
    editorKeep_ = fnd::Ref<View>::retain(editor);
    addSubview(editorKeep_);
    editor_ = editor;
    editor->setDelegate(this);
    if (!window()->makeFirstResponder(editor)) {
        finishEditing(true);
        return false;
    }
    editor->selectAll();
    if (delegate_)
        delegate_->controlTextDidBeginEditing(*this);
    return true;
}

bool Control::acceptsEditedText(fnd::String&) { return true; }

bool Control::validateEditing()
{
    if (!editor_ || !cell_)
        return true;
    fnd::String text = editor_->string();
    if (!acceptsEditedText(text))
        return false;
    fnd::ChangeGuard guard(*this, "objectValue");
    if (cell_->allowsEditingTextAttributes() && text == editor_->string())
        cell_->setAttributedStringValue(editor_->textStorage().attributedStringCopy());
    else
        cell_->setObjectValue(fnd::Value(text));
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
    editor_ = nullptr;
    editor->setDelegate(nullptr);
    fnd::Ref<View> keep = std::move(editorKeep_);
    if (window() && window()->firstResponder() == editor)
        window()->makeFirstResponder(window());
    editor->removeFromSuperview();
    setNeedsDisplay(true);
}

void Control::textDidChange(TextView&)
{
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
    fnd::Ref<Control> keep = fnd::Ref<Control>::retain(this);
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
