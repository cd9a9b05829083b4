#pragma once
// HTTP authentication for the messenger: keeps a user name and password,
// reads a "WWW-Authenticate" challenge (RFC 7235: several challenges, quoted
// strings with commas and escapes, parameters in any order) and builds the
// "Authorization" value in the Digest scheme (MD5; qop "auth" with a nonce
// count and a random client nonce when the challenge offers it, the RFC 2617
// form without qop otherwise, "opaque" echoed) or the Basic scheme.
// Ownership: the container owns copies of its texts.
// Threads: confined (one transaction's thread at a time).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>
#include <optional>

/// 32 lowercase hexadecimal characters and a terminating zero.
using HASHHEX = char[33];

/// MD5 of user ":" realm ":" password (the other arguments are not used).
void DigestCalcHA1(const char* algorithm, const char* userName, const char* realm, const char* password,
    const char* nonce, const char* cNonce, HASHHEX sessionKey);
/// MD5 of HA1 ":" nonce ":" [nc ":" cnonce ":" qop ":", when qop is non-empty]
/// MD5(method ":" uri); the entity hash is not used.
void DigestCalcResponse(const HASHHEX ha1, const char* nonce, const char* nonceCount, const char* cNonce,
    const char* qop, const char* method, const char* digestUri, const HASHHEX hEntity, HASHHEX response);
/// The 16 digest bytes as lowercase hexadecimal.
void CvtHex(const unsigned char bin[16], HASHHEX hex);

class ISHTTPAuthenticationContainer final : public fnd::Object {
    FND_CLASS(ISHTTPAuthenticationContainer, fnd::Object)
    static fnd::Ref<ISHTTPAuthenticationContainer> initWithUsername(const fnd::String& username,
        const fnd::String& password);

    /// Parses the challenge; YES when it offers Digest or Basic.
    bool handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(const fnd::String& headerValue);
    /// Digest usable (realm, nonce, session key) or Basic offered, with a
    /// non-empty user name and password.
    bool canBuildAuthorizationHeader() const;
    /// The header value; nil when no scheme can be used (a new container).
    std::optional<fnd::String> httpAuthorizationHeaderValueForURL(const fnd::String& url, const fnd::String& method);

    const fnd::String& username() const { return username_; }
    const fnd::String& password() const { return password_; }
    // PrivateAPI accessors.
    bool supportsDigestAuthentication() const { return supportsDigest_; }
    bool supportsBasicAuthentication() const { return supportsBasic_; }
    const std::optional<fnd::String>& digestRealm() const { return digestRealm_; }
    const std::optional<fnd::String>& digestNonce() const { return digestNonce_; }
    const std::optional<fnd::String>& digestSessionKey() const { return digestSessionKey_; }
    const std::optional<fnd::String>& basicAuthorizationString() const { return basicAuthorizationString_; }
    /// The qop the Digest answer uses ("auth", or empty for the no-qop form).
    const fnd::String& digestQop() const { return digestQop_; }
    /// Replaces the random client nonce (tests fix it to check the value).
    void setClientNonceForTesting(const fnd::String& cnonce) { fixedCnonce_ = cnonce; }

private:
    ISHTTPAuthenticationContainer(fnd::String username, fnd::String password)
        : username_(std::move(username)), password_(std::move(password)) { }
    void parseAuthenticationHeader(const fnd::String& headerValue);

    fnd::String username_;
    fnd::String password_;
    bool supportsDigest_ = false;
    bool supportsBasic_ = false;
    std::optional<fnd::String> digestRealm_;
    std::optional<fnd::String> digestNonce_;
    std::optional<fnd::String> digestSessionKey_;
    std::optional<fnd::String> basicAuthorizationString_;
    fnd::String digestQop_; // "auth" or empty
    std::optional<fnd::String> digestOpaque_;
    uint32_t nonceCount_ = 0; // requests answered with the current nonce
    std::optional<fnd::String> fixedCnonce_;
};
