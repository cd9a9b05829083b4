/*
 * Builds a catalogue of transition bundles by reading each library root once in the constructor,
 * then answers queries from the two dictionaries filled there. Lookups by transition ID go through
 * descriptionForTransitionID, whose null for an unknown ID or "Random" ends up as a default or a
 * null result. Selections by category, criteria and tags instead hand the whole transitions_
 * dictionary to shared catalogue helpers. Nothing here writes to the dictionaries after
 * construction; only the preset cache and the random generator are mutable in const queries.
 */
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/common/TPBundleEntry.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Path.hpp"

FND_DEFINE_CLASS(TPTransitionManager)

const char* const kTPTransitionRandomID = "Random";
// Namespace-scope constants have internal linkage by default; the extern declarations in the
// included header make these visible to other units. Of the control keys, only this one is read
// here, by controlForAttribute.
const char* const kTPTransitionUIControlAttributeKey = "attributeKey";
const char* const kTPTransitionUIControlItemsKey = "controlItems";
const char* const kTPTransitionUIControlDirectionItemsKey = "directionControlItems";
const char* const kTPTransitionUIControlTitleKey = "controlTitle";
const char* const kTPTransitionUIControlTypeKey = "controlType";
const char* const kTPTransitionUIControlSliderType = "sliderType";
const char* const kTPTransitionUIControlTextPopUpType = "textPopUpType";
const char* const kTPTransitionUIControlImagePopUpType = "imagePopUpType";
const char* const kTPTransitionUIControlCheckBoxType = "checkBoxType";
const char* const kTPTransitionUIControlDirectionType = "directionType";
const char* const kTPTransitionUIControlColorWellType = "colorType";
const char* const kTPTransitionUIControlImageParameterKey = "parameterImageKey";
const char* const kTPTransitionUIControlTitleParameterKey = "parameterTitleKey";
const char* const kTPTransitionUIControlValueParameterKey = "parameterValueKey";
const char* const kTPTransitionUIControlMaxParameterKey = "parameterMaxKey";
const char* const kTPTransitionUIControlMinParameterKey = "parameterMinKey";
const char* const kTPTransitionUIControlIsEnabledKey = "controlIsEnabledKey";
const char* const kTPTransitionUIControlDirectionUpKey = "upControlKey";
const char* const kTPTransitionUIControlDirectionDownKey = "downControlKey";
const char* const kTPTransitionUIControlDirectionLeftKey = "leftControlKey";
const char* const kTPTransitionUIControlDirectionRightKey = "rightControlKey";
const char* const kTPTransitionUIControlAllowsFloatParameterKey = "parameterAllowsFloat";

using namespace tpcatalogue;

namespace {

// A function-local static is built on first use and its initialisation is thread-safe, so the
// three static entry points share one holder without depending on start-up order.
TPSharedCatalogue<TPTransitionManager>& sharedTransitions()
{
    static TPSharedCatalogue<TPTransitionManager> shared;
    return shared;
}

constexpr std::string_view kFilterTransitionPrefix = "TRCIFilterTransition";

} // namespace

fnd::Ref<TPTransitionManager> TPTransitionManager::sharedManager()
{
    return sharedTransitions().shared();
}
void TPTransitionManager::releaseSharedManager() { sharedTransitions().release(); }
fnd::Ref<TPTransitionManager> TPTransitionManager::loadTransitionManagerWithPaths(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return sharedTransitions().load(roots);
}

fnd::Ref<TPTransitionManager> TPTransitionManager::create(
    const std::optional<std::vector<fnd::String>>& roots)
{
    // adopt takes over the reference that new produces. The result is independent of the shared
    // holder, so releasing the shared manager does not affect it.
    return fnd::Ref<TPTransitionManager>::adopt(new TPTransitionManager(libraryRoots(roots)));
}

TPTransitionManager::TPTransitionManager(const std::vector<fnd::String>& roots)
    : transitions_(fnd::Dictionary::createMutable())
    , categoryNames_(fnd::Dictionary::createMutable())
{
    // Roots are read in order into the same dictionaries, so an entry from a later root replaces
    // an earlier one with the same key.
    for (const auto& root : roots) {
        // A root without a readable category file still contributes its bundles, since only the
        // name loop depends on this result.
        if (auto names
            = TCEffectLibrary::readDictionaryFile(root, "LocalizedTransitionCategories.plist"))
            for (const auto& entry : *names)
                if (entry.key.isString() && entry.value.isString())
                    categoryNames_->setObject(entry.value, entry.key);
        TCEffectLibrary::readBundles(
            root, TCEffectLibrary::kTransitions, [&](const TCEffectLibraryBundle& bundle) {
                auto description = compositionBundleEntry(bundle);
                // A bundle that yields no description is left out of the catalogue; the others are
                // still read.
                if (!description)
                    return;
                // Stored inside the description because the bundle itself is not kept;
                // imageResourceForTransitionID reads this key later to locate files.
                description->setObject(resourcePath(bundle), fnd::String("resourcePath"));
                transitions_->setObject(
                    fnd::Value(fnd::Ref<fnd::Object>(description)), bundle.identifier);
            });
    }
}

