// A client's reuse of the last Digest challenge it answered.
#include "net/DigestReuse.hpp"

#include "net/NetSettings.hpp"
#include "net/URLRequest.hpp"
#include "net/detail/HTTPAuth.hpp"
#include "net/detail/NetText.hpp"

namespace net {

namespace {

// The origin of a URL that may carry a credential before being asked
// (https, or http to loopback); empty for any other.
std::string credentialOriginOf(const fnd::URL& url)
{
    auto scheme = url.scheme();
    auto host = url.host();
    if (!scheme || !host || host->isEmpty())
        return {};
    const std::string lowered = detail::lowercased(scheme->utf8());
    if (lowered != "https" && !(lowered == "http" && isLoopbackHost(host->utf8())))
        return {};
    return originOf(url);
}

} // namespace

DigestReuse::DigestReuse(fnd::String user, fnd::String password) : user_(std::move(user)), password_(std::move(password)) { }

DigestReuse::~DigestReuse() = default;

std::optional<std::string> DigestReuse::authorizationFor(const fnd::URL& url, std::string_view method, std::string_view uri)
{
    const std::string origin = credentialOriginOf(url);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!challenge_ || origin.empty() || origin != origin_ || !challenge_->offersQopAuth)
        return std::nullopt;
    return detail::authorizationValue(*challenge_, user_.utf8(), password_.utf8(), method, uri, detail::randomHex(16),
        ++nonceCount_);
}

void DigestReuse::remember(const fnd::URL& url, const detail::AuthChallenge& challenge)
{
    const std::string origin = credentialOriginOf(url);
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a challenge with qop "auth" can be answered again: its nonce count
    // tells the server each answer is new.
    if (origin.empty() || challenge.scheme != "digest" || !challenge.offersQopAuth) {
        challenge_.reset();
        return;
    }
    origin_ = origin;
    challenge_ = std::make_unique<detail::AuthChallenge>(challenge);
    nonceCount_ = 1; // the answer just sent
}

void DigestReuse::forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    challenge_.reset();
    origin_.clear();
}

} // namespace net
