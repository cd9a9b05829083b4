// WebDAV PUT of one file over the HTTP read stream (see PSDAVRequest.hpp).

#include "pressmark/http/PSDAVRequest.hpp"

#include "pressmark/additions/ISStringExtensions.hpp"
#include "pressmark/http/ISHTTPAuthenticationContainer.hpp"
#include "pressmark/http/detail/HTTPSupport.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "net/URLAuthentication.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fnd;

// Uploads one local file by HTTP PUT, either event-driven on a read stream or blocking through a
// URL connection. putFile builds the message and opens the stream; stream events then move the
// state from 0 through receiving to done or failed, with one detour that reopens the stream after
// a 401. Both paths share the response, body buffer, state and finished flag, so one object
// carries one transfer at a time. A poller waits on the finished flag, and so does the blocking
// path's own loop.
FND_DEFINE_CLASS(PSDAVRequest)

namespace {

constexpr unsigned kDAVStreamEvents = unsigned(net::StreamEvent::OpenCompleted)
    | unsigned(net::StreamEvent::HasBytesAvailable) | unsigned(net::StreamEvent::ErrorOccurred)
    | unsigned(net::StreamEvent::EndEncountered);

// The size of a regular file that this process can open for reading.
std::optional<int64_t> davReadableFileSize(const String& path)
{
    if (path.isEmpty())
        return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, so the size belongs to the very file that opened. A
    // directory can also open read-only, and S_ISREG turns it away.
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        return std::nullopt;
    // An empty file gives 0, which is still a value: the callers test the optional, not the
    // number, so a zero-byte upload goes ahead.
    return int64_t(info.st_size);
}

} // namespace

void handleStreamEvent(net::HTTPReadStream&, net::StreamEvent event, void* info)
{
    static_cast<PSDAVRequest*>(info)->handleStreamEvent(event);
}

PSDAVRequest::PSDAVRequest(String host, String username, String password)
    : username_(std::move(username))
    , password_(std::move(password))
    , host_(std::move(host))
    , receivedData_(Data::createMutable())
{
}

PSDAVRequest::~PSDAVRequest()
{
    // The stream's client lambda holds a bare this, so the stream has to be closed before the
    // members go.
    cancelLoad();
}

Ref<PSDAVRequest> PSDAVRequest::initWithHost(const String& host, const String& username, const String& password)
{
    return Ref<PSDAVRequest>::adopt(new PSDAVRequest(host, username, password));
}

Ref<PSDAVRequest> PSDAVRequest::initWithHost(const String& host)
{
    return Ref<PSDAVRequest>::adopt(new PSDAVRequest(host, String(), String()));
}

String PSDAVRequest::url() const
{
    return pmhttp::detail::escapedURLString(ISNSStringExtensions::stringByAppendingURLPathComponent(host_, path_));
}

void PSDAVRequest::putFile(const String& localFilePath, const String& remotePath)
{
    // Closing the old stream first keeps its events from reaching the state set up below.
    finishLoad();
    request_ = nullptr;
    response_ = nullptr;
    isFinished_ = false;
    // Each putFile gets its own single retry; a flag left over from the last upload would make its
    // first 401 final.
    hasRetried_ = false;
    transactionState_ = 0;
    path_ = remotePath;
    localFilePath_ = localFilePath;

    Ref<URL> target = URL::URLWithString(url());
    std::optional<int64_t> length = davReadableFileSize(localFilePath);
    if (!target || !length) {
        // No URL, or a file that cannot be read: nothing is sent.
        failLoad();
        return;
    }
    request_ = net::HTTPMessage::createRequest("PUT", target);
    if (!request_) {
        failLoad();
        return;
    }
    request_->setBodyFile(localFilePath);
    request_->setHeaderFieldValue("Content-Type", "application/octet-stream");
    request_->setHeaderFieldValue("Content-Length", String::format("%lld", (long long)*length));
    // Basic before any challenge, only where credentials may travel.
    if (!username_.isEmpty() && pmhttp::detail::mayCarryCredentials(*target))
        request_->addBasicAuthentication(username_, password_);
    if (!openStream())
        failLoad();
}

