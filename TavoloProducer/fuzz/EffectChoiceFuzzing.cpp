// The effect-choice part of the beats and fitting fuzzer. The fixture
// catalogue holds plain effects of one to four drop zones, text effects of
// no images and effect descriptions of the wrong shape, as the effect
// library may hold them: drop-zone lists that are no list or hold no
// dictionaries, ratio tables of the wrong type or with ratios that are not
// finite, image counts of the wrong sign, size or type, durations that are
// not numbers or not finite, and show-time scripts that throw, answer no
// size, or are no text. (A script that fails costs the engine a stack
// trace, so one zone throws; scripts that do not parse, or that run until
// the runner's time limit and would cost that limit on every input, are
// left to the effect tests.) Its styles give effect lists and title
// layouts of good and of wrong shapes. Each input gives photographs of
// every shape, an effect list (zero-image, pinned and malformed entries)
// and the choice's options; the choice runs twice with one seed.

#include "TavoloProducer/fuzz/EffectChoiceFuzzing.hpp"

#include "TavoloCore/Source/Library/TCEffectLibrary.hpp"
#include "TavoloProducer/authoring/TPAuthoringController.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringKeys.hpp"
#include "TavoloProducer/authoring/options/TPAuthoringUtilities.hpp"
#include "TavoloProducer/catalogues/assets/TPAssetKeys.hpp"
#include "TavoloProducer/catalogues/effects/TPEffectManager.hpp"
#include "TavoloProducer/catalogues/styles/TPStyleManager.hpp"
#include "TavoloProducer/document/document/TPDocument.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/PropertyList.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace effectfuzz {

