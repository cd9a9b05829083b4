#pragma once
// A service host setting of a publishing plug-in: "host[:port]" (https) or a
// URL with a scheme, "https://" always and "http://" only for a loopback
// host (tests). Anything else (another scheme, a path, user information,
// white space) is refused, so a setting can never send a request in clear
// text to the network or to another path.
// Threads: pure function.

#include "fnd/String.hpp"

namespace publishing {

/// Writes the scheme and "host[:port]" and answers true; false (outputs untouched) for a refused text.
bool parseServiceHost(const fnd::String& text, fnd::String& scheme, fnd::String& host);

} // namespace publishing
