#pragma once
// Network reachability of a host, as flags: kReachabilityReachable (2) when
// the host's name resolves and the system has a route to its first address,
// 0 otherwise (kReachabilityConnectionRequired, 8, is never set here). The
// check sends no packet: it resolves the name and connects a UDP socket.
// Names under ".invalid" never resolve and answer 0 at once.
// Tests replace the whole check with a probe.
// Threads: thread-safe; the probe is guarded by a mutex and called without it.

#include "fnd/String.hpp"

#include <cstdint>
#include <functional>

namespace net {

inline constexpr uint32_t kReachabilityReachable = 2;
inline constexpr uint32_t kReachabilityConnectionRequired = 8;

uint32_t reachabilityFlagsForHost(const fnd::String& host);
/// Replaces the check for every caller of the process (an empty function restores it).
void setReachabilityProbeForTesting(std::function<uint32_t(const fnd::String&)> probe);

} // namespace net
