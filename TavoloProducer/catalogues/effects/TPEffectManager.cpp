/*
 * Answers questions about effects from descriptions gathered out of library roots. The constructor
 * fills the effect and category dictionaries root by root, and the query methods then read them
 * without changing them. Most queries fetch a description by ID and read one entry with a typed
 * reader, so an unknown effect gives null, nil or a default rather than an error. Attributes go
 * through the preset cache, which is keyed by effect ID and therefore relies on descriptions
 * staying as loaded.
 */
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/common/TPBundleEntry.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectFonts.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

FND_DEFINE_CLASS(TPEffectManager)

const char* const kTPEffectUIControlAttributeKey = "attributeKey";
const char* const kTPEffectUIControlItemsKey = "controlItems";
const char* const kTPEffectUIControlTitleKey = "controlTitle";
const char* const kTPEffectUIControlTypeKey = "controlType";
const char* const kTPEffectUIControlSliderType = "sliderType";
const char* const kTPEffectUIControlTextPopUpType = "textPopUpType";
const char* const kTPEffectUIControlImagePopUpType = "imagePopUpType";
const char* const kTPEffectUIControlCheckBoxType = "checkBoxType";
const char* const kTPEffectUIControlImageParameterKey = "parameterImageKey";
const char* const kTPEffectUIControlTitleParameterKey = "parameterTitleKey";
const char* const kTPEffectUIControlValueParameterKey = "parameterValueKey";
const char* const kTPEffectUIControlMaxParameterKey = "parameterMaxKey";
const char* const kTPEffectUIControlMinParameterKey = "parameterMinKey";
const char* const kTPEffectUIControlAllowsFloatParameterKey = "parameterAllowsFloat";

using namespace tpcatalogue;

namespace {

// The local static is built at the first call, so using the shared catalogue does not depend on
// the order in which globals are initialised.
TPSharedCatalogue<TPEffectManager>& sharedEffects()
{
    static TPSharedCatalogue<TPEffectManager> shared;
    return shared;
}

// Gives callers an array other than the one held in the description; null stays null, so "no such
// entry" remains distinct from an empty list.
fnd::Ref<fnd::Array> copyOfArray(const fnd::Ref<fnd::Array>& array)
{
    return array ? fnd::dynamicRefCast<fnd::Array>(array->copy()) : nullptr;
}

} // namespace

fnd::Ref<TPEffectManager> TPEffectManager::sharedManager() { return sharedEffects().shared(); }
void TPEffectManager::releaseSharedManager() { sharedEffects().release(); }
fnd::Ref<TPEffectManager> TPEffectManager::loadEffectManagerWithPaths(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return sharedEffects().load(roots);
}

// Makes a manager apart from the shared one; libraryRoots turns the optional list into the roots
// to load.
fnd::Ref<TPEffectManager> TPEffectManager::create(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return fnd::Ref<TPEffectManager>::adopt(new TPEffectManager(libraryRoots(roots)));
}

// Order matters: a later root's effect or category name replaces an earlier one stored under the
// same ID.
TPEffectManager::TPEffectManager(const std::vector<fnd::String>& roots)
    : effects_(fnd::Dictionary::createMutable())
    , categoryNames_(fnd::Dictionary::createMutable())
{
    for (const auto& root : roots)
        loadRoot(root);
}

// Reads the list file before the bundles, so a bundle replaces a listed effect with the same ID.
// Fonts come last because the bundle pass collects the required names.
void TPEffectManager::loadRoot(const fnd::String& root)
{
    TCEffectLibrary::readListFile(root, "EffectDescriptions.plist", "Effects",
        [&](const fnd::String& id, const fnd::Ref<fnd::Dictionary>& entry,
            const fnd::String& compositionPath) {
            // The path is added to a mutable copy, which leaves the entry handed over by the
            // reader as it was.
            auto description = fnd::dynamicRefCast<fnd::Dictionary>(entry->mutableCopy());
            description->setObject(compositionPath, fnd::String("patchPath"));
            effects_->setObject(fnd::Value(fnd::Ref<fnd::Object>(description)), id);
        });
    std::vector<fnd::String> requiredFonts;
    TCEffectLibrary::readBundles(
        root, TCEffectLibrary::kEffects, [&](const TCEffectLibraryBundle& bundle) {
            // A bundle that yields no entry is skipped, and its fonts are not asked for.
            auto description = compositionBundleEntry(bundle);
            if (!description)
                return;
            description->setObject(resourcePath(bundle), fnd::String("resourcePath"));
            if (auto fonts = arrayEntry(description.get(), "Fonts"))
                for (size_t i = 0; i < fonts->count(); ++i)
                    if ((*fonts)[i].isString())
                        requiredFonts.push_back((*fonts)[i].asString());
            effects_->setObject(fnd::Value(fnd::Ref<fnd::Object>(description)), bundle.identifier);
        });
    if (auto names = TCEffectLibrary::readDictionaryFile(root, "LocalizedEffectCategories.plist"))
        for (const auto& entry : *names)
            if (entry.key.isString() && entry.value.isString())
                categoryNames_->setObject(entry.value, entry.key);
    tpeffects::activateFontsAndReportMissing(root, requiredFonts);
}

