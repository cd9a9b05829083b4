#pragma once
// Private: the steps of a transaction and their driving over URLConnection.
// Threads: callbacks on the owner's run loop; abort from any thread; every
// shared field under `mutex`, never held across a callback or a cancel.

#include "svkit/Transaction.hpp"

#include "fnd/Data.hpp"
#include "fnd/RunLoop.hpp"
#include "net/URLConnection.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sv {

struct Reply {
    int status = 0;
    const fnd::Data& body;
    const net::HTTPURLResponse* response;
};

struct Outcome {
    enum Kind { Next, Done, Fail } kind = Done;
    fnd::Value result {};
    int64_t error = kSVErrorNone;
    std::vector<std::string> failedPaths; // the resources a failure names
    static Outcome next() { return { Next, {}, kSVErrorNone, {} }; }
    static Outcome done(fnd::Value v) { return { Done, std::move(v), kSVErrorNone, {} }; }
    static Outcome fail(int64_t e) { return { Fail, {}, e, {} }; }
    static Outcome failAt(int64_t e, std::vector<std::string> paths) { return { Fail, {}, e, std::move(paths) }; }
};

struct Step {
    fnd::Ref<net::URLRequest> request;
    std::function<Outcome(const Reply&)> interpret;
};

/// Who may receive the credential: the configured host and port, over https
/// (or http to a loopback host).
struct CredentialScope {
    Credential credential;
    std::string host;
    int port = 0;
    std::string scheme;
};

/// The error type of an HTTP status outside 200-299.
int64_t errorTypeForStatus(int status);

struct Transaction::Impl final : net::URLConnectionDelegate {
    /// A new transaction over `steps`, started at once.
    static fnd::Ref<Transaction> run(std::vector<Step> steps, CredentialScope scope, bool synchronous, TransactionDelegate* delegate);

    /// A transaction finished at once with `error` (a call refused before any request).
    static fnd::Ref<Transaction> failed(int64_t error, TransactionDelegate* delegate);

    Transaction* self = nullptr; // the owning transaction (the Impl lives inside it)
    std::vector<Step> steps;
    size_t index = 0;
    CredentialScope scope;
    bool synchronous = false;
    TransactionDelegate* delegate = nullptr; // not owned
    fnd::Ref<fnd::RunLoop> owner;

    mutable std::mutex mutex;
    bool finished = false;
    bool aborted = false;
    int64_t errorType = kSVErrorNone;
    int status = 0;
    fnd::Value result;
    std::vector<std::string> failedPaths;
    fnd::Ref<net::URLConnection> connection;
    // Connections of earlier steps: never released inside their own callbacks.
    std::vector<fnd::Ref<net::URLConnection>> retired;
    fnd::Ref<net::HTTPURLResponse> response;
    fnd::Ref<fnd::Data> body;

    void startStep();
    void finish(int64_t error, fnd::Value value, std::vector<std::string> failed = {});
    void abort();

    // net::URLConnectionDelegate
    void didReceiveAuthenticationChallenge(net::URLConnection&, net::URLAuthenticationChallenge& challenge) override;
    void didReceiveResponse(net::URLConnection&, const fnd::Ref<net::URLResponse>& response) override;
    void didReceiveData(net::URLConnection&, const fnd::Data& data) override;
    void didFinishLoading(net::URLConnection&) override;
    void didFailWithError(net::URLConnection&, const fnd::Ref<fnd::Error>& error) override;
};

} // namespace sv
