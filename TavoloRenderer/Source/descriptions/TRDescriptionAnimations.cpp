// KeyframeTimeForPlug and the values of description animations (the
// "keyTimes" and "values" arrays of the effect library) at a normalized time.

#include "TavoloRenderer/Source/descriptions/TRKeyframeSupport.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "TavoloCore/Source/Containers/TCPlug.hpp"

#include "ci/Vector.hpp"
#include "fnd/Array.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

using trdescriptions::findSegment;
using trdescriptions::segmentFraction;

// The model's number of each offset kind name; names outside the table
// place the offset as plain seconds.
constexpr int32_t kTRPlainSecondsKind = -1;

int32_t offsetKindOfName(std::string_view name)
{
    // The numbers go unchanged to TCTimeOffsetInSeconds, so they must stay equal to the kinds it
    // understands. Names are matched exactly, including case.
    static constexpr std::pair<std::string_view, int32_t> kinds[] = {
        { "relativeFromTimeInForFullDuration", 0 },
        { "relativeFromTimeInForPhaseInDuration", 1 },
        { "relativeFromMainStartForPhaseInDuration", 2 },
        { "relativeFromMainStartForMainDuration", 3 },
        { "relativeFromMainEndForMainDuration", 4 },
        { "relativeFromMainEndForPhaseOutDuration", 5 },
        { "relativeFromTimeOutForPhaseOutDuration", 6 },
        { "relativeFromTimeOutForFullDuration", 7 },
        { "absoluteFromMainStart", 101 },
        { "absoluteFromMainEnd", 102 },
        { "absoluteFromTimeOut", 103 },
    };
    for (const auto& [kindName, number] : kinds)
        if (kindName == name)
            return number;
    // An unknown name is not treated like a missing one, for which KeyframeTimeForPlug keeps kind
    // 0.
    return kTRPlainSecondsKind;
}

// The two arrays of a description and the keyframe count: the shorter of
// the two, so a short "values" array is never read past its end.
struct TRDescriptionArrays {
    fnd::Ref<fnd::Array> keyTimes;
    fnd::Ref<fnd::Array> values;
    size_t count = 0;

    explicit TRDescriptionArrays(const fnd::Dictionary& description)
        : keyTimes(description.objectForKey(fnd::Value("keyTimes")).asArray())
        , values(description.objectForKey(fnd::Value("values")).asArray())
    {
        // If either array is missing the count stays 0, and the callers return their default or
        // null without touching the arrays.
        if (keyTimes && values)
            count = std::min(keyTimes->count(), values->count());
    }
};

// Where a description animation's value lies: entry `a` alone, or a blend
// of entries a and a + 1 with fraction f.
struct TRDescriptionPlace {
    // When `blend` is set, entry a + 1 must exist as well; f is used only then.
    size_t a = 0;
    bool blend = false;
    float f = 0;
};

// Steps 3 to 5 of the description members (count ≥ 1).
TRDescriptionPlace placeInDescription(const TRDescriptionArrays& arrays, const TCPlug* plug, double t)
{
    const size_t n = arrays.count;
    // The caller must have ruled out a count of 0, because n - 1 below would wrap around.
    if (n == 1 || t <= 0)
        return { 0, false, 0 };
    if (t >= 1)
        return { n - 1, false, 0 };
    double ta = 0, tb = 0;
    // Key times depend on the plug's phase lengths, so they are worked out anew on each lookup and
    // not stored.
    auto timeAt = [&](size_t i) { return KeyframeTimeForPlug(arrays.keyTimes->objectAtIndex(i), plug); };
    // The time is used as it comes: descriptions have no easing controls, so unlike animation
    // paths there is no warp before the search.
    auto i = findSegment(t, n, timeAt, ta, tb);
    if (!i)
        return { n - 1, false, 0 };
    // No guard: a time before the first key time extrapolates.
    return { *i - 1, true, static_cast<float>(segmentFraction(t, ta, tb)) };
}

template<class T>
void writeDescriptionOut(T* location, const T& value)
{
    if (location)
        *location = value;
}

// Rounds to single precision like the points of animation paths, so both sources give values of
// the same precision.
fnd::Point pointOfEntry(const fnd::Value& entry)
{
    fnd::Point p = fnd::pointFromString(entry.asString().utf8());
    return { static_cast<double>(static_cast<float>(p.x)), static_cast<double>(static_cast<float>(p.y)) };
}

// A vector text "[a b c ...]" read as a record of its first four numbers;
// nothing for a text that is not a vector.
std::optional<TCVector> vectorOfEntry(const fnd::Value& entry)
{
    std::string_view text = entry.asString().utf8();
    // Text above 256 characters is refused before any parsing.
    if (text.size() > 256)
        return std::nullopt;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // The length check comes first so that the two brackets are separate characters; a lone "[" is
    // rejected.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    std::array<double, 128> numbers;
    size_t count = 0;
    // Up to 128 numbers are parsed although four are kept, so a longer list is shortened, not
    // refused: "[1 2 3 4 5]" gives 1 to 4. A parse failure gives nothing.
    if (!ci::detail::parseNumbers(text.substr(1, text.size() - 2), numbers.data(), numbers.size(), count))
        return std::nullopt;
    TCVector vector;
    vector.length = static_cast<uint8_t>(std::min<size_t>(count, 4));
    for (size_t i = 0; i < vector.length; ++i)
        vector.v[i] = static_cast<float>(numbers[i]);
    return vector;
}

} // namespace

