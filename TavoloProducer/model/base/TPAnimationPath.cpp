/*
 * Keeps the keyframe list of one animated attribute in step with the keyframes' parent links,
 * their model twins and the undo stack. The creating, copying and clearing methods all end in
 * addKeyframes or removeKeyframe, which do that work. Binding, rebuilding and decoding set the
 * links directly instead, so they send no notices and register no undo. Key, phases, undo manager
 * and unit filter are asked of the owner at each use and never cached, so a path without an owner
 * still holds and orders keyframes but registers no undo and converts no values.
 */
#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPArchivedChildren.hpp"
#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"

#include <algorithm>
#include <cmath>

FND_DEFINE_CLASS(TPAnimationPath)

const char* const TPAnimationPathDidAddKeyframes = "TPAnimationPath Keyframe Did Add Keyframes";
const char* const TPAnimationPathDidRemoveKeyframes
    = "TPAnimationPath Keyframe Did Remove Keyframes";
const char* const TPAnimationPathKeyframeDidChange = "TPAnimationPath Keyframe Did Change";

TPAnimationPath::~TPAnimationPath()
{
    // No notices from a path being destroyed (an observer could take a
    // reference to a dying sender), and no model edits: a path rebuilt over
    // a model another tree shares must not strip it. The keyframes only lose
    // their links.
    for (const auto& keyframe : mKeyframes) {
        keyframe->setKeyframe(nullptr);
        keyframe->setParentPath(nullptr);
    }
}

fnd::Ref<TPAnimationPath> TPAnimationPath::animationPath() { return fnd::make<TPAnimationPath>(); }

// The check comes before the assignment, so a refused owner leaves the present one in place.
void TPAnimationPath::setParent(TPAnimationSupport* owner)
{
    TPCheckOneParent(mParent, owner, TPChildKind::AnimationPath);
    mParent = owner;
}

std::optional<fnd::String> TPAnimationPath::key() const
{
    if (!mParent)
        return std::nullopt;
    std::optional<fnd::String> found;
    // Finds the path by identity in the owner's table. The loop runs to the end without a break,
    // which is why the last matching key wins. The cost grows with the number of paths the owner
    // has.
    for (const auto& [key, path] : mParent->animationPaths())
        if (path.get() == this)
            found = fnd::String(key);
    return found;
}

TPPhaseDurations TPAnimationPath::phases() const
{
    // A missing owner and an owner that reports no durations both give the default-constructed
    // phases.
    if (!mParent)
        return {};
    return mParent->animationPhaseDurations().value_or(TPPhaseDurations {});
}

// Turns the keyframe's time and offset kind into a fraction of the owner's whole length. With I =
// 1, M = 2, O = 1, F is 4: kind 4 at T = -0.25 gives 1 + 0.75 * 2 = 2.5, so 0.625. The result is
// not clamped: kind 7 at T = 1 gives 8 / 4 = 2.
double TPAnimationPath::relativeTimeForKeyframe(const TPAnimationKeyframe& keyframe) const
{
    const TPPhaseDurations p = phases();
    const double I = p.phaseIn, M = p.main, O = p.phaseOut;
    const double F = I + O + M;
    const double T = keyframe.time();
    double position = 0;
    switch (keyframe.offset()) {
    case 0:
        position = T * F;
        break;
    case 1:
        position = T * I;
        break;
    case 2:
        position = (1 + T) * I;
        break;
    case 3:
        position = I + T * M;
        break;
    case 4:
        position = I + (1 + T) * M;
        break;
    case 5:
        position = (I + M) + T * O;
        break;
    case 6:
        position = F + T * O;
        break;
    case 7:
        position = (1 + T) * F;
        break;
    default:
        position = T;
        break;
    }
    // An owner without length puts every keyframe at its start.
    if (F == 0 || !std::isfinite(F))
        return 0;
    return position / F;
}

