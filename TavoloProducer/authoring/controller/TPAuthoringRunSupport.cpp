/*
 * Holds the steps that the controller's operations have in common. Options come from the caller or
 * the document through resolvedOptions, and an operation that needs to change them does so on the
 * copy from mutableOptions. The title lookup goes from a style's title layout to a layer index,
 * then to that layer, and then to an effect in its first container. A lookup that finds nothing
 * gives null, 0 or an empty optional instead of raising an error, so callers have to test the
 * result.
 */
#include "TavoloProducer/authoring/controller/TPAuthoringRunSupport.hpp"

#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "appkit/Color.hpp"
#include "ci/Color.hpp"
#include "fnd/Array.hpp"

#include <cmath>

namespace tpcontroller {

// Defined here because the header only forward-declares the controller.
CleanupOnExit::~CleanupOnExit() { mController.cleanup(); }

fnd::Ref<fnd::Dictionary> resolvedOptions(
    const fnd::Ref<fnd::Dictionary>& options, const TPDocument& document)
{
    // The two sources are never merged: even an empty dictionary from the caller hides the
    // document's stored options.
    if (options)
        return options;
    return document.documentAttributeForKey(kTPDocumentAuthoringOptions).asDictionary();
}

fnd::Ref<fnd::Dictionary> mutableOptions(const fnd::Dictionary* options)
{
    if (!options)
        return fnd::Dictionary::createMutable();
    return fnd::dynamicRefCast<fnd::Dictionary>(options->mutableCopy());
}

fnd::String resolveRunStyle(fnd::Dictionary& work)
{
    const fnd::Value given = work.objectForKey(fnd::Value(kTPAuthoringStyleID));
    if (given.isString()) {
        // If the catalogue gives no list of styles, the given style counts as unknown and
        // "Classic" is used.
        auto known = TPStyleManager::sharedManager()->allStyleIDs();
        if (known && known->containsObject(given))
            return given.stringValue();
    }
    const fnd::String classic("Classic");
    // Written back so that later steps reading the style from `work` get the same one as the
    // caller of this function.
    work.setObject(fnd::Value(classic), fnd::Value(kTPAuthoringStyleID));
    return classic;
}

// The sign does not matter: 59.5 against 60 seconds fits, while 59 against 60 differs by exactly 1
// and does not.
bool showFitsAudio(double videoDuration, double audioDuration)
{
    const double difference = videoDuration - audioDuration;
    // Truncation toward zero gives 0 exactly for the open interval (-1, 1);
    // comparing first keeps a huge difference from overflowing the integer.
    return std::isfinite(difference) && std::fabs(difference) < 1.0;
}

std::optional<TCColor> modelColor(const appkit::Color* color)
{
    if (!color)
        return std::nullopt;
    // The conversion can fail for a colour without an RGB form, which then counts as no colour.
    auto rgb = color->colorUsingSpace(appkit::Color::Space::CalibratedRGB);
    if (!rgb)
        return std::nullopt;
    return TCColor { rgb->redComponent(), rgb->greenComponent(), rgb->blueComponent(),
        rgb->alphaComponent() };
}

fnd::Ref<appkit::Color> colorFromText(const fnd::Value& text)
{
    if (!text.isString())
        return nullptr;
    auto color = ci::Color::colorWithString(text.stringValue().utf8());
    if (!color)
        return nullptr;
    return appkit::Color::colorWithCalibratedRed(
        color->red(), color->green(), color->blue(), color->alpha());
}

int64_t titleLayerIndex(const fnd::String& styleID, const fnd::Dictionary* layout)
{
    fnd::String layer("background");
    if (layout)
        if (const fnd::Value named = layout->objectForKey(fnd::Value("layer"));
            named.isString() && !named.stringValue().isEmpty())
            layer = named.stringValue();
    // Each step of the chain accepts a null from the one before, so an unknown style, a missing
    // layout or a missing entry all end at index 0.
    auto style = TPStyleManager::sharedManager()->descriptionForStyleID(styleID);
    auto entries = style ? style->objectForKey(fnd::Value("layout")).asDictionary() : nullptr;
    auto entry = entries ? entries->objectForKey(fnd::Value(layer)).asDictionary() : nullptr;
    const fnd::Value z = entry ? entry->objectForKey(fnd::Value("zIndex")) : fnd::Value();
    return z.isNumber() ? z.integerValue() : 0;
}

fnd::Ref<TPEffect> titleEffectInLayer(const TPLayer& layer, const fnd::Dictionary* layout)
{
    if (layer.effectContainers().empty())
        return nullptr;
    const auto& container = layer.effectContainers().front();
    // A background effect takes slot 0 and moves the title to slot 1. If the container then holds
    // only one effect, the bounds check below gives null.
    const size_t index
        = layout && layout->objectForKey(fnd::Value("backgroundEffect")).hasValue() ? 1 : 0;
    if (!container || index >= container->countOfEffects())
        return nullptr;
    return container->effects()[index];
}

fnd::Ref<TPEffect> titleEffectOfDocument(const TPDocument& document, const fnd::String& styleID)
{
    auto layout = TPStyleManager::sharedManager()->titleEffectLayoutForStyleID(styleID);
    const int64_t index = titleLayerIndex(styleID, layout.get());
    // The index comes from the style's data and need not match this document: with 3 layers, a
    // zIndex of 3 is already out of range.
    if (index < 0 || index >= document.countOfLayers())
        return nullptr;
    return titleEffectInLayer(*document.objectInLayersAtIndex(index), layout.get());
}

} // namespace tpcontroller
