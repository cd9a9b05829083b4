/*
 * Loads the effects of the given folders into one description table and answers typed questions
 * about them. The constructor does all the loading, so an instance is complete before a caller can
 * reach it. Most lookups read one key of the description and convert it, which is how a missing
 * effect and a missing key come to give the same answer. Presets take a different path, through
 * the table's completion, which may store a result.
 */
#include "TavoloRenderer/Source/descriptions/TREffectManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "fnd/Log.hpp"

#include <mutex>

#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TREffectManager)

TREffectManager::TREffectManager(const std::vector<fnd::String>& folders)
{
    // Folder order matters: a later folder replaces effects of the same identifier from an earlier
    // one, and within a folder a bundle replaces a list entry.
    for (const auto& folder : folders) {
        mEffects.addListFile(folder, "EffectDescriptions.plist", "Effects", trdescriptions::TRListEntryRule::Composition, folders);
        mEffects.addBundles(folder, TCEffectLibrary::kEffects);
    }
    // Must follow the last add, because presets loaded afterwards would have no lock and
    // attributesForEffectID would ignore them.
    mEffects.finishLoading();
    if (mEffects.isEmpty())
        fnd::log("Wendlow Slideshow: No Effects Found\n");
}

TREffectManager& TREffectManager::sharedManager()
{
    static std::once_flag once;
    static TREffectManager* shared = nullptr;
    std::call_once(once, [] { shared = new TREffectManager(TCEffectLibrary::libraryFolders()); });
    return *shared;
}

fnd::Ref<TREffectManager> TREffectManager::createWithLibraryFolders(const std::vector<fnd::String>& folders)
{
    // Reads the folders anew on each call and shares no descriptions or cached presets with
    // sharedManager().
    return fnd::Ref<TREffectManager>::adopt(new TREffectManager(folders));
}

fnd::String TREffectManager::patchPathForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "patchPath").asString();
}

fnd::String TREffectManager::sizeScriptForEffectID(const fnd::String& effectID, const fnd::String& key) const
{
    // The key is a prefix: "width" reads "widthSizeScript".
    return mEffects.value(effectID, fnd::String::format("%@SizeScript", key)).asString();
}

bool TREffectManager::hasMultiImageInputForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "hasMultiImageInput").boolValue();
}

fnd::Ref<fnd::Array> TREffectManager::imageInputInfosForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "imageInputInfo").asArray();
}

fnd::Ref<fnd::Dictionary> TREffectManager::imageProviderInfosForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "imageProviderInfo").asDictionary();
}

bool TREffectManager::supportsAccumulationForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "supportsAccumulation").boolValue();
}

bool TREffectManager::isOpaqueForEffectID(const fnd::String& effectID) const
{
    auto value = mEffects.value(effectID, "isOpaque");
    // nil is tested first because its boolValue would read as false, the opposite of the wanted
    // default.
    return value.isNil() || value.boolValue();
}

double TREffectManager::defaultPhaseInDurationForEffectID(const fnd::String& effectID) const
{
    // Returned as stored, without a range check; the other two durations work the same way.
    return mEffects.value(effectID, "phaseInDuration").doubleValue();
}

double TREffectManager::defaultMainDurationForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "mainDuration").doubleValue();
}

double TREffectManager::defaultPhaseOutDurationForEffectID(const fnd::String& effectID) const
{
    return mEffects.value(effectID, "phaseOutDuration").doubleValue();
}

fnd::Ref<fnd::Dictionary> TREffectManager::attributeDescriptionForEffectID(
    const fnd::String& effectID, const fnd::String& key) const
{
    auto attributes = mEffects.value(effectID, "attributes").asDictionary();
    // Null when the effect, its "attributes" or the key is missing, or when the entry is not a
    // dictionary.
    return attributes ? attributes->objectForKey(key).asDictionary() : nullptr;
}

fnd::Ref<fnd::Dictionary> TREffectManager::attributesForEffectID(const fnd::String& effectID, const fnd::String& presetID) const
{
    // False because an effect preset holds its values directly, with no inner "attributes". The
    // first request for a preset may wait on its lock and store the result; later ones return that
    // dictionary.
    return mEffects.completedPreset(effectID, presetID, false);
}