TPAnimationPath::Keyframes TPAnimationPath::orderedKeyframes() const
{
    // Positions are worked out once per keyframe before sorting, so the comparator reads fixed
    // numbers and does not ask the owner for its phases at each comparison.
    std::vector<std::pair<double, fnd::Ref<TPAnimationKeyframe>>> keyed;
    keyed.reserve(mKeyframes.size());
    for (const auto& keyframe : mKeyframes) {
        const double position = relativeTimeForKeyframe(*keyframe);
        // A position that is not a number sorts last, so the order stays a strict weak one.
        keyed.emplace_back(std::isnan(position) ? HUGE_VAL : position, keyframe);
    }
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Keyframes ordered;
    ordered.reserve(keyed.size());
    for (auto& entry : keyed)
        ordered.push_back(std::move(entry.second));
    return ordered;
}

// Sends one notice with this path as the sender; its user info holds a single entry, the array of
// affected keyframes under the given key.
void TPAnimationPath::post(const char* name, const Keyframes& keyframes, const char* key)
{
    auto list = fnd::Array::createMutable();
    for (const auto& keyframe : keyframes)
        list->addObject(fnd::Value(keyframe));
    fnd::NotificationCenter::defaultCenter().post(fnd::String(name), this,
        fnd::Dictionary::create({ { fnd::Value(key), fnd::Value(list) } }));
}

void TPAnimationPath::addKeyframe(const fnd::Ref<TPAnimationKeyframe>& keyframe)
{
    addKeyframes({ keyframe });
}

void TPAnimationPath::addKeyframes(const Keyframes& keyframes)
{
    // Every keyframe is checked before anything changes, so a refused list
    // leaves the path as it was.
    for (size_t k = 0; k < keyframes.size(); ++k) {
        // A null entry is refused with the same exception as a keyframe that already has a path.
        if (!keyframes[k] || keyframes[k]->parentPath())
            TPRaiseManyToOne(TPChildKind::Keyframe);
        // The parent check can't catch a keyframe listed twice, since neither entry is linked yet.
        // For { a, a } the second round finds the match at j = 0 and raises.
        for (size_t j = 0; j < k; ++j)
            if (keyframes[j] == keyframes[k])
                TPRaiseManyToOne(TPChildKind::Keyframe);
    }
    mKeyframes.insert(mKeyframes.end(), keyframes.begin(), keyframes.end());
    for (const auto& keyframe : keyframes)
        keyframe->setParentPath(this);
    // Twins are made only while bound, and after the whole list has its parent links. An unbound
    // path gets them later from setAnimationPath.
    if (mModelPath)
        for (const auto& keyframe : keyframes)
            keyframe->setKeyframe(keyframe->createModelKeyframe(*mModelPath));
    post(TPAnimationPathDidAddKeyframes, keyframes, "keyframesAdded");
    // The closure copies the list, which keeps the keyframes alive until the undo entry goes.
    // Undoing runs removeKeyframes, which registers the opposite entries in turn.
    if (auto* undo = undoManager())
        undo->registerUndo(fnd::Ref<fnd::Object>::retain(this), [keyframes](fnd::Object& target) {
            static_cast<TPAnimationPath&>(target).removeKeyframes(keyframes);
        });
}

void TPAnimationPath::removeKeyframe(const fnd::Ref<TPAnimationKeyframe>& keyframe)
{
    auto it = std::find(mKeyframes.begin(), mKeyframes.end(), keyframe);
    if (!keyframe || it == mKeyframes.end())
        return;
    // The argument may be a reference to the very element of mKeyframes that is erased below. This
    // copy keeps the keyframe alive and reachable for the notice and the unlinking.
    fnd::Ref<TPAnimationKeyframe> held = keyframe;
    if (auto* undo = undoManager())
        undo->registerUndo(fnd::Ref<fnd::Object>::retain(this), [held](fnd::Object& target) {
            // Adding puts the keyframe at the end of the list, not at its old index. Its time
            // position is unaffected; insertion order only decides between equal positions.
            static_cast<TPAnimationPath&>(target).addKeyframe(held);
        });
    mKeyframes.erase(it);
    // Posted after the keyframe has left the list but before its links are cleared, so the notice
    // carries a keyframe whose parent link and model twin are still set.
    post(TPAnimationPathDidRemoveKeyframes, { held }, "keyframesRemoved");
    held->setParentPath(nullptr);
    // The twin has to leave the model path before the link is cleared, because that link is the
    // only way to find it here.
    if (mModelPath && held->keyframe())
        mModelPath->removeKeyframe(*held->keyframe());
    held->setKeyframe(nullptr);
}

