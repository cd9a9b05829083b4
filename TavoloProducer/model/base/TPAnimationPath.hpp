#pragma once
// TPAnimationPath: the animation of one property of its owner (a layer,
// effect, filter or slide), stored by the owner under the property's name.
// This is the part the owners rely on: the owner link (one parent, through
// TPAnimationSupport) and the binding to the model path the owner's model
// object makes for the key; the keyframes come with the animation classes
// built on top of it.
// Ownership: owned by its owner's map; the owner link is a plain pointer set
// only by the owner. Shares its model path while bound.
// Threads: the caller's; no lock of its own.

#include "TavoloProducer/model/base/TPSupport.hpp"

#include "TavoloCore/Source/Animation/TCAnimationPath.hpp"

#include "fnd/Coder.hpp"
#include "fnd/Geometry.hpp"
#include "fnd/Object.hpp"

#include <vector>

/// One keyframe of the skeleton's store: a point or a scalar at a time.
struct TPKeyframeValue {
    double time = 0;
    bool isPoint = false;
    fnd::Point point {};
    double scalar = 0;
};

class TPAnimationPath : public fnd::Object, public fnd::Coding {
    FND_CLASS(TPAnimationPath, fnd::Object)
public:
    TPAnimationPath() = default;
    static fnd::Ref<TPAnimationPath> animationPath();

    TPAnimationSupport* parent() const noexcept { return mParent; }
    /// Raises "ManyToOneException" when it has an owner and `owner` is not null.
    void setParent(TPAnimationSupport* owner);
    const fnd::Ref<TCAnimationPath>& modelPath() const noexcept { return mModelPath; }
    /// Binds the model path (none unbinds).
    void setAnimationPath(fnd::Ref<TCAnimationPath> path) { mModelPath = std::move(path); }
    /// After loading: keeps the stored model path, writing nothing back.
    void recreateWithAnimationPath(fnd::Ref<TCAnimationPath> path) { mModelPath = std::move(path); }

    /// Keyframes in time order (a keyframe at an equal time goes after the earlier ones).
    void createKeyframeWithPointAtTime(fnd::Point point, double time);
    void createKeyframeWithScalarAtTime(double scalar, double time);
    const std::vector<TPKeyframeValue>& orderedKeyframes() const noexcept { return mKeyframes; }

    /// A detached, unbound copy with the same keyframes.
    fnd::Ref<fnd::Object> copy() const override;
    void encodeWithCoder(fnd::Coder& coder) const override;
    bool initWithCoder(fnd::Coder& coder) override;

private:
    TPAnimationSupport* mParent = nullptr;
    fnd::Ref<TCAnimationPath> mModelPath;
    std::vector<TPKeyframeValue> mKeyframes;

    void insertKeyframe(const TPKeyframeValue& keyframe);
};
