// libFuzzer target of animation values: vector texts, "VecT" records and
// animation descriptions. The bytes are decoded as a property list; a
// dictionary gives "vectors" (texts), "records" (data blocks made into
// "VecT" descriptors), "animations" (key to description, made into paths)
// and "duration" (of the layer that owns the paths). Other bytes are taken
// as one vector text and one record. Every vector keeps a length of 0 to 4
// with the components past it 0; the paths are evaluated detached and on
// the layer at a few times, then aligned, and with keyframe values and times
// of moderate size every result is finite (the target aborts otherwise).
// PRODUCER_FUZZ_WRITE_SEEDS=<folder> writes seed property lists there and exits.

#include "TavoloProducer/document/document/TPDocument.hpp"
#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/animation/TPVector.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/layers/TPLayerSerializer.hpp"
#include "TavoloProducer/model/presets/TPPresetPaths.hpp"

#include "ci/Vector.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"
#include "fnd/PropertyList.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/ScriptingDescriptor.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Wraps a new dictionary as a value so that seed descriptions can be nested inline.
fnd::Value table(std::initializer_list<std::pair<fnd::Value, fnd::Value>> entries)
{
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create(entries)));
}

fnd::Value list(std::initializer_list<fnd::Value> values)
{
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Array::create(values)));
}

fnd::Value block(std::vector<uint8_t> bytes)
{
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Data::create(bytes.data(), bytes.size())));
}

// The long form of a key time, a dictionary with an offset and the kind that says what it is
// relative to; the seeds also use plain numbers.
fnd::Value keyTime(double offset, const char* kind)
{
    return table({ { fnd::Value("timeOffset"), fnd::Value(offset) }, { fnd::Value("timeOffsetKind"), fnd::Value(kind) } });
}

void writeSeeds(const std::string& folder)
{
    // The first seed reaches the vector and record branches. The second has a positive duration
    // and one path each of plain numbers, points and vectors, with three points against two key
    // times and colours of four and three components. The third has a zero duration, equal values
    // and equal offsets of different kinds.
    const fnd::Value seeds[] = {
        table({ { fnd::Value("vectors"), list({ fnd::Value("[1 2 3]"), fnd::Value("(0.5, 0.25)"), fnd::Value("[1 2 3 4 5]"), fnd::Value("") }) },
            { fnd::Value("records"), list({ block({ 2, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0 }), block({ 9, 0, 0, 0 }) }) } }),
        table({ { fnd::Value("duration"), fnd::Value(10) },
            { fnd::Value("animations"),
                table({ { fnd::Value("inputRadius"),
                            table({ { fnd::Value("values"), list({ fnd::Value(0.0), fnd::Value(10.0) }) },
                                { fnd::Value("keyTimes"), list({ fnd::Value(0.0), fnd::Value(1.0) }) } }) },
                    { fnd::Value("inputCenter"),
                        table({ { fnd::Value("valueType"), fnd::Value("2DPath") },
                            { fnd::Value("values"), list({ fnd::Value("{0, 0}"), fnd::Value("{1, 1}"), fnd::Value("{2, 2}") }) },
                            { fnd::Value("keyTimes"),
                                list({ keyTime(0, "relativeFromTimeInForPhaseInDuration"),
                                    keyTime(1, "relativeFromMainEndForPhaseOutDuration") }) } }) },
                    { fnd::Value("inputColor"),
                        table({ { fnd::Value("valueType"), fnd::Value("vector") },
                            { fnd::Value("values"), list({ fnd::Value("[1 0 0 1]"), fnd::Value("[0 0 1]") }) },
                            { fnd::Value("keyTimes"), list({ fnd::Value(0.2), fnd::Value(0.8) }) } }) } }) } }),
        table({ { fnd::Value("duration"), fnd::Value(0) },
            { fnd::Value("animations"),
                table({ { fnd::Value("opacity"),
                    table({ { fnd::Value("values"), list({ fnd::Value(1.0), fnd::Value(1.0) }) },
                        { fnd::Value("keyTimes"), list({ keyTime(0.5, "relativeFromTimeOutForFullDuration"), keyTime(0.5, "absolute") }) } }) } }) } }),
    };
    for (size_t i = 0; i < std::size(seeds); ++i) {
        auto data = fnd::plist::write(seeds[i], fnd::plist::Format::Binary);
        // Names run from values-0.bplist to values-2.bplist. The folder must already exist, as
        // ofstream does not create it.
        std::ofstream out(folder + "/values-" + std::to_string(i) + ".bplist", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(data->length()));
    }
}

