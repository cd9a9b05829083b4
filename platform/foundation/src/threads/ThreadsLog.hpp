#pragma once
// Internal: the one log call of the threads and queues areas (exceptions
// escaping callbacks and operations, failures to start a thread).
// Threads: thread-safe.

#include <exception>
#include <string_view>

namespace fnd::detail {

/// Logs one line.
void logThreads(std::string_view line);

/// Logs the exception in flight (call only inside a catch block) as
/// "Exception!!!: <what> (in <where>)", where <what> is "<name>: <reason>"
/// for the platform's exceptions.
void logCaughtException(std::string_view where) noexcept;

} // namespace fnd::detail
