#include "corwick/threads/XTRunLoopThread.hpp"

#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/RunLoop.hpp"

FND_DEFINE_CLASS(XTRunLoopThread)

XTRunLoopThread::XTRunLoopThread()
    : XTThread(XTPortMsgQueue::createWithDelegate(nullptr), nullptr, kXTThreadTypeRunLoop, false)
{
}

fnd::Ref<XTRunLoopThread> XTRunLoopThread::create()
{
    auto thread = fnd::Ref<XTRunLoopThread>::adopt(new XTRunLoopThread());
    // The queue hands its messages to this thread (not retained).
    thread->setQueue(XTPortMsgQueue::createWithDelegate(thread.get()));
    return thread;
}

fnd::Ref<XTRunLoopThread> XTRunLoopThread::createWithName(const fnd::String& name)
{
    auto thread = create();
    thread->setName(name);
    return thread;
}

fnd::Ref<XTPortMsgQueue> XTRunLoopThread::portQueue() const { return fnd::dynamicRefCast<XTPortMsgQueue>(queue()); }

void XTRunLoopThread::run()
{
    fnd::Ref<XTThread> self = fnd::Ref<XTThread>::retain(this);
    fnd::AutoreleasePool pool;
    fnd::RunLoop& loop = fnd::RunLoop::current();
    setOSThread(fnd::Ref<fnd::Thread>::retain(&fnd::Thread::current()));
    setRunLoop(&loop);
    loadMachThreadInfo();
    addThread(self);
    auto ports = portQueue();
    ports->addPortToRunLoop(loop);
    setState(kXTThreadStateWaiting);
    applyStoredPriorities();
    sendNotification(kXTThreadNotificationRunning);
    while (isRunning())
        loop.runMode(fnd::RunLoopMode::defaultMode(), fnd::Date::distantFuture());
    sendNotification(kXTThreadNotificationEnded);
    ports->invalidatePortsForRunloop(loop);
    closeQueue();
    invalidatePorts();
    setRunLoop(nullptr);
    setOSThread(nullptr);
    removeSubscriber(self);
    withdrawSubscriptions();
    removeThread(this);
}

// The loop waits in its run loop, not in its queue: a trigger of the run loop
// (its source is in place once the thread runs) makes it test its state.
void XTRunLoopThread::wakeLoopForStop()
{
    if (auto ports = portQueue())
        ports->triggerRunLoop();
}

void XTRunLoopThread::invalidatePorts() { setReplyPortValid(false); }
