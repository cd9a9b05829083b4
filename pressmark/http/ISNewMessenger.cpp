// The HTTP messenger's calls, bus and notifications (see ISNewMessenger.hpp);
// the worker threads' streams and loop are in ISNewMessengerWorker.cpp.

#include "pressmark/http/ISNewMessenger.hpp"

#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"
#include "pressmark/http/PSDAVRequest.hpp"
#include "pressmark/http/detail/HTTPSupport.hpp"
#include "pressmark/http/detail/MessengerWorker.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"
#include "fnd/NotificationCenter.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Thread.hpp"
#include "fnd/URL.hpp"
#include "net/NetSettings.hpp"

#include <algorithm>
#include <cassert>

using namespace fnd;
using pmhttp::detail::MessengerTransaction;

// Runs each HTTP call on a worker thread of its own and reports the outcome as notifications on
// the main thread. A public call packs its arguments into a closure; the thread start registers a
// transaction, runs the closure, tears down what is still open and unregisters. The list of
// running transactions, guarded by one lock, also serves as the bus: terminating sets a cancel
// request on each, and the worker takes it for the context it is handling. The coordinator's own
// cancel flag is separate, stops new calls from starting, and is changed on the main thread only.
FND_DEFINE_CLASS(PSOrderCoordinatorBase)
FND_DEFINE_CLASS(PSCoordinatorOwnedObject)
FND_DEFINE_CLASS(ISNewMessenger)

void PSOrderCoordinatorBase::setIsCancelled(bool cancelled)
{
    // Workers must not call this directly; they go through clearCoordinatorCancellationIfSet,
    // which hops to the main thread.
    assert(Thread::isMainThread());
    isCancelled_.store(cancelled, std::memory_order_release);
}

namespace {

struct MessengerProxySettings {
    bool usesProxy = false;
    bool usesSecureProxy = false;
    Ref<Dictionary> proxies;
};

// populateProxySettings: read once per process.
const MessengerProxySettings& messengerProxySettings()
{
    // A local static is initialized once even when several threads arrive together, so workers may
    // ask freely. A proxy change made while the process runs is not seen.
    static const MessengerProxySettings* settings = [] {
        auto* read = new MessengerProxySettings; // lives for the process
        read->proxies = net::systemProxySettings();
        if (read->proxies) {
            read->usesProxy = read->proxies->objectForKey("HTTPEnable").boolValue();
            read->usesSecureProxy = read->proxies->objectForKey("HTTPSEnable").boolValue();
        }
        return read;
    }();
    return *settings;
}

// Builds a new dictionary on each call, so a receiver that changes it does not affect another
// notification. Retry is the text "NO", not a boolean.
Ref<Dictionary> messengerErrorUserInfo()
{
    return Dictionary::createMutable({ { "Status", String(ISUserInfoErrorStatusValue) }, { "Retry", "NO" } });
}

// Kinds other than file and chunk are reported as data.
std::string_view messengerNotificationForSendType(int32_t sendType)
{
    switch (sendType) {
    case kISSendTypeFile:
        return ISSendFileNotification;
    case kISSendTypeChunk:
        return ISSendChunkNotification;
    default:
        return ISSendDataNotification;
    }
}

} // namespace

Ref<ISNewMessenger> ISNewMessenger::initWithCoordinator(PSOrderCoordinatorBase* coordinator)
{
    return Ref<ISNewMessenger>::adopt(new ISNewMessenger(coordinator));
}

ISNewMessenger::~ISNewMessenger() = default;

bool ISNewMessenger::usesProxy()
{
    return messengerProxySettings().usesProxy;
}

bool ISNewMessenger::usesSecureProxy()
{
    return messengerProxySettings().usesSecureProxy;
}

Ref<Dictionary> ISNewMessenger::proxiesDictionary()
{
    return messengerProxySettings().proxies;
}

// Calls.

