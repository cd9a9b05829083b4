// One storage request of the truth manager, served on its worker thread.
#include "publishing/gallery/truth/KVWSkyvaultTruthDelegate.hpp"

#include "publishing/gallery/truth/KVWNBTruthFeed.hpp"
#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthKeys.hpp"

#include "corwick/messaging/XTSubscription.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"
#include "net/URLError.hpp"
#include "svkit/MemberAccount.hpp"

namespace {

// Serves one request on the worker thread and turns its outcome into a single reply.
// initWithThread copies the payload into fields and subscribes the delegate to the work tasks, one
// of which then arrives. Patch, multipatch and overlay call the session synchronously and reply
// before they return. A read starts a connection and returns; its callbacks gather the body,
// status and error, and finishRead replies later. The flags answered_ and finishing_ keep late or
// repeated callbacks from replying again.
void setUpDelegateClass(fnd::ClassBuilder<KVWSkyvaultTruthDelegate>& builder)
{
    builder.method("performReadRequest:", &KVWSkyvaultTruthDelegate::performReadRequest)
        .method("performPatchRequest:", &KVWSkyvaultTruthDelegate::performPatchRequest)
        .method("performMultiPatchRequest:", &KVWSkyvaultTruthDelegate::performMultiPatchRequest)
        .method("performOverlayRequest:", &KVWSkyvaultTruthDelegate::performOverlayRequest);
}

struct WorkTask {
    uint32_t task;
    const char* selector;
    void (KVWSkyvaultTruthDelegate::*handler)(const fnd::Ref<XTMessage>&);
};

// Both subscribing and unsubscribing walk this table, so a task added here is covered by both. The
// selectors must match the names registered in setUpDelegateClass.
constexpr WorkTask kWorkTasks[] = {
    { KVWSkyvaultTruthWorkRead, "performReadRequest:", &KVWSkyvaultTruthDelegate::performReadRequest },
    { KVWSkyvaultTruthWorkPatch, "performPatchRequest:", &KVWSkyvaultTruthDelegate::performPatchRequest },
    { KVWSkyvaultTruthWorkMultiPatch, "performMultiPatchRequest:", &KVWSkyvaultTruthDelegate::performMultiPatchRequest },
    { KVWSkyvaultTruthWorkOverlay, "performOverlayRequest:", &KVWSkyvaultTruthDelegate::performOverlayRequest },
};

fnd::Value payloadValue(const XTMessage& message, std::string_view key)
{
    return message.hasPayload() ? message.payload()->objectForKey(fnd::String(key)) : fnd::Value();
}

// A missing key and a value of another type both give an empty string, which the handlers treat as
// not supplied.
fnd::String payloadString(const XTMessage& message, std::string_view key)
{
    fnd::Value value = payloadValue(message, key);
    return value.isString() ? value.stringValue() : fnd::String();
}

} // namespace

FND_DEFINE_CLASS_NAMED(KVWSkyvaultTruthDelegate, "KVWSkyvaultTruthDelegate", setUpDelegateClass)

fnd::Ref<KVWSkyvaultTruthDelegate> KVWSkyvaultTruthDelegate::initWithThread(const fnd::Ref<XTThread>& thread,
    const fnd::Ref<XTMessage>& message, KVWNimbrelUtilsImpl* utilities)
{
    auto delegate = fnd::Ref<KVWSkyvaultTruthDelegate>::adopt(new KVWSkyvaultTruthDelegate());
    delegate->thread = thread;
    // Kept so that the manager can answer the sender once the work is done.
    delegate->originalMessage = message;
    delegate->utilities_ = utilities;
    const XTMessage& m = *message;
    delegate->path = payloadString(m, KVWSVTruthPathKey);
    delegate->credential = payloadValue(m, KVWSVTruthCredentialKey);
    delegate->username = payloadString(m, KVWSVTruthUsernameKey);
    fnd::Value depth = payloadValue(m, KVWSVTruthDepthKey);
    // A missing or non-numeric depth counts as 0.
    delegate->depth = depth.isNumber() ? depth.integerValue() : 0;
    delegate->session = payloadValue(m, KVWSVTruthSessionKey).as<sv::BrennetSession>();
    delegate->properties = payloadValue(m, KVWSVTruthPropertiesKey);
    delegate->nameSpace = payloadString(m, KVWSVTruthNamespaceKey);
    delegate->overlayPath = payloadString(m, KVWSVTruthOverlayPathKey);
    delegate->resultInvocation = payloadValue(m, KVWSVTruthResultInvocationKey);
    delegate->contextInfo = payloadValue(m, KVWSVTruthContextInfoKey);
    delegate->userAgent = payloadString(m, KVWSVTruthUserAgentKey);
    // The subscriptions name this delegate as their object, so work addressed to another delegate
    // on the same thread is not meant for it. invalidate removes them again.
    for (const WorkTask& work : kWorkTasks)
        thread->addObjectSubscriber(delegate, fnd::Selector(work.selector), XTHandlerFor(work.handler), work.task);
    return delegate;
}

