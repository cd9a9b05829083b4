// TPEffectManager: the default texts of an effect's text slots.

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "appkit/Font.hpp"
#include "appkit/ParagraphStyle.hpp"
#include "appkit/Shadow.hpp"
#include "appkit/TextAttributes.hpp"

using namespace tpcatalogue;

namespace {

// Gives null when there is no "textSettings" array or the index lies past its end. The attributes
// may be null themselves, as they are for an effect that is not held.
fnd::Ref<fnd::Dictionary> textSlot(const fnd::Dictionary* attributes, size_t index)
{
    auto slots = arrayEntry(attributes, "textSettings");
    if (!slots || index >= slots->count())
        return nullptr;
    return (*slots)[index].asDictionary();
}

// Accepts a ready colour object or a text of components; a value of another kind gives null, which
// callers treat as no colour.
fnd::Ref<appkit::Color> colorOf(const fnd::Value& value)
{
    if (auto color = value.as<appkit::Color>())
        return color;
    return value.isString() ? colorFromComponentsText(value.asString().utf8()) : nullptr;
}

} // namespace

// Reads the slot of the resolved preset, swaps in a localized font, then builds the attributes. A
// missing slot is no failure: the answer is then the string "Text" without attributes.
fnd::Ref<fnd::AttributedString> TPEffectManager::defaultStringForTextInEffectID(
    const fnd::String& effectID, const fnd::String& presetID, size_t index) const
{
    auto slot = textSlot(attributesForEffectID(effectID, presetID).get(), index);
    fnd::String fontName = stringEntry(slot.get(), "fontName");
    double fontSize = numberEntry(slot.get(), "fontSize", 0);
    // The replacement is looked up under the font name the slot gives, so this must come before
    // fontName is overwritten. A replacement without "Size" keeps the slot's size.
    auto localized = dictionaryEntry(
        dictionaryEntry(descriptionForEffectID(effectID).get(), "Localized Fonts").get(),
        fontName.utf8());
    if (localized) {
        fontName = stringEntry(localized.get(), "Name");
        fontSize = numberEntry(localized.get(), "Size", fontSize);
    }
    fnd::String title = stringEntry(slot.get(), "title");
    // The test is on the stored type, not on emptiness: a title stored as an empty string stays
    // empty, while an absent or non-string one becomes "Text".
    if (!slot || !slot->objectForKey(fnd::String("title")).isString())
        title = fnd::String("Text");
    // Clamped while still 64 bits wide, so that narrowing to int cannot turn a huge value into a
    // valid alignment. The limits lie one step outside 0 to 4 and keep bad values recognisable: 7
    // becomes 5 here and 4 below, -3 becomes -1 and then 4, and 2 stays 2.
    auto alignment
        = static_cast<int>(std::clamp<int64_t>(integerEntry(slot.get(), "alignment", 0), -1, 5));

    // Colour, font, paragraph style, in this order, up to the first that cannot be made.
    auto attributes = fnd::Dictionary::createMutable();
    if (auto color = colorOf(slot ? slot->objectForKey(fnd::String("fontColor")) : fnd::Value())) {
        attributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(color)),
            fnd::String(appkit::NSForegroundColorAttributeName));
        // If no font can be made, the colour already set remains, but the alignment is left out
        // along with the font.
        if (auto font = appkit::Font::fontWithName(fontName.utf8(), singlePrecision(fontSize))) {
            attributes->setObject(
                fnd::Value(fnd::Ref<fnd::Object>(font)), fnd::String(appkit::NSFontAttributeName));
            auto paragraph = appkit::MutableParagraphStyle::create();
            paragraph->setAlignment(static_cast<appkit::TextAlignment>(
                alignment >= 0 && alignment <= 4 ? alignment : 4));
            attributes->setObject(fnd::Value(fnd::Ref<fnd::Object>(paragraph)),
                fnd::String(appkit::NSParagraphStyleAttributeName));
        }
    }
    // Stands outside the colour and font chain, so a text lacking both can still carry a shadow.
    if (auto shadowSettings = dictionaryEntry(slot.get(), "shadow")) {
        auto shadow = appkit::Shadow::create();
        shadow->setShadowColor(colorOf(shadowSettings->objectForKey(fnd::String("color"))));
        shadow->setShadowOffset(
            fnd::sizeFromString(stringEntry(shadowSettings.get(), "offset").utf8()));
        shadow->setShadowBlurRadius(numberEntry(shadowSettings.get(), "blurRadius", 0));
        attributes->setObject(
            fnd::Value(fnd::Ref<fnd::Object>(shadow)), fnd::String(appkit::NSShadowAttributeName));
    }
    return fnd::AttributedString::create(title, attributes);
}

double TPEffectManager::maxFontSizeInEffectID(
    const fnd::String& effectID, const fnd::String& presetID, size_t index) const
{
    // The answer is -1 when the slot or its "maxFontSize" is absent, so test for it before using
    // the result as a size.
    return numberEntry(
        textSlot(attributesForEffectID(effectID, presetID).get(), index).get(), "maxFontSize", -1);
}

bool TPEffectManager::canChangeFontForTextAtIndex(
    size_t index, const fnd::String& effectID, const fnd::String& presetID) const
{
    auto slot = textSlot(attributesForEffectID(effectID, presetID).get(), index);
    // The two defaults differ: a slot that says nothing about "canChangeFont" allows the change,
    // while a slot that does not exist refuses it.
    return slot ? boolEntry(slot.get(), "canChangeFont", true) : false;
}
