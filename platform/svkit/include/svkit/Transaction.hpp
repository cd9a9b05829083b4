#pragma once
// sv::Transaction: one call of the online-service client, made of one or a
// short chain of HTTP requests (a collection and its missing ancestors, say).
// It owns its connection, is its delegate, collects each reply and decodes
// it into `result` or an error type.
// Modes: a synchronous call returns the transaction finished; an asynchronous
// one progresses only while the calling thread's run loop runs (default or
// common modes), and tells its delegate on that thread.
// Ownership: the caller owns the transaction (Ref); the delegate is not
// owned. Dropping the last reference of an unfinished transaction cancels it.
// Threads: made and driven on one thread; abort() and the getters are safe
// from any thread (one mutex, never held across a callback or I/O).

#include "svkit/SVTypes.hpp"

#include "fnd/Error.hpp"
#include "fnd/Object.hpp"
#include "fnd/Value.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sv {

class Transaction;

/// Told once, on the transaction's thread, when it ends.
class TransactionDelegate {
public:
    virtual ~TransactionDelegate() = default;
    virtual void transactionSuccessful(Transaction&) { }
    virtual void transactionHadError(Transaction&) { }
    virtual void transactionAborted(Transaction&) { }
};

class Transaction final : public fnd::Object {
    FND_CLASS(Transaction, fnd::Object)
    bool isFinished() const;
    bool isSuccessful() const;
    /// kSVErrorNone while unfinished or on success.
    int64_t errorType() const;
    /// The last reply's status; 0 before any.
    int httpStatusCode() const;
    /// The decoded result (nil until finished; nil on failure).
    fnd::Value result() const;
    /// The failure as an SVKitErrorDomain error (code = error type, the status
    /// under KVW_HTTP_STATUS_CODE, the failed paths under SVFailedPaths when
    /// there are any); null on success.
    fnd::Ref<fnd::Error> error() const;
    /// The resources a failed call names (a multi-resource patch stops at
    /// the first failure; an overlay names the members that failed).
    std::vector<std::string> failedPaths() const;
    /// Cancels the call; it finishes with error type 109 on its thread.
    void abort();

    ~Transaction() override;

    struct Impl;
    Impl& impl() const noexcept { return *impl_; }

private:
    friend struct Impl;
    Transaction();
    std::unique_ptr<Impl> impl_;
};

} // namespace sv

using SV_SVTransaction = sv::Transaction;