fnd::Ref<fnd::Dictionary> TPTransitionManager::descriptionForTransitionID(
    const fnd::String& transitionID) const
{
    // The reserved ID is refused before the lookup, so even a bundle that used it as its
    // identifier could not supply values through this method.
    if (transitionID == kTPTransitionRandomID)
        return nullptr;
    return transitions_->objectForKey(transitionID).asDictionary();
}

fnd::Ref<fnd::Array> TPTransitionManager::allTransitionIDs() const
{
    return stringKeys(transitions_.get());
}

fnd::Value TPTransitionManager::versionOfTransitionID(const fnd::String& transitionID) const
{
    auto description = descriptionForTransitionID(transitionID);
    // An unknown ID gives an empty value, as does a description with no version.
    return description ? description->objectForKey(fnd::String("version")) : fnd::Value();
}

fnd::Ref<fnd::Array> TPTransitionManager::presetsForTransitionID(
    const fnd::String& transitionID) const
{
    // Presets are stored as a dictionary whose string keys are the preset IDs. Null means there is
    // no such dictionary, which differs from an empty list.
    auto presets = dictionaryEntry(descriptionForTransitionID(transitionID).get(), "presets");
    return presets ? stringKeys(presets.get()) : nullptr;
}

fnd::Ref<fnd::Dictionary> TPTransitionManager::attributesForTransitionID(
    const fnd::String& transitionID, const fnd::String& presetID) const
{
    // "Random" gets a new empty dictionary, whereas an unknown ID gets null, so callers can tell
    // the two apart.
    if (transitionID == kTPTransitionRandomID)
        return fnd::Dictionary::createMutable();
    auto description = descriptionForTransitionID(transitionID);
    return description ? presets_.resolve(transitionID, *description, presetID) : nullptr;
}

double TPTransitionManager::defaultDurationForTransitionID(const fnd::String& transitionID) const
{
    // "Random" has no description and so takes the fallback of 1, as does a transition with no
    // duration entry.
    return numberEntry(descriptionForTransitionID(transitionID).get(), "duration", 1);
}

double TPTransitionManager::beatStrengthForTransitionID(const fnd::String& transitionID) const
{
    // The fallback 0.375 is 3/8, which a 32-bit float holds exactly, so rounding to single
    // precision leaves it unchanged.
    return singlePrecision(
        numberEntry(descriptionForTransitionID(transitionID).get(), "beatStrength", 0.375));
}

double TPTransitionManager::bestBeatTimeForTransitionID(const fnd::String& transitionID) const
{
    // The fallback of -1 marks a missing entry; a bundle that stores -1 itself cannot be told
    // apart from one that stores nothing.
    return singlePrecision(
        numberEntry(descriptionForTransitionID(transitionID).get(), "bestBeatTime", -1));
}

fnd::Ref<fnd::Array> TPTransitionManager::categoryIDsForTransitionID(
    const fnd::String& transitionID) const
{
    auto categories = arrayEntry(descriptionForTransitionID(transitionID).get(), "categories");
    // The caller gets a copy so that editing the returned array does not alter the catalogue's
    // own, which other threads may be reading.
    return categories ? fnd::dynamicRefCast<fnd::Array>(categories->copy()) : nullptr;
}

fnd::Ref<fnd::Set> TPTransitionManager::transitionsForCategoryID(
    const fnd::String& categoryID) const
{
    return idsInCategory(*transitions_, categoryID);
}

fnd::Ref<fnd::Array> TPTransitionManager::allCategoryIDs() const
{
    // The qualification is required: inside the class, the unqualified name would find this member
    // function and hide the helper taking two dictionaries.
    return tpcatalogue::allCategoryIDs(*categoryNames_, *transitions_);
}

fnd::String TPTransitionManager::localizedCategoryNameFromCategoryID(
    const fnd::String& categoryID) const
{
    return localizedCategoryName(*categoryNames_, *transitions_, categoryID);
}

