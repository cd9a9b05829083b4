// Filter presets: the default input values of a filter or a transition in
// the producer's form, the values of a filter at a moment of the show, the
// animation paths a preset's "animations" describe (values scaled into the
// preset's box "boxMin" to "boxMax", which makes no path of its own), and
// the alignment of the keyframe times of several paths.
// The preset's animations are read from the filter's description: the
// preset's "animations" table (input key to description or animation ID);
// a preset without one (or with another kind of value there) has none.
// "keyTimes" shorter than "values" gives as many keyframes as key times.
// Vector results are stored as colour text ("x y z"), which
// TPVector::vectorFromString reads back.

#include "TavoloProducer/catalogues/animations/TPAnimationManager.hpp"
#include "TavoloProducer/catalogues/filters/TPFilterManager.hpp"
#include "TavoloProducer/catalogues/transitions/TPTransitionManager.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/presets/TPPresetPaths.hpp"
#include "TavoloProducer/model/transitions/TPTransition.hpp"

#include "ci/Color.hpp"
#include "ci/Filter.hpp"
#include "ci/FilterAttributes.hpp"
#include "ci/FilterRegistry.hpp"
#include "ci/Vector.hpp"

#include "fnd/Array.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Preset descriptions and image filter defaults become value tables and keyframe paths here. One
// helper finds a preset's animations table, from which come both the box that scales values and
// the descriptions that are built into paths. For a moment of the show, the paths are evaluated
// with the filter's defaults as base values, and the results are laid over the catalogue's
// attributes. Aligning keyframe times is separate work that changes the given paths in place. No
// results are kept between calls, so each call asks the shared managers again.
constexpr std::string_view kBoxMin = "boxMin";
constexpr std::string_view kBoxMax = "boxMax";

// A null table gives a null entry, so look-ups through nested tables can be chained and checked
// once at the end.
fnd::Ref<fnd::Dictionary> tableEntry(const fnd::Dictionary* table, std::string_view key)
{
    return table ? table->objectForKey(fnd::Value(key)).asDictionary() : nullptr;
}

// The preset's animations table, the "Default" preset's when the preset is
// missing; none when empty or absent.
fnd::Ref<fnd::Dictionary> presetAnimations(const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    auto description = TPFilterManager::sharedManager()->descriptionForFilterID(filterID);
    auto presets = tableEntry(description.get(), "presets");
    auto preset = tableEntry(presets.get(), presetID ? presetID->utf8() : std::string_view("Default"));
    // This also covers an ID that the filter does not know: it gets the animations, and therefore
    // the box, of "Default".
    if (!preset)
        preset = tableEntry(presets.get(), "Default");
    auto animations = tableEntry(preset.get(), "animations");
    return animations && animations->count() > 0 ? animations : nullptr;
}

// A number, or the number a text begins with; none otherwise (or not finite).
std::optional<double> numberOf(const fnd::Value& value)
{
    double v = 0;
    // Text that begins with no number comes out as 0 from strtod, not as none. A caller's value_or
    // therefore applies to absent values, other kinds of value, and infinities or NaN.
    if (value.isNumber())
        v = value.doubleValue();
    else if (value.isString())
        v = std::strtod(value.stringValue().c_str(), nullptr);
    else
        return std::nullopt;
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Other kinds of value give empty text, so callers can compare the result with a type name without
// checking the kind first.
fnd::String textOf(const fnd::Value& value)
{
    return value.isString() ? value.stringValue() : fnd::String();
}

// A float's shortest text, as the platform writes a number's string value.
fnd::String floatText(float value)
{
    char buffer[32];
    // to_chars writes no terminating zero, so the length comes from the end pointer. Keeping the
    // value a float matters: 0.1f is written "0.1", while the same value widened to double would
    // show its rounding digits.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? fnd::String(std::string_view(buffer, static_cast<size_t>(end - buffer))) : fnd::String("0");
}

// The corners stay raw values because each scaling method reads them in its own form: a number,
// point text or vector text.
struct Box {
    fnd::Value low, high;
    bool present = false;
};

// No preset ID means no box, although presetAnimations would fall back to "Default". Paths built
// without an ID therefore come from the "Default" preset but keep their values unscaled.
Box presetBox(const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    Box box;
    if (!presetID)
        return box;
    auto animations = presetAnimations(filterID, presetID);
    if (!animations)
        return box;
    box.low = animations->objectForKey(fnd::Value(kBoxMin));
    box.high = animations->objectForKey(fnd::Value(kBoxMax));
    // One corner is enough to make a box; the scaling methods put 0 or 1 in place of the other.
    box.present = box.low.hasValue() || box.high.hasValue();
    return box;
}

} // namespace