// The ID is looked up exactly as given, so a combined "id/preset" finds something only if stored
// under that whole text. Methods that accept combined IDs cut them first or retry.
fnd::Ref<fnd::Dictionary> TPEffectManager::descriptionForEffectID(const fnd::String& effectID) const
{
    return effects_->objectForKey(effectID).asDictionary();
}

fnd::Ref<fnd::Array> TPEffectManager::allEffectIDs() const { return stringKeys(effects_.get()); }

fnd::Value TPEffectManager::versionOfEffectID(const fnd::String& effectID) const
{
    auto description = descriptionForEffectID(effectID);
    return description ? description->objectForKey(fnd::String("version")) : fnd::Value();
}

// An "imageInputInfo" list decides by its length, even when empty; "numberOfImages" is read only
// without one, with -1 standing for an arbitrary number. When that gives 0 for an ID such as
// "Fade/Slow", the count of "Fade" is used. The shortened ID has no slash, so the call repeats at
// most once.
uint64_t TPEffectManager::numOfImagesForEffectID(const fnd::String& effectID) const
{
    auto description = descriptionForEffectID(effectID);
    uint64_t count = 0;
    if (auto info = arrayEntry(description.get(), "imageInputInfo"))
        count = info->count();
    else if (description) {
        auto number = description->objectForKey(fnd::String("numberOfImages"));
        if (number.isNumber() && number.doubleValue() == -1)
            count = kAnyNumberOfImages;
        else if (number.isNumber() && number.doubleValue() > 0)
            count = number.unsignedIntegerValue();
    }
    if (count == 0 && effectID.utf8().find('/') != std::string_view::npos)
        return numOfImagesForEffectID(idOfCombinedID(effectID));
    return count;
}

fnd::Ref<fnd::Set> TPEffectManager::effectsWithNumOfImages(uint64_t count) const
{
    auto result = fnd::Set::createMutable();
    for (const auto& entry : *effects_) {
        const uint64_t images = numOfImagesForEffectID(entry.key.asString());
        // An effect that takes an arbitrary number matches from one image upwards; a count of 0
        // finds effects without images.
        if (images == count || (images == kAnyNumberOfImages && count >= 1))
            result->addObject(entry.key);
    }
    return result;
}

// integerEntry also reads texts, so a stored "2" counts as 2; a missing entry or an unknown effect
// gives 0.
int64_t TPEffectManager::numOfTextsForEffectID(const fnd::String& effectID) const
{
    return integerEntry(descriptionForEffectID(effectID).get(), "numberOfTexts", 0);
}

fnd::Ref<fnd::Array> TPEffectManager::imageInputInfoForEffectID(const fnd::String& effectID) const
{
    return copyOfArray(arrayEntry(descriptionForEffectID(effectID).get(), "imageInputInfo"));
}

// Null means that the effect is unknown or has no "presets" dictionary; an effect whose dictionary
// is empty does not give null.
fnd::Ref<fnd::Array> TPEffectManager::presetIDsForEffectID(const fnd::String& effectID) const
{
    auto presets = dictionaryEntry(descriptionForEffectID(effectID).get(), "presets");
    return presets ? stringKeys(presets.get()) : nullptr;
}

