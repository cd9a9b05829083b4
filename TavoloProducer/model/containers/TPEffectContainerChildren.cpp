// TPEffectContainer's children: the effects (bound in the form the content
// asks for, z indices following the list), the filters mirrored into the
// container plug, and the scripting accessors over them.

#include "TavoloProducer/model/containers/TPEffectContainer.hpp"

#include "TavoloProducer/model/base/TPMontageLock.hpp"
#include "TavoloProducer/model/base/TPUtilities.hpp"
#include "TavoloProducer/model/effects/TPPlugFilterList.hpp"
#include "TavoloProducer/model/layers/TPLayer.hpp"

// The lambdas capture this container, so a set of hooks is built afresh for each edit and must not
// outlive it.
TPChildListHooks<TPEffectContainer, TPEffect> TPEffectContainer::effectHooks()
{
    TPChildListHooks<TPEffectContainer, TPEffect> hooks;
    hooks.key = "effects";
    hooks.kind = TPChildKind::Effect;
    hooks.hasParent = [](const TPEffect& effect) { return effect.parentContainer() != nullptr; };
    hooks.attach = [this](TPEffect& effect) { effect.setParentContainer(this); };
    hooks.detach = [this](TPEffect& effect) {
        // The plug leaves the parallelizer before setPlug(nullptr) below, because effect.plug() is
        // what names it here. In the direct form the effect has no plug and there is nothing to
        // take out.
        if (mParallelizer && effect.plug())
            mParallelizer->removePlug(effect.plug().get());
        effect.setParentContainer(nullptr);
        effect.setPlug(nullptr);
        effect.setContainer(nullptr);
    };
    // Both point at the container's own edits, so a call through them also rebinds plugs and
    // renumbers, which a bare list change would not.
    hooks.removeAtIndices = &TPEffectContainer::removeEffectsAtIndices;
    hooks.insertAtIndex = &TPEffectContainer::insertEffectsAtIndex;
    return hooks;
}

void TPEffectContainer::bindEffectInNewParallelPlug(TPEffect& effect)
{
    TCMontage* models = montage();
    if (!models || !mParallelizer)
        return;
    auto model = models->createEffectContainer();
    // The new UUID gives the plug an identifier of its own beside its siblings in the
    // parallelizer.
    auto plug = mParallelizer->setPlugForContainer(model, TPUtilities::stringWithNewUUID());
    effect.setPlug(plug);
    effect.setContainer(model);
}

// Puts the effect's model straight into the container plug, which then takes the effect's timing:
// 1 in, 3 main and 1 out become the plug's own phases. The effect is left without a plug.
void TPEffectContainer::bindEffectDirectly(TPEffect& effect)
{
    TCMontage* models = montage();
    if (!models || !mPlug)
        return;
    auto model = models->createEffectContainer();
    mPlug->setContainer(model);
    // The plug carries the single effect's time line.
    mPlug->setPhaseInDuration(effect.phaseInDuration());
    mPlug->setPhaseOutDuration(effect.phaseOutDuration());
    mPlug->setMainDuration(effect.mainDuration());
    effect.setPlug(nullptr);
    effect.setContainer(model);
}

// An effect without a plug is skipped and uses up no number, so the plugs are numbered 0, 1, 2
// without gaps.
void TPEffectContainer::renumberZIndices()
{
    int32_t z = 0;
    for (const auto& effect : mEffects.items())
        if (const auto& plug = effect->plug())
            plug->setZIndex(z++);
}

void TPEffectContainer::bindInsertedEffects(const std::vector<fnd::Ref<TPEffect>>& effects)
{
    // Declared before the lock, so it is destroyed after it: the lock object goes first and the
    // container change ends last.
    ContainerChange change(*this);
    TPMontageLock lock(lockedMontage());
    // An empty list of effects also takes this branch, so effects.back() below has exactly one
    // effect to return.
    if (shouldBeParallelizer() || effects.size() != 1) {
        if (!mParallelizer)
            convertFromEffectContainerToParallelizer();
        for (const auto& effect : effects)
            bindEffectInNewParallelPlug(*effect);
        // Old plugs are renumbered with the new ones: an effect inserted at 0 before a single one
        // takes z 0 and the old one moves to 1.
        renumberZIndices();
        return;
    }
    // From empty to one plain effect: the direct form.
    if (mParallelizer)
        convertFromParallelizerToEffectContainer();
    // The detach hook and the move tell the two forms apart by this member, so it must be null
    // before the direct binding.
    mParallelizer = nullptr;
    bindEffectDirectly(*effects.back());
}

void TPEffectContainer::addEffect(const fnd::Ref<TPEffect>& effect)
{
    insertEffectsAtIndex({ effect }, static_cast<int64_t>(mEffects.count()));
}

void TPEffectContainer::addEffects(const std::vector<fnd::Ref<TPEffect>>& effects)
{
    insertEffectsAtIndex(effects, static_cast<int64_t>(mEffects.count()));
}

// The list does the insertion and the hook binds and times the effects. Without a container plug
// the binding is skipped, but durations are still settled.
void TPEffectContainer::insertEffectsAtIndex(const std::vector<fnd::Ref<TPEffect>>& effects, int64_t index)
{
    auto hooks = effectHooks();
    // The effects are captured by reference, so this hook may only run while the method is still
    // on the stack.
    hooks.beforeInsertUndo = [this, &effects] {
        if (mPlug)
            bindInsertedEffects(effects);
        if (mEffects.empty())
            return;
        // A duration of 0 counts as unset. Passing false picks the largest effect, so full lengths
        // of 4, 6 and 5 give 6. A container with a length fits just the new effects to it: at 8,
        // an effect of 1 + 3 + 1 gets a main duration of 6.
        if (mDuration == 0)
            calculateDurationToSmallest(false);
        else
            for (const auto& effect : effects)
                effect->scaleMainDuration();
    };
    mEffects.insert(*this, hooks, undoManager(), effects, index);
}

