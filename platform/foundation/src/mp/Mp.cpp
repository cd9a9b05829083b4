// Processor count, message queues and the persistent task pool.

#include "fnd/mp.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace fnd::mp {

namespace {

// Zero means no limit; processorsScheduled() applies any other value as a cap.
std::atomic<uint32_t> gProcessorLimit { 0 };
// Negative means creations are unlimited. A value of 2 lets two creations through, then stays at
// 0, so each later one fails until failTaskCreationAfter() stores a new value.
std::atomic<int32_t> gCreationsBeforeFailure { -1 };

uint32_t affinityCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread may run on, which can be fewer than the machine has. If
    // the call fails, the hardware count is used, and since that may be 0 when unknown, the answer
    // is at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return uint32_t(n);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? hw : 1;
}

// Consumes one permitted creation; false when an injected failure is due.
bool creationPermitted() noexcept
{
    int32_t left = gCreationsBeforeFailure.load();
    while (left >= 0) {
        if (left == 0)
            return false;
        // A failed exchange reloads `left`, so the loop tests the fresh value and two threads
        // cannot both consume the last permit.
        if (gCreationsBeforeFailure.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

} // namespace

bool isFullyInitialized() noexcept { return true; }

uint32_t processorsScheduled() noexcept
{
    if (!isFullyInitialized())
        return 1;
    static const uint32_t count = affinityCount();
    uint32_t limit = gProcessorLimit.load(std::memory_order_relaxed);
    // The limit can only lower the count: with 8 processors, a limit of 4 gives 4, while 16 or 0
    // gives 8.
    return limit && limit < count ? limit : count;
}

void setProcessorLimit(uint32_t limit) noexcept { gProcessorLimit.store(limit); }

void failTaskCreationAfter(int32_t successes) noexcept { gCreationsBeforeFailure.store(successes); }

// ---- Queue

Ref<Queue> Queue::create() { return Ref<Queue>::adopt(new Queue()); }

int32_t Queue::notify(const Message& message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (deleted_)
            return kQueueDeleted;
        messages_.push_back(message);
    }
    ready_.notify_one();
    return kNoErr;
}

int32_t Queue::wait(Message* out)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return deleted_ || !messages_.empty(); });
    // Deletion wins over delivery: deleteQueue() discards waiting messages, and each waiter wakes
    // with kQueueDeleted.
    if (deleted_)
        return kQueueDeleted;
    // A null `out` still consumes the oldest message.
    if (out)
        *out = messages_.front();
    messages_.pop_front();
    return kNoErr;
}

void Queue::deleteQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deleted_ = true;
        messages_.clear();
    }
    ready_.notify_all();
}

bool Queue::deleted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}

// ---- Pool

struct Job {
    TaskEntry entry = nullptr;
    void* parameter = nullptr;
    Ref<Queue> notifyQueue;
    uintptr_t param1 = 0;
    uintptr_t param2 = 0;
    // Keeps the task alive until the worker has set finished_, even if the creator dropped its own
    // reference.
    Ref<Task> task;
};

// Threads wait for jobs; a job finds an idle thread or a new one is started.
// The pool is never destroyed, so idle threads may wait past the end of main.
class Pool {
public:
    static Pool& shared()
    {
        static Pool* pool = new Pool();
        return *pool;
    }

    bool submit(Job&& job)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        // idle_ still includes threads notified but not yet awake, so it is compared with the jobs
        // queued ahead of this one. With two idle threads and one job waiting, 2 > 1 wakes a
        // thread; the next job finds 2 > 2 false and starts a new one.
        if (idle_ > jobs_.size() - 1) {
            lock.unlock();
            ready_.notify_one();
            return true;
        }
        try {
            std::thread thread([this, index = threads_] { run(index); });
            thread.detach();
            ++threads_;
        } catch (const std::exception&) {
            // The lock has been held since the push, so the last job is still the one just added.
            jobs_.pop_back();
            return false;
        }
        return true;
    }

private:
    void run(uint32_t index)
    {
        // Linux limits thread names to 16 bytes including the terminator; snprintf cuts longer
        // ones to fit.
        char name[16];
        std::snprintf(name, sizeof name, "fnd.mp.%u", index);
        pthread_setname_np(pthread_self(), name);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            // A new thread finds its job already queued and passes straight through.
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            int32_t status = job.entry(job.parameter);
            // Set before the notification, so whoever receives the message already sees finished()
            // answer true.
            job.task->finished_.store(true);
            // The status is sign-extended, so a negative result survives a cast back to a signed
            // type.
            if (job.notifyQueue)
                job.notifyQueue->notify(Message { job.param1, job.param2, uintptr_t(intptr_t(status)) });
            // Releases the queue and task references before relocking, so no destructor runs under
            // the pool's mutex and an idle thread retains nothing.
            job = Job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    size_t idle_ = 0;
    uint32_t threads_ = 0;
};

// ---- Task

int32_t Task::create(TaskEntry entry, void* parameter, Ref<Queue> notifyQueue,
                     uintptr_t terminationParam1, uintptr_t terminationParam2, Ref<Task>* outTask)
{
    // A null entry is refused first and uses up no permitted creation.
    if (!entry || !creationPermitted())
        return kTaskCreateFailed;
    Ref<Task> task = Ref<Task>::adopt(new Task());
    Job job;
    job.entry = entry;
    job.parameter = parameter;
    job.notifyQueue = std::move(notifyQueue);
    job.param1 = terminationParam1;
    job.param2 = terminationParam2;
    job.task = task;
    if (!Pool::shared().submit(std::move(job)))
        return kTaskCreateFailed;
    // Written only on success; the task may already have finished by then.
    if (outTask)
        *outTask = std::move(task);
    return kNoErr;
}

bool Task::finished() const { return finished_.load(); }

} // namespace fnd::mp
