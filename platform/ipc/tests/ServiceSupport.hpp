#pragma once
// Helpers of the service tests: running a program with a descriptor 3 of
// the test's choosing and reading what it writes.
#include "fnd/Task.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace ipctest {

/// Everything readable from `fd` until end of file or `limit`.
std::string readUntilEnd(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Waits (bounded) for `task` to end; its exit status, nullopt if it did not end.
std::optional<int> exitStatusOf(fnd::Task& task, double seconds = 20);

/// A service started by the test itself over a raw socket pair, the hello read.
struct RawService {
    fnd::Ref<fnd::Task> task;
    int fd = -1; ///< the client's end
    ~RawService();
};
RawService startRaw(const std::string& program, const std::string& name);

} // namespace ipctest
