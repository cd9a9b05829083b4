#pragma once
// XTMainRunLoopThread: the XTThread over the application's main thread
// ("Main Thread"). Its messages are handled whenever the main run loop runs
// in the default mode (or in a mode enabled with enableRunLoopMode): the host
// drives that loop, and tests pump it with
// fnd::RunLoop::main().runMode(fnd::RunLoopMode::defaultMode(), limit).
// start makes no OS thread; stop changes nothing. Unlike the other threads'
// system handlers it also answers perform (3/4) and synchronise (3/5)
// requests, so that a sender waiting on the main thread is released.
// Ownership: as XTRunLoopThread; made once and never freed.
// Threads: as XTThread; create it on the main thread.

#include "corwick/threads/XTRunLoopThread.hpp"

class XTMainRunLoopThread : public XTRunLoopThread {
    FND_CLASS(XTMainRunLoopThread, XTRunLoopThread)
    /// init on the calling thread: name "Main Thread", the calling thread's
    /// run loop, the queue's source added to it.
    static fnd::Ref<XTMainRunLoopThread> create();

    /// The delegate's subscriptions, the system handlers, OS thread = the
    /// caller, state 2 (0x30010001 when refused), the stored priority.
    uint32_t start() override;
    /// Does nothing.
    void run() override { }
    /// 0x10010000 when running, 0x30010001 otherwise; nothing changes.
    uint32_t stop() override;
    /// Also handles the main thread's messages while its run loop runs in `mode`.
    void enableRunLoopMode(const fnd::String& mode);

protected:
    XTMainRunLoopThread();
    ~XTMainRunLoopThread() override = default;
};
