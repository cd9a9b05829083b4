#pragma once
// DigestReuse: a client's record of the last Digest challenge it answered,
// for one origin and one credential, so that its later requests to that
// origin carry the answer from the start (RFC 7616: the same nonce with a
// growing nonce count) instead of being challenged one by one. A client
// (one storage session) makes one and sets it on each request it sends.
// Only the record's own credential, and only to the recorded origin over
// https (or http to a loopback host), is ever sent before a challenge; a
// stale or refused nonce is challenged again and answered as usual.
// Threads: thread-safe.

#include "fnd/String.hpp"
#include "fnd/URL.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace net {

namespace detail {
struct AuthChallenge;
}

class DigestReuse {
public:
    DigestReuse(fnd::String user, fnd::String password);
    ~DigestReuse();
    DigestReuse(const DigestReuse&) = delete;
    DigestReuse& operator=(const DigestReuse&) = delete;

    const fnd::String& user() const { return user_; }
    /// Whether a credential is the one of this record.
    bool isFor(const fnd::String& user, const fnd::String& password) const { return user == user_ && password == password_; }

    /// The Authorization value of a request not yet challenged, nil when
    /// nothing was recorded for its origin (the next nonce count each time).
    std::optional<std::string> authorizationFor(const fnd::URL& url, std::string_view method, std::string_view uri);
    /// Records a Digest challenge of `url`'s origin answered with this credential.
    void remember(const fnd::URL& url, const detail::AuthChallenge& challenge);
    /// Forgets what was recorded (a refused answer).
    void forget();

private:
    const fnd::String user_;
    const fnd::String password_;
    std::mutex mutex_;
    std::string origin_;
    std::unique_ptr<detail::AuthChallenge> challenge_;
    uint32_t nonceCount_ = 0;
};

} // namespace net
