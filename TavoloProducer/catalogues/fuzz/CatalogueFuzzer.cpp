// libFuzzer target of the catalogues. The first byte picks a mode:
//   even: the bytes build a library tree in a temporary root (list files, a
//         bundle of every kind, a style with songs and beat files, category
//         tables), written as property lists; all six catalogues are created
//         over it and every query runs on the data's IDs;
//   odd:  the rest is one text for the description text parsers (colour,
//         range, size and number texts).
// CATALOGUE_FUZZ_MODE=library or =texts fixes the mode for a whole run.

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/common/TPCatalogueValues.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/frames/TPFrameManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Keys are picked as byte % the table's size, so adding or removing an entry makes stored inputs
// decode to different trees. The same holds for kTexts.
const char* const kKeys[] = { "presets", "attributes", "type", "default", "imageInputInfo",
    "numberOfImages", "numberOfTexts", "mainDuration", "phaseInDuration", "phaseOutDuration",
    "minimumEffectDuration", "posterTime", "imageAspectRatios", "slideSettings", "aspectRatio",
    "categories", "localizedEffectName", "settingsUI", "attributeKey", "textSettings", "fontName",
    "fontSize", "fontColor", "shadow", "offset", "color", "Fonts", "patchName", "Default", "A",
    "image0", "image1", "rhythmicStrength", "tags", "constraints", "duration", "beatStrength",
    "bestBeatTime", "layout", "zIndex", "effectPresets", "presetID", "likelihood",
    "transitionPresets", "slideFramesCriteria", "titleEffects", "layer", "mainLayer", "background",
    "songs", "path", "beats", "backgroundColor", "size", "requirements", "cpu", "gpu", "vram",
    "demoSlideCount", "recommendedEffectDuration", "basePeriod", "animations", "version",
    "processed", "localizedPresetIDA", "sizeScript", "canChangeFont", "maxFontSize" };
// Well-formed texts sit beside broken ones: "{-1, 2^70}" carries an exponent where a plain number
// would stand, "[a b c d]" has the brackets but no numbers, and \xC3\x28 is not valid UTF-8.
// Entries serve as values, as IDs and as tags.
const char* const kTexts[] = { "color", "1 0 0 1", "[0.5 0.5 0.5 1]", "1 0", "[a b c d]",
    "{-1, 2^70}", "{2, 3}", "{0, 0}", "{1.5, 0.5}", "Default", "A", "Fx", "Fx/A", "Wipe/A", "../x",
    "a/b", "..", "", "NaN", "ppc970", "Intel", "S.wav", "B.plist", "\"; this.x = 1; \\\"",
    "background", "clusters", "userDefined", "TRCIFilterTransitionX", "\xC3\x28", "all" };

// Hands out the input one byte at a time. Past the end it gives 0 instead of failing, so an input
// of any length still builds a whole tree, and the same bytes give the same reads.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

// Declared ahead because makeDictionary and makeValue call each other.
fnd::Value makeValue(Reader& in, int depth);

// Draws 0 to 5 entries. The loop also stops once the input is used up, so a short input does not
// pad its dictionaries with entries made from zeros.
fnd::Ref<fnd::Dictionary> makeDictionary(Reader& in, int depth)
{
    auto dictionary = fnd::Dictionary::createMutable();
    int count = in.byte() % 6;
    for (int i = 0; i < count && !in.done(); ++i)
        dictionary->setObject(
            makeValue(in, depth + 1), fnd::String(kKeys[in.byte() % std::size(kKeys)]));
    return dictionary;
}

fnd::Value makeValue(Reader& in, int depth)
{
    // Depth bounds the recursion: above 3 the choice narrows to the four scalar cases. A byte of 5
    // gives a dictionary at depth 3 (5 % 6 = 5) but a special number at depth 4 (5 % 4 = 1).
    switch (in.byte() % (depth > 3 ? 4 : 6)) {
    case 0:
        return fnd::String(kTexts[in.byte() % std::size(kTexts)]);
    case 1: {
        // Numbers that are awkward to convert or compare: NaN fails ordinary comparisons, while
        // 1e300, 1e20 and minus infinity do not fit a 64-bit integer. 3.9 shows whether a count is
        // cut off or rounded.
        const double specials[]
            = { 0, 1, -1, 2, 3.9, 99, 100, 1e300, std::numeric_limits<double>::quiet_NaN(),
                  -std::numeric_limits<double>::infinity(), 0.375, 1e20 };
        return specials[in.byte() % std::size(specials)];
    }
    case 2:
        // Passing through int8_t makes the upper half of the byte range negative: 255 becomes -1
        // and 128 becomes -128.
        return static_cast<int64_t>(static_cast<int8_t>(in.byte()));
    case 3:
        return in.byte() % 2 == 0;
    case 4: {
        auto array = fnd::Array::createMutable();
        int count = in.byte() % 5;
        for (int i = 0; i < count && !in.done(); ++i)
            array->addObject(makeValue(in, depth + 1));
        return fnd::Value(fnd::Ref<fnd::Object>(array));
    }
    default:
        return fnd::Value(fnd::Ref<fnd::Object>(makeDictionary(in, depth)));
    }
}

