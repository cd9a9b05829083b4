#pragma once
// Internal: the scheme, host and port of a service URL, accepted only when
// the connection will be private: https, or http to a loopback host.
// Threads: a pure function.

#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"

#include <optional>
#include <string>

namespace sv::detail {

struct ServiceOrigin {
    std::string scheme; // lower case
    std::string host;
    int port = 0; // the URL's, else the scheme's default
};

inline std::optional<ServiceOrigin> privateServiceOrigin(const fnd::URL& url)
{
    ServiceOrigin origin;
    origin.scheme = url.scheme().value_or(fnd::String()).lowercaseString().str();
    origin.host = url.host().value_or(fnd::String()).str();
    if (origin.host.empty() || !(origin.scheme == "https" || (origin.scheme == "http" && net::isLoopbackHost(origin.host))))
        return std::nullopt;
    origin.port = url.port() ? int(*url.port()) : (origin.scheme == "https" ? 443 : 80);
    return origin;
}

} // namespace sv::detail
