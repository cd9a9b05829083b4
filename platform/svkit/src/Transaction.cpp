// Transactions: a chain of requests, their replies decoded step by step.
#include "TransactionImpl.hpp"

#include "fnd/Array.hpp"
#include "fnd/ClassInfo.hpp"
#include "net/NetSettings.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/RunLoopMode.hpp"
#include "net/URLError.hpp"

// Runs a list of requests one after another and ends with a single outcome. Impl::run stores the
// steps and opens the first connection; the connection callbacks gather status and body, and
// didFinishLoading gives them to the step's interpret function, which chooses the next step,
// success or failure. Every ending goes through Impl::finish, where the first call wins and the
// delegate is told. The public getters read the same fields under the mutex, so another thread may
// poll while the owner's run loop drives the work.
FND_DEFINE_CLASS_NAMED(sv::Transaction, "SV_SVTransaction", nullptr)

namespace sv {

namespace {

// Largest reply body kept (a GET of a photo rendition fits easily).
constexpr size_t kMaxReplyBytes = size_t(256) << 20;

} // namespace

int64_t errorTypeForStatus(int status)
{
    // The named cases win over the range test in the default: 507 is a quota error while 500 and
    // 503 are server errors. What is left below 500, such as 302 or a status of 0, is unknown.
    switch (status) {
    case 401: return kSVErrorAuthentication;
    case 403: return kSVErrorForbidden;
    case 404:
    case 410: return kSVErrorNotFound;
    // WebDAV answers a MKCOL on an existing resource with 405, hence this reading; the request's
    // method is not looked at here.
    case 405: return kSVErrorCollectionExists;
    case 409:
    case 412: return kSVErrorConflict;
    case 423: return kSVErrorLocked;
    case 507: return kSVErrorQuota;
    default: return status >= 500 ? kSVErrorServer : kSVErrorUnknown;
    }
}

Transaction::Transaction() : impl_(std::make_unique<Impl>()) { impl_->self = this; }

Transaction::~Transaction()
{
    fnd::Ref<net::URLConnection> connection;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Moved out under the lock and cancelled after it is released, because a cancel must not
        // run with the mutex held.
        connection = std::move(impl_->connection);
    }
    // Cancelling a finished connection does nothing; an unfinished one stops.
    if (connection)
        connection->cancel();
}

bool Transaction::isFinished() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->finished;
}

bool Transaction::isSuccessful() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The error type starts as kSVErrorNone, so without the finished test a running transaction
    // would count as successful.
    return impl_->finished && impl_->errorType == kSVErrorNone;
}

int64_t Transaction::errorType() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->errorType;
}

int Transaction::httpStatusCode() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // The status of the latest response, so in a chain it changes from step to step. It is 0
    // before the first response and for a call refused without a request.
    return impl_->status;
}

fnd::Value Transaction::result() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->result;
}

fnd::Ref<fnd::Error> Transaction::error() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Null while running and after success. A failure without an HTTP response still gets an error
    // object, with status 0 in its info.
    if (!impl_->finished || impl_->errorType == kSVErrorNone)
        return nullptr;
    auto info = fnd::Dictionary::createMutable();
    info->setObject(fnd::Value(int64_t(impl_->status)), fnd::String(kSVHTTPStatusCodeKey));
    if (!impl_->failedPaths.empty()) {
        auto paths = fnd::Array::createMutable();
        for (const auto& path : impl_->failedPaths)
            paths->addObject(fnd::Value(fnd::String(path)));
        info->setObject(fnd::Value(paths), fnd::String(kSVFailedPathsKey));
    }
    return fnd::Error::create(fnd::String(SVKitErrorDomain), impl_->errorType, info);
}

std::vector<std::string> Transaction::failedPaths() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->failedPaths;
}

void Transaction::abort() { impl_->abort(); }