bool PSDAVRequest::openStream()
{
    readStream_ = net::HTTPReadStream::create(*request_);
    if (!readStream_)
        return false;
    haveExaminedHeaders_ = false;
    readStream_->setShouldAutoredirect(true);
    // The stream is closed (and its client dropped) before this request goes away.
    readStream_->setClient(kDAVStreamEvents,
        [this](net::HTTPReadStream& stream, net::StreamEvent event) { ::handleStreamEvent(stream, event, this); });
    return readStream_->open();
}

void PSDAVRequest::failLoad()
{
    // response_ is left alone, so httpStatusCode() still reports the status of a load that failed
    // after its headers were examined, although the stream and body are dropped.
    transactionState_ = kPSDAVTransactionStateFailed;
    isFinished_ = true;
    cancelLoad();
}

void PSDAVRequest::appendBody(const void* bytes, size_t length)
{
    if (!receivedData_)
        receivedData_ = Data::createMutable();
    // The inner min keeps the subtraction from wrapping around when setReceivedData supplied a
    // buffer already over the limit. With 1,048,000 bytes held, room is 576, so a 4096-byte chunk
    // adds 576 and later chunks add none; the surplus is dropped without an error.
    size_t room = kMaxResponseBodyBytes - std::min(kMaxResponseBodyBytes, receivedData_->length());
    receivedData_->appendBytes(bytes, std::min(room, length));
}

void PSDAVRequest::handleStreamEvent(net::StreamEvent event)
{
    Ref<PSDAVRequest> self = Ref<PSDAVRequest>::retain(this); // a handler may drop the last outside reference
    // failLoad and the retry both let go of readStream_, so this reference keeps the stream alive
    // until its own callback returns.
    Ref<net::HTTPReadStream> stream = readStream_;
    if (!stream)
        return;
    switch (event) {
    case net::StreamEvent::OpenCompleted:
        receivedData_ = Data::createMutable();
        transactionState_ = kPSDAVTransactionStateReceiving;
        break;
    case net::StreamEvent::HasBytesAvailable:
    case net::StreamEvent::EndEncountered:
        // Headers are examined once, on whichever event first shows them. A response with no body
        // may bring only the end event, hence both cases share this check.
        if (!haveExaminedHeaders_ && stream->responseHeader()) {
            haveExaminedHeaders_ = true;
            response_ = stream->responseHeader();
            if (isAuthorizationFailure()) {
                retryAfterAuthorizationFailure();
                return;
            }
        }
        if (event == net::StreamEvent::HasBytesAvailable) {
            // Take every byte there is, 4096 at a time: the end is only
            // reported once the body has been read.
            char buffer[4096];
            long n;
            while ((n = stream->read(buffer, sizeof buffer)) > 0)
                appendBody(buffer, size_t(n));
            break;
        }
        if (!haveExaminedHeaders_) {
            // Ended without any response header: the load failed.
            failLoad();
            break;
        }
        transactionState_ = kPSDAVTransactionStateDone;
        isFinished_ = true;
        break;
    case net::StreamEvent::ErrorOccurred:
        failLoad();
        break;
    }
}

bool PSDAVRequest::isAuthorizationFailure() const
{
    return readStream_ && readStream_->responseHeader() && readStream_->responseHeader()->statusCode() == 401;
}

void PSDAVRequest::retryAfterAuthorizationFailure()
{
    std::optional<String> challenge = readStream_ && readStream_->responseHeader()
        ? readStream_->responseHeader()->valueForHTTPHeaderField("WWW-Authenticate")
        : std::nullopt;
    std::optional<String> authorization;
    const Ref<URL>& target = request_ ? request_->request().URL() : Ref<URL>();
    // An answer is built only for a first 401 that carries a challenge, with a user name set and a
    // target that may carry credentials; otherwise authorization stays empty and the load fails
    // below.
    if (!hasRetried_ && challenge && target && !username_.isEmpty() && pmhttp::detail::mayCarryCredentials(*target)) {
        Ref<ISHTTPAuthenticationContainer> container = ISHTTPAuthenticationContainer::initWithUsername(username_, password_);
        if (container->handleAuthenticationChallengeResponseWithAuthenticationHeaderValue(*challenge))
            authorization = container->httpAuthorizationHeaderValueForURL(target->absoluteString(), "PUT");
    }
    if (!authorization) {
        failLoad(); // the 401 stays as the status
        return;
    }
    hasRetried_ = true;
    // Only the stream is given up. request_ survives, so the second attempt sends the same message
    // with its Authorization field set to the answer.
    finishLoad();
    request_->setHeaderFieldValue("Authorization", *authorization);
    if (!openStream())
        failLoad();
}

