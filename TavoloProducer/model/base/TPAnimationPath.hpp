#pragma once
// TPAnimationPath: the keyframes that animate one attribute of its owner (a
// layer, effect, filter or slide), stored by the owner under the attribute's
// name. While bound, every keyframe has a twin in the model path the owner's
// model object made for the key, and every edit is written through.
//
// The keyframes are a set read in time order: by the relative position of
// each keyframe on the owner's time line (phase in I, main M, phase out O,
// F = I + M + O), ties in the order of insertion:
//   0 T*F  1 T*I  2 (1+T)*I  3 I+T*M  4 I+(1+T)*M  5 (I+M)+T*O  6 F+T*O
//   7 (1+T)*F  other kinds T (seconds), all divided by F; 0 when F is 0.
// The owner's phases: a slide's effect's, an effect's own, a container's or
// layer's (0, duration, 0), a filter's owner's; 1 s each without an owner.
//
// Adding a list checks every keyframe's parent first (a keyframe with a path
// raises "ManyToOneException" before anything changes), then adds, links the
// model twins, posts "TPAnimationPath Keyframe Did Add Keyframes" once
// ("keyframesAdded") and registers one undo step removing the list. Each
// removed keyframe registers its own undo step and posts "TPAnimationPath
// Keyframe Did Remove Keyframes" ("keyframesRemoved", one keyframe).
// Binding creates the model twins without notices or undo; rebuilding makes
// keyframes from the model path (function keyframes have no producer twin).
// Values cross to the model through the owner filter's unit conversion.
//
// Ownership: owns its keyframes; the owner link is a plain pointer set only
// by the owner. Shares its model path while bound.
// Threads: the caller's; no lock of its own (the model path locks its set).

#include "TavoloProducer/model/animation/TPAnimationKeyframe.hpp"
#include "TavoloProducer/model/base/TPSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"
#include "fnd/UndoManager.hpp"
#include "fnd/Value.hpp"

#include <optional>
#include <vector>

class TPAnimationKeyframe;
class TPAnimationKeyframe1D;
class TPAnimationKeyframe2D;
class TPAnimationKeyframeVector;
class TPVector;

extern const char* const TPAnimationPathDidAddKeyframes; ///< "TPAnimationPath Keyframe Did Add Keyframes"
extern const char* const TPAnimationPathDidRemoveKeyframes; ///< "TPAnimationPath Keyframe Did Remove Keyframes"
extern const char* const TPAnimationPathKeyframeDidChange; ///< "TPAnimationPath Keyframe Did Change"

class TPAnimationPath : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPAnimationPath, fnd::Object)
public:
    using Keyframes = std::vector<fnd::Ref<TPAnimationKeyframe>>;

    TPAnimationPath() : mAttributes(fnd::Dictionary::createMutable()) { }
    ~TPAnimationPath() override;
    static fnd::Ref<TPAnimationPath> animationPath();

    /// The owner's key for this path (the last that lists it), or none.
    std::optional<fnd::String> key() const;
    /// In the order of insertion.
    const Keyframes& keyframes() const noexcept { return mKeyframes; }
    /// Sorted by relative position, ties in insertion order.
    Keyframes orderedKeyframes() const;
    double relativeTimeForKeyframe(const TPAnimationKeyframe& keyframe) const;
    double parentPhaseInDuration() const { return phases().phaseIn; }
    double parentMainDuration() const { return phases().main; }
    double parentPhaseOutDuration() const { return phases().phaseOut; }
    bool postsKeyframeChangeNotifications() const noexcept { return mPostKeyframeChange; }
    void setPostsKeyframeChangeNotifications(bool post) noexcept { mPostKeyframeChange = post; }

    void addKeyframe(const fnd::Ref<TPAnimationKeyframe>& keyframe);
    void addKeyframes(const Keyframes& keyframes);
    /// Nothing for a keyframe not in the set.
    void removeKeyframe(const fnd::Ref<TPAnimationKeyframe>& keyframe);
    void removeKeyframes(const Keyframes& keyframes);
    void removeAllKeyframes();
    fnd::Ref<TPAnimationKeyframe1D> createKeyframeWithScalarAtTime(double scalar, double time, uint32_t kind = 0);
    fnd::Ref<TPAnimationKeyframe2D> createKeyframeWithPointAtTime(fnd::Point point, double time, uint32_t kind = 0);
    /// The keyframe keeps the vector object itself.
    fnd::Ref<TPAnimationKeyframeVector> createKeyframeWithVectorAtTime(const fnd::Ref<TPVector>& vector, double time, uint32_t kind = 0);

    TPAnimationSupport* parent() const noexcept { return mParent; }
    /// Raises "ManyToOneException" when it has an owner and `owner` is not null.
    void setParent(TPAnimationSupport* owner);
    /// The owner's undo manager, or null.
    fnd::UndoManager* undoManager() const { return mParent ? mParent->animationUndoManager() : nullptr; }
    const fnd::Ref<TCAnimationPath>& modelPath() const noexcept { return mModelPath; }
    /// Binds the model path (twins for every keyframe) or unbinds with none.
    void setAnimationPath(fnd::Ref<TCAnimationPath> path);
    /// After loading: keyframes from the model path's, nothing written back.
    void recreateWithAnimationPath(fnd::Ref<TCAnimationPath> path);
    /// Copies of `keyframes`, added as one list.
    void copyKeyframes(const Keyframes& keyframes);
    void cleanup() { removeAllKeyframes(); }

    /// A keyframe value on its way to the model: through the owner filter's
    /// conversion with this path's key; unchanged for other owners.
    fnd::Value modelFormOfValue(const fnd::Value& value) const;
    /// A model value on its way back, under `key`.
    fnd::Value producerFormOfValue(const fnd::Value& value, const std::optional<fnd::String>& key) const;

    /// A detached, unbound path with copies of the keyframes.
    fnd::Ref<fnd::Object> copy() const override;
    /// "postKeyframeChange", "keyframes", "attributes".
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;
    fnd::String description() const override;
    fnd::String fullDebugLog() const;
    void dump() const;

private:
    TPPhaseDurations phases() const;
    void post(const char* name, const Keyframes& keyframes, const char* key);

    fnd::Ref<fnd::Dictionary> mAttributes;
    fnd::Ref<TCAnimationPath> mModelPath;
    Keyframes mKeyframes;
    bool mPostKeyframeChange = false;
    TPAnimationSupport* mParent = nullptr;
};