// Calls abort itself instead of using assert, so the checks also hold in builds with NDEBUG;
// libFuzzer reports the abort as a crash and keeps the input.
void check(bool holds)
{
    if (!holds)
        std::abort();
}

/// A vector keeps a length of 0 to 4; `fromParts` vectors (text, list, image
/// vector) have 0 past the length. Its text, list, image vector and record
/// are read back once.
void checkVector(const TPVector* vector, bool fromParts, bool readBack = true)
{
    // Null means that the input gave no vector, which is an accepted outcome.
    if (!vector)
        return;
    check(vector->count() <= 4);
    // The list form must hold exactly the vector's own components, without the padding up to four.
    check(vector->values()->count() == vector->count());
    if (fromParts)
        for (size_t i = vector->count(); i < 4; ++i)
            check(vector->valueAtIndex(i) == 0);
    (void)vector->string();
    (void)vector->CIColorString();
    (void)vector->color();
    // The nested calls below pass false, so the recursion ends after one round trip.
    if (!readBack)
        return;
    checkVector(TPVector::vectorFromString(vector->string()).get(), true, false);
    checkVector(TPVector::vectorWithValues(vector->values().get()).get(), true, false);
    if (auto image = vector->CIVector())
        checkVector(TPVector::vectorFromCIVector(image.get()).get(), true, false);
    // Read back with fromParts false: for a vector made from a record, components past the length
    // are not required to be 0.
    if (auto descriptor = vector->scriptingVectorDescriptor())
        checkVector(TPVector::scriptingVectorWithDescriptor(descriptor.get()).get(), false, false);
}

// Labels raw bytes with the vector descriptor type, so records of arbitrary size and content reach
// the decoder.
void feedRecord(const uint8_t* bytes, size_t size)
{
    auto record = fnd::scripting::Descriptor::descriptorWithDescriptorType(kTPVectorDescriptorType, bytes, size);
    checkVector(TPVector::scriptingVectorWithDescriptor(record.get()).get(), false);
}

// The bound is inclusive, and NaN and infinities fail the first test. It keeps inputs far from the
// range of double, so a non-finite result cannot be blamed on huge input.
bool moderate(double value)
{
    return std::isfinite(value) && std::fabs(value) <= 1e6;
}

/// Whether the keyframes' times, controls and values are of moderate size.
bool moderatePath(const TPAnimationPath& path)
{
    // One immoderate number disqualifies the whole path, since a keyframe can affect results at
    // times other than its own. A path without keyframes counts as moderate.
    for (const auto& keyframe : path.keyframes()) {
        if (!moderate(keyframe->time()) || !moderate(keyframe->preControl()) || !moderate(keyframe->postControl()))
            return false;
        // The casts pick out the value by keyframe class; a keyframe of another class is judged by
        // its time and controls alone.
        if (auto* scalar = dynamic_cast<TPAnimationKeyframe1D*>(keyframe.get()); scalar && !moderate(scalar->scalar()))
            return false;
        if (auto* point = dynamic_cast<TPAnimationKeyframe2D*>(keyframe.get());
            point && (!moderate(point->point().x) || !moderate(point->point().y)))
            return false;
        // Checks all four components, not just count() of them, so an extreme number past the
        // length disqualifies the path too. A keyframe without a vector passes.
        if (auto* vector = dynamic_cast<TPAnimationKeyframeVector*>(keyframe.get()); vector && vector->vector())
            for (size_t i = 0; i < 4; ++i)
                if (!moderate(vector->vector()->valueAtIndex(i)))
                    return false;
    }
    return true;
}

