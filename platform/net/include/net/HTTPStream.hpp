#pragma once
// The stream form of HTTP (CFHTTPMessage and the HTTP read stream): a request
// message, and a read stream that sends it and delivers the answer's body
// with open, has-bytes, error and end events on a run loop. The response
// header is there once the first body event arrives (or at the end for an
// empty body). Redirects are followed only when switched on. A read stream
// does not answer authentication challenges: a 401 is the response; Basic
// credentials can be put on the message before any challenge (they are
// refused, with an error event, over plain http to a host that is not a
// loopback address).
// Ownership: a stream owns its message copy and its connection; the client
// callback holds what it captures until the stream is closed.
// Threads: confined to the thread that schedules and opens the stream (the
// first that uses it; checked in debug and sanitizer builds,
// fnd/OwnerThread.hpp); events arrive on that thread's run loop.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/OwnerThread.hpp"
#include "net/URLRequest.hpp"
#include "net/URLResponse.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace net {

/// An HTTP request message (CFHTTPMessageCreateRequest).
class HTTPMessage final : public fnd::Object {
    FND_CLASS(HTTPMessage, fnd::Object)
    /// Null when the URL is null or the method is empty.
    static fnd::Ref<HTTPMessage> createRequest(const fnd::String& method, fnd::Ref<fnd::URL> url);
    URLRequest& request() noexcept { return *request_; }
    const URLRequest& request() const noexcept { return *request_; }
    void setHeaderFieldValue(std::string_view name, const fnd::String& value) { request_->headers().set(name, value); }
    void setBody(fnd::Ref<fnd::Data> body) { request_->setHTTPBody(std::move(body)); }
    void setBodyFile(const fnd::String& path) { request_->setHTTPBodyFile(path); }
    /// CFHTTPMessageAddAuthentication with Basic before any challenge: sets
    /// "Authorization". False for an empty user name.
    bool addBasicAuthentication(const fnd::String& user, const fnd::String& password);

private:
    HTTPMessage() = default;
    fnd::Ref<URLRequest> request_;
};

/// CFStreamEventType values.
enum class StreamEvent : unsigned {
    OpenCompleted = 1,
    HasBytesAvailable = 2,
    ErrorOccurred = 8,
    EndEncountered = 16,
};

/// CFStreamStatus values.
enum class StreamStatus : int { NotOpen = 0, Opening = 1, Open = 2, Reading = 3, AtEnd = 5, Closed = 6, Error = 7 };

class HTTPReadStream final : public fnd::Object {
    FND_CLASS(HTTPReadStream, fnd::Object)
    /// CFReadStreamCreateForHTTPRequest (the message is copied).
    static fnd::Ref<HTTPReadStream> create(const HTTPMessage& message);

    using Client = std::function<void(HTTPReadStream&, StreamEvent)>;
    /// The events (a mask of StreamEvent bits) the client wants.
    void setClient(unsigned events, Client client);
    /// kCFStreamPropertyHTTPShouldAutoredirect (off by default).
    void setShouldAutoredirect(bool follow) { autoredirect_ = follow; }
    /// kCFStreamPropertyHTTPProxy: a dictionary of the systemProxySettings keys.
    void setProxySettings(fnd::Ref<fnd::Dictionary> proxy);
    /// The run loop is the current thread's; events run in the common modes.
    bool open();
    void close();

    /// Up to `capacity` body bytes; 0 at the end or when none are there yet,
    /// -1 after an error.
    long read(void* buffer, size_t capacity);
    bool hasBytesAvailable() const noexcept;
    StreamStatus status() const noexcept { return status_; }
    const fnd::Ref<fnd::Error>& error() const noexcept { return error_; }
    /// kCFStreamPropertyHTTPResponseHeader: null until the header arrived.
    const fnd::Ref<HTTPURLResponse>& responseHeader() const noexcept { return response_; }
    /// kCFStreamPropertyHTTPRequestBytesWrittenCount.
    int64_t requestBytesWritten() const noexcept;

    struct Bridge;
    ~HTTPReadStream() override;

private:
    explicit HTTPReadStream(const HTTPMessage& message);
    void deliver(StreamEvent event);

    fnd::Ref<URLRequest> request_;
    std::unique_ptr<Bridge> bridge_;
    Client client_;
    unsigned events_ = 0;
    bool autoredirect_ = false;
    StreamStatus status_ = StreamStatus::NotOpen;
    fnd::Ref<fnd::Error> error_;
    fnd::Ref<HTTPURLResponse> response_;
    fnd::Ref<fnd::Data> buffer_; // body bytes not read yet
    size_t readOffset_ = 0;
    bool ended_ = false;
    [[no_unique_address]] fnd::HandedOwner owner_;
    friend struct Bridge;
};

} // namespace net
