// The messenger's worker threads: streams and uploads, stream events, the
// response and error paths, the upload poller and the worker loop (see
// detail/MessengerWorker.hpp).

#include "pressmark/http/detail/MessengerWorker.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/additions/PressmarkSettings.hpp"
#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"
#include "pressmark/http/PSDAVRequest.hpp"
#include "pressmark/http/detail/HTTPSupport.hpp"

#include "fnd/Date.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/Thread.hpp"
#include "fnd/Timer.hpp"
#include "fnd/URL.hpp"

#include <algorithm>
#include <charconv>

using namespace fnd;

namespace pmhttp::detail {

namespace {
// Turns stream events and upload polls into a reported outcome. ISRunAndPollRunLoopInWorkerThread
// drives the thread's run loop: a data request advances through ISNewMessengerHTTPCallback, called
// by its stream, while an upload context stored in the thread dictionary is polled. Both paths
// meet in messengerRespondWithStatus or the error handler, which notify the main thread and then
// clean up. The loop ends on a completion flag in the thread dictionary, and the thread-local
// transaction lists the stream contexts still open, so these functions have to run on the worker
// that owns the transaction.
thread_local MessengerTransaction* tlsMessengerTransaction = nullptr;
} // namespace

// Null on a thread that has set no transaction; the callers in this file test for that before use.
MessengerTransaction* currentMessengerTransaction()
{
    return tlsMessengerTransaction;
}

// Stores a bare pointer and takes no ownership: the transaction has to outlive its use on this
// thread.
void setCurrentMessengerTransaction(MessengerTransaction* transaction)
{
    tlsMessengerTransaction = transaction;
}

// Writes to the calling thread's dictionary, so it has to run on the worker whose loop is to end;
// a call from another thread would leave that worker looping.
void markTransactionComplete()
{
    Thread::current().threadDictionary().setObject("YES", kTransactionIsCompleteKey);
}

bool transactionIsComplete()
{
    // Only the string "YES" counts. A missing key or a value of another type reads as not
    // complete.
    Value flag = Thread::current().threadDictionary().objectForKey(kTransactionIsCompleteKey);
    return flag.isString() && flag.asString() == "YES";
}

} // namespace pmhttp::detail