void write(const fs::path& path, const fnd::Value& value)
{
    fs::create_directories(path.parent_path());
    fnd::plist::writeFile(path.string(), value, fnd::plist::Format::XML, false);
}

// Folder, extension and description name come from the library's own kind record, so the bundle
// lands where that record says. The description is a dictionary at its top level, but the value
// under "_LOCALIZABLE_" may be of any kind makeValue gives, to try readers that expect a table
// there.
void writeBundle(
    const fs::path& root, const TCEffectLibraryBundleKind& kind, const std::string& id, Reader& in)
{
    auto resources = root / kind.folder / (id + "." + kind.extension) / "Contents" / "Resources";
    write(resources / (std::string(kind.descriptionResource) + ".plist"),
        fnd::Value(fnd::Ref<fnd::Object>(makeDictionary(in, 0))));
    write(resources / "LocalizedDescription.plist",
        fnd::Value(fnd::Ref<fnd::Object>(
            fnd::Dictionary::create({ { fnd::String("_LOCALIZABLE_"), makeValue(in, 1) } }))));
}

// The first ID is fixed so that the list has a known entry whatever the input says. The second
// comes from kTexts and may be an odd ID such as "../x" or "a/b", or may equal the first.
fnd::Value listOf(Reader& in, const char* first)
{
    auto list = fnd::Dictionary::createMutable();
    list->setObject(fnd::Value(fnd::Ref<fnd::Object>(makeDictionary(in, 0))), fnd::String(first));
    list->setObject(fnd::Value(fnd::Ref<fnd::Object>(makeDictionary(in, 0))),
        fnd::String(kTexts[in.byte() % std::size(kTexts)]));
    return fnd::Value(fnd::Ref<fnd::Object>(list));
}

// The directory is made once per process, on the first call, and shared by later inputs. mkdtemp
// writes the final name over the X characters, so the pattern has to be a writable string; its
// random part keeps parallel fuzzing processes apart.
const fs::path& fuzzRoot()
{
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "catalogue-fuzz-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return root;
}

