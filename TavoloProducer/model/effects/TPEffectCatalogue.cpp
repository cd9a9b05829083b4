/*
 * Answers questions about an effect, given its identifier, by asking the shared TPEffectManager on
 * each call, and keeps no state of its own. The two counts are checked before they are returned;
 * durations, attribute maps and default strings are passed on as the manager gives them. TPEffect
 * reads the text count and the default strings when it makes its texts.
 */
#include "TavoloProducer/model/effects/TPEffectCatalogue.hpp"

#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"

#include "fnd/Array.hpp"

#include <cmath>

namespace {

// More slots than any effect has: a damaged catalogue entry reads as none,
// rather than making an effect of billions of slides or texts.
constexpr double kSlotLimit = 1e6;

} // namespace

namespace TPEffectCatalogue {

int64_t numberOfImages(const fnd::String& effectID)
{
    auto manager = TPEffectManager::sharedManager();
    auto description = manager->descriptionForEffectID(effectID);
    if (description) {
        fnd::Value slots = description->objectForKey(fnd::Value("imageInputInfo"));
        if (auto list = slots.as<fnd::Array>())
            return static_cast<int64_t>(list->count());
        fnd::Value number = description->objectForKey(fnd::Value("numberOfImages"));
        // NaN and infinity are ruled out before the cast, which is undefined for them. A fraction
        // is cut, so 2.9 gives 2, and any negative number gives -1. Zero, or a million and more,
        // falls through to the slash test.
        if (number.isNumber() && std::isfinite(number.doubleValue())) {
            const double n = number.doubleValue();
            if (n < 0)
                return -1;
            if (n > 0 && n < kSlotLimit)
                return static_cast<int64_t>(n);
        }
    }
    // A combined identifier the catalogue does not hold counts as its effect.
    const std::string_view text = effectID.utf8();
    // For "a/b" the question is asked again for "a". The text is cut at the first slash, so the
    // shortened one has none left and the recursion ends after one step.
    if (const size_t slash = text.find('/'); slash != std::string_view::npos)
        return numberOfImages(fnd::String(text.substr(0, slash)));
    return 0;
}

int64_t numberOfTexts(const fnd::String& effectID)
{
    const int64_t n = TPEffectManager::sharedManager()->numOfTextsForEffectID(effectID);
    return n > 0 && static_cast<double>(n) < kSlotLimit ? n : 0;
}

double phaseInDuration(const fnd::String& effectID)
{
    return TPEffectManager::sharedManager()->defaultPhaseInDurationForEffectID(effectID);
}

double phaseOutDuration(const fnd::String& effectID)
{
    return TPEffectManager::sharedManager()->defaultPhaseOutDurationForEffectID(effectID);
}

double mainDuration(const fnd::String& effectID)
{
    return TPEffectManager::sharedManager()->defaultMainDurationForEffectID(effectID);
}

fnd::Ref<fnd::Dictionary> attributes(const fnd::String& effectID, const fnd::String& presetID)
{
    return TPEffectManager::sharedManager()->attributesForEffectID(effectID, presetID);
}

fnd::Ref<fnd::AttributedString> defaultString(const fnd::String& effectID, const fnd::String& presetID, size_t index)
{
    return TPEffectManager::sharedManager()->defaultStringForTextInEffectID(effectID, presetID, index);
}

} // namespace TPEffectCatalogue
