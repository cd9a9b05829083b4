// TPEffectContainer's model side: binding to the container plug, the two
// forms (direct and parallel) and the conversions between them, the
// switched-off transition, and the rebuilding from a stored plug.

#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

#include "TavoloCore/Source/Audio/TCAudioPlaylist.hpp"

namespace {

// Keeps a model container in the montage's registry while no plug refers to it.
class SpecialHold {
public:
    // Create it before the old plug lets go of the container and let it end after the new plug has
    // taken it. Both conversions declare it after the montage lock, so the release also happens
    // under the lock.
    explicit SpecialHold(TCContainer& container) : mContainer(container.specialRetain()) { }
    ~SpecialHold() { mContainer.specialRelease(); }
    SpecialHold(const SpecialHold&) = delete;
    SpecialHold& operator=(const SpecialHold&) = delete;

private:
    TCContainer& mContainer;
};

} // namespace

// The depth lives in the owner, so nested scopes share it. When setContainerPlug calls a
// conversion, the depth goes 0, 1, 2, 1, 0 and observers get one "will" and one "did". Declare the
// scope before the TPMontageLock: locals are destroyed in reverse order, so the lock is gone when
// "did" is sent.
TPEffectContainer::ContainerChange::ContainerChange(TPEffectContainer& owner) : mOwner(owner)
{
    if (mOwner.mContainerChangeDepth++ == 0)
        mOwner.willChangeValueForKey("container");
}

TPEffectContainer::ContainerChange::~ContainerChange()
{
    if (--mOwner.mContainerChangeDepth == 0)
        mOwner.didChangeValueForKey("container");
}

bool TPEffectContainer::shouldBeParallelizer() const
{
    // An empty container counts as parallel too. The count is tested first because front() needs
    // an element.
    const bool direct = mEffects.count() == 1 && !mBackgroundColor && !mAudioPlaylist
        && !mEffects.items().front()->needsParallelizer();
    return !direct;
}

void TPEffectContainer::convertFromEffectContainerToParallelizer()
{
    TCMontage* models = montage();
    if (!mPlug || !models)
        return;
    ContainerChange change(*this);
    TPMontageLock lock(lockedMontage());
    mParallelizer = models->createParallelizerContainer();
    // The effect of the direct form: the one bound to what the plug holds.
    const fnd::Ref<TCContainer> held = mPlug->container();
    TPEffect* bound = nullptr;
    // The effect is found by its model container, not by position, since the list may also hold
    // effects that are not bound yet. With no match, as for an empty container, the plug simply
    // receives the new parallelizer.
    for (const auto& effect : mEffects.items())
        if (effect->container() && fnd::Ref<TCContainer>(effect->container()) == held)
            bound = effect.get();
    if (!bound) {
        mPlug->setContainer(mParallelizer);
        return;
    }
    fnd::Ref<TCPlugParallel> parallel;
    {
        // Between the next two calls no plug refers to the effect's container; the hold bridges
        // that gap.
        SpecialHold hold(*bound->container());
        mPlug->setContainer(mParallelizer);
        parallel = mParallelizer->setPlugForContainer(bound->container(), TPUtilities::stringWithNewUUID());
    }
    // The effect's phases must be copied before the container plug is rewritten. With phases of 1,
    // 3 and 0.5 seconds, the parallel plug gets those three and the container plug ends with a
    // main duration of 4.5 and no phases.
    parallel->setMainDuration(mPlug->mainDuration());
    parallel->setPhaseInDuration(mPlug->phaseInDuration());
    parallel->setPhaseOutDuration(mPlug->phaseOutDuration());
    // The container plug now carries the container's length alone.
    mPlug->setMainDuration(mPlug->fullDuration());
    // Cleared only after fullDuration() was read, which counts them; clearing first would leave 3
    // instead of 4.5.
    mPlug->setPhaseInDuration(0);
    mPlug->setPhaseOutDuration(0);
    bound->setPlug(parallel);
    renumberZIndices();
}

void TPEffectContainer::convertFromParallelizerToEffectContainer()
{
    if (mEffects.count() != 1 || !mPlug)
        return;
    ContainerChange change(*this);
    TPMontageLock lock(lockedMontage());
    TPEffect& effect = *mEffects.items().front();
    // Read now, because the parallel plug that carries them is removed below.
    double in = 0, main = 0, out = 0;
    if (const auto& plug = effect.plug()) {
        in = plug->phaseInDuration();
        main = plug->mainDuration();
        out = plug->phaseOutDuration();
    }
    if (const auto& model = effect.container()) {
        // removePlug leaves the model container without a plug until setContainer gives it the
        // container plug.
        SpecialHold hold(*model);
        if (mParallelizer && effect.plug())
            mParallelizer->removePlug(effect.plug().get());
        mPlug->setContainer(model);
    }
    // The reverse of the other conversion: a container plug with main duration 4.5 goes back to
    // the effect's 1, 3 and 0.5.
    mPlug->setPhaseInDuration(in);
    mPlug->setPhaseOutDuration(out);
    mPlug->setMainDuration(main);
    mParallelizer = nullptr;
    // In the direct form the effect has no plug of its own; its timing sits on the container plug.
    effect.setPlug(nullptr);
}

