#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "fnd/ClassInfo.hpp"

#include "TavoloProducer/model/base/TPArchiving.hpp"
#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

FND_DEFINE_CLASS(TPEffectContainer)

fnd::Ref<TPEffectContainer> TPEffectContainer::effectContainer()
{
    return fnd::make<TPEffectContainer>();
}

void TPEffectContainer::setParentLayer(TPLayer* layer)
{
    TPCheckOneParent(mParentLayer, layer, TPChildKind::EffectContainer);
    mParentLayer = layer;
}

void TPEffectContainer::setDuration(double seconds)
{
    mDuration = seconds;
    writePlug();
    if (mParentLayer)
        mParentLayer->resetStartTimes();
}

void TPEffectContainer::setOutroTransitionDuration(double seconds)
{
    mOutroTransitionDuration = seconds;
    writePlug();
    if (mParentLayer)
        mParentLayer->resetStartTimes();
}

void TPEffectContainer::disconnectTransition()
{
    if (!mTransitionConnected)
        return;
    mTransitionConnected = false;
    if (mParentLayer)
        mParentLayer->updateDurationPadding(mOutroTransitionDuration);
}

void TPEffectContainer::reconnectTransition()
{
    if (mTransitionConnected)
        return;
    mTransitionConnected = true;
    if (mParentLayer)
        mParentLayer->updateDurationPadding(-mOutroTransitionDuration);
}

void TPEffectContainer::setContainerPlug(fnd::Ref<TCPlug> plug)
{
    mPlug = std::move(plug);
    writePlug();
}

void TPEffectContainer::recreateWithPlug(const fnd::Ref<TCPlug>& plug)
{
    mPlug = plug;
    if (!plug)
        return;
    mOutroTransitionDuration = plug->phaseOutDuration();
    mDuration = plug->mainDuration() + plug->phaseOutDuration();
}

void TPEffectContainer::writePlug()
{
    if (!mPlug)
        return;
    // A serial step overlaps the next by its outgoing transition: the model
    // plays main, then the phase-out shared with the next step.
    const double outro = mTransitionConnected ? mOutroTransitionDuration : 0;
    mPlug->setPhaseOutDuration(outro);
    mPlug->setMainDuration(std::max(0.0, mDuration - outro));
}

void TPEffectContainer::encodeWithCoder(fnd::Coder& coder) const
{
    auto attributes = fnd::Dictionary::createMutable({
        { fnd::Value("duration"), fnd::Value(mDuration) },
        { fnd::Value("outroTransitionDuration"), fnd::Value(mOutroTransitionDuration) },
        { fnd::Value("introTransitionDuration"), fnd::Value(mIntroTransitionDuration) },
        { fnd::Value("isTransitionConnected"), fnd::Value(mTransitionConnected) },
    });
    coder.encodeObject(fnd::Value(fnd::Ref<fnd::Object>(attributes)), "attributes");
}

bool TPEffectContainer::initWithCoder(fnd::Coder& coder)
{
    auto attributes = coder.decodeObject("attributes").as<fnd::Dictionary>();
    mDuration = TPArchivedDouble(attributes.get(), "duration");
    mOutroTransitionDuration = TPArchivedDouble(attributes.get(), "outroTransitionDuration");
    mIntroTransitionDuration = TPArchivedDouble(attributes.get(), "introTransitionDuration");
    mTransitionConnected = !attributes || !attributes->objectForKey(fnd::Value("isTransitionConnected")).hasValue()
        || TPArchivedBool(attributes.get(), "isTransitionConnected");
    return true;
}
