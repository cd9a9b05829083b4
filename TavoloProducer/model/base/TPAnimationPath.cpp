#include "TavoloProducer/model/base/TPAnimationPath.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"

#include "TavoloProducer/model/base/TPManyToOneException.hpp"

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

fnd::Ref<fnd::Object> TPAnimationPath::copy() const
{
    return fnd::make<TPAnimationPath>();
}

void TPAnimationPath::encodeWithCoder(fnd::Coder& coder) const
{
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(fnd::Dictionary::create())), "attributes");
}

bool TPAnimationPath::initWithCoder(fnd::Coder&)
{
    return true;
}
