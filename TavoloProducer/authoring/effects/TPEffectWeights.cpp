// The effect choice's weighter items: one per effect entry, weighted by the
// entry's likelihood and constrained by the shapes of the preset's drop
// zones and by which of them show their slide for the whole effect.
#include "TavoloProducer/authoring/effects/TPEffectChoiceSteps.hpp"
#include "TavoloProducer/authoring/effects/TPEffectChoiceSupport.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

/// Likelihoods are fractions (1/n for a style's plain list) or integers; the
/// weighter takes integers, so weights are the likelihoods x 1000, rounded.
constexpr double kWeightScale = 1000.0;
/// No draw reaches past 2^31 - 1, and the weighter's total stays far inside 64 bits.
constexpr int64_t kMaxWeight = std::numeric_limits<int32_t>::max();

int64_t weightOf(const fnd::Value& likelihood)
{
    if (!likelihood.isNumber())
        return 0;
    const double scaled = std::round(likelihood.doubleValue() * kWeightScale);
    // NaN, negative and zero likelihoods weigh nothing.
    if (!(scaled > 0))
        return 0;
    return scaled >= double(kMaxWeight) ? kMaxWeight : static_cast<int64_t>(scaled);
}

struct ShapeCounts {
    int64_t portrait = 0, square = 0, landscape = 0, wide = 0;

    /// A drop zone's ratio, read as the single-precision number it is stored as.
    void count(const fnd::Value& ratio)
    {
        if (!ratio.isNumber() || !std::isfinite(ratio.doubleValue()))
            return;
        const double r = static_cast<double>(ratio.floatValue());
        if (r <= 0.95)
            ++portrait;
        else if (r < 1.075)
            ++square;
        else if (r < 3.0)
            ++landscape;
        else
            ++wide;
    }
    int64_t total() const { return portrait + square + landscape + wide; }
};

/// The drop-zone index of a catalogue key "image<k>"; none for other keys.
std::optional<uint64_t> zoneIndexOf(const fnd::Value& key)
{
    if (!key.isString())
        return std::nullopt;
    const std::string_view text = key.asString().utf8();
    constexpr std::string_view prefix = "image";
    if (text.size() <= prefix.size() || text.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    uint64_t index = 0;
    const char* digits = text.data() + prefix.size();
    const auto [end, error] = std::from_chars(digits, text.data() + text.size(), index);
    // The key as "image%d" writes it: no sign, no leading zeros.
    if (error != std::errc() || end != text.data() + text.size()
        || (digits[0] == '0' && end - digits > 1))
        return std::nullopt;
    return index;
}

/// The shapes of the first n drop zones: the entry's "aspectRatios" when it
/// has that list, else the catalogue's. Zones past the preset's image count
/// do not exist, so a longer list cannot make the counts exceed n; ratios
/// that are not finite numbers count in no class (they end up "square").
ShapeCounts shapesOfZones(const TPEffectManager& effects, const fnd::Dictionary& entry,
    const fnd::String& effectID, const fnd::String& presetID, int64_t n)
{
    ShapeCounts shapes;
    if (const auto ratios = entry.objectForKey(fnd::Value("aspectRatios")).asArray()) {
        const size_t zones = std::min<uint64_t>(ratios->count(), uint64_t(n));
        for (size_t i = 0; i < zones; ++i)
            shapes.count((*ratios)[i]);
        return shapes;
    }
    if (const auto ratios = effects.mediaAspectRatiosForEffectID(effectID, presetID))
        for (const auto& zone : *ratios)
            if (const auto index = zoneIndexOf(zone.key); index && *index < uint64_t(n))
                shapes.count(zone.value);
    return shapes;
}

void appendFixed(std::string& out, double value)
{
    // "%f" whatever the process's locale; a sum that overflowed is written as 0.
    if (!std::isfinite(value))
        value = 0;
    char buffer[400];
    const auto written
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, written.ec == std::errc() ? written.ptr : buffer);
}

} // namespace

void TPEffectChoiceSteps::populateWeighterWithEffects(
    TPWeighter& weighter, const fnd::Array& effectsList)
{
    weighter.clearAllItems();
    const auto effects = TPEffectManager::sharedManager();
    for (const fnd::Value& value : effectsList) {
        const auto entry = value.asDictionary();
        const fnd::Value preset
            = entry ? entry->objectForKey(fnd::Value("presetID")) : fnd::Value();
        if (!preset.isString())
            continue;
        const fnd::String presetID = preset.asString();
        const fnd::String effectID = TPAuthoringUtilities::idFromPresetID(presetID);
        const int64_t n = tpeffectchoice::imagesOfPreset(*effects, presetID);

        ShapeCounts shapes = shapesOfZones(
            *effects, *entry, effectID, TPAuthoringUtilities::presetIDFromPresetID(presetID), n);
        shapes.square += n - shapes.total();

        // Zones without an image input of their own have no show-time script:
        // they show their slide throughout, and need no question each.
        const auto inputs = effects->imageInputInfoForEffectID(effectID);
        const int64_t described = std::min<int64_t>(n, inputs ? int64_t(inputs->count()) : 0);
        int64_t movieCount = n - described;
        for (int64_t i = 0; i < described; ++i)
            movieCount += determineIfSlideDisplayesForTheWholeDurationForEffect(
                effectID, TPAuthoringUtilities::presetIDFromPresetID(presetID), i);

        auto constraints = fnd::Dictionary::createMutable({
            { fnd::Value("numOfImages"), fnd::Value(n) },
            { fnd::Value("movieCount"), fnd::Value(movieCount) },
            { fnd::Value("wideLandscape"), fnd::Value(shapes.wide) },
            { fnd::Value("square"), fnd::Value(shapes.square) },
            { fnd::Value("landscape"), fnd::Value(shapes.landscape) },
            { fnd::Value("portrait"), fnd::Value(shapes.portrait) },
        });
        weighter.addItem(
            preset, weightOf(entry->objectForKey(fnd::Value("likelihood"))), constraints);
    }
}

bool TPEffectChoiceSteps::determineIfSlideDisplayesForTheWholeDurationForEffect(
    const fnd::String& effectID, const fnd::String& presetID, int64_t dropZoneIndex)
{
    if (dropZoneIndex < 0)
        return true;
    const auto effects = TPEffectManager::sharedManager();
    const fnd::Value script = effects->showTimeScriptForEffectID(effectID, size_t(dropZoneIndex));
    if (!script.isString())
        return true;

    const double main = effects->defaultMainDurationForEffectID(effectID);
    const double in = effects->defaultPhaseInDurationForEffectID(effectID);
    const double out = effects->defaultPhaseOutDurationForEffectID(effectID);
    const double full = main + in + out;
    std::string header = "phaseInDuration=";
    appendFixed(header, in);
    header += "; mainDuration=";
    appendFixed(header, main);
    header += "; phaseOutDuration=";
    appendFixed(header, out);
    header += "; fullDuration=";
    appendFixed(header, full);
    header += ";";

    // The preset's attributes enter the script as data, never as code (the
    // shared runner's safe form), and a script that runs too long answers nothing.
    const auto attributes = effects->attributesForEffectID(effectID, presetID);
    const auto result = TPUtilities::executeScript(
        script.asString(), fnd::String(std::move(header)), attributes.get());
    if (!result)
        return true;
    const fnd::Size size = fnd::sizeFromString(result->utf8());
    return (size.height < 0 && size.width == 0)
        || (size.height == 0 && size.width + size.height > full);
}
