#pragma once
// XTCacheNameRegistry: a process-wide list of named cache objects (caches,
// stores, warehouses) in registration order, looked up by name. T needs a
// `name() const` answering an fnd::String.
// Ownership: the registry retains each member until it is removed; a removed
// member is released after the lock is let go, so its destructor never runs
// under it. Each class keeps its registry in a never-freed static.
// Threads: thread-safe; one mutex guards the list (it grows, and names are
// copied out under it). Lookups call the members' name() under it, so name()
// must not reach the registry.

#include "fnd/Array.hpp"
#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace cache_detail {

template <class T> class XTCacheNameRegistry {
public:
    /// Appends `member` (retained).
    void add(T* member)
    {
        if (!member)
            return;
        std::lock_guard guard(lock_);
        members_.push_back(fnd::Ref<T>::retain(member));
    }

    /// Removes `member`; nothing when it is not registered.
    void remove(const T* member)
    {
        fnd::Ref<T> gone; // released after the guard
        std::lock_guard guard(lock_);
        auto it = std::find_if(
            members_.begin(), members_.end(), [&](const auto& m) { return m.get() == member; });
        if (it != members_.end()) {
            gone = std::move(*it);
            members_.erase(it);
        }
    }

    /// The first member whose name equals `name`; null when none.
    fnd::Ref<T> memberForName(const fnd::String& name) const
    {
        std::lock_guard guard(lock_);
        for (const auto& member : members_) {
            if (member->name() == name)
                return member;
        }
        return nullptr;
    }

    /// The members' names, in registration order.
    fnd::Ref<fnd::Array> names() const
    {
        auto names = fnd::Array::createMutable();
        std::lock_guard guard(lock_);
        for (const auto& member : members_)
            names->addObject(member->name());
        return names;
    }

private:
    mutable std::mutex lock_;
    std::vector<fnd::Ref<T>> members_;
};

} // namespace cache_detail