// Accepts a dictionary with an offset and a kind, or a bare number, which counts as kind 0. The
// result is a fraction of the plug's full duration.
extern "C" double KeyframeTimeForPlug(const fnd::Value& keyTime, const TCPlug* plug)
{
    double offset = 0;
    int32_t kind = 0; // absent: relative to the full duration
    if (auto entry = keyTime.asDictionary()) {
        offset = entry->objectForKey(fnd::Value("timeOffset")).doubleValue();
        fnd::Value name = entry->objectForKey(fnd::Value("timeOffsetKind"));
        if (name.isString())
            kind = offsetKindOfName(name.asString().utf8());
    } else {
        offset = keyTime.doubleValue();
    }
    // Without a plug there are no durations to convert with, so the offset itself is the
    // normalized time and its kind has no effect.
    if (!plug)
        return trdescriptions::finiteTime(offset);
    const double full = plug->fullDuration();
    // Written as a negation so that NaN is caught along with zero and negative durations; the
    // division below needs a positive value.
    if (!(full > 0))
        return 0;
    const double seconds = TCTimeOffsetInSeconds(
        kind, offset, plug->phaseInDuration(), plug->mainDuration(), plug->phaseOutDuration());
    // 3 seconds into a full duration of 12 become 0.25.
    return trdescriptions::finiteTime(seconds / full);
}

float TRUtilities::valueForScalarAnimationFromDescription(const fnd::Dictionary& description, const TCPlug* plug,
    double time, float defaultValue, float* previousKeyValue, float* nextKeyValue)
{
    TRDescriptionArrays arrays(description);
    // Missing or empty arrays fill both outputs with the default, as an empty animation path does.
    if (arrays.count == 0) {
        writeDescriptionOut(previousKeyValue, defaultValue);
        writeDescriptionOut(nextKeyValue, defaultValue);
        return defaultValue;
    }
    auto valueAt = [&](size_t i) { return static_cast<float>(arrays.values->objectAtIndex(i).doubleValue()); };
    TRDescriptionPlace place = placeInDescription(arrays, plug, time);
    const float a = valueAt(place.a);
    // Without a blend both outputs get the same value; entry a + 1 is not read, since it may lie
    // past the end.
    const float b = place.blend ? valueAt(place.a + 1) : a;
    writeDescriptionOut(previousKeyValue, a);
    writeDescriptionOut(nextKeyValue, b);
    // a = 1, b = 3 and f = 0.5 give 2. A negative f is applied as it is, whereas the scalar path
    // method holds the first value there.
    return place.blend ? a + (b - a) * place.f : a;
}

fnd::Point TRUtilities::valueForPointAnimationFromDescription(const fnd::Dictionary& description, const TCPlug* plug,
    double time, fnd::Point defaultPoint, fnd::Point* previousKeyPoint, fnd::Point* nextKeyPoint)
{
    TRDescriptionArrays arrays(description);
    if (arrays.count == 0) {
        writeDescriptionOut(previousKeyPoint, defaultPoint);
        writeDescriptionOut(nextKeyPoint, defaultPoint);
        return defaultPoint;
    }
    TRDescriptionPlace place = placeInDescription(arrays, plug, time);
    const fnd::Point a = pointOfEntry(arrays.values->objectAtIndex(place.a));
    // The second text is parsed only for a blend, for the same reason as in the scalar method.
    const fnd::Point b = place.blend ? pointOfEntry(arrays.values->objectAtIndex(place.a + 1)) : a;
    writeDescriptionOut(previousKeyPoint, a);
    writeDescriptionOut(nextKeyPoint, b);
    if (!place.blend)
        return a;
    const float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
    const float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
    return { static_cast<double>(ax + (bx - ax) * place.f), static_cast<double>(ay + (by - ay) * place.f) };
}

// Null stands for every failure: no entries, text that is not a vector, or fewer than two
// components.
fnd::Ref<ci::Vector> TRUtilities::valueForVectorAnimationFromDescription(
    const fnd::Dictionary& description, const TCPlug* plug, double time)
{
    TRDescriptionArrays arrays(description);
    if (arrays.count == 0)
        return nullptr;
    TRDescriptionPlace place = placeInDescription(arrays, plug, time);
    auto a = vectorOfEntry(arrays.values->objectAtIndex(place.a));
    if (!place.blend)
        return a ? TCVectorToCIVector(*a) : nullptr;
    auto b = vectorOfEntry(arrays.values->objectAtIndex(place.a + 1));
    // Both ends must be readable; one bad entry makes the whole segment null instead of holding
    // the other end's value.
    if (!a || !b)
        return nullptr;
    TCVector result;
    // vectorOfEntry has already limited both lengths to 4, so the shorter one needs no further
    // cap.
    result.length = std::min(a->length, b->length);
    for (size_t i = 0; i < result.length; ++i)
        result.v[i] = a->v[i] + (b->v[i] - a->v[i]) * place.f;
    return TCVectorToCIVector(result);
}
