#pragma once
// Process-wide settings of URL loading: size limits, and the system proxy
// settings read once from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy, upper-case forms too) and presented as the platform's
// proxy dictionary: "HTTPEnable", "HTTPProxy", "HTTPPort", "HTTPSEnable",
// "HTTPSProxy", "HTTPSPort", "ExceptionsList" (an array of host suffixes).
// Loopback addresses are never proxied.
//
// TLS is always verified against the system store. One extra certificate
// authority file (PEM) may be named by the environment variable
// NET_EXTRA_CA_FILE, read at the start of each request; it adds to the
// system store and never replaces it. There is no switch to turn
// verification off.
// Threads: thread-safe; settings are read and replaced under a lock, and a
// request uses the settings current when it starts.

#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <string_view>

namespace net {

/// Bounds on what a server may send.
struct NetLimits {
    /// Most decoded body bytes of one response (larger: -1103).
    uint64_t maxResponseBodyBytes = uint64_t(4) << 30;
    /// Most bytes of one response's header block (larger: -1011).
    uint64_t maxHeaderBytes = 64 * 1024;
    /// Most redirects one load follows (more: -1007).
    int maxRedirects = 16;
    /// Most body bytes kept in memory by a synchronous load or a read stream
    /// before the reader takes them (larger: -1103).
    uint64_t maxBufferedBodyBytes = uint64_t(256) << 20;
};

NetLimits netLimits();
void setNetLimits(const NetLimits& limits);

/// The system proxy dictionary (read from the environment on first use).
fnd::Ref<fnd::Dictionary> systemProxySettings();
/// Reads the environment again (for hosts that change it, and tests).
void reloadSystemProxySettings();

/// The name of the environment variable of the extra CA file.
inline constexpr std::string_view kExtraCAFileVariable = "NET_EXTRA_CA_FILE";

/// "localhost", a name under ".localhost", 127.0.0.0/8, ::1 or an
/// IPv4-mapped loopback address.
bool isLoopbackHost(std::string_view host);

} // namespace net
