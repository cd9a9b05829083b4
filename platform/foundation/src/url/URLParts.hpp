#pragma once
// Internal: the components of a URL reference as stored (escaped text), the
// parser that makes them from text, the RFC 3986 resolution against a base
// and the recomposition into text. Every function is linear in its input.
// Threads: plain values and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fnd::detail {

struct URLParts {
    std::optional<std::string> scheme; // as written
    bool hasAuthority = false; // "//" present
    std::optional<std::string> user; // escaped; set when the authority has "@"
    std::optional<std::string> password; // escaped; set when the user info has ":"
    std::string host; // escaped; an IPv6 literal keeps its brackets
    std::optional<std::string> portText; // the digits after ":" (possibly none)
    std::optional<uint16_t> port; // the number of portText, when it has digits
    std::string path; // escaped
    std::optional<std::string> query; // escaped, without "?"
    std::optional<std::string> fragment; // escaped, without "#"
};

/// Escapes what each component cannot hold and validates the rest; nil when
/// the text is not a URL reference.
std::optional<URLParts> urlParseReference(std::string_view text);

/// RFC 3986 section 5.2.2 (strict): the target of `reference` against `base`.
URLParts urlResolveReference(const URLParts& base, const URLParts& reference);

/// RFC 3986 section 5.2.4, in one pass.
std::string urlRemoveDotSegments(std::string_view path);

/// The authority text: [user[:password]@]host[:port].
std::string urlAuthorityText(const URLParts& parts);

/// RFC 3986 section 5.3.
std::string urlRecompose(const URLParts& parts);

/// Every "%" is followed by two hex digits.
bool urlEscapesAreValid(std::string_view text) noexcept;

/// The characters (beyond letters, digits and "-._~") that each component
/// may hold as they are when text is parsed.
inline constexpr std::string_view kURLUserInfoLegal = "!$&'()*+,;=:";
inline constexpr std::string_view kURLHostLegal = "!$&'()*+,;=";
inline constexpr std::string_view kURLPathLegal = "!$&'()*+,;=:@/";
inline constexpr std::string_view kURLQueryLegal = "!$&'()*+,;=:@/?";

} // namespace fnd::detail
