#pragma once
// HTTPCookieStorage (NSHTTPCookieStorage): the process-wide cookie store,
// shared by connections and the web view, in memory only.
// Cookies follow the usual rules: a Domain attribute must domain-match the
// setting host on a label boundary (and is refused for single-label domains
// and IP addresses other than the host itself); Path defaults to the
// request's directory; Secure cookies go only over https; expired ones are
// dropped. Limits: 4096 bytes per cookie, 50 per domain, 3000 in all (the
// oldest go first).
// Threads: thread-safe (one lock).

#include "fnd/Date.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"

#include <optional>
#include <vector>

namespace net {

class HeaderFields;

/// NSHTTPCookie, as a value.
struct HTTPCookie {
    fnd::String name;
    fnd::String value;
    fnd::String domain; // lower case; leading "." when it matches subdomains
    fnd::String path;
    std::optional<fnd::Date> expiresDate; // none: a session cookie
    bool secure = false;
    bool httpOnly = false;
    bool hostOnly = true;
};

class HTTPCookieStorage {
public:
    /// sharedHTTPCookieStorage.
    static HTTPCookieStorage& shared();

    /// Stores the cookies of every Set-Cookie field of a response for `url`.
    void setCookiesFromResponseHeaders(const HeaderFields& headers, const fnd::URL& url);
    /// Stores one cookie line ("name=value; Path=/...") as if set by `url`;
    /// false when refused.
    bool setCookieFromString(const fnd::String& line, const fnd::URL& url, bool fromScript = false);
    /// The cookies that go with a request to `url`, most specific path first.
    std::vector<HTTPCookie> cookiesForURL(const fnd::URL& url, bool forScript = false) const;
    /// The Cookie header value for `url`, empty when none.
    fnd::String cookieHeaderForURL(const fnd::URL& url, bool forScript = false) const;
    /// Deletes the cookies named `name` that would go to `url`; the count deleted.
    size_t deleteCookiesNamed(const fnd::String& name, const fnd::URL& url);
    void deleteAllCookies();
    std::vector<HTTPCookie> cookies() const;

    /// The store's internal state (one per process).
    struct State;

private:
    HTTPCookieStorage() = default;
};

} // namespace net
