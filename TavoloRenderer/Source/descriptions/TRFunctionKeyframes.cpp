// TRUtilities: scalar paths that hold function keyframes, evaluated through
// the process-wide cache of parsed expressions.

#include "TavoloRenderer/Source/descriptions/TRKeyframeSupport.hpp"
#include "TavoloRenderer/Source/descriptions/TRUtilities.hpp"

#include "TavoloRenderer/Source/expression/TRMathematicalExpression.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

using trdescriptions::easedFraction;
using trdescriptions::findSegment;
using trdescriptions::keyframeTime;
using trdescriptions::segmentFraction;

// One text's entry: its parsed expression, or none when the text did not
// parse (remembered, so the text is parsed and logged once).
struct TRCachedExpression {
    fnd::Ref<TRMathematicalExpression> expression;
    // Held for the set-variables-and-evaluate sequence: expressions are
    // shared by every keyframe of the text, on every renderer's thread.
    std::mutex evaluationLock;
};

struct TRExpressionTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view> {}(text); }
};

// The expression cache: texts to entries, added and never removed, so an
// entry's address stays valid for the process. The map is guarded by its
// lock; a text is parsed under it, once.
class TRExpressionCache {
public:
    static TRExpressionCache& shared()
    {
        // Lives to the end of the process, past the static destructors of
        // any renderer thread still evaluating.
        static TRExpressionCache* cache = new TRExpressionCache();
        return *cache;
    }

    /// The entry of a text whose expression parsed, or null.
    TRCachedExpression* expressionForText(const fnd::String& text)
    {
        std::lock_guard guard(lock_);
        auto found = entries_.find(text.utf8());
        if (found != entries_.end())
            return found->second->expression ? found->second.get() : nullptr;
        auto entry = std::make_unique<TRCachedExpression>();
        // With no error out-argument the expression object logs why the
        // text does not parse; the failure is kept, so that is one line.
        entry->expression = TRMathematicalExpression::createWithString(&text, nullptr);
        TRCachedExpression* result = entry->expression ? entry.get() : nullptr;
        entries_.emplace(std::string(text.utf8()), std::move(entry));
        return result;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, std::unique_ptr<TRCachedExpression>, TRExpressionTextHash, std::equal_to<>> entries_;
};

// "time" = localTime, then the context's variables, then the value in
// single precision; a value that is not a finite number gives the default.
float evaluateCachedExpression(
    TRCachedExpression& entry, double localTime, const fnd::Dictionary* context, float defaultValue)
{
    static const fnd::String timeVariable("time");
    double value;
    {
        std::lock_guard guard(entry.evaluationLock);
        entry.expression->setValueForVariable(localTime, timeVariable);
        if (context)
            entry.expression->setVariableValues(*context);
        value = entry.expression->evaluate();
    }
    const float single = static_cast<float>(value);
    return std::isfinite(single) ? single : defaultValue;
}

// The value of a function keyframe's expression at a local time; the
// default for a keyframe without text or with a text that does not parse.
float functionValue(
    const TCAnimationKeyframeFunction& keyframe, double localTime, const fnd::Dictionary* context, float defaultValue)
{
    std::optional<fnd::String> text = keyframe.function();
    if (!text)
        return defaultValue;
    TRCachedExpression* entry = TRExpressionCache::shared().expressionForText(*text);
    return entry ? evaluateCachedExpression(*entry, localTime, context, defaultValue) : defaultValue;
}

// The normalized end of a function keyframe: its offset moved by its
// duration, same kind and argument, timed by the path.
double functionEndTime(const TCAnimationPath& path, const TCAnimationKeyframeFunction& keyframe)
{
    // One bare keyframe per thread, reset for each question.
    thread_local fnd::Ref<TCAnimationKeyframe> bare = fnd::make<TCAnimationKeyframe>();
    bare->setTimeOffset(keyframe.timeOffset() + keyframe.duration());
    bare->setTimeOffsetKind(keyframe.timeOffsetKind());
    bare->setTimeOffsetArgument(keyframe.timeOffsetArgument());
    return keyframeTime(path, *bare);
}

float scalarOfPlainKeyframe(const TCAnimationKeyframe& keyframe, float defaultValue)
{
    auto* scalar = dynamic_cast<const TCAnimationKeyframe1D*>(&keyframe);
    return scalar ? scalar->value() : defaultValue;
}

} // namespace

float TRUtilities::valueForScalarAnimationPath(
    const TCAnimationPath& path, double time, float defaultValue, const fnd::Dictionary* context)
{
    TCAnimationPath::OrderedKeyframes ordered = path.orderedKeyframes();
    const TCAnimationPath::Keyframes& keyframes = *ordered;
    const size_t n = keyframes.size();
    if (n == 0)
        return defaultValue;

    // The keyframes around the time: a alone, or a and b.
    const TCAnimationKeyframe* a = nullptr;
    const TCAnimationKeyframe* b = nullptr;
    double ta = 0, tb = 0;
    bool timesKnown = false;
    if (time <= 0) {
        a = keyframes.front().get();
    } else if (time >= 1 || n == 1) {
        a = keyframes.back().get();
    } else {
        auto timeAt = [&](size_t i) { return keyframeTime(path, *keyframes[i]); };
        if (auto i = findSegment(time, n, timeAt, ta, tb)) {
            a = keyframes[*i - 1].get();
            b = keyframes[*i].get();
            timesKnown = true;
        } else {
            a = keyframes.back().get();
        }
    }
    if (!timesKnown)
        ta = keyframeTime(path, *a);

    float valueA;
    bool inside = false;
    if (auto* function = dynamic_cast<const TCAnimationKeyframeFunction*>(a)) {
        const double te = functionEndTime(path, *function);
        inside = ta <= time && time < te;
        double u = 1;
        if (time <= ta)
            u = 0;
        else if (time < te)
            u = (time - ta) / (te - ta);
        const double localTime = function->functionTimeFactor() * u + function->functionTimeOffset();
        valueA = functionValue(*function, localTime, context, defaultValue);
    } else {
        valueA = scalarOfPlainKeyframe(*a, defaultValue);
    }
    if (inside || !b)
        return valueA;

    // Blend towards b, measured from a's own time (not from a function's end).
    float valueB;
    if (auto* function = dynamic_cast<const TCAnimationKeyframeFunction*>(b))
        valueB = functionValue(*function, function->functionTimeOffset(), context, defaultValue);
    else
        valueB = scalarOfPlainKeyframe(*b, defaultValue);
    const double u = segmentFraction(time, ta, tb);
    const double warped = ta + (tb - ta) * easedFraction(u, a->postControl(), b->preControl());
    const double d = warped - ta;
    const float f = d > 0 ? static_cast<float>(segmentFraction(warped, ta, tb)) : 0.0f;
    return valueA + (valueB - valueA) * f;
}