namespace {

namespace fs = std::filesystem;
using fnd::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The upper bound of photographs per input. The "Many" effect has twenty drop zones, more than
// these fourteen, so there is a preset larger than the largest input.
constexpr size_t kMostPhotos = 14;
constexpr size_t kMostEntries = 8;

Value dict(std::initializer_list<std::pair<Value, Value>> entries)
{
    return Value(fnd::Dictionary::create(entries));
}

Value list(std::initializer_list<Value> values) { return Value(fnd::Array::create(values)); }

/// An effect whose drop zones have these ratios (0: none in the table) and,
/// zone by zone, these show-time scripts (nil: none); with `more` keys.
Value effect(const std::vector<double>& ratios,
    std::initializer_list<std::pair<Value, Value>> more = {},
    const std::vector<Value>& scripts = {})
{
    auto inputs = fnd::Array::createMutable();
    auto table = fnd::Dictionary::createMutable();
    // The zone's place in `ratios` gives its table key, so the third ratio is stored under
    // "image2". A ratio of 0 still adds a drop zone but no table entry. Scripts may be fewer than
    // the ratios; zones past their end get an empty dictionary.
    for (size_t i = 0; i < ratios.size(); ++i) {
        const Value script = i < scripts.size() ? scripts[i] : Value();
        inputs->addObject(
            script.isNil() ? dict({}) : dict({ { Value("showTimeScript"), script } }));
        if (ratios[i] != 0)
            table->setObject(Value(ratios[i]), Value("image" + std::to_string(i)));
    }
    auto description
        = fnd::Dictionary::createMutable({ { Value("imageInputInfo"), Value(inputs) } });
    // An effect whose ratios are all 0 gets no table at all, not an empty one: `effect({ 0 })` has
    // one drop zone and no "imageAspectRatios" key.
    if (table->count())
        description->setObject(Value(table), Value("imageAspectRatios"));
    // These keys are set last, so they replace what was built above. "RatiosList" relies on this
    // to put a list where the ratio dictionary belongs.
    for (const auto& [key, value] : more)
        description->setObject(value, key);
    return Value(description);
}

// The description of each fixture effect, keyed by preset identifier. writeCatalogue() stores the
// whole dictionary as one property list and makes a composition file for every key. The styles and
// kPresets name effects by these keys, so a renamed effect must be renamed there too, or those
// entries turn into unknown presets.
Value effects()
{
    return dict({
        { Value("One"), effect({ 1.0 }) },
        { Value("OneB"), effect({ 1.0 }) },
        { Value("Two"),
            effect({ 1.0, 1.0 },
                { { Value("presets"),
                    dict({ { Value("Other"),
                        dict({ { Value("imageAspectRatios"),
                            dict({ { Value("image0"), Value(0.5) } }) } }) } }) } }) },
        { Value("Three"), effect({ 1.0, 1.0, 1.0 }) },
        { Value("Four"), effect({ 1.0, 1.0, 1.0, 1.0 }) },
        { Value("Outro2"), effect({ 1.0, 1.0 }) },
        { Value("Triple"), effect({ 1.5, 1.5, 1.5 }) },
        { Value("Tall3"), effect({ 0.75, 0.75, 0.75 }) },
        { Value("Lpp"), effect({ 1.5, 0.75, 0.75 }) },
        { Value("Mixed"), effect({ 0.95, 1.0, 1.075, 3.0 }) },
        { Value("Wide"), effect({ 4.0 }) },
        { Value("TitleOne"), effect({ 1.0 }) },
        { Value("Text"), dict({ { Value("numberOfTexts"), Value(1) } }) },
        { Value("Text2"), dict({ { Value("numberOfTexts"), Value(2) } }) },
        { Value("JustASlide"), effect({ 0 }) },
        { Value("Broken"),
            dict({ { Value("imageInputInfo"), Value(12) },
                { Value("imageAspectRatios"), list({ Value(1.5) }) },
                { Value("phaseInDuration"), Value("soon") } }) },
        { Value("Untimed"),
            effect({ 1.5, 0.75 },
                { { Value("mainDuration"), Value(kNaN) }, { Value("phaseInDuration"), Value(-1.0) },
                    { Value("phaseOutDuration"), Value(kInfinity) } },
                { Value("fullDuration + ', 0'"), Value("mainDuration + ', -1'") }) },
        { Value("Scripted"),
            effect({ 1, 1, 1, 1, 1 },
                { { Value("mainDuration"), Value(2.0) },
                    { Value("presets"),
                        dict({ { Value("Default"),
                                   dict({ { Value("title"), Value("\"; while(1);") } }) },
                            { Value("Other"), Value(7) } }) } },
                { Value("throw 1"), Value("'1, 2'"), Value(5), Value("'0, -1'"),
                    Value("title + ', 0'") }) },
        { Value("WrongZones"),
            dict({ { Value("imageInputInfo"),
                       list({ Value("a"), Value(3), list({}),
                           dict({ { Value("showTimeScript"), list({ Value("'0, -1'") }) } }) }) },
                { Value("imageAspectRatios"),
                    dict({ { Value("image0"), Value("wide") }, { Value("image1"), Value(kNaN) },
                        { Value("image2"), Value(-1.0) }, { Value("image01"), Value(2.0) },
                        { Value("image3"), Value(kInfinity) } }) } }) },
        { Value("RatiosList"),
            effect(
                { 0, 0 }, { { Value("imageAspectRatios"), list({ Value(1.5), Value(0.5) }) } }) },
        { Value("Counted"),
            dict({ { Value("numberOfImages"), Value(3) },
                { Value("imageAspectRatios"),
                    dict({ { Value("image0"), Value(1e308) },
                        { Value("image2"), Value(0.5) } }) } }) },
        { Value("Uncounted"), dict({ { Value("numberOfImages"), Value(-2) } }) },
        { Value("Worded"), dict({ { Value("numberOfImages"), Value("4") } }) },
        { Value("Huge"), dict({ { Value("numberOfImages"), Value(1e300) } }) },
        { Value("Many"), effect(std::vector<double>(20, 1.0)) },
        { Value("Junk"), Value("not a description") },
    });
}

/// An effect entry of a style.
Value entry(const char* preset, double likelihood = 1, Value order = Value())
{
    // The likelihood is written even at its default of 1, while the order key is left out when
    // nil. An order of 0 is not nil, so `entry("Text", 1, Value(0))` does carry an order.
    auto entry = fnd::Dictionary::createMutable(
        { { Value("presetID"), Value(preset) }, { Value("likelihood"), Value(likelihood) } });
    if (!order.isNil())
        entry->setObject(order, Value("order"));
    return Value(entry);
}

// A layer of a style's layout. `presets` is a Value and not an array, so that a caller can pass
// entries, bare names or a mixture; the keys in `more` are set last and win over the first two.
Value layer(int zIndex, Value presets, std::initializer_list<std::pair<Value, Value>> more = {})
{
    auto layer = fnd::Dictionary::createMutable(
        { { Value("zIndex"), Value(zIndex) }, { Value("effectPresets"), presets } });
    for (const auto& [key, value] : more)
        layer->setObject(value, key);
    return Value(layer);
}

// A title layout of a style: the preset, the name of the layout layer it belongs on and, unless
// `background` is null, the effect behind it. "Layered" uses the layer name to put one title on
// "title" and another on "main".
Value title(const char* preset, const char* onLayer, const char* background = nullptr)
{
    auto layout = fnd::Dictionary::createMutable({ { Value("presetID"), Value(preset) },
        { Value("likelihood"), Value(1) }, { Value("layer"), Value(onLayer) } });
    if (background)
        layout->setObject(Value(background), Value("backgroundEffect"));
    return Value(layout);
}

/// Styles of good and of wrong shapes; "Layered" puts its titles on two layers.
std::vector<std::pair<std::string, Value>> styles()
{
    // Shared by "Titled" and "Layered". The likelihoods are weights that do not add up to one: 0.5
    // + 0.3 + 0.2 + 1 + 1 = 3. "Text" is pinned by its order of 0 and is also the one entry here
    // without drop zones.
    const Value mainList = list({ entry("One", 0.5), entry("Two", 0.3), entry("Three", 0.2),
        entry("Text", 1, Value(0)), entry("Triple") });
    return {
        { "Titled",
            dict({ { Value("layout"), dict({ { Value("main"), layer(0, mainList) } }) },
                { Value("titleEffects"),
                    list({ title("TitleOne", "main", "One"), title("Two", "main"),
                        dict({ { Value("presetID"), Value(7) } }), Value("junk"),
                        title("Huge", "main"),
                        dict({ { Value("presetID"), Value("TitleOne") },
                            { Value("backgroundEffect"), Value(5) },
                            { Value("likelihood"), Value(kNaN) } }) }) } }) },
        { "Layered",
            dict({ { Value("layout"),
                       dict({ { Value("main"), layer(0, mainList) },
                           { Value("title"),
                               layer(1, list({ entry("TitleOne"), entry("Text") }),
                                   { { Value("hasImages"), Value(false) },
                                       { Value("outroEffect"), Value("FadeOut") } }) } }) },
                { Value("titleEffects"),
                    list({ title("TitleOne", "title", "Two"), title("Text", "main") }) } }) },
        { "Plain",
            dict({ { Value("layout"),
                dict({ { Value("main"),
                    layer(0,
                        list({ Value("One"), Value("Two"), Value("Three"), Value(4),
                            Value("Text") }),
                        { { Value("outroEffect"), Value("Outro2") } }) } }) } }) },
        { "Odd",
            dict({ { Value("layout"),
                       dict({ { Value("main"),
                                  dict({ { Value("zIndex"), Value("0") },
                                      { Value("hasImages"), Value("yes") },
                                      { Value("effectPresets"), Value("One") },
                                      { Value("canRepeatPresets"), Value("x") },
                                      { Value("outroEffect"), Value(7) } }) },
                           { Value("extra"), Value(5) } }) },
                { Value("titleEffects"), Value("TitleOne") } }) },
        { "Shapeless",
            dict({ { Value("layout"), list({ Value(1), Value(2) }) },
                { Value("titleEffects"), dict({}) } }) },
    };
}

// Writes one property list, making the parent folders first because each style has a nested folder
// of its own that does not exist yet. The path must therefore have a parent.
void writePlist(const fs::path& path, const Value& value)
{
    fs::create_directories(path.parent_path());
    // Binary, so that not-a-number and infinities are stored as they are.
    fnd::plist::writeFile(fnd::String(path.string()), value, fnd::plist::Format::Binary, false);
}

// Texts the lists and options draw from: presets of the catalogue, combined
// identifiers, unknown and special words.
const char* const kPresets[] = { "One", "OneB", "Two", "Three", "Four", "Outro2", "Triple", "Tall3",
    "Lpp", "Mixed", "Wide", "TitleOne", "Text", "Text2", "Broken", "Untimed", "Scripted",
    "WrongZones", "RatiosList", "Counted", "Uncounted", "Worded", "Huge", "Many", "Junk",
    "JustASlide/Default", "One/Default", "Two/Other", "Scripted/Other", "Nope", "FadeOut",
    "FadeNone", "", "/One", "One/", "a/b/c" };
// The first five must match the identifiers in styles(); "Unknown" is deliberately absent there,
// so that a style identifier with no bundle is drawn as well.
const char* const kStyles[] = { "Titled", "Layered", "Plain", "Odd", "Shapeless", "Unknown" };

// Draws a preset identifier. The range of ConsumeIntegralInRange includes both ends, hence the
// size less one. Once the input is used up, such a draw gives its lower bound, which here is
// "One".
Value preset(FuzzedDataProvider& in)
{
    return Value(kPresets[in.ConsumeIntegralInRange<size_t>(0, std::size(kPresets) - 1)]);
}

// A double of any sort. ConsumeFloatingPoint gives finite numbers only, so not-a-number and the
// infinities need cases of their own; 1e300 and -1 stand for finite values that are too large or
// of the wrong sign. With the input used up the answer is not-a-number, as case 0 is the lower
// bound.
double anyReal(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return kNaN;
    case 1:
        return in.ConsumeBool() ? kInfinity : -kInfinity;
    case 2:
        return in.ConsumeBool() ? 1e300 : -1;
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}

/// A value of any kind, as a key of the wrong type may hold.
Value anyValue(FuzzedDataProvider& in)
{
    // The array and the dictionary are built from presets and reals and never from anyValue()
    // itself, so the nesting stays one level deep and the function cannot recurse on a long input.
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return Value(int64_t { in.ConsumeIntegralInRange<int>(-3, 20) });
    case 1:
        return Value(anyReal(in));
    case 2:
        return Value(in.ConsumeBool());
    case 3:
        return Value(in.ConsumeRandomLengthString(8));
    case 4:
        return list({ preset(in), Value(anyReal(in)) });
    default:
        return dict({ { Value("presetID"), preset(in) } });
    }
}

