// The effect list of a layer: which presets present the layer's images, in
// which order and how many images each takes. The title effect comes first,
// then the style's pinned entries, then weighted choices that fit the shapes
// of the next images (and the photo clusters), then the outro.
// Every random draw comes from the run generator through the weighters, at
// the steps below and in their order.
// Kept apart from the choices, so that every choice advances and the list
// never asks for more images than the layer holds:
// - presets of no images take no part in the choices (a list of only such
//   presets would otherwise never fill the budget); a choice that would
//   still take no image ends the choosing;
// - a pinned entry, or a cluster-sized count, larger than the images left
//   for the choices is passed over.
// So that one seed repeats the list, and a title goes only to its own layer:
// - the title is placed when the layer being authored is the layer its own
//   layout names, not the layer of another layout drawn at random;
// - a title layout the options do not give is drawn from the run generator.
#include "TavoloProducer/authoring/effects/TPEffectChoiceSteps.hpp"
#include "TavoloProducer/authoring/effects/TPEffectChoiceSupport.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"

#include <algorithm>

namespace {

using namespace tpeffectchoice;
using U = TPAuthoringUtilities;

fnd::Value key(const char* text) { return fnd::Value(text); }

fnd::Ref<fnd::Dictionary> imagesAtMost(int64_t images)
{
    return fnd::Dictionary::create({ { key("numOfImages"), fnd::Value(images) } });
}

/// The usable entries of an effect list: dictionaries with a string "presetID".
fnd::Ref<fnd::Array> usableEntries(const fnd::Array* list)
{
    auto entries = fnd::Array::createMutable();
    if (!list)
        return entries;
    for (const fnd::Value& value : *list)
        if (const auto entry = value.asDictionary();
            entry && entry->objectForKey(key("presetID")).isString())
            entries->addObject(value);
    return entries;
}

fnd::String presetOf(const fnd::Value& entry)
{
    return entry.asDictionary()->objectForKey(key("presetID")).asString();
}

std::optional<fnd::String> stringValueOf(const fnd::Dictionary* dictionary, std::string_view name)
{
    const fnd::Value value = dictionary ? dictionary->objectForKey(fnd::Value(name)) : fnd::Value();
    return value.isString() ? std::optional(value.asString()) : std::nullopt;
}

/// One call of the choice: its inputs, the list made so far and the images given.
class EffectChoice {
public:
    EffectChoice(TPAuthoringController& controller, const std::vector<fnd::String>& paths,
        const fnd::Dictionary* options)
        : controller_(controller)
        , paths_(paths)
        , options_(options)
        , effects_(TPEffectManager::sharedManager())
        , styles_(TPStyleManager::sharedManager())
        , list_(fnd::Array::createMutable())
        , images_(static_cast<int64_t>(paths.size()))
    {
        canRepeat_ = U::canRepeatPresets(options);
        bestFit_ = U::useBestAspectRatioFromOptions(options);
        hasImages_ = U::layerHasImagesFromOptions(options);
        auto pathList = fnd::Array::createMutable(paths.size());
        for (const fnd::String& path : paths)
            pathList->addObject(fnd::Value(path));
        ignoreClustering_ = U::ignoreClusteringForImages(pathList.get(), options);
    }

    fnd::Ref<fnd::Array> run()
    {
        setBudget();
        if (!ignoreClustering_ && hasImages_)
            findUsableClusters();
        controller_.cacheROIInformationForImages(paths_, options_);
        if (U::useTitleEffectFromOptions(options_))
            placeTitle();

        auto entries = usableEntries(U::effectListFromOptions(options_).get());
        if (entries->isEmpty() && hasImages_)
            entries->addObject(fnd::Value(fnd::Dictionary::create(
                { { key("presetID"), key(kJustASlide) }, { key("likelihood"), fnd::Value(1) } })));
        if (entries->count() == 1)
            repeatSingleEntry(presetOf((*entries)[0]));
        else if (entries->count() > 1 && hasImages_)
            chooseAmong(*entries);

        if (outro_ && !outro_->isEqual(fnd::String(kTPFadeNone)))
            list_->addObject(fnd::Value(*outro_));
        return list_;
    }

private:
    TPWeighter& weighter() { return controller_.effectWeighter(); }

    /// The images the effects may take: all but the outro's, or all and no
    /// outro when the outro would leave none (or need more than there are).
    void setBudget()
    {
        outro_ = U::outroEffectIDFromOptions(options_);
        budget_ = images_ - (outro_ ? imagesOfPreset(*effects_, *outro_) : 0);
        if (budget_ < 0 || (budget_ == 0 && images_ != 0)) {
            budget_ = images_;
            outro_.reset();
        }
    }

