/*
 * Loads style descriptions from the library roots into one table keyed by bundle identifier and
 * answers questions about them from that table. The constructor fills the table root by root,
 * rewriting each style's songs into full paths on the way, and the queries look a description up
 * by style ID and supply a fallback where an entry is absent. One shared catalogue serves the
 * process-wide manager, while create builds separate ones. Queries on layers build on the "layout"
 * table, and effect IDs are derived from the preset IDs found there.
 */
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/common/TPBundleEntry.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueRoots.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueSelection.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleMediaServices.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Locale.hpp"
#include "fnd/Log.hpp"
#include "fnd/Path.hpp"

#include <algorithm>

FND_DEFINE_CLASS(TPStyleManager)

const char* const kTPStyleMediaPresentationOrderClusters = "clusters";
const char* const kTPStyleMediaPresentationOrderChronological = "chronological";
const char* const kTPStyleMediaPresentationOrderUserDefined = "userDefined";
const char* const kTPStyleMediaPresentationOrderByPerson = "byPerson";
const char* const kTPStyleMediaPresentationOrderByLocation = "byLocation";
const char* const kTPStyleMediaPresentationOrderByKeyword = "byKeyword";
// These modes are matched as exact text by automaticGlidezoomModeForStyleID, which does not test
// for this first one: it is what the result 0 stands for.
const char* const kTPStyleAutomaticGlidezoomModeCropAndZoom = "cropAndZoom";
const char* const kTPStyleAutomaticGlidezoomModeScaleAndZoom = "scaleAndZoom";
const char* const kTPStyleAutomaticGlidezoomModeCropLandscape_ScalePortraitAndZoom
    = "cropLandscape_scalePortraitAndZoom";

using namespace tpcatalogue;

namespace {

// The catalogue is built on first use, and C++ guarantees that this happens once even if several
// threads arrive together. The three static entry points must all go through it to act on the same
// shared manager.
TPSharedCatalogue<TPStyleManager>& sharedStyles()
{
    static TPSharedCatalogue<TPStyleManager> shared;
    return shared;
}

// What prepareSongs gathers for one style. The full song path ties the parts together: it is an
// element of the first list, the key in the beats table and the first half of each duration pair.
// A song without beats or a stated duration appears only in the path list.
struct PreparedSongs {
    fnd::Ref<fnd::Array> paths = fnd::Array::createMutable();
    fnd::Ref<fnd::Dictionary> beats = fnd::Dictionary::createMutable();
    std::vector<std::pair<fnd::String, fnd::Ref<fnd::Dictionary>>> durations;
};

// The songs of a style description: paths and beat files under the root's
// "Audio" folder, plain names only.
PreparedSongs prepareSongs(
    const fnd::String& root, const fnd::String& styleID, const fnd::Array* songs)
{
    PreparedSongs prepared;
    auto audio = fnd::path::appendingPathComponent(root, "Audio");
    for (size_t i = 0; songs && i < songs->count(); ++i) {
        auto song = (*songs)[i].asDictionary();
        auto name = song ? song->objectForKey(fnd::String("path")) : fnd::Value();
        auto beatsName = song ? song->objectForKey(fnd::String("beats")) : fnd::Value();
        // "path" is required, but "beats" may be absent. A "beats" entry that is present with a
        // wrong type or an unacceptable name drops the whole song, not just its beats.
        if (!name.isString() || !TCEffectLibrary::isSafeLibraryName(name.asString())
            || (!beatsName.isNil()
                && (!beatsName.isString()
                    || !TCEffectLibrary::isSafeLibraryName(beatsName.asString())))) {
            fnd::log("Wendlow Slideshow: song %d of style '%@' left out: its \"path\" and "
                     "\"beats\" must be file names in the Audio folder",
                static_cast<int>(i), styleID);
            continue;
        }
        auto path = fnd::String::format("%@/Audio/%@", root, name.asString());
        // An empty string here marks a song with no beat file, so the library check below skips
        // it.
        auto beatsPath = beatsName.isString()
            ? fnd::String::format("%@/Audio/%@", root, beatsName.asString())
            : fnd::String();
        // A link under "Audio" must not lead the analyzer or the reader out of the library.
        if (!TCEffectLibrary::isPathInsideLibrary(path, { root })
            || (!beatsPath.isEmpty()
                && !TCEffectLibrary::isPathInsideLibrary(beatsPath, { root }))) {
            fnd::log("Wendlow Slideshow: song %d of style '%@' left out: its files lead out of the "
                     "library folder",
                static_cast<int>(i), styleID);
            continue;
        }
        // From here on the song is kept, whatever becomes of its beats or duration.
        prepared.paths->addObject(path);
        if (beatsName.isString()) {
            auto file = TCEffectLibrary::readDictionaryFile(audio, beatsName.asString());
            // A beat file without a "beats" array adds nothing to the table; the song keeps its
            // place in the path list.
            if (auto beats = arrayEntry(file.get(), "beats"))
                prepared.beats->setObject(fnd::Value(fnd::Ref<fnd::Object>(beats)), path);
        }
        // A duration stated in the description becomes a full set of time facts: 180 gives start
        // 0, stop 180 and duration 180. Without one no facts are recorded, rather than a length of
        // 0.
        if (hasNumberEntry(song.get(), "duration")) {
            double duration = numberEntry(song.get(), "duration", 0);
            prepared.durations.emplace_back(path,
                fnd::Dictionary::create({ { fnd::String(kTPMetaDataStartTime), 0.0 },
                    { fnd::String(kTPMetaDataStopTime), duration },
                    { fnd::String(kTPMetaDataDuration), duration } }));
        }
    }
    return prepared;
}

} // namespace