// An aspect ratio, about four times in five one that the catalogue's effects also use, so that
// exact matches between entries and effects are common; else any real. The index range 0 to 7 is
// written out and must change with the array.
double ratio(FuzzedDataProvider& in)
{
    const double ratios[] = { 0.5, 0.75, 0.95, 1.0, 1.075, 1.5, 3.0, 4.0 };
    return in.ConsumeIntegralInRange<int>(0, 4) ? ratios[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                                : anyReal(in);
}

// An entry's weight. Nil tells entryFrom() to leave the key out, which differs from a weight of 0;
// text and reals that are not finite are drawn too. About half the draws fall in the default range
// of 0 to 3.
Value likelihood(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return Value();
    case 1:
        return Value(anyReal(in));
    case 2:
        return Value("1");
    case 3:
        return Value(int64_t { in.ConsumeIntegralInRange<int>(0, 5) });
    default:
        return Value(in.ConsumeFloatingPointInRange<double>(0, 3));
    }
}

// An entry's position in the list, or nil for no order key in about half the draws. The whole
// numbers from -2 to 6 include negative positions and ones past the end of a short list, and two
// entries may well draw the same one.
Value order(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
        return Value(anyReal(in));
    case 1:
        return Value("first");
    case 2:
    case 3:
    case 4:
        return Value(int64_t { in.ConsumeIntegralInRange<int>(-2, 6) });
    default:
        return Value();
    }
}

