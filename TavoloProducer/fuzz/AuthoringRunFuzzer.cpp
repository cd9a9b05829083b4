// libFuzzer target of the authoring run: a style description and the
// authoring options are decoded from the input (each value of the kind its
// key expects, or of any other kind, as style bundles and hosts give them),
// the style is written as the library's one style, and a fixture document
// of six photographs (two of them movies by the input's choice) is
// authored with them; then it is prepared for export, for playback, and
// upgraded. After each operation every duration of the model must be
// finite and not negative, and every time finite: a finding otherwise.
// The library holds a few fixed effects, transitions and a song with stored
// beats, so the style can name real presets. Beat analysis is never asked
// for (kTPAuthoringCreateBeats stays NO): an analysis of the fixture's
// non-existent files would only time out; stored beats still drive the
// alignment. The process's home and library are a temporary folder.

#include "FuzzHome.hpp"
#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/effects/TPEffect.hpp"
#include "TavoloProducer/model/effects/TPSlide.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"
#include "fnd/Log.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// fixtureDocument lets only indexes 4 and 5 become movies, so a count of four or less would leave
// a document of stills. It also reads the movie choice from one byte, which has no bits for
// indexes of 8 and above.
constexpr int kPhotos = 6;
// Set once in LLVMFuzzerInitialize, before writeLibrary runs. While it is empty, the paths built
// on it would be relative to the current folder.
fs::path gLibrary; // the user's library folder

// Texts the style and options draw from: presets of the library, other
// IDs, layer names and special words.
const char* const kWords[] = { "Plain", "Plain/Default", "Pair", "Pair/Wide", "Title",
    "Title/Default", "Missing", "Dissolve", "Dissolve/Soft", "Wipe", "Use Default", "FadeOut",
    "Random", "main", "title", "extra", "background", "Fuzz", "Classic", "serial", "animated",
    "chronological", "clusters", "userDefined", "{2, 2}", "{0, 0}", "1 0 0 1", "[0.5 0.5 0.5 1]",
    "", "a/b/c" };

// The range is inclusive at both ends, hence the size less one. Once the input is used up the
// provider answers the lower bound, so the word is then "Plain".
fnd::String word(FuzzedDataProvider& in)
{
    return fnd::String(kWords[in.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1)]);
}

// Five kinds of number, chosen evenly: a plausible one from 0 to 10, exactly -1, any finite
// double, infinity or not-a-number, and a whole number from -2 to 120. Negative infinity is not
// among them. Exhausted input gives 0, by way of the first case.
double anyReal(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return in.ConsumeFloatingPointInRange<double>(0, 10);
    case 1:
        return -1;
    case 2:
        return in.ConsumeFloatingPoint<double>();
    case 3:
        return in.ConsumeBool() ? INFINITY : NAN;
    default:
        return double(in.ConsumeIntegralInRange<int>(-2, 120));
    }
}

// Declared ahead because anyArray and anyValue call each other. The default depth may stand only
// here; the definition below must not repeat it.
fnd::Value anyValue(FuzzedDataProvider& in, int depth = 0);

fnd::Ref<fnd::Array> anyArray(FuzzedDataProvider& in, int depth)
{
    auto array = fnd::Array::createMutable();
    // Each element is one level deeper than the array, which is what makes the recursion through
    // anyValue end. An empty array is a possible result.
    for (int n = in.ConsumeIntegralInRange<int>(0, 5); n > 0; --n)
        array->addObject(anyValue(in, depth + 1));
    return array;
}