fnd::Ref<TPStyleManager> TPStyleManager::sharedManager() { return sharedStyles().shared(); }
void TPStyleManager::releaseSharedManager() { sharedStyles().release(); }
fnd::Ref<TPStyleManager> TPStyleManager::loadStyleManagerWithPaths(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return sharedStyles().load(roots);
}

// Makes a new manager on each call and leaves the shared one alone.
fnd::Ref<TPStyleManager> TPStyleManager::create(
    const std::optional<std::vector<fnd::String>>& roots)
{
    return fnd::Ref<TPStyleManager>::adopt(new TPStyleManager(libraryRoots(roots)));
}

TPStyleManager::TPStyleManager(const std::vector<fnd::String>& roots)
    : styles_(fnd::Dictionary::createMutable())
{
    // Roots are loaded in the given order into the same table, so a style in a later root takes
    // the place of one with the same identifier from an earlier root.
    for (const auto& root : roots)
        loadRoot(root);
    if (styles_->isEmpty())
        fnd::log("Wendlow Slideshow: No Styles Found");
}

// Builds the finished description of each bundle before putting it in the table. The raw "songs"
// entry must be read by prepareSongs before it is overwritten further down, because its beat file
// names and durations are not kept there.
void TPStyleManager::loadRoot(const fnd::String& root)
{
    auto media = TPStyleMediaServicesInstalled();
    TCEffectLibrary::readBundles(
        root, TCEffectLibrary::kStyles, [&](const TCEffectLibraryBundle& bundle) {
            auto description = mergedBundleDescription(bundle);
            addVersionAndThumbnail(*description, bundle);
            auto songs = prepareSongs(
                root, bundle.identifier, arrayEntry(description.get(), "songs").get());
            // Media services are optional. Without them the song paths and beats still go into the
            // description, but no beats or time facts are handed on for later use.
            if (media) {
                for (const auto& entry : *songs.beats)
                    media->storeBeats(entry.value.asArray(), entry.key.asString());
                for (const auto& [path, facts] : songs.durations)
                    media->cacheAttributes(facts, path);
            }
            // Replaces the song dictionaries with plain full paths, the form that
            // songPathsForStyleID hands out.
            description->setObject(
                fnd::Value(fnd::Ref<fnd::Object>(songs.paths)), fnd::String("songs"));
            // The table goes from song path to beat array; it is set even when it is empty.
            description->setObject(
                fnd::Value(fnd::Ref<fnd::Object>(songs.beats)), fnd::String("beats"));
            styles_->setObject(fnd::Value(fnd::Ref<fnd::Object>(description)), bundle.identifier);
        });
}

fnd::Ref<fnd::Array> TPStyleManager::allStyleIDs() const
{
    auto keys = stringKeys(styles_.get());
    std::vector<fnd::Value> ids;
    for (size_t i = 0; i < keys->count(); ++i)
        ids.push_back((*keys)[i]);
    // Orders by the displayed name, not by the ID. Only a strictly ascending pair counts as
    // "less", which the sort requires; styles with equal names keep the order in which the keys
    // came.
    std::stable_sort(ids.begin(), ids.end(), [this](const fnd::Value& a, const fnd::Value& b) {
        return fnd::localizedCaseInsensitiveCompare(
                   localizedNameForStyleID(a.asString()), localizedNameForStyleID(b.asString()))
            == fnd::ComparisonResult::Ascending;
    });
    return fnd::Array::create(std::move(ids));
}