fnd::String TPTransitionManager::localizedTransitionNameForTransitionID(
    const fnd::String& transitionID) const
{
    // Tries the bundle's own name first, then the ID without the filter prefix, then the whole ID.
    // With no stored name, "TRCIFilterTransitionSwap" gives "Swap", while "Swap" is returned as it
    // is.
    auto name
        = stringEntry(descriptionForTransitionID(transitionID).get(), "localizedTransitionName");
    if (!name.isEmpty())
        return name;
    auto id = transitionID.utf8();
    if (id.starts_with(kFilterTransitionPrefix))
        return fnd::String(id.substr(kFilterTransitionPrefix.size()));
    return transitionID;
}

fnd::String TPTransitionManager::localizedTransitionNameForTransitionID(
    const fnd::String& transitionID, const fnd::String& presetID) const
{
    // The preset ID becomes part of the key: preset "Left" is looked up as "localizedPresetIDLeft"
    // in the transition's description.
    auto key = fnd::String::format("localizedPresetID%@", presetID);
    auto name = stringEntry(descriptionForTransitionID(transitionID).get(), key.utf8());
    if (!name.isEmpty())
        return name;
    // Without a preset name the result is derived from the transition ID alone; neither the preset
    // ID nor the localizedTransitionName entry is used.
    auto id = transitionID.utf8();
    if (id.starts_with(kFilterTransitionPrefix))
        return fnd::String(id.substr(kFilterTransitionPrefix.size()));
    return transitionID;
}

fnd::String TPTransitionManager::localizedSettingsUITitleForTitleKey(
    const fnd::String& titleKey, const fnd::String& transitionID) const
{
    auto titles
        = dictionaryEntry(descriptionForTransitionID(transitionID).get(), "localizedSettingsUI");
    auto title = stringEntry(titles.get(), titleKey.utf8());
    // A missing title falls back to the key, so the settings UI has text to show unless the key
    // itself is empty.
    return title.isEmpty() ? titleKey : title;
}

fnd::Ref<fnd::Array> TPTransitionManager::settingsUIControlDescriptionsForTransition(
    const fnd::String& transitionID) const
{
    auto controls = arrayEntry(descriptionForTransitionID(transitionID).get(), "settingsUI");
    return controls ? fnd::dynamicRefCast<fnd::Array>(controls->copy()) : nullptr;
}

fnd::Ref<fnd::Dictionary> TPTransitionManager::controlForAttribute(
    const fnd::String& attributeKey, const fnd::String& transitionID) const
{
    auto controls = arrayEntry(descriptionForTransitionID(transitionID).get(), "settingsUI");
    // The first matching control wins. A null array ends the loop at once, and items that are not
    // dictionaries are skipped.
    for (size_t i = 0; controls && i < controls->count(); ++i) {
        auto control = (*controls)[i].asDictionary();
        if (control
            && control->objectForKey(fnd::String(kTPTransitionUIControlAttributeKey))
                == fnd::Value(attributeKey))
            return control;
    }
    return nullptr;
}

fnd::Ref<TPImageReference> TPTransitionManager::imageResourceForTransitionID(
    const fnd::String& transitionID, const fnd::String& fileName) const
{
    auto resources = stringEntry(descriptionForTransitionID(transitionID).get(), "resourcePath");
    // The caller's file name is checked before it is joined to the bundle's resource path. An
    // unknown ID or a rejected name gives null, and whether the file exists is not tested here.
    if (resources.isEmpty() || !TCEffectLibrary::isSafeLibraryName(fileName))
        return nullptr;
    return TPImageReference::create(fnd::path::appendingPathComponent(resources, fileName));
}

fnd::Ref<fnd::Array> TPTransitionManager::transitionPresetsMatchingCriteria(
    const fnd::Dictionary& criteria) const
{
    return presetsMatchingCriteria(*transitions_, criteria);
}

fnd::Ref<fnd::Dictionary> TPTransitionManager::constraintsForTransitionPresetsMatchingList(
    const fnd::Array* list, const fnd::Array* tags) const
{
    return constraintsForPresetsMatchingTags(*transitions_, list, tags);
}

fnd::Value TPTransitionManager::randomTransitionPresetFromList(
    const fnd::Dictionary* list, const fnd::Dictionary* constraints, TPRunGenerator* run) const
{
    // run may be null, so the catalogue's own generator is passed along with it; random_ is
    // mutable because this method is const.
    return randomEntryAbidingWithConstraints(list, constraints, run, random_);
}