fnd::Value anyValue(FuzzedDataProvider& in, int depth)
{
    // Arrays and dictionaries are offered only at depths 0 and 1. An array at depth 0 may hold
    // arrays at depth 1, whose elements at depth 2 can only be plain values. This keeps nesting to
    // two containers however long the input is.
    switch (in.ConsumeIntegralInRange<int>(0, depth > 1 ? 4 : 6)) {
    case 0:
        return fnd::Value(int64_t { in.ConsumeIntegralInRange<int>(-3, 8) });
    case 1:
        return fnd::Value(anyReal(in));
    case 2:
        return fnd::Value(in.ConsumeBool());
    case 3:
        return fnd::Value(word(in));
    case 4:
        // Up to 12 arbitrary bytes, so unlike a word the text may be malformed or hold a zero
        // byte.
        return fnd::Value(in.ConsumeRandomLengthString(12));
    case 5:
        return fnd::Value(anyArray(in, depth));
    // Shaped like an item of Kind::Entries, but its likelihood can be of any kind, even an array
    // or another dictionary. That reaches readers which accept the entry and then expect a number
    // inside it.
    default: {
        auto entry = fnd::Dictionary::createMutable();
        entry->setObject(fnd::Value(word(in)), fnd::Value("presetID"));
        entry->setObject(anyValue(in, depth + 1), fnd::Value("likelihood"));
        return fnd::Value(entry);
    }
    }
}

// Words is an array of strings; Entries is an array of dictionaries with a presetID and a
// likelihood. The key tables below pair each key with one of these and valueOf builds the matching
// value.
enum class Kind { Integer, Real, Bool, Word, Words, Entries };

/// A value of the kind the key expects, most of the time.
fnd::Value valueOf(FuzzedDataProvider& in, Kind kind)
{
    // Two draws in ten leave the expected kind, though anyValue may still hit it by chance. With
    // no input left the draw is 0, so the answer comes from anyValue's first case: the integer -3,
    // whatever kind was asked for.
    if (in.ConsumeIntegralInRange<int>(0, 9) < 2)
        return anyValue(in);
    switch (kind) {
    case Kind::Integer:
        // -1 and the upper values are there for settings that accept a small range of modes or
        // levels, so that numbers outside it are tried as well.
        return fnd::Value(int64_t { in.ConsumeIntegralInRange<int>(-1, 6) });
    case Kind::Real:
        return fnd::Value(anyReal(in));
    case Kind::Bool:
        return fnd::Value(in.ConsumeBool());
    case Kind::Word:
        return fnd::Value(word(in));
    case Kind::Words: {
        auto words = fnd::Array::createMutable();
        for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n)
            words->addObject(fnd::Value(word(in)));
        return fnd::Value(words);
    }
    // The well-formed counterpart of the dictionary in anyValue: the likelihood is a real from 0
    // to 1. Preset IDs are drawn from all the words, so an entry may name a missing preset, and
    // the same preset may occur twice.
    case Kind::Entries: {
        auto entries = fnd::Array::createMutable();
        for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
            auto entry = fnd::Dictionary::createMutable();
            entry->setObject(fnd::Value(word(in)), fnd::Value("presetID"));
            entry->setObject(
                fnd::Value(in.ConsumeFloatingPointInRange<double>(0, 1)), fnd::Value("likelihood"));
            entries->addObject(fnd::Value(entry));
        }
        return fnd::Value(entries);
    }
    }
    // Each named Kind returns inside the switch. This line gives the function a result for a value
    // outside the enumeration, and a Kind added without a case would end here too.
    return {};
}

// The name is a borrowed pointer. The tables fill it with string literals, which live as long as
// the process.
struct Key {
    const char* name;
    Kind kind;
};

// effectPresets and transitionPresets are listed twice, once as plain words and once as entries
// with likelihoods, so both shapes are tried. The double listing also makes these keys twice as
// likely to be drawn.
const Key kLayerKeys[] = { { "hasImages", Kind::Bool }, { "type", Kind::Word },
    { "offset", Kind::Real }, { "basePeriod", Kind::Real }, { "effectPresets", Kind::Entries },
    { "effectPresets", Kind::Words }, { "transitionPresets", Kind::Words },
    { "transitionPresets", Kind::Entries }, { "loopTransition", Kind::Word },
    { "exportTransition", Kind::Word }, { "exportTransitionDuration", Kind::Real },
    { "recommendedEffectDuration", Kind::Real }, { "recommendedTransitionDuration", Kind::Real },
    { "minimumEffectDuration", Kind::Real }, { "minimumTransitionDuration", Kind::Real },
    { "matchDuration", Kind::Word }, { "fillDuration", Kind::Word },
    { "canRepeatPresets", Kind::Bool }, { "repeatTransitions", Kind::Bool },
    { "introEffect", Kind::Word }, { "outroEffect", Kind::Word },
    { "scaleOutroEffect", Kind::Bool }, { "phasesMatchTransition", Kind::Bool },
    { "lockTransitionDuration", Kind::Bool }, { "frames", Kind::Words },
    { "slideFramesCriteria", Kind::Words }, { "size", Kind::Word },
    { "autoGlidezoomLevel", Kind::Integer }, { "autoGlidezoomLikelihood", Kind::Real },
    { "animatedCroppingZoomFactor", Kind::Real }, { "filterLikelihood", Kind::Real } };

