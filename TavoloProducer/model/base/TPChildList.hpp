#pragma once
// TPChildList: the ordered children of a producer object, with the insert,
// remove and move orders every owner of the tree shares, written once.
//
// Insert (children C at index i): the index and every child's parent are
// checked first, so a child that has a parent elsewhere raises
// "ManyToOneException" before anything changes; will-change (insertion, the
// filled range, key); the children enter the list; each gets its back link;
// when the owner is bound each is bound at its position; the owner's own
// steps run (under the lock, then those that notify after it); the undo
// (remove the filled range) is registered; did-change.
// Remove (index set S): nothing on an empty list; indexes checked; will-change
// (removal); from the highest index down each child loses its back link and
// model link and its undo (insert it alone at its old index) is registered;
// the children leave the list; did-change. The registrations of one removal
// form one undo step (an undo group), so undoing it puts every child back.
// Move: no notice, no undo.
// An index outside the list raises "NSRangeException" before any change.
//
// Ownership: the list owns its children; the hooks hold back links as plain
// pointers. Undo closures retain the owner (the undo target) and the removed
// children.
// Threads: none of its own; the owner runs it on its thread. With a montage
// in the hooks, the list and model changes run under its lock, and the
// change notices outside it, so no observer is called with the lock held.

#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

#include "fnd/Exception.hpp"
#include "fnd/IndexSet.hpp"
#include "fnd/KeyValueObserving.hpp"
#include "fnd/Ref.hpp"
#include "fnd/UndoManager.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

/// Where a move's target index counts.
enum class TPMoveTarget {
    ShortenedList, ///< in the list without the moved children
    OriginalList, ///< before the child that stood at the index in the list as it was
};

template<class Owner, class Child>
struct TPChildListHooks {
    std::string_view key; ///< the owner's key for the list ("layers", "filters" ...)
    TPChildKind kind; ///< selects the one-parent reason text
    std::function<bool(const Child&)> hasParent; ///< the child already has a parent
    std::function<void(Child&)> attach; ///< set the child's back link to the owner
    std::function<void(Child&, size_t)> bind; ///< bind the child at its position (empty: owner unbound)
    std::function<void(Child&)> detach; ///< clear the back link and the model link
    std::function<void()> beforeInsertUndo; ///< the owner's own steps between binding and the undo entry
    /// The owner's steps that send notices: after the lock is released, before the undo entry.
    std::function<void()> afterUnlock;
    TCMontage* montage = nullptr; ///< held around the list and model changes, not around the notices
    bool notify = true; ///< false: the owner sends the change notices itself
    void (Owner::*removeAtIndices)(const fnd::IndexSet&) = nullptr; ///< the owner's remove operation
    void (Owner::*insertAtIndex)(const std::vector<fnd::Ref<Child>>&, int64_t) = nullptr; ///< its insert operation
};

template<class Owner, class Child>
class TPChildList {
public:
    using Hooks = TPChildListHooks<Owner, Child>;
    using List = std::vector<fnd::Ref<Child>>;