namespace {

constexpr unsigned kMessengerStreamEvents = unsigned(net::StreamEvent::OpenCompleted)
    | unsigned(net::StreamEvent::HasBytesAvailable) | unsigned(net::StreamEvent::ErrorOccurred)
    | unsigned(net::StreamEvent::EndEncountered);
constexpr size_t kMessengerReadBlockBytes = 16384;
// Longest wait of one pass for a data request, and so roughly the delay before a cancel request is
// noticed while the stream is silent.
constexpr double kMessengerIdleSliceSeconds = 5.0;
constexpr double kMessengerUploadPollSeconds = 1.0 / 12.0;
constexpr double kMessengerActivityIntervalSeconds = 30.0;

bool messengerBeginsWith(const String& text, std::string_view prefix)
{
    // Case matters. A text shorter than the prefix does not match, because substr shortens the
    // count instead of failing.
    return text.utf8().substr(0, prefix.size()) == prefix;
}

// A non-negative decimal length; 0 for anything else.
uint64_t messengerLengthHeaderValue(const std::optional<String>& text)
{
    if (!text)
        return 0;
    // from_chars skips no white space, so the header value is trimmed first.
    String trimmed = ISNSStringExtensions::stringByRemovingLeadingAndTrailingWhitespace(*text);
    std::string_view digits = trimmed.utf8();
    uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text has to be digits: "1024" gives 1024, while "-5", "12a", an empty text and a
    // number too large for 64 bits all give 0.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return 0;
    return value;
}

// The flag is set here by hand because posting marks the transaction complete just for the data
// and file notifications. Without it the worker would go on after the cancellation was reported.
void messengerPostCancelled(ISNewMessenger& messenger)
{
    messenger.postNotificationOnMainThreadWithUserInfo(ISResponseForCancelledTransactionWasReceivedNotification, nullptr);
    pmhttp::detail::markTransactionComplete();
}

// The outcome of a transaction whose status is known.
void messengerRespondWithStatus(net::HTTPReadStream* stream, ISNewMessengerContext& context, int status,
    const Ref<net::HTTPURLResponse>& header)
{
    Ref<ISNewMessenger> messenger = context.messenger();
    if (status == 401) {
        std::optional<String> challenge = header ? header->valueForHTTPHeaderField("WWW-Authenticate") : std::nullopt;
        const Ref<ISHTTPAuthenticationContainer>& container = context.authenticationContainer();
        std::optional<String> method = context.requestMethod();
        // An upload has neither request message nor method, so its 401 goes straight to the error
        // report, as does a second 401 after an answered challenge.
        if (!context.blockAuthenticationRetry() && challenge && container && method && context.request()) {
            String escaped = pmhttp::detail::escapedURLString(context.url());
            Ref<URL> target = URL::URLWithString(escaped);
            std::optional<String> authorization;
            // The order matters: the target is checked before the container sees the challenge,
            // and a header value is built only once the container has accepted it. If one step
            // fails, authorization stays empty and the 401 is reported as an error.
            if (target && pmhttp::detail::mayCarryCredentials(*target)
                && container->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(*challenge))
                authorization = container->httpAuthorizationHeaderValueForURL(escaped, *method);
            if (authorization) {
                // The header goes into the message the context keeps, which is the one sent again.
                // The first argument, true, stops a rejected answer from being tried over and
                // over; the second, false, is there because this thread's run loop is already
                // running beneath this call and can serve the new stream. The first 401 posts
                // nothing, since the retry brings the outcome.
                context.request()->setHeaderFieldValue("Authorization", *authorization);
                messenger->workerRetrySendWithContext(context, true, false);
                ISNewMessengerHTTPCallbackCleanup(stream, context);
                return;
            }
        }
        ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(stream, context, 401);
        return;
    }
    // A 204 passes, while a 304 is an error. So is status 0, which the error handler reports
    // without a "StatusCode".
    if (status < 200 || status > 299) {
        ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(stream, context, status);
        return;
    }
    if (context.sendType() == kISSendTypeData) {
        Ref<Dictionary> info = Dictionary::createMutable();
        info->setObject(String(ISUserInfoSuccessStatusValue), "Status");
        info->setObject(Ref<ISNewMessengerContext>::retain(&context), "MessengerContext");
        // The body is moved out of the context into the dictionary, not shared with it. An empty
        // body leaves the key out altogether.
        if (context.hasResponseBody())
            info->setObject(context.takeResponseBody(), "ResponseData");
        std::optional<String> compressed
            = header ? header->valueForHTTPHeaderField("x-rezirazuvav-compressed-response") : std::nullopt;
        info->setObject(compressed && ISNSStringExtensions::boolValue(*compressed) ? "YES" : "NO", "CompressedResponse");
        uint64_t length = messengerLengthHeaderValue(
            header ? header->valueForHTTPHeaderField("x-rezirazuvav-uncompressed-data-length") : std::nullopt);
        info->setObject(Value(length), "UncompressedDataLength");
        messenger->notifyMainThreadUsingContext(context, info);
    } else if (context.sendType() == kISSendTypeFile) {
        // The poller reports progress in steps, so the last bytes may not have been reported yet;
        // the chunk notification brings observers to the final total. It has to come before the
        // file notification, which marks the transaction complete. Both carry the same dictionary,
        // and the count is read before the clean-up finishes the upload.
        int64_t sent = context.davRequest() ? context.davRequest()->bytesTransferred() : 0;
        Ref<Dictionary> info = Dictionary::create(
            { { "Status", String(ISUserInfoSuccessStatusValue) }, { "BytesSent", Value(sent) } });
        messenger->postNotificationOnMainThreadWithUserInfo(ISSendChunkNotification, info);
        messenger->postNotificationOnMainThreadWithUserInfo(ISSendFileNotification, info);
    }
    ISNewMessengerHTTPCallbackCleanup(stream, context);
}

} // namespace

void ISUpdateSystemActivity() { }