// The common way into the table for the per-style queries. Code that uses the result directly must
// test it for null first, as versionOfStyleID does.
fnd::Ref<fnd::Dictionary> TPStyleManager::descriptionForStyleID(const fnd::String& styleID) const
{
    return styles_->objectForKey(styleID).asDictionary();
}

fnd::Value TPStyleManager::versionOfStyleID(const fnd::String& styleID) const
{
    auto description = descriptionForStyleID(styleID);
    return description ? description->objectForKey(fnd::String("version")) : fnd::Value();
}

fnd::String TPStyleManager::localizedNameForStyleID(const fnd::String& styleID) const
{
    auto name = stringEntry(descriptionForStyleID(styleID).get(), "localizedStyleName");
    // A style without a localized name shows its ID, so sorting and display still have text to
    // work with.
    return name.isEmpty() ? styleID : name;
}

fnd::Ref<TPImageReference> TPStyleManager::thumbnailForStyleID(const fnd::String& styleID) const
{
    auto path = stringEntry(descriptionForStyleID(styleID).get(), "thumbnail");
    return path.isEmpty() ? nullptr : TPImageReference::create(path);
}

namespace {

// Calls `fn` with each layout entry of a style, in table order.
template <class Fn> void forEachLayoutEntry(const fnd::Dictionary* description, Fn&& fn)
{
    auto layout = dictionaryEntry(description, "layout");
    if (!layout)
        return;
    // Entries that are not dictionaries are passed over, so callbacks can rely on a real layer.
    for (const auto& entry : *layout)
        if (auto layer = entry.value.asDictionary())
            fn(entry.key, *layer);
}

// The preset IDs a layout entry's "effectPresets" names.
void addEffectPresetIDs(const fnd::Dictionary& layer, fnd::Set& ids)
{
    auto presets = arrayEntry(&layer, "effectPresets");
    if (!presets || presets->count() == 0)
        return;
    // The first element decides how the whole list is read. If it is a dictionary, later plain
    // strings are ignored; if it is not, later dictionaries are ignored.
    const bool dictionaries = (*presets)[0].asDictionary() != nullptr;
    for (size_t i = 0; i < presets->count(); ++i) {
        if (dictionaries) {
            auto preset = (*presets)[i].asDictionary();
            auto id = preset ? preset->objectForKey(fnd::String("presetID")) : fnd::Value();
            if (id.isString())
                ids.addObject(id);
        } else if ((*presets)[i].isString()) {
            ids.addObject((*presets)[i]);
        }
    }
}

} // namespace

// Collects the "slideFramesCriteria" of all layers into one set, so a frame named by two layers
// appears once.
fnd::Ref<fnd::Set> TPStyleManager::framesForStyleID(const fnd::String& styleID) const
{
    auto frames = fnd::Set::createMutable();
    forEachLayoutEntry(
        descriptionForStyleID(styleID).get(), [&](const fnd::Value&, const fnd::Dictionary& layer) {
            if (auto criteria = arrayEntry(&layer, "slideFramesCriteria"))
                frames->addObjectsFromArray(*criteria);
        });
    return frames;
}

fnd::Ref<fnd::Set> TPStyleManager::effectPresetIDsForStyleID(const fnd::String& styleID) const
{
    auto ids = fnd::Set::createMutable();
    forEachLayoutEntry(descriptionForStyleID(styleID).get(),
        [&](const fnd::Value&, const fnd::Dictionary& layer) { addEffectPresetIDs(layer, *ids); });
    return ids;
}

// Reduces the preset IDs of all layers with idOfCombinedID. Presets that reduce to the same ID
// merge in the set, so the result can be smaller than the set of presets.
// TPStyleManager::shortestEffectDurationForStyleID runs through this set to find the shortest
// effect.
fnd::Ref<fnd::Set> TPStyleManager::effectIDsForStyleID(const fnd::String& styleID) const
{
    auto ids = fnd::Set::createMutable();
    auto presets = effectPresetIDsForStyleID(styleID)->allObjects();
    for (const auto& preset : presets->values())
        ids->addObject(idOfCombinedID(preset.asString()));
    return ids;
}

