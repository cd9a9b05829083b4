// The producer's evaluation of an animation path at a relative time: the
// names of the time-offset kinds, the easing of time inside a segment by the
// ease controls of its two keyframes, and the scalar, point and vector
// values, linear in the eased time.
// A control c gives the slope tan((min(c, 0.99) + 1) * pi / 4) at its end of
// the segment (c = -1: at rest, 0: no easing); a control that is not a
// number counts as 0.99. A segment of zero length does not ease (the time
// stays as it is), so no evaluation of finite keyframes gives NaN.

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPAnimationPath.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 8> kOffsetKindNames {
    "relativeFromTimeInForFullDuration",
    "relativeFromTimeInForPhaseInDuration",
    "relativeFromMainStartForPhaseInDuration",
    "relativeFromMainStartForMainDuration",
    "relativeFromMainEndForMainDuration",
    "relativeFromMainEndForPhaseOutDuration",
    "relativeFromTimeOutForPhaseOutDuration",
    "relativeFromTimeOutForFullDuration",
};

double slopeOfControl(double control)
{
    if (std::isnan(control) || control > 0.99)
        control = 0.99;
    const double slope = std::tan((control + 1) * std::numbers::pi / 4);
    return std::isfinite(slope) ? slope : 1.0;
}

// The bracketing keyframes of an eased time: the last at or before it and
// the first after it (either may be missing).
struct Segment {
    fnd::Ref<TPAnimationKeyframe> previous, next;
    double previousPosition = 0, nextPosition = 0;
};

Segment segmentAt(const TPAnimationPath& path, const TPAnimationPath::Keyframes& keyframes, double time)
{
    Segment segment;
    for (const auto& keyframe : keyframes) {
        const double position = path.relativeTimeForKeyframe(*keyframe);
        if (position <= time) {
            segment.previous = keyframe;
            segment.previousPosition = position;
            continue;
        }
        segment.next = keyframe;
        segment.nextPosition = position;
        break;
    }
    return segment;
}

double ratioOf(const Segment& segment, double time)
{
    const double span = segment.nextPosition - segment.previousPosition;
    return span > 0 ? (time - segment.previousPosition) / span : 0;
}

// The shared walk of the three evaluations: the default, one keyframe's own
// value, or the two keyframes of the segment and the ratio between them.
enum class Pick { Default, Keyframe, Between };
struct Evaluation {
    Pick pick = Pick::Default;
    fnd::Ref<TPAnimationKeyframe> first, second;
    double ratio = 0;
};

Evaluation evaluate(const TPAnimationPath& path, double time)
{
    Evaluation result;
    const auto keyframes = path.orderedKeyframes();
    const double eased = TPUtilities::transformTimeForAnimationPath(time, path);
    if (keyframes.empty())
        return result;
    if (keyframes.size() == 1 || eased <= 0) {
        result.pick = Pick::Keyframe;
        result.first = keyframes.front();
        return result;
    }
    if (eased >= 1) {
        result.pick = Pick::Keyframe;
        result.first = keyframes.back();
        return result;
    }
    Segment segment = segmentAt(path, keyframes, eased);
    if (!segment.previous)
        return result;
    result.first = segment.previous;
    if (!segment.next) {
        result.pick = Pick::Keyframe;
        return result;
    }
    result.pick = Pick::Between;
    result.second = segment.next;
    result.ratio = ratioOf(segment, eased);
    return result;
}

} // namespace

uint32_t TPUtilities::timeOffSetFromString(const std::optional<fnd::String>& name)
{
    if (!name)
        return 0;
    for (size_t kind = 0; kind < kOffsetKindNames.size(); ++kind)
        if (name->utf8() == kOffsetKindNames[kind])
            return static_cast<uint32_t>(kind);
    return 0;
}