/// An entry of an effect list: mostly a dictionary with a preset, a
/// likelihood and now and then an order and ratios; else of another kind.
Value entryFrom(FuzzedDataProvider& in)
{
    if (in.ConsumeIntegralInRange<int>(0, 9) == 0)
        return anyValue(in);
    auto entry = fnd::Dictionary::createMutable();
    // About one entry in twenty has a preset identifier of an arbitrary kind. The key is always
    // present in this branch; entries without it come from the anyValue() branch above.
    entry->setObject(
        in.ConsumeIntegralInRange<int>(0, 19) ? preset(in) : anyValue(in), Value("presetID"));
    if (const Value weight = likelihood(in); !weight.isNil())
        entry->setObject(weight, Value("likelihood"));
    if (const Value position = order(in); !position.isNil())
        entry->setObject(position, Value("order"));
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
        // Zero to six ratios, drawn without regard to the preset's drop zones, so the list may be
        // shorter or longer than the effect needs. About one element in eight may be something
        // other than a number.
        auto ratios = fnd::Array::createMutable();
        for (int n = in.ConsumeIntegralInRange<int>(0, 6); n > 0; --n)
            ratios->addObject(
                in.ConsumeIntegralInRange<int>(0, 7) ? Value(ratio(in)) : anyValue(in));
        entry->setObject(Value(ratios), Value("aspectRatios"));
        break;
    }
    case 1:
        entry->setObject(anyValue(in), Value("aspectRatios"));
        break;
    default:
        break;
    }
    return Value(entry);
}