fnd::Ref<fnd::Set> TPStyleManager::transitionsForStyleID(const fnd::String& styleID) const
{
    auto ids = fnd::Set::createMutable();
    forEachLayoutEntry(
        descriptionForStyleID(styleID).get(), [&](const fnd::Value&, const fnd::Dictionary& layer) {
            auto presets = arrayEntry(&layer, "transitionPresets");
            for (size_t i = 0; presets && i < presets->count(); ++i) {
                // Each element is judged by itself, so a list may mix plain ID strings with
                // dictionaries that hold a "presetID". Anything that does not end up as a string
                // is skipped.
                fnd::Value id = (*presets)[i];
                if (auto preset = id.asDictionary())
                    id = preset->objectForKey(fnd::String("presetID"));
                if (id.isString())
                    ids->addObject(idOfCombinedID(id.asString()));
            }
        });
    return ids;
}

// Gives callers one form for both ways of writing presets. A list that starts with a dictionary is
// returned as it is; a list of plain IDs is wrapped into dictionaries with equal likelihoods. A
// missing layer or an empty list gives null, not an empty array.
fnd::Ref<fnd::Array> TPStyleManager::effectPresetsForLayerIndex(
    int64_t layerIndex, const fnd::String& styleID) const
{
    auto layer = layoutEntryForIndex(layerIndex, styleID);
    auto presets = arrayEntry(layer.get(), "effectPresets");
    if (!presets || presets->count() == 0)
        return nullptr;
    if ((*presets)[0].asDictionary())
        return presets;
    auto result = fnd::Array::createMutable();
    // Equal shares that add up to 1: four presets get 0.25 each. The count cannot be 0 here
    // because of the early return above.
    const double likelihood = 1.0 / static_cast<double>(presets->count());
    for (size_t i = 0; i < presets->count(); ++i)
        result->addObject(fnd::Value(fnd::Ref<fnd::Object>(
            fnd::Dictionary::create({ { fnd::String("presetID"), (*presets)[i] },
                { fnd::String("likelihood"), likelihood } }))));
    return result;
}

fnd::Ref<fnd::Array> TPStyleManager::songPathsForStyleID(const fnd::String& styleID) const
{
    auto songs = arrayEntry(descriptionForStyleID(styleID).get(), "songs");
    // Hands out the result of copy() instead of the table's own array. loadRoot stores a "songs"
    // array for each style it loads, even if no song was kept.
    return songs ? fnd::dynamicRefCast<fnd::Array>(songs->copy()) : nullptr;
}

fnd::Ref<fnd::Dictionary> TPStyleManager::mainLayerEntry(const fnd::String& styleID) const
{
    auto description = descriptionForStyleID(styleID);
    auto main = stringEntry(description.get(), "mainLayer");
    // A style that names no main layer uses the one called "background". Unlike
    // layoutEntryForIndex, this finds the layer by its key in the layout, not by its zIndex.
    if (main.isEmpty())
        main = fnd::String("background");
    return dictionaryEntry(dictionaryEntry(description.get(), "layout").get(), main.utf8());
}

int64_t TPStyleManager::indexOfMainLayerForStyleID(const fnd::String& styleID) const
{
    // Falls back to 0, so a main layer without a "zIndex" is treated as index 0 by the duration
    // queries that start from here.
    return integerEntry(mainLayerEntry(styleID).get(), "zIndex", 0);
}

fnd::Ref<fnd::Array> TPStyleManager::titleEffectLayoutsForStyleID(const fnd::String& styleID) const
{
    return arrayEntry(descriptionForStyleID(styleID).get(), "titleEffects");
}

fnd::Ref<fnd::Dictionary> TPStyleManager::titleEffectLayoutForStyleID(
    const fnd::String& styleID, TPRunGenerator* run) const
{
    auto layouts = titleEffectLayoutsForStyleID(styleID);
    if (!layouts || layouts->count() == 0)
        return nullptr;
    // The remainder brings the draw into range: with three layouts a draw of 7 picks index 1. The
    // check for an empty list must come first, since a remainder by 0 is undefined. An element
    // that is not a dictionary gives null.
    return (*layouts)[tpDraw(run, random_) % layouts->count()].asDictionary();
}

