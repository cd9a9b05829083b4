#pragma once
// One transaction of the HTTP messenger: what was asked (send type, URL,
// request message or upload, credentials, caller data), its state on the
// worker thread (the read stream and the response body gathered so far), and
// the cancel flag taken from the messenger's bus.
// Ownership: the context retains its messenger, message, upload, container
// and caller data; its stream's client points back at it and is dropped when
// the stream is closed (at the clean-up). Failure notifications hand the
// context to observers, who may keep it for retryChunkWithContext.
// Threads: confined. The worker thread that runs the transaction owns it
// until it posts its last notification; afterwards the main thread (or the
// next retry's worker) may use it.

#include "fnd/Data.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "net/HTTPStream.hpp"

#include <cstdint>
#include <optional>

class ISHTTPAuthenticationContainer;
class ISNewMessenger;
class PSDAVRequest;

/// Send types of a messenger context.
enum : int32_t {
    kISSendTypeData = 0,
    kISSendTypeFile = 1,
    kISSendTypeChunk = 2,
};

class ISNewMessengerContext final : public fnd::Object {
    FND_CLASS(ISNewMessengerContext, fnd::Object)
    /// A context stamped with the current time.
    static fnd::Ref<ISNewMessengerContext> create();

    /// Seconds since the platform's reference date at creation.
    double contextCreationTimeInterval() const noexcept { return contextCreationTimeInterval_; }
    /// Now minus the creation time.
    double timeIntervalSinceContextCreation() const;

    const fnd::Ref<ISNewMessenger>& messenger() const noexcept { return messenger_; }
    void setMessenger(fnd::Ref<ISNewMessenger> messenger);
    /// A cancel entry was taken for this transaction.
    bool shouldCancel() const noexcept { return shouldCancel_; }
    void setShouldCancel(bool cancel) noexcept { shouldCancel_ = cancel; }
    int32_t sendType() const noexcept { return sendType_; }
    void setSendType(int32_t type) noexcept { sendType_ = type; }
    /// The request URL as the caller gave it (not escaped).
    const fnd::String& url() const noexcept { return url_; }
    void setUrl(const fnd::String& url) { url_ = url; }
    /// The request message (data requests only).
    const fnd::Ref<net::HTTPMessage>& request() const noexcept { return request_; }
    void setRequest(fnd::Ref<net::HTTPMessage> request) { request_ = std::move(request); }
    /// The upload (file uploads only).
    const fnd::Ref<PSDAVRequest>& davRequest() const noexcept { return davRequest_; }
    void setDavRequest(fnd::Ref<PSDAVRequest> request);
    const fnd::Ref<fnd::Data>& data() const noexcept { return data_; }
    void setData(fnd::Ref<fnd::Data> data) { data_ = std::move(data); }
    /// Reported as "BytesSent" for chunk reports.
    uint64_t bytesSent() const noexcept { return bytesSent_; }
    void setBytesSent(uint64_t bytes) noexcept { bytesSent_ = bytes; }
    const fnd::Ref<ISHTTPAuthenticationContainer>& authenticationContainer() const noexcept { return container_; }
    void setAuthenticationContainer(fnd::Ref<ISHTTPAuthenticationContainer> container);
    /// The request already answered one challenge.
    bool blockAuthenticationRetry() const noexcept { return blockAuthenticationRetry_; }
    void setBlockAuthenticationRetry(bool block) noexcept { blockAuthenticationRetry_ = block; }
    /// Caller data (given with MKCOL requests).
    const fnd::Ref<fnd::Dictionary>& userInfo() const noexcept { return userInfo_; }
    void setUserInfo(fnd::Ref<fnd::Dictionary> userInfo) { userInfo_ = std::move(userInfo); }

    /// The send type is not 0.
    bool allowsRetryFromError() const noexcept { return sendType_ != kISSendTypeData; }
    /// The method of the request; nil without one.
    std::optional<fnd::String> requestMethod() const;
    /// The length of the request's body, else 0.
    uint64_t byteLengthOfRequestBody() const;

    // Worker-thread state.
    /// The stream that sends the request (data requests), null once cleaned up.
    const fnd::Ref<net::HTTPReadStream>& readStream() const noexcept { return readStream_; }
    void setReadStream(fnd::Ref<net::HTTPReadStream> stream) { readStream_ = std::move(stream); }
    /// The response body read so far (created on first use).
    fnd::Data& responseBody();
    bool hasResponseBody() const noexcept { return responseBody_ && responseBody_->length() > 0; }
    fnd::Ref<fnd::Data> takeResponseBody() { return std::move(responseBody_); }

    ~ISNewMessengerContext() override;

private:
    ISNewMessengerContext() = default;

    double contextCreationTimeInterval_ = 0;
    fnd::Ref<ISNewMessenger> messenger_;
    bool shouldCancel_ = false;
    int32_t sendType_ = kISSendTypeData;
    fnd::String url_;
    fnd::Ref<net::HTTPMessage> request_;
    fnd::Ref<PSDAVRequest> davRequest_;
    fnd::Ref<fnd::Data> data_;
    uint64_t bytesSent_ = 0;
    fnd::Ref<ISHTTPAuthenticationContainer> container_;
    bool blockAuthenticationRetry_ = false;
    fnd::Ref<fnd::Dictionary> userInfo_;
    fnd::Ref<net::HTTPReadStream> readStream_;
    fnd::Ref<fnd::Data> responseBody_;
};