fnd::Ref<Transaction> Transaction::Impl::run(std::vector<Step> steps, CredentialScope scope, bool synchronous, TransactionDelegate* delegate)
{
    auto transaction = fnd::Ref<Transaction>::adopt(new Transaction());
    Impl& impl = transaction->impl();
    impl.steps = std::move(steps);
    impl.scope = std::move(scope);
    impl.synchronous = synchronous;
    impl.delegate = delegate;
    impl.owner = fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current());
    // With nothing to do the transaction succeeds at once, and here the delegate is told before
    // run returns.
    if (impl.steps.empty()) {
        impl.finish(kSVErrorNone, fnd::Value(true));
        return transaction;
    }
    impl.startStep();
    if (synchronous) {
        // The calling thread drives its own loop in slices of at most one second and looks at the
        // finished flag after each, since the callbacks that set it run from this loop.
        fnd::RunLoop& loop = fnd::RunLoop::current();
        while (!transaction->isFinished())
            loop.runMode(net::synchronousLoadMode(), fnd::Date::dateWithTimeIntervalSinceNow(1.0));
    }
    return transaction;
}

fnd::Ref<Transaction> Transaction::Impl::failed(int64_t error, TransactionDelegate* delegate)
{
    auto transaction = fnd::Ref<Transaction>::adopt(new Transaction());
    Impl& impl = transaction->impl();
    impl.owner = fnd::Ref<fnd::RunLoop>::retain(&fnd::RunLoop::current());
    impl.finish(error, {}); // no delegate yet: it is told from the loop, after the call returned
    if (delegate) {
        // The posted block holds a reference, so the transaction lives until the delegate is told
        // even if the caller drops it. The delegate is not owned and must still exist by then.
        fnd::Ref<Transaction> keep = transaction;
        impl.owner->perform([keep, delegate] { delegate->transactionHadError(*keep); },
            { fnd::RunLoopMode::commonModes(), net::synchronousLoadMode() });
    }
    return transaction;
}

void Transaction::Impl::startStep()
{
    fnd::Ref<net::URLConnection> started;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // An abort can arrive between two steps. Testing the flag in the same locked section that
        // stores the connection means an abort either stops the step here or finds the connection
        // to cancel.
        if (aborted || finished)
            return;
        body = fnd::Data::createMutable();
        response = nullptr;
        // The next step is started from inside the previous connection's didFinishLoading, so that
        // connection is set aside instead of being released.
        if (connection)
            retired.push_back(std::move(connection));
        connection = net::URLConnection::create(*steps[index].request, this, false);
        started = connection;
    }
    if (synchronous)
        started->startForSynchronousWait();
    else
        started->start();
}

void Transaction::Impl::finish(int64_t error, fnd::Value value, std::vector<std::string> failed)
{
    TransactionDelegate* tell = nullptr;
    // The delegate may drop the last outside reference during its callback; this one keeps the
    // transaction alive until finish returns.
    fnd::Ref<Transaction> keep = fnd::Ref<Transaction>::retain(self);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Several endings can race, such as an abort and a last reply. The first sets the fields
        // and the later ones return without telling the delegate again.
        if (finished)
            return;
        finished = true;
        errorType = error;
        result = error == kSVErrorNone ? std::move(value) : fnd::Value();
        failedPaths = std::move(failed);
        // Copied under the lock but called after it, so the delegate can use the getters, which
        // take the same non-recursive mutex.
        tell = delegate;
    }
    if (!tell)
        return;
    if (error == kSVErrorNone)
        tell->transactionSuccessful(*self);
    else if (error == kSVErrorAborted)
        tell->transactionAborted(*self);
    else
        tell->transactionHadError(*self);
}

void Transaction::Impl::abort()
{
    fnd::Ref<net::URLConnection> cancelled;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (finished || aborted)
            return;
        // Set before the cancel, so that a callback caused by the cancel sees it and returns,
        // leaving the ending to the block posted below.
        aborted = true;
        cancelled = connection;
    }
    if (cancelled)
        cancelled->cancel();
    // The transaction ends on its own thread, in whichever mode that loop runs.
    fnd::Ref<Transaction> keep = fnd::Ref<Transaction>::retain(self);
    // When the loop does not take the block, the transaction is finished on the calling thread, so
    // that it does not stay open.
    if (!owner->perform([keep] { keep->impl().finish(kSVErrorAborted, {}); },
            { fnd::RunLoopMode::commonModes(), net::synchronousLoadMode() }))
        finish(kSVErrorAborted, {});
}

