// A window's field editor: one text view per window, made on first need,
// shared by the window's text fields while they edit.

#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"

namespace appkit {

TextView* Window::fieldEditor(bool create, fnd::Object*)
{
    if (!fieldEditor_ && create) {
        fieldEditor_ = TextView::create(fnd::makeRect(0, 0, 100, 20));
        if (fieldEditor_) {
            fieldEditor_->setFieldEditor(true);
            fieldEditor_->setHorizontallyResizable(true);
            fieldEditor_->setVerticallyResizable(false);
        }
    }
    return fieldEditor_.get();
}

} // namespace appkit
