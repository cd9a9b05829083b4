#pragma once
// fnd::mp: multiprocessing services for tile engines. Tasks run on a persistent
// pool of named threads (grown when every thread is busy, never shrunk); a task
// ends by posting one termination message (param1, param2, its status) to its
// notify queue. Queues carry three-word messages; deleting a queue wakes every
// waiter with kQueueDeleted, and later waits and notifies fail the same way.
// Ownership: queues and tasks are reference-counted; a running task keeps its
// notify queue alive. The pool lives for the process.
// Threads: thread-safe; each queue has its own mutex; the pool has one mutex.

#include "fnd/Object.hpp"
#include "fnd/Ref.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace fnd::mp {

enum : int32_t {
    kNoErr = 0,
    kQueueDeleted = -29,    ///< the queue was deleted while or before waiting
    kTaskCreateFailed = -30 ///< no thread could run the task
};

/// True once the services can run tasks (always, on this platform).
bool isFullyInitialized() noexcept;

/// Processors the process may run on (its affinity set), at least 1; capped by
/// setProcessorLimit. 1 when the services are not fully initialised.
uint32_t processorsScheduled() noexcept;

/// Caps processorsScheduled (0 removes the cap); lets tests force thread counts.
void setProcessorLimit(uint32_t limit) noexcept;

/// Makes task creation fail after `successes` more successful creations
/// (negative: never). For tests of start-up failure paths.
void failTaskCreationAfter(int32_t successes) noexcept;

struct Message {
    uintptr_t param1 = 0;
    uintptr_t param2 = 0;
    uintptr_t param3 = 0;
};

class Queue final : public Object {
public:
    static Ref<Queue> create();

    /// Appends a message and wakes one waiter; kQueueDeleted after deletion.
    int32_t notify(const Message& message);
    /// Waits without time limit for the next message; kNoErr, or kQueueDeleted.
    int32_t wait(Message* out);
    /// Marks the queue deleted, drops its messages and wakes every waiter.
    void deleteQueue();
    bool deleted() const;

private:
    Queue() = default;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Message> messages_;
    bool deleted_ = false;
};

/// Body of a task: its status becomes param3 of the termination message.
using TaskEntry = int32_t (*)(void* parameter);

class Task final : public Object {
public:
    /// Starts entry(parameter) on a pool thread. When it returns, posts
    /// (terminationParam1, terminationParam2, status) to notifyQueue (if any).
    /// kNoErr with *outTask set, or kTaskCreateFailed.
    static int32_t create(TaskEntry entry, void* parameter, Ref<Queue> notifyQueue,
                          uintptr_t terminationParam1, uintptr_t terminationParam2,
                          Ref<Task>* outTask);

    bool finished() const;

private:
    Task() = default;
    friend class Pool;
    std::atomic<bool> finished_ { false };
};

} // namespace fnd::mp
