#pragma once
// The hardware address of the computer's primary Ethernet interface, which
// the commerce account record carries to bind its token to this computer.
// The primary interface is the one of the default route (the first IPv4
// route with destination and mask 0 that is up, in the kernel's route
// table), else the first interface, by name, that is not a loopback and has
// an Ethernet hardware address (type 1, six bytes, not all zero). Interfaces
// are read from the sysfs network class folder.
// Tests (and hosts with their own rule) may replace the source.
// Threads: thread-safe; the replaceable source is guarded by one lock, not
// held while the source runs.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pressmark {

using EthernetAddress = std::array<uint8_t, 6>;

/// Reads the primary Ethernet address from the folders given (the system's
/// by default); nil when there is none.
std::optional<EthernetAddress> readPrimaryEthernetAddress(const std::string& sysClassNetFolder = "/sys/class/net",
    const std::string& routeTablePath = "/proc/net/route");

/// The address the keychain records use: the replacement source's answer when
/// one is set, else readPrimaryEthernetAddress() of the system.
std::optional<EthernetAddress> primaryEthernetAddress();

/// Replaces the source of primaryEthernetAddress(); an empty function
/// restores the system's.
using EthernetAddressSource = std::function<std::optional<EthernetAddress>()>;
void setPrimaryEthernetAddressSource(EthernetAddressSource source);

} // namespace pressmark
