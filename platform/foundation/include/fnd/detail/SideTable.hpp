#pragma once
// Internal: the per-object side table, made on the first monitor or
// observation use and deleted with the object. Observation code adds its
// records through the `observation` slot.
// Threads: `monitor` is the object's recursive monitor; `observationMutex`
// guards `observation`.

#include <memory>
#include <mutex>

namespace fnd::detail {

struct ObservationInfoBase {
    virtual ~ObservationInfoBase() = default;
};

struct SideTable {
    std::recursive_mutex monitor;
    std::mutex observationMutex;
    std::unique_ptr<ObservationInfoBase> observation;
};

} // namespace fnd::detail