double TPUtilities::scaledFilterPresetScalarValue(
    double value, const fnd::String&, const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    const Box box = presetBox(filterID, presetID);
    if (!box.present)
        return value;
    // The corners are narrowed to float before the sum in double, so results agree with decimal
    // figures to float precision only.
    const double low = static_cast<float>(numberOf(box.low).value_or(0));
    const double high = static_cast<float>(numberOf(box.high).value_or(1));
    return low + (high - low) * value;
}

fnd::Point TPUtilities::scaledFilterPresetPointValue(
    fnd::Point value, const fnd::String&, const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    const Box box = presetBox(filterID, presetID);
    if (!box.present)
        return value;
    // Corners are read from text only. A numeric corner still makes the box present but counts as
    // 0, 0 or 1, 1 here. Each axis scales by itself: with y from 0.5 to 1, a y of 0.5 becomes
    // 0.75.
    const fnd::Point low = box.low.isString() ? fnd::pointFromString(box.low.stringValue().str()) : fnd::Point { 0, 0 };
    const fnd::Point high = box.high.isString() ? fnd::pointFromString(box.high.stringValue().str()) : fnd::Point { 1, 1 };
    return { low.x + (high.x - low.x) * value.x, low.y + (high.y - low.y) * value.y };
}

TCVector TPUtilities::scaledFilterPresetVectorValue(
    TCVector value, const fnd::String&, const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    const Box box = presetBox(filterID, presetID);
    if (!box.present)
        return value;
    auto low = box.low.isString() ? ci::Vector::vectorWithString(box.low.stringValue().str()) : nullptr;
    auto high = box.high.isString() ? ci::Vector::vectorWithString(box.high.stringValue().str()) : nullptr;
    // The vector was passed by value, so the caller's copy stays as it was. Only the components in
    // use are scaled, at most four, and the rest are returned unchanged.
    for (size_t i = 0; i < value.length && i < 4; ++i) {
        const double lo = low ? low->valueAtIndex(i) : 0;
        const double hi = high ? high->valueAtIndex(i) : 1;
        value.v[i] = static_cast<float>(lo + (hi - lo) * value.v[i]);
    }
    return value;
}

// Turns pixel measures into fractions of the given size, so that they no longer depend on the
// source's resolution. With a size of 300 by 300, a position of 150, 75 is stored as "{0.5,
// 0.25}".
fnd::Ref<fnd::Dictionary> TPUtilities::attributesFromCIFilter(const ci::Filter& filter, fnd::Size size)
{
    auto result = fnd::Dictionary::createMutable();
    // A source without size counts as one pixel, so no value divides by 0.
    const double W = size.width > 0 ? size.width : 1;
    const double H = size.height > 0 ? size.height : 1;
    auto attributes = filter.attributes();
    for (const auto& key : filter.inputKeys()) {
        const fnd::Value value = filter.valueForKey(key.utf8());
        // An input without a value is left out of the result, so a reader finds no entry for its
        // key.
        if (!value.hasValue())
            continue;
        auto input = tableEntry(attributes.get(), key.utf8());
        const fnd::String type = input ? textOf(input->objectForKey(fnd::Value(ci::kCIAttributeType))) : fnd::String();
        // The attribute class is a second way to recognise a colour, for inputs whose type is not
        // the opaque colour type.
        const fnd::String kind = input ? textOf(input->objectForKey(fnd::Value(ci::kCIAttributeClass))) : fnd::String();
        auto vector = value.as<ci::Vector>();
        // Starting from the value itself means that a type matching no branch below passes through
        // unchanged, as a plain number does.
        fnd::Value stored = value;
        // Each branch tests the declared type and the actual kind of value, so a mismatch falls
        // through instead of being converted. Lengths without an axis, such as a distance or the z
        // of a 3D position, are divided by the width. A rectangle's vector holds its width in Z
        // and its height in W: 0, 0, 300, 150 at 300 by 300 gives "{{0, 0}, {1, 0.5}}".
        if (type.utf8() == ci::kCIAttributeTypeDistance && value.isNumber())
            stored = fnd::Value(floatText(static_cast<float>(value.doubleValue() / W)));
        else if (type.utf8() == ci::kCIAttributeTypePosition && vector)
            stored = fnd::Value(fnd::stringFromPoint({ vector->X() / W, vector->Y() / H }));
        else if (type.utf8() == ci::kCIAttributeTypeOffset && vector)
            stored = fnd::Value(fnd::stringFromSize({ vector->X() / W, vector->Y() / H }));
        else if (type.utf8() == ci::kCIAttributeTypePosition3 && vector)
            stored = fnd::Value(ci::Vector::vectorWithXYZ(vector->X() / W, vector->Y() / H, vector->Z() / W)->stringRepresentation());
        else if (type.utf8() == ci::kCIAttributeTypeRectangle && vector)
            stored = fnd::Value(fnd::stringFromRect(fnd::makeRect(vector->X() / W, vector->Y() / H, vector->Z() / W, vector->W() / H)));
        else if (auto color = value.as<ci::Color>(); color && (type.utf8() == ci::kCIAttributeTypeOpaqueColor || kind.utf8() == "CIColor"))
            stored = fnd::Value(color->stringRepresentation());
        result->setObject(stored, fnd::Value(key));
    }
    return result;
}

