// The effect choice's fitting of presets to images: the drop-zone fit with
// its tries over the switchable images, and the image count of the best
// cluster that begins at an image.
#include "TavoloProducer/authoring/effects/TPEffectChoiceSteps.hpp"
#include "TavoloProducer/authoring/effects/TPEffectChoiceSupport.hpp"

#include <algorithm>
#include <limits>

namespace tpeffectchoice {

namespace {

// Fits a weighter's presets to a run of images, and works out how many images to take when a
// cluster begins at one. fitPresetsToImages tallies the shapes in the images' records and queries
// the weighter, turning one more switchable portrait into a landscape each time, until an item
// comes back; findEffectIDInWeighter hands on its preset and try number.
// bestCountFromClusterForEffectWithImages instead lets the cluster's slide count pick an item,
// then reads the image count from that item.
bool flagOf(const fnd::Dictionary* record, const char* key)
{
    const fnd::Value value = record ? record->objectForKey(fnd::Value(key)) : fnd::Value();
    return value.isNumber() && value.boolValue();
}

/// A ratio of the record as the record keeps it (single precision); 0 when absent.
double ratioOf(const fnd::Dictionary* record, const char* key)
{
    const fnd::Value value = record ? record->objectForKey(fnd::Value(key)) : fnd::Value();
    return value.isNumber() ? static_cast<double>(value.floatValue()) : 0.0;
}

} // namespace

LayoutFit fitPresetsToImages(const TPAuthoringController& controller, TPWeighter& weighter,
    const std::vector<fnd::String>& paths, int64_t start, int64_t count)
{
    // The range is the images of start ... start + count - 1 that exist.
    const int64_t size = static_cast<int64_t>(paths.size());
    const int64_t first = std::clamp<int64_t>(start, 0, size);
    // Summed in 128 bits because start + count can pass INT64_MAX. A negative start cuts images
    // off rather than shifting the range: start -2 and count 5 leave images 0 to 2.
    const __int128 last = static_cast<__int128>(start) + std::max<int64_t>(count, 0);
    const int64_t end = static_cast<int64_t>(std::clamp<__int128>(last, first, size));

    int64_t switchable = 0, movies = 0, extraWide = 0;
    int64_t faceLandscapes = 0, facePortraits = 0, imageLandscapes = 0, imagePortraits = 0;
    // Switchable images whose flip turns a portrait into a landscape, by number.
    std::vector<size_t> turnable;
    for (int64_t i = first; i < end; ++i) {
        // An image without a record still counts, as a portrait in both tallies, because its
        // ratios read 0 and its flags false.
        const fnd::Ref<fnd::Dictionary> record = controller.roiInformationForPath(paths[size_t(i)]);
        const bool fullOfFaces = flagOf(record.get(), "fullOfFaces");
        const double aspect = ratioOf(record.get(), "aspectRatio");
        const double imageAspect = ratioOf(record.get(), "imageAspectRatio");
        // An image full of faces is judged by the whole image's ratio, others by "aspectRatio"; a
        // ratio of exactly 1 is a portrait.
        const bool faceLandscape = fullOfFaces ? imageAspect > 1.0 : aspect > 1.0;
        if (flagOf(record.get(), "canSwitch")) {
            if (!fullOfFaces && !faceLandscape)
                turnable.push_back(static_cast<size_t>(switchable));
            // Numbered even when a flip would change no count, since each switchable image owns
            // one bit of the try number.
            ++switchable;
        }
        movies += flagOf(record.get(), "isMovie");
        extraWide += flagOf(record.get(), "fitsInExtraWide");
        (faceLandscape ? faceLandscapes : facePortraits) += 1;
        (imageAspect > 1.0 ? imageLandscapes : imagePortraits) += 1;
    }

    // The first try that flips f turnable images flips the f lowest-numbered
    // ones, and these first tries come in the order f = 0, 1, 2, ...
    LayoutFit fit;
    // The portrait count cannot fall below zero here: each turnable image was itself tallied as a
    // face portrait.
    for (size_t flips = 0; flips <= turnable.size(); ++flips) {
        const fnd::Value item
            = weighter.getRandomItemMeetingNumberOfFaceLandscapes(faceLandscapes + int64_t(flips),
                facePortraits - int64_t(flips), imageLandscapes, imagePortraits, movies, extraWide);
        if (item.isNil())
            continue;
        // An item that is not a string also ends the search, with no preset set.
        if (item.isString())
            fit.preset = item.asString();
        fit.flipped.assign(turnable.begin(), turnable.begin() + ptrdiff_t(flips));
        fit.tries = 0;
        // One bit per flipped image: flipping numbers 1 and 3 gives 2 + 8 = 10. Numbers ascend, so
        // once one reaches 63 the result stays at the maximum.
        for (size_t number : fit.flipped)
            fit.tries = number < 63 ? fit.tries | (int64_t(1) << number)
                                    : std::numeric_limits<int64_t>::max();
        return fit;
    }
    // One past the last try: four switchable images have tries 0 to 15, so failure reports 16.
    fit.tries = switchable < 63 ? int64_t(1) << switchable : std::numeric_limits<int64_t>::max();
    return fit;
}

size_t indexOfItem(const TPWeighter& weighter, const fnd::Value& item)
{
    const auto& items = weighter.allItems();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].isEqual(item))
            return i;
    return fnd::kNotFound;
}

