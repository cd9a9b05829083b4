#pragma once
// OperationQueue (NSOperationQueue): runs operations on worker threads, at
// most maxConcurrentOperationCount at a time (default: the processors the
// process may run on). Ready operations start by queue priority, then in the
// order they were added. Workers are threads named after the queue, made on
// demand up to the maximum; a worker idle for two seconds ends. Each main()
// runs inside an autorelease scope; an exception escaping it is logged and
// the operation counts as finished. A suspended queue starts nothing new.
// cancelAllOperations cancels every operation: the pending ones finish at
// once without running, the running ones see isCancelled().
// Destroying the queue waits for the running operations and finishes the
// pending ones (cancelled) without running them.
// Ownership: the queue retains each operation until it has finished; workers
// keep the queue's internal state, not the queue object.
// Threads: thread-safe (one mutex per queue, never held while main() runs).

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"
#include "fnd/Operation.hpp"
#include "fnd/String.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace fnd {

class OperationQueue final : public Object {
    FND_CLASS(OperationQueue, Object)
    static Ref<OperationQueue> create();

    /// Adds `operation` (nil does nothing). Throws NSInvalidArgumentException
    /// when it is already on a queue or has finished.
    void addOperation(const Ref<Operation>& operation);
    /// Adds a BlockOperation running `work`.
    void addOperation(std::function<void()> work);
    /// Adds each operation; with waitUntilFinished, returns once all of them
    /// have finished.
    void addOperations(const std::vector<Ref<Operation>>& operations, bool waitUntilFinished);

    /// Cancels every operation on the queue (see the header comment).
    void cancelAllOperations();
    /// Blocks until the queue holds no operation.
    void waitUntilAllOperationsAreFinished();
    /// As waitUntilAllOperationsAreFinished, giving up at `limit`; answers
    /// whether the queue became empty.
    bool waitUntilAllOperationsAreFinished(Date limit);

    int maxConcurrentOperationCount() const;
    /// A negative count brings back the default; 0 starts nothing.
    void setMaxConcurrentOperationCount(int count);

    bool isSuspended() const;
    void setSuspended(bool suspended);

    /// Operations added and not yet finished (pending and running).
    size_t operationCount() const;
    /// Those operations, in the order they were added.
    std::vector<Ref<Operation>> operations() const;

    String name() const;
    /// Names the queue and the workers started from now on.
    void setName(const String& name);

    OperationQueue();
    ~OperationQueue() override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_; // shared with the workers, which may outlive the queue
};

} // namespace fnd