// The style ID and the beat creation switch are left out on purpose: LLVMFuzzerTestOneInput sets
// both itself after the draws. A new option belongs here with the kind its reader expects, or it
// will be tried mainly with values of the wrong kind.
const Key kOptionKeys[] = { { "kTPAuthoringAlignToBeats", Kind::Bool },
    { "kTPAuthoringAspectRatio", Kind::Real }, { "kTPAuthoringAudioDuration", Kind::Real },
    { "kTPAuthoringAudioScalingMode", Kind::Integer },
    { "kTPAuthoringCanRepeatPresets", Kind::Bool }, { "kTPAuthoringCroppingMode", Kind::Integer },
    { "kTPAuthoringDuckMovies", Kind::Bool }, { "kTPAuthoringEffectDuration", Kind::Real },
    { "kTPAuthoringEffectList", Kind::Entries }, { "kTPAuthoringEffectPadding", Kind::Real },
    { "kTPAuthoringFadeOutAudio", Kind::Bool }, { "kTPAuthoringGlidezoomLevel", Kind::Integer },
    { "kTPAuthoringGlidezoomLikelihood", Kind::Real },
    { "kTPAuthoringGlidezoomMaxZoom", Kind::Real },
    { "kTPAuthoringGlidezoomPanFactor", Kind::Real }, { "animatedCroppingZoomFactor", Kind::Real },
    { "ignoreClustering", Kind::Bool }, { "kTPAuthoringIgnoreTransitionList", Kind::Words },
    { "kTPAuthoringImageOrderingMode", Kind::Integer }, { "kTPAuthoringIntroEffectID", Kind::Word },
    { "kTPAuthoringLayerHasImages", Kind::Bool }, { "kTPAuthoringLayerIndex", Kind::Integer },
    { "kTPAuthoringLayerTimeScale", Kind::Real },
    { "kTPAuthoringLockTransitionDuration", Kind::Bool },
    { "kTPAuthoringMatchPhasesWithTransition", Kind::Bool },
    { "kTPAuthoringMinimumEffectDuration", Kind::Real },
    { "kTPAuthoringMinimumTransitionDuration", Kind::Real },
    { "kTPAuthoringMovieVolume", Kind::Real }, { "kTPAuthoringOutroEffectID", Kind::Word },
    { "kTPAuthoringOutroTitleStrings", Kind::Words },
    { "kTPAuthoringPadTextOnlyEffects", Kind::Bool },
    { "kTPAuthoringRepeatTransitions", Kind::Bool },
    { "kTPAuthoringReplaceAudioPlaylist", Kind::Bool },
    { "kTPAuthoringSaveVersionInformation", Kind::Bool },
    { "kTPAuthoringScaleOutroEffect", Kind::Bool }, { "kTPAuthoringSeed", Kind::Integer },
    { "kTPAuthoringSkipTransitions", Kind::Bool }, { "kTPAuthoringTitleEffect", Kind::Word },
    { "kTPAuthoringTitleStrings", Kind::Words }, { "kTPAuthoringTransitionDuration", Kind::Real },
    { "kTPAuthoringTransitionList", Kind::Words }, { "kTPAuthoringUniformDurations", Kind::Bool },
    { "kTPAuthoringUseBestAspectRatio", Kind::Bool }, { "kTPAuthoringUseClustering", Kind::Bool },
    { "kTPAuthoringUseDefaultAudio", Kind::Bool }, { "kTPAuthoringUseLoopTransition", Kind::Bool },
    { "kTPAuthoringUseROIAspectRatio", Kind::Bool },
    { "kTPAuthoringUseROIForCropping", Kind::Bool }, { "kTPAuthoringUseTitleEffect", Kind::Bool },
    { "kTPAuthoringColorScheme", Kind::Word } };

