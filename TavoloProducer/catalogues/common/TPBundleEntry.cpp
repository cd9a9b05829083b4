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

} // namespace tpcatalogue