double TPUtilities::transformTimeForAnimationPath(double time, const TPAnimationPath& path)
{
    const auto keyframes = path.orderedKeyframes();
    const size_t n = keyframes.size();
    if (n < 2 || time <= 0)
        return 0;
    if (time >= 1)
        return 1;
    size_t i = 1;
    while (i < n && time > path.relativeTimeForKeyframe(*keyframes[i]))
        ++i;
    if (i == n)
        return 1;
    const auto& a = keyframes[i - 1];
    const auto& b = keyframes[i];
    const double t0 = path.relativeTimeForKeyframe(*a);
    const double t1 = path.relativeTimeForKeyframe(*b);
    if (!(t1 > t0))
        return time; // a segment of no length does not ease
    const double u = (time - t0) / (t1 - t0);
    const double s0 = slopeOfControl(a->postControl());
    const double s1 = slopeOfControl(b->preControl());
    const double A = s1 + s0 - 2;
    const double B = 1 - s0 - A;
    return t0 + (t1 - t0) * (A * u * u * u + B * u * u + s0 * u);
}

namespace {

double scalarOf(const fnd::Ref<TPAnimationKeyframe>& keyframe, double fallback)
{
    auto* scalar = dynamic_cast<TPAnimationKeyframe1D*>(keyframe.get());
    return scalar ? scalar->scalar() : fallback;
}

fnd::Point pointOf(const fnd::Ref<TPAnimationKeyframe>& keyframe, fnd::Point fallback)
{
    auto* point = dynamic_cast<TPAnimationKeyframe2D*>(keyframe.get());
    return point ? point->point() : fallback;
}

fnd::Ref<TPVector> vectorOf(const fnd::Ref<TPAnimationKeyframe>& keyframe, const fnd::Ref<TPVector>& fallback)
{
    auto* vector = dynamic_cast<TPAnimationKeyframeVector*>(keyframe.get());
    return vector ? vector->vector() : fallback;
}

} // namespace

double TPUtilities::computeScalarValueForAnimationPath(const TPAnimationPath& path, double time, double defaultValue)
{
    const Evaluation e = evaluate(path, time);
    switch (e.pick) {
    case Pick::Default: return defaultValue;
    case Pick::Keyframe: return scalarOf(e.first, defaultValue);
    case Pick::Between: {
        const double a = scalarOf(e.first, defaultValue);
        return a + (scalarOf(e.second, defaultValue) - a) * e.ratio;
    }
    }
    return defaultValue;
}

fnd::Point TPUtilities::computePointValueForAnimationPath(const TPAnimationPath& path, double time, fnd::Point defaultValue)
{
    const Evaluation e = evaluate(path, time);
    switch (e.pick) {
    case Pick::Default: return defaultValue;
    case Pick::Keyframe: return pointOf(e.first, defaultValue);
    case Pick::Between: {
        const fnd::Point a = pointOf(e.first, defaultValue);
        const fnd::Point b = pointOf(e.second, defaultValue);
        return { a.x + (b.x - a.x) * e.ratio, a.y + (b.y - a.y) * e.ratio };
    }
    }
    return defaultValue;
}

fnd::Ref<TPVector> TPUtilities::computeVectorValueForAnimationPath(
    const TPAnimationPath& path, double time, const fnd::Ref<TPVector>& defaultValue)
{
    const Evaluation e = evaluate(path, time);
    switch (e.pick) {
    case Pick::Default: return defaultValue;
    case Pick::Keyframe: return vectorOf(e.first, defaultValue);
    case Pick::Between: break;
    }
    const auto a = vectorOf(e.first, defaultValue);
    const auto b = vectorOf(e.second, defaultValue);
    TCVector record;
    record.length = defaultValue ? static_cast<uint8_t>(defaultValue->count()) : 0;
    for (size_t i = 0; i < record.length; ++i) {
        const double from = a ? a->valueAtIndex(i) : 0;
        const double to = b ? b->valueAtIndex(i) : 0;
        record.v[i] = static_cast<float>(from + (to - from) * e.ratio);
    }
    return TPVector::vectorFromTCVector(record);
}