/// A photograph's facts: any of five shapes (or one of no sound size), now
/// and then regions of interest, a movie, a capture date within ten hours.
fnd::Ref<fnd::Dictionary> factsFrom(FuzzedDataProvider& in)
{
    // The order matters: the draw of `shape` below takes indices 0 to 4 as usable sizes and 5 to 7
    // as unsound ones. The last has finite sides, but its width divided by its height overflows to
    // infinity.
    const fnd::Size sizes[] = { { 4000, 3000 }, { 3000, 4000 }, { 2000, 2000 }, { 6000, 1500 },
        { 1000, 3500 }, { 0, 0 }, { kNaN, 100 }, { 1e308, 1e-308 } };
    const char* const regions[] = { "{{0.2, 0.2}, {0.3, 0.4}}", "{{0.6, 0.1}, {0.3, 0.3}}",
        "{{0, 0}, {1, 1}}", "{{0.1, 0.4}, {0.05, 0.5}}", "{{nan, 0}, {1, 1}}", "junk" };
    auto facts = fnd::Dictionary::createMutable();
    facts->setObject(
        Value(in.ConsumeIntegralInRange<int>(0, 4) ? 2 : 3), Value(kTPMetaDataMediaType));
    // About seven times in eight a usable size, else an unsound one. With the input used up the
    // draw gives index 5, the size of zero by zero.
    const size_t shape = in.ConsumeIntegralInRange<int>(0, 7)
        ? in.ConsumeIntegralInRange<size_t>(0, 4)
        : in.ConsumeIntegralInRange<size_t>(5, 7);
    facts->setObject(Value(fnd::stringFromSize(sizes[shape])), Value(kTPMetaDataResolution));
    // Whole minutes after a fixed date, 0 to 600 of them. Steps this coarse let photographs share
    // a capture date, so ties are part of what clustering and ordering meet.
    facts->setObject(Value(fnd::Date(6e8 + 60.0 * in.ConsumeIntegralInRange<int>(0, 600))),
        Value(kTPMetaDataCreationDate));
    // The range starts below zero to weight the outcome: of the seven values only 1, 2 and 3 give
    // regions, so more than half the photographs have no such key.
    if (const int n = in.ConsumeIntegralInRange<int>(-3, 3); n > 0) {
        auto rectangles = fnd::Array::createMutable();
        for (int i = 0; i < n; ++i)
            rectangles->addObject(
                Value(regions[in.ConsumeIntegralInRange<size_t>(0, std::size(regions) - 1)]));
        facts->setObject(Value(rectangles), Value(kTPMetaDataRegionOfInterestRectangles));
    }
    return facts;
}

/// Sets `key` to a boolean, to a value of another kind or leaves it absent.
void maybeBool(FuzzedDataProvider& in, fnd::Dictionary& options, std::string_view key)
{
    // About one draw in six leaves the key out and one in six gives a value of any kind, which may
    // again be a boolean; the rest are plain booleans.
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        return;
    case 1:
        options.setObject(anyValue(in), Value(key));
        return;
    default:
        options.setObject(Value(in.ConsumeBool()), Value(key));
        return;
    }
}

