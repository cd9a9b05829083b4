// URL escaping and the credential rule (see HTTPSupport.hpp).

#include "pressmark/http/detail/HTTPSupport.hpp"

#include "net/NetSettings.hpp"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

namespace pmhttp::detail {

// Makes text fit for a URL by escaping it byte by byte, and decides from a URL's scheme and host
// whether credentials may travel with it; the two functions share no state.
fnd::String escapedURLString(const fnd::String& text)
{
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text.utf8()) {
        // strchr also matches the terminating zero, hence the test for c != 0. "%" is not in the
        // list, so text that is already escaped is escaped again: "%20" becomes "%2520".
        bool legal = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || (c != 0 && std::strchr("-._~!$&'()*+,;=:@/?#[]", c));
        if (legal) {
            out += char(c);
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        }
    }
    return fnd::String(out);
}

bool mayCarryCredentials(const fnd::URL& url)
{
    std::optional<fnd::String> scheme = url.scheme();
    std::optional<fnd::String> host = url.host();
    if (!scheme || !host)
        return false;
    std::string lower(scheme->utf8());
    for (char& c : lower)
        c = char(std::tolower((unsigned char)c));
    if (lower == "https")
        return true;
    return lower == "http" && net::isLoopbackHost(host->utf8());
}

} // namespace pmhttp::detail