namespace {

// Lays the catalogue's values over the image filter's own defaults, so the catalogue wins where
// both have a key. A name that yields no filter leaves just the catalogue's values.
fnd::Ref<fnd::Dictionary> defaultsOver(const std::optional<fnd::String>& name, const fnd::Dictionary* catalogue)
{
    fnd::Ref<fnd::Dictionary> result = fnd::Dictionary::createMutable();
    if (name)
        if (auto filter = ci::filterWithName(name->utf8())) {
            filter->setDefaults();
            // Pixel defaults are measured against a fixed 300 by 300 source, so a default radius
            // of 30 is stored as "0.1" whatever the real source measures.
            result = TPUtilities::attributesFromCIFilter(*filter, { 300, 300 });
        }
    if (catalogue)
        catalogue->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            result->setObject(value, key);
            return true;
        });
    return result;
}

} // namespace

fnd::Ref<fnd::Dictionary> TPUtilities::defaultAttributesForTPFilter(const TPFilter& filter)
{
    // Without an ID the result is an empty table, not null, so callers can read from it without a
    // check.
    if (!filter.filterID())
        return fnd::Dictionary::createMutable();
    auto preset = TPFilterManager::sharedManager()->attributesForFilterID(
        *filter.filterID(), filter.presetID().value_or(fnd::String("Default")));
    return defaultsOver(filter.filterID(), preset.get());
}

// Follows the same steps as for filters, with the preset's values taken from the transition
// catalogue.
fnd::Ref<fnd::Dictionary> TPUtilities::defaultAttributesForTPTransition(const TPTransition& transition)
{
    if (!transition.transitionID())
        return fnd::Dictionary::createMutable();
    auto preset = TPTransitionManager::sharedManager()->attributesForTransitionID(
        *transition.transitionID(), transition.presetID().value_or(fnd::String("Default")));
    return defaultsOver(transition.transitionID(), preset.get());
}

// Catalogue attributes go in first and the animated values second, so an animated input replaces
// its fixed value. The image filter's own defaults are not added to the result; they serve only as
// base values for the paths.
fnd::Ref<fnd::Dictionary> TPUtilities::attributesFormTPFilter(const TPFilter& filter, double time)
{
    auto result = fnd::Dictionary::createMutable();
    if (filter.filterID())
        if (auto preset = TPFilterManager::sharedManager()->attributesForFilterID(
                *filter.filterID(), filter.presetID().value_or(fnd::String("Default"))))
            preset->forEach([&](const fnd::Value& key, const fnd::Value& value) {
                result->setObject(value, key);
                return true;
            });
    attributesFromAnimationPathsInFilter(filter, time)->forEach([&](const fnd::Value& key, const fnd::Value& value) {
        result->setObject(value, key);
        return true;
    });
    return result;
}

