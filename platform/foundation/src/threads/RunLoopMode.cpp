// Interned run-loop mode names.

#include "fnd/RunLoopMode.hpp"

#include <mutex>
#include <unordered_set>

namespace fnd {

namespace {

// Maps each mode name to one shared string, so modes of equal name hold the same pointer, and
// decides which running modes a mode covers. The pointers stay valid as the table grows, because
// rehashing an unordered_set does not move its elements. The standard modes are built on first
// use.
const std::string* intern(std::string_view name)
{
    struct Table {
        std::mutex mutex;
        std::unordered_set<std::string> names;
    };
    static Table* table = new Table; // never freed: names live for the process
    std::lock_guard guard(table->mutex);
    return &*table->names.emplace(name).first;
}

} // namespace

RunLoopMode::RunLoopMode(std::string_view name) : name_(intern(name)) { }

RunLoopMode RunLoopMode::defaultMode()
{
    static const RunLoopMode mode("NSDefaultRunLoopMode");
    return mode;
}

RunLoopMode RunLoopMode::eventTrackingMode()
{
    static const RunLoopMode mode("NSEventTrackingRunLoopMode");
    return mode;
}

RunLoopMode RunLoopMode::modalPanelMode()
{
    static const RunLoopMode mode("NSModalPanelRunLoopMode");
    return mode;
}

RunLoopMode RunLoopMode::commonModes()
{
    static const RunLoopMode mode("NSRunLoopCommonModes");
    return mode;
}

bool RunLoopMode::isCommonModes() const noexcept { return *this == commonModes(); }

bool RunLoopMode::includes(const RunLoopMode& running) const noexcept
{
    if (*this == running)
        return true;
    // The common modes cover three fixed modes, so a custom running mode is not included. The
    // relation is one-way: the default mode does not include the common modes.
    return isCommonModes()
        && (running == defaultMode() || running == eventTrackingMode() || running == modalPanelMode());
}

} // namespace fnd
