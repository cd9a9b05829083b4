// TPAnimatedSet: writing the set's motion into the model as function
// keyframes, the sampled form of the formulas, and the intro and outro picks.

#include "TavoloProducer/document/animatedsets/TPAnimatedSet.hpp"

#include "TavoloProducer/catalogues/common/TPCatalogueRandom.hpp"
#include "TavoloProducer/document/animatedsets/TPAnimatedSetEntry.hpp"
#include "TavoloProducer/document/animatedsets/TPFormulaVariables.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

#include "TavoloCore/Source/Animation/TCAnimationKeyframe.hpp"
#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"
#include "TavoloCore/Source/Montage/TCMontage.hpp"

#include "fnd/Array.hpp"
#include "fnd/Log.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// Source keys of a formula dictionary and the plug paths they drive, in writing order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kFormulaTargets { {
    { "param1", "param1" },
    { "param2", "param2" },
    { "param3", "param3" },
    { "param4", "param4" },
    { "positionX", "positionX" },
    { "positionY", "positionY" },
    { "positionZ", "zPosition" },
    { "rotationX", "xRotationAngle" },
    { "rotationY", "yRotationAngle" },
    { "rotationZ", "rotationAngle" },
    { "opacity", "opacity" },
} };

// These are the source names, used for both the formulas and the paths in the sampled form, so it
// says "positionZ" where the function keyframes drive "zPosition". Parameters are absent because
// computeAnimationPaths() feeds them into the variables instead of writing them.
constexpr std::array<std::string_view, 7> kSampledMotionKeys { "positionX", "positionY", "positionZ", "rotationX",
    "rotationY", "rotationZ", "opacity" };

// Offset kinds of keyframe times within a plug's phases.
constexpr int32_t kFromTimeInForPhaseIn = 1;
constexpr int32_t kFromMainStartForMain = 3;
constexpr int32_t kFromMainEndForPhaseOut = 5;

// A null table, a missing key and an entry that is not a dictionary all give null, so nested
// lookups can be chained and only the last result checked.
fnd::Ref<fnd::Dictionary> tableFor(const fnd::Dictionary* table, std::string_view key)
{
    return table ? table->objectForKey(fnd::Value(key)).asDictionary() : nullptr;
}

std::string_view formulasKey(bool wholeSet) { return wholeSet ? "setAnimationPaths" : "slideAnimationPaths"; }

// The slide plugs and the set's plug get the same three durations. Keyframe times are given
// relative to these phases, so one offset means the same moment on each plug of the set.
void setPhases(TCPlugParallel& plug, double intro, double main, double outro)
{
    plug.setSize(fnd::Size { 2, 2 });
    plug.setPhaseInDuration(intro);
    plug.setMainDuration(main);
    plug.setPhaseOutDuration(outro);
}

} // namespace

// Builds two levels: mContainer holds a plug for each slide position, and the layer's container
// holds one plug for mContainer. Motion can then be written for a single slide or for the whole
// set. The call needs a layer container that already belongs to a montage; otherwise it logs and
// changes nothing.
void TPAnimatedSet::insertIntoContainer(const fnd::Ref<TCContainerParallelizer>& layerContainer)
{
    if (!layerContainer || !layerContainer->montage()) {
        fnd::log("Animated set '%@' cannot be inserted: no model container", mAnimatedSetID);
        return;
    }
    TCMontage* montage = layerContainer->montage();
    TPMontageLock lock(montage);
    // Each call starts with a new container, so a set that is already in the model has to go
    // through removeFromContainer() before it is inserted again.
    mContainer = montage->createParallelizerContainer();
    for (const auto& [position, shown] : mSlides) {
        const fnd::String identifier = plugIDForPosition(position);
        auto plug = mContainer->plugForID(identifier);
        if (!plug) {
            auto model = shown->container();
            plug = model ? mContainer->setPlugForContainer(model, identifier) : nullptr;
            if (!plug) {
                fnd::log("Animated set '%@': position %d has no model container of this montage", mAnimatedSetID,
                    static_cast<long long>(position));
                // One slide without a model does not stop the insertion; the remaining positions
                // still get their plugs.
                continue;
            }
            plug->setTimeIn(0);
            setPhases(*plug, mIntroDuration, mMainDuration, mOutroDuration);
        }
        setAnimationPathsForPlug(*plug, static_cast<int64_t>(position));
    }
    auto setPlug = layerContainer->setPlugForContainer(mContainer, setPlugID());
    if (!setPlug)
        return;
    setPlug->setTimeIn(mStartTime);
    setPhases(*setPlug, mIntroDuration, mMainDuration, mOutroDuration);
    // The set rests mDistance back on the z axis. This matches writeDefaultZTravel(), whose travel
    // for the whole set starts at -mDistance and ends at 0.
    setPlug->setZPosition(static_cast<float>(-mDistance));
    setAnimationPathsForPlug(*setPlug, kWholeSet);
}

