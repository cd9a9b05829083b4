#pragma once
// XTThreadDelegate: what a thread asks of its delegate (XTMessageHub and
// XTThreadPool adopt it).
// Ownership: a thread keeps its delegate as a plain pointer, not retained;
// the delegate outlives the threads it serves or clears itself from them.
// Threads: addSubscriptionsForThread runs on the thread that calls start.

#include "fnd/Object.hpp"

#include <cstdint>

class XTThreadDelegate {
public:
    /// Sent by start: the delegate subscribes its handlers on `thread`
    /// (borrowed for the call).
    virtual void addSubscriptionsForThread(fnd::Object* thread) = 0;
    /// thread:stateChangedFrom:to: (declared for delegates; never sent here).
    virtual void thread(fnd::Object* thread, int32_t stateChangedFrom, int32_t to)
    {
        (void)thread, (void)stateChangedFrom, (void)to;
    }

protected:
    ~XTThreadDelegate() = default;
};
