// URL reference parsing: the split of RFC 3986 appendix B, then per component
// the escape of what it cannot hold and the checks of what must be exact
// (scheme, IP literal, port, escapes).

#include "URLParts.hpp"

#include "fnd/String.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace fnd::detail {

namespace {

bool urlIsAlpha(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool urlIsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool urlIsHexDigit(char c) noexcept
{
    return urlIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool urlIsUnreserved(char c) noexcept
{
    return urlIsAlpha(c) || urlIsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool urlIsValidScheme(std::string_view s) noexcept
{
    if (s.empty() || !urlIsAlpha(s[0]))
        return false;
    for (char c : s)
        if (!urlIsAlpha(c) && !urlIsDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

/// The component with every byte it cannot hold escaped; "%" kept (checked later).
std::string urlEscapeComponent(std::string_view raw, std::string_view legal)
{
    std::string allowed(legal);
    allowed.push_back('%');
    return String(raw).addingPercentEscapes(allowed).str();
}

/// The inside of "[...]": an IPv6 address or "v" HEXDIG+ "." (unreserved / sub-delims / ":")+.
bool urlIsValidIPLiteral(std::string_view inside)
{
    if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
        size_t i = 1;
        while (i < inside.size() && urlIsHexDigit(inside[i]))
            ++i;
        if (i == 1 || i >= inside.size() || inside[i] != '.')
            return false;
        ++i;
        if (i == inside.size())
            return false;
        for (; i < inside.size(); ++i) {
            char c = inside[i];
            if (!urlIsUnreserved(c) && kURLHostLegal.find(c) == std::string_view::npos && c != ':')
                return false;
        }
        return true;
    }
    if (inside.size() > INET6_ADDRSTRLEN)
        return false;
    std::string address(inside);
    in6_addr parsed;
    return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

/// "host[:port]" or "[literal][:port]" into the parts; false when invalid.
bool urlParseHostPort(std::string_view text, URLParts& parts)
{
    std::string_view portPart;
    bool hasPort = false;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string_view::npos || !urlIsValidIPLiteral(text.substr(1, close - 1)))
            return false;
        parts.host = std::string(text.substr(0, close + 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            hasPort = true;
            portPart = rest.substr(1);
        }
    } else {
        size_t colon = text.find(':');
        std::string_view host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portPart = text.substr(colon + 1);
        }
        parts.host = urlEscapeComponent(host, kURLHostLegal);
    }
    if (!hasPort)
        return true;
    uint32_t value = 0;
    for (char c : portPart) {
        if (!urlIsDigit(c))
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535)
            return false;
    }
    parts.portText = std::string(portPart);
    if (!portPart.empty())
        parts.port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

bool urlEscapesAreValid(std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 2 >= text.size())
            return false;
        if (!urlIsHexDigit(text[i + 1]) || !urlIsHexDigit(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

std::optional<URLParts> urlParseReference(std::string_view text)
{
    URLParts parts;
    std::string_view rest = text;

    // Scheme: the text before the first ":" when no "/", "?" or "#" comes
    // first. A ":" there without a valid scheme is a first path segment with
    // ":" in a relative reference, which the syntax does not allow.
    size_t delimiter = rest.find_first_of(":/?#");
    if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
        std::string_view scheme = rest.substr(0, delimiter);
        if (!urlIsValidScheme(scheme))
            return std::nullopt;
        parts.scheme = std::string(scheme);
        rest.remove_prefix(delimiter + 1);
    }

    // Fragment and query come off the end first: "#" ends everything before it.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = urlEscapeComponent(rest.substr(hash + 1), kURLQueryLegal);
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.query = urlEscapeComponent(rest.substr(question + 1), kURLQueryLegal);
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        parts.hasAuthority = true;
        rest.remove_prefix(2);
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string userInfo = urlEscapeComponent(authority.substr(0, at), kURLUserInfoLegal);
            size_t colon = userInfo.find(':');
            parts.user = userInfo.substr(0, colon);
            if (colon != std::string::npos)
                parts.password = userInfo.substr(colon + 1);
            authority.remove_prefix(at + 1);
        }
        if (!urlParseHostPort(authority, parts))
            return std::nullopt;
    }
    parts.path = urlEscapeComponent(rest, kURLPathLegal);

    for (const std::optional<std::string>* component : { &parts.user, &parts.password, &parts.query, &parts.fragment })
        if (*component && !urlEscapesAreValid(**component))
            return std::nullopt;
    if (!urlEscapesAreValid(parts.host) || !urlEscapesAreValid(parts.path))
        return std::nullopt;
    return parts;
}

} // namespace fnd::detail