// Clearing mContainer drops the set's own reference to the inner container; the slides stay in
// mSlides, so the set can be inserted again.
void TPAnimatedSet::removeFromContainer(TCContainerParallelizer& layerContainer)
{
    TPMontageLock lock(layerContainer.montage());
    layerContainer.removePlugForID(setPlugID());
    mContainer = nullptr;
}

// Rewrites all motion of one plug: the intro phase, the walk through the featured positions in the
// main phase, then the outro phase. The walk is measured in motion intervals, and r turns these
// into fractions of the main phase. With a main phase of 20 seconds and 10 intervals in total, an
// interval lasts 2 seconds and r is 0.1, so a pause of 4 seconds is 2 intervals, or 0.2 of the
// phase.
void TPAnimatedSet::setAnimationPathsForPlug(TCPlugParallel& plug, int64_t position)
{
    // Old paths go first because the code below only adds keyframes; without this, a second call
    // would pile new ones on top of the old.
    plug.removeAllAnimationPaths();
    const auto list = entries();
    // Without a featured position or a main phase there is no walk to write.
    if (list.empty())
        return;
    const bool wholeSet = position == kWholeSet;
    const auto formulas = tableFor(mDescription.get(), formulasKey(wholeSet));
    // When there are no intervals or no main phase, the divisions are skipped and so is the loop,
    // but the intro and outro are still written.
    const bool walk = mTotalIntervals > 0 && mMainDuration > 0;
    const double secondsPerInterval = walk ? mMainDuration / mTotalIntervals : 0;
    const double r = walk ? 1.0 / mTotalIntervals : 0;

    applyIntroAnimationPathsToPlug(plug, position);

    // Starting from the first entry's own position makes its distance 0, so the walk begins there
    // without a move.
    int64_t previousPosition = list.front().position;
    double previousGood = timeOfGoodPositionForPosition(previousPosition);
    double cumulated = 0;
    const auto presets = tableFor(mDescription.get(), "featuringAnimationPresets");
    for (size_t i = 0; walk && i < list.size(); ++i) {
        const Entry& e = list[i];
        const double featuring = e.featuring / secondsPerInterval;
        const double animation = e.animation / secondsPerInterval;
        // An entry's featuring animation belongs either to the set's plug or to the plug of the
        // featured slide, depending on the whole-set flag, and never to both.
        const bool applies = wholeSet ? (e.flags & kTPAnimatedSetFeaturingWholeSet) != 0
                                      : (position == e.position && !(e.flags & kTPAnimatedSetFeaturingWholeSet));
        // The cost grows more slowly than the distance: 1 position takes 5.5 intervals and 4
        // positions take 7.
        const double intervals = TPAnimatedSetIntervals(std::llabs(e.position - previousPosition));
        const double good = timeOfGoodPositionForPosition(e.position);
        // The move keyframe runs the formulas' time from the previous good position to this one.
        // If the two are equal, an entry with an in- or out-animation needs no move, while an
        // entry with neither still gets a keyframe whose time factor is 0, which holds the pose.
        if (good != previousGood || (!e.in && !e.out)) {
            if (formulas)
                setAnimationPaths(*formulas, plug, position, cumulated * r, kFromMainStartForMain, intervals * r,
                    previousGood, good - previousGood, mEaseBetweenFeatured, mEaseBetweenFeatured, nullptr);
            previousGood = good;
        }
        cumulated += intervals;
        // The move just written reached this position: the outro starts here.
        if (cumulated >= mTotalIntervals) {
            previousPosition = e.position;
            break;
        }
        if ((e.in || e.out) && applies) {
            // The out-animation waits for the in-animation and the counted pause. With 5.5
            // intervals behind it, a pause of 2, an animation of 1 and r at 0.05, the in-animation
            // starts at 0.275 and the out-animation at 8.5 * 0.05 = 0.425.
            const double outOffset = (cumulated + (e.counted ? featuring : 0) + (e.in ? animation : 0)) * r;
            const bool easeIn = e.flags & kTPAnimatedSetFeaturingEaseIn;
            const bool easeOut = e.flags & kTPAnimatedSetFeaturingEaseOut;
            // An unknown preset, or one without formulas for this kind of plug, ends up in the
            // default z travel below.
            const auto preset = e.presetID ? tableFor(presets.get(), e.presetID->utf8()) : nullptr;
            const auto presetFormulas = tableFor(preset.get(), formulasKey(wholeSet));
            if (presetFormulas) {
                if (e.in)
                    setAnimationPaths(*presetFormulas, plug, position, cumulated * r, kFromMainStartForMain,
                        animation * r, 0, 1, easeIn, easeOut, nullptr);
                if (e.out)
                    setAnimationPaths(*presetFormulas, plug, position, outOffset, kFromMainStartForMain,
                        animation * r, 1, -1, easeIn, easeOut, nullptr);
            } else {
                if (e.in)
                    writeDefaultZTravel(plug, wholeSet, cumulated * r, animation * r, false, e.flags);
                if (e.out)
                    writeDefaultZTravel(plug, wholeSet, outOffset, animation * r, true, e.flags);
            }
        }
        // The time advances even when the animation was not written to this plug, because all
        // plugs must keep to the same timeline.
        cumulated += (e.counted ? featuring : 0) + (e.in ? animation : 0) + (e.out ? animation : 0);
        previousPosition = e.position;
    }
    // previousPosition is now the last position the walk reached, or the first entry's if there
    // was no walk.
    writePresetPhase(plug, position, mOutroAnimationID, previousPosition, true);
}