void ISNewMessenger::postData(Ref<Data> data, const String& url)
{
    // The closure holds copies and references of its own because this call returns before the
    // worker uses them. The notification name given here is used only when no thread can be
    // started; later failures are reported by the worker.
    detachNewThreadAndInvoke(ISSendDataNotification, [data, url](ISNewMessenger& messenger) {
        messenger.workerMakeHTTPRequest("POST", url, data, nullptr, nullptr);
    });
}

void ISNewMessenger::getDataFromURL(const String& url, Ref<ISHTTPAuthenticationContainer> container)
{
    detachNewThreadAndInvoke(ISSendDataNotification, [url, container](ISNewMessenger& messenger) {
        messenger.workerMakeHTTPRequest("GET", url, nullptr, container, nullptr);
    });
}

void ISNewMessenger::deletePathAtURL(const String& url, Ref<ISHTTPAuthenticationContainer> container)
{
    detachNewThreadAndInvoke(ISSendDataNotification, [url, container](ISNewMessenger& messenger) {
        messenger.workerMakeHTTPRequest("DELETE", url, nullptr, container, nullptr);
    });
}

void ISNewMessenger::makeDirectoryPathAtURL(const String& url, Ref<ISHTTPAuthenticationContainer> container,
    Ref<Dictionary> userInfo)
{
    detachNewThreadAndInvoke(ISSendDataNotification, [url, container, userInfo](ISNewMessenger& messenger) {
        messenger.workerMakeHTTPRequest("MKCOL", url, nullptr, container, userInfo);
    });
}

void ISNewMessenger::putFile(const String& path, const String& url, const String& username, const String& password)
{
    detachNewThreadAndInvoke(ISSendFileNotification, [path, url, username, password](ISNewMessenger& messenger) {
        messenger.workerPutFile(path, url, username, password);
    });
}

void ISNewMessenger::retryChunkWithContext(Ref<ISNewMessengerContext> context)
{
    // Without a context there is no send kind to report under, so the call ends without a
    // notification.
    if (!context)
        return;
    std::string_view failure = messengerNotificationForSendType(context->sendType());
    detachNewThreadAndInvoke(failure, [context](ISNewMessenger& messenger) {
        messenger.workerRetrySendWithContext(*context, false, true);
    });
}

// Threads.