    void findUsableClusters()
    {
        const auto clusters = TPClusterController::sharedController();
        clusters->updateClusterRatings();
        std::vector<fnd::String> clusterPaths;
        if (const auto cached = optionArray(kTPAuthoringCachedAbsolutePaths)) {
            for (const fnd::Value& path : *cached)
                if (path.isString())
                    clusterPaths.push_back(path.asString());
        } else {
            clusterPaths = paths_;
        }
        controller_.findUsableClustersForUserDefinedSlideOrderPresentation(
            paths_, clusters->clustersBasedOnOrderedPaths(clusterPaths));
    }

    fnd::Ref<fnd::Array> optionArray(std::string_view name) const
    {
        return options_ ? options_->objectForKey(fnd::Value(name)).asArray() : nullptr;
    }

    // The title effect: a title layout of the style fitting the first images.
    void placeTitle()
    {
        const fnd::String style = U::styleFromOptions(options_);
        const auto layouts = styles_->titleEffectLayoutsForStyleID(style);
        TPWeighter titles(&controller_.runGenerator());
        controller_.populateWeighterWithEffects(titles, layouts ? *layouts : *fnd::Array::create());
        const fnd::IndexSet counts = titles.imageCounts();

        std::optional<fnd::String> preset;
        if (hasImages_ && !counts.isEmpty() && counts.lastIndex() != 0) {
            if (!ignoreClustering_) {
                size_t c = controller_.bestCountFromClusterForEffectWithImages(
                    paths_, 0, titles, nullptr);
                if (c == fnd::kNotFound)
                    c = counts.lastIndex();
                else if (!counts.containsIndex(c))
                    c = counts.indexLessThanIndex(c);
                if (c != fnd::kNotFound)
                    preset = controller_.findEffectIDInWeighter(
                        titles, paths_, 0, static_cast<int64_t>(c), nullptr);
            }
            for (size_t c = counts.lastIndex(); !preset && c != fnd::kNotFound;
                 c = counts.indexLessThanIndex(c))
                if (c <= size_t(images_))
                    preset = controller_.findEffectIDInWeighter(
                        titles, paths_, 0, static_cast<int64_t>(c), nullptr);
        }
        fnd::Ref<fnd::Dictionary> layout;
        if (preset && layouts)
            for (const fnd::Value& value : *layouts)
                if (const auto candidate = value.asDictionary();
                    candidate && stringValueOf(candidate.get(), "presetID") == preset) {
                    layout = candidate;
                    break;
                }
        if (!layout)
            layout = titleLayoutFromOptions(style);
        const auto title = stringValueOf(layout.get(), "presetID");
        if (!title || U::layerIndexFromOptions(options_) != layerIndexOfTitle(*layout, style))
            return;

        const auto background = stringValueOf(layout.get(), "backgroundEffect");
        int64_t n = imagesOfEffect(*title);
        if (background)
            n = saturatingAdd(n, imagesOfEffect(*background));
        if (n > budget_ && hasImages_)
            return;
        if (background)
            list_->addObject(
                fnd::Value(fnd::Array::create({ fnd::Value(*background), fnd::Value(*title) })));
        else
            list_->addObject(fnd::Value(*title));
        used_ = saturatingAdd(used_, n);
    }

    /// The options' title layout; else one of the style's, drawn from the
    /// run generator (the catalogue's own draw would not repeat for a seed).
    fnd::Ref<fnd::Dictionary> titleLayoutFromOptions(const fnd::String& style)
    {
        const fnd::Value given
            = options_ ? options_->objectForKey(fnd::Value(kTPAuthoringTitleEffect)) : fnd::Value();
        if (given.asDictionary() || given.isString())
            return U::titleEffectFromOptions(options_);
        return styles_->titleEffectLayoutForStyleID(style, &controller_.runGenerator());
    }

    /// The "zIndex" of the style's layer that the title layout names
    /// ("background" when it names none); 0 when the style has no such layer.
    int64_t layerIndexOfTitle(const fnd::Dictionary& layout, const fnd::String& style) const
    {
        fnd::String layer = tpcatalogue::stringEntry(&layout, "layer");
        if (layer.isEmpty())
            layer = fnd::String("background");
        const auto layers
            = tpcatalogue::dictionaryEntry(styles_->descriptionForStyleID(style).get(), "layout");
        return tpcatalogue::integerEntry(
            tpcatalogue::dictionaryEntry(layers.get(), layer.utf8()).get(), "zIndex", 0);
    }

