/*
 * Keeps a count of free units and a count of callers in the slow path of p, both changed under one
 * mutex, with a condition variable to wake sleepers. p and tryP take units and v returns them. The
 * destructor feeds in units until the waiter count reaches zero.
 */
#include "corwick/base/XTSemaphore.hpp"

#include "fnd/ClassInfo.hpp"

#include <thread>

FND_DEFINE_CLASS(XTSemaphore)

fnd::Ref<XTSemaphore> XTSemaphore::create() { return createWithValue(1); }

fnd::Ref<XTSemaphore> XTSemaphore::createWithValue(uint32_t n)
{
    return fnd::Ref<XTSemaphore>::adopt(new XTSemaphore(n));
}

XTSemaphore::~XTSemaphore()
{
    // A waiter holds no reference of its own only when its caller broke the
    // ownership rules; release whoever is still inside p all the same.
    std::unique_lock lock(mutex_);
    while (blockCnt_.load(std::memory_order_relaxed) > 0) {
        ++value_;
        condition_.notify_all();
        // The mutex must be let go here, or a woken waiter could not reacquire it to leave p.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
}

void XTSemaphore::p()
{
    std::unique_lock lock(mutex_);
    if (value_ > 0 && blockCnt_.load(std::memory_order_relaxed) == 0) {
        --value_;
        return;
    }
    blockCnt_.fetch_add(1, std::memory_order_relaxed);
    // The predicate is tested before sleeping, so a caller that arrives with a unit free while
    // others are counted takes it without waiting.
    condition_.wait(lock, [this] { return value_ > 0; });
    blockCnt_.fetch_sub(1, std::memory_order_relaxed);
    --value_;
}

bool XTSemaphore::tryP()
{
    std::lock_guard lock(mutex_);
    if (value_ > 0 && blockCnt_.load(std::memory_order_relaxed) == 0) {
        --value_;
        return true;
    }
    return false;
}

void XTSemaphore::v()
{
    std::lock_guard lock(mutex_);
    ++value_;
    condition_.notify_one();
}

uint32_t XTSemaphore::value() const
{
    std::lock_guard lock(mutex_);
    return value_;
}
