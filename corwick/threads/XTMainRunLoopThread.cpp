/*
 * Wraps the calling thread's run loop as an XTThread: create builds the queue and attaches it to
 * the loop, and start then adds the subscriptions and marks the thread as waiting. Both use
 * whatever thread calls them, so both belong on the main thread.
 */
#include "corwick/threads/XTMainRunLoopThread.hpp"

#include "corwick/threads/XTThreadDelegate.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"

FND_DEFINE_CLASS(XTMainRunLoopThread)

XTMainRunLoopThread::XTMainRunLoopThread() = default;

fnd::Ref<XTMainRunLoopThread> XTMainRunLoopThread::create()
{
    auto thread = fnd::Ref<XTMainRunLoopThread>::adopt(new XTMainRunLoopThread());
    thread->setQueue(XTPortMsgQueue::createWithDelegate(thread.get()));
    thread->setName("Main Thread");
    fnd::RunLoop& loop = fnd::RunLoop::current();
    thread->setRunLoop(&loop);
    thread->portQueue()->addPortToRunLoop(loop);
    return thread;
}

uint32_t XTMainRunLoopThread::start()
{
    if (auto* target = delegate())
        target->addSubscriptionsForThread(this);
    // Perform and synchronise requests aimed at the main thread are answered
    // here too, so that their senders are released.
    subscribeSystemHandlers();
    // Records the caller as the OS thread before loadMachThreadInfo and the priority call further
    // down.
    setOSThread(fnd::Ref<fnd::Thread>::retain(&fnd::Thread::current()));
    loadMachThreadInfo();
    // A refused state change returns 0x30010001, but the subscriptions made above stay in place.
    if (!setState(kXTThreadStateWaiting))
        return kXTErrorNotRunning;
    setPriority(priority());
    return XTError::noError();
}

uint32_t XTMainRunLoopThread::stop() { return isRunning() ? XTError::noError() : kXTErrorNotRunning; }

void XTMainRunLoopThread::enableRunLoopMode(const fnd::String& mode)
{
    if (auto* loop = runLoop())
        portQueue()->enableRunLoop(*loop, mode);
}
