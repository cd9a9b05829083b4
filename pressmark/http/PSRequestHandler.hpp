#pragma once
// The order flow's small URL-loading object for requests that do not go
// through the messenger: it collects one response's body and tells its
// delegate when the load ended, passing itself along, so that one delegate
// can run several handlers and read each one's data and response. The
// delegate must read receivedData() and response() during the completion
// callback: afterwards the body is empty and the response gone. A response
// (a redirect, or a new response) starts the body again.
// Requests the handler builds for a URL ignore locally cached data and time
// out after timeout() seconds (30 from creation); a request the caller gives
// is sent as it is. Synchronous loads block the calling thread until the
// answer or the time-out.
// Ownership: the handler owns its connection and cancels it when it goes;
// the delegate is not owned and must outlive the load (or clear itself).
// Threads: confined to the thread that starts its loads (the main thread in
// this library); callbacks arrive on that thread's run loop.

#include "fnd/Data.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/String.hpp"
#include "fnd/URL.hpp"
#include "net/URLConnection.hpp"
#include "net/URLRequest.hpp"
#include "net/URLResponse.hpp"

#include <optional>

class PSRequestHandler;

/// The handler's delegate; both callbacks have neutral defaults, so a
/// delegate that takes neither lets the handler run silently.
class PSRequestHandlerDelegate {
public:
    virtual ~PSRequestHandlerDelegate() = default;
    /// connectionDidFinishLoading:fromHandler:.
    virtual void connectionDidFinishLoadingFromHandler(net::URLConnection&, PSRequestHandler&) { }
    /// connection:didFailWithError:fromHandler:.
    virtual void connectionDidFailWithErrorFromHandler(net::URLConnection&, const fnd::Ref<fnd::Error>&,
        PSRequestHandler&) { }
};

class PSRequestHandler : public fnd::Object, private net::URLConnectionDelegate {
    FND_CLASS(PSRequestHandler, fnd::Object)
    /// A handler with a 30-second time-out.
    static fnd::Ref<PSRequestHandler> create();
    ~PSRequestHandler() override;

    double timeout() const noexcept { return timeout_; }
    void setTimeout(double seconds) noexcept { timeout_ = seconds; }
    PSRequestHandlerDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(PSRequestHandlerDelegate* delegate) noexcept { delegate_ = delegate; }
    /// The body received so far (null before the first load).
    const fnd::Ref<fnd::Data>& receivedData() const noexcept { return receivedData_; }
    /// Stores a copy.
    void setReceivedData(const fnd::Data* data);
    const fnd::Ref<net::URLResponse>& response() const noexcept { return response_; }
    const fnd::Ref<net::URLRequest>& request() const noexcept { return request_; }
    const fnd::Ref<fnd::Dictionary>& requestUserInfo() const noexcept { return requestUserInfo_; }

    /// The response's "Content-Type" header field (nil without an HTTP response).
    std::optional<fnd::String> responseContentType() const;
    /// The content type is exactly "text/html" (a parameter fails the test).
    bool isHTMLResponse() const { return responseContentType() == fnd::String("text/html"); }
    bool isPlistResponse() const { return responseContentType() == fnd::String("text/plist"); }
    bool isXMLResponse() const { return responseContentType() == fnd::String("text/xml"); }

    /// Starts an asynchronous load; a given delegate becomes the handler's
    /// (else the one set before stays), a given user info is kept.
    void getDataFromURLRequest(const net::URLRequest& request, PSRequestHandlerDelegate* delegate,
        fnd::Ref<fnd::Dictionary> userInfo = nullptr);
    /// The same for a request built for the URL (no local cache, the
    /// handler's time-out); a null URL gives a request without one, which fails.
    void getDataFromURL(const fnd::Ref<fnd::URL>& url, PSRequestHandlerDelegate* delegate,
        fnd::Ref<fnd::Dictionary> userInfo = nullptr);
    void getDataFromURLString(const fnd::String& url, PSRequestHandlerDelegate* delegate,
        fnd::Ref<fnd::Dictionary> userInfo = nullptr);
    /// Does nothing (no load, no callback).
    void getDataFromURLWithPostAttributes(const fnd::Ref<fnd::URL>&, const fnd::Dictionary*, PSRequestHandlerDelegate*,
        fnd::Ref<fnd::Dictionary> = nullptr) { }

    /// Loads synchronously; the body, or null with the error. The response
    /// (whatever arrived) and the error go to the out-parameters when given.
    fnd::Ref<fnd::Data> synchronousGetDataFromURLRequest(const net::URLRequest& request,
        fnd::Ref<net::URLResponse>* outResponse = nullptr, fnd::Ref<fnd::Error>* outError = nullptr);
    fnd::Ref<fnd::Data> synchronousGetDataFromURL(const fnd::Ref<fnd::URL>& url,
        fnd::Ref<net::URLResponse>* outResponse = nullptr, fnd::Ref<fnd::Error>* outError = nullptr);
    fnd::Ref<fnd::Data> synchronousGetDataFromURLString(const fnd::String& url,
        fnd::Ref<net::URLResponse>* outResponse = nullptr, fnd::Ref<fnd::Error>* outError = nullptr);

protected:
    PSRequestHandler() = default;

private:
    fnd::Ref<net::URLRequest> requestForURL(const fnd::Ref<fnd::URL>& url) const;

    // The load callbacks.
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override;
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override;
    void didFinishLoading(net::URLConnection& connection) override;
    void didFailWithError(net::URLConnection& connection, const fnd::Ref<fnd::Error>& error) override;

    fnd::Ref<fnd::Data> receivedData_;
    fnd::Ref<net::URLResponse> response_;
    fnd::Ref<net::URLRequest> request_;
    PSRequestHandlerDelegate* delegate_ = nullptr;
    double timeout_ = 30.0;
    fnd::Ref<fnd::Dictionary> requestUserInfo_;
    fnd::Ref<net::URLConnection> connection_;
};

/// The order update request's handler (names its purpose only).
class PSLongResponseRequestHandler final : public PSRequestHandler {
    FND_CLASS(PSLongResponseRequestHandler, PSRequestHandler)
    static fnd::Ref<PSLongResponseRequestHandler> create();

private:
    PSLongResponseRequestHandler() = default;
};

/// The cancel notification request's handler (names its purpose only).
class PSOrderCancellationDelegate final : public PSRequestHandler {
    FND_CLASS(PSOrderCancellationDelegate, PSRequestHandler)
    static fnd::Ref<PSOrderCancellationDelegate> create();

private:
    PSOrderCancellationDelegate() = default;
};
