// TPEffectManager: aspect ratios of the drop zones, from the descriptions and
// from the zones' size scripts.

#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/common/TPScriptEvaluator.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "fnd/Log.hpp"

#include <charconv>
#include <cmath>
#include <string>

using namespace tpcatalogue;

namespace {

// Appends with six decimals and a point in every locale: 1.7777777 becomes "1.777778". The largest
// double needs 309 digits before the point, so 400 bytes hold it; a failed conversion appends
// nothing.
void appendFixed(std::string& out, double value)
{
    char buffer[400];
    auto written
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, written.ec == std::errc() ? written.ptr : buffer);
}

} // namespace

// Takes the first source that exists, without merging: the preset's "imageAspectRatios", then the
// effect's own, then a dictionary built from the slide settings. The first two are handed out as
// stored. An unknown preset simply falls through, because dictionaryEntry accepts null.
fnd::Ref<fnd::Dictionary> TPEffectManager::mediaAspectRatiosForEffectID(
    const fnd::String& effectID, const fnd::String& presetID) const
{
    auto description = descriptionForEffectID(effectID);
    if (description) {
        if (!presetID.isEmpty()) {
            auto preset = dictionaryEntry(
                dictionaryEntry(description.get(), "presets").get(), presetID.utf8());
            if (auto ratios = dictionaryEntry(preset.get(), "imageAspectRatios"))
                return ratios;
        }
        if (auto ratios = dictionaryEntry(description.get(), "imageAspectRatios"))
            return ratios;
    }
    auto ratios = fnd::Dictionary::createMutable();
    auto settings = slideSettingsForEffectID(effectID, presetID);
    for (size_t n = 0; settings && n < settings->count(); ++n) {
        auto setting = (*settings)[n].asDictionary();
        auto ratio = setting ? setting->objectForKey(fnd::String("aspectRatio")) : fnd::Value();
        if (ratio.isNil())
            fnd::log("ERROR: couldn't find image aspect ratio for slide#%d", static_cast<int>(n));
        else
            ratios->setObject(ratio, fnd::String::format("image%d", static_cast<int>(n)));
    }
    return ratios;
}

double TPEffectManager::mediaAspectRatioForEffectID(
    const fnd::String& effectID, const fnd::String& presetID, size_t index) const
{
    auto ratios = mediaAspectRatiosForEffectID(effectID, presetID);
    if (!ratios || index >= ratios->count())
        return kTPAspectRatioNotFound;
    return numberEntry(
        ratios.get(), fnd::String::format("image%d", static_cast<int>(index)).utf8(), 0);
}

// Asks the zone's size script for a size and returns width over height. The layer is given height
// 1, so its width is the default ratio itself. With 1.5, two images and index 0 the header reads
// "layerWidth=1.500000; layerHeight=1.000000; numOfImages=2; indexOfImage=0;".
double TPEffectManager::mediaAspectRatioForEffectID(const fnd::String& effectID,
    const fnd::Dictionary* attributes, size_t index, double defaultAspectRatio) const
{
    auto script = sizeScriptForEffectID(effectID, index);
    // An unknown effect, an index past the zones and a zone without a script text end here, before
    // an evaluation is started.
    if (!script.isString())
        return kTPAspectRatioNotFound;
    // The header holds numbers only, written whatever the process's locale.
    std::string header = "layerWidth=";
    appendFixed(header, defaultAspectRatio);
    header += "; layerHeight=";
    appendFixed(header, 1.0);
    header += "; numOfImages=" + std::to_string(static_cast<int>(numOfImagesForEffectID(effectID)));
    header += "; indexOfImage=" + std::to_string(static_cast<int>(index)) + ";";
    auto result = TPEvaluateScript(script.asString(), fnd::String(std::move(header)), attributes);
    if (!result)
        return kTPAspectRatioNotFound;
    auto size = fnd::sizeFromString(result->utf8());
    double ratio = size.width / size.height;
    // A height of 0 makes the quotient infinite or NaN, so it is tested before the ratio is used.
    // A size of 3 by 2 gives 1.5.
    if (size.height == 0 || !std::isfinite(ratio)) {
        fnd::log("Wendlow Slideshow: size script of '%@' answered no size: %@", effectID, *result);
        return kTPAspectRatioNotFound;
    }
    return ratio;
}
