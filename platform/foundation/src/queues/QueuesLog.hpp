#pragma once
// Internal: the log call of the queues area (exceptions escaping operations).
// Threads: thread-safe.

#include <string_view>

namespace fnd::detail {

/// Logs the exception in flight (call only inside a catch block) as
/// "Exception!!!: <name>: <reason> (in <where>)"; never throws.
void logQueueException(std::string_view where) noexcept;

} // namespace fnd::detail