// Draws the options of one choice. Most keys can be absent, of the right type or of the wrong one,
// and each is drawn apart from the others, so they may contradict each other. `paths` is needed
// only for the cached path list at the end.
fnd::Ref<fnd::Dictionary> optionsFrom(FuzzedDataProvider& in, const std::vector<fnd::String>& paths)
{
    auto options = fnd::Dictionary::createMutable();
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: // the style's list
        break;
    case 1:
        options->setObject(anyValue(in), Value(kTPAuthoringEffectList));
        break;
    default: {
        auto entries = fnd::Array::createMutable();
        for (size_t n = in.ConsumeIntegralInRange<size_t>(0, kMostEntries); n > 0; --n)
            entries->addObject(entryFrom(in));
        options->setObject(Value(entries), Value(kTPAuthoringEffectList));
        break;
    }
    }
    // The range runs one past the last style; that extra index means no style key at all. This
    // differs from "Unknown", which sets the key to an identifier that has no bundle.
    if (const size_t style = in.ConsumeIntegralInRange<size_t>(0, std::size(kStyles));
        style < std::size(kStyles))
        options->setObject(Value(kStyles[style]), Value(kTPAuthoringStyleID));
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
    case 1:
        break;
    case 2:
        options->setObject(anyValue(in), Value(kTPAuthoringOutroEffectID));
        break;
    default:
        options->setObject(preset(in), Value(kTPAuthoringOutroEffectID));
        break;
    }
    maybeBool(in, *options, kTPAuthoringUseTitleEffect);
    maybeBool(in, *options, kTPAuthoringCanRepeatPresets);
    maybeBool(in, *options, kTPAuthoringLayerHasImages);
    maybeBool(in, *options, kTPAuthoringUseBestAspectRatio);
    maybeBool(in, *options, kTPAuthoringUseROIAspectRatio);
    if (in.ConsumeBool())
        options->setObject(preset(in), Value(kTPAuthoringInitiallyIgnoreEffect));
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        break;
    case 1:
        options->setObject(anyValue(in), Value(kTPAuthoringLayerIndex));
        break;
    default:
        // The fixture layouts hold at most two layers, so 2 also covers an index past the last
        // one.
        options->setObject(
            Value(int64_t { in.ConsumeIntegralInRange<int>(0, 2) }), Value(kTPAuthoringLayerIndex));
        break;
    }
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        options->setObject(preset(in), Value(kTPAuthoringTitleEffect));
        break;
    case 1: {
        auto layout = fnd::Dictionary::createMutable({ { Value("presetID"), preset(in) } });
        if (in.ConsumeBool())
            layout->setObject(
                in.ConsumeBool() ? preset(in) : anyValue(in), Value("backgroundEffect"));
        options->setObject(Value(layout), Value(kTPAuthoringTitleEffect));
        break;
    }
    default:
        break;
    }
    // Clustering is used only with its key NO and ordering by clusters.
    if (in.ConsumeBool()) {
        options->setObject(Value(false), Value(kTPAuthoringUseClustering));
        // Mode 0 is the cluster order, so the other three values leave the choice unclustered
        // although the clustering key is set. chooseEffects() asks TPAuthoringUtilities which case
        // holds and does not repeat the rule.
        options->setObject(Value(int64_t { in.ConsumeIntegralInRange<int>(0, 3) }),
            Value(kTPAuthoringImageOrderingMode));
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            // One element for each path, in the same order and with repeats kept, though about one
            // in eight is replaced by an arbitrary value. The count thus still agrees with `paths`
            // when the contents do not.
            auto cached = fnd::Array::createMutable();
            for (const fnd::String& path : paths)
                cached->addObject(
                    in.ConsumeIntegralInRange<int>(0, 7) ? Value(path) : anyValue(in));
            options->setObject(Value(cached), Value(kTPAuthoringCachedAbsolutePaths));
        }
    }
    return options;
}

// Adds without wrapping. The test subtracts from the maximum, which cannot overflow: for a = 5 and
// b = max - 4, b is greater than max - 5 and the answer is max. A wrapped sum would come out small
// and slip past the comparison in checkList().
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

/// Every element a string or a non-empty array of strings; on a layer with
/// images, no more images taken than there are paths.
void checkList(const fnd::Array* effects, size_t paths, bool hasImages)
{
    if (!effects)
        __builtin_trap();
    const auto catalogue = TPEffectManager::sharedManager();
    uint64_t taken = 0;
    // Adds up the images of one preset, trapping if the identifier is no string. Inner arrays pass
    // their parts through here as well, so an array nested in another one traps. If the catalogue
    // answers 2, 1 and 3 for "Two", "One" and "Three", the list "Two", ["One", "Three"] takes 6.
    const auto take = [&](const Value& id) {
        if (!id.isString())
            __builtin_trap();
        taken = saturatingAdd(taken, catalogue->numOfImagesForEffectPresetID(id.asString()));
    };
    for (const Value& element : *effects) {
        if (element.isString()) {
            take(element);
        } else if (const auto parts = element.asArray(); parts && parts->count() > 0) {
            for (const Value& part : *parts)
                take(part);
        } else {
            __builtin_trap();
        }
    }
    // A layer without images (the run orders no paths for it) takes its
    // title and its single preset whatever their images.
    if (hasImages && taken > paths)
        __builtin_trap();
}

} // namespace