void TPAnimationPath::removeKeyframes(const Keyframes& keyframes)
{
    for (const auto& keyframe : keyframes)
        removeKeyframe(keyframe);
}

void TPAnimationPath::removeAllKeyframes()
{
    // Removal erases from mKeyframes, which would invalidate the loop in removeKeyframes if it
    // walked that same vector. The copy stays still.
    const Keyframes snapshot = mKeyframes;
    removeKeyframes(snapshot);
}

fnd::Ref<TPAnimationKeyframe1D> TPAnimationPath::createKeyframeWithScalarAtTime(
    double scalar, double time, uint32_t kind)
{
    auto keyframe = TPAnimationKeyframe1D::keyframe1DWithScalar(scalar, time, kind);
    // Going through addKeyframe gives the new keyframe its twin, notice and undo step. The caller
    // receives the same object the path holds, not a copy.
    addKeyframe(keyframe);
    return keyframe;
}

fnd::Ref<TPAnimationKeyframe2D> TPAnimationPath::createKeyframeWithPointAtTime(
    fnd::Point point, double time, uint32_t kind)
{
    auto keyframe = TPAnimationKeyframe2D::keyframe2DWithPoint(point, time, kind);
    addKeyframe(keyframe);
    return keyframe;
}

fnd::Ref<TPAnimationKeyframeVector> TPAnimationPath::createKeyframeWithVectorAtTime(
    const fnd::Ref<TPVector>& vector, double time, uint32_t kind)
{
    auto keyframe = TPAnimationKeyframeVector::keyframeVectorWithVector(vector, time, kind);
    addKeyframe(keyframe);
    return keyframe;
}

// Replaces the twin links of the keyframes already held. No removal is sent to the model path
// bound before.
void TPAnimationPath::setAnimationPath(fnd::Ref<TCAnimationPath> path)
{
    mModelPath = std::move(path);
    for (const auto& keyframe : mKeyframes)
        keyframe->setKeyframe(mModelPath ? keyframe->createModelKeyframe(*mModelPath) : nullptr);
}

// Builds the new list aside and swaps it in at the end, in the model's time order, which becomes
// the insertion order here. A null path leaves the list empty. The owner must be set beforehand,
// because its filter converts the values.
void TPAnimationPath::recreateWithAnimationPath(fnd::Ref<TCAnimationPath> path)
{
    mModelPath = std::move(path);
    Keyframes rebuilt;
    if (mModelPath) {
        // The key comes from the model path because key() can't answer yet:
        // TPAnimationPathsRebuiltFrom stores a path in the owner's map only after rebuilding it.
        const std::optional<fnd::String> modelKey = mModelPath->key();
        for (const auto& model : *mModelPath->orderedKeyframes()) {
            fnd::Ref<TPAnimationKeyframe> keyframe;
            const auto kind = static_cast<uint32_t>(model->timeOffsetKind());
            if (auto* scalar = dynamic_cast<TCAnimationKeyframe1D*>(model.get())) {
                const fnd::Value value = producerFormOfValue(fnd::Value(scalar->value()), modelKey);
                // The conversion may answer a number or text. Text is read by its leading number,
                // so "12.5" gives 12.5 and text without one gives 0.
                const double number = value.isNumber()
                    ? value.doubleValue()
                    : std::strtod(value.stringValue().c_str(), nullptr);
                keyframe = TPAnimationKeyframe1D::keyframe1DWithScalar(
                    static_cast<float>(number), model->timeOffset(), kind);
            } else if (auto* point = dynamic_cast<TCAnimationKeyframe2D*>(model.get())) {
                // Points pass through the filter as text. If the answer is not text, the model's
                // own point is used unconverted.
                const fnd::Value value
                    = producerFormOfValue(fnd::Value(TPPointText(point->point())), modelKey);
                keyframe = TPAnimationKeyframe2D::keyframe2DWithPoint(value.isString()
                        ? fnd::pointFromString(value.stringValue().str())
                        : point->point(),
                    model->timeOffset(), kind);
            } else if (auto* vector = dynamic_cast<TCAnimationKeyframeVector*>(model.get())) {
                const fnd::Value value
                    = producerFormOfValue(fnd::Value(TCVectorToString(vector->vector())), modelKey);
                keyframe = TPAnimationKeyframeVector::keyframeVectorWithVector(
                    TPVector::vectorFromTCVector(value.isString()
                            ? TCStringToVector(value.stringValue())
                            : vector->vector()),
                    model->timeOffset(), kind);
            } else {
                continue; // function keyframes stay the model's own
            }
            // The new keyframe is tied to its existing model keyframe rather than given a fresh
            // twin, so addKeyframes is bypassed.
            keyframe->setParentPath(this);
            keyframe->recreateWithKeyframe(model);
            rebuilt.push_back(std::move(keyframe));
        }
    }
    mKeyframes = std::move(rebuilt);
}

