#pragma once
// Authentication of URL loading: credentials (NSURLCredential), the
// protection space a challenge is for (NSURLProtectionSpace) and the
// challenge itself (NSURLAuthenticationChallenge), answered through its
// sender with a credential, without one, or cancelled.
// The schemes answered are Basic and Digest (MD5 and MD5-sess, with qop
// "auth" when the server offers it). Credentials never travel over plain
// http to a host that is not a loopback address: such an answer fails the
// load with -1022 instead.
// Ownership: a challenge retains its protection space, proposed credential
// and failure response; its sender is not owned (the connection keeps the
// challenge while it waits for the answer).
// Threads: credentials and protection spaces are immutable; a challenge is
// answered on the thread of its connection's run loop, or from any thread
// (the answer is then carried to that loop).

#include "fnd/Object.hpp"
#include "fnd/String.hpp"

#include <cstdint>

namespace net {

class URLResponse;
class URLAuthenticationChallenge;

/// NSURLCredentialPersistence (only the per-session form is kept: nothing is stored).
enum class URLCredentialPersistence : int { None = 0, ForSession = 1, Permanent = 2 };

class URLCredential final : public fnd::Object {
    FND_CLASS(URLCredential, fnd::Object)
    static fnd::Ref<URLCredential> create(const fnd::String& user, const fnd::String& password,
        URLCredentialPersistence persistence = URLCredentialPersistence::ForSession);
    const fnd::String& user() const noexcept { return user_; }
    /// The password (never part of description()).
    const fnd::String& password() const noexcept { return password_; }
    URLCredentialPersistence persistence() const noexcept { return persistence_; }
    fnd::String description() const override;
    ~URLCredential() override;

private:
    URLCredential(fnd::String user, fnd::String password, URLCredentialPersistence persistence);
    fnd::String user_;
    fnd::String password_;
    URLCredentialPersistence persistence_;
};

inline constexpr std::string_view NSURLAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr std::string_view NSURLAuthenticationMethodHTTPDigest = "NSURLAuthenticationMethodHTTPDigest";

class URLProtectionSpace final : public fnd::Object {
    FND_CLASS(URLProtectionSpace, fnd::Object)
    static fnd::Ref<URLProtectionSpace> create(const fnd::String& host, int port, const fnd::String& protocol,
        const fnd::String& realm, std::string_view authenticationMethod);
    const fnd::String& host() const noexcept { return host_; }
    int port() const noexcept { return port_; }
    /// "http" or "https".
    const fnd::String& protocol() const noexcept { return protocol_; }
    const fnd::String& realm() const noexcept { return realm_; }
    const fnd::String& authenticationMethod() const noexcept { return method_; }
    /// The protocol is https.
    bool receivesCredentialSecurely() const noexcept { return protocol_ == "https"; }

private:
    URLProtectionSpace(fnd::String host, int port, fnd::String protocol, fnd::String realm, fnd::String method);
    fnd::String host_;
    int port_;
    fnd::String protocol_;
    fnd::String realm_;
    fnd::String method_;
};

/// NSURLAuthenticationChallengeSender.
class URLAuthenticationChallengeSender {
public:
    virtual void useCredential(fnd::Ref<URLCredential> credential, URLAuthenticationChallenge& challenge) = 0;
    virtual void continueWithoutCredentialForAuthenticationChallenge(URLAuthenticationChallenge& challenge) = 0;
    virtual void cancelAuthenticationChallenge(URLAuthenticationChallenge& challenge) = 0;

protected:
    ~URLAuthenticationChallengeSender() = default;
};

class URLAuthenticationChallenge final : public fnd::Object {
    FND_CLASS(URLAuthenticationChallenge, fnd::Object)
    URLAuthenticationChallenge(fnd::Ref<URLProtectionSpace> space, int previousFailureCount,
        fnd::Ref<URLCredential> proposed, fnd::Ref<URLResponse> failureResponse, URLAuthenticationChallengeSender* sender);

    const fnd::Ref<URLProtectionSpace>& protectionSpace() const noexcept { return space_; }
    /// How many credentials for this space the load already tried.
    int previousFailureCount() const noexcept { return failures_; }
    /// The credential that failed last (null at the first challenge).
    const fnd::Ref<URLCredential>& proposedCredential() const noexcept { return proposed_; }
    /// The 401 response.
    const fnd::Ref<URLResponse>& failureResponse() const noexcept { return response_; }
    /// Not owned; valid until the challenge is answered or the load ends.
    URLAuthenticationChallengeSender* sender() const noexcept { return sender_; }

private:
    fnd::Ref<URLProtectionSpace> space_;
    int failures_;
    fnd::Ref<URLCredential> proposed_;
    fnd::Ref<URLResponse> response_;
    URLAuthenticationChallengeSender* sender_;
};

} // namespace net