// N is deduced from the table, so a table can grow without a change here. Keys are drawn with
// repetition and a later draw sets the same key again, so the dictionary may end with fewer keys
// than draws.
template <size_t N>
void addKeys(FuzzedDataProvider& in, const Key (&keys)[N], fnd::Dictionary& into, int most)
{
    // Stopping when the bytes run out keeps a short input from filling the dictionary with the
    // provider's fallback values.
    for (int n = in.ConsumeIntegralInRange<int>(0, most); n > 0 && in.remaining_bytes() > 0; --n) {
        const Key& key = keys[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
        into.setObject(valueOf(in, key.kind), fnd::Value(key.name));
    }
}

fnd::Ref<fnd::Dictionary> styleFrom(FuzzedDataProvider& in)
{
    auto layout = fnd::Dictionary::createMutable();
    const char* const names[] = { "main", "title", "extra", "background" };
    // Layers are taken from the front of the names: a count of 2 gives main and title, and
    // background appears only with 4. The upper bound must not exceed the number of names. A count
    // of 0 leaves an empty layout.
    for (int i = 0, n = in.ConsumeIntegralInRange<int>(0, 4); i < n; ++i) {
        auto layer = fnd::Dictionary::createMutable();
        layer->setObject(valueOf(in, Kind::Integer), fnd::Value("zIndex"));
        addKeys(in, kLayerKeys, *layer, 10);
        // One time in ten the finished layer is dropped for a value of any kind, so readers of the
        // layout meet entries that are no dictionaries.
        layout->setObject(in.ConsumeIntegralInRange<int>(0, 9) ? fnd::Value(layer) : anyValue(in),
            fnd::Value(names[i]));
    }
    auto style = fnd::Dictionary::createMutable();
    // The whole layout is replaced only one time in twenty, because a style without a usable
    // layout leaves the layer keys above untested.
    style->setObject(in.ConsumeIntegralInRange<int>(0, 19) ? fnd::Value(layout) : anyValue(in),
        fnd::Value("layout"));
    if (in.ConsumeBool())
        style->setObject(valueOf(in, Kind::Word), fnd::Value("mainLayer"));
    if (in.ConsumeBool()) {
        auto titles = fnd::Array::createMutable();
        for (int n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
            auto title = fnd::Dictionary::createMutable();
            title->setObject(valueOf(in, Kind::Word), fnd::Value("presetID"));
            title->setObject(valueOf(in, Kind::Word), fnd::Value("layer"));
            if (in.ConsumeBool())
                title->setObject(valueOf(in, Kind::Word), fnd::Value("backgroundEffect"));
            titles->addObject(fnd::Value(title));
        }
        style->setObject(fnd::Value(titles), fnd::Value("titleEffects"));
    }
    const std::pair<const char*, Kind> styleKeys[]
        = { { "mediaPresentationOrder", Kind::Word }, { "croppingMode", Kind::Integer },
              { "backgroundColor", Kind::Word }, { "reorderMode", Kind::Integer },
              { "useROIAspectRatio", Kind::Bool }, { "backgroundColorLayer", Kind::Word } };
    // Each key has its own coin toss, so any combination can occur and none is drawn twice, unlike
    // the keys from addKeys.
    for (const auto& [key, kind] : styleKeys)
        if (in.ConsumeBool())
            style->setObject(valueOf(in, kind), fnd::Value(key));
    if (in.ConsumeBool()) {
        auto schemes = fnd::Dictionary::createMutable();
        auto scheme = fnd::Dictionary::createMutable();
        scheme->setObject(valueOf(in, Kind::Word), fnd::Value("background"));
        scheme->setObject(valueOf(in, Kind::Word), fnd::Value("titleText"));
        // The scheme's name is also one of kWords, so the colour scheme option can name it as well
        // as schemes that do not exist.
        schemes->setObject(fnd::Value(scheme), fnd::Value("Fuzz"));
        style->setObject(fnd::Value(schemes), fnd::Value("colorSchemes"));
    }
    if (in.ConsumeBool()) {
        // Bare file names, matching the two files writeLibrary puts in the Audio folder. The
        // duration of 30 lies just beyond the last stored beat, at 29.5.
        auto song = fnd::Dictionary::createMutable({ { fnd::Value("path"), fnd::Value("tune.m4a") },
            { fnd::Value("beats"), fnd::Value("tune.beats") },
            { fnd::Value("duration"), fnd::Value(30.0) } });
        style->setObject(fnd::Value(fnd::Array::create({ fnd::Value(song) })), fnd::Value("songs"));
    }
    return style;
}

void writePlist(const fs::path& path, const fnd::Value& value)
{
    // Folders that already exist are accepted, which matters because the style's bundle is written
    // again for each input.
    fs::create_directories(path.parent_path());
    fnd::plist::writeFile(fnd::String(path.string()), value, fnd::plist::Format::Binary, false);
}

void writeBundle(
    const TCEffectLibraryBundleKind& kind, const std::string& id, const fnd::Value& description)
{
    // For the ID "Plain" this gives a folder named Plain plus the kind's extension, with
    // Contents/Resources inside. The same ID always leads to the same path, so writing the style
    // "Fuzz" again replaces the previous input's description.
    const fs::path resources
        = gLibrary / kind.folder / (id + "." + kind.extension) / "Contents" / "Resources";
    writePlist(resources / (std::string(kind.descriptionResource) + ".plist"), description);
    writePlist(resources / "LocalizedDescription.plist",
        fnd::Value(fnd::Dictionary::create(
            { { fnd::Value("_LOCALIZABLE_"), fnd::Value(fnd::Dictionary::create()) } })));
}

// Wraps the dictionary in a Value, so that the nested descriptions in writeLibrary stay readable.
fnd::Value dictionary(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Dictionary::create(entries));
}

