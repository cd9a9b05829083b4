// Operation queues: the ready lists by priority, the workers made on demand,
// suspension, cancellation and the queue's end.

#include "fnd/OperationQueue.hpp"

#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/Thread.hpp"

#include "../threads/ClockDetail.hpp"
#include "../threads/ThreadsLog.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sched.h>
#include <string>

FND_DEFINE_CLASS_NAMED(fnd::OperationQueue, "NSOperationQueue", nullptr)

namespace fnd {

namespace {

// A worker with nothing to start for this long ends.
constexpr auto kOperationQueueIdleTime = std::chrono::seconds(2);

// The five priority levels, highest first.
constexpr size_t kOperationQueueLevels = 5;

// The ready list of a priority; values between the levels go to the next lower one.
size_t operationQueueLevel(QueuePriority priority) noexcept
{
    const int value = static_cast<int>(priority);
    if (value >= static_cast<int>(QueuePriority::VeryHigh))
        return 0;
    if (value >= static_cast<int>(QueuePriority::High))
        return 1;
    if (value >= static_cast<int>(QueuePriority::Normal))
        return 2;
    if (value >= static_cast<int>(QueuePriority::Low))
        return 3;
    return 4;
}

int operationQueueProcessorCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return count;
    }
    return 1;
}

// The queue state whose operation the calling worker runs (null elsewhere),
// so that a queue destroyed from its own operation does not wait for itself.
thread_local const void* tOperationQueueRunning = nullptr;

} // namespace

struct OperationQueue::Impl {
    struct Entry {
        uint64_t order; // position in the order of addition
        Ref<Operation> operation;
    };

    mutable std::mutex mutex; // guards everything below
    std::condition_variable workAvailable; // workers wait here
    std::condition_variable drained; // an operation finished
    size_t lettingGo = 0; // workers dropping a finished operation's references
    std::array<std::deque<Entry>, kOperationQueueLevels> ready;
    size_t readyCount = 0;
    std::vector<Entry> running;
    uint64_t nextOrder = 0;
    size_t workers = 0; // threads started and not ended
    int maxConcurrent = operationQueueProcessorCount();
    bool suspended = false;
    bool closing = false;
    String name;

    bool canStartLocked() const
    {
        return !closing && !suspended && readyCount > 0 && running.size() < static_cast<size_t>(std::max(maxConcurrent, 0));
    }

    Entry popReadyLocked()
    {
        for (auto& level : ready) {
            if (!level.empty()) {
                Entry entry = std::move(level.front());
                level.pop_front();
                --readyCount;
                return entry;
            }
        }
        return {};
    }

    std::vector<Entry> takeReadyLocked()
    {
        std::vector<Entry> taken;
        taken.reserve(readyCount);
        for (auto& level : ready) {
            for (auto& entry : level)
                taken.push_back(std::move(entry));
            level.clear();
        }
        readyCount = 0;
        return taken;
    }

    /// How many workers to start for the ready operations; counts them as
    /// started. The caller starts them after releasing the lock.
    size_t workersToStartLocked()
    {
        if (closing || suspended || maxConcurrent <= 0)
            return 0;
        const size_t limit = static_cast<size_t>(maxConcurrent);
        const size_t startable = running.size() < limit ? std::min(readyCount, limit - running.size()) : 0;
        const size_t free = workers - running.size(); // idle, or started and not yet waiting
        if (free >= startable || workers >= limit)
            return 0;
        const size_t count = std::min(startable - free, limit - workers);
        workers += count;
        return count;
    }

    static void startWorkers(const std::shared_ptr<Impl>& self, size_t count, const String& name)
    {
        for (size_t i = 0; i < count; ++i) {
            auto thread = Thread::detach([self] { self->serve(); }, name);
            if (!thread) {
                {
                    std::lock_guard guard(self->mutex);
                    --self->workers;
                }
                log("OperationQueue %@: cannot start a worker thread", name);
            }
        }
    }

    /// A worker's life: start ready operations until idle for too long or
    /// until the queue ends.
    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            const auto idleLimit = std::chrono::steady_clock::now() + kOperationQueueIdleTime;
            while (!canStartLocked()) {
                if (closing || workAvailable.wait_until(lock, idleLimit) == std::cv_status::timeout) {
                    if (canStartLocked())
                        break;
                    --workers;
                    return;
                }
            }
            Entry entry = popReadyLocked();
            running.push_back({ entry.order, entry.operation });
            Ref<Operation> operation = std::move(entry.operation);
            const String queueName = name;
            lock.unlock();

            runOperation(*operation, queueName);

            lock.lock();
            operation->markFinished();
            Ref<Operation> listed;
            auto found = std::find_if(running.begin(), running.end(),
                [&](const Entry& e) { return e.operation == operation; });
            if (found != running.end()) {
                listed = std::move(found->operation);
                running.erase(found);
            }
            // The queue counts as drained only once this worker has let go of
            // the operation too: a waiter may rely on what the operation held
            // being released. The last reference may run a destructor, so it
            // is dropped outside the lock.
            // (A destructor that ends the queue itself counts this worker as
            // its own, as from a running operation.)
            ++lettingGo;
            lock.unlock();
            const void* outer = std::exchange(tOperationQueueRunning, this);
            listed = nullptr;
            operation = nullptr;
            tOperationQueueRunning = outer;
            lock.lock();
            --lettingGo;
            drained.notify_all();
        }
    }

    void runOperation(Operation& operation, const String& queueName)
    {
        if (!operation.markExecuting())
            return; // cancelled before it started
        const void* outer = std::exchange(tOperationQueueRunning, this);
        try {
            AutoreleasePool pool;
            operation.main();
        } catch (...) {
            detail::logCaughtException("operation queue \"" + std::string(queueName.utf8()) + "\"");
        }
        tOperationQueueRunning = outer;
    }
};

