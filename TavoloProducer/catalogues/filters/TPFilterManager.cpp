/*
 * Builds one table of image filter descriptions, keyed by filter ID, and answers lookups, preset
 * queries and random draws from it. The constructor does all the filling: library roots in order,
 * list file before bundles, then the platform's registered filters for names still absent. Later
 * methods just read the table. Preset queries pass through presetOf, which supplies the fallback
 * to "Default", while matching by criteria or tags is handed to the shared catalogue helpers. The
 * shared instance sits in a single holder that sharedManager, load and release all act on; create
 * bypasses it.
 */
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/common/TPBundleEntry.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "ci/FilterRegistry.hpp"
#include "fnd/ClassInfo.hpp"

#include <algorithm>

FND_DEFINE_CLASS(TPFilterManager)

using namespace tpcatalogue;

namespace {

// A function-local static is constructed on first use, and the language makes that construction
// thread-safe, so the holder does not depend on the initialization order of other globals.
TPSharedCatalogue<TPFilterManager>& sharedFilters()
{
    static TPSharedCatalogue<TPFilterManager> shared;
    return shared;
}

} // namespace

fnd::Ref<TPFilterManager> TPFilterManager::sharedManager() { return sharedFilters().shared(); }
void TPFilterManager::releaseSharedManager() { sharedFilters().release(); }
fnd::Ref<TPFilterManager> TPFilterManager::loadFilterManagerWithPaths(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return sharedFilters().load(roots);
}

fnd::Ref<TPFilterManager> TPFilterManager::create(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return fnd::Ref<TPFilterManager>::adopt(new TPFilterManager(libraryRoots(roots)));
}

TPFilterManager::TPFilterManager(const std::vector<fnd::String>& roots)
    : filters_(fnd::Dictionary::createMutable())
{
    // The order of the steps decides which description survives, because setObject replaces an
    // earlier entry of the same ID: a later root beats an earlier one, and within a root a bundle
    // beats the list file.
    for (const auto& root : roots) {
        TCEffectLibrary::readListFile(root, "FilterDescriptions.plist", fnd::String(),
            [&](const fnd::String& id, const fnd::Ref<fnd::Dictionary>& entry, const fnd::String&) {
                // The entry is stored as read. The reader's third argument is left unnamed because
                // it is not used; "patchPath" is added in the bundle branch alone.
                filters_->setObject(fnd::Value(fnd::Ref<fnd::Object>(entry)), id);
            });
        TCEffectLibrary::readBundles(
            root, TCEffectLibrary::kFilters, [&](const TCEffectLibraryBundle& bundle) {
                fnd::String patchPath;
                // Returning leaves just this callback, so the bundle is skipped and an entry
                // already held under its identifier stays in place.
                if (!TCEffectLibrary::compositionPathInBundle(bundle.bundlePath,
                        bundle.description->objectForKey(fnd::String("patchName")),
                        bundle.identifier, &patchPath))
                    return;
                // "version" from the bundle first, so that a description's own "version" replaces
                // it.
                auto entry = fnd::Dictionary::createMutable();
                auto version = bundleVersion(bundle);
                if (!version.isNil())
                    entry->setObject(version, fnd::String("version"));
                entry->addEntriesFromDictionary(*mergedBundleDescription(bundle));
                // Set after the merge, so the computed thumbnail replaces one named in the
                // description, the reverse of how "version" is treated.
                entry->setObject(thumbnailPath(bundle), fnd::String("thumbnail"));
                // The lookup can succeed with an empty path. The key is then not written, and a
                // "patchPath" from the description would remain.
                if (!patchPath.isEmpty())
                    entry->setObject(patchPath, fnd::String("patchPath"));
                filters_->setObject(fnd::Value(fnd::Ref<fnd::Object>(entry)), bundle.identifier);
            });
    }
    // Must run after all roots have been read: the containsKey test lets a library description win
    // over the bare platform entry of the same name.
    for (const auto& name : ci::filterNamesInCategories({}))
        if (!filters_->containsKey(name))
            filters_->setObject(
                fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(
                    { { fnd::String("filterName"), name }, { fnd::String("type"), 0 } }))),
                name);
}

