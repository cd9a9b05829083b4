#pragma once
// URLConnection (NSURLConnection): loads one request asynchronously and
// reports to its delegate on the run loop of the thread that started it, or
// synchronously on the calling thread.
//
// The order of callbacks: willSendRequest (once before the first attempt,
// with no redirect response, and at every redirect, which may rewrite the
// request or refuse it by answering null: the redirect response is then the
// response), authentication challenges (401 answers with a challenge the
// engine understands), didReceiveResponse (each one restarts the body: data
// that came before belongs to an earlier response), didReceiveData,
// didSendBodyData, and last didFinishLoading or didFailWithError.
// Redirects from https to http fail with -1022. A redirect to another
// origin (scheme, host or port), unless the request allows that origin,
// drops the secret header fields and any credential answered to a challenge,
// and one that would send the body there again fails with -1021 (see
// URLRequest). Request schemes registered with
// URLProtocolRegistry are answered natively before any network use.
//
// Transfers run on one HTTP engine per run-loop thread, driven by descriptor
// sources and a timer of that run loop (no hidden threads; connections to a
// host are reused).
// Ownership: a started connection keeps itself alive until it finishes,
// fails or is cancelled. The delegate is not owned: it must outlive the
// connection or cancel it first.
// Threads: create and start on the thread whose run loop serves it; cancel()
// from any thread; once cancel() has returned no callback runs (a callback
// already running on the loop's thread is waited for, unless cancel() is
// called from that thread).

#include "fnd/Data.hpp"
#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/RunLoopMode.hpp"
#include "net/URLAuthentication.hpp"
#include "net/URLRequest.hpp"
#include "net/URLResponse.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace net {

class URLConnection;

/// How a synchronous load answers an authentication challenge: go on
/// without a credential (the 401 response is the result), or cancel the
/// load (URL error -1012), for callers that must never send one.
enum class SynchronousChallengePolicy { ContinueWithoutCredential, Cancel };

/// The delegate (NSURLConnectionDelegate and its data form). Every method has
/// a neutral default.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    /// connection:willSendRequest:redirectResponse:. Answer the request to
    /// send (changed or not), or null to refuse a redirect.
    virtual fnd::Ref<URLRequest> willSendRequest(URLConnection&, fnd::Ref<URLRequest> request,
        const fnd::Ref<URLResponse>& redirectResponse);
    /// connection:didReceiveAuthenticationChallenge:. The default continues
    /// without a credential (the 401 response is delivered).
    virtual void didReceiveAuthenticationChallenge(URLConnection&, URLAuthenticationChallenge& challenge);
    virtual void didReceiveResponse(URLConnection&, const fnd::Ref<URLResponse>&) { }
    virtual void didReceiveData(URLConnection&, const fnd::Data&) { }
    /// connection:didSendBodyData:totalBytesWritten:totalBytesExpectedToWrite:.
    virtual void didSendBodyData(URLConnection&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
        int64_t /*totalBytesExpectedToWrite*/) { }
    virtual void didFinishLoading(URLConnection&) { }
    virtual void didFailWithError(URLConnection&, const fnd::Ref<fnd::Error>&) { }
};

class URLConnection final : public fnd::Object, public URLAuthenticationChallengeSender {
    FND_CLASS(URLConnection, fnd::Object)
    /// connectionWithRequest:delegate:startImmediately:. The request is copied.
    static fnd::Ref<URLConnection> create(const URLRequest& request, URLConnectionDelegate* delegate,
        bool startImmediately = true);

    /// sendSynchronousRequest:returningResponse:error:: runs the calling
    /// thread's run loop in a private mode until the load ends. The body
    /// (kept in memory, up to maxBufferedBodyBytes) or null with the error.
    static fnd::Ref<fnd::Data> sendSynchronousRequest(const URLRequest& request,
        fnd::Ref<URLResponse>* outResponse, fnd::Ref<fnd::Error>* outError);
    /// The same, abandoned when `*abort` becomes true (checked at least every
    /// 50 ms, from the waiting thread): the connection is cancelled, nothing
    /// more is sent, and the result is null with URL error -999. A null
    /// `abort` never abandons. The flag may be set from any thread.
    static fnd::Ref<fnd::Data> sendSynchronousRequest(const URLRequest& request,
        fnd::Ref<URLResponse>* outResponse, fnd::Ref<fnd::Error>* outError, const std::atomic<bool>* abort);
    /// The same, answering authentication challenges as `challenges` says.
    static fnd::Ref<fnd::Data> sendSynchronousRequest(const URLRequest& request, fnd::Ref<URLResponse>* outResponse,
        fnd::Ref<fnd::Error>* outError, const std::atomic<bool>* abort, SynchronousChallengePolicy challenges);

    /// Starts the load on the current thread's run loop (once).
    void start();
    /// Starts the load now (once), so that it progresses while the current
    /// thread's run loop runs in synchronousLoadMode() as well as in the
    /// common modes: the form of load a caller that waits in that private
    /// mode needs (start() queues its first step for the common modes).
    void startForSynchronousWait();
    /// Stops the load; no callback follows. Any thread.
    void cancel();

    const fnd::Ref<URLRequest>& originalRequest() const noexcept;
    /// The request being sent (after redirects).
    fnd::Ref<URLRequest> currentRequest() const;
    /// Request body bytes written so far (all attempts count from zero).
    int64_t bytesWritten() const noexcept;

    // URLAuthenticationChallengeSender.
    void useCredential(fnd::Ref<URLCredential> credential, URLAuthenticationChallenge& challenge) override;
    void continueWithoutCredentialForAuthenticationChallenge(URLAuthenticationChallenge& challenge) override;
    void cancelAuthenticationChallenge(URLAuthenticationChallenge& challenge) override;

    struct Impl;
    ~URLConnection() override;

private:
    URLConnection(const URLRequest& request, URLConnectionDelegate* delegate);
    std::unique_ptr<Impl> impl_;
};

/// The run-loop mode in which synchronous loads run the calling thread's loop.
fnd::RunLoopMode synchronousLoadMode();

} // namespace net
