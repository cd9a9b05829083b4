#pragma once
// KVWSkyvaultTruthDelegate: one storage request of the truth manager, served
// on the manager's worker thread: a listing read over its own connection,
// or a property patch, multipatch or overlay through the shared storage
// session. It answers its work message once; later callbacks of the same
// connection change nothing.
// Safety: a read answers authentication challenges only for the host, port
// and scheme of the URL it asked for (https, or http to loopback), at most
// twice; a reply status outside 200-299 fails the read with -1011 and the
// status in the error, so an error page never reads as an empty listing.
// Ownership: the manager's in-flight set owns the delegate; the delegate
// owns its messages (the work message until invalidate), its connection and
// its outcomes. Its worker thread is retained.
// Threads: made on the general thread; everything else on the worker thread.

#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "net/URLConnection.hpp"
#include "publishing/gallery/truth/KVWSkyvaultTruthResult.hpp"
#include "svkit/BrennetSession.hpp"

#include "fnd/Error.hpp"

#include <optional>

class KVWNimbrelUtilsImpl;

class KVWSkyvaultTruthDelegate final : public fnd::Object, public net::URLConnectionDelegate {
    FND_CLASS(KVWSkyvaultTruthDelegate, fnd::Object)
    /// initWithThread:andMessage: copies the request's keys and subscribes to
    /// the four work tasks on the worker thread.
    static fnd::Ref<KVWSkyvaultTruthDelegate> initWithThread(const fnd::Ref<XTThread>& thread,
        const fnd::Ref<XTMessage>& message, KVWNimbrelUtilsImpl* utilities);
    ~KVWSkyvaultTruthDelegate() override;

    void performReadRequest(const fnd::Ref<XTMessage>& message);
    void performPatchRequest(const fnd::Ref<XTMessage>& message);
    void performMultiPatchRequest(const fnd::Ref<XTMessage>& message);
    void performOverlayRequest(const fnd::Ref<XTMessage>& message);
    void replyToWorkMessage();
    /// Forgets the work message, stops the connection and unsubscribes.
    void invalidate();

    // From the request.
    fnd::Ref<XTThread> thread;
    fnd::Ref<XTMessage> originalMessage;
    fnd::Ref<XTMessage> workMessage;
    fnd::String path;
    fnd::Value credential;
    fnd::String username;
    int64_t depth = 0;
    fnd::Ref<sv::BrennetSession> session;
    fnd::Value properties;
    fnd::String nameSpace;
    fnd::String overlayPath;
    fnd::Value resultInvocation;
    fnd::Value contextInfo;
    fnd::String userAgent;
    // Outcomes.
    fnd::Ref<KVWSkyvaultTruthResult> truthResult;
    fnd::Ref<sv::Transaction> transactionResult;
    fnd::Ref<fnd::Error> error;

    // net::URLConnectionDelegate
    void didReceiveAuthenticationChallenge(net::URLConnection&, net::URLAuthenticationChallenge& challenge) override;
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override;
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override;
    void didFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& failure) override;

private:
    KVWSkyvaultTruthDelegate() = default;
    void recordError(int64_t code, std::optional<int> status = std::nullopt);
    /// Lets the connection go and answers, on the worker, after the current callback.
    void finishRead();
    /// The credential a payload value names: an account, a secondary user or a session.
    static std::optional<sv::Credential> credentialOf(const fnd::Value& value);

    KVWNimbrelUtilsImpl* utilities_ = nullptr; // not owned; lives for the process
    fnd::Ref<net::URLConnection> connection_;
    std::string host_, scheme_;
    int port_ = 0;
    int status_ = 0;
    bool answered_ = false;
    bool finishing_ = false;
};