// Writes the featuring motion used when no preset supplies formulas. With mDistance at 300, a
// slide gets "0.000000 + 300.000000 * time" and moves from 0 to 300, while the whole set gets
// "-300.000000 + 300.000000 * time" and moves from -300 to 0.
void TPAnimatedSet::writeDefaultZTravel(
    TCPlugParallel& plug, bool wholeSet, double timeOffset, double duration, bool backwards, uint32_t flags)
{
    const double start = wholeSet ? -mDistance : 0;
    const double change = mDistance; // end minus start for both plug kinds
    char text[96];
    std::snprintf(text, sizeof text, "%f + %f * time", start, change);
    auto path = plug.animationPathForKey(fnd::String("zPosition"), true);
    if (!path)
        return;
    auto keyframe = path->createKeyframeWithFunction(fnd::String(std::string_view(text)), timeOffset, kFromMainStartForMain, duration);
    if (!keyframe)
        return;
    // Offset 1 with factor -1 runs the formula's time from 1 down to 0, so the same text serves
    // the way out.
    if (backwards) {
        keyframe->setFunctionTimeOffset(1);
        keyframe->setFunctionTimeFactor(-1);
    }
    if (flags & kTPAnimatedSetFeaturingEaseIn)
        keyframe->setInnerEaseInControl(0.5);
    if (flags & kTPAnimatedSetFeaturingEaseOut)
        keyframe->setInnerEaseOutControl(0.5);
}

// The intro starts from the first featured position, which the preset's formulas can read as
// "startPosition".
void TPAnimatedSet::applyIntroAnimationPathsToPlug(TCPlugParallel& plug, int64_t position)
{
    if (mFeaturedPositions.empty())
        return;
    writePresetPhase(plug, position, mIntroAnimationID, static_cast<int64_t>(mFeaturedPositions.front()), false);
}

// Intro and outro share one preset table. The intro plays a preset forwards over the phase-in, and
// the outro plays it from 1 back to 0 over the phase-out. An unset or unknown preset, or one
// without formulas for this kind of plug, writes nothing.
void TPAnimatedSet::writePresetPhase(TCPlugParallel& plug, int64_t position, const std::optional<fnd::String>& presetID,
    int64_t startPosition, bool outro)
{
    if (!presetID)
        return;
    const auto presets = tableFor(mDescription.get(), "introOutroAnimationPresets");
    const auto preset = tableFor(presets.get(), presetID->utf8());
    const auto formulas = tableFor(preset.get(), formulasKey(position == kWholeSet));
    if (!formulas)
        return;
    // Easing applies at both ends unless the preset turns it off.
    const bool ease = !preset->objectForKey(fnd::Value("noEaseInEaseOut")).boolValue();
    auto extra = fnd::Dictionary::createMutable();
    extra->setObject(fnd::Value(static_cast<double>(startPosition)), fnd::Value("startPosition"));
    if (outro)
        setAnimationPaths(*formulas, plug, position, 0, kFromMainEndForPhaseOut, 1.0, 1, -1, ease, ease, extra.get());
    else
        setAnimationPaths(*formulas, plug, position, 0, kFromTimeInForPhaseIn, 1.0, 0, 1, ease, ease, extra.get());
}

// Collects the values a formula may name. Later writes win, so otherAttributes override the set's
// attributes, and "positionIndex" and "numberOfSlides" override both. The whole set has no index
// of its own, so none is added for it.
fnd::Ref<fnd::Dictionary> TPAnimatedSet::formulaVariables(int64_t position, const fnd::Dictionary* otherAttributes) const
{
    // The copy keeps the per-call values below out of the set's own attributes.
    auto variables = TPDeepCopy(mAttributes.get());
    if (otherAttributes)
        otherAttributes->forEach([&](const fnd::Value& key, const fnd::Value& value) {
            variables->setObject(value, key);
            return true;
        });
    if (position != kWholeSet)
        variables->setObject(fnd::Value(static_cast<double>(position)), fnd::Value("positionIndex"));
    variables->setObject(fnd::Value(static_cast<double>(mSlides.size())), fnd::Value("numberOfSlides"));
    return variables;
}