// The managers are created from the given roots for each input, so the tree must be fully written
// before this call. Results are mostly dropped, since a failure shows as a crash, a hang or a
// sanitizer report. The reader goes on where the tree writing stopped; once it is used up,
// criteria is empty and the second tag is "color", the first entry of kTexts.
void queryAll(const std::vector<fnd::String>& roots, Reader& in)
{
    auto effects = TPEffectManager::create(roots);
    auto styles = TPStyleManager::create(roots);
    auto transitions = TPTransitionManager::create(roots);
    auto filters = TPFilterManager::create(roots);
    auto frames = TPFrameManager::create(roots);
    auto animations = TPAnimationManager::create(roots);
    auto criteria = makeDictionary(in, 1);
    auto tags = fnd::Array::create(
        { fnd::String("A"), fnd::String(kTexts[in.byte() % std::size(kTexts)]) });

    auto ids = effects->allEffectIDs();
    for (const auto& value : ids->values()) {
        auto id = value.asString();
        effects->numOfImagesForEffectID(id);
        effects->numOfTextsForEffectID(id);
        effects->imageInputInfoForEffectID(id);
        effects->slideSettingsForEffectID(id, "A");
        effects->thumbnailForEffectID(id);
        effects->categoryIDsForEffectID(id);
        effects->controlForAttribute("A", id);
        effects->localizedSettingsUITitleForTitleKey("A", id);
        for (const char* preset : { "A", "Default", "" }) {
            effects->attributesForEffectID(id, preset);
            // The index runs from 0 to 2 whatever number of texts the effect describes, so indexes
            // beyond its texts are asked for too.
            effects->defaultStringForTextInEffectID(id, preset, in.byte() % 3);
            effects->maxFontSizeInEffectID(id, preset, 0);
            effects->canChangeFontForTextAtIndex(0, id, preset);
            effects->defaultPosterFrameTimeForEffectID(id, preset);
            effects->mediaAspectRatiosForEffectID(id, preset);
            effects->mediaAspectRatioForEffectID(id, preset, in.byte() % 3);
        }
        effects->defaultFullDurationForEffectID(id);
        effects->minimumEffectDurationForEffectID(id);
        effects->defaultPosterFrameTimeForEffect(id);
        effects->showTimeScriptForEffectID(id, 0);
        effects->mediaAspectRatioForEffectID(id, criteria.get(), 0, 1.5);
    }
    effects->allCategoryIDs();
    effects->effectIDsForCategoryID("all");
    // The result is passed on to the divide and count queries below, so these run on a list the
    // manager made itself, while effectPresetsFromList gets the raw generated dictionary.
    auto matched = effects->effectPresetsMatchingCriteria(*criteria);
    effects->effectPresetsFromList(*criteria, criteria.get());
    fnd::Ref<fnd::Array> more, exact, less;
    effects->divideOrderedEffectPresets(*matched, in.byte() % 4, &more, &exact, &less);
    effects->maxNumOfImagesPerEffectInList(*matched);
    effects->minNumOfImagesPerEffectInList(*matched);

    auto styleIDs = styles->allStyleIDs();
    for (const auto& value : styleIDs->values()) {
        auto id = value.asString();
        styles->framesForStyleID(id);
        styles->effectPresetIDsForStyleID(id);
        styles->effectIDsForStyleID(id);
        styles->transitionsForStyleID(id);
        styles->songPathsForStyleID(id);
        styles->titleEffectLayoutForStyleID(id);
        styles->indexOfTitleEffectLayerForStyleID(id);
        styles->backgroundColorForStyleID(id);
        styles->mediaPresentationOrderForStyleID(id);
        styles->automaticGlidezoomModeForStyleID(id);
        // Starts at -1 and ends at 2, so a negative index is asked for as well as indexes the
        // style may have no layer for.
        for (int64_t z = -1; z < 3; ++z) {
            styles->effectPresetsForLayerIndex(z, id);
            styles->defaultSizeForZIndex(z, id);
            styles->defaultAutoGlidezoomLikelihoodForZIndex(z, id);
            styles->defaultAutoGlidezoomLevelForZIndex(z, id);
            styles->defaultBackgroundColorForLayerAtZIndex(z, id);
            styles->basePeriodForLayerIndex(z, id);
        }
        styles->defaultAutoGlidezoomLikelihoodForEffect("Fx", "A", id);
        styles->minimumEffectDurationForStyleID(id);
        // Fixed answers replace the real machine's, so the result depends on the input and not on
        // the host running the fuzzer. 512 * 1048576 is 536870912, which still fits a 32-bit int.
        styles->machineMeetsRequirementsForStyleID(id,
            TPMachine { [] { return 0; }, [] { return 1; }, [] { return 512 * 1048576; },
                [] { return 0x24000u; } });
    }
    auto transitionIDs = transitions->allTransitionIDs();
    for (const auto& value : transitionIDs->values()) {
        auto id = value.asString();
        transitions->attributesForTransitionID(id, "A");
        transitions->defaultDurationForTransitionID(id);
        transitions->beatStrengthForTransitionID(id);
        transitions->localizedTransitionNameForTransitionID(id, "A");
        transitions->controlForAttribute("A", id);
    }
    // The outcome of the tag selection becomes the list of the random choice below, and the
    // generated criteria serve as its constraints.
    auto constraints
        = transitions->constraintsForTransitionPresetsMatchingList(nullptr, tags.get());
    transitions->randomTransitionPresetFromList(constraints.get(), criteria.get());
    transitions->transitionPresetsMatchingCriteria(*criteria);
    transitions->allCategoryIDs();

    auto filterIDs = filters->allFilterIDs();
    for (const auto& value : filterIDs->values()) {
        auto id = value.asString();
        filters->attributesForFilterID(id, "A");
        filters->animationsForFilterID(id, "Default");
    }
    // The inner call's result is held by a temporary that lives until the whole statement ends, so
    // the raw pointer from get() stays valid during the random choice.
    filters->randomFilterPresetFromList(
        filters->constraintsForFilterPresetsMatchingList(nullptr, tags.get()).get(),
        criteria.get());
    filters->filterPresetsMatchingCriteria(*criteria);
    filters->randomFilter();

    auto frameIDs = frames->allFrameIDs();
    for (const auto& value : frameIDs->values())
        frames->attributesForFrameID(value.asString(), "A");
    // A null list stands for all frame IDs here, and tags has two entries, so the selection is not
    // cut short for want of tags.
    frames->randomFrameFromList(
        frames->constraintsForFramesMatchingList(nullptr, tags.get()).get(), criteria.get());
    // "A" is the fixed first ID fuzzLibrary gives to AnimationDescriptions.plist, so the lookup
    // has an entry to find.
    animations->animationDescriptionForAnimationID("A");
}

