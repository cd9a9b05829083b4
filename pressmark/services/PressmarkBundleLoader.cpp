// The print service list (see PressmarkBundleLoader.hpp).

#include "pressmark/services/PressmarkBundleLoader.hpp"

#include "pressmark/additions/ISSystemHelpers.hpp"
#include "pressmark/resources/PSAssetThumbnailProtocol.hpp"
#include "pressmark/resources/PSStaticResourceProtocol.hpp"

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Number.hpp"
#include "fnd/PropertyList.hpp"

using namespace fnd;

namespace {

// Each cache is made by its first call and kept for the process.
template<class Make>
const Ref<Array>& loaderArrayOnce(Ref<Array>*& slot, Make make)
{
    // The slot is set after make() has returned, so a make() that throws leaves it null and the
    // next call tries again. An empty array is kept like any other: once the resource was found
    // missing, it is not looked for again.
    if (!slot)
        slot = new Ref<Array>(make()); // lives for the process
    return *slot;
}

// A null pointer means "not built yet", which keeps that state apart from a cache that was built
// and came out empty.
Ref<Array>* gLoaderBundlePaths = nullptr;
Ref<Array>* gLoaderServices = nullptr;
Ref<Dictionary>* gLoaderServicesByTag = nullptr;
Ref<Dictionary>* gLoaderServicesByName = nullptr;
Ref<Array>* gLoaderTags = nullptr;
Ref<Array>* gLoaderTagsAsStrings = nullptr;

// Each step that fails, from the framework bundle to the "services" array, ends in an empty array
// and not in null, so loaderMakeServices can loop over the answer without a test.
Ref<Array> loaderReadServiceDictionaries()
{
    Ref<Array> dictionaries = Array::createMutable();
    Ref<Bundle> framework = ISFrameworkBundle();
    String path = framework ? framework->pathForResource("Pressmark", "plist") : String();
    if (path.isEmpty())
        return dictionaries;
    Ref<Dictionary> list = plist::readFile(path).asDictionary();
    Ref<Array> services = list ? list->objectForKey(Value("services")).asArray() : nullptr;
    if (services)
        dictionaries->addObjectsFromArray(*services);
    return dictionaries;
}

// Turns the dictionaries into services. The URL schemes are registered here because services()
// keeps the result, so a completed run is not repeated. This must be reached through services(): a
// direct call would register again and make a second set of service objects.
Ref<Array> loaderMakeServices()
{
    PSAssetThumbnailProtocol::registerAssetThumbnailProtocol();
    PSStaticResourceProtocol::registerStaticResourceProtocol();
    Ref<Array> services = Array::createMutable();
    const Ref<Array>& dictionaries = PressmarkBundleLoader::bundlePaths();
    for (size_t i = 0; i < dictionaries->count(); ++i) {
        Ref<Dictionary> dictionary = dictionaries->objectAtIndex(i).asDictionary();
        if (!dictionary) {
            fnd::log("Pressmark.plist: service entry %@ is not a dictionary; skipped", int64_t(i));
            continue;
        }
        // The try block sits inside the loop, so a refused entry costs itself and the later ones
        // are still read. The logged index counts from 0 over all entries, skipped ones included.
        try {
            // A null service is left out without a log line, unlike a refused entry, which throws.
            if (Ref<PSServerDrivenService> service = PSServerDrivenService::createWithDictionary(*dictionary))
                services->addObject(Value(service));
        } catch (const Exception& exception) {
            fnd::log("Pressmark.plist: service entry %@ is refused (%@); skipped", int64_t(i), exception.reason());
        }
    }
    return services;
}

// Both indexes share the service objects of services(). Since setObject replaces an equal key,
// services tagged 3, 5, 3 give two entries, and tag 3 leads to the third service.
Ref<Dictionary> loaderIndex(bool byTag)
{
    Ref<Dictionary> index = Dictionary::createMutable();
    const Ref<Array>& services = PressmarkBundleLoader::services();
    for (size_t i = 0; i < services->count(); ++i) {
        Ref<PSServerDrivenService> service = services->objectAtIndex(i).as<PSServerDrivenService>();
        if (!service)
            continue;
        // The tag is widened to int64_t here and in serviceWithTag; keep the two alike, so that
        // the lookup builds the same kind of key as the index.
        if (byTag)
            index->setObject(Value(service), Value(int64_t(service->tag())));
        else
            index->setObject(Value(service), Value(service->serviceNameText()));
    }
    return index;
}

} // namespace

Ref<Array> PressmarkBundleLoader::bundlePaths()
{
    return loaderArrayOnce(gLoaderBundlePaths, loaderReadServiceDictionaries);
}

Ref<Array> PressmarkBundleLoader::services()
{
    return loaderArrayOnce(gLoaderServices, loaderMakeServices);
}

Ref<Enumerator> PressmarkBundleLoader::servicesEnumerator()
{
    return services()->objectEnumerator();
}

Ref<Dictionary> PressmarkBundleLoader::servicesByTag()
{
    // The first lookup by tag may set off the whole chain: loaderIndex asks services(), which asks
    // bundlePaths(), which reads the resource.
    if (!gLoaderServicesByTag)
        gLoaderServicesByTag = new Ref<Dictionary>(loaderIndex(true));
    return *gLoaderServicesByTag;
}

Ref<Dictionary> PressmarkBundleLoader::servicesByName()
{
    if (!gLoaderServicesByName)
        gLoaderServicesByName = new Ref<Dictionary>(loaderIndex(false));
    return *gLoaderServicesByName;
}

Ref<Array> PressmarkBundleLoader::servicesForFilePath(const String&)
{
    // The answer is null, not an empty array, so a caller must test it before looping.
    return nullptr;
}

Ref<PSServerDrivenService> PressmarkBundleLoader::serviceWithTag(int tag)
{
    return servicesByTag()->objectForKey(Value(int64_t(tag))).as<PSServerDrivenService>();
}

Ref<PSServerDrivenService> PressmarkBundleLoader::serviceWithName(const String& name)
{
    return servicesByName()->objectForKey(Value(name)).as<PSServerDrivenService>();
}

Ref<cg::Image> PressmarkBundleLoader::imageForServiceWithTag(int tag)
{
    Ref<PSServerDrivenService> service = serviceWithTag(tag);
    return service ? service->icon() : nullptr;
}

Ref<Array> PressmarkBundleLoader::tags()
{
    // The keys are copied out once and kept, which fixes their order for the process;
    // tagsAsStrings relies on that.
    return loaderArrayOnce(gLoaderTags, [] { return servicesByTag()->allKeys(); });
}

Ref<Array> PressmarkBundleLoader::tagsAsStrings()
{
    // Text i belongs to number i of tags(): tags 12 and 7 become "12" and "7" in the same places.
    return loaderArrayOnce(gLoaderTagsAsStrings, [] {
        Ref<Array> texts = Array::createMutable();
        const Ref<Array>& numbers = tags();
        for (size_t i = 0; i < numbers->count(); ++i)
            texts->addObject(Value(String(std::to_string(numbers->objectAtIndex(i).integerValue()))));
        return texts;
    });
}
