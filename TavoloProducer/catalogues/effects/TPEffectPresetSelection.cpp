// TPEffectManager: selection of effect presets by criteria, constraints and
// image counts, and the two exported comparison functions.

#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"

#include <algorithm>
#include <limits>

const char* const kTPCriterionRhythmicStrength = "rhythmicStrength";
const char* const kTPCriterionHarmonicComplexity = "harmonicComplexity";

using namespace tpcatalogue;

fnd::Ref<fnd::Array> TPEffectManager::effectPresetsMatchingCriteria(
    const fnd::Dictionary& criteria) const
{
    return presetsMatchingCriteria(*effects_, criteria);
}

fnd::Ref<fnd::Array> TPEffectManager::effectPresetsFromList(
    const fnd::Dictionary& list, const fnd::Dictionary* constraints) const
{
    return entriesAbidingWithInclusiveConstraints(list, constraints);
}

// Splits the IDs by comparing their image counts with numberOfSlides. The input order holds within
// each output, duplicates stay, and entries that are not strings are dropped. With 3 slides,
// presets of 5, 3 and 1 images go to more, exact and less in turn.
void TPEffectManager::divideOrderedEffectPresets(const fnd::Array& ordered, int64_t numberOfSlides,
    fnd::Ref<fnd::Array>* forMoreSlides, fnd::Ref<fnd::Array>* forExactSlides,
    fnd::Ref<fnd::Array>* forLessSlides) const
{
    auto more = fnd::Array::createMutable(), exact = fnd::Array::createMutable(),
         less = fnd::Array::createMutable();
    for (size_t i = 0; i < ordered.count(); ++i) {
        if (!ordered[i].isString())
            continue;
        // kAnyNumberOfImages has to be caught before the conversion to a signed count: as an
        // int64_t it would become -1 and land among the presets for fewer slides.
        const uint64_t images = numOfImagesForEffectPresetID(ordered[i].asString());
        // An effect of any number of images takes exactly the slides there are.
        auto count = images == kAnyNumberOfImages ? numberOfSlides : static_cast<int64_t>(images);
        (count > numberOfSlides           ? more
                : count == numberOfSlides ? exact
                                          : less)
            ->addObject(ordered[i]);
    }
    // A caller may pass null for a group it does not want. A requested group without members comes
    // back as an empty array, not as null.
    if (forMoreSlides)
        *forMoreSlides = more;
    if (forExactSlides)
        *forExactSlides = exact;
    if (forLessSlides)
        *forLessSlides = less;
}

uint64_t TPEffectManager::numOfImagesForEffectPresetID(const fnd::String& presetID) const
{
    // The count belongs to the effect, so the lookup uses the ID that idOfCombinedID takes from
    // the preset ID.
    return numOfImagesForEffectID(idOfCombinedID(presetID));
}

uint64_t TPEffectManager::maxNumOfImagesPerEffectInList(const fnd::Array& list) const
{
    // The result is 0 for a list without strings. One effect that takes any number of images lifts
    // it to kAnyNumberOfImages, so check for that value before narrowing or allocating by it.
    uint64_t most = 0;
    for (size_t i = 0; i < list.count(); ++i)
        if (list[i].isString())
            most = std::max(most, numOfImagesForEffectID(list[i].asString()));
    return most;
}

uint64_t TPEffectManager::minNumOfImagesPerEffectInList(const fnd::Array& list) const
{
    // From the largest value, so that effects above 99 images report their
    // count; an empty list still answers 99.
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < list.count(); ++i)
        if (list[i].isString())
            least = std::min(least, numOfImagesForEffectID(list[i].asString()));
    // The start value equals kAnyNumberOfImages, so a list holding nothing but such effects also
    // answers 99. Counts of 120 and "any number" give 120.
    return least == std::numeric_limits<uint64_t>::max() ? 99 : least;
}

namespace {

int compareCounts(uint64_t first, uint64_t second, void* context)
{
    const bool ascending = !context || *static_cast<bool*>(context);
    // Compared rather than subtracted, because an unsigned difference would wrap. Counts 2 and 5
    // give -1, or 1 when the context points to false.
    int order = first < second ? -1 : first > second ? 1 : 0;
    return ascending ? order : -order;
}

} // namespace

int sortEffectsByNumberOfSupportedImages(
    const fnd::Value& first, const fnd::Value& second, void* context)
{
    // Counts come from the shared catalogue, even when the IDs being sorted were taken from one
    // made with create().
    auto effects = TPEffectManager::sharedManager();
    return compareCounts(effects->numOfImagesForEffectID(first.stringValue()),
        effects->numOfImagesForEffectID(second.stringValue()), context);
}

int sortEffectPresetsByNumberOfSupportedImages(
    const fnd::Value& first, const fnd::Value& second, void* context)
{
    auto effects = TPEffectManager::sharedManager();
    return compareCounts(effects->numOfImagesForEffectPresetID(first.stringValue()),
        effects->numOfImagesForEffectPresetID(second.stringValue()), context);
}
