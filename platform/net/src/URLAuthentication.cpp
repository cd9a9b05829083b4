// Credentials, protection spaces and challenges.

#include "net/URLAuthentication.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Dictionary.hpp"
#include "net/URLResponse.hpp"

FND_DEFINE_CLASS_NAMED(net::URLCredential, "NSURLCredential", nullptr)
FND_DEFINE_CLASS_NAMED(net::URLProtectionSpace, "NSURLProtectionSpace", nullptr)
FND_DEFINE_CLASS_NAMED(net::URLAuthenticationChallenge, "NSURLAuthenticationChallenge", nullptr)

namespace net {

URLCredential::URLCredential(fnd::String user, fnd::String password, URLCredentialPersistence persistence)
    : user_(std::move(user)), password_(std::move(password)), persistence_(persistence)
{
}

URLCredential::~URLCredential() = default;

fnd::Ref<URLCredential> URLCredential::create(const fnd::String& user, const fnd::String& password,
    URLCredentialPersistence persistence)
{
    return fnd::Ref<URLCredential>::adopt(new URLCredential(user, password, persistence));
}

fnd::String URLCredential::description() const
{
    return fnd::String::format("<NSURLCredential user: %@>", user_);
}

URLProtectionSpace::URLProtectionSpace(fnd::String host, int port, fnd::String protocol, fnd::String realm,
    fnd::String method)
    : host_(std::move(host)), port_(port), protocol_(std::move(protocol)), realm_(std::move(realm)),
      method_(std::move(method))
{
}

fnd::Ref<URLProtectionSpace> URLProtectionSpace::create(const fnd::String& host, int port, const fnd::String& protocol,
    const fnd::String& realm, std::string_view authenticationMethod)
{
    return fnd::Ref<URLProtectionSpace>::adopt(
        new URLProtectionSpace(host, port, protocol, realm, fnd::String(authenticationMethod)));
}

URLAuthenticationChallenge::URLAuthenticationChallenge(fnd::Ref<URLProtectionSpace> space, int previousFailureCount,
    fnd::Ref<URLCredential> proposed, fnd::Ref<URLResponse> failureResponse, URLAuthenticationChallengeSender* sender)
    : space_(std::move(space)), failures_(previousFailureCount), proposed_(std::move(proposed)),
      response_(std::move(failureResponse)), sender_(sender)
{
}

} // namespace net
