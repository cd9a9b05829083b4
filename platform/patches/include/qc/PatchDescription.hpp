#pragma once
// PatchDescription: what a patch class says about itself, fixed when it is
// compiled: how it executes, when it executes, whether it holds subpatches,
// whether it is safe, its state version, the keys its state() carries and
// whether its work ignores the time.
// Each class declares one, and the registry reads it (PatchManager):
//
//     class MyBlur : public qc::Patch {
//     public:
//         static constexpr qc::PatchDescription kDescription {
//             .executionMode = qc::ExecutionMode::Processor, .allowsSubpatches = false };
//         ...
//     };
//
// Members left out keep the defaults below (designated initialisers must
// follow the order of declaration). A subclass without its own description
// has its base's. The modes are named here too: the execution mode, the time
// mode and a patch's time base.
// Ownership: plain constants; the state keys point at static storage.
// Threads: immutable; share freely.

#include <optional>
#include <span>

namespace qc {

/// How a patch takes part in a pass.
enum class ExecutionMode {
    /// Unset: a macro is a consumer when one of its subpatches is, a leaf a processor.
    Dynamic = 0,
    /// Draws or logs: executes in every pass that reaches it; has "_enable".
    Consumer = 1,
    /// Only computes outputs, when they are pulled and something changed.
    Processor = 3,
};

/// When a reached processor executes.
enum class TimeMode {
    /// In every pass (a source that follows the time).
    EveryPass = 1,
    /// When an input changed, it was woken, its state changed or it was just enabled.
    WhenChanged = 2,
};

/// Where a patch's local time comes from.
enum class Timebase {
    /// Always 0.
    Zero = 0,
    /// The parent's time (the default).
    Parent = 1,
    /// The number input "_time", which the time base adds.
    TimeInput = 2,
};

struct PatchDescription {
    ExecutionMode executionMode = ExecutionMode::Dynamic;
    TimeMode timeMode = TimeMode::WhenChanged;
    bool allowsSubpatches = true;
    bool isSafe = true;
    bool usesLocalContext = false;
    /// Written into state() as "stateVersion" when set.
    std::optional<int> stateVersion {};
    /// Keys read by key-value coding into state() and applied by setState.
    std::span<const char* const> stateKeys {};
    /// What it draws or computes follows from its inputs, its state and the
    /// context alone, never from the time or a clock. A render into an image
    /// whose patches all say so (processors that execute only on change need
    /// not) is reused while those stand (QCRenderInImage).
    bool timeIndependent = false;
};

} // namespace qc
