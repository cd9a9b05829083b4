// The capture date, keywords, place and regions the document answers for a
// media path: its own media properties first, else the asset manager's.
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"

namespace {

/// A fact of the properties when it is there and of the kind asked, else the asset manager's.
template <class Ask>
fnd::Value factOrAsk(const fnd::Value& fact, bool (fnd::Value::*kind)() const noexcept, Ask ask)
{
    // `kind` is the type test the caller picks, such as isNumber. A recorded latitude that is text
    // fails it and is treated like a missing one.
    if (!fact.isNil() && (fact.*kind)())
        return fact;
    // Reached only without a usable fact, so a recorded value spares the asset manager's lookup.
    return ask(*TPAssetManager::sharedManager());
}

} // namespace

std::optional<fnd::Date> TPDocument::creationDateForPath(const fnd::String& path)
{
    // Facts are stored under the path as the model writes it, so the lookup uses `path` itself;
    // only the asset manager gets the resolved file path.
    const fnd::Value fact = factForPath(path, kTPMetaDataCreationDate);
    if (fact.isDate())
        return fact.date();
    return TPAssetManager::sharedManager()->creationDateForAssetAtPath(
        absolutePathForAssetPath(path).value_or(path));
}

fnd::Value TPDocument::keywordsForPath(const fnd::String& path)
{
    const fnd::Value fact = factForPath(path, kTPMetaDataKeywords);
    // Any array counts as an answer, even an empty one: media recorded as having no keywords does
    // not fall through to the asset manager.
    if (fact.asArray())
        return fact;
    return TPAssetManager::sharedManager()->keywordsForAssetAtPath(
        absolutePathForAssetPath(path).value_or(path));
}

fnd::Value TPDocument::latitudeForPath(const fnd::String& path)
{
    // Resolved before the fact is looked up, so the key delegate may be called even when the
    // recorded latitude is then used.
    const fnd::String absolute = absolutePathForAssetPath(path).value_or(path);
    return factOrAsk(factForPath(path, kTPMetaDataLatitude), &fnd::Value::isNumber,
        [&](TPAssetManager& assets) { return assets.latitudeForAssetAtPath(absolute); });
}

fnd::Value TPDocument::longitudeForPath(const fnd::String& path)
{
    const fnd::String absolute = absolutePathForAssetPath(path).value_or(path);
    return factOrAsk(factForPath(path, kTPMetaDataLongitude), &fnd::Value::isNumber,
        [&](TPAssetManager& assets) { return assets.longitudeForAssetAtPath(absolute); });
}

fnd::Value TPDocument::altitudeForPath(const fnd::String& path)
{
    const fnd::String absolute = absolutePathForAssetPath(path).value_or(path);
    return factOrAsk(factForPath(path, kTPMetaDataAltitude), &fnd::Value::isNumber,
        [&](TPAssetManager& assets) { return assets.altitudeForAssetAtPath(absolute); });
}

fnd::Ref<fnd::Array> TPDocument::regionsOfInterestForPath(const fnd::String& path)
{
    // Unlike keywords, an empty list of regions does not count as an answer, and the asset manager
    // is asked instead.
    if (auto regions = factForPath(path, kTPMetaDataRegionOfInterestRectangles).asArray();
        regions && regions->count() > 0)
        return regions;
    return TPAssetManager::sharedManager()->regionsOfInterestForAssetAtPath(
        absolutePathForAssetPath(path).value_or(path));
}