// Bytes are spent in the order of the writes below, so moving or adding one changes what stored
// inputs mean.
void fuzzLibrary(Reader& in)
{
    const fs::path root = fuzzRoot() / "WendlowSlideshow";
    std::error_code ignored;
    // The previous input's tree goes first, so that a finding can be replayed from its own bytes
    // alone. The error_code overload reports trouble without throwing.
    fs::remove_all(root, ignored);
    fs::create_directories(root / "Effects");
    write(root / "EffectDescriptions.plist", listOf(in, "Fx"));
    // An effect file whose base name matches the fixed "Fx" entry of the list. The stream does not
    // create folders, which is why Effects is made beforehand.
    std::ofstream((root / "Effects" / "Fx.qtz").string()) << "x";
    write(root / "FilterDescriptions.plist", listOf(in, "Tint"));
    write(root / "FrameDescriptions.plist", listOf(in, "Thin"));
    write(root / "AnimationDescriptions.plist", listOf(in, "A"));
    write(root / "LocalizedEffectCategories.plist",
        fnd::Value(fnd::Ref<fnd::Object>(makeDictionary(in, 1))));
    // kTexts holds the same file name, "B.plist", so a generated song entry can mention it.
    write(root / "Audio" / "B.plist", fnd::Value(fnd::Ref<fnd::Object>(makeDictionary(in, 1))));
    writeBundle(root, TCEffectLibrary::kEffects, "Bundled", in);
    writeBundle(root, TCEffectLibrary::kTransitions, "Wipe", in);
    writeBundle(root, TCEffectLibrary::kFilters, "Filtered", in);
    writeBundle(root, TCEffectLibrary::kFrames, "Framed", in);
    writeBundle(root, TCEffectLibrary::kStyles, "Styled", in);
    queryAll({ fnd::String(root.string()) }, in);
}

// Each parser gets the same raw bytes, which may be empty or hold zero bytes. The view has no
// terminator behind it, so its length is the limit for reading.
void fuzzTexts(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tpcatalogue::colorFromComponentsText(text);
    tpcatalogue::colorFromBracketedText(text);
    tpcatalogue::leadingNumber(text);
    auto range = tpcatalogue::rangeOf(fnd::String(text));
    // The text's own length serves as the number to test, which varies it without spending input
    // bytes. Both results are dropped.
    if (range)
        tpcatalogue::liesInRange(size, *range), tpcatalogue::liesInRangeInclusive(size, *range);
    fnd::sizeFromString(text);
    fnd::String id(text);
    tpcatalogue::idOfCombinedID(id);
    fnd::String a, b;
    tpcatalogue::splitAtLastSlash(id, &a, &b);
}

int sFixedMode = -1; // 0 library, 1 texts, -1 by the first byte

} // namespace

// libFuzzer calls this once before the first input. A mode text other than the two known ones
// leaves the choice to the first byte.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* mode = std::getenv("CATALOGUE_FUZZ_MODE"))
        sFixedMode = std::string_view(mode) == "texts" ? 1
            : std::string_view(mode) == "library"      ? 0
                                                       : -1;
    // Broken descriptions may log a lot, so messages are dropped.
    fnd::setLogSinkForTesting([](std::string_view) {});
    ::setenv("HOME", fuzzRoot().c_str(), 1);
    // HOME now points into the temporary root, so lookups that go by this variable do not reach
    // the user's own library.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no mode byte, so it has to leave before data[0] is read.
    if (size == 0)
        return 0;
    // The first byte is skipped even under a fixed mode, so an input's remaining bytes mean the
    // same with or without the variable. A first byte of 3 leads to the texts and 4 to the
    // library.
    if (sFixedMode == 1 || (sFixedMode == -1 && data[0] % 2)) {
        fuzzTexts(data + 1, size - 1);
        return 0;
    }
    Reader in { data + 1, size - 1 };
    fuzzLibrary(in);
    return 0;
}
