#pragma once
// One WebDAV PUT of a local file over the HTTP read stream, polled by the
// messenger's worker thread for its state, its bytes written and its status.
// The file is streamed from disk with a 64-bit length. Credentials go out
// only where they may: over https, or over plain http to a loopback address;
// before any challenge they are Basic, and one 401 is answered once with the
// scheme the challenge asks for (Digest or Basic).
// Ownership: the request owns its message, its stream and its texts; the
// stream's client points back at the request and is closed before the
// request goes away.
// Threads: confined to the thread that calls putFile; the stream runs on that
// thread's run loop and the poller reads the request between loop slices.

#include "fnd/Data.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "net/HTTPStream.hpp"
#include "net/URLConnection.hpp"

#include <cstdint>

class ISHTTPAuthenticationContainer;

/// Transaction states of a PSDAVRequest.
enum : int64_t {
    kPSDAVTransactionStateReceiving = 2,
    kPSDAVTransactionStateDone = 3,
    kPSDAVTransactionStateAuthenticationCancelled = 4,
    kPSDAVTransactionStateFailed = 5,
};

class PSDAVRequest final : public fnd::Object, private net::URLConnectionDelegate {
    FND_CLASS(PSDAVRequest, fnd::Object)
    /// `host` is scheme, "://" and host (with its port, when it has one).
    static fnd::Ref<PSDAVRequest> initWithHost(const fnd::String& host, const fnd::String& username,
        const fnd::String& password);
    static fnd::Ref<PSDAVRequest> initWithHost(const fnd::String& host);
    ~PSDAVRequest() override;

    /// Starts the upload and returns at once. A URL that cannot be made, a
    /// local file that cannot be read or a stream that cannot be opened end
    /// the request at once in the failed state, with nothing sent.
    void putFile(const fnd::String& localFilePath, const fnd::String& remotePath);

    /// Host joined with the path by one "/", percent-escaped as UTF-8.
    fnd::String url() const;
    /// The running stream, null before it exists and after the load ended in failure.
    const fnd::Ref<net::HTTPReadStream>& readStream() const noexcept { return readStream_; }
    int64_t transactionState() const noexcept { return transactionState_; }
    bool isFinished() const noexcept { return isFinished_; }
    /// The status of the last response seen (0 when none arrived).
    int httpStatusCode() const noexcept;
    /// Request bytes the stream has written; 0 without a stream.
    int64_t bytesTransferred() const noexcept;

    void abort() { cancelLoad(); }
    /// finishLoad, then the response body is dropped.
    void cancelLoad();
    /// Closes and releases the stream.
    void finishLoad();

    /// The stream's response is a 401.
    bool isAuthorizationFailure() const;
    /// Sends the request once more with an answer to the 401's challenge; a
    /// challenge that cannot be answered (or a second 401) ends the request
    /// as failed with the 401 kept as its status.
    void retryAfterAuthorizationFailure();
    void handleStreamEvent(net::StreamEvent event);
    /// Never adds anything: answers NO.
    bool addAuthenticationForResponse(const net::HTTPURLResponse&) { return false; }

    /// The same PUT through synchronous URL loading on the calling thread,
    /// answering challenges with the account; the status code (0 on failure).
    int synchronousPutFile(const fnd::String& localFilePath, const fnd::String& remotePath);
    int responseCode() const noexcept { return httpStatusCode(); }

    const fnd::String& username() const noexcept { return username_; }
    void setUsername(const fnd::String& username) { username_ = username; }
    const fnd::String& password() const noexcept { return password_; }
    void setPassword(const fnd::String& password) { password_ = password; }
    const fnd::String& host() const noexcept { return host_; }
    void setHost(const fnd::String& host) { host_ = host; }
    const fnd::String& path() const noexcept { return path_; }
    void setPath(const fnd::String& path) { path_ = path; }
    const fnd::String& localFilePath() const noexcept { return localFilePath_; }
    void setLocalFilePath(const fnd::String& path) { localFilePath_ = path; }
    const fnd::Ref<net::HTTPURLResponse>& response() const noexcept { return response_; }
    void setResponse(fnd::Ref<net::HTTPURLResponse> response) { response_ = std::move(response); }
    const fnd::Ref<fnd::Data>& receivedData() const noexcept { return receivedData_; }
    void setReceivedData(fnd::Ref<fnd::Data> data) { receivedData_ = std::move(data); }

    /// Most response body bytes kept; a longer body is cut there.
    static constexpr size_t kMaxResponseBodyBytes = size_t(1) << 20;

private:
    PSDAVRequest(fnd::String host, fnd::String username, fnd::String password);
    bool openStream();
    void failLoad();
    void appendBody(const void* bytes, size_t length);

    // URL-loading delegate of the synchronous path.
    fnd::Ref<net::URLRequest> willSendRequest(net::URLConnection&, fnd::Ref<net::URLRequest> request,
        const fnd::Ref<net::URLResponse>& redirectResponse) override;
    void didReceiveAuthenticationChallenge(net::URLConnection&, net::URLAuthenticationChallenge& challenge) override;
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override;
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override;
    void didFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& error) override;

    fnd::String username_;
    fnd::String password_;
    fnd::String host_;
    fnd::String path_;
    fnd::String localFilePath_;
    fnd::Ref<net::HTTPMessage> request_;
    fnd::Ref<net::HTTPReadStream> readStream_;
    fnd::Ref<net::HTTPURLResponse> response_;
    fnd::Ref<fnd::Data> receivedData_;
    bool isFinished_ = false;
    bool haveExaminedHeaders_ = false;
    bool hasRetried_ = false; // one 401 was answered already
    int64_t transactionState_ = 0;
};

/// The stream client's trampoline: forwards the event to the PSDAVRequest
/// given as `info` (not owned).
void handleStreamEvent(net::HTTPReadStream& stream, net::StreamEvent event, void* info);
