// Service host settings.
#include "publishing/base/ServiceHost.hpp"

#include "net/NetSettings.hpp"

namespace publishing {

// Splits a host setting into a scheme, https when none is written, and the host with its port,
// refusing the text at the first check it fails. Both outputs are written only after the last
// check, so a refusal leaves them as they were.
bool parseServiceHost(const fnd::String& text, fnd::String& scheme, fnd::String& host)
{
    std::string_view value = text.utf8();
    std::string_view chosenScheme = "https";
    if (size_t mark = value.find("://"); mark != std::string_view::npos) {
        chosenScheme = value.substr(0, mark);
        value.remove_prefix(mark + 3);
    }
    // One trailing slash is dropped: "host/" gives "host", while "host//" keeps a slash and is
    // refused below.
    if (!value.empty() && value.back() == '/')
        value.remove_suffix(1);
    if (value.empty() || value.find_first_of("/?#@ \t\r\n") != std::string_view::npos)
        return false;
    std::string_view name = value;
    if (name.front() == '[') {
        size_t close = name.find(']');
        if (close == std::string_view::npos)
            return false;
        name = name.substr(1, close - 1);
    } else if (size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    if (chosenScheme == "http") {
        if (!net::isLoopbackHost(name))
            return false;
    } else if (chosenScheme != "https") {
        return false;
    }
    scheme = fnd::String(chosenScheme);
    host = fnd::String(value);
    return true;
}

} // namespace publishing