fnd::Ref<fnd::Dictionary> TPUtilities::attributesFromAnimationPathsInFilter(const TPFilter& filter, double time)
{
    auto result = fnd::Dictionary::createMutable();
    auto defaults = defaultAttributesForTPFilter(filter);
    // Keyed by input so that the filter's own paths, entered second, replace the preset's path for
    // the same input.
    std::map<std::string, fnd::Ref<TPAnimationPath>> paths;
    if (filter.filterID())
        for (auto& [key, path] : animationsPathsFromFilterID(*filter.filterID(), filter.presetID()))
            paths[key.str()] = path;
    for (const auto& [key, path] : filter.animationPaths())
        paths[key] = path;
    for (const auto& [key, path] : paths) {
        const auto ordered = path->orderedKeyframes();
        // A path without keyframes adds no entry, so the caller's fixed value for that input stays
        // in force.
        if (ordered.empty())
            continue;
        const fnd::Value fallback = defaults->objectForKey(fnd::Value(key));
        // The last keyframe decides whether the whole path is read as scalar, point or vector. The
        // base value is then taken from the default in the matching form.
        const auto& last = ordered.back();
        if (dynamic_cast<TPAnimationKeyframe1D*>(last.get())) {
            const float base = static_cast<float>(numberOf(fallback).value_or(0));
            result->setObject(fnd::Value(static_cast<float>(computeScalarValueForAnimationPath(*path, time, base))), fnd::Value(key));
        } else if (dynamic_cast<TPAnimationKeyframe2D*>(last.get())) {
            const fnd::Point base = fallback.isString() ? fnd::pointFromString(fallback.stringValue().str()) : fnd::Point {};
            result->setObject(fnd::Value(fnd::stringFromPoint(computePointValueForAnimationPath(*path, time, base))), fnd::Value(key));
        } else if (dynamic_cast<TPAnimationKeyframeVector*>(last.get())) {
            auto base = TPVector::vectorFromString(textOf(fallback));
            auto value = computeVectorValueForAnimationPath(*path, time, base);
            // A computation that returns no vector is stored as empty text, so the key is still
            // present.
            result->setObject(fnd::Value(value ? value->CIColorString() : fnd::String()), fnd::Value(key));
        }
    }
    return result;
}

namespace {

// The key time and offset kind of entry `i` of "keyTimes".
std::pair<double, uint32_t> keyTimeAt(const fnd::Array& times, size_t i, bool dictionaries)
{
    const fnd::Value entry = times.objectAtIndex(i);
    if (!dictionaries)
        return { numberOf(entry).value_or(0), 0 };
    auto table = entry.asDictionary();
    if (!table)
        return { 0, 0 };
    const fnd::Value kind = table->objectForKey(fnd::Value("timeOffsetKind"));
    return { numberOf(table->objectForKey(fnd::Value("timeOffset"))).value_or(0),
        TPUtilities::timeOffSetFromString(kind.isString() ? std::optional<fnd::String>(kind.stringValue()) : std::nullopt) };
}

} // namespace

fnd::Ref<TPAnimationPath> TPAnimationPathFromDescription(
    const fnd::Dictionary* description, const fnd::String& key, const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    auto path = TPAnimationPath::animationPath();
    if (!description)
        return path;
    auto values = description->objectForKey(fnd::Value("values")).as<fnd::Array>();
    auto times = description->objectForKey(fnd::Value("keyTimes")).as<fnd::Array>();
    // The check for an empty list must come before the first key time is read to find out the form
    // of the list.
    if (!values || !times || times->count() == 0)
        return path;
    const fnd::Value type = description->objectForKey(fnd::Value("valueType"));
    const std::string_view valueType = type.isString() ? type.stringValue().utf8() : std::string_view("scalar");
    const bool dictionaries = times->objectAtIndex(0).asDictionary() != nullptr;
    const size_t n = std::min(values->count(), times->count());
    for (size_t i = 0; i < n; ++i) {
        const auto [time, kind] = keyTimeAt(*times, i, dictionaries);
        const fnd::Value value = values->objectAtIndex(i);
        if (valueType == "scalar") {
            // Text is accepted for a scalar too, through numberOf. The value is narrowed to float
            // before scaling and again after it.
            const double scalar = static_cast<float>(numberOf(value).value_or(0));
            path->createKeyframeWithScalarAtTime(
                static_cast<float>(TPUtilities::scaledFilterPresetScalarValue(scalar, key, filterID, presetID)), time, kind);
        } else if (valueType == "2DPath") {
            const fnd::Point point = value.isString() ? fnd::pointFromString(value.stringValue().str()) : fnd::Point {};
            path->createKeyframeWithPointAtTime(TPUtilities::scaledFilterPresetPointValue(point, key, filterID, presetID), time, kind);
        } else if (valueType == "vector") {
            const TCVector vector = TPVector::vectorFromString(textOf(value))->record();
            path->createKeyframeWithVectorAtTime(
                TPVector::vectorFromTCVector(TPUtilities::scaledFilterPresetVectorValue(vector, key, filterID, presetID)), time, kind);
        }
    }
    return path;
}

