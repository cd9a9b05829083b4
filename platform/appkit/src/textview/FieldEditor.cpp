// A window's field editor: one text view per window, made on first need,
// shared by the window's text fields while they edit.

#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"

namespace appkit {

TextView* Window::fieldEditor(bool create, fnd::Object*)
{
    if (!fieldEditor_ && create) {
        fnd::Ref<TextView> editor = TextView::create(fnd::makeRect(0, 0, 100, 20));
        fieldEditor_ = fnd::Ref<View>::retain(editor.get());
        if (editor) {
            editor->setFieldEditor(true);
            editor->setHorizontallyResizable(true);
            editor->setVerticallyResizable(false);
        }
    }
    return static_cast<TextView*>(fieldEditor_.get());
}

} // namespace appkit