void TPAnimationPath::copyKeyframes(const Keyframes& keyframes)
{
    Keyframes copies;
    for (const auto& keyframe : keyframes)
        copies.push_back(fnd::dynamicRefCast<TPAnimationKeyframe>(keyframe->copy()));
    // One call for all copies means one notice and at most one undo step.
    addKeyframes(copies);
}

fnd::Value TPAnimationPath::modelFormOfValue(const fnd::Value& value) const
{
    auto* filter = mParent ? mParent->animationOwnerFilter() : nullptr;
    if (!filter)
        return value;
    // A path its owner does not list has no key, so the value goes out unchanged even when there
    // is a filter.
    const auto name = key();
    return name ? filter->convertTPAttributeToTCAttribute(value, *name) : value;
}

fnd::Value TPAnimationPath::producerFormOfValue(
    const fnd::Value& value, const std::optional<fnd::String>& key) const
{
    auto* filter = mParent ? mParent->animationOwnerFilter() : nullptr;
    if (!filter || !key)
        return value;
    return filter->convertTCAttributeToTPAttribute(value, *key);
}

fnd::Ref<fnd::Object> TPAnimationPath::copy() const
{
    auto path = fnd::make<TPAnimationPath>();
    path->copyKeyframes(mKeyframes);
    return path;
}

// The model path is not archived, so a decoded path stays unbound until setAnimationPath or
// recreateWithAnimationPath is called.
void TPAnimationPath::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeBool(mPostKeyframeChange, "postKeyframeChange");
    coder.encodeObject(TPArrayOfChildren(mKeyframes), "keyframes");
    coder.encodeObject(fnd::Value(mAttributes), "attributes");
}

bool TPAnimationPath::initWithCoder(fnd::Coder& coder)
{
    mPostKeyframeChange = coder.decodeBool("postKeyframeChange");
    mAttributes = TPDecodedTable(coder.decodeObject("attributes").asDictionary().get());
    // A keyframe that already belongs to a path is dropped here. This keeps the one-parent rule,
    // since the loop below links without the checks of addKeyframes.
    mKeyframes = TPArchivedChildren<TPAnimationKeyframe>(coder, "keyframes",
        [](const TPAnimationKeyframe& keyframe) { return keyframe.parentPath() != nullptr; });
    for (const auto& keyframe : mKeyframes)
        keyframe->setParentPath(this);
    return true;
}

fnd::String TPAnimationPath::description() const
{
    std::string text
        = "=========================== Animation Path Description =========================\n";
    text += fnd::String::format(
        "\t                Keyframe Count: %d\n", static_cast<int>(mKeyframes.size()))
                .str();
    text += fnd::String::format("\t           Has TCAnimationPath: %s\n", mModelPath ? "YES" : "NO")
                .str();
    return fnd::String(text);
}

fnd::String TPAnimationPath::fullDebugLog() const
{
    std::string text = fnd::String::format("\n%@\n", description()).str();
    text += "=========================== Animation Path Keyframes ===========================\n";
    for (const auto& keyframe : orderedKeyframes())
        text += fnd::String::format("%@\n", keyframe->fullDebugLog()).str();
    return fnd::String(text);
}

// The text is passed as an argument, not as the format, so percent signs in it are not read as
// directives.
void TPAnimationPath::dump() const { fnd::log("%@", fullDebugLog()); }