void TPEffectContainer::removeEffectsAtIndices(const fnd::IndexSet& indexes)
{
    if (mEffects.empty() || indexes.isEmpty())
        return;
    // Checked ahead of willChange, so a bad index cannot leave observers with a start that has no
    // end.
    if (indexes.lastIndex() >= mEffects.count())
        mEffects.at(static_cast<int64_t>(indexes.lastIndex())); // raises the range error
    // Must be read before the removal, which changes the count.
    const bool single = mEffects.count() == 1;
    willChange(fnd::ChangeKind::Removal, indexes, "effects");
    {
        ContainerChange change(*this);
        TPMontageLock lock(lockedMontage());
        auto hooks = effectHooks();
        // The notices are sent here, around the rebinding as well, so the list must not announce
        // the same removal itself.
        hooks.notify = false;
        mEffects.remove(*this, hooks, undoManager(), indexes);
        if (single) {
            // A bound empty container always holds an empty parallelizer.
            if (mPlug && montage()) {
                mParallelizer = montage()->createParallelizerContainer();
                mPlug->setContainer(mParallelizer);
                // With no effect left there are no phases to carry, so the plug's main part takes
                // the whole length: a container of 5 becomes 0, 5, 0.
                mPlug->setPhaseInDuration(0);
                mPlug->setPhaseOutDuration(0);
                mPlug->setMainDuration(mDuration);
            }
        } else if (mParallelizer && !shouldBeParallelizer()) {
            convertFromParallelizerToEffectContainer();
        } else if (mParallelizer) {
            // Closes the gap: taking the middle one of z 0, 1, 2 leaves 0, 2, which becomes 0, 1.
            renumberZIndices();
        }
    }
    // Sent after the inner block, so the lock object and the container change are already gone
    // when observers react.
    didChange(fnd::ChangeKind::Removal, indexes, "effects");
}

void TPEffectContainer::removeAllEffects()
{
    if (!mEffects.empty())
        removeEffectsAtIndices(TPPlugFilterList::rangeOf(0, mEffects.count()));
}

// The index counts in the list without the moved effects: moving 0 to 2 in a, b, c gives b, c, a.
// No undo manager is passed, so the move registers no undo.
void TPEffectContainer::moveEffectsFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    TPMontageLock lock(lockedMontage());
    mEffects.move(indexes, index, TPMoveTarget::ShortenedList);
    if (mParallelizer)
        renumberZIndices();
}

// Filters, mirrored into the container plug (TPPlugFilterList).

TPChildListHooks<TPEffectContainer, TPFilter> TPEffectContainer::filterHooks()
{
    return TPPlugFilterList::hooks(*this, mPlug, lockedMontage());
}

void TPEffectContainer::addFilter(const fnd::Ref<TPFilter>& filter)
{
    insertFiltersAtIndex({ filter }, static_cast<int64_t>(mFilters.count()));
}

void TPEffectContainer::addFilters(const std::vector<fnd::Ref<TPFilter>>& filters)
{
    insertFiltersAtIndex(filters, static_cast<int64_t>(mFilters.count()));
}

void TPEffectContainer::insertFiltersAtIndex(const std::vector<fnd::Ref<TPFilter>>& filters, int64_t index)
{
    mFilters.insert(*this, filterHooks(), undoManager(), filters, index);
}

void TPEffectContainer::removeFiltersAtIndices(const fnd::IndexSet& indexes)
{
    TPPlugFilterList::remove(*this, mFilters, filterHooks(), mPlug, undoManager(), indexes);
}

void TPEffectContainer::removeAllFilters()
{
    TPPlugFilterList::removeAll(*this, mFilters);
}

void TPEffectContainer::moveFiltersFromIndicesToIndex(const fnd::IndexSet& indexes, int64_t index)
{
    TPPlugFilterList::move(mFilters, mPlug, lockedMontage(), indexes, index);
}

// Scripting.

void TPEffectContainer::insertObjectInEffectsAtIndex(const fnd::Ref<TPEffect>& effect, int64_t index)
{
    insertEffectsAtIndex({ effect }, index);
}

void TPEffectContainer::removeObjectFromEffectsAtIndex(int64_t index)
{
    // Called for its range check while the index is still signed. The cast below would turn a
    // negative one into a huge position.
    mEffects.at(index);
    removeEffectsAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

void TPEffectContainer::replaceObjectInEffectsAtIndex(int64_t index, const fnd::Ref<TPEffect>& effect)
{
    // Two separate edits. The removal checks the index, which stays a valid insertion point
    // afterwards, even when it was the last one. A bound container with one effect passes through
    // its empty parallel form in between.
    removeObjectFromEffectsAtIndex(index);
    insertObjectInEffectsAtIndex(effect, index);
}

void TPEffectContainer::insertObjectInFiltersAtIndex(const fnd::Ref<TPFilter>& filter, int64_t index)
{
    insertFiltersAtIndex({ filter }, index);
}

void TPEffectContainer::removeObjectFromFiltersAtIndex(int64_t index)
{
    TPPlugFilterList::removeObjectAt(*this, mFilters, index);
}

void TPEffectContainer::replaceObjectInFiltersAtIndex(int64_t index, const fnd::Ref<TPFilter>& filter)
{
    TPPlugFilterList::replaceObjectAt(*this, mFilters, index, filter);
}