/// The fixed part of the library: effects of one, two and no images, two
/// transitions and a song of 30 s with stored beats.
void writeLibrary()
{
    writeBundle(TCEffectLibrary::kEffects, "Plain",
        dictionary({ { fnd::Value("numberOfImages"), fnd::Value(1) } }));
    writeBundle(TCEffectLibrary::kEffects, "Pair",
        dictionary({ { fnd::Value("numberOfImages"), fnd::Value(2) },
            { fnd::Value("imageAspectRatios"),
                dictionary({ { fnd::Value("image0"), fnd::Value(1.5) },
                    { fnd::Value("image1"), fnd::Value(0.75) } }) },
            { fnd::Value("phaseInDuration"), fnd::Value(0.5) },
            { fnd::Value("phaseOutDuration"), fnd::Value(0.5) } }));
    writeBundle(TCEffectLibrary::kEffects, "Title",
        dictionary({ { fnd::Value("numberOfTexts"), fnd::Value(1) } }));
    writeBundle(TCEffectLibrary::kTransitions, "Dissolve",
        dictionary({ { fnd::Value("duration"), fnd::Value(1.0) } }));
    writeBundle(TCEffectLibrary::kTransitions, "Wipe",
        dictionary({ { fnd::Value("duration"), fnd::Value(0.5) } }));
    // The folder must exist before the next line, since an output stream creates a file but no
    // folders.
    fs::create_directories(gLibrary / "Audio");
    std::ofstream(gLibrary / "Audio" / "tune.m4a") << "not a song";
    std::vector<fnd::Value> beats;
    // Beats every half second from 0.5 to 29.5, with every fourth one negative: i = 3 gives 1.5, i
    // = 4 gives -2 and i = 59 gives 29.5. The stored list is therefore ascending in magnitude
    // only.
    for (int i = 1; i < 60; ++i)
        beats.emplace_back(i % 4 == 0 ? -0.5 * i : 0.5 * i);
    writePlist(gLibrary / "Audio" / "tune.beats",
        dictionary({ { fnd::Value("beats"), fnd::Value(fnd::Array::create(std::move(beats))) } }));
}

