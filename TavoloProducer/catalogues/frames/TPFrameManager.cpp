/*
 * Builds a table of frame descriptions and a table of category names from the library roots, then
 * answers lookups by frame, category and preset. The constructor reads the list file, the bundles
 * and the category names of one root before going on to the next, so what is read last replaces
 * what was there. Lookups of a single frame start at descriptionForFrameID and turn a missing
 * frame into null, nil or the ID itself, depending on the method. Category queries combine both
 * tables where names are involved. One shared instance is kept in a holder, and create makes
 * independent ones.
 */
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/common/TPBundleEntry.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(TPFrameManager)

using namespace tpcatalogue;

namespace {

// Gives the three static methods one common holder, constructed on first use with the thread
// safety the language guarantees for local statics.
TPSharedCatalogue<TPFrameManager>& sharedFrames()
{
    static TPSharedCatalogue<TPFrameManager> shared;
    return shared;
}

} // namespace

fnd::Ref<TPFrameManager> TPFrameManager::sharedManager() { return sharedFrames().shared(); }
void TPFrameManager::releaseSharedManager() { sharedFrames().release(); }
fnd::Ref<TPFrameManager> TPFrameManager::loadFrameManagerWithPaths(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return sharedFrames().load(roots);
}

fnd::Ref<TPFrameManager> TPFrameManager::create(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return fnd::Ref<TPFrameManager>::adopt(new TPFrameManager(libraryRoots(roots)));
}

TPFrameManager::TPFrameManager(const std::vector<fnd::String>& roots)
    : frames_(fnd::Dictionary::createMutable())
    , categoryNames_(fnd::Dictionary::createMutable())
{
    for (const auto& root : roots) {
        TCEffectLibrary::readListFile(root, "FrameDescriptions.plist", "Frames",
            [&](const fnd::String& id, const fnd::Ref<fnd::Dictionary>& entry,
                const fnd::String& compositionPath) {
                // Written into the entry before it is stored, replacing a "patchPath" the list
                // file may have given. Unlike the filter catalogue, this one keeps the composition
                // path of list entries.
                entry->setObject(compositionPath, fnd::String("patchPath"));
                frames_->setObject(fnd::Value(fnd::Ref<fnd::Object>(entry)), id);
            });
        TCEffectLibrary::readBundles(
            root, TCEffectLibrary::kFrames, [&](const TCEffectLibraryBundle& bundle) {
                // Null means the bundle gives no usable entry. It is skipped, and a list entry
                // with the same identifier stays in force.
                auto description = compositionBundleEntry(bundle);
                if (!description)
                    return;
                frames_->setObject(
                    fnd::Value(fnd::Ref<fnd::Object>(description)), bundle.identifier);
            });
        // Names accumulate over the roots, a later root replacing the name of a category it
        // repeats. Pairs in which either side is not a string are dropped, so categoryNames_ holds
        // strings alone.
        if (auto names
            = TCEffectLibrary::readDictionaryFile(root, "LocalizedFrameCategories.plist"))
            for (const auto& entry : *names)
                if (entry.key.isString() && entry.value.isString())
                    categoryNames_->setObject(entry.value, entry.key);
    }
}

fnd::Ref<fnd::Dictionary> TPFrameManager::descriptionForFrameID(const fnd::String& frameID) const
{
    return frames_->objectForKey(frameID).asDictionary();
}

fnd::Ref<fnd::Array> TPFrameManager::allFrameIDs() const { return stringKeys(frames_.get()); }

fnd::Value TPFrameManager::versionOfFrameID(const fnd::String& frameID) const
{
    auto description = descriptionForFrameID(frameID);
    // Nil stands both for an unknown frame and for one without a version.
    return description ? description->objectForKey(fnd::String("version")) : fnd::Value();
}

fnd::String TPFrameManager::localizedFrameNameForFrameID(const fnd::String& frameID) const
{
    auto name = stringEntry(descriptionForFrameID(frameID).get(), "localizedFrameName");
    // Falls back to the ID for an unknown frame as well as for an unnamed one, so an answer does
    // not prove that the frame is held.
    return name.isEmpty() ? frameID : name;
}

fnd::Ref<TPImageReference> TPFrameManager::thumbnailForFrameID(const fnd::String& frameID) const
{
    auto path = stringEntry(descriptionForFrameID(frameID).get(), "thumbnail");
    // Null when the frame is unknown or has no thumbnail path; otherwise a reference is requested
    // anew at each call.
    return path.isEmpty() ? nullptr : TPImageReference::create(path);
}

fnd::Ref<fnd::Array> TPFrameManager::categoryIDsForFrameID(const fnd::String& frameID) const
{
    auto categories = arrayEntry(descriptionForFrameID(frameID).get(), "categories");
    // A copy, so that edits by the caller do not reach the table. An empty category list gives an
    // empty array, while an absent one gives null.
    return categories ? fnd::dynamicRefCast<fnd::Array>(categories->copy()) : nullptr;
}

fnd::Ref<fnd::Set> TPFrameManager::framesForCategoryID(const fnd::String& categoryID) const
{
    return idsInCategory(*frames_, categoryID);
}

fnd::Ref<fnd::Array> TPFrameManager::allCategoryIDs() const
{
    // The namespace must be spelled out: inside this method the plain name finds the member
    // function, which hides the helper and takes no arguments.
    return tpcatalogue::allCategoryIDs(*categoryNames_, *frames_);
}

fnd::String TPFrameManager::localizedCategoryNameFromCategoryID(const fnd::String& categoryID) const
{
    return localizedCategoryName(*categoryNames_, *frames_, categoryID);
}

fnd::Ref<fnd::Dictionary> TPFrameManager::attributesForFrameID(
    const fnd::String& frameID, const fnd::String& presetID) const
{
    auto description = descriptionForFrameID(frameID);
    // The description is dereferenced for the call, so an unknown frame has to be answered with
    // null first. The preset ID is not checked here but passed on to presets_.
    return description ? presets_.resolve(frameID, *description, presetID) : nullptr;
}

fnd::Ref<fnd::Dictionary> TPFrameManager::constraintsForFramesMatchingList(
    const fnd::Array* list, const fnd::Array* tags) const
{
    // Works on whole frame entries, where the filter catalogue calls the helper for presets.
    return constraintsForEntriesMatchingTags(*frames_, list, tags);
}

fnd::Value TPFrameManager::randomFrameFromList(
    const fnd::Dictionary* list, const fnd::Dictionary* constraints, TPRunGenerator* run) const
{
    // The draw is made from the caller's list, not from frames_, so this method does not check
    // that the drawn ID is held.
    return randomEntryAbidingWithConstraints(list, constraints, run, random_);
}