void evaluate(const TPAnimationPath& path, bool finite)
{
    // Covers both ends, points between them, and times before 0 and after 1.
    for (double time : { -0.5, 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0, 1.5 }) {
        const double scalar = TPUtilities::computeScalarValueForAnimationPath(path, time, 0.5);
        const fnd::Point point = TPUtilities::computePointValueForAnimationPath(path, time, { 0.5, 0.5 });
        auto vector = TPUtilities::computeVectorValueForAnimationPath(path, time, TPVector::vectorFromString(fnd::String("[0 0 0 1]")));
        // The length rule holds for extreme input as well, so it is checked whether or not finite
        // is set.
        checkVector(vector.get(), false);
        if (finite) {
            check(std::isfinite(scalar));
            check(std::isfinite(point.x) && std::isfinite(point.y));
            // The vector result may be null, while the scalar and the point are plain values and
            // can be checked directly.
            if (vector)
                for (size_t i = 0; i < vector->count(); ++i)
                    check(std::isfinite(vector->valueAtIndex(i)));
        }
    }
    // The results are dropped; the calls only have to return.
    for (const auto& keyframe : path.keyframes())
        (void)path.relativeTimeForKeyframe(*keyframe);
}

} // namespace

// libFuzzer calls this once before the first input, so seed writing can exit before any fuzzing
// starts.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (const char* folder = std::getenv("PRODUCER_FUZZ_WRITE_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    auto map = fnd::plist::read(bytes, size).asDictionary();
    // Bytes that do not decode to a dictionary still do useful work, as a vector text and as a
    // record.
    if (!map) {
        // The string is built with its length, so zero bytes inside the input do not cut it short
        // at this point.
        checkVector(TPVector::vectorFromString(fnd::String(std::string(reinterpret_cast<const char*>(bytes), size))).get(), true);
        feedRecord(bytes, size);
        return 0;
    }
    if (auto texts = map->objectForKey(fnd::Value("vectors")).as<fnd::Array>())
        for (size_t i = 0; i < texts->count(); ++i) {
            // An element may be a text or a list of numbers, and each form has its own
            // constructor; other elements are skipped.
            const fnd::Value text = texts->objectAtIndex(i);
            if (text.isString())
                checkVector(TPVector::vectorFromString(text.stringValue()).get(), true);
            else if (auto numbers = text.as<fnd::Array>())
                checkVector(TPVector::vectorWithValues(numbers.get()).get(), true);
        }
    if (auto records = map->objectForKey(fnd::Value("records")).as<fnd::Array>())
        for (size_t i = 0; i < records->count(); ++i)
            if (auto data = records->objectAtIndex(i).as<fnd::Data>())
                feedRecord(data->bytes(), data->length());

    // Only the animation part needs a document and a layer, so inputs without it stop here and
    // stay fast.
    auto animations = map->objectForKey(fnd::Value("animations")).asDictionary();
    if (!animations)
        return 0;
    const fnd::Value length = map->objectForKey(fnd::Value("duration"));
    // A negative length counts as its size, so -10 becomes 10. One that is absent, not a number,
    // not finite or above 1e6 becomes 0, so the layer never gets an extreme duration.
    const double duration = length.isNumber() && moderate(length.doubleValue()) ? std::fabs(length.doubleValue()) : 0;
    // The paths are evaluated on a layer that belongs to a document; both are new for each input,
    // so no state carries over through them.
    auto doc = TPDocument::document();
    auto layer = TPLayer::layer();
    doc->addLayer(layer);
    layer->setDuration(duration);
    std::vector<fnd::Ref<TPAnimationPath>> paths;
    animations->forEach([&](const fnd::Value& key, const fnd::Value& entry) {
        if (!key.isString())
            return true;
        // The description is passed as a null pointer when the entry is not a dictionary, so the
        // path maker must cope with that.
        auto path = TPAnimationPathFromDescription(entry.asDictionary().get(), key.stringValue(), fnd::String("Fuzz"), std::nullopt);
        // Judged once, before the path is attached, and reused for both evaluations.
        const bool finite = moderatePath(*path);
        evaluate(*path, finite);
        // Must stay between the two evaluations: the one above sees the path detached, the one
        // below sees it owned by a layer with a duration.
        layer->setAnimationPathForKey(path, key.stringValue());
        evaluate(*path, finite && moderate(duration));
        // Kept because alignment needs all the paths together, after the loop.
        paths.push_back(path);
        return true;
    });
    TPUtilities::syncAnimationPaths(paths);
    // Passes false because finite results are not required after alignment; vector lengths are
    // still checked and each call must still return.
    for (const auto& path : paths)
        evaluate(*path, false);
    // Closed before the reference is dropped and the main run loop is given one turn, so that work
    // waiting there can run before the next input.
    doc->close();
    doc = nullptr;
    fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::now());
    return 0;
}
