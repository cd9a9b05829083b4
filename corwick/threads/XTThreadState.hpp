#pragma once
// The states of a thread and the fixed table of the changes between them.
// States (XTThreadStateName): 0 "Invalid State", 1 "Initialized", 2
// "Waiting", 3 "Processing", 4 "Processing Complete", 5 "Stopping", 6
// "Stopped". A thread counts as running in states 2-4; a stopping thread
// leaves its loop because 5 cannot go back to 3.
// Threads: constants and pure functions; call from any thread.

#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

/// Thread states.
enum : int32_t {
    kXTThreadStateInvalid = 0,
    kXTThreadStateInitialized = 1,
    kXTThreadStateWaiting = 2,
    kXTThreadStateProcessing = 3,
    kXTThreadStateProcessingComplete = 4,
    kXTThreadStateStopping = 5,
    kXTThreadStateStopped = 6,
};

/// Whether a change from state `from` to `to` is allowed.
bool isValidXTThreadStateTransition(int32_t from, int32_t to);
/// The state's name; nil (nullopt) for any value above 6 taken unsigned.
std::optional<fnd::String> XTThreadStateName(int32_t state);