KVWSkyvaultTruthDelegate::~KVWSkyvaultTruthDelegate()
{
    // Covers a delegate released before finishRead has let the connection go; the connection was
    // given this object as its delegate.
    if (connection_)
        connection_->cancel();
}

// Tries the three accepted types in turn and gives nullopt for anything else, nil included. A read
// then goes on without an account, and a challenge for its own host fails it.
std::optional<sv::Credential> KVWSkyvaultTruthDelegate::credentialOf(const fnd::Value& value)
{
    if (auto account = value.as<sv::MemberAccount>())
        return account->credential();
    if (auto user = value.as<sv::SecondaryUser>())
        return user->credential();
    if (auto session = value.as<sv::BrennetSession>())
        return session->credentials();
    return std::nullopt;
}

void KVWSkyvaultTruthDelegate::recordError(int64_t code, std::optional<int> status)
{
    // The first error wins: a refused challenge keeps its own code even if cancelling it brings a
    // further failure callback.
    if (error)
        return;
    auto info = fnd::Dictionary::createMutable();
    // The status is stored only when the caller gives one, so its absence means the error did not
    // come from a status check.
    if (status)
        info->setObject(fnd::Value(int64_t(*status)), fnd::String(sv::kSVHTTPStatusCodeKey));
    error = fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), code, info);
}

void KVWSkyvaultTruthDelegate::performReadRequest(const fnd::Ref<XTMessage>& message)
{
    workMessage = message;
    const std::optional<sv::Credential> account = credentialOf(credential);
    // A credential owned by the account being read counts as the account itself.
    fnd::String owner = account ? fnd::String(account->owner()) : fnd::String();
    // Clearing the owner selects the second URL form below, which passes the username and the
    // account's name.
    if (!username.isEmpty() && username == owner)
        owner = fnd::String();
    // Depths 0, 1 and 2 pass through and everything else becomes 3: -1 gives 3, and so does 7.
    const fnd::String query = KVWNBTruthFeed::listingQueryForDepth(int(depth < 0 || depth > 2 ? 3 : depth));
    fnd::String url;
    if (utilities_) {
        // An owner that is still set takes the username's place and no account name is passed.
        // Without utilities the URL stays empty and the read fails as a bad URL.
        url = !owner.isEmpty() ? utilities_->galleryDownloadURLForPath(path, owner, {}, query)
                               : utilities_->galleryDownloadURLForPath(path, username,
                                     account ? fnd::String(account->name()) : fnd::String(), query);
    }
    auto target = url.isEmpty() ? nullptr : fnd::URL::URLWithString(url);
    auto host = target ? target->host() : std::nullopt;
    auto scheme = target ? target->scheme() : std::nullopt;
    if (!target || !host || !scheme) {
        // The queue moves on: a read that cannot start is answered at once.
        recordError(net::NSURLErrorBadURL);
        // No connection exists yet, so the reply can go out directly instead of through
        // finishRead.
        replyToWorkMessage();
        return;
    }
    // Host, scheme and port are kept from the URL first asked for and are not updated on a
    // redirect; the challenge handler compares against them.
    host_ = std::string(host->utf8());
    scheme_ = std::string(scheme->utf8());
    // A URL without a port gets its scheme's default, 443 for https and 80 otherwise, so that it
    // can be compared with the port a challenge reports.
    port_ = target->port() ? int(*target->port()) : (scheme_ == "https" ? 443 : 80);
    // Under this policy a cached answer is used whatever its age, and the network is asked only
    // when there is none. The timeout is in seconds.
    auto request = net::URLRequest::create(target, net::URLRequestCachePolicy::ReturnCacheDataElseLoad, 30.0);
    if (!userAgent.isEmpty())
        request->setValueForHTTPHeaderField(userAgent, "User-Agent");
    // The connection is stored before it starts, so a callback that ends the read finds it in
    // connection_ and can release it.
    connection_ = net::URLConnection::create(*request, this, false);
    connection_->start();
}