Ref<OperationQueue> OperationQueue::create()
{
    return make<OperationQueue>();
}

OperationQueue::OperationQueue() : impl_(std::make_shared<Impl>())
{
    impl_->name = String::format("NSOperationQueue %p", static_cast<const void*>(this));
}

OperationQueue::~OperationQueue()
{
    std::vector<Impl::Entry> dropped;
    {
        std::unique_lock lock(impl_->mutex);
        impl_->closing = true;
        dropped = impl_->takeReadyLocked();
        for (auto& entry : dropped) {
            entry.operation->cancel();
            entry.operation->markFinished();
        }
        impl_->workAvailable.notify_all();
        // Destroyed from one of its own operations: that one is still running.
        const size_t self = tOperationQueueRunning == impl_.get() ? 1 : 0;
        impl_->drained.wait(lock, [&] { return impl_->running.size() + impl_->lettingGo <= self; });
    }
    // `dropped` releases its operations here, outside the lock; idle workers
    // end on their own and free the shared state with the last of them.
}

void OperationQueue::addOperation(const Ref<Operation>& operation)
{
    if (!operation)
        return;
    if (!operation->markEnqueued())
        raise(NSInvalidArgumentException,
            String("OperationQueue addOperation: operation is already enqueued on a queue or has finished"));
    size_t start = 0;
    String name;
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->closing) {
            // Added by a running operation while the queue ends: dropped like the pending ones.
            operation->cancel();
            operation->markFinished();
            return;
        }
        impl_->ready[operationQueueLevel(operation->queuePriority())].push_back({ impl_->nextOrder++, operation });
        ++impl_->readyCount;
        start = impl_->workersToStartLocked();
        name = impl_->name;
    }
    impl_->workAvailable.notify_one();
    Impl::startWorkers(impl_, start, name);
}

void OperationQueue::addOperation(std::function<void()> work)
{
    addOperation(Ref<Operation>(BlockOperation::create(std::move(work))));
}

void OperationQueue::addOperations(const std::vector<Ref<Operation>>& operations, bool waitUntilFinished)
{
    for (const auto& operation : operations)
        addOperation(operation);
    if (waitUntilFinished) {
        for (const auto& operation : operations)
            if (operation)
                operation->waitUntilFinished();
    }
}

void OperationQueue::cancelAllOperations()
{
    std::vector<Impl::Entry> dropped;
    {
        std::lock_guard guard(impl_->mutex);
        for (auto& entry : impl_->running)
            entry.operation->cancel();
        dropped = impl_->takeReadyLocked();
        for (auto& entry : dropped) {
            entry.operation->cancel();
            entry.operation->markFinished();
        }
    }
    impl_->drained.notify_all();
    // `dropped` releases the cancelled operations outside the lock.
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(impl_->mutex);
    impl_->drained.wait(lock, [this] { return impl_->readyCount == 0 && impl_->running.empty() && impl_->lettingGo == 0; });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(Date limit)
{
    const auto deadline = detail::steadyDeadline(limit);
    std::unique_lock lock(impl_->mutex);
    return impl_->drained.wait_until(lock, deadline, [this] {
        return impl_->readyCount == 0 && impl_->running.empty() && impl_->lettingGo == 0;
    });
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard guard(impl_->mutex);
    return impl_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    size_t start = 0;
    String name;
    {
        std::lock_guard guard(impl_->mutex);
        impl_->maxConcurrent = count < 0 ? operationQueueProcessorCount() : count;
        start = impl_->workersToStartLocked();
        name = impl_->name;
    }
    impl_->workAvailable.notify_all();
    Impl::startWorkers(impl_, start, name);
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard guard(impl_->mutex);
    return impl_->suspended;
}

void OperationQueue::setSuspended(bool suspended)
{
    size_t start = 0;
    String name;
    {
        std::lock_guard guard(impl_->mutex);
        impl_->suspended = suspended;
        start = impl_->workersToStartLocked();
        name = impl_->name;
    }
    if (!suspended)
        impl_->workAvailable.notify_all();
    Impl::startWorkers(impl_, start, name);
}

size_t OperationQueue::operationCount() const
{
    std::lock_guard guard(impl_->mutex);
    return impl_->readyCount + impl_->running.size();
}

std::vector<Ref<Operation>> OperationQueue::operations() const
{
    std::vector<Impl::Entry> entries;
    {
        std::lock_guard guard(impl_->mutex);
        entries = impl_->running;
        for (const auto& level : impl_->ready)
            entries.insert(entries.end(), level.begin(), level.end());
    }
    std::sort(entries.begin(), entries.end(), [](const Impl::Entry& a, const Impl::Entry& b) { return a.order < b.order; });
    std::vector<Ref<Operation>> operations;
    operations.reserve(entries.size());
    for (auto& entry : entries)
        operations.push_back(std::move(entry.operation));
    return operations;
}

String OperationQueue::name() const
{
    std::lock_guard guard(impl_->mutex);
    return impl_->name;
}

void OperationQueue::setName(const String& name)
{
    std::lock_guard guard(impl_->mutex);
    impl_->name = name;
}

} // namespace fnd
