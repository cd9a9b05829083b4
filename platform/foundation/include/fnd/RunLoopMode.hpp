#pragma once
// RunLoopMode: the name of a run-loop mode, interned so that comparing two
// modes compares one pointer. The standard modes are the default mode, event
// tracking, modal panels and the common-modes marker; any other name (such as
// "XTSynchRunLoopMode") is a named mode of its own. Items added for the
// common modes belong to the default, event-tracking and modal-panel modes.
// Threads: immutable; interning takes a process-wide lock.

#include "fnd/String.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class RunLoopMode {
public:
    RunLoopMode(std::string_view name);
    RunLoopMode(const char* name) : RunLoopMode(std::string_view(name)) { }
    RunLoopMode(const std::string& name) : RunLoopMode(std::string_view(name)) { }
    RunLoopMode(const String& name) : RunLoopMode(name.utf8()) { }

    /// "NSDefaultRunLoopMode".
    static RunLoopMode defaultMode();
    /// "NSEventTrackingRunLoopMode".
    static RunLoopMode eventTrackingMode();
    /// "NSModalPanelRunLoopMode".
    static RunLoopMode modalPanelMode();
    /// "NSRunLoopCommonModes": stands for the default, event-tracking and
    /// modal-panel modes when items are added; never run itself.
    static RunLoopMode commonModes();

    std::string_view name() const noexcept { return *name_; }
    bool isCommonModes() const noexcept;
    /// Whether items added for this mode belong to `running`.
    bool includes(const RunLoopMode& running) const noexcept;

    bool operator==(const RunLoopMode& other) const noexcept { return name_ == other.name_; }
    size_t hash() const noexcept { return std::hash<const void*>()(name_); }

private:
    const std::string* name_;
};

using ModeSet = std::vector<RunLoopMode>;

} // namespace fnd

template<>
struct std::hash<fnd::RunLoopMode> {
    size_t operator()(const fnd::RunLoopMode& mode) const noexcept { return mode.hash(); }
};
