// Bringing an older document's authored content up to the current version:
// documents authored at 0.01 get their background (one style) or their title
// shadows (two styles) as the current authoring makes them.
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "appkit/Color.hpp"
#include "appkit/TextAttributes.hpp"
#include "fnd/AttributedString.hpp"

#include <mutex>

namespace {

/// Each text of the title effect gets the shadow of its default string over its whole length.
void addDefaultShadowsToTitle(TPDocument& document, const fnd::String& style)
{
    auto effect = tpcontroller::titleEffectOfDocument(document, style);
    if (!effect || !effect->effectID())
        return;
    auto effects = TPEffectManager::sharedManager();
    const fnd::String shadowName(appkit::NSShadowAttributeName);
    for (const auto& text : effect->texts()) {
        const int64_t slot = text->index();
        if (slot < 0 || !text->attributedString())
            continue;
        auto defaults = effects->defaultStringForTextInEffectID(
            *effect->effectID(), effect->presetID(), size_t(slot));
        if (!defaults || defaults->length() == 0)
            continue;
        const fnd::Value shadow = defaults->attributeAtIndex(shadowName, 0);
        if (!shadow.hasValue())
            continue;
        auto copy
            = fnd::dynamicRefCast<fnd::AttributedString>(text->attributedString()->mutableCopy());
        copy->addAttribute(shadowName, shadow, fnd::Range { 0, copy->length() });
        text->setAttributedString(copy);
    }
}

} // namespace

void TPAuthoringController::upgradeDocument(TPDocument& document, const fnd::Ref<fnd::Dictionary>&)
{
    std::lock_guard serialised(TPAuthoringLock());
    TPMontageLock montage(document.montage().get());
    const auto stored
        = document.documentAttributeForKey(kTPDocumentAuthoringVersions).asDictionary();
    const auto record
        = stored ? fnd::dynamicRefCast<fnd::Dictionary>(stored->mutableCopy()) : nullptr;
    const fnd::Value version
        = record ? record->objectForKey(fnd::Value("authoringVersion")) : fnd::Value();
    // Compared in single precision, as the record stores it.
    const float v = version.isNumber() ? version.floatValue() : 0.0f;
    if (v >= 0.0099f && v <= 0.0101f) {
        const fnd::String style = document.styleID().value_or(fnd::String());
        if (style == "Scrapbook")
            document.setBackgroundColor(
                tpcontroller::modelColor(appkit::Color::clearColor().get()));
        else if (style == "Glidezoom" || style == "Classic")
            addDefaultShadowsToTitle(document, style);
    }
    // A document without a record keeps none.
    if (!record)
        return;
    record->setObject(fnd::Value(kAuthoringVersion), fnd::Value("authoringVersion"));
    document.setDocumentAttribute(fnd::Value(record), kTPDocumentAuthoringVersions);
}
