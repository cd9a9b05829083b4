// The account API: validation, account information, secondary users.
#include "svkit/MemberAccount.hpp"

#include "JSONDecoders.hpp"
#include "TransactionImpl.hpp"
#include "ServiceOrigin.hpp"
#include "URLEscape.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"

#include <mutex>

// Sends account requests over HTTP with a member's credential. accountWithName reads the shared
// endpoints and builds an account only when privateServiceOrigin accepts the URL; the account then
// keeps its own base, host, port and scheme. The request methods go through call, which makes one
// request and one step that turns the reply into a result or an error, and passes them to
// Transaction::Impl::run. The endpoints are process-wide, so setServiceEndpoints has to run before
// accountWithName for an account to use them.
FND_DEFINE_CLASS_NAMED(sv::MemberAccount, "SV_SVMemberAccount", nullptr)
FND_DEFINE_CLASS_NAMED(sv::SecondaryUser, "SV_SVSecondaryUser", nullptr)

namespace sv {

namespace {

// Guards the object behind endpointsSlot; hold it for every read or write of that object.
std::mutex endpointsMutex;
// The local static is built on first use, so it does not depend on the order in which source files
// initialise their globals. The returned reference carries no lock of its own.
ServiceEndpoints& endpointsSlot()
{
    static ServiceEndpoints endpoints;
    return endpoints;
}

int64_t statusError(int status) { return errorTypeForStatus(status); }

} // namespace

// Reaches accounts made later and later sign-up URLs. An account that already exists keeps the
// base it was built with.
void setServiceEndpoints(const ServiceEndpoints& endpoints)
{
    std::lock_guard<std::mutex> lock(endpointsMutex);
    endpointsSlot() = endpoints;
}

// Returns a copy, so the caller can read it after the lock is released.
ServiceEndpoints serviceEndpoints()
{
    std::lock_guard<std::mutex> lock(endpointsMutex);
    return endpointsSlot();
}

fnd::Ref<MemberAccount> MemberAccount::accountWithName(const fnd::String& name, const fnd::String& password, const fnd::String& applicationID)
{
    fnd::String base = serviceEndpoints().accountServiceURL;
    auto url = fnd::URL::URLWithString(base);
    if (!url)
        return nullptr;
    auto origin = detail::privateServiceOrigin(*url);
    if (!origin)
        return nullptr;
    // The paths given to call begin with a slash, so trailing ones are dropped from the base:
    // /v1// becomes /v1, and /info then gives /v1/info.
    std::string root(base.utf8());
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return fnd::Ref<MemberAccount>::adopt(new MemberAccount(Credential(name.str(), password.str()), applicationID, std::move(root),
        std::move(origin->host), origin->port, std::move(origin->scheme)));
}

MemberAccount::MemberAccount(Credential credential, fnd::String applicationID, std::string base, std::string host, int port, std::string scheme)
    : credential_(std::move(credential)), applicationID_(std::move(applicationID)), base_(std::move(base)), host_(std::move(host)),
      scheme_(std::move(scheme)), port_(port)
{
}

void MemberAccount::setSecondaryPasswordLookup(std::function<std::optional<fnd::String>(const fnd::String&)> lookup)
{
    lookup_ = std::move(lookup);
}

// Common path of the request methods. The path must start with a slash and have its variable parts
// escaped. An empty body sends no Content-Type either. A decode function fills the result and
// returns kSVErrorNone, or returns the error to fail with; without one, a successful reply gives
// true.
fnd::Ref<Transaction> MemberAccount::call(const char* method, const std::string& path, const std::string& body,
    std::function<int64_t(const Reply&, fnd::Value&)> decode, bool synchronous)
{
    auto request = net::URLRequest::create(fnd::URL::URLWithString(fnd::String(base_ + path)));
    request->setHTTPMethod(method);
    request->setTimeoutInterval(60);
    request->setValueForHTTPHeaderField("application/json", "Accept");
    if (!applicationID_.isEmpty())
        request->setValueForHTTPHeaderField(applicationID_, "X-Client-Application");
    if (!body.empty()) {
        request->setHTTPBody(fnd::Data::create(body.data(), body.size()));
        request->setValueForHTTPHeaderField("application/json", "Content-Type");
    }
    std::vector<Step> steps;
    steps.push_back({ request, [decode](const Reply& reply) {
        // Only 2xx replies reach decode; a 302 or a 404 becomes an error from its status alone.
        if (reply.status < 200 || reply.status >= 300)
            return Outcome::fail(statusError(reply.status));
        fnd::Value result(true);
        int64_t error = decode ? decode(reply, result) : kSVErrorNone;
        return error == kSVErrorNone ? Outcome::done(result) : Outcome::fail(error);
    } });
    return Transaction::Impl::run(std::move(steps), CredentialScope { credential_, host_, port_, scheme_ }, synchronous, delegate_.load());
}

// Passes true for synchronous whatever synchronous_ holds, because the outcome is read straight
// after the call.
int MemberAccount::validateCredentials()
{
    auto transaction = call("GET", "/info", {}, nullptr, true);
    return transaction->isSuccessful() ? 1 : 0;
}

// The same request as validateCredentials, but it follows synchronous_ and leaves the outcome in
// the transaction.
fnd::Ref<Transaction> MemberAccount::credentialsAreValid() { return call("GET", "/info", {}, nullptr, synchronous_.load()); }

fnd::Ref<Transaction> MemberAccount::_accountInfo()
{
    return call("GET", "/info", {}, [](const Reply& reply, fnd::Value& result) {
        auto info = detail::decodeAccountInfo(reply.body);
        if (!info)
            return int64_t(kSVErrorMalformedReply);
        result = fnd::Value(info);
        return int64_t(kSVErrorNone);
    }, synchronous_.load());
}

fnd::Ref<Transaction> MemberAccount::_secondaryUserInfo()
{
    // The decoder captures this copy and not the account, so it does not need the account to be
    // alive when the reply comes, and a later setSecondaryPasswordLookup does not change a request
    // already made.
    auto lookup = lookup_;
    return call("GET", "/users", {}, [lookup](const Reply& reply, fnd::Value& result) {
        auto names = detail::decodeUserNames(reply.body);
        if (!names)
            return int64_t(kSVErrorMalformedReply);
        auto map = fnd::Dictionary::createMutable();
        for (const auto& name : *names) {
            // With no lookup set, or no password found, the name is still listed, with the null
            // value in place of the password.
            std::optional<fnd::String> password = lookup ? lookup(fnd::String(name)) : std::nullopt;
            map->setObject(password ? fnd::Value(*password) : fnd::Value::null(), fnd::String(name));
        }
        result = fnd::Value(map);
        return int64_t(kSVErrorNone);
    }, synchronous_.load());
}

fnd::Ref<Transaction> MemberAccount::createSecondaryUserWithName(const fnd::String& name, const fnd::String& password)
{
    return call("POST", "/users", detail::encodeObject({ { "name", name.str() }, { "password", password.str() } }), nullptr,
        synchronous_.load());
}

fnd::Ref<Transaction> MemberAccount::resetPassword(const fnd::String& password, const fnd::String& secondaryUserName)
{
    // The name becomes part of the URL path and so is escaped; the password travels in the JSON
    // body.
    return call("PUT", "/users/" + detail::escapeURLComponent(secondaryUserName.utf8()) + "/password", detail::encodeObject({ { "password", password.str() } }),
        nullptr, synchronous_.load());
}

fnd::Ref<Transaction> MemberAccount::removeSecondaryUserNamed(const fnd::String& name)
{
    return call("DELETE", "/users/" + detail::escapeURLComponent(name.utf8()), {}, nullptr, synchronous_.load());
}

fnd::String MemberAccount::signUpURLWithApplicationID(const fnd::String& applicationID)
{
    std::string url(serviceEndpoints().signUpURL.utf8());
    // The configured URL may already have a query: one ending in ?a=1 gets &app=..., a plain one
    // gets ?app=...
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "app=" + detail::escapeURLComponent(applicationID.utf8());
    return fnd::String(std::move(url));
}

fnd::Ref<SecondaryUser> SecondaryUser::initWithName(const fnd::String& name, const fnd::String& password, const fnd::String& owner,
    const fnd::String& applicationID)
{
    return fnd::Ref<SecondaryUser>::adopt(new SecondaryUser(Credential(name.str(), password.str(), owner.str()), applicationID));
}

// The owner comes before the name, and each is escaped separately so that the slashes between them
// stay separators: owner ann and name bob give /principals/ann/bob.
fnd::String SecondaryUser::principalIDWithName(const fnd::String& name, const fnd::String& owner)
{
    return fnd::String("/principals/" + detail::escapeURLComponent(owner.utf8()) + "/" + detail::escapeURLComponent(name.utf8()));
}

} // namespace sv