// Prepares a stream and its context but does not open the stream; that is left to the caller. When
// the message is null or no stream can be made, the result is null and outContext stays untouched.
Ref<net::HTTPReadStream> ISCreateReadStreamHTTPRequest(ISNewMessenger& messenger, int32_t sendType, const String& url,
    Ref<net::HTTPMessage> message, uint64_t bytesSent, Ref<ISHTTPAuthenticationContainer> container,
    Ref<Dictionary> userInfo, Ref<ISNewMessengerContext>* outContext)
{
    if (!message)
        return nullptr;
    Ref<net::HTTPReadStream> stream = net::HTTPReadStream::create(*message);
    if (!stream)
        return nullptr;
    Ref<ISNewMessengerContext> context = ISNewMessengerContext::create();
    context->setMessenger(Ref<ISNewMessenger>::retain(&messenger));
    context->setSendType(sendType);
    context->setUrl(url);
    context->setRequest(std::move(message));
    context->setBytesSent(bytesSent);
    context->setAuthenticationContainer(std::move(container));
    context->setUserInfo(std::move(userInfo));
    // The prefix "http" also matches an https URL, so for such a URL either setting is enough to
    // apply the proxies. The dictionary handed over is the same in both cases.
    if ((messengerBeginsWith(url, "http") && ISNewMessenger::usesProxy())
        || (messengerBeginsWith(url, "https") && ISNewMessenger::usesSecureProxy()))
        stream->setProxySettings(ISNewMessenger::proxiesDictionary());
    // The context owns the stream and closes it (dropping this client) before it goes.
    ISNewMessengerContext* owner = context.get();
    // A retained context in the capture would form a cycle of context, stream and client that
    // keeps itself alive. The reference taken inside the call is needed because handling the event
    // can clean up and drop the transaction's own reference while the context is still in use.
    stream->setClient(kMessengerStreamEvents, [owner](net::HTTPReadStream& source, net::StreamEvent event) {
        Ref<ISNewMessengerContext> keep = Ref<ISNewMessengerContext>::retain(owner);
        ISNewMessengerHTTPCallback(source, event, *keep);
    });
    context->setReadStream(stream);
    // This reference keeps the context alive while the stream works. Without it, and with no
    // outContext, the context would go when this function returns and its destructor would close
    // the stream.
    if (pmhttp::detail::MessengerTransaction* transaction = pmhttp::detail::currentMessengerTransaction())
        transaction->openContexts.push_back(context);
    if (outContext)
        *outContext = context;
    return stream;
}

// Splits the URL into an origin and a path for the upload; a user name, query or fragment in the
// URL is not passed on. The new context is not registered with the thread here: the worker loop
// polls just the context stored under kTransactionContextKey, so the caller has to put it there.
Ref<ISNewMessengerContext> ISCreatePutFileBrennetRequestWithUsernameAndPassword(ISNewMessenger& messenger,
    const String& url, const String& path, const String& username, const String& password, Ref<Dictionary> userInfo)
{
    String host;
    String remotePath;
    if (Ref<URL> target = URL::URLWithString(pmhttp::detail::escapedURLString(url))) {
        std::optional<String> scheme = target->scheme();
        std::optional<String> name = target->host();
        if (scheme && name) {
            std::string text = std::string(scheme->utf8()) + "://";
            bool literal6 = name->utf8().find(':') != std::string_view::npos;
            text += literal6 ? "[" + std::string(name->utf8()) + "]" : std::string(name->utf8());
            if (target->port())
                text += ":" + std::to_string(*target->port());
            host = String(text);
            remotePath = target->path();
        }
    }
    // Without a host the upload fails at once, and the poller reports it.
    Ref<PSDAVRequest> upload = PSDAVRequest::initWithHost(host, username, password);
    upload->putFile(host.isEmpty() ? String() : path, remotePath);
    Ref<ISNewMessengerContext> context = ISNewMessengerContext::create();
    context->setMessenger(Ref<ISNewMessenger>::retain(&messenger));
    context->setSendType(kISSendTypeFile);
    context->setUrl(url);
    context->setDavRequest(upload);
    context->setUserInfo(std::move(userInfo));
    return context;
}

void ISNewMessengerHTTPCallback(net::HTTPReadStream& stream, net::StreamEvent event, ISNewMessengerContext& context)
{
    Ref<ISNewMessenger> messenger = context.messenger();
    // The cancel request is taken before the event is looked at, so even a response that has just
    // ended is reported as cancelled. The flag on the context is tested separately because it may
    // have been set earlier. The stream is closed before posting, which waits for the main thread.
    messenger->processContextOperationBusOnContext(context);
    if (context.shouldCancel()) {
        ISNewMessengerHTTPCallbackCleanup(&stream, context);
        messengerPostCancelled(*messenger);
        return;
    }
    switch (event) {
    case net::StreamEvent::OpenCompleted:
        break;
    case net::StreamEvent::ErrorOccurred:
        ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurred(&stream, context);
        break;
    case net::StreamEvent::HasBytesAvailable:
    case net::StreamEvent::EndEncountered:
        // Every method: a response that ends is reported, with or without a body.
        ISNewMessengerHTTPCallbackHandleCFStreamEventHasBytesAvailable(&stream, context);
        break;
    }
}

