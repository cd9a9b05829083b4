// The title effect's strings and colour, and the show's colour scheme.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "appkit/Color.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/AttributedString.hpp"

#include <mutex>

using U = TPAuthoringUtilities;

void TPAuthoringController::reconfigureTitleEffectInDocument(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    std::lock_guard serialised(TPAuthoringLock());
    // Leaves before resolving options or taking the montage lock, as a document without layers has
    // no title effect.
    if (document.countOfLayers() == 0)
        return;
    const auto given = tpcontroller::resolvedOptions(options, document);
    TPMontageLock montage(document.montage().get());
    const fnd::String style = U::styleFromOptions(given.get());
    auto effect = tpcontroller::titleEffectOfDocument(document, style);
    if (!effect)
        return;
    // The raw option: no strings (or no list) leave every text as it is.
    const auto strings
        = given ? given->objectForKey(fnd::Value(kTPAuthoringTitleStrings)).asArray() : nullptr;
    // An empty list is still passed on; only a missing one skips the call.
    if (strings)
        effect->replaceTextsWithStrings(strings->values());
}

// Takes no lock itself; reconfigureColorSchemeInDocument calls it with the authoring and montage
// locks held.
void TPAuthoringController::setTitleTextToColor(
    const fnd::Ref<appkit::Color>& color, TPDocument& document, const fnd::Dictionary* options)
{
    if (!color || document.countOfLayers() == 0)
        return;
    const fnd::String style = U::styleFromOptions(options);
    auto layout = TPStyleManager::sharedManager()->titleEffectLayoutForStyleID(style);
    // The title is looked for in layer 0, which the check above has shown to exist. The layout
    // only decides between effect 0 and effect 1.
    auto effect
        = tpcontroller::titleEffectInLayer(*document.objectInLayersAtIndex(0), layout.get());
    if (!effect)
        return;
    const fnd::String colorName(appkit::NSForegroundColorAttributeName);
    for (const auto& text : effect->texts()) {
        if (!text->attributedString())
            continue;
        // The colour goes onto a copy that then replaces the text's string, so anyone else holding
        // the old string sees no change.
        auto copy
            = fnd::dynamicRefCast<fnd::AttributedString>(text->attributedString()->mutableCopy());
        // Covers the whole length, so differing foreground colours within the text become one.
        copy->addAttribute(colorName, fnd::Value(color), fnd::Range { 0, copy->length() });
        text->setAttributedString(copy);
    }
}

void TPAuthoringController::reconfigureColorSchemeInDocument(
    TPDocument& document, const fnd::Ref<fnd::Dictionary>& options)
{
    // authorDocument calls this while it already holds both this lock and the montage lock, so
    // both must allow the same thread to enter again.
    std::lock_guard serialised(TPAuthoringLock());
    const auto given = tpcontroller::resolvedOptions(options, document);
    const fnd::Dictionary* O = given.get();
    TPMontageLock montage(document.montage().get());
    // A scheme that is no dictionary counts as none.
    const auto scheme = U::colorSchemeFromOptions(O).asDictionary();
    fnd::Ref<appkit::Color> background;
    fnd::Ref<appkit::Color> title;
    // A scheme shuts out the separate title colour option, even when its own "titleText" gives no
    // colour.
    if (scheme) {
        background = tpcontroller::colorFromText(scheme->objectForKey(fnd::Value("background")));
        title = tpcontroller::colorFromText(scheme->objectForKey(fnd::Value("titleText")));
    } else if (O) {
        title = O->objectForKey(fnd::Value(kTPAuthoringTitleColor)).as<appkit::Color>();
    }
    // Applies with or without a scheme, so a scheme whose "background" is absent or unreadable
    // still gets the background from the options.
    if (!background)
        background = U::backgroundColorFromOptions(O);
    // Set even when no colour was found: modelColor then gives none, and that replaces the
    // document's earlier background.
    document.setBackgroundColor(tpcontroller::modelColor(background.get()));
    // Without a title colour the texts keep the colours they have.
    if (title)
        setTitleTextToColor(title, document, O);
}
