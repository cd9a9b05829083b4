#pragma once
// Operation (NSOperation): one unit of work for an OperationQueue. Subclasses
// override main(), which the queue runs on one of its worker threads inside an
// autorelease scope; long work checks isCancelled() and returns early.
// BlockOperation runs a closure (it also stands in for invocation operations).
// An operation moves from pending to executing to finished exactly once; one
// cancelled before it starts finishes without main() running.
// Ownership: the queue retains an operation from addOperation until it has
// finished; callers keep their own Refs as long as they want to ask it.
// Threads: thread-safe (state under the operation's own mutex, the cancel
// flag atomic). The queue priority is read when the operation is added.

#include "fnd/Date.hpp"
#include "fnd/Object.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace fnd {

class OperationQueue;

/// The platform's queue priority levels.
enum class QueuePriority : int {
    VeryLow = -8,
    Low = -4,
    Normal = 0,
    High = 4,
    VeryHigh = 8,
};

class Operation : public Object {
    FND_CLASS(Operation, Object)
public:
    Operation() = default;

    /// The work; the default does nothing.
    virtual void main() { }

    /// Marks the operation cancelled. A pending one will finish without
    /// main(); a running one sees isCancelled() and decides for itself.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }
    bool isExecuting() const;
    bool isFinished() const;

    /// Blocks until the operation has finished (it must be on a queue, or
    /// this waits for ever).
    void waitUntilFinished() const;
    /// As waitUntilFinished, giving up at `limit`; answers whether it finished.
    bool waitUntilFinished(Date limit) const;

    QueuePriority queuePriority() const noexcept { return priority_.load(std::memory_order_relaxed); }
    /// Takes effect when the operation is added to a queue (set it before).
    void setQueuePriority(QueuePriority priority) noexcept { priority_.store(priority, std::memory_order_relaxed); }

protected:
    ~Operation() override;

private:
    friend class OperationQueue;
    enum class State { Idle, Enqueued, Executing, Finished };

    /// Idle to Enqueued; false when the operation was already added or ran.
    bool markEnqueued();
    /// Enqueued to Executing; false when it was cancelled (it stays enqueued
    /// until the queue finishes it).
    bool markExecuting();
    void markFinished();

    mutable std::mutex mutex_; // guards state_
    mutable std::condition_variable finished_;
    State state_ = State::Idle;
    std::atomic<bool> cancelled_ { false };
    std::atomic<QueuePriority> priority_ { QueuePriority::Normal };
};

/// An operation that runs one closure, released once it has run.
class BlockOperation final : public Operation {
    FND_CLASS(BlockOperation, Operation)
    static Ref<BlockOperation> create(std::function<void()> work);
    void main() override;

    explicit BlockOperation(std::function<void()> work) : work_(std::move(work)) { }
    ~BlockOperation() override;

private:
    std::function<void()> work_; // touched only by the thread that runs main()
};

} // namespace fnd
