// Secure text fields: bullets only, a private editor without copy and cut.

#include "appkit/Color.hpp"
#include "appkit/Drawing.hpp"
#include "appkit/StringDrawing.hpp"
#include "appkit/TextField.hpp"
#include "appkit/LayoutManager.hpp"
#include "appkit/TextContainer.hpp"
#include "appkit/TextStorage.hpp"
#include "appkit/TextView.hpp"
#include "appkit/Window.hpp"
#include "fnd/ClassInfo.hpp"

namespace appkit {
namespace {

// Provides text fields that show bullets in place of their text, both at rest and during an edit.
// At rest the cell hands bullets, or nothing, to the normal cell drawing. For an edit the field
// supplies its own SecureFieldEditor instead of the window's editor, and that view paints bullets
// from the length of its text storage.
constexpr std::string_view kBullet = "\xe2\x80\xa2";

fnd::String bullets(size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += kBullet;
    return fnd::String(std::move(text));
}

/// The field editor of secure fields: secure (no copy or cut), draws bullets.
class SecureFieldEditor final : public TextView {
    APPKIT_CLASS(SecureFieldEditor, TextView)
    void drawRect(const fnd::Rect&) override
    {
        // Paints background and bullets without calling TextView's drawing, which would show the
        // real text.
        Color::textBackgroundColor()->setFill();
        NSRectFill(bounds());
        const fnd::Point origin = textContainerOrigin();
        drawAtPointWithAttributes(bullets(textStorage().length()), origin,
            fnd::dynamicRefCast<fnd::Dictionary>(typingAttributes()));
    }
    fnd::String description() const override { return fnd::String("<SecureFieldEditor>"); }
};

void setUpSecureTextField(fnd::ClassBuilder<SecureTextField>& c)
{
    Control::setCellClassFor(c.info(), SecureTextFieldCell::staticClass());
}

} // namespace
} // namespace appkit

APPKIT_DEFINE_CLASS(appkit::SecureFieldEditor, "KitSecureFieldEditor", nullptr)
APPKIT_DEFINE_CLASS(appkit::SecureTextFieldCell, "NSSecureTextFieldCell", nullptr)
APPKIT_DEFINE_CLASS(appkit::SecureTextField, "NSSecureTextField", appkit::setUpSecureTextField)

namespace appkit {

fnd::String SecureTextFieldCell::displayedStringForWidth(double) const
{
    // With echoing off the result is empty, so even the length of the text stays hidden.
    return echosBullets_ ? bullets(stringValue().length()) : fnd::String();
}

void SecureTextFieldCell::drawInteriorWithFrame(const fnd::Rect& frame, View& view)
{
    // Cell's drawing shows displayedStringForWidth, never the value.
    Cell::drawInteriorWithFrame(frame, view);
}

// A fixed string, so printing the cell does not reveal its value.
fnd::String SecureTextFieldCell::description() const { return fnd::String("<NSSecureTextFieldCell>"); }

fnd::Ref<SecureTextField> SecureTextField::create(const fnd::Rect& frame)
{
    auto field = ClassPosing::allocate<SecureTextField>();
    if (!field)
        return nullptr;
    return field->initWithFrame(frame) ? field : nullptr;
}

fnd::String SecureTextField::description() const { return fnd::String("<NSSecureTextField>"); }

fnd::Ref<TextView> makeSecureFieldEditor()
{
    auto editor = fnd::make<SecureFieldEditor>();
    editor->initWithFrame(fnd::makeRect(0, 0, 100, 20));
    // Field editor mode and the secure flag are set before the view is handed out, so no edit
    // starts without them.
    editor->setFieldEditor(true);
    editor->setSecure(true);
    // Grows sideways but not in height, as suits a single line.
    editor->setHorizontallyResizable(true);
    editor->setVerticallyResizable(false);
    return editor;
}

TextView* SecureTextField::fieldEditorForEditing()
{
    // Made on the first edit and then reused; the field owns it, and callers get a plain pointer
    // that is valid while the field keeps it.
    if (!secureEditor_)
        secureEditor_ = makeSecureFieldEditor();
    return secureEditor_.get();
}

} // namespace appkit