// A preset's own list replaces the effect's list as a whole. An empty or unknown preset ID, or a
// preset without the list, leads to the effect's settings.
fnd::Ref<fnd::Array> TPEffectManager::slideSettingsForEffectID(
    const fnd::String& effectID, const fnd::String& presetID) const
{
    auto description = descriptionForEffectID(effectID);
    if (!description)
        return nullptr;
    if (!presetID.isEmpty()) {
        auto preset
            = dictionaryEntry(dictionaryEntry(description.get(), "presets").get(), presetID.utf8());
        if (auto settings = arrayEntry(preset.get(), "slideSettings"))
            return copyOfArray(settings);
    }
    return copyOfArray(arrayEntry(description.get(), "slideSettings"));
}

// Makes a reference without touching the file, so a thumbnail path that leads nowhere shows up
// when the image is asked for, not here.
fnd::Ref<TPImageReference> TPEffectManager::thumbnailForEffectID(const fnd::String& effectID) const
{
    auto path = stringEntry(descriptionForEffectID(effectID).get(), "thumbnail");
    return path.isEmpty() ? nullptr : TPImageReference::create(path);
}

fnd::Ref<TPImageReference> TPEffectManager::imageResourceForEffectID(
    const fnd::String& effectID, const fnd::String& fileName) const
{
    auto resources = stringEntry(descriptionForEffectID(effectID).get(), "resourcePath");
    // loadRoot sets "resourcePath" for effects from bundles; without one there is no folder to
    // look in. The file name is checked before it is joined to the folder, and a refused name
    // gives null.
    if (resources.isEmpty() || !TCEffectLibrary::isSafeLibraryName(fileName))
        return nullptr;
    return TPImageReference::create(fnd::path::appendingPathComponent(resources, fileName));
}

// Falls back to the ID, so an effect that is unknown or has no localized name is still shown as
// something recognisable.
fnd::String TPEffectManager::localizedEffectNameForEffectID(const fnd::String& effectID) const
{
    auto name = stringEntry(descriptionForEffectID(effectID).get(), "localizedEffectName");
    return name.isEmpty() ? effectID : name;
}

// Hands out the array held in the description, not a copy, so callers must treat it as read-only.
fnd::Ref<fnd::Array> TPEffectManager::categoryIDsForEffectID(const fnd::String& effectID) const
{
    return arrayEntry(descriptionForEffectID(effectID).get(), "categories");
}

fnd::Ref<fnd::Set> TPEffectManager::effectIDsForCategoryID(const fnd::String& categoryID) const
{
    return idsInCategory(*effects_, categoryID);
}

fnd::Ref<fnd::Array> TPEffectManager::allCategoryIDs() const
{
    // The qualifier is needed: inside the class the plain name finds this method, which hides the
    // namespace's function.
    return tpcatalogue::allCategoryIDs(*categoryNames_, *effects_);
}

fnd::String TPEffectManager::localizedCategoryNameFromCategoryID(
    const fnd::String& categoryID) const
{
    return localizedCategoryName(*categoryNames_, *effects_, categoryID);
}

fnd::Ref<fnd::Array> TPEffectManager::settingsUIControlDescriptionsForEffect(
    const fnd::String& effectID) const
{
    return arrayEntry(descriptionForEffectID(effectID).get(), "settingsUI");
}

// Returns a copy of the first control whose attribute key equals the given one; later duplicates
// are not reached, and list items that are not dictionaries are passed over.
fnd::Ref<fnd::Dictionary> TPEffectManager::controlForAttribute(
    const fnd::String& attributeKey, const fnd::String& effectID) const
{
    auto controls = settingsUIControlDescriptionsForEffect(effectID);
    for (size_t i = 0; controls && i < controls->count(); ++i) {
        auto control = (*controls)[i].asDictionary();
        if (control
            && control->objectForKey(fnd::String(kTPEffectUIControlAttributeKey))
                == fnd::Value(attributeKey))
            return fnd::dynamicRefCast<fnd::Dictionary>(control->copy());
    }
    return nullptr;
}

// An untranslated title comes back as its key, as does one of an unknown effect.
fnd::String TPEffectManager::localizedSettingsUITitleForTitleKey(
    const fnd::String& titleKey, const fnd::String& effectID) const
{
    auto titles = dictionaryEntry(descriptionForEffectID(effectID).get(), "localizedSettingsUI");
    auto title = stringEntry(titles.get(), titleKey.utf8());
    return title.isEmpty() ? titleKey : title;
}