fnd::Ref<TPDocument> fixtureDocument(FuzzedDataProvider& in)
{
    auto document = TPDocument::document();
    // Landscape, portrait, square and panorama shapes, and a size of zero for code that divides by
    // width or height.
    const fnd::Size sizes[]
        = { { 4000, 3000 }, { 3000, 4000 }, { 2000, 2000 }, { 6000, 1500 }, { 0, 0 } };
    std::vector<fnd::String> paths;
    const uint8_t movies = in.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < kPhotos; ++i) {
        const fnd::String path("/fuzz/" + std::to_string(i) + ".jpg");
        // The shift binds tighter than the mask, so this tests bit i of the byte: 0x10 makes only
        // item 4 a movie and 0x30 makes both 4 and 5 movies. The path ends in .jpg either way; the
        // media type below tells them apart.
        const bool movie = i >= 4 && (movies >> i & 1);
        auto facts = fnd::Dictionary::createMutable();
        facts->setObject(fnd::Value(movie ? 3 : 2), fnd::Value(kTPMetaDataMediaType));
        facts->setObject(fnd::Value(fnd::stringFromSize(
                             sizes[in.ConsumeIntegralInRange<size_t>(0, std::size(sizes) - 1)])),
            fnd::Value(kTPMetaDataResolution));
        // Dates lie 3600 apart on 49 possible steps, independent of the path order. Equal dates
        // and dates running backwards both occur, which matters to chronological ordering and
        // clustering.
        facts->setObject(
            fnd::Value(fnd::Date(6e8 + 3600.0 * in.ConsumeIntegralInRange<int>(0, 48))),
            fnd::Value(kTPMetaDataCreationDate));
        if (movie) {
            facts->setObject(fnd::Value(0.0), fnd::Value(kTPMetaDataStartTime));
            // Stop time and duration are drawn separately, so they may contradict each other, be
            // negative, or be infinite or not-a-number.
            facts->setObject(fnd::Value(anyReal(in)), fnd::Value(kTPMetaDataStopTime));
            facts->setObject(fnd::Value(anyReal(in)), fnd::Value(kTPMetaDataDuration));
        }
        if (in.ConsumeBool())
            facts->setObject(
                fnd::Value(fnd::Array::create({ fnd::Value("{{0.2, 0.2}, {0.3, 0.4}}") })),
                fnd::Value(kTPMetaDataRegionOfInterestRectangles));
        // The files do not exist, so these stored facts stand in for what would be read from them.
        // They are put in place before setVideoPaths hands the paths to the document.
        document->setPropertiesForMediaPath(facts, path);
        paths.push_back(path);
    }
    document->setVideoPaths(paths);
    // No audio, the library's song with its stored beats, or a path where no file exists.
    // Exhausted input means no audio.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 1:
        document->setAudioPaths({ fnd::String((gLibrary / "Audio" / "tune.m4a").string()) });
        break;
    case 2:
        document->setAudioPaths({ fnd::String("/fuzz/missing.m4a") });
        break;
    default:
        break;
    }
    return document;
}

// The comparison alone would reject not-a-number but let positive infinity through, hence the
// finite test. Zero counts as sound.
bool lengthIsSound(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

/// Every duration of the model finite and not negative, every time finite.
void checkModel(const TPDocument& document)
{
    // A trap, unlike an assert, also stops builds with NDEBUG, and libFuzzer then saves the input
    // as a crash.
    if (!lengthIsSound(document.videoDuration()))
        __builtin_trap();
    if (auto playlist = document.audioPlaylist(); playlist && !lengthIsSound(playlist->duration()))
        __builtin_trap();
    for (const auto& layer : document.layers()) {
        // A layer's start may be negative, as may a container's start below; only their durations
        // must not be.
        if (!lengthIsSound(layer->duration()) || !std::isfinite(layer->timeIn()))
            __builtin_trap();
        for (const auto& container : layer->effectContainers()) {
            if (!lengthIsSound(container->duration()) || !std::isfinite(container->startTime()))
                __builtin_trap();
            // A container without a transition is valid and is passed over.
            if (const auto& transition = container->transition();
                transition && !lengthIsSound(transition->duration()))
                __builtin_trap();
            for (const auto& effect : container->effects()) {
                if (!lengthIsSound(effect->phaseInDuration())
                    || !lengthIsSound(effect->mainDuration())
                    || !lengthIsSound(effect->phaseOutDuration()))
                    __builtin_trap();
                // Slides are held to a looser rule than effects: the duration must be finite, but
                // a negative one is not reported.
                for (const auto& slide : effect->slides())
                    if (!std::isfinite(slide->duration()))
                        __builtin_trap();
            }
        }
    }
}

} // namespace

