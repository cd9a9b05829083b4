/*
 * Builds the dictionary a catalogue keeps for one bundle. The description is copied and merged
 * first, and the version and thumbnail are written over it afterwards, so those two keys always
 * come from the bundle itself. compositionBundleEntry runs these steps in that order and looks up
 * the composition in between.
 */
#include "TavoloProducer/catalogues/common/TPBundleEntry.hpp"

#include "fnd/Bundle.hpp"

namespace tpcatalogue {

fnd::Value bundleVersion(const TCEffectLibraryBundle& bundle)
{
    auto opened = fnd::Bundle::bundleWithPath(bundle.bundlePath);
    if (!opened)
        return fnd::Value();
    auto version = opened->objectForInfoDictionaryKey("CFBundleVersion");
    return version;
}

fnd::Ref<fnd::Dictionary> mergedBundleDescription(const TCEffectLibraryBundle& bundle)
{
    auto entry = fnd::Dictionary::createMutable();
    entry->addEntriesFromDictionary(*bundle.description);
    // Merged second, so a localized value replaces the plain one under the same key.
    if (auto localized
        = bundle.localizedDescription->objectForKey(fnd::String("_LOCALIZABLE_")).asDictionary())
        entry->addEntriesFromDictionary(*localized);
    return entry;
}

fnd::String thumbnailPath(const TCEffectLibraryBundle& bundle)
{
    return fnd::String::format(
        "%@/Contents/Resources/%@", bundle.bundlePath, fnd::String("Icon.tiff"));
}

fnd::String resourcePath(const TCEffectLibraryBundle& bundle)
{
    return fnd::String::format("%@/Contents/Resources/", bundle.bundlePath);
}

void addVersionAndThumbnail(fnd::Dictionary& entry, const TCEffectLibraryBundle& bundle)
{
    auto version = bundleVersion(bundle);
    // The merged description may carry a "version" of its own; removing it keeps that text from
    // passing for the bundle's version.
    if (version.isNil())
        entry.removeObjectForKey(fnd::String("version"));
    else
        entry.setObject(version, fnd::String("version"));
    entry.setObject(thumbnailPath(bundle), fnd::String("thumbnail"));
}

fnd::Ref<fnd::Dictionary> compositionBundleEntry(const TCEffectLibraryBundle& bundle)
{
    auto entry = mergedBundleDescription(bundle);
    fnd::String patchPath;
    // "patchName" is read from the merged entry, so a localized one takes precedence over the
    // plain one.
    if (!TCEffectLibrary::compositionPathInBundle(bundle.bundlePath,
            entry->objectForKey(fnd::String("patchName")), bundle.identifier, &patchPath))
        return nullptr;
    addVersionAndThumbnail(*entry, bundle);
    // The lookup can succeed and still leave the path empty; the key is not written then.
    if (!patchPath.isEmpty())
        entry->setObject(patchPath, fnd::String("patchPath"));
    return entry;
}

} // namespace tpcatalogue