int PSDAVRequest::httpStatusCode() const noexcept
{
    return response_ ? response_->statusCode() : 0;
}

int64_t PSDAVRequest::bytesTransferred() const noexcept
{
    // Counts the current stream alone: a retry starts over with its new stream, and after a
    // failure, which releases the stream, this reads 0.
    return readStream_ ? readStream_->requestBytesWritten() : 0;
}

void PSDAVRequest::finishLoad()
{
    if (readStream_) {
        readStream_->close();
        readStream_ = nullptr;
    }
    haveExaminedHeaders_ = false;
}

void PSDAVRequest::cancelLoad()
{
    finishLoad();
    receivedData_ = nullptr;
}

// The synchronous path.

int PSDAVRequest::synchronousPutFile(const String& localFilePath, const String& remotePath)
{
    path_ = remotePath;
    localFilePath_ = localFilePath;
    response_ = nullptr;
    isFinished_ = false;
    transactionState_ = 0;
    Ref<URL> target = URL::URLWithString(url());
    if (!target || !davReadableFileSize(localFilePath)) {
        transactionState_ = kPSDAVTransactionStateFailed;
        isFinished_ = true;
        return 0;
    }
    Ref<net::URLRequest> request = net::URLRequest::create(target);
    request->setHTTPMethod("PUT");
    request->setHTTPBodyFile(localFilePath);
    request->setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
    Ref<net::URLConnection> connection = net::URLConnection::create(*request, this);
    // The delegate callbacks run from this run loop and set isFinished_, which ends the wait. The
    // one-second limit makes each slice return so that the flag is tested again; it is no timeout
    // for the transfer.
    while (!isFinished_)
        RunLoop::current().runMode(RunLoopMode::defaultMode(), Date::dateWithTimeIntervalSinceNow(1.0));
    isFinished_ = false;
    return httpStatusCode();
}

Ref<net::URLRequest> PSDAVRequest::willSendRequest(net::URLConnection&, Ref<net::URLRequest> request,
    const Ref<net::URLResponse>&)
{
    return request;
}

void PSDAVRequest::didReceiveAuthenticationChallenge(net::URLConnection& connection,
    net::URLAuthenticationChallenge& challenge)
{
    // The account is offered once: a counted failure means an earlier attempt was refused, and
    // without a user name there is nothing to offer.
    if (challenge.previousFailureCount() > 0 || username_.isEmpty())
        return connection.cancelAuthenticationChallenge(challenge);
    // Kept for this request only.
    connection.useCredential(net::URLCredential::create(username_, password_), challenge);
}

void PSDAVRequest::didReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& response)
{
    receivedData_ = Data::createMutable();
    response_ = dynamicRefCast<net::HTTPURLResponse>(response);
    transactionState_ = kPSDAVTransactionStateReceiving;
}

void PSDAVRequest::didReceiveData(net::URLConnection&, const Data& data)
{
    appendBody(data.bytes(), data.length());
}

void PSDAVRequest::didFinishLoading(net::URLConnection&)
{
    transactionState_ = kPSDAVTransactionStateDone;
    isFinished_ = true;
}

void PSDAVRequest::didFailWithError(net::URLConnection&, const Ref<Error>& error)
{
    // Only code -1012 maps to the cancelled state; another code, or no error object at all, counts
    // as failed.
    transactionState_ = error && error->code() == -1012 ? kPSDAVTransactionStateAuthenticationCancelled
                                                         : kPSDAVTransactionStateFailed;
    isFinished_ = true;
}