// libFuzzer calls this once, before the first input. What is set up here, the library files, the
// log sink and the wait deadline, is shared by all inputs of the process.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // This has to come first: the library folder asked for below must already lie in the temporary
    // home, or writeLibrary would write somewhere else.
    producerfuzz::useTemporaryHome("authoring-run-fuzzer");
    fnd::setLogSinkForTesting([](std::string_view) {});
    gLibrary = fs::path(TCEffectLibrary::libraryFolders().front().str());
    writeLibrary();
    // A wait for beats that cannot come ends soon.
    TPAuthoringController::sharedController().setBeatWaitDeadline(std::chrono::milliseconds(200));
    return 0;
}

// The order of the draws decides which bytes mean what. Moving, adding or removing one changes how
// the inputs of an existing corpus are read, including saved findings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider in(bytes, size);
    writeBundle(TCEffectLibrary::kStyles, "Fuzz", fnd::Value(styleFrom(in)));
    // The shared manager outlives an input, so it is released once the new style is on disk;
    // otherwise a style loaded for an earlier input could still be in use.
    TPStyleManager::releaseSharedManager();

    auto options = fnd::Dictionary::createMutable();
    addKeys(in, kOptionKeys, *options, 14);
    // Set after addKeys so that no drawn option can override it. "Unknown" has no bundle in the
    // library and exercises authoring with a missing style.
    options->setObject(
        fnd::Value(in.ConsumeBool() ? "Fuzz" : "Unknown"), fnd::Value(kTPAuthoringStyleID));
    options->setObject(fnd::Value(false), fnd::Value(kTPAuthoringCreateBeats));
    auto document = fixtureDocument(in);
    // Kept on the document as well as passed along, so that the calls below that are given null
    // still have options to find there.
    document->setDocumentAttribute(fnd::Value(options), kTPDocumentAuthoringOptions);
    document->setLoopingMode(in.ConsumeIntegralInRange<int32_t>(0, 3));

    // The shared controller carries over from one input to the next. The log level is therefore
    // set anew for each input, while the deadline from initialization stays in force.
    auto& authoring = TPAuthoringController::sharedController();
    authoring.setLogLevel(in.ConsumeIntegralInRange<int>(0, 3));
    authoring.authorDocument(*document, options);
    checkModel(*document);
    // The three later operations each work on the document the previous one left. The check after
    // each call shows which of them first produced a bad time.
    authoring.prepareDocumentForExport(*document, in.ConsumeBool() ? options : nullptr);
    checkModel(*document);
    authoring.prepareDocumentForPlayback(*document, options);
    checkModel(*document);
    // A very low version, put in place of what authoring may have recorded, so that the upgrade
    // sees a document from an old release.
    document->setDocumentAttribute(fnd::Value(fnd::Dictionary::create(
                                       { { fnd::Value("authoringVersion"), fnd::Value(0.01f) } })),
        kTPDocumentAuthoringVersions);
    authoring.upgradeDocument(*document, nullptr);
    checkModel(*document);

    // The limit is far above the 200 ms deadline set at initialization, so work still pending
    // after five seconds counts as a hang and is a finding.
    if (!authoring.waitForBeatAnalysis(std::chrono::seconds(5)))
        __builtin_trap();
    document->close();
    // Work queued on the main run loop gets one pass with a limit of now, which does not wait for
    // more. Without it such work could pile up or run during a later input.
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
