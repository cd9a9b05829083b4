#pragma once
// Internal: the per-object side table, made on the first monitor or
// observation use and deleted with the object. Key-value observing keeps its
// record of the object (registrations made with it, the observation nodes
// that watch its keys) in the `observation` slot, made on first registration.
// Threads: `monitor` is the object's recursive monitor; `observationMutex`
// guards `observation`. `observationCount` (the number of observation nodes
// on the object) is changed under `observationMutex` and read without it, so
// that an unobserved object costs one atomic load per announcement.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace fnd {
class Object;
}

namespace fnd::detail {

struct ObservationInfoBase {
    virtual ~ObservationInfoBase() = default;
};

struct SideTable {
    std::recursive_mutex monitor;
    std::mutex observationMutex;
    std::unique_ptr<ObservationInfoBase> observation;
    std::atomic<uint32_t> observationCount { 0 };
};

/// Called by ~Object when `table` still lists observation nodes: logs the
/// registrations made with `object` and drops every node on it.
void dropObservationsOfDyingObject(const Object& object, SideTable& table) noexcept;

} // namespace fnd::detail