// Picks a title layout and answers the zIndex of the layer it names, with "background" and 0 as
// the fallbacks. It makes a draw of its own, so with several layouts the answer need not belong to
// a layout fetched by an earlier call.
int64_t TPStyleManager::indexOfTitleEffectLayerForStyleID(
    const fnd::String& styleID, TPRunGenerator* run) const
{
    auto layout = titleEffectLayoutForStyleID(styleID, run);
    auto layer = stringEntry(layout.get(), "layer");
    if (layer.isEmpty())
        layer = fnd::String("background");
    auto entry = dictionaryEntry(
        dictionaryEntry(descriptionForStyleID(styleID).get(), "layout").get(), layer.utf8());
    return integerEntry(entry.get(), "zIndex", 0);
}

fnd::Ref<appkit::Color> TPStyleManager::backgroundColorForStyleID(const fnd::String& styleID) const
{
    auto color = colorFromBracketedText(
        stringEntry(descriptionForStyleID(styleID).get(), "backgroundColor").utf8());
    // Opaque black stands in when no colour can be read from the text.
    return color ? color : appkit::Color::colorWithCalibratedRed(0, 0, 0, 1);
}

fnd::Value TPStyleManager::backgroundColorLayerForStyleID(const fnd::String& styleID) const
{
    auto description = descriptionForStyleID(styleID);
    return description ? description->objectForKey(fnd::String("backgroundColorLayer"))
                       : fnd::Value();
}

bool TPStyleManager::supportsRandomTransitionForStyleID(const fnd::String& styleID) const
{
    return boolEntry(descriptionForStyleID(styleID).get(), "supportsRandomTransition", false);
}

// Turns the order's name into its number by exact comparison. "clusters" is not in the table
// because it shares the result 0 with a missing or unknown name. The number 3 is not produced, so
// the values must not be treated as consecutive.
int TPStyleManager::mediaPresentationOrderForStyleID(const fnd::String& styleID) const
{
    auto order = stringEntry(descriptionForStyleID(styleID).get(), "mediaPresentationOrder");
    const std::pair<const char*, int> orders[]
        = { { kTPStyleMediaPresentationOrderChronological, 1 },
              { kTPStyleMediaPresentationOrderUserDefined, 2 },
              { kTPStyleMediaPresentationOrderByPerson, 4 },
              { kTPStyleMediaPresentationOrderByLocation, 5 },
              { kTPStyleMediaPresentationOrderByKeyword, 6 } };
    for (const auto& [name, number] : orders)
        if (order == name)
            return number;
    return 0;
}

int TPStyleManager::automaticGlidezoomModeForStyleID(const fnd::String& styleID) const
{
    auto mode = stringEntry(descriptionForStyleID(styleID).get(), "automaticGlidezoomMode");
    if (mode == kTPStyleAutomaticGlidezoomModeScaleAndZoom)
        return 1;
    if (mode == kTPStyleAutomaticGlidezoomModeCropLandscape_ScalePortraitAndZoom)
        return 2;
    // Covers "cropAndZoom" as well as a missing or unknown mode.
    return 0;
}

double TPStyleManager::posterTimeForStyleID(const fnd::String& styleID) const
{
    // The fallback is -1 rather than 0, so a poster time set to the very start can be told from
    // one that is not set.
    return numberEntry(descriptionForStyleID(styleID).get(), "posterTime", -1);
}

bool TPStyleManager::easeGlidezoomForStyleID(const fnd::String& styleID) const
{
    return boolEntry(descriptionForStyleID(styleID).get(), "easeGlidezoom", false);
}

// Comparison function for sorting style IDs by displayed name, with negative, zero or positive
// results. It takes the names from the shared manager, so IDs known only to a separately created
// manager are compared by their ID text.
int sortByLocalizedName(const fnd::Value& first, const fnd::Value& second, void* context)
{
    auto styles = TPStyleManager::sharedManager();
    auto order
        = fnd::localizedCaseInsensitiveCompare(styles->localizedNameForStyleID(first.stringValue()),
            styles->localizedNameForStyleID(second.stringValue()));
    int result = order == fnd::ComparisonResult::Ascending ? -1
        : order == fnd::ComparisonResult::Descending       ? 1
                                                           : 0;
    // The context must be null or point to a bool, because the cast is unchecked. Null means
    // ascending. With names "Alpha" and "Beta" the result is -1, and a context of false turns it
    // into 1.
    const bool ascending = !context || *static_cast<bool*>(context);
    return ascending ? result : -result;
}
