// Reachability by name resolution and a UDP route check.
#include "net/Reachability.hpp"

#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

std::mutex probeLock;
std::function<uint32_t(const fnd::String&)>& probeSlot()
{
    static std::function<uint32_t(const fnd::String&)> probe;
    return probe;
}

uint32_t systemCheck(const fnd::String& host)
{
    std::string_view name = host.utf8();
    if (name.empty() || name.ends_with(".invalid") || name == "invalid")
        return 0;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // Numeric addresses (loopback included) need no configured interface;
    // names are resolved only for address families the system has.
    if (::getaddrinfo(host.c_str(), "80", &hints, &found) != 0) {
        hints.ai_flags = AI_ADDRCONFIG;
        if (::getaddrinfo(host.c_str(), "80", &hints, &found) != 0)
            return 0;
    }
    uint32_t flags = 0;
    if (found) {
        int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0)
                flags = kReachabilityReachable;
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return flags;
}

} // namespace

uint32_t reachabilityFlagsForHost(const fnd::String& host)
{
    std::function<uint32_t(const fnd::String&)> probe;
    {
        std::lock_guard<std::mutex> lock(probeLock);
        probe = probeSlot();
    }
    return probe ? probe(host) : systemCheck(host);
}

void setReachabilityProbeForTesting(std::function<uint32_t(const fnd::String&)> probe)
{
    std::lock_guard<std::mutex> lock(probeLock);
    probeSlot() = std::move(probe);
}

} // namespace net
