// The stream form of HTTP over a connection.

#include "net/HTTPStream.hpp"

#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"
#include "net/URLConnection.hpp"
#include "net/detail/NetText.hpp"

#include <cstring>

// Presents a URLConnection as a stream the client reads from. A message holds the request, the
// stream clones it, and open() starts a connection whose delegate, the bridge, fills a buffer that
// read() drains. Events go through deliver(), which drops those outside the client's mask. The
// client should be set before open(), because OpenCompleted is delivered during that call. The end
// is reported only when loading has finished and the buffer is empty, by the bridge or by read(),
// whichever sees this first.
FND_DEFINE_CLASS_NAMED(net::HTTPMessage, "CFHTTPMessage", nullptr)
FND_DEFINE_CLASS_NAMED(net::HTTPReadStream, "CFReadStream", nullptr)

namespace net {

fnd::Ref<HTTPMessage> HTTPMessage::createRequest(const fnd::String& method, fnd::Ref<fnd::URL> url)
{
    if (!url || method.isEmpty())
        return nullptr;
    auto message = fnd::Ref<HTTPMessage>::adopt(new HTTPMessage);
    message->request_ = URLRequest::create(std::move(url));
    message->request_->setHTTPMethod(method);
    return message;
}

bool HTTPMessage::addBasicAuthentication(const fnd::String& user, const fnd::String& password)
{
    if (user.isEmpty())
        return false;
    std::string pair = std::string(user.utf8()) + ":" + std::string(password.utf8());
    request_->headers().set("Authorization", fnd::String("Basic " + detail::base64Encode(pair)));
    return true;
}

// The connection's delegate: fills the stream's buffer and raises its events.
struct HTTPReadStream::Bridge final : URLConnectionDelegate {
    HTTPReadStream* stream = nullptr; // not owned: the stream owns the bridge
    fnd::Ref<URLConnection> connection;

    fnd::Ref<URLRequest> willSendRequest(URLConnection&, fnd::Ref<URLRequest> request,
        const fnd::Ref<URLResponse>& redirectResponse) override
    {
        // Only redirects are subject to autoredirect_; a call without a redirect response passes
        // the request through.
        if (redirectResponse && !stream->autoredirect_)
            return nullptr;
        return request;
    }
    void didReceiveResponse(URLConnection&, const fnd::Ref<URLResponse>& response) override
    {
        stream->response_ = fnd::dynamicRefCast<HTTPURLResponse>(response);
        // A new response starts with an empty buffer, so unread bytes of an earlier one are not
        // mixed in; the offset must be reset along with it.
        stream->buffer_ = fnd::Data::createMutable();
        stream->readOffset_ = 0;
    }
    void didReceiveData(URLConnection&, const fnd::Data& data) override
    {
        stream->buffer_->appendData(data);
        stream->deliver(StreamEvent::HasBytesAvailable);
    }
    void didFinishLoading(URLConnection&) override
    {
        stream->ended_ = true;
        // If bytes are still unread, read() sees ended_ and reports the end after the last of
        // them.
        if (!stream->hasBytesAvailable()) {
            stream->status_ = StreamStatus::AtEnd;
            stream->deliver(StreamEvent::EndEncountered);
        }
    }
    void didFailWithError(URLConnection&, const fnd::Ref<fnd::Error>& error) override
    {
        stream->error_ = error;
        stream->status_ = StreamStatus::Error;
        stream->deliver(StreamEvent::ErrorOccurred);
    }
};

HTTPReadStream::HTTPReadStream(const HTTPMessage& message)
    : request_(message.request().clone()), bridge_(std::make_unique<Bridge>()), buffer_(fnd::Data::createMutable())
{
    bridge_->stream = this;
}

HTTPReadStream::~HTTPReadStream()
{
    // close() asserts the owner, so the last reference has to be released there too.
    close();
}

fnd::Ref<HTTPReadStream> HTTPReadStream::create(const HTTPMessage& message)
{
    return fnd::Ref<HTTPReadStream>::adopt(new HTTPReadStream(message));
}

void HTTPReadStream::setClient(unsigned events, Client client)
{
    owner_.assertOwner("HTTPReadStream");
    events_ = events;
    client_ = std::move(client);
}

void HTTPReadStream::setProxySettings(fnd::Ref<fnd::Dictionary> proxy)
{
    owner_.assertOwner("HTTPReadStream");
    request_->setProxySettings(std::move(proxy));
}

bool HTTPReadStream::open()
{
    owner_.assertOwner("HTTPReadStream");
    if (status_ != StreamStatus::NotOpen)
        return false;
    // The status changes before the client is called, so an open() from inside the callback is
    // refused.
    status_ = StreamStatus::Open;
    bridge_->connection = URLConnection::create(*request_, bridge_.get());
    deliver(StreamEvent::OpenCompleted);
    return true;
}

void HTTPReadStream::close()
{
    owner_.assertOwner("HTTPReadStream");
    if (bridge_ && bridge_->connection) {
        bridge_->connection->cancel();
        bridge_->connection = nullptr;
    }
    // Dropping the client also silences an end event that read() has already queued, since
    // deliver() then finds nobody to call.
    client_ = nullptr;
    if (status_ != StreamStatus::NotOpen)
        status_ = StreamStatus::Closed;
}

bool HTTPReadStream::hasBytesAvailable() const noexcept
{
    return buffer_ && readOffset_ < buffer_->length();
}

// Returns -1 after an error, even with bytes still buffered. 0 means that nothing is buffered now,
// not that the stream has ended; the status tells the two apart.
long HTTPReadStream::read(void* buffer, size_t capacity)
{
    owner_.assertOwner("HTTPReadStream");
    if (status_ == StreamStatus::Error)
        return -1;
    if (!hasBytesAvailable())
        return 0;
    size_t n = std::min(capacity, buffer_->length() - readOffset_);
    std::memcpy(buffer, buffer_->bytes() + readOffset_, n);
    readOffset_ += n;
    // A drained buffer is replaced, so memory does not grow with the whole response. With 100
    // bytes buffered and a capacity of 60, the first read takes 60, the second takes 40 and gets
    // here.
    if (readOffset_ == buffer_->length()) {
        buffer_ = fnd::Data::createMutable();
        readOffset_ = 0;
        if (ended_ && status_ != StreamStatus::AtEnd) {
            status_ = StreamStatus::AtEnd;
            // The end is reported once the reader has taken every byte.
            fnd::Ref<HTTPReadStream> self = fnd::Ref<HTTPReadStream>::retain(this);
            // The event is queued so that the client is not called again from inside its own
            // read(); the captured reference keeps the stream alive until then.
            fnd::RunLoop::current().perform([self] { self->deliver(StreamEvent::EndEncountered); });
        }
    }
    return long(n);
}

// Gives 0 before open() and again after close(), which lets go of the connection.
int64_t HTTPReadStream::requestBytesWritten() const noexcept
{
    return bridge_ && bridge_->connection ? bridge_->connection->bytesWritten() : 0;
}

void HTTPReadStream::deliver(StreamEvent event)
{
    owner_.assertOwner("HTTPReadStream");
    if (!client_ || !(events_ & unsigned(event)))
        return;
    // The client may release its last reference to the stream during the callback; this one keeps
    // the stream alive until the call returns.
    fnd::Ref<HTTPReadStream> self = fnd::Ref<HTTPReadStream>::retain(this);
    // The copy keeps the callable alive if the callback runs close() or setClient(), both of which
    // overwrite client_.
    Client client = client_;
    client(*this, event);
}

} // namespace net
