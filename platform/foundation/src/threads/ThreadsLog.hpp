#pragma once
// Internal: the one log call of the threads area (exceptions escaping
// callbacks, failures to start a thread).
// Threads: thread-safe.

#include <exception>
#include <string_view>

namespace fnd::detail {

/// Logs one line.
void logThreads(std::string_view line);

/// Logs the exception in flight (call only inside a catch block) as
/// "Exception!!!: <what> (in <where>)".
void logCaughtException(std::string_view where) noexcept;

} // namespace fnd::detail