// Null unbinds effects and filters from the model. Otherwise the timing is written first, then the
// form is chosen and the effects bound, and last come filters and transition, which need mPlug in
// place.
void TPEffectContainer::setContainerPlug(fnd::Ref<TCPlug> plug)
{
    ContainerChange change(*this);
    TPMontageLock lock(lockedMontage());
    mPlug = std::move(plug);
    if (!mPlug) {
        for (const auto& effect : mEffects.items()) {
            effect->setPlug(nullptr);
            effect->setContainer(nullptr);
        }
        for (const auto& filter : mFilters.items())
            filter->setFilter(nullptr);
        return;
    }
    if (mEffects.count() == 1) {
        const TPEffect& effect = *mEffects.items().front();
        mPlug->setPhaseInDuration(effect.phaseInDuration());
        mPlug->setPhaseOutDuration(effect.phaseOutDuration());
        mPlug->setMainDuration(effect.mainDuration());
    } else {
        // With no effect or several, the plug carries just the container's length, as the parallel
        // form requires.
        mPlug->setMainDuration(mDuration);
    }
    if (shouldBeParallelizer()) {
        // If the plug holds none of the effects' model containers, the conversion only installs an
        // empty parallelizer, and the loop below then gives each effect its parallel plug.
        if (!mParallelizer)
            convertFromEffectContainerToParallelizer();
        else if (mPlug->container() != fnd::Ref<TCContainer>(mParallelizer))
            mPlug->setContainer(mParallelizer);
        for (const auto& effect : mEffects.items())
            bindEffectInNewParallelPlug(*effect);
        renumberZIndices();
    } else {
        mParallelizer = nullptr;
        // This branch is reached with exactly one effect, so back() is that effect.
        bindEffectDirectly(*mEffects.items().back());
    }
    // Added in list order, which keeps the producer list and the plug's filters parallel.
    for (const auto& filter : mFilters.items())
        filter->setFilter(mPlug->addFilterWithFilterID(filter->filterID().value_or(fnd::String())));
    if (mTransition && serialPlug())
        mTransition->writeToPlug();
}

void TPEffectContainer::setContainerParallelizer(fnd::Ref<TCContainerParallelizer> parallelizer)
{
    ContainerChange change(*this);
    TPMontageLock lock(lockedMontage());
    mParallelizer = std::move(parallelizer);
    if (!mParallelizer) {
        // Without a parallelizer there is nowhere to play songs, so the producer playlist is cut
        // from the model but kept.
        if (mAudioPlaylist) {
            mAudioPlaylist->setMontage(nullptr);
            mAudioPlaylist->setAudioPlaylist(nullptr);
        }
        return;
    }
    mParallelizer->setBackgroundColor(mBackgroundColor);
    if (mAudioPlaylist) {
        mAudioPlaylist->setMontage(montage());
        // The model playlist is created only when there is a producer playlist to fill it.
        mAudioPlaylist->setAudioPlaylist(mParallelizer->audioPlaylistCreateIfNeeded());
    }
}

void TPEffectContainer::setContainerEffect(const fnd::Ref<TCContainerEffect>& container)
{
    if (mEffects.empty())
        return;
    ContainerChange change(*this);
    TPMontageLock lock(lockedMontage());
    // The last effect is also the one container() answers with when there is no parallelizer.
    TPEffect& effect = *mEffects.items().back();
    effect.setPlug(nullptr);
    effect.setContainer(container);
}

void TPEffectContainer::disconnectTransition()
{
    TCPlugSerial* plug = serialPlug();
    if (!mTransition || !plug || mTransitionDisconnected)
        return;
    // Only the plug loses the transition; mTransition stays, so reconnectTransition can write it
    // back. For a 2 second transition the layer's padding grows by 2 here and shrinks by 2 there.
    mTransitionDisconnected = true;
    {
        TPMontageLock lock(lockedMontage());
        plug->setTransitionID(std::nullopt);
        plug->setTransitionDuration(0);
    }
    if (mParentLayer)
        mParentLayer->updateDurationPadding(mTransition->duration());
}