void KVWSkyvaultTruthDelegate::performPatchRequest(const fnd::Ref<XTMessage>& message)
{
    workMessage = message;
    auto values = properties.as<fnd::Dictionary>();
    // If an input is missing the session is not called, and the reply carries neither transaction
    // nor error; patchAtPath counts that as a failure.
    if (session && !path.isEmpty() && values && !nameSpace.isEmpty())
        transactionResult
            = session->_issuePropPatchAtPath(path, *values, nameSpace, sv::BrennetSession::CallMode::Synchronous);
    replyToWorkMessage();
}

void KVWSkyvaultTruthDelegate::performMultiPatchRequest(const fnd::Ref<XTMessage>& message)
{
    workMessage = message;
    auto values = properties.as<fnd::Dictionary>();
    // No path or namespace is required here, because the whole dictionary is handed to the
    // session.
    if (session && values)
        transactionResult = session->_setPropertiesForResourcesAtPaths(*values, sv::BrennetSession::CallMode::Synchronous);
    replyToWorkMessage();
}

void KVWSkyvaultTruthDelegate::performOverlayRequest(const fnd::Ref<XTMessage>& message)
{
    workMessage = message;
    // Both paths are required; without either, the reply goes out with no transaction.
    if (session && !path.isEmpty() && !overlayPath.isEmpty())
        transactionResult = session->overlayResourceAtPath(path, overlayPath, sv::BrennetSession::CallMode::Synchronous);
    replyToWorkMessage();
}

void KVWSkyvaultTruthDelegate::replyToWorkMessage()
{
    if (answered_ || !workMessage)
        return;
    // Set before the reply is made, so there is one attempt only, even when no reply can be
    // created.
    answered_ = true;
    fnd::Ref<XTMessage> reply = workMessage->newReply();
    if (!reply)
        return;
    // Nil values are left out, so the receiver sees a missing key. The result invocation and
    // context info go back just as they came.
    auto set = [&](std::string_view key, const fnd::Value& value) {
        if (!value.isNil())
            reply->setValue(value, key);
    };
    if (!path.isEmpty())
        set(KVWSVTruthPathKey, fnd::Value(path));
    if (!username.isEmpty())
        set(KVWSVTruthUsernameKey, fnd::Value(username));
    if (transactionResult)
        set(KVWSVTruthTransactionKey, fnd::Value(transactionResult));
    if (truthResult)
        set(KVWSVTruthResultKey, fnd::Value(truthResult));
    if (error)
        set(KVWSVTruthErrorKey, fnd::Value(error));
    set(KVWSVTruthResultInvocationKey, resultInvocation);
    set(KVWSVTruthContextInfoKey, contextInfo);
    reply->sendReply();
}

