#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include "TavoloProducer/model/base/TPManyToOneException.hpp"

#include <algorithm>

FND_DEFINE_CLASS(TPAnimationPath)

fnd::Ref<TPAnimationPath> TPAnimationPath::animationPath()
{
    return fnd::make<TPAnimationPath>();
}

void TPAnimationPath::setParent(TPAnimationSupport* owner)
{
    TPCheckOneParent(mParent, owner, TPChildKind::AnimationPath);
    mParent = owner;
}

void TPAnimationPath::insertKeyframe(const TPKeyframeValue& keyframe)
{
    auto at = std::upper_bound(mKeyframes.begin(), mKeyframes.end(), keyframe.time,
        [](double time, const TPKeyframeValue& k) { return time < k.time; });
    mKeyframes.insert(at, keyframe);
}

void TPAnimationPath::createKeyframeWithPointAtTime(fnd::Point point, double time)
{
    insertKeyframe({ time, true, point, 0 });
}

void TPAnimationPath::createKeyframeWithScalarAtTime(double scalar, double time)
{
    insertKeyframe({ time, false, {}, scalar });
}

fnd::Ref<fnd::Object> TPAnimationPath::copy() const
{
    auto path = fnd::make<TPAnimationPath>();
    path->mKeyframes = mKeyframes;
    return path;
}

void TPAnimationPath::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create())), "attributes");
}

bool TPAnimationPath::initWithCoder(fnd::Coder&)
{
    return true;
}