void TPEffectContainer::reconnectTransition()
{
    TCPlugSerial* plug = serialPlug();
    if (!mTransitionDisconnected || !plug)
        return;
    mTransitionDisconnected = false;
    // The transition may have been removed meanwhile; then the plug gets no ID, and both its
    // duration and the padding change are 0.
    const double seconds = mTransition ? mTransition->duration() : 0;
    {
        TPMontageLock lock(lockedMontage());
        plug->setTransitionID(mTransition ? mTransition->transitionID() : std::nullopt);
        plug->setTransitionDuration(seconds);
    }
    if (mParentLayer)
        mParentLayer->updateDurationPadding(-seconds);
}

void TPEffectContainer::recreateWithContainerPlug(const fnd::Ref<TCPlug>& plug)
{
    // Without a plug, the setters used during the rebuild have nothing to write back to; mPlug is
    // assigned only once effects and transition are ready.
    mPlug = nullptr;
    mParallelizer = nullptr;
    if (!plug)
        return;
    std::vector<fnd::Ref<TPEffect>> effects;
    if (auto parallelizer = fnd::dynamicRefCast<TCContainerParallelizer>(plug->container())) {
        mParallelizer = parallelizer;
        double longest = 0;
        // Walking in z order restores the list order, since z index and position are the same.
        for (const auto& parallel : *parallelizer->zOrderedPlugs()) {
            auto model = fnd::dynamicRefCast<TCContainerEffect>(parallel->container());
            auto effect = TPEffect::effectWithEffectID(model && model->effectID() ? *model->effectID() : fnd::String());
            effect->setParentContainer(this);
            effect->recreateWithContainerAndPlug(model, parallel);
            // Plugs of 4 and 6 seconds make a container of 6.
            longest = std::max(longest, parallel->fullDuration());
            effects.push_back(std::move(effect));
        }
        // An empty container keeps its length on the container plug.
        mDuration = parallelizer->countOfPlugs() > 0 ? longest : plug->mainDuration();
        // A playlist without songs is skipped; keeping it would force the parallel form on a
        // container that may not need it.
        if (auto playlist = parallelizer->audioPlaylist(); playlist && playlist->countOfSongs() > 0) {
            auto producer = TPAudioPlaylist::audioPlaylist();
            producer->setParentObject(this);
            producer->setMontage(montage());
            producer->recreateFromPlaylist(playlist);
            mAudioPlaylist = std::move(producer);
        }
        mBackgroundColor = parallelizer->backgroundColor();
    } else {
        // In the direct form the container plug doubles as the effect's plug: it holds the three
        // phases, and their full length is the container's.
        auto model = fnd::dynamicRefCast<TCContainerEffect>(plug->container());
        auto effect = TPEffect::effectWithEffectID(model && model->effectID() ? *model->effectID() : fnd::String());
        effect->setParentContainer(this);
        effect->recreateWithContainerAndPlug(model, plug);
        effects.push_back(std::move(effect));
        mDuration = plug->fullDuration();
    }
    // The replaced effects may be held elsewhere, so they must not keep pointing here.
    for (const auto& old : mEffects.items())
        old->setParentContainer(nullptr);
    mEffects.replaceAll(std::move(effects));

    if (auto* serial = dynamic_cast<TCPlugSerial*>(plug.get()); serial && serial->transitionID()) {
        fnd::Value random = serial->transitionAttributeForKey(fnd::String("isRandom"));
        // A nonzero number marks a random transition; the producer then takes the random ID in
        // place of the one stored in the plug.
        const bool isRandom = random.isNumber() && random.integerValue() != 0;
        auto transition = TPTransition::transitionWithTransitionID(isRandom ? fnd::String(kTPTransitionRandomID) : *serial->transitionID());
        if (mTransition)
            mTransition->setParentContainer(nullptr);
        // Linked before the plug is kept, so nothing is written back.
        transition->setParentContainer(this);
        transition->recreateWithPlug(*serial);
        mTransition = std::move(transition);
    }
    mPlug = plug;

    std::vector<fnd::Ref<TPFilter>> filters;
    // These filters already exist in the plug, so they are wrapped and put into the list directly;
    // addFilter would mirror them into the plug again.
    for (const auto& model : *plug->orderedFilters()) {
        auto filter = TPFilter::filterWithID(model->filterID().value_or(fnd::String()));
        filter->setParent(this);
        filter->recreateWithFilter(model);
        filters.push_back(std::move(filter));
    }
    mFilters.replaceAll(std::move(filters));
}
