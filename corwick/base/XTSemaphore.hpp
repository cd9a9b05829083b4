#pragma once
// XTSemaphore: a counting semaphore. p takes one unit, waiting while none is
// free; a caller that finds a unit free takes it at once even while others
// wait. tryP never waits and refuses whenever anyone is waiting. v adds one
// unit and wakes one waiter. Destroying a semaphore releases every waiter.
// Threads: thread-safe; both counts are guarded by the semaphore's mutex
// (blocked reads the waiter count without it).

#include "corwick/base/XTObject.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class XTSemaphore : public XTObject {
    FND_CLASS(XTSemaphore, XTObject)
    /// A semaphore with one unit.
    static fnd::Ref<XTSemaphore> create();
    /// A semaphore with n units (initWithValue:).
    static fnd::Ref<XTSemaphore> createWithValue(uint32_t n);

    void p();
    void decrement() { p(); }
    /// Takes a unit when one is free and nobody waits; never waits.
    bool tryP();
    bool tryDecrement() { return tryP(); }
    void v();
    void increment() { v(); }

    /// The free units, read under the mutex.
    uint32_t value() const;
    /// The threads now waiting in p.
    uint32_t blocked() const { return blockCnt_.load(std::memory_order_relaxed); }

protected:
    explicit XTSemaphore(uint32_t n)
        : value_(n)
    {
    }
    /// Keeps releasing units while anyone waits, so that every waiter leaves.
    ~XTSemaphore() override;

private:
    uint32_t value_;
    // Written under mutex_; atomic only so that blocked() may read it unlocked.
    std::atomic<uint32_t> blockCnt_ { 0 };
    std::condition_variable condition_;
    mutable std::mutex mutex_;
};