    const List& items() const noexcept { return items_; }
    size_t count() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    /// The child at `index`; raises "NSRangeException" outside the list.
    const fnd::Ref<Child>& at(int64_t index) const
    {
        if (index < 0 || static_cast<size_t>(index) >= items_.size())
            raiseRange(index);
        return items_[static_cast<size_t>(index)];
    }
    int64_t indexOf(const Child* child) const noexcept
    {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == child)
                return static_cast<int64_t>(i);
        return -1;
    }

    void insert(Owner& owner, const Hooks& hooks, fnd::UndoManager* undo, const List& children, int64_t index)
    {
        if (index < 0 || static_cast<size_t>(index) > items_.size())
            raiseRange(index);
        for (size_t k = 0; k < children.size(); ++k) {
            if (!children[k] || hooks.hasParent(*children[k]))
                TPRaiseManyToOne(hooks.kind);
            for (size_t j = 0; j < k; ++j)
                if (children[j] == children[k])
                    TPRaiseManyToOne(hooks.kind);
        }
        if (children.empty())
            return;
        const size_t at = static_cast<size_t>(index);
        const fnd::IndexSet range(fnd::Range { at, children.size() });
        if (hooks.notify)
            owner.willChange(fnd::ChangeKind::Insertion, range, hooks.key);
        std::optional<TPMontageLock> lock(std::in_place, hooks.montage);
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), children.begin(), children.end());
        for (const auto& child : children)
            hooks.attach(*child);
        if (hooks.bind)
            for (size_t k = 0; k < children.size(); ++k)
                hooks.bind(*children[k], at + k);
        if (hooks.beforeInsertUndo)
            hooks.beforeInsertUndo();
        lock.reset();
        if (hooks.afterUnlock)
            hooks.afterUnlock();
        if (undo) {
            auto remove = hooks.removeAtIndices;
            undo->registerUndo(fnd::Ref<fnd::Object>::retain(&owner),
                [remove, range](fnd::Object& target) { (static_cast<Owner&>(target).*remove)(range); });
        }
        if (hooks.notify)
            owner.didChange(fnd::ChangeKind::Insertion, range, hooks.key);
    }

    /// Removes the children at `indexes`; answers them, lowest index first.
    List remove(Owner& owner, const Hooks& hooks, fnd::UndoManager* undo, const fnd::IndexSet& indexes)
    {
        if (items_.empty() || indexes.isEmpty())
            return {};
        if (indexes.lastIndex() >= items_.size())
            raiseRange(static_cast<int64_t>(indexes.lastIndex()));
        if (hooks.notify)
            owner.willChange(fnd::ChangeKind::Removal, indexes, hooks.key);
        std::optional<TPMontageLock> lock(std::in_place, hooks.montage);
        const std::vector<size_t> positions = indexes.indexes();
        List removed;
        // One removal is one undo step, however many children it takes, as
        // the platform's grouping by event gives the host.
        struct UndoGroup {
            fnd::UndoManager* undo;
            explicit UndoGroup(fnd::UndoManager* manager) : undo(manager) { if (undo) undo->beginUndoGrouping(); }
            ~UndoGroup() { if (undo) undo->endUndoGrouping(); }
        } group(undo);
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            fnd::Ref<Child> child = items_[*it];
            hooks.detach(*child);
            if (undo) {
                auto insert = hooks.insertAtIndex;
                const int64_t old = static_cast<int64_t>(*it);
                undo->registerUndo(fnd::Ref<fnd::Object>::retain(&owner),
                    [insert, child, old](fnd::Object& target) { (static_cast<Owner&>(target).*insert)(List { child }, old); });
            }
            removed.insert(removed.begin(), child);
        }
        for (auto it = positions.rbegin(); it != positions.rend(); ++it)
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*it));
        lock.reset();
        if (hooks.notify)
            owner.didChange(fnd::ChangeKind::Removal, indexes, hooks.key);
        return removed;
    }

    /// Takes the children at `indexes` out and puts them back as one block
    /// at `index`, counted as `target` says. No notice, no undo.
    void move(const fnd::IndexSet& indexes, int64_t index, TPMoveTarget target)
    {
        if (indexes.isEmpty())
            return;
        if (indexes.lastIndex() >= items_.size())
            raiseRange(static_cast<int64_t>(indexes.lastIndex()));
        const size_t limit = target == TPMoveTarget::ShortenedList ? items_.size() - indexes.count() : items_.size();
        if (index < 0 || static_cast<size_t>(index) > limit)
            raiseRange(index);
        size_t at = static_cast<size_t>(index);
        if (target == TPMoveTarget::OriginalList)
            at -= indexes.countOfIndexesInRange(fnd::Range { 0, at });
        items_ = TPMoveBlock(items_, indexes, at);
    }

    /// Replaces the whole list without notices or undo (rebuilding, copying).
    void replaceAll(List items) { items_ = std::move(items); }

    /// `list` with the elements at `indexes` moved, as one block, to `at` of
    /// the shortened list.
    template<class T>
    static std::vector<T> TPMoveBlock(const std::vector<T>& list, const fnd::IndexSet& indexes, size_t at)
    {
        std::vector<T> block, rest;
        for (size_t i = 0; i < list.size(); ++i)
            (indexes.containsIndex(i) ? block : rest).push_back(list[i]);
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(std::min(at, rest.size())), block.begin(), block.end());
        return rest;
    }

private:
    [[noreturn]] static void raiseRange(int64_t index)
    {
        fnd::Exception::raise("NSRangeException", "index %lld beyond bounds", static_cast<long long>(index));
    }

    List items_;
};
