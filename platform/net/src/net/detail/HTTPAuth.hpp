#pragma once
// Parsing of WWW-Authenticate challenges and the Authorization values that
// answer them (Basic; Digest with MD5 or MD5-sess and qop "auth").
// Threads: pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net::detail {

struct AuthChallenge {
    std::string scheme; // lower case: "basic", "digest", ...
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm; // as sent; empty means MD5
    bool offersQopAuth = false;
    bool hasQop = false;
};

/// Every challenge of the header values, in order. Malformed parts end the
/// parse of that value; what came before is kept. Bounded: at most 16
/// challenges and 32 parameters each.
std::vector<AuthChallenge> parseChallenges(const std::vector<std::string>& headerValues);

/// The Authorization value for the challenge, nil when it cannot be answered
/// (an unknown scheme or algorithm, Digest without realm or nonce, a qop
/// list without "auth"). `cnonce` and the nonce count are used for Digest with qop.
std::optional<std::string> authorizationValue(const AuthChallenge& challenge, std::string_view user,
    std::string_view password, std::string_view method, std::string_view uri, std::string_view cnonce,
    uint32_t nonceCount = 1);

} // namespace net::detail
