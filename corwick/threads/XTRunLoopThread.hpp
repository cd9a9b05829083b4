#pragma once
// XTRunLoopThread: an XTThread whose loop is a run loop. Its queue is a port
// queue (XTPortMsgQueue) that wakes the run loop when messages arrive and
// hands them, in slices of at most 0.15 s, to the thread's handleMessage, so
// the same thread also serves timers (the cron's) and other run-loop
// sources. Synchronous replies reach it through the per-thread hand-over of
// XTThread, which does not need the run loop to turn: while it waits, no
// other message and no timer of the thread is served (synchronous requests
// posted to it excepted). A stopped run-loop thread stays in state 5.
// Ownership: as XTThread; the queue's delegate is the thread (not retained).
// Threads: as XTThread; run-loop calls happen on the thread's own OS thread.

#include "corwick/threads/XTThread.hpp"

#include <string_view>

/// A run-loop mode for callers ("XTSynchRunLoopMode"); nothing here runs in it.
inline constexpr std::string_view kXTSynchRunLoopMode = "XTSynchRunLoopMode";

class XTRunLoopThread : public XTThread {
    FND_CLASS(XTRunLoopThread, XTThread)
    /// init: a port queue with this thread as delegate, priority 2, state 1,
    /// name "Unnamed Thread", type 2.
    static fnd::Ref<XTRunLoopThread> create();
    static fnd::Ref<XTRunLoopThread> createWithName(const fnd::String& name);

    /// The run-loop loop (Algorithms of the run-loop thread).
    void run() override;
    /// The thread's queue as a port queue.
    fnd::Ref<XTPortMsgQueue> portQueue() const;
    /// Releases the reply channel: later synchronous replies are dropped.
    void invalidatePorts();

protected:
    XTRunLoopThread();
    ~XTRunLoopThread() override = default;
    /// Triggers the run loop instead of queueing a wake-up.
    void wakeLoopForStop() override;
};