fnd::Ref<fnd::Dictionary> TPFilterManager::descriptionForFilterID(const fnd::String& filterID) const
{
    return filters_->objectForKey(filterID).asDictionary();
}

fnd::Ref<fnd::Array> TPFilterManager::allFilterIDs() const { return stringKeys(filters_.get()); }

fnd::Value TPFilterManager::versionOfFilterID(const fnd::String& filterID) const
{
    auto description = descriptionForFilterID(filterID);
    // Nil covers two cases, a filter that is not held and a description without "version".
    return description ? description->objectForKey(fnd::String("version")) : fnd::Value();
}

fnd::Ref<fnd::Array> TPFilterManager::presetIDsForFilterID(const fnd::String& filterID) const
{
    auto presets = dictionaryEntry(descriptionForFilterID(filterID).get(), "presets");
    // Null means the filter is unknown or has no "presets" dictionary; an empty dictionary gives
    // an empty array instead.
    return presets ? stringKeys(presets.get()) : nullptr;
}

// An unknown preset ID falls back silently to "Default". For a filter with "Default" and "Soft",
// asking for "Hard" gives "Default". The result is null when that is absent too.
fnd::Ref<fnd::Dictionary> TPFilterManager::presetOf(
    const fnd::String& filterID, const fnd::String& presetID) const
{
    auto presets = dictionaryEntry(descriptionForFilterID(filterID).get(), "presets");
    auto preset = dictionaryEntry(presets.get(), presetID.utf8());
    return preset ? preset : dictionaryEntry(presets.get(), "Default");
}

fnd::Ref<fnd::Dictionary> TPFilterManager::attributesForFilterID(
    const fnd::String& filterID, const fnd::String& presetID) const
{
    auto attributes = dictionaryEntry(presetOf(filterID, presetID).get(), "attributes");
    // Copied so that a caller changing the returned dictionary does not alter the table, which is
    // read without a lock.
    return attributes ? fnd::dynamicRefCast<fnd::Dictionary>(attributes->copy()) : nullptr;
}

fnd::Ref<fnd::Array> TPFilterManager::animationsForFilterID(
    const fnd::String& filterID, const fnd::String& presetID) const
{
    auto animations = arrayEntry(presetOf(filterID, presetID).get(), "animations");
    // An empty list is answered as null, so callers have a single "no animations" case to test.
    if (!animations || animations->count() == 0)
        return nullptr;
    return fnd::dynamicRefCast<fnd::Array>(animations->copy());
}

fnd::Ref<fnd::Dictionary> TPFilterManager::filterIDsForCategoryID(
    const fnd::String& categoryID) const
{
    auto result = fnd::Dictionary::createMutable();
    // Membership comes from the platform's registry, not from the descriptions, so a filter known
    // just to the library does not appear here. Names that the table does not hold are skipped.
    for (const auto& name : ci::filterNamesInCategories({ categoryID })) {
        auto description = filters_->objectForKey(name);
        if (!description.isNil())
            result->setObject(description, name);
    }
    return result;
}

fnd::Ref<fnd::Array> TPFilterManager::filterPresetsMatchingCriteria(
    const fnd::Dictionary& criteria) const
{
    return presetsMatchingCriteria(*filters_, criteria);
}

fnd::Ref<fnd::Dictionary> TPFilterManager::constraintsForFilterPresetsMatchingList(
    const fnd::Array* list, const fnd::Array* tags) const
{
    return constraintsForPresetsMatchingTags(*filters_, list, tags);
}

fnd::Value TPFilterManager::randomFilterPresetFromList(
    const fnd::Dictionary* list, const fnd::Dictionary* constraints, TPRunGenerator* run) const
{
    return randomEntryAbidingWithConstraints(list, constraints, run, random_);
}

fnd::Value TPFilterManager::randomFilter(TPRunGenerator* run) const
{
    // Needed before the draw, since the remainder by a count of 0 is undefined.
    if (filters_->isEmpty())
        return fnd::Value();
    auto keys = filters_->allKeys();
    // The remainder brings the draw into the index range: a draw of 17 over 5 keys picks index 2.
    return (*keys)[tpDraw(run, random_) % keys->count()];
}