// Writes the fixture effects and styles into the first library folder, which must exist in the
// list of folders. It has to run before chooseEffects(), whose presets and styles refer to these
// files.
void writeCatalogue()
{
    const fs::path library(TCEffectLibrary::libraryFolders().front().str());
    const Value all = effects();
    writePlist(library / "EffectDescriptions.plist", all);
    for (const auto& item : *all.asDictionary()) {
        fs::create_directories(library / "Effects");
        std::ofstream(library / "Effects" / (item.key.stringValue().str() + ".qtz"))
            << "composition";
    }
    const TCEffectLibraryBundleKind& kind = TCEffectLibrary::kStyles;
    for (const auto& [id, description] : styles()) {
        // Each style is a bundle folder: for "Titled" the description lies in Titled, with the
        // kind's extension, under Contents/Resources. Folder, extension and file name come from
        // the library's own style kind, so the fixture follows its layout.
        const fs::path resources
            = library / kind.folder / (id + "." + kind.extension) / "Contents" / "Resources";
        writePlist(resources / (std::string(kind.descriptionResource) + ".plist"), description);
        writePlist(resources / "LocalizedDescription.plist",
            dict({ { Value("_LOCALIZABLE_"), dict({}) } }));
    }
    // Released after the last file is written, so that managers created earlier, before the
    // catalogue was in place, are not used for the choices.
    TPEffectManager::releaseSharedManager();
    TPStyleManager::releaseSharedManager();
}

// Runs one input: builds a document of photographs, draws the options, chooses effects twice and
// traps if a list is malformed or the two differ. `authoring` belongs to the caller and is used
// again, so the document and clusters set here are taken out before returning.
void chooseEffects(FuzzedDataProvider& in, TPAuthoringController& authoring)
{
    auto document = TPDocument::document();
    std::vector<fnd::String> paths;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, kMostPhotos); n > 0; --n) {
        // Now and then the path of another place: a path given twice.
        const fnd::String path("/fuzz/photo"
            + std::to_string(in.ConsumeIntegralInRange<int>(0, 7)
                    ? paths.size()
                    : in.ConsumeIntegralInRange<size_t>(0, kMostPhotos))
            + ".jpg");
        document->setPropertiesForMediaPath(factsFrom(in), path);
        paths.push_back(path);
    }
    authoring.setAuthoredDocument(document.get());
    authoring.setLogLevel(in.ConsumeIntegralInRange<int>(0, 2));
    const auto options = optionsFrom(in, paths);
    // Settled once, before either run, so that both take the same branch in `choose`.
    const bool clustered = !TPAuthoringUtilities::ignoreClusteringForImages(nullptr, options.get());
    const uint32_t seed = in.ConsumeIntegral<uint32_t>();
    const auto choose = [&] {
        // As a run does: the clusters are set up afresh, then the seed.
        if (clustered)
            authoring.setupClustersWithPaths(paths, options.get());
        // Set on each call and after the clustering, so both choices start from the same random
        // state. Without this the second would carry on where the first left off and could rightly
        // differ.
        authoring.setSeed(seed);
        return authoring.effectsForImages(paths, options.get());
    };
    const auto first = choose();
    // This comes before the comparison because it traps on a null list, which lets `first` be
    // dereferenced below. It also leaves only strings and arrays of strings, so no not-a-number
    // can make two equal lists compare as different.
    checkList(
        first.get(), paths.size(), TPAuthoringUtilities::layerHasImagesFromOptions(options.get()));
    const auto second = choose();
    if (!second || !first->isEqualToArray(*second))
        __builtin_trap();

    // The order matters: the clusters go and the controller lets go of the document before the
    // document is closed. Clusters left behind would carry over into the next input and make its
    // result depend on this one.
    authoring.cleanupClusters();
    authoring.setAuthoredDocument(nullptr);
    document->close();
}

} // namespace effectfuzz
