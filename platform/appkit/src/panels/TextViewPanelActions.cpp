// A text view's changeFont: and changeColor:, the actions the font and colour
// panels send: from a panel they take its choice, else the object sent.

#include "appkit/TextView.hpp"

#include "appkit/Color.hpp"
#include "appkit/ColorPanel.hpp"
#include "appkit/Font.hpp"
#include "appkit/FontPanel.hpp"
#include "appkit/TextAttributes.hpp"
#include "appkit/TextStorage.hpp"

namespace appkit {

void TextView::changeFont(const fnd::Ref<fnd::Object>& font)
{
    auto face = fnd::dynamicRefCast<Font>(font);
    // The font panel as sender: it converts the current font to its choice.
    if (auto* panel = dynamic_cast<FontPanel*>(font.get())) {
        auto current = typing_->objectForKey(fnd::String(NSFontAttributeName)).as<Font>();
        face = current ? panel->convertFont(*current) : panel->selectedFont();
    }
    if (!face)
        return;
    if (selection_.length > 0 && editable_ && richText_) {
        storage_->addAttribute(NSFontAttributeName, fnd::Value(face), selection_);
        didChangeText();
    }
    auto typing = fnd::dynamicRefCast<fnd::Dictionary>(typing_->mutableCopy());
    typing->setObject(fnd::Value(face), fnd::Value(NSFontAttributeName));
    typing_ = typing;
}

void TextView::changeColor(const fnd::Ref<fnd::Object>& colour)
{
    auto value = fnd::dynamicRefCast<Color>(colour);
    // The colour panel as sender: its colour.
    if (auto* panel = dynamic_cast<ColorPanel*>(colour.get()))
        value = panel->color();
    if (!value)
        return;
    if (selection_.length > 0 && editable_ && richText_) {
        storage_->addAttribute(NSForegroundColorAttributeName, fnd::Value(value), selection_);
        didChangeText();
    }
    auto typing = fnd::dynamicRefCast<fnd::Dictionary>(typing_->mutableCopy());
    typing->setObject(fnd::Value(value), fnd::Value(NSForegroundColorAttributeName));
    typing_ = typing;
}

} // namespace appkit
