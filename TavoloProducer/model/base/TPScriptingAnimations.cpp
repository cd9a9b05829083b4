/*
 * Converts animation paths to plain nested dictionaries and back. Writing walks each path's
 * ordered keyframes and fills two parallel arrays, so index i in "times" belongs to index i in
 * "values". Reading pairs the arrays by index again and builds new paths through the keyframe
 * creation calls. Both directions ask a pointKeys function whether a key holds points, so a round
 * trip needs the same function on both sides.
 */
#include "TavoloProducer/model/base/TPScriptingAnimations.hpp"

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"

#include "fnd/Array.hpp"
#include "fnd/Data.hpp"

#include <cmath>
#include <cstdint>

namespace {

// x then y, each truncated toward zero to its low 16 bits, little-endian.
fnd::Value pointBlock(fnd::Point point)
{
    // Only the low 16 bits survive: -3.7 becomes -3, stored as FD FF, while 40000 becomes 9C40 and
    // reads back as -25536.
    auto field = [](double v) {
        const double t = std::trunc(v);
        // Converting a non-finite or too large double to int64_t is undefined in C++, so such
        // coordinates are written as 0.
        const int64_t whole = std::isfinite(t) && std::fabs(t) < 9e18 ? static_cast<int64_t>(t) : 0;
        return static_cast<uint16_t>(static_cast<uint64_t>(whole) & 0xFFFF);
    };
    const uint16_t x = field(point.x), y = field(point.y);
    const uint8_t bytes[4] = { static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y & 0xFF),
        static_cast<uint8_t>(y >> 8) };
    return fnd::Value(fnd::Ref<fnd::Object>(fnd::Data::create(bytes, sizeof bytes)));
}

// Joins the low and high byte, then reinterprets them as signed: FD FF gives 0xFFFD, which is -3.
double signedField(const uint8_t* bytes)
{
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

} // namespace

bool TPScriptingSizeAndPositionArePoints(std::string_view key)
{
    return key == "size" || key == "position";
}

fnd::Ref<fnd::Dictionary> TPScriptingAnimationsOf(
    const std::map<std::string, fnd::Ref<TPAnimationPath>>& paths, TPScriptingPointKeys pointKeys)
{
    auto result = fnd::Dictionary::createMutable();
    for (const auto& [key, path] : paths) {
        auto times = fnd::Array::createMutable();
        auto values = fnd::Array::createMutable();
        const bool points = pointKeys(key);
        for (const auto& keyframe : path->orderedKeyframes()) {
            times->addObject(fnd::Value(keyframe->time()));
            if (points) {
                // A keyframe of another class still adds a value, {0, 0} here and 0.0 for scalars;
                // skipping it would shift later values against their times.
                auto* point = dynamic_cast<const TPAnimationKeyframe2D*>(keyframe.get());
                values->addObject(pointBlock(point ? point->point() : fnd::Point {}));
            } else {
                auto* scalar = dynamic_cast<const TPAnimationKeyframe1D*>(keyframe.get());
                values->addObject(fnd::Value(scalar ? scalar->scalar() : 0.0));
            }
        }
        result->setObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create({
                              { fnd::Value("times"), fnd::Value(fnd::Ref<fnd::Object>(times)) },
                              { fnd::Value("values"), fnd::Value(fnd::Ref<fnd::Object>(values)) },
                          }))),
            fnd::Value(fnd::String(key)));
    }
    return result;
}

std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> TPAnimationPathsFromScripting(
    const fnd::Dictionary* map, TPScriptingPointKeys pointKeys)
{
    std::vector<std::pair<fnd::String, fnd::Ref<TPAnimationPath>>> built;
    if (!map)
        return built;
    map->forEach([&](const fnd::Value& key, const fnd::Value& entry) {
        auto table = entry.asDictionary();
        // Returning true moves on to the next entry, so one unusable entry does not end the walk.
        if (!key.isString() || !table)
            return true;
        const std::string name = key.stringValue().str();
        auto times = table->objectForKey(fnd::Value("times")).as<fnd::Array>();
        auto values = table->objectForKey(fnd::Value("values")).as<fnd::Array>();
        auto path = TPAnimationPath::animationPath();
        const size_t count = times ? times->count() : 0;
        for (size_t i = 0; i < count; ++i) {
            const fnd::Value time = times->objectAtIndex(i);
            // When "values" is absent or shorter than "times", the empty value fails the checks
            // below and only that keyframe is dropped.
            const fnd::Value value = values && i < values->count() ? values->objectAtIndex(i) : fnd::Value();
            if (!time.isNumber() || !std::isfinite(time.doubleValue()))
                continue;
            if (pointKeys(name)) {
                auto data = value.as<fnd::Data>();
                if (!data || data->length() < 4)
                    continue;
                const uint8_t* bytes = data->bytes();
                path->createKeyframeWithPointAtTime({ signedField(bytes), signedField(bytes + 2) }, time.doubleValue());
            } else if (value.isNumber()) {
                path->createKeyframeWithScalarAtTime(value.doubleValue(), time.doubleValue());
            }
        }
        // The path is added even when no keyframe was usable, so the key is still reported, with
        // an empty path.
        built.emplace_back(key.stringValue(), std::move(path));
        return true;
    });
    return built;
}