void ISNewMessengerHTTPCallbackHandleCFStreamEventHasBytesAvailable(net::HTTPReadStream* stream,
    ISNewMessengerContext& context)
{
    if (!stream) {
        // A polled upload: its request has read the answer already.
        const Ref<PSDAVRequest>& upload = context.davRequest();
        // No header is passed on, so a 401 has no challenge to answer here.
        messengerRespondWithStatus(nullptr, context, upload ? upload->httpStatusCode() : 0, nullptr);
        return;
    }
    uint64_t limit = pressmark::settings().maximumDecompressedLength;
    char block[kMessengerReadBlockBytes];
    long n;
    while ((n = stream->read(block, sizeof block)) > 0) {
        Data& body = context.responseBody();
        // The test comes before the append, so the kept body never exceeds the limit, though it
        // may reach it exactly. With a limit of 40000, two full blocks make 32768 and are kept; a
        // third would make 49152 and ends the transaction. The report then has "Status" "ERROR"
        // even when its "StatusCode" is 200.
        if (body.length() + uint64_t(n) > limit) {
            // Far more than any answer of the print service: refused, not kept.
            const Ref<net::HTTPURLResponse>& header = stream->responseHeader();
            ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(
                stream, context, header ? header->statusCode() : 0);
            return;
        }
        body.appendBytes(block, size_t(n));
    }
    if (n < 0)
        return; // the error event follows
    // The end may already show during a bytes-available event. The answer is then reported at
    // once, and the clean-up closes the stream and drops its client, so a later end event cannot
    // report it a second time.
    if (stream->status() != net::StreamStatus::AtEnd)
        return; // more of the body is on its way
    Ref<net::HTTPURLResponse> header = stream->responseHeader();
    if (!header) {
        ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(stream, context, 0);
        return;
    }
    messengerRespondWithStatus(stream, context, header->statusCode(), header);
}

// Passes 0 even if a response header had arrived, so a broken connection is reported without a
// "StatusCode".
void ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurred(net::HTTPReadStream* stream,
    ISNewMessengerContext& context)
{
    ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(stream, context, 0);
}

void ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(net::HTTPReadStream* stream,
    ISNewMessengerContext& context, int statusCode)
{
    Ref<Dictionary> info = Dictionary::createMutable();
    info->setObject(String(ISUserInfoErrorStatusValue), "Status");
    // The context goes along so that an observer can hand it to retryChunkWithContext. The
    // clean-up below takes away its stream but leaves the URL, message and credentials a retry
    // needs.
    info->setObject(Ref<ISNewMessengerContext>::retain(&context), "MessengerContext");
    if (context.allowsRetryFromError())
        info->setObject("YES", "Retry");
    if (statusCode > 0)
        info->setObject(Value(statusCode), "StatusCode");
    Ref<ISNewMessenger> messenger = context.messenger();
    messenger->notifyMainThreadUsingContext(context, info);
    ISNewMessengerHTTPCallbackCleanup(stream, context);
}

void ISNewMessengerHTTPCallbackCleanup(net::HTTPReadStream* stream, ISNewMessengerContext& context)
{
    // The transaction's list and the thread dictionary may hold the last references. Without this
    // one the context could be destroyed halfway, while its address is still being compared below.
    Ref<ISNewMessengerContext> keep = Ref<ISNewMessengerContext>::retain(&context);
    if (stream)
        stream->close();
    if (context.readStream()) {
        context.readStream()->close();
        context.setReadStream(nullptr);
    }
    if (context.sendType() == kISSendTypeFile && context.davRequest())
        context.davRequest()->finishLoad();
    Dictionary& threadState = Thread::current().threadDictionary();
    // The key is removed only if it still names this context; another context stored there in the
    // meantime has to stay, or the loop would stop polling it.
    if (threadState.objectForKey(pmhttp::detail::kTransactionContextKey).objectPointer() == &context)
        threadState.removeObjectForKey(pmhttp::detail::kTransactionContextKey);
    if (pmhttp::detail::MessengerTransaction* transaction = pmhttp::detail::currentMessengerTransaction())
        std::erase_if(transaction->openContexts,
            [&](const Ref<ISNewMessengerContext>& open) { return open.get() == &context; });
}