void KVWSkyvaultTruthDelegate::finishRead()
{
    // Several callbacks can end the same read; only the first one schedules the finish.
    if (finishing_)
        return;
    finishing_ = true;
    // The connection is let go on the worker, outside its own callbacks, and
    // only then is the read answered: after the answer the manager may drop
    // the delegate from the general thread at any time.
    auto self = fnd::Ref<KVWSkyvaultTruthDelegate>::retain(this);
    // The block holds its own reference, so the delegate outlives the current callback until the
    // block has run.
    auto finish = [self] {
        if (self->connection_) {
            self->connection_->cancel();
            self->connection_ = nullptr;
        }
        self->replyToWorkMessage();
    };
    // If the run loop does not take the block, it runs here at once; otherwise the request would
    // stay unanswered and hold up the queue behind it.
    if (!fnd::RunLoop::current().perform(finish, { fnd::RunLoopMode::commonModes() }))
        finish();
}

void KVWSkyvaultTruthDelegate::invalidate()
{
    // General thread: the read has been answered and its connection let go on the worker.
    workMessage = nullptr;
    // Holds the delegate while its subscriptions are removed, whatever references they release.
    auto self = fnd::Ref<fnd::Object>::retain(this);
    for (const WorkTask& work : kWorkTasks)
        thread->removeObjectSubscriber(self, work.task);
}

void KVWSkyvaultTruthDelegate::didReceiveAuthenticationChallenge(net::URLConnection& connection,
    net::URLAuthenticationChallenge& challenge)
{
    const auto& space = *challenge.protectionSpace();
    // All three must match, and plain http passes only for a loopback host, so that the password
    // does not cross a network unencrypted.
    const bool ours = space.host().utf8() == host_ && space.port() == port_ && space.protocol().utf8() == scheme_
        && (scheme_ == "https" || net::isLoopbackHost(host_));
    if (!ours) {
        // A redirect to another host never receives the account's password.
        connection.continueWithoutCredentialForAuthenticationChallenge(challenge);
        return;
    }
    const auto account = credentialOf(credential);
    // Failure counts 0 and 1 send the credential and 2 gives up. An empty name or password is
    // refused without a try.
    if (challenge.previousFailureCount() >= 2 || !account || account->name().empty() || account->password().empty()) {
        // Recorded before the cancel, so this code is kept rather than that of a failure the
        // cancel may report.
        recordError(net::NSURLErrorUserAuthenticationRequired);
        connection.cancelAuthenticationChallenge(challenge);
        finishRead();
        return;
    }
    connection.useCredential(net::URLCredential::create(fnd::String(account->name()), fnd::String(account->password()),
                                 net::URLCredentialPersistence::ForSession),
        challenge);
}

void KVWSkyvaultTruthDelegate::didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response)
{
    // Otherwise the body of an earlier response would run into this one.
    truthResult = nullptr; // a new response starts the body afresh
    auto http = fnd::dynamicRefCast<net::HTTPURLResponse>(response);
    // A response that is not HTTP gives 0, which didFinishLoading treats as a failure.
    status_ = http ? http->statusCode() : 0;
}

void KVWSkyvaultTruthDelegate::didReceiveData(net::URLConnection&, const fnd::Data& data)
{
    // Data can arrive in pieces: the first makes the result and the rest are appended. With no
    // data truthResult stays null and the reply has no result key.
    if (!truthResult)
        truthResult = KVWSkyvaultTruthResult::initWithData(data);
    else
        truthResult->appendData(data);
}

void KVWSkyvaultTruthDelegate::didFinishLoading(net::URLConnection&)
{
    // The body is tested before the status. A 404 whose body is exactly "Not Found" is reported as
    // a missing file without a status; a 404 with another body becomes a bad server response
    // carrying 404.
    if (truthResult && truthResult->stringResult() == fnd::String("Not Found"))
        recordError(net::NSURLErrorFileDoesNotExist);
    else if (status_ < 200 || status_ >= 300)
        recordError(net::NSURLErrorBadServerResponse, status_);
    finishRead();
}

void KVWSkyvaultTruthDelegate::didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& failure)
{
    // An error recorded earlier is kept, and a failure that comes without one gets an unknown
    // error, so the reply does not look like success.
    if (!error)
        error = failure ? failure : fnd::Error::create(fnd::String(fnd::NSURLErrorDomain), net::NSURLErrorUnknown, nullptr);
    finishRead();
}