void ISNewMessenger::detachNewThreadAndInvoke(std::string_view failureNotification,
    std::function<void(ISNewMessenger&)> work)
{
    // This reference, copied into the closures below, keeps the messenger alive until the worker
    // or the posted notification is done with it, even if the caller lets go at once.
    Ref<ISNewMessenger> self = Ref<ISNewMessenger>::retain(this);
    PSOrderCoordinatorBase* owner = coordinator();
    // A pending cancel is used up by the call it stops: the flag is cleared here, at once on the
    // main thread or by a hop to it from elsewhere, so that a later call can start.
    if (owner && owner->isCancelled()) {
        // Nothing starts; the caller still hears that its transaction ended.
        if (Thread::isMainThread())
            owner->setIsCancelled(false);
        else
            clearCoordinatorCancellationIfSet();
        // Queued on the main loop instead of posted directly, so observers run on the main thread
        // and not inside this call when it comes from a worker.
        RunLoop::main().perform([self] {
            NotificationCenter::defaultCenter().post(
                String(ISResponseForCancelledTransactionWasReceivedNotification), self.get(), nullptr);
        });
        return;
    }

    // Registered before the thread exists, so that a terminate request arriving in between is not
    // lost: it finds the transaction without a run loop, sets the flag, and the worker sees it
    // later.
    auto transaction = std::make_shared<MessengerTransaction>();
    {
        std::lock_guard lock(contextOperationBusLock_);
        running_.push_back(transaction);
    }
    // Clearing the loop pointer and leaving the list under the bus lock keeps terminateTransaction
    // from waking the loop of a thread that has ended. The caller's own shared pointer keeps the
    // transaction alive past the erase.
    auto unregister = [](ISNewMessenger& messenger, const std::shared_ptr<MessengerTransaction>& done) {
        std::lock_guard lock(messenger.contextOperationBusLock_);
        done->runLoop = nullptr;
        std::erase(messenger.running_, done);
    };
    Ref<Thread> thread = Thread::detach(
        [self, transaction, unregister, work = std::move(work)] {
            {
                std::lock_guard lock(self->contextOperationBusLock_);
                transaction->runLoop = &RunLoop::current();
            }
            pmhttp::detail::setCurrentMessengerTransaction(transaction.get());
            Dictionary& threadState = Thread::current().threadDictionary();
            threadState.setObject("NO", pmhttp::detail::kTransactionIsCompleteKey);
            work(*self);
            // Closed connections finish their teardown on this loop: let it run.
            for (int pass = 0; pass < 3; ++pass)
                RunLoop::current().runMode(RunLoopMode::defaultMode(), Date::now());
            // Whatever is still open ends with the thread.
            for (const Ref<ISNewMessengerContext>& open : transaction->openContexts)
                if (open->readStream()) {
                    open->readStream()->close();
                    open->setReadStream(nullptr);
                }
            transaction->openContexts.clear();
            // File uploads are not in openContexts; workerPutFile and the file retry leave theirs
            // in the thread's dictionary. One that is still there is cancelled so that it does not
            // outlive its thread.
            if (Ref<ISNewMessengerContext> upload
                = threadState.objectForKey(pmhttp::detail::kTransactionContextKey).as<ISNewMessengerContext>()) {
                if (upload->davRequest())
                    upload->davRequest()->cancelLoad();
                threadState.removeObjectForKey(pmhttp::detail::kTransactionContextKey);
            }
            // The current transaction is a plain pointer, so it is cleared while this closure
            // still holds the shared one.
            pmhttp::detail::setCurrentMessengerTransaction(nullptr);
            unregister(*self, transaction);
        },
        "ISNewMessenger");
    // The closure never ran, so its cleanup has to happen here; otherwise the transaction would
    // stay in the list and be counted as running for good.
    if (!thread) {
        unregister(*this, transaction);
        fnd::log("ISNewMessenger: no worker thread could be started");
        String name(failureNotification);
        Ref<Dictionary> info = messengerErrorUserInfo();
        RunLoop::main().perform([self, name, info] { NotificationCenter::defaultCenter().post(name, self.get(), info); });
    }
}

// Counts a transaction from before its thread starts until its teardown is over, so the number can
// stay above zero for a while after the final notification.
size_t ISNewMessenger::runningTransactionCount() const
{
    std::lock_guard lock(contextOperationBusLock_);
    return running_.size();
}

// The bus.

void ISNewMessenger::terminateTransaction()
{
    // Holding the lock keeps each runLoop pointer valid while it is used. Only transactions
    // registered by now are reached; a call started later is not cancelled.
    std::lock_guard lock(contextOperationBusLock_);
    for (const auto& transaction : running_) {
        transaction->cancelRequested.store(true, std::memory_order_release);
        // A worker waiting for its server wakes and takes the request now.
        if (transaction->runLoop)
            transaction->runLoop->perform([] { });
    }
}

// Withdraws requests that no worker has taken yet. A context already marked by
// processContextOperationBusOnContext stays cancelled.
void ISNewMessenger::clearContextOperationBus()
{
    std::lock_guard lock(contextOperationBusLock_);
    for (const auto& transaction : running_)
        transaction->cancelRequested.store(false, std::memory_order_release);
}

bool ISNewMessenger::processContextOperationBusOnContext(ISNewMessengerContext& context)
{
    MessengerTransaction* transaction = pmhttp::detail::currentMessengerTransaction();
    if (!transaction)
        return false;
    std::lock_guard lock(contextOperationBusLock_);
    // The exchange reads and clears in one step, so one terminate request cancels one context of
    // this transaction and is not taken twice.
    if (!transaction->cancelRequested.exchange(false, std::memory_order_acq_rel))
        return false;
    context.setShouldCancel(true);
    return true;
}