std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> TPUtilities::animationsPathsFromFilterID(
    const fnd::String& filterID, const std::optional<fnd::String>& presetID)
{
    std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> result;
    auto animations = presetAnimations(filterID, presetID);
    if (!animations)
        return result;
    animations->forEach([&](const fnd::Value& key, const fnd::Value& entry) {
        // The box corners share the table with the input keys and must be skipped, or they would
        // turn up as paths. Returning true moves on to the next entry.
        if (!key.isString() || key.stringValue().utf8() == kBoxMin || key.stringValue().utf8() == kBoxMax)
            return true;
        auto description = entry.asDictionary();
        // An entry may be the description itself or the ID of one in the animation catalogue.
        if (!description && entry.isString())
            description = TPAnimationManager::sharedManager()->animationDescriptionForAnimationID(entry.stringValue());
        // An entry with no usable description still adds its key, with an empty path, so callers
        // must expect paths without keyframes.
        result.emplace_back(key.stringValue(), TPAnimationPathFromDescription(description.get(), key.stringValue(), filterID, presetID));
        return true;
    });
    return result;
}

namespace {

// A keyframe's place in two forms: origTime and offset are written to a new keyframe, while
// relTime is the moment at which the value is computed. Equality compares all three exactly, so
// equal times with different offset kinds are separate records.
struct TimeRecord {
    double origTime;
    double relTime;
    uint32_t offset;
    bool operator==(const TimeRecord&) const = default;
};

} // namespace

// The first pass gathers every distinct record and the second fills the gaps, so keyframes added
// on the way do not join the list. Paths at 0, 1 and at 0, 0.5, 1 both end with three keyframes.
void TPUtilities::syncAnimationPaths(const std::vector<fnd::Ref<TPAnimationPath>>& paths)
{
    std::vector<std::vector<TimeRecord>> own;
    std::vector<TimeRecord> all;
    for (const auto& path : paths) {
        // The list is added before the null check so that own and paths keep the same indices in
        // the second pass.
        own.emplace_back();
        if (!path)
            continue;
        for (const auto& keyframe : path->orderedKeyframes()) {
            const TimeRecord record { keyframe->time(), path->relativeTimeForKeyframe(*keyframe), keyframe->offset() };
            own.back().push_back(record);
            if (std::find(all.begin(), all.end(), record) == all.end())
                all.push_back(record);
        }
    }
    for (size_t p = 0; p < paths.size(); ++p) {
        const auto& path = paths[p];
        if (!path)
            continue;
        for (const auto& record : all) {
            if (std::find(own[p].begin(), own[p].end(), record) != own[p].end())
                continue;
            // Read again for each record, since the previous one may have added a keyframe. An
            // empty path has no keyframe to tell its kind, so it stays empty.
            const auto ordered = path->orderedKeyframes();
            if (ordered.empty())
                continue;
            const auto& last = ordered.back();
            if (auto* scalar = dynamic_cast<TPAnimationKeyframe1D*>(last.get())) {
                // The value is computed before the keyframe goes in, from the path as it stands. A
                // path from 0 at time 0 to 10 at time 1 gets 5 at 0.5.
                const double value = computeScalarValueForAnimationPath(*path, record.relTime, scalar->scalar());
                path->createKeyframeWithScalarAtTime(value, record.origTime, record.offset);
            } else if (auto* point = dynamic_cast<TPAnimationKeyframe2D*>(last.get())) {
                const fnd::Point value = computePointValueForAnimationPath(*path, record.relTime, point->point());
                path->createKeyframeWithPointAtTime(value, record.origTime, record.offset);
            } else if (auto* vector = dynamic_cast<TPAnimationKeyframeVector*>(last.get())) {
                auto value = computeVectorValueForAnimationPath(*path, record.relTime, vector->vector());
                // The new keyframe receives a copy, so it does not share the vector object that
                // the computation returned.
                path->createKeyframeWithVectorAtTime(value ? fnd::dynamicRefCast<TPVector>(value->copy()) : nullptr, record.origTime, record.offset);
            }
        }
    }
}
