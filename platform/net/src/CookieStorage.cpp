// The shared in-memory cookie store.

#include "net/CookieStorage.hpp"

#include "net/NetSettings.hpp"
#include "net/URLRequest.hpp"
#include "net/detail/NetText.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <ctime>
#include <mutex>

namespace net {

// Parses Set-Cookie lines into cookies, keeps them in one process-wide list and selects those that
// apply to a URL. A new cookie replaces the one with the same name, domain and path and goes to
// the end of the list, so the list stays in creation order, which eviction relies on. Lookups
// first drop expired cookies, then filter by host, path, scheme and script access. The mutex
// guards the list and the counter and is not recursive, so code holding it must not call back into
// the storage.
struct HTTPCookieStorage::State {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, HTTPCookie>> cookies; // with their creation order
    uint64_t counter = 0;
};

namespace {

constexpr size_t kCookieMaxBytes = 4096;
constexpr size_t kCookiesPerDomain = 50;
constexpr size_t kCookiesInAll = 3000;

// The state is allocated once and never freed, so it stays usable while other static objects are
// being destroyed.
HTTPCookieStorage::State& cookieState()
{
    static HTTPCookieStorage::State* state = new HTTPCookieStorage::State;
    return *state;
}

bool isIPAddress(const std::string& host)
{
    in6_addr v6 {};
    in_addr v4 {};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool domainMatches(const std::string& host, const HTTPCookie& cookie)
{
    std::string_view domain = cookie.domain.utf8();
    if (cookie.hostOnly)
        return host == domain;
    if (!domain.empty() && domain.front() == '.')
        domain.remove_prefix(1);
    return host == domain
        || (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    // The request path is longer than the cookie path here, as equal paths have already returned,
    // so the index is in range. "/docs" covers "/docs/a" but not "/docsets".
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

std::string defaultPath(const fnd::URL& url)
{
    std::string path(url.path().utf8());
    if (path.empty() || path.front() != '/')
        return "/";
    size_t slash = path.rfind('/');
    // Drops the last segment: "/a/b/c" gives "/a/b", while "/login" gives "/".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string requestPathOf(const fnd::URL& url)
{
    std::string path(url.path().utf8());
    return path.empty() ? "/" : path;
}

// "Wed, 21 Oct 2015 07:28:00 GMT" and the older forms strptime accepts.
std::optional<fnd::Date> parseCookieDate(std::string_view text)
{
    std::string copy(text);
    static const char* const formats[] = { "%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%a, %d-%b-%y %H:%M:%S",
        "%a %b %d %H:%M:%S %Y" };
    for (const char* format : formats) {
        std::tm tm {};
        if (::strptime(copy.c_str(), format, &tm)) {
            // The formats end before the zone, so trailing text such as "GMT" is ignored, and
            // timegm() reads the fields as UTC whatever the local zone is. The subtraction moves
            // the result from the Unix epoch to the reference date that Date counts from.
            time_t seconds = ::timegm(&tm);
            return fnd::Date(double(seconds) - fnd::Date::kTimeIntervalSince1970);
        }
    }
    return std::nullopt;
}

bool isExpired(const HTTPCookie& cookie, fnd::Date now)
{
    return cookie.expiresDate && cookie.expiresDate->timeIntervalSinceReferenceDate() <= now.timeIntervalSinceReferenceDate();
}

} // namespace

HTTPCookieStorage& HTTPCookieStorage::shared()
{
    static HTTPCookieStorage* storage = new HTTPCookieStorage;
    return *storage;
}

bool HTTPCookieStorage::setCookieFromString(const fnd::String& line, const fnd::URL& url, bool fromScript)
{
    auto hostText = url.host();
    if (!hostText || line.utf8().size() > kCookieMaxBytes)
        return false;
    std::string host = detail::lowercased(hostText->utf8());
    bool secureURL = url.scheme() && detail::equalsIgnoringCase(url.scheme()->utf8(), "https");
    std::string_view text = line.utf8();
    // The explicit length 3 is needed because the literal starts with a NUL. Refusing line breaks
    // here keeps them out of the header that cookieHeaderForURL() later builds from the stored
    // values.
    if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
        return false;
    size_t semicolon = text.find(';');
    std::string_view pair = text.substr(0, semicolon);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return false;
    HTTPCookie cookie;
    cookie.name = fnd::String(detail::trimmed(pair.substr(0, equals)));
    cookie.value = fnd::String(detail::trimmed(pair.substr(equals + 1)));
    if (cookie.name.isEmpty())
        return false;
    cookie.domain = fnd::String(host);
    cookie.path = fnd::String(defaultPath(url));
    // Max-Age is kept apart until all attributes are read, so that it overrides Expires in
    // whichever order the two appear.
    std::optional<int64_t> maxAge;
    // Each pass cuts off the text up to the last semicolon and reads one attribute; "id=7;
    // Path=/a; Secure" takes two passes. Unknown attributes are skipped, and a repeated one
    // overwrites the earlier value.
    while (semicolon != std::string_view::npos) {
        text.remove_prefix(semicolon + 1);
        semicolon = text.find(';');
        std::string_view attribute = detail::trimmed(text.substr(0, semicolon));
        size_t eq = attribute.find('=');
        std::string key = detail::lowercased(detail::trimmed(attribute.substr(0, eq)));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : detail::trimmed(attribute.substr(eq + 1));
        if (key == "domain" && !value.empty()) {
            std::string domain = detail::lowercased(value);
            if (domain.front() == '.')
                domain.erase(0, 1);
            if (domain.empty())
                return false;
            bool matches = host == domain
                || (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.');
            // A foreign domain, a single label (a top-level domain) or an IP
            // address other than the host itself is refused.
            if (!matches || (domain != host && (domain.find('.') == std::string::npos || isIPAddress(host))))
                return false;
            // The stored leading dot makes this a different key from a host-only cookie of the
            // same name, so the two can exist side by side.
            cookie.domain = fnd::String("." + domain);
            cookie.hostOnly = false;
        } else if (key == "path" && !value.empty() && value.front() == '/') {
            cookie.path = fnd::String(value);
        } else if (key == "expires") {
            if (auto date = parseCookieDate(value))
                cookie.expiresDate = date;
        } else if (key == "max-age") {
            int64_t seconds = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The whole value must be a number; "60s" or an out-of-range figure leaves Max-Age
            // unset.
            if (ec == std::errc() && end == value.data() + value.size())
                maxAge = seconds;
        } else if (key == "secure") {
            cookie.secure = true;
        } else if (key == "httponly") {
            cookie.httpOnly = true;
        }
    }
    // Negative ages are all treated as one second ago. An age of 0 expires at the current moment,
    // which isExpired() already counts as expired, so both delete the cookie below.
    if (maxAge)
        cookie.expiresDate = fnd::Date::dateWithTimeIntervalSinceNow(double(std::max<int64_t>(*maxAge, -1)));
    if (fromScript && cookie.httpOnly)
        return false;
    if (cookie.secure && !secureURL)
        return false;

    State& state = cookieState();
    std::lock_guard lock(state.mutex);
    // A script may not replace an HttpOnly cookie. This has to be tested before the erase below,
    // or the old cookie would be gone although the call reports failure.
    if (fromScript) {
        for (const auto& [order, existing] : state.cookies)
            if (existing.httpOnly && existing.name == cookie.name && existing.domain == cookie.domain
                && existing.path == cookie.path)
                return false;
    }
    // Erasing comes before the expiry test, so an expired line removes the stored cookie and adds
    // nothing.
    std::erase_if(state.cookies, [&](const auto& entry) {
        return entry.second.name == cookie.name && entry.second.domain == cookie.domain && entry.second.path == cookie.path;
    });
    if (isExpired(cookie, fnd::Date::now()))
        return true; // an expiry in the past deletes the cookie
    size_t sameDomain = 0;
    for (const auto& entry : state.cookies)
        if (entry.second.domain == cookie.domain)
            ++sameDomain;
    // At 50 cookies for the domain the first match in the list goes, which is the oldest because
    // new cookies are appended.
    if (sameDomain >= kCookiesPerDomain) {
        auto oldest = std::find_if(state.cookies.begin(), state.cookies.end(),
            [&](const auto& entry) { return entry.second.domain == cookie.domain; });
        state.cookies.erase(oldest);
    }
    // At the overall limit the front entry, the oldest of any domain, makes room.
    if (state.cookies.size() >= kCookiesInAll)
        state.cookies.erase(state.cookies.begin());
    state.cookies.emplace_back(++state.counter, std::move(cookie));
    return true;
}

void HTTPCookieStorage::setCookiesFromResponseHeaders(const HeaderFields& headers, const fnd::URL& url)
{
    for (const auto& [name, value] : headers.fields())
        if (detail::equalsIgnoringCase(name.utf8(), "Set-Cookie"))
            setCookieFromString(value, url);
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const fnd::URL& url, bool forScript) const
{
    std::vector<HTTPCookie> out;
    auto hostText = url.host();
    if (!hostText)
        return out;
    std::string host = detail::lowercased(hostText->utf8());
    std::string path = requestPathOf(url);
    bool secureURL = url.scheme() && detail::equalsIgnoringCase(url.scheme()->utf8(), "https");
    fnd::Date now = fnd::Date::now();
    State& state = cookieState();
    std::lock_guard lock(state.mutex);
    // Expired cookies are pruned even though the method is const, since the list lives outside the
    // object.
    std::erase_if(state.cookies, [&](const auto& entry) { return isExpired(entry.second, now); });
    std::vector<std::pair<uint64_t, HTTPCookie>> matched;
    for (const auto& entry : state.cookies) {
        const HTTPCookie& cookie = entry.second;
        if (!domainMatches(host, cookie) || !pathMatches(path, cookie.path.utf8()))
            continue;
        if ((cookie.secure && !secureURL) || (forScript && cookie.httpOnly))
            continue;
        matched.push_back(entry);
    }
    // Cookies with longer paths come first, so "/docs/api" precedes "/docs"; for equal lengths the
    // older cookie leads.
    std::stable_sort(matched.begin(), matched.end(), [](const auto& a, const auto& b) {
        if (a.second.path.utf8().size() != b.second.path.utf8().size())
            return a.second.path.utf8().size() > b.second.path.utf8().size();
        return a.first < b.first;
    });
    for (auto& entry : matched)
        out.push_back(std::move(entry.second));
    return out;
}

// Joins the matches as "a=1; b=2"; the result is empty when no cookie applies.
fnd::String HTTPCookieStorage::cookieHeaderForURL(const fnd::URL& url, bool forScript) const
{
    std::string header;
    for (const auto& cookie : cookiesForURL(url, forScript)) {
        if (!header.empty())
            header += "; ";
        header.append(cookie.name.utf8()).append("=").append(cookie.value.utf8());
    }
    return fnd::String(header);
}

// Removes the cookies of this name whose domain and path match the URL, without looking at Secure
// or HttpOnly, and returns how many went.
size_t HTTPCookieStorage::deleteCookiesNamed(const fnd::String& name, const fnd::URL& url)
{
    auto hostText = url.host();
    if (!hostText)
        return 0;
    std::string host = detail::lowercased(hostText->utf8());
    std::string path = requestPathOf(url);
    State& state = cookieState();
    std::lock_guard lock(state.mutex);
    return std::erase_if(state.cookies, [&](const auto& entry) {
        return entry.second.name == name && domainMatches(host, entry.second) && pathMatches(path, entry.second.path.utf8());
    });
}

void HTTPCookieStorage::deleteAllCookies()
{
    State& state = cookieState();
    std::lock_guard lock(state.mutex);
    state.cookies.clear();
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() const
{
    State& state = cookieState();
    std::lock_guard lock(state.mutex);
    std::vector<HTTPCookie> out;
    // Copies are returned, so the caller can use them without the lock. Expired cookies that no
    // lookup has pruned yet are included.
    for (const auto& entry : state.cookies)
        out.push_back(entry.second);
    return out;
}

} // namespace net