void ISNewMessenger::clearCoordinatorCancellationIfSet()
{
    Ref<ISNewMessenger> self = Ref<ISNewMessenger>::retain(this);
    // The last argument is false, so the worker does not wait. The coordinator is looked up again
    // on the main thread, and the flag is tested there, where it is also changed.
    performOnMainThread(
        [self] {
            PSOrderCoordinatorBase* owner = self->coordinator();
            if (owner && owner->isCancelled())
                owner->setIsCancelled(false);
        },
        false);
}

// Notifications.

void ISNewMessenger::notifyMainThreadUsingContext(ISNewMessengerContext& context, Ref<Dictionary> userInfo)
{
    // A cancelled context reports neither success nor failure from here on.
    if (context.shouldCancel())
        return;
    std::string_view name = messengerNotificationForSendType(context.sendType());
    if (context.sendType() == kISSendTypeChunk) {
        // The count goes into a copy, so the dictionary passed in, which may be shared with the
        // context, is left as it was. A missing one becomes a new dictionary.
        Ref<Dictionary> copy = userInfo ? dynamicRefCast<Dictionary>(userInfo->mutableCopy()) : Dictionary::createMutable();
        copy->setObject(Value(context.bytesSent()), "BytesSent");
        userInfo = copy;
    }
    postNotificationOnMainThreadWithUserInfo(name, std::move(userInfo));
}

void ISNewMessenger::postNotificationOnMainThreadWithUserInfo(std::string_view name, Ref<Dictionary> userInfo)
{
    // File and data notifications end a transaction, while a chunk notification may be followed by
    // more. The mark is set before the observers run, and only on a worker that has a current
    // transaction.
    if ((name == ISSendFileNotification || name == ISSendDataNotification)
        && pmhttp::detail::currentMessengerTransaction())
        pmhttp::detail::markTransactionComplete();
    Ref<ISNewMessenger> self = Ref<ISNewMessenger>::retain(this);
    String text(name);
    // Observers run before this worker goes on.
    performOnMainThread([self, text, userInfo] { NotificationCenter::defaultCenter().post(text, self.get(), userInfo); },
        true);
}

// Workers.

void ISNewMessenger::workerMakeHTTPRequest(const String& method, const String& url, Ref<Data> body,
    Ref<ISHTTPAuthenticationContainer> container, Ref<Dictionary> userInfo)
{
    String escaped = pmhttp::detail::escapedURLString(url);
    Ref<URL> target = URL::URLWithString(escaped);
    // A text such as "/upload/a.jpg" can parse as a URL but names no host. It then takes the same
    // error path as a URL that does not parse.
    if (target && (!target->scheme() || !target->host()))
        target = nullptr; // only absolute URLs make a request
    Ref<net::HTTPMessage> message = target ? net::HTTPMessage::createRequest(method, target) : nullptr;
    if (!message) {
        postNotificationOnMainThreadWithUserInfo(ISSendDataNotification, messengerErrorUserInfo());
        clearCoordinatorCancellationIfSet();
        return;
    }
    message->setHeaderFieldValue("Content-Type", "application/octet-stream");
    message->setHeaderFieldValue("User-Agent", String(ISUserAgentString));
    // Credentials only where they may travel (https, or http to loopback).
    if (container && pmhttp::detail::mayCarryCredentials(*target))
        if (std::optional<String> authorization = container->httpAuthorizationHeaderValueForURL(escaped, method))
            message->setHeaderFieldValue("Authorization", *authorization);
    if (body)
        message->setBody(body);

    // Filled in by the stream creation below, and possibly still null if that fails, hence the
    // test before the cleanup. The 0 passed along is the number of bytes already sent; a retry
    // passes its own count there.
    Ref<ISNewMessengerContext> context;
    Ref<net::HTTPReadStream> stream
        = ISCreateReadStreamHTTPRequest(*this, kISSendTypeData, url, message, 0, container, userInfo, &context);
    if (stream && stream->open()) {
        ISRunAndPollRunLoopInWorkerThread(*this);
    } else {
        if (context)
            ISNewMessengerHTTPCallbackCleanup(stream.get(), *context);
        postNotificationOnMainThreadWithUserInfo(ISSendDataNotification, messengerErrorUserInfo());
    }
    // Reached whether the request ran or failed to open, so a cancel meant for this request does
    // not stop the next one.
    clearCoordinatorCancellationIfSet();
}