namespace {

// One poll of a stored upload; its notifications end the transaction.
void messengerPollUpload(ISNewMessenger& messenger, ISNewMessengerContext& context)
{
    Ref<PSDAVRequest> upload = context.davRequest();
    if (!upload) {
        ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(nullptr, context, 0);
        return;
    }
    // The state is read only once the upload has finished. Done means that an answer came, not
    // that it was good: the HTTP status still decides, so Done with 201 reports "OK" and Done with
    // 507 reports an error.
    if (upload->isFinished()) {
        switch (upload->transactionState()) {
        case kPSDAVTransactionStateDone:
            ISNewMessengerHTTPCallbackHandleCFStreamEventHasBytesAvailable(nullptr, context);
            break;
        case kPSDAVTransactionStateFailed:
            ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(nullptr, context,
                upload->httpStatusCode());
            break;
        default: // authentication cancelled, or ended without a state
            ISNewMessengerHTTPCallbackHandleCFStreamEventErrorOccurredWithStatusCode(nullptr, context, 0);
            break;
        }
        return;
    }
    Dictionary& threadState = Thread::current().threadDictionary();
    int64_t written = upload->bytesTransferred();
    int64_t last = threadState.objectForKey(pmhttp::detail::kLastChunkByteTotalKey).integerValue();
    // A chunk size of 0 is raised to 1, which avoids a division by zero below.
    uint64_t chunk = std::max<uint64_t>(1, messenger.fileChunkSizeInBytes());
    // Growth since the previous poll has to reach a full chunk. With chunks of 32768, a step of
    // 20000 posts nothing, and a step of 70000 holds two chunks but posts one notification with
    // the new total. The first test keeps the unsigned difference from wrapping if the total went
    // down.
    if (written > last && uint64_t(written - last) / chunk >= 1)
        messenger.postNotificationOnMainThreadWithUserInfo(ISSendChunkNotification,
            Dictionary::create({ { "Status", String(ISUserInfoSuccessStatusValue) }, { "BytesSent", Value(written) } }));
    threadState.setObject(Value(written), pmhttp::detail::kLastChunkByteTotalKey);
}

} // namespace

void ISRunAndPollRunLoopInWorkerThread(ISNewMessenger& messenger)
{
    RunLoop& loop = RunLoop::current();
    Ref<Timer> activity = Timer::timerWithTimeInterval(kMessengerActivityIntervalSeconds, true,
        [](Timer&) { ISUpdateSystemActivity(); });
    loop.addTimer(activity, RunLoopMode::commonModes());
    ISUpdateSystemActivity();
    Dictionary& threadState = Thread::current().threadDictionary();
    while (!pmhttp::detail::transactionIsComplete()) {
        // Looked up anew on each pass, since a clean-up may remove the entry or another context
        // may replace it. The reference keeps the upload alive through the poll, even when that
        // poll cleans it up.
        Ref<ISNewMessengerContext> upload
            = threadState.objectForKey(pmhttp::detail::kTransactionContextKey).as<ISNewMessengerContext>();
        if (!upload) {
            loop.runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(kMessengerIdleSliceSeconds));
            if (pmhttp::detail::transactionIsComplete())
                break;
            // Ends the loop when the last context was cleaned up but the flag was not set;
            // otherwise the thread would wait in five-second slices for ever.
            pmhttp::detail::MessengerTransaction* transaction = pmhttp::detail::currentMessengerTransaction();
            if (!transaction || transaction->openContexts.empty()) {
                // Nothing is left to wait for (every path has reported).
                if (!threadState.containsKey(pmhttp::detail::kTransactionContextKey))
                    pmhttp::detail::markTransactionComplete();
                continue;
            }
            // A cancel request that came while the server was silent.
            Ref<ISNewMessengerContext> open = transaction->openContexts.front();
            // The stream's callback makes the same check, but only when an event arrives. The
            // clean-up takes the context off the list, which is why a reference of its own is held
            // here.
            if (messenger.processContextOperationBusOnContext(*open)) {
                ISNewMessengerHTTPCallbackCleanup(open->readStream().get(), *open);
                messengerPostCancelled(messenger);
            }
            continue;
        }
        // Polled 12 times a second, whatever the stream does in between.
        loop.runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(kMessengerUploadPollSeconds), false);
        messengerPollUpload(messenger, *upload);
        // Checked before the cancel request is taken: an upload whose outcome was just posted, or
        // that is no longer the stored one, must not be reported as cancelled as well.
        if (pmhttp::detail::transactionIsComplete()
            || threadState.objectForKey(pmhttp::detail::kTransactionContextKey).objectPointer() != upload.get())
            continue;
        if (messenger.processContextOperationBusOnContext(*upload)) {
            // The transfer is aborted first, while the upload is still loading; the clean-up then
            // finishes it and removes the context from the thread dictionary, and posting sets the
            // flag that ends the loop.
            if (upload->davRequest())
                upload->davRequest()->abort();
            ISNewMessengerHTTPCallbackCleanup(nullptr, *upload);
            messengerPostCancelled(messenger);
        }
    }
    // The timer repeats, so it would stay on this thread's run loop after the function returns
    // unless it is invalidated.
    activity->invalidate();
}
