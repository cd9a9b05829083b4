// TRUtilities: the eased time warp and the values of scalar, point and
// vector animation paths of the model at a normalized time.

#include "TavoloRenderer/Source/descriptions/TRKeyframeSupport.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include <algorithm>

namespace {

using trdescriptions::easedFraction;
using trdescriptions::findSegment;
using trdescriptions::keyframeTime;
using trdescriptions::segmentFraction;

using TROrderedKeyframes = TCAnimationPath::OrderedKeyframes;

// The warp of transformTime over keyframes already fetched.
double warpedPathTime(double t, const TCAnimationPath& path, const TCAnimationPath::Keyframes& keyframes)
{
    const size_t n = keyframes.size();
    // Easing needs a segment, hence two keyframes. The 0 returned for fewer makes placeOnPath take
    // the first keyframe.
    if (n < 2 || t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    double ta = 0, tb = 0;
    auto timeAt = [&](size_t i) { return keyframeTime(path, *keyframes[i]); };
    auto i = findSegment(t, n, timeAt, ta, tb);
    // Without a segment around t the result is 1, which placeOnPath reads as the last keyframe's
    // value.
    if (!i)
        return 1;
    const double u = segmentFraction(t, ta, tb);
    // The curve is shaped by the control leaving the segment's first keyframe and the one entering
    // its second; findSegment's index names the second.
    const double h = easedFraction(u, keyframes[*i - 1]->postControl(), keyframes[*i]->preControl());
    // Maps the eased fraction back into the segment: with ta = 0.2, tb = 0.6 and h = 0.5 the
    // result is 0.4.
    const double warped = ta + (tb - ta) * h;
    // An infinite or NaN result falls back to the segment's start, so it cannot spread into the
    // segment search that follows.
    return std::isfinite(warped) ? warped : ta;
}

// Where a path's value lies: one keyframe's value, or a blend of two.
struct TRPathPlace {
    // Both pointers are borrowed from the keyframe list, so the caller must keep that list alive
    // as long as it uses the place.
    const TCAnimationKeyframe* a = nullptr;
    const TCAnimationKeyframe* b = nullptr; // null: a's value alone
    double time = 0; // the warped time
    // The segment's bounds, meaningful only when b is set.
    double ta = 0, tb = 0;
};

// Steps 1 to 4 shared by the three path members; nothing for an empty path.
std::optional<TRPathPlace> placeOnPath(double t, const TCAnimationPath& path, const TCAnimationPath::Keyframes& keyframes)
{
    const size_t n = keyframes.size();
    if (n == 0)
        return std::nullopt;
    TRPathPlace place;
    // Easing is applied once, here. From this point the warped time, not t, picks the keyframes
    // and the fraction, so the callers blend linearly.
    place.time = warpedPathTime(t, path, keyframes);
    if (n == 1 || place.time <= 0) {
        place.a = keyframes.front().get();
        return place;
    }
    if (place.time >= 1) {
        place.a = keyframes.back().get();
        return place;
    }
    auto timeAt = [&](size_t i) { return keyframeTime(path, *keyframes[i]); };
    // Searched again because the segment found during the warp belonged to t, not to the warped
    // time.
    auto i = findSegment(place.time, n, timeAt, place.ta, place.tb);
    if (!i) {
        place.a = keyframes.back().get();
        return place;
    }
    place.a = keyframes[*i - 1].get();
    place.b = keyframes[*i].get();
    return place;
}

// A keyframe of another type counts as the default value, so a mixed path still gives a number.
float scalarOfKeyframe(const TCAnimationKeyframe* keyframe, float defaultValue)
{
    auto* scalar = dynamic_cast<const TCAnimationKeyframe1D*>(keyframe);
    return scalar ? scalar->value() : defaultValue;
}

// As for scalars, a keyframe that is not a point yields the default, which is passed on without
// the rounding below.
fnd::Point pointOfKeyframe(const TCAnimationKeyframe* keyframe, fnd::Point defaultPoint)
{
    auto* point = dynamic_cast<const TCAnimationKeyframe2D*>(keyframe);
    if (!point)
        return defaultPoint;
    // Points are kept as two single-precision values.
    fnd::Point p = point->point();
    return { static_cast<double>(static_cast<float>(p.x)), static_cast<double>(static_cast<float>(p.y)) };
}

TCVector vectorOfKeyframe(const TCAnimationKeyframe* keyframe)
{
    auto* vector = dynamic_cast<const TCAnimationKeyframeVector*>(keyframe);
    return vector ? vector->vector() : TCVector {};
}

// The output locations are optional; a null pointer means that the caller does not want the value.
template<class T>
void writeOut(T* location, const T& value)
{
    if (location)
        *location = value;
}

} // namespace

fnd::Ref<ci::Vector> TCVectorToCIVector(const TCVector& vector)
{
    // Components past the fourth are dropped and fewer than two give null: a length of 6 becomes
    // 4, a length of 1 yields no vector.
    const size_t count = std::min<size_t>(vector.length, 4);
    if (count < 2)
        return nullptr;
    double values[4];
    for (size_t i = 0; i < count; ++i)
        values[i] = vector.v[i];
    return ci::Vector::create(values, count);
}

double TRUtilities::transformTime(double time, const TCAnimationPath& path)
{
    // Held in a local so that the keyframes outlive the calculation; the three value methods do
    // the same for the pointers in their place.
    TROrderedKeyframes keyframes = path.orderedKeyframes();
    return warpedPathTime(time, path, *keyframes);
}

float TRUtilities::valueForScalarAnimationPath(
    const TCAnimationPath& path, double time, float defaultValue, float* previousKeyValue, float* nextKeyValue)
{
    TROrderedKeyframes keyframes = path.orderedKeyframes();
    auto place = placeOnPath(time, path, *keyframes);
    // An empty path still fills both outputs, so callers can read them without asking whether
    // there were keyframes.
    if (!place) {
        writeOut(previousKeyValue, defaultValue);
        writeOut(nextKeyValue, defaultValue);
        return defaultValue;
    }
    const float a = scalarOfKeyframe(place->a, defaultValue);
    // With a single keyframe in charge, the previous and next values are both that keyframe's
    // value.
    if (!place->b) {
        writeOut(previousKeyValue, a);
        writeOut(nextKeyValue, a);
        return a;
    }
    const float b = scalarOfKeyframe(place->b, defaultValue);
    // Before the segment's start the first value holds.
    const double d = place->time - place->ta;
    const float f = d > 0 ? static_cast<float>(segmentFraction(place->time, place->ta, place->tb)) : 0.0f;
    writeOut(previousKeyValue, a);
    writeOut(nextKeyValue, b);
    // Linear between the two: a = 2, b = 6 and f = 0.25 give 3.
    return a + (b - a) * f;
}

fnd::Point TRUtilities::valueForPointAnimationPath(const TCAnimationPath& path, double time,
    fnd::Point defaultPoint, fnd::Point* previousKeyPoint, fnd::Point* nextKeyPoint)
{
    TROrderedKeyframes keyframes = path.orderedKeyframes();
    auto place = placeOnPath(time, path, *keyframes);
    if (!place) {
        writeOut(previousKeyPoint, defaultPoint);
        writeOut(nextKeyPoint, defaultPoint);
        return defaultPoint;
    }
    const fnd::Point a = pointOfKeyframe(place->a, defaultPoint);
    if (!place->b) {
        writeOut(previousKeyPoint, a);
        writeOut(nextKeyPoint, a);
        return a;
    }
    const fnd::Point b = pointOfKeyframe(place->b, defaultPoint);
    // No guard: a time before the first keyframe extrapolates.
    const float f = static_cast<float>(segmentFraction(place->time, place->ta, place->tb));
    // The blend runs in single precision and is widened only at the end. With a.x = 10, b.x = 20
    // and f = -0.5 the result is 5, outside the two keyframes.
    const float ax = static_cast<float>(a.x), ay = static_cast<float>(a.y);
    const float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
    writeOut(previousKeyPoint, a);
    writeOut(nextKeyPoint, b);
    return { static_cast<double>(ax + (bx - ax) * f), static_cast<double>(ay + (by - ay) * f) };
}

// Has no default and no neighbour outputs: an empty path gives null, and so does a value with
// fewer than two components.
fnd::Ref<ci::Vector> TRUtilities::valueForVectorAnimationPath(const TCAnimationPath& path, double time)
{
    TROrderedKeyframes keyframes = path.orderedKeyframes();
    auto place = placeOnPath(time, path, *keyframes);
    if (!place)
        return nullptr;
    const TCVector a = vectorOfKeyframe(place->a);
    if (!place->b)
        return TCVectorToCIVector(a);
    const TCVector b = vectorOfKeyframe(place->b);
    const float f = static_cast<float>(segmentFraction(place->time, place->ta, place->tb));
    TCVector result;
    // The shorter vector sets the length: blending 2 with 4 components gives 2, and the rest of
    // the longer one is ignored.
    result.length = std::min<uint8_t>(std::min(a.length, b.length), 4);
    for (size_t i = 0; i < result.length; ++i)
        result.v[i] = a.v[i] + (b.v[i] - a.v[i]) * f;
    return TCVectorToCIVector(result);
}