void ISNewMessenger::workerPutFile(const String& path, const String& url, const String& username,
    const String& password)
{
    if (path.isEmpty() || url.isEmpty()) {
        postNotificationOnMainThreadWithUserInfo(ISSendFileNotification,
            Dictionary::createMutable({ { "Status", String(ISUserInfoFileErrorStatusValue) } }));
        return;
    }
    Ref<ISNewMessengerContext> context
        = ISCreatePutFileBrennetRequestWithUsernameAndPassword(*this, url, path, username, password, nullptr);
    // Storing the upload in the thread's dictionary lets the end of the thread cancel it if it is
    // still there once the loop returns.
    Thread::current().threadDictionary().setObject(context, pmhttp::detail::kTransactionContextKey);
    ISRunAndPollRunLoopInWorkerThread(*this);
}

void ISNewMessenger::workerRetrySendWithContext(ISNewMessengerContext& context, bool blockAuthenticationRetry,
    bool runRunLoop)
{
    if (context.sendType() == kISSendTypeFile) {
        // A file is sent again from the start by a new request, which takes its path and
        // credentials from the old one. Without an old request these are empty strings.
        const Ref<PSDAVRequest>& old = context.davRequest();
        Ref<ISNewMessengerContext> retry = ISCreatePutFileBrennetRequestWithUsernameAndPassword(*this, context.url(),
            old ? old->localFilePath() : String(), old ? old->username() : String(),
            old ? old->password() : String(), nullptr);
        retry->setBlockAuthenticationRetry(blockAuthenticationRetry);
        // This replaces the entry of the upload being retried and may release its context, so
        // neither context nor old is used after this line.
        Thread::current().threadDictionary().setObject(retry, pmhttp::detail::kTransactionContextKey);
        if (runRunLoop)
            ISRunAndPollRunLoopInWorkerThread(*this);
        return;
    }

    // A retry that cannot be built is reported under its own kind.
    std::string_view failure = messengerNotificationForSendType(context.sendType());
    Ref<ISNewMessengerContext> retry;
    // Chunk and data sends reuse the stored request and continue with context.bytesSent() as their
    // count. A context without a request cannot be retried and takes the error path below.
    Ref<net::HTTPReadStream> stream = context.request()
        ? ISCreateReadStreamHTTPRequest(*this, context.sendType(), context.url(), context.request(),
              context.bytesSent(), context.authenticationContainer(), context.userInfo(), &retry)
        : nullptr;
    if (!stream) {
        postNotificationOnMainThreadWithUserInfo(failure, messengerErrorUserInfo());
        return;
    }
    // Set before the stream opens, so the flag is in place when the first stream event is handled.
    retry->setBlockAuthenticationRetry(blockAuthenticationRetry);
    if (!stream->open()) {
        ISNewMessengerHTTPCallbackCleanup(stream.get(), *retry);
        postNotificationOnMainThreadWithUserInfo(failure, messengerErrorUserInfo());
        return;
    }
    // A new thread has to run its loop here for the stream to make progress. With false, the
    // caller must have a loop running on this thread already.
    if (runRunLoop)
        ISRunAndPollRunLoopInWorkerThread(*this);
}