    int64_t imagesOfEffect(const fnd::String& presetID) const
    {
        const uint64_t count = effects_->numOfImagesForEffectID(U::idFromPresetID(presetID));
        // An effect of any number of images takes one at least.
        if (count == TPEffectManager::kAnyNumberOfImages)
            return 1;
        return static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX));
    }

    static int64_t saturatingAdd(int64_t a, int64_t b)
    {
        return b > INT64_MAX - a ? INT64_MAX : a + b;
    }

    // One entry: its preset as often as it fits, the rest one image each; an
    // effect of any number of images once, taking the whole budget.
    void repeatSingleEntry(const fnd::String& preset)
    {
        if (hasImages_ && takesAnyNumberOfImages(*effects_, preset)) {
            list_->addObject(fnd::Value(preset));
            used_ = std::max(used_, budget_);
            return;
        }
        const int64_t n = imagesOfPreset(*effects_, preset);
        if (n < 1 || !hasImages_) {
            list_->addObject(fnd::Value(preset));
            return;
        }
        while (used_ < budget_) {
            if (budget_ - used_ < n) {
                list_->addObject(key(kJustASlide));
                used_ += 1;
            } else {
                list_->addObject(fnd::Value(preset));
                used_ += n;
            }
        }
    }

    // Several entries: the pinned ones first, then weighted choices.
    void chooseAmong(const fnd::Array& entries)
    {
        auto choices = fnd::Array::createMutable();
        for (const fnd::Value& entry : entries)
            if (imagesOfPreset(*effects_, presetOf(entry)) > 0)
                choices->addObject(entry);
        controller_.populateWeighterWithEffects(weighter(), *choices);

        if (const auto ignored = stringValueOf(options_, kTPAuthoringInitiallyIgnoreEffect))
            if (const size_t index = indexOfItem(weighter(), fnd::Value(*ignored));
                index != fnd::kNotFound)
                weighter().ignoreIndices(fnd::IndexSet(index));

        placePinned(entries);
        if (!list_->isEmpty())
            if (const size_t index = indexOfItem(weighter(), list_->lastObject());
                index != fnd::kNotFound)
                weighter().ignoreIndices(fnd::IndexSet(index));

        while (used_ < budget_)
            if (!chooseOnce())
                break;
    }

    void placePinned(const fnd::Array& entries)
    {
        auto pinned = fnd::Array::createMutable();
        for (const fnd::Value& entry : entries) {
            const fnd::Value order = entry.asDictionary()->objectForKey(key("order"));
            if (!order.isNumber())
                continue;
            // Compared as an unsigned number: a negative position appends.
            const uint64_t position = static_cast<uint64_t>(order.integerValue());
            if (position < pinned->count())
                pinned->insertObject(entry, size_t(position));
            else
                pinned->addObject(entry);
        }
        if (pinned->isEmpty())
            return;
        TPWeighter weighter(&controller_.runGenerator());
        controller_.populateWeighterWithEffects(weighter, *pinned);
        for (const fnd::Value& item : weighter.allItems()) {
            const int64_t n = imagesOfEffect(item.asString());
            // An entry that does not fit the images left is passed over.
            if (n > budget_ - used_)
                continue;
            if (const auto preset
                = controller_.findEffectIDInWeighter(weighter, paths_, used_, n, nullptr)) {
                list_->addObject(fnd::Value(*preset));
                used_ += n;
            }
        }
    }

    /// The values of "numOfImages" at most `most` of the items in play, or of the ignored ones.
    fnd::IndexSet countsOfItems(int64_t most, bool ignoredOnes)
    {
        fnd::IndexSet counts;
        for (size_t i = 0; i < weighter().count(); ++i) {
            const int64_t k = imagesOfItem(weighter(), i);
            if (k >= 0 && k <= most && weighter().ignoredIndices().containsIndex(i) == ignoredOnes)
                counts.addIndex(size_t(k));
        }
        return counts;
    }

    bool isIgnoredItem(const fnd::String& preset)
    {
        const size_t index = indexOfItem(weighter(), fnd::Value(preset));
        return index != fnd::kNotFound && weighter().ignoredIndices().containsIndex(index);
    }

    /// One choice; false when it would take no image (the choosing ends).
    bool chooseOnce()
    {
        const int64_t remaining = budget_ - used_;
        int64_t count = -1;
        size_t chosen = fnd::kNotFound;
        std::optional<fnd::String> preset;
        std::vector<size_t> flipped;

        if (!ignoreClustering_) {
            int64_t index = -1;
            const size_t best = controller_.bestCountFromClusterForEffectWithImages(
                paths_, used_, weighter(), &index);
            // A cluster larger than the images left is not followed.
            if (best != fnd::kNotFound && int64_t(best) <= remaining) {
                count = int64_t(best);
                chosen = size_t(index);
            }
        }
        if (count < 0) {
            chosen = weighter().getRandomIndexMeetingContraints(*imagesAtMost(remaining));
            if (chosen != fnd::kNotFound)
                count = imagesOfItem(weighter(), chosen);
        }
        if (count < 0) {
            weighter().ignoreIndices(fnd::IndexSet());
            const size_t any = weighter().getRandomIndexMeetingContraints(*imagesAtMost(remaining));
            preset = any == fnd::kNotFound ? fnd::String(kJustASlide)
                                           : weighter().allItems()[any].asString();
        } else {
            fnd::IndexSet alternatives = countsOfItems(remaining, false);
            alternatives.removeIndex(size_t(count));
            int64_t previous = -1;
            bool widened = false;
            for (;;) {
                if (previous != -1) {
                    if (alternatives.isEmpty())
                        break;
                    fnd::IndexSet subset;
                    for (size_t i = 0; i < weighter().count(); ++i)
                        if (const int64_t k = imagesOfItem(weighter(), i);
                            k >= 0 && alternatives.containsIndex(size_t(k)))
                            subset.addIndex(i);
                    const size_t j = weighter().getRandomIndexInSubset(subset);
                    if (j == fnd::kNotFound)
                        break;
                    count = imagesOfItem(weighter(), j);
                    alternatives.removeIndex(size_t(count));
                }
                if (count != previous) {
                    const LayoutFit fit
                        = fitPresetsToImages(controller_, weighter(), paths_, used_, count);
                    preset = fit.preset;
                    flipped = fit.flipped;
                }
                if (!canRepeat_ && preset && isIgnoredItem(*preset) && !alternatives.isEmpty())
                    preset.reset();
                previous = count;
                if (alternatives.isEmpty() && !preset && bestFit_ && !widened) {
                    alternatives.addIndexes(countsOfItems(remaining, true));
                    widened = !alternatives.isEmpty();
                }
                if (alternatives.isEmpty() || preset)
                    break;
            }
            markFlipped(count, flipped);
            if (!preset && chosen != fnd::kNotFound && chosen < weighter().count())
                preset = weighter().allItems()[chosen].asString();
        }
        if (!preset)
            return false;

        if (const size_t index = indexOfItem(weighter(), fnd::Value(*preset));
            index != fnd::kNotFound) {
            if (!canRepeat_)
                weighter().ignoreIndices(fnd::IndexSet(index));
            if (controller_.logLevel() > 1)
                weighter().increaseUsageCountOfObjectAtIndex(index);
        }
        const int64_t taken = imagesOfPreset(*effects_, *preset);
        if (taken < 1)
            return false;
        list_->addObject(fnd::Value(*preset));
        used_ = saturatingAdd(used_, taken);
        return true;
    }

    /// The switchable images of used ... used + count - 1 that the fit counted as landscape.
    void markFlipped(int64_t count, const std::vector<size_t>& flipped)
    {
        if (flipped.empty())
            return;
        size_t number = 0;
        auto next = flipped.begin();
        const int64_t end
            = std::min<int64_t>(saturatingAdd(used_, std::max<int64_t>(count, 0)), images_);
        for (int64_t i = used_; i < end && next != flipped.end(); ++i) {
            const auto record = controller_.roiInformationForPath(paths_[size_t(i)]);
            const fnd::Value canSwitch
                = record ? record->objectForKey(key("canSwitch")) : fnd::Value();
            if (!canSwitch.isNumber() || !canSwitch.boolValue())
                continue;
            if (*next == number++) {
                if (record->isMutable())
                    record->setObject(fnd::Value(true), key("wasFlipped"));
                ++next;
            }
        }
    }

    TPAuthoringController& controller_;
    const std::vector<fnd::String>& paths_;
    const fnd::Dictionary* options_;
    fnd::Ref<TPEffectManager> effects_;
    fnd::Ref<TPStyleManager> styles_;
    fnd::Ref<fnd::Array> list_;
    const int64_t images_;
    int64_t budget_ = 0;
    int64_t used_ = 0;
    std::optional<fnd::String> outro_;
    bool canRepeat_ = false, bestFit_ = true, hasImages_ = true, ignoreClustering_ = true;
};

} // namespace

fnd::Ref<fnd::Array> TPEffectChoiceSteps::effectsForImages(
    const std::vector<fnd::String>& paths, const fnd::Dictionary* options)
{
    return EffectChoice(controller_, paths, options).run();
}