void Transaction::Impl::didReceiveAuthenticationChallenge(net::URLConnection& connection, net::URLAuthenticationChallenge& challenge)
{
    // Host, port and scheme must all match the scope. After a redirect to another server the
    // challenge names that server, and the request goes on without a credential.
    const auto& space = *challenge.protectionSpace();
    bool ours = space.host().utf8() == scope.host && space.port() == scope.port && space.protocol().utf8() == scope.scheme
        && (scope.scheme == "https" || net::isLoopbackHost(scope.host));
    if (!ours) {
        // Credentials go only to the configured host.
        connection.continueWithoutCredentialForAuthenticationChallenge(challenge);
        return;
    }
    // The credential is offered at failure counts 0 and 1; at 2 the challenge is cancelled, so a
    // wrong password cannot loop forever.
    if (challenge.previousFailureCount() >= 2) {
        connection.cancelAuthenticationChallenge(challenge);
        return;
    }
    connection.useCredential(net::URLCredential::create(fnd::String(scope.credential.name()),
                                 fnd::String(scope.credential.password()), net::URLCredentialPersistence::None),
        challenge);
}

void Transaction::Impl::didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Anything but an HTTP response becomes null here and gives status 0. The body is replaced
    // too, so bytes that came before this response are not mixed into it.
    response = fnd::dynamicRefCast<net::HTTPURLResponse>(answer);
    status = response ? response->statusCode() : 0;
    body = fnd::Data::createMutable();
}

void Transaction::Impl::didReceiveData(net::URLConnection& connection, const fnd::Data& data)
{
    bool tooLong = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Tested before appending, so the kept body never passes 268,435,456 bytes; a reply of
        // exactly that size is still accepted.
        if (body->length() + data.length() > kMaxReplyBytes)
            tooLong = true;
        else
            body->appendData(data);
    }
    if (tooLong) {
        connection.cancel();
        finish(kSVErrorMalformedReply, {});
    }
}

void Transaction::Impl::didFinishLoading(net::URLConnection&)
{
    Outcome outcome;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (aborted || finished)
            return;
        // Local references keep body and response alive while interpret runs unlocked, because
        // Reply holds only a reference and a plain pointer to them.
        fnd::Ref<fnd::Data> replyBody = body;
        fnd::Ref<net::HTTPURLResponse> replyResponse = response;
        int replyStatus = status;
        lock.unlock();
        outcome = steps[index].interpret(Reply { replyStatus, *replyBody, replyResponse.get() });
    }
    switch (outcome.kind) {
    case Outcome::Next:
        // Next on the last step means success: with three steps and index 2 there is no step 3, so
        // the result is true.
        if (index + 1 < steps.size()) {
            ++index;
            startStep();
        } else {
            finish(kSVErrorNone, fnd::Value(true));
        }
        break;
    case Outcome::Done:
        finish(kSVErrorNone, std::move(outcome.result));
        break;
    case Outcome::Fail:
        finish(outcome.error, {}, std::move(outcome.failedPaths));
        break;
    }
}

void Transaction::Impl::didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& failure)
{
    int64_t code = failure ? failure->code() : 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The block posted by abort ends the transaction. Finishing here as well could put a
        // transport error in place of the abort.
        if (aborted)
            return;
    }
    if (code == net::NSURLErrorUserCancelledAuthentication || code == net::NSURLErrorUserAuthenticationRequired)
        finish(kSVErrorAuthentication, {});
    else if (code == net::NSURLErrorCancelled)
        finish(kSVErrorAborted, {});
    else
        finish(kSVErrorTransport, {});
}

} // namespace sv
