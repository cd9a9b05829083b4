#pragma once
// XTID: a counter that draws ids: nextID adds 1 and answers the new value, so
// a fresh counter's first id is 1. globalID() is the process-wide counter that
// numbers the message queues; it is made on first use and never freed.
// Threads: thread-safe; every change is an atomic add with a full barrier.

#include "corwick/base/XTObject.hpp"

#include <atomic>
#include <cstdint>

class XTID : public XTObject {
    FND_CLASS(XTID, XTObject)
    /// A counter at 0.
    static fnd::Ref<XTID> create();
    /// A counter at n (initWithIntegerValue:).
    static fnd::Ref<XTID> createWithIntegerValue(int32_t n);
    /// The process-wide counter (sGlobalID), starting at 0.
    static XTID& globalID();

    int32_t nextID();
    int32_t currentID() const { return id_.load(std::memory_order_seq_cst); }
    /// Sets the counter to n: the following nextID answers n + 1.
    void setNextID(int32_t n) { id_.store(n, std::memory_order_seq_cst); }

protected:
    explicit XTID(int32_t n)
        : id_(n)
    {
    }
    ~XTID() override = default;

private:
    std::atomic<int32_t> id_;
};
