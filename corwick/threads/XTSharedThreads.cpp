// The shared threads (main, general, proxy), the synchronous send for
// foreign threads, and the core services' start-up.

#include "corwick/messaging/XTPortMsgQueue.hpp"
#include "corwick/threads/XTCoreInit.hpp"
#include "corwick/threads/XTMainRunLoopThread.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTRunLoopThread.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Log.hpp"
#include "fnd/RunLoop.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// The shared threads are made once and never released.
std::atomic<XTThread*> sMainThread { nullptr };
std::atomic<XTThread*> sGeneralThread { nullptr };
std::atomic<XTThread*> sProxyThread { nullptr };

std::mutex& sharedThreadsLock()
{
    static std::mutex* const sLock = new std::mutex();
    return *sLock;
}

XTThread* sharedRunLoopThread(std::atomic<XTThread*>& slot, const char* name)
{
    if (XTThread* existing = slot.load(std::memory_order_acquire))
        return existing;
    std::lock_guard guard(sharedThreadsLock());
    if (XTThread* existing = slot.load(std::memory_order_acquire))
        return existing;
    auto thread = XTRunLoopThread::createWithName(name);
    XTThread* raw = thread.leak();
    slot.store(raw, std::memory_order_release);
    raw->start();
    return raw;
}

XTThreadProtocol* generalThreadAccessor() { return XTThread::generalThread().get(); }

// A registered thread stays alive while it runs, so its pointer may be kept.
XTPortQueueDelegate* currentThreadAsPortDelegate() { return XTThread::currentThread().get(); }

} // namespace

fnd::Ref<XTThread> XTThread::mainThread() { return fnd::Ref<XTThread>::retain(sMainThread.load()); }

fnd::Ref<XTThread> XTThread::generalThread()
{
    return fnd::Ref<XTThread>::retain(sharedRunLoopThread(sGeneralThread, "Corwick General Purpose Thread"));
}

fnd::Ref<XTThread> XTThread::proxyThread()
{
    return fnd::Ref<XTThread>::retain(sharedRunLoopThread(sProxyThread, "Corwick Proxy Thread"));
}

void XTThread::initMainThread()
{
    if (sMainThread.load(std::memory_order_acquire))
        return;
    auto thread = XTMainRunLoopThread::create();
    XTThread* raw = thread.get();
    sMainThread.store(thread.leak(), std::memory_order_release);
    raw->start();
    addThread(fnd::Ref<XTThread>::retain(raw));
    raw->hub(); // makes and starts the message hub
}

void XTThread::sendSynchMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    auto proxy = proxyThread();
    // The proxy's OS thread is recorded when its loop starts.
    fnd::Ref<fnd::Thread> os;
    while (!(os = proxy->OSThread()) && proxy->state() <= kXTThreadStateProcessingComplete)
        std::this_thread::yield();
    if (!os) {
        fnd::log("XTThread: the proxy thread is not running; synchronous message not sent");
        return;
    }
    fnd::performOnThread(*os, [proxy, message] { proxy->sendMessageSynch(message); }, true);
}

extern "C" void XTCoreInit()
{
    static std::atomic<bool> sDone { false };
    if (sDone.exchange(true))
        return;
    XTPortMsgQueue::setCurrentDelegateLookup(&currentThreadAsPortDelegate);
    XTThread::initMainThread();
    XTThread::generalThread();
    XTThread::proxyThread();
    XTMessage::setGeneralThreadAccessor(&generalThreadAccessor);
}

namespace {

// The library's initialiser: the dynamic loader runs it when Corwick is loaded.
__attribute__((constructor)) void corwickLibraryInit() { XTCoreInit(); }

} // namespace