int64_t imagesOfItem(const TPWeighter& weighter, size_t index)
{
    if (index >= weighter.count())
        return 0;
    const fnd::Value value
        = weighter.allConstraints()[index]->objectForKey(fnd::Value("numOfImages"));
    return value.isNumber() ? value.integerValue() : 0;
}

int64_t imagesOfPreset(const TPEffectManager& effects, const fnd::String& presetID)
{
    const uint64_t count = effects.numOfImagesForEffectPresetID(presetID);
    // Tested before the cap below, which would otherwise treat the marker as a real count.
    if (count == TPEffectManager::kAnyNumberOfImages)
        return 1;
    return static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
}

bool takesAnyNumberOfImages(const TPEffectManager& effects, const fnd::String& presetID)
{
    return effects.numOfImagesForEffectPresetID(presetID) == TPEffectManager::kAnyNumberOfImages;
}

} // namespace tpeffectchoice

std::optional<fnd::String> TPEffectChoiceSteps::findEffectIDInWeighter(TPWeighter& weighter,
    const std::vector<fnd::String>& paths, int64_t startingIndex, int64_t count,
    int64_t* triesToFind)
{
    const tpeffectchoice::LayoutFit fit
        = tpeffectchoice::fitPresetsToImages(controller_, weighter, paths, startingIndex, count);
    // Written on failure too, so the number alone does not tell whether a preset was found.
    if (triesToFind)
        *triesToFind = fit.tries;
    return fit.preset;
}

size_t TPEffectChoiceSteps::bestCountFromClusterForEffectWithImages(
    const std::vector<fnd::String>& paths, int64_t startIndex, TPWeighter& weighter,
    int64_t* usedIndex)
{
    if (startIndex < 0 || static_cast<size_t>(startIndex) >= paths.size())
        return fnd::kNotFound;
    const auto clusters = TPClusterController::sharedController();
    const TPSlidePointer slide = clusters->slideForPath(paths[size_t(startIndex)]);
    if (!slide)
        return fnd::kNotFound;
    const TPClusterPointer cluster
        = TPClusterController::findBestClusterBasedOnUserDefinedSlideOrder(
            slide->usableSlideClusters(), slide);
    if (!cluster)
        return fnd::kNotFound;

    const auto constraints = fnd::Dictionary::create(
        { { fnd::Value("numOfImages"), fnd::Value(cluster->slideCount()) } });
    // Items whose constraints equal the slide count come first; the looser "meeting" draw is used
    // only when there are none.
    const fnd::IndexSet candidates = weighter.indicesEqualingConstraints(*constraints);
    const size_t j = candidates.isEmpty() ? weighter.getRandomIndexMeetingContraints(*constraints)
                                          : weighter.getRandomIndexInSubset(candidates);
    if (j == fnd::kNotFound)
        return fnd::kNotFound;
    // Left untouched on every kNotFound return above.
    if (usedIndex)
        *usedIndex = static_cast<int64_t>(j);
    // The chosen item's own count is returned, not the cluster's. Negative counts become 0 before
    // the cast, which would make them huge.
    return static_cast<size_t>(std::max<int64_t>(tpeffectchoice::imagesOfItem(weighter, j), 0));
}
