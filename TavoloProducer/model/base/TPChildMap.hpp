#pragma once
// TPChildMap: the keyed children of a producer object (animation paths under
// the name of the property they animate), with the set and remove orders
// every owner shares, written once.
//
// Set (child C under key k; none means remove): C is checked first, so a path
// that has a parent (this one included) raises "ManyToOneException" before
// anything changes; will-change of the map's key; the path stored under k, if
// any, loses its back link and model link; C takes the back link and the
// slot; when the owner is bound, the model's path for k is made anew and C is
// bound to it; the undo is registered; did-change.
// Remove (key k): nothing when k holds no path; the undo (set the path again
// under k) is registered first; will-change; the model's path for k goes, the
// path loses its model link and back link and leaves the map; did-change.
//
// Undoing a set that replaced a path puts that path back (not merely removes
// the new one), so no path is lost to an undo.
//
// Ownership: the map owns its children; back links are plain pointers set by
// the hooks. Undo closures retain the owner and the children they restore.
// Threads: none of its own. With a montage in the hooks, the map and model
// changes run under its lock and the notices outside it.

#include "TavoloProducer/model/base/TPManyToOneException.hpp"
#include "TavoloProducer/model/base/TPMontageLock.hpp"

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"
#include "fnd/UndoManager.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

template<class Owner, class Child>
struct TPChildMapHooks {
    std::string_view key; ///< the owner's key for the map ("animationPaths")
    TPChildKind kind; ///< selects the one-parent reason text
    std::function<bool(const Child&)> hasParent;
    std::function<void(Child&)> attach; ///< set the back link to the owner
    std::function<void(Child&, const fnd::String&)> bind; ///< make the model's child for the key anew and bind (empty: owner unbound)
    std::function<void(const fnd::String&)> unbindKey; ///< drop the model's child for the key (empty: owner unbound)
    std::function<void(Child&)> detach; ///< clear the back link and the model link
    TCMontage* montage = nullptr;
    void (Owner::*set)(const fnd::Ref<Child>&, const fnd::String&) = nullptr; ///< the owner's set operation
    void (Owner::*remove)(const fnd::String&) = nullptr; ///< its remove operation
};

template<class Owner, class Child>
class TPChildMap {
public:
    using Hooks = TPChildMapHooks<Owner, Child>;
    using Map = std::map<std::string, fnd::Ref<Child>>;

    const Map& items() const noexcept { return items_; }
    bool empty() const noexcept { return items_.empty(); }
    fnd::Ref<Child> at(const fnd::String& key) const
    {
        auto it = items_.find(key.str());
        return it == items_.end() ? nullptr : it->second;
    }

    void set(Owner& owner, const Hooks& hooks, fnd::UndoManager* undo, const fnd::Ref<Child>& child, const fnd::String& key)
    {
        if (!child) {
            remove(owner, hooks, undo, key);
            return;
        }
        if (hooks.hasParent(*child))
            TPRaiseManyToOne(hooks.kind);
        owner.willChangeValueForKey(hooks.key);
        fnd::Ref<Child> old;
        {
            TPMontageLock lock(hooks.montage);
            auto& slot = items_[key.str()];
            old = std::exchange(slot, child);
            if (old)
                hooks.detach(*old);
            hooks.attach(*child);
            if (hooks.bind)
                hooks.bind(*child, key);
        }
        if (undo) {
            auto setOp = hooks.set;
            auto removeOp = hooks.remove;
            undo->registerUndo(fnd::Ref<fnd::Object>::retain(&owner), [setOp, removeOp, old, key](fnd::Object& target) {
                auto& self = static_cast<Owner&>(target);
                if (old)
                    (self.*setOp)(old, key);
                else
                    (self.*removeOp)(key);
            });
        }
        owner.didChangeValueForKey(hooks.key);
    }

    void remove(Owner& owner, const Hooks& hooks, fnd::UndoManager* undo, const fnd::String& key)
    {
        auto it = items_.find(key.str());
        if (it == items_.end())
            return;
        fnd::Ref<Child> child = it->second;
        if (undo) {
            auto setOp = hooks.set;
            undo->registerUndo(fnd::Ref<fnd::Object>::retain(&owner),
                [setOp, child, key](fnd::Object& target) { (static_cast<Owner&>(target).*setOp)(child, key); });
        }
        owner.willChangeValueForKey(hooks.key);
        {
            TPMontageLock lock(hooks.montage);
            if (hooks.unbindKey)
                hooks.unbindKey(key);
            hooks.detach(*child);
            items_.erase(it);
        }
        owner.didChangeValueForKey(hooks.key);
    }

    /// Replaces the whole map without notices or undo (rebuilding, copying).
    void replaceAll(Map items) { items_ = std::move(items); }

private:
    Map items_;
};