// An unknown effect gives null, while an unknown preset does not: resolve turns to "Default" and
// always answers a dictionary.
fnd::Ref<fnd::Dictionary> TPEffectManager::attributesForEffectID(
    const fnd::String& effectID, const fnd::String& presetID) const
{
    auto description = descriptionForEffectID(effectID);
    if (!description)
        return nullptr;
    return presets_.resolve(effectID, *description, presetID);
}

double TPEffectManager::defaultPhaseInDurationForEffectID(const fnd::String& effectID) const
{
    return numberEntry(descriptionForEffectID(effectID).get(), "phaseInDuration", 0);
}

double TPEffectManager::defaultPhaseOutDurationForEffectID(const fnd::String& effectID) const
{
    return numberEntry(descriptionForEffectID(effectID).get(), "phaseOutDuration", 0);
}

// A duration of 0 means "not given", so a missing entry and a stored 0 both become 3 seconds.
double TPEffectManager::defaultMainDurationForEffectID(const fnd::String& effectID) const
{
    double main = numberEntry(descriptionForEffectID(effectID).get(), "mainDuration", 0);
    return main == 0 ? 3 : main;
}

// Cuts a combined ID once, so that all three parts are read from the same plain effect. A phase-in
// of 1, no main duration and a phase-out of 0.5 give 1 + 3 + 0.5 = 4.5.
double TPEffectManager::defaultFullDurationForEffectID(const fnd::String& effectID) const
{
    auto id = idOfCombinedID(effectID);
    return defaultPhaseInDurationForEffectID(id) + defaultMainDurationForEffectID(id)
        + defaultPhaseOutDurationForEffectID(id);
}

double TPEffectManager::minimumEffectDurationForEffectID(const fnd::String& effectID) const
{
    // The minimum is read from the plain effect, so a preset in a combined ID has no influence on
    // it.
    return numberEntry(
        descriptionForEffectID(idOfCombinedID(effectID)).get(), "minimumEffectDuration", 0);
}

// The resolved attributes come first, so a "posterTime" from the preset or from an attribute's
// default wins over the effect's own. An unknown effect has no attributes and goes on to the
// general rule.
double TPEffectManager::defaultPosterFrameTimeForEffectID(
    const fnd::String& effectID, const fnd::String& presetID) const
{
    auto attributes = attributesForEffectID(effectID, presetID);
    if (hasNumberEntry(attributes.get(), "posterTime"))
        return numberEntry(attributes.get(), "posterTime", 0);
    return defaultPosterFrameTimeForEffect(effectID);
}

// A stored "posterTime" is used even when it is 0, which is why its presence is tested apart from
// its value. Otherwise the poster is taken at the end of the main phase: a phase-in of 1 and no
// main duration give 1 + 3 = 4.
double TPEffectManager::defaultPosterFrameTimeForEffect(const fnd::String& effectID) const
{
    auto description = descriptionForEffectID(effectID);
    if (hasNumberEntry(description.get(), "posterTime"))
        return numberEntry(description.get(), "posterTime", 0);
    double main = defaultMainDurationForEffectID(effectID);
    double sum = defaultPhaseInDurationForEffectID(effectID) + main;
    return sum == 0 ? main / 2 : sum;
}

// The index counts the drop zones in "imageInputInfo". An unknown effect, an index past the list
// and a zone that is not a dictionary all give nil.
fnd::Value TPEffectManager::showTimeScriptForEffectID(
    const fnd::String& effectID, size_t slideIndex) const
{
    auto info = arrayEntry(descriptionForEffectID(effectID).get(), "imageInputInfo");
    if (!info || slideIndex >= info->count())
        return fnd::Value();
    auto zone = (*info)[slideIndex].asDictionary();
    return zone ? zone->objectForKey(fnd::String("showTimeScript")) : fnd::Value();
}

// Gives the entry with its stored type, so callers must check that it is a text before running it,
// as the script-based mediaAspectRatioForEffectID does.
fnd::Value TPEffectManager::sizeScriptForEffectID(const fnd::String& effectID, size_t index) const
{
    auto info = arrayEntry(descriptionForEffectID(effectID).get(), "imageInputInfo");
    if (!info || index >= info->count())
        return fnd::Value();
    auto zone = (*info)[index].asDictionary();
    return zone ? zone->objectForKey(fnd::String("sizeScript")) : fnd::Value();
}
