#pragma once
// TPSharedCatalogue: the process-wide instance behind a catalogue's
// sharedManager, releaseSharedManager and load...ManagerWithPaths:. The
// instance is handed out as a Ref, so a caller keeps a released or replaced
// instance alive for as long as it holds it.
// Threads: every operation is safe from any thread. Concurrent first calls
// make one instance: creation is serialised by `building_`, which is taken
// before `instance_` (the one lock order); `instance_` guards only the swap
// of the pointer, never a creation or a release.

#include "fnd/Ref.hpp"
#include "fnd/String.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

template <class Catalogue> class TPSharedCatalogue {
public:
    /// The current instance, made from the default roots on the first call.
    fnd::Ref<Catalogue> shared()
    {
        if (auto current = current_())
            return current;
        std::lock_guard building(building_);
        if (auto current = current_())
            return current;
        auto made = Catalogue::create(std::nullopt);
        std::lock_guard guard(instance_);
        instance_value_ = made;
        return made;
    }

    /// Drops the instance; the next shared() makes a fresh one. The old one
    /// is released outside the lock (its holders may keep it).
    void release()
    {
        fnd::Ref<Catalogue> old;
        {
            std::lock_guard guard(instance_);
            std::swap(old, instance_value_);
        }
    }

    /// Replaces the instance by one made from `roots` (nullopt: the default roots).
    fnd::Ref<Catalogue> load(const std::optional<std::vector<fnd::String>>& roots)
    {
        std::lock_guard building(building_);
        auto made = Catalogue::create(roots);
        fnd::Ref<Catalogue> old;
        {
            std::lock_guard guard(instance_);
            old = std::exchange(instance_value_, made);
        }
        return made;
    }

private:
    fnd::Ref<Catalogue> current_()
    {
        std::lock_guard guard(instance_);
        return instance_value_;
    }

    std::mutex building_;
    std::mutex instance_;
    fnd::Ref<Catalogue> instance_value_; // guarded by instance_
};
