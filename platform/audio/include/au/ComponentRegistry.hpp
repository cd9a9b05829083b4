#pragma once
// ComponentRegistry: the process's own registry of audio-unit components:
// descriptions with their entries, found by description and opened into
// units. Registered components stay for the process's life. The free
// functions RegisterComponent, FindNextComponent, OpenAComponent and
// CloseComponent (AudioUnit.hpp) use the shared registry.
// Ownership: the registry owns its records; open hands out a new unit.
// Errors: open answers null with the entry's status (what the entry throws
// mapped as AUStatusError.hpp says); nothing is thrown out of the registry.
// Threads: thread-safe (one lock); entries run outside it.

#include "au/AUBase.hpp"
#include "au/AudioUnit.hpp"

#include "fnd/Ref.hpp"

#include <deque>
#include <mutex>

namespace au {

struct ComponentRecord {
    ComponentDescription description;
    ComponentEntry entry;
};

class ComponentRegistry {
public:
    static ComponentRegistry& shared();

    /// Null when the entry is null or the exact type, subtype and
    /// manufacturer are already registered.
    Component registerComponent(const ComponentDescription& description, ComponentEntry entry);
    Component findNext(Component previous, const ComponentDescription& description) const;
    /// A new unit from the component's entry; null with the entry's status
    /// (or -1 when it answered no error and no unit).
    fnd::Ref<AUBase> open(Component component, OSStatus* outStatus) const;

private:
    mutable std::mutex lock_;
    std::deque<ComponentRecord> records_; // stable addresses
};

} // namespace au
