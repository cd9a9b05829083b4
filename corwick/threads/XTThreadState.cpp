#include "corwick/threads/XTThreadState.hpp"

namespace {

// Row = current state, column = requested state. The same-state rule makes
// the diagonal valid.
constexpr uint8_t kXTThreadTransitions[7 * 7] = {
    0, 1, 0, 0, 0, 0, 0, // 0 Invalid State
    1, 0, 1, 0, 0, 1, 0, // 1 Initialized
    0, 1, 1, 1, 1, 1, 0, // 2 Waiting
    0, 0, 1, 1, 1, 1, 0, // 3 Processing
    0, 0, 1, 1, 1, 1, 0, // 4 Processing Complete
    0, 0, 0, 0, 0, 1, 1, // 5 Stopping
    0, 1, 0, 0, 0, 0, 0, // 6 Stopped
};

constexpr const char* kXTThreadStateNames[] = {
    "Invalid State",
    "Initialized",
    "Waiting",
    "Processing",
    "Processing Complete",
    "Stopping",
    "Stopped",
};

} // namespace

bool isValidXTThreadStateTransition(int32_t from, int32_t to)
{
    if (from == to)
        return true;
    if (static_cast<uint32_t>(from) > 6 || static_cast<uint32_t>(to) > 6)
        return false;
    return kXTThreadTransitions[from * 7 + to] != 0;
}

std::optional<fnd::String> XTThreadStateName(int32_t state)
{
    if (static_cast<uint32_t>(state) > 6)
        return std::nullopt;
    return fnd::String(kXTThreadStateNames[state]);
}
