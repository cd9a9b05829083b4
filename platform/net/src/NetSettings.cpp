// Limits, the environment's proxy settings and the loopback test.

#include "net/NetSettings.hpp"

#include "fnd/Array.hpp"
#include "net/detail/NetEngine.hpp"
#include "net/detail/NetText.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>

namespace net {

namespace {

std::mutex gSettingsMutex;
NetLimits gLimits;
fnd::Ref<fnd::Dictionary> gProxies;

const char* environmentValue(const char* lower, const char* upper)
{
    const char* value = std::getenv(lower);
    if (!value || !*value)
        value = std::getenv(upper);
    return value && *value ? value : nullptr;
}

// "http://host:port/" or "host:port" to host and port (default 8080).
bool parseProxyValue(std::string_view text, std::string& host, int& port)
{
    size_t scheme = text.find("://");
    if (scheme != std::string_view::npos)
        text.remove_prefix(scheme + 3);
    size_t at = text.rfind('@');
    if (at != std::string_view::npos)
        text.remove_prefix(at + 1); // credentials in a proxy variable are not used
    size_t slash = text.find('/');
    text = text.substr(0, slash);
    port = 8080;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty() && text.front() == ':')
            port = std::atoi(std::string(text.substr(1)).c_str());
    } else {
        size_t colon = text.rfind(':');
        host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos)
            port = std::atoi(std::string(text.substr(colon + 1)).c_str());
    }
    return !host.empty() && port > 0 && port <= 65535;
}

fnd::Ref<fnd::Dictionary> readProxyEnvironment()
{
    auto proxies = fnd::Dictionary::createMutable();
    const char* all = environmentValue("all_proxy", "ALL_PROXY");
    const char* http = environmentValue("http_proxy", "HTTP_PROXY");
    const char* https = environmentValue("https_proxy", "HTTPS_PROXY");
    if (!http)
        http = all;
    if (!https)
        https = all;
    std::string host;
    int port = 0;
    if (http && parseProxyValue(http, host, port)) {
        proxies->setObject(fnd::Value(1), fnd::Value("HTTPEnable"));
        proxies->setObject(fnd::Value(fnd::String(host)), fnd::Value("HTTPProxy"));
        proxies->setObject(fnd::Value(port), fnd::Value("HTTPPort"));
    }
    if (https && parseProxyValue(https, host, port)) {
        proxies->setObject(fnd::Value(1), fnd::Value("HTTPSEnable"));
        proxies->setObject(fnd::Value(fnd::String(host)), fnd::Value("HTTPSProxy"));
        proxies->setObject(fnd::Value(port), fnd::Value("HTTPSPort"));
    }
    auto exceptions = fnd::Array::createMutable();
    if (const char* none = environmentValue("no_proxy", "NO_PROXY")) {
        std::string_view rest = none;
        while (!rest.empty()) {
            size_t comma = rest.find(',');
            std::string_view entry = detail::trimmed(rest.substr(0, comma));
            if (!entry.empty())
                exceptions->addObject(fnd::Value(fnd::String(detail::lowercased(entry))));
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    proxies->setObject(fnd::Value(exceptions), fnd::Value("ExceptionsList"));
    return fnd::dynamicRefCast<fnd::Dictionary>(proxies->copy());
}

bool hostIsException(const fnd::Dictionary& proxies, std::string_view host)
{
    auto list = proxies.objectForKey(fnd::Value("ExceptionsList")).as<fnd::Array>();
    if (!list)
        return false;
    std::string lower = detail::lowercased(host);
    for (const auto& entry : *list) {
        std::string_view pattern = entry.stringValue().utf8();
        if (pattern == "*")
            return true;
        if (!pattern.empty() && pattern.front() == '.')
            pattern.remove_prefix(1);
        if (lower == pattern)
            return true;
        if (lower.size() > pattern.size() && lower.ends_with(pattern) && lower[lower.size() - pattern.size() - 1] == '.')
            return true;
    }
    return false;
}

} // namespace

NetLimits netLimits()
{
    std::lock_guard lock(gSettingsMutex);
    return gLimits;
}

void setNetLimits(const NetLimits& limits)
{
    std::lock_guard lock(gSettingsMutex);
    gLimits = limits;
}

fnd::Ref<fnd::Dictionary> systemProxySettings()
{
    std::lock_guard lock(gSettingsMutex);
    if (!gProxies)
        gProxies = readProxyEnvironment();
    return gProxies;
}

void reloadSystemProxySettings()
{
    auto fresh = readProxyEnvironment();
    std::lock_guard lock(gSettingsMutex);
    gProxies = std::move(fresh);
}

bool isLoopbackHost(std::string_view host)
{
    if (!host.empty() && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string lower = detail::lowercased(host);
    if (lower.ends_with('.'))
        lower.pop_back();
    if (lower == "localhost" || lower.ends_with(".localhost"))
        return true;
    in_addr v4 {};
    if (::inet_pton(AF_INET, lower.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, lower.c_str(), &v6) == 1) {
        static const uint8_t loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        if (std::equal(v6.s6_addr, v6.s6_addr + 16, loopback))
            return true;
        static const uint8_t mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        return std::equal(v6.s6_addr, v6.s6_addr + 12, mapped) && v6.s6_addr[12] == 127;
    }
    return false;
}

namespace detail {

std::string proxyForURL(const fnd::Dictionary* override, const fnd::URL& url)
{
    auto host = url.host();
    if (!host || isLoopbackHost(host->utf8()))
        return {};
    fnd::Ref<fnd::Dictionary> proxies = override ? fnd::Ref<fnd::Dictionary>::retain(const_cast<fnd::Dictionary*>(override))
                                                 : systemProxySettings();
    if (hostIsException(*proxies, host->utf8()))
        return {};
    bool secure = url.scheme() && equalsIgnoringCase(url.scheme()->utf8(), "https");
    const char* enable = secure ? "HTTPSEnable" : "HTTPEnable";
    if (!proxies->objectForKey(fnd::Value(enable)).boolValue())
        return {};
    std::string proxyHost(proxies->objectForKey(fnd::Value(secure ? "HTTPSProxy" : "HTTPProxy")).stringValue().utf8());
    int64_t port = proxies->objectForKey(fnd::Value(secure ? "HTTPSPort" : "HTTPPort")).integerValue();
    if (proxyHost.empty() || port <= 0 || port > 65535)
        return {};
    if (proxyHost.find(':') != std::string::npos)
        proxyHost = "[" + proxyHost + "]";
    return "http://" + proxyHost + ":" + std::to_string(port);
}

} // namespace detail

} // namespace net
