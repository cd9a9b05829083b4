#pragma once
// TPPlugFilterList: the filter list that an effect and an effect container
// both mirror into their own plug, written once: the list's hooks (back link
// to the owner, binding at the position in the plug when there is one), the
// removal that takes the filters out of the plug before the list, the move
// that keeps list and plug in one order, and the scripting accessors over
// them. The owner keeps its steps around these (a form change after an
// insert or a removal).
// Ownership: the owner's list owns the filters; the hooks capture the owner
// and a reference to its plug member, read when they run.
// Threads: the owner's; the plug changes run under the owner's montage lock.
// Errors: an index outside the list raises "NSRangeException" (TPChildList)
// before anything changes.

#include "TavoloProducer/model/base/TPChildList.hpp"
#include "TavoloProducer/model/base/TPFilter.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

#include "fnd/IndexSet.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace TPPlugFilterList {

/// The indexes from..from+count-1.
inline fnd::IndexSet rangeOf(size_t from, size_t count)
{
    return fnd::IndexSet(fnd::Range { from, count });
}

/// The list's hooks for `owner`, bound into `plug` when it is set.
template<class Owner, class Plug>
TPChildListHooks<Owner, TPFilter> hooks(Owner& owner, const fnd::Ref<Plug>& plug, TCMontage* montage)
{
    TPChildListHooks<Owner, TPFilter> hooks;
    hooks.key = "filters";
    hooks.kind = TPChildKind::Filter;
    hooks.hasParent = [](const TPFilter& filter) { return filter.parent() != nullptr; };
    hooks.attach = [&owner](TPFilter& filter) { filter.setParent(&owner); };
    if (plug)
        hooks.bind = [&plug](TPFilter& filter, size_t position) {
            filter.setFilter(plug->insertFilterWithFilterID(filter.filterID().value_or(fnd::String()), position));
        };
    hooks.detach = [](TPFilter& filter) {
        filter.setParent(nullptr);
        filter.setFilter(nullptr);
    };
    hooks.montage = montage;
    hooks.removeAtIndices = &Owner::removeFiltersAtIndices;
    hooks.insertAtIndex = &Owner::insertFiltersAtIndex;
    return hooks;
}

/// Removes the filters at `indexes` from the plug (under the lock) and then
/// from the list; false, with nothing changed, for an empty list or set.
template<class Owner, class Plug>
bool remove(Owner& owner, TPChildList<Owner, TPFilter>& list, const TPChildListHooks<Owner, TPFilter>& hooks,
    const fnd::Ref<Plug>& plug, fnd::UndoManager* undo, const fnd::IndexSet& indexes)
{
    if (list.empty() || indexes.isEmpty())
        return false;
    if (plug && indexes.lastIndex() < list.count()) {
        TPMontageLock lock(hooks.montage);
        plug->removeFiltersAtIndices(indexes);
    }
    list.remove(owner, hooks, undo, indexes);
    return true;
}

/// Moves the block before the filter that stood at `index`; the plug counts
/// its target in the list without the block, so both end in the same order.
template<class Owner, class Plug>
void move(TPChildList<Owner, TPFilter>& list, const fnd::Ref<Plug>& plug, TCMontage* montage, const fnd::IndexSet& indexes,
    int64_t index)
{
    list.move(indexes, index, TPMoveTarget::OriginalList);
    if (plug && !indexes.isEmpty()) {
        const size_t target = static_cast<size_t>(index) - indexes.countOfIndexesInRange(fnd::Range { 0, static_cast<size_t>(index) });
        TPMontageLock lock(montage);
        plug->moveFiltersAtIndices(indexes, target);
    }
}

/// Every filter removed through the owner's remove operation.
template<class Owner>
void removeAll(Owner& owner, const TPChildList<Owner, TPFilter>& list)
{
    if (!list.empty())
        owner.removeFiltersAtIndices(rangeOf(0, list.count()));
}

/// Scripting: the filter at `index` removed (a range error outside the list).
template<class Owner>
void removeObjectAt(Owner& owner, const TPChildList<Owner, TPFilter>& list, int64_t index)
{
    list.at(index);
    owner.removeFiltersAtIndices(fnd::IndexSet(static_cast<size_t>(index)));
}

/// Scripting: the filter at `index` replaced by `filter`.
template<class Owner>
void replaceObjectAt(Owner& owner, const TPChildList<Owner, TPFilter>& list, int64_t index, const fnd::Ref<TPFilter>& filter)
{
    removeObjectAt(owner, list, index);
    owner.insertObjectInFiltersAtIndex(filter, index);
}

} // namespace TPPlugFilterList