// Writes one function keyframe for each formula present, skipping entries that are missing or not
// strings. The variables' values are fixed in the text at this point, so a later change to an
// attribute or to the number of slides shows only after the paths are written again.
void TPAnimatedSet::setAnimationPaths(const fnd::Dictionary& formulas, TCPlugParallel& plug, int64_t position,
    double timeOffset, int32_t offsetKind, double duration, double functionTimeOffset, double functionTimeFactor,
    bool easeIn, bool easeOut, const fnd::Dictionary* otherAttributes)
{
    const auto variables = formulaVariables(position, otherAttributes);
    // "time" is the renderer's own variable: it stays in the text.
    variables->removeObjectForKey(fnd::Value("time"));
    for (const auto& [source, target] : kFormulaTargets) {
        const fnd::Value formula = formulas.objectForKey(fnd::Value(source));
        if (!formula.isString())
            continue;
        const fnd::String text = TPFormulaWithVariables(formula.stringValue().utf8(), *variables);
        auto path = plug.animationPathForKey(fnd::String(target), true);
        if (!path)
            continue;
        auto keyframe = path->createKeyframeWithFunction(text, timeOffset, offsetKind, duration);
        if (!keyframe)
            continue;
        keyframe->setFunctionTimeOffset(functionTimeOffset);
        keyframe->setFunctionTimeFactor(functionTimeFactor);
        if (easeIn)
            keyframe->setInnerEaseInControl(0.5);
        if (easeOut)
            keyframe->setInnerEaseOutControl(0.5);
    }
}

// Evaluates the formulas at a single time and stores the results as scalar keyframes. Unlike
// setAnimationPaths(), it expects parsed expression objects rather than strings, and it writes
// only to paths the caller has supplied. A motion key without both a formula and a path is
// skipped.
void TPAnimatedSet::computeAnimationPaths(double time, int64_t position, const fnd::Dictionary& formulas,
    const fnd::Dictionary* otherAttributes, double plugTimeOffset, int32_t plugTimeOffsetKind,
    const fnd::Dictionary& plugAnimationPaths)
{
    auto variables = formulaVariables(position, otherAttributes);
    variables->setObject(fnd::Value(time), fnd::Value("time"));
    // Parameters in order, each visible to the later ones and to the motion.
    for (int n = 1;; ++n) {
        const std::string key = "param" + std::to_string(n);
        // Numbering must have no gaps: with "param1" and "param3" but no "param2", the loop ends
        // at 2 and "param3" is never evaluated.
        auto formula = formulas.objectForKey(fnd::Value(key)).as<TPMathematicalExpression>();
        if (!formula)
            break;
        formula->setVariableValues(*variables);
        // If "param1" evaluates to 2, a "param2" of "param1 * 3" then gives 6.
        variables->setObject(fnd::Value(formula->evaluate()), fnd::Value(key));
    }
    for (const std::string_view key : kSampledMotionKeys) {
        auto formula = formulas.objectForKey(fnd::Value(key)).as<TPMathematicalExpression>();
        auto path = plugAnimationPaths.objectForKey(fnd::Value(key)).as<TCAnimationPath>();
        if (!formula || !path)
            continue;
        formula->setVariableValues(*variables);
        path->createKeyframeWithScalar(static_cast<float>(formula->evaluate()), plugTimeOffset, plugTimeOffsetKind);
    }
}

namespace {

// Draws a preset key, for example index 2 for a draw of 17 among 5 keys. The check for an empty
// table prevents a remainder by zero and leaves the generator untouched when there is nothing to
// choose from.
std::optional<fnd::String> pickPreset(const fnd::Dictionary* description, TPRunGenerator& random)
{
    const auto presets = tableFor(description, "introOutroAnimationPresets");
    if (!presets || presets->count() == 0)
        return std::nullopt;
    const auto keys = presets->allKeys();
    const fnd::Value key = keys->objectAtIndex(random.nextDraw() % keys->count());
    return key.isString() ? std::optional(key.stringValue()) : std::nullopt;
}

} // namespace

// Keeps the current intro when nothing could be picked. Only the identifier changes here; the
// plugs show it once their animation paths are written again.
void TPAnimatedSet::chooseAnIntroAnimation(TPRunGenerator& random)
{
    if (auto picked = pickPreset(mDescription.get(), random))
        mIntroAnimationID = std::move(picked);
}

// Draws from the same table as the intro, so both may get the same preset, and with a shared
// generator the order of the two calls affects the result.
void TPAnimatedSet::chooseAnOutroAnimation(TPRunGenerator& random)
{
    if (auto picked = pickPreset(mDescription.get(), random))
        mOutroAnimationID = std::move(picked);
}
