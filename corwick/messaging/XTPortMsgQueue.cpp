/*
 * Lets a run loop serve the queue: a post signals a run loop source, and the source's callback
 * takes messages and hands them to the delegate. Until addPortToRunLoop has made the source, posts
 * only queue up. portLock_ guards the source, its modes and the delegate, while the base class's
 * lock guards the messages.
 */
#include "corwick/messaging/XTPortMsgQueue.hpp"

#include "corwick/messaging/XTMessage.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"

#include <algorithm>
#include <atomic>

FND_DEFINE_CLASS(XTPortMsgQueue)

namespace {

std::atomic<XTPortMsgQueue::DelegateLookup> sCurrentDelegateLookup { nullptr };

} // namespace

void XTPortMsgQueue::setCurrentDelegateLookup(DelegateLookup lookup) { sCurrentDelegateLookup.store(lookup); }

XTPortMsgQueue::XTPortMsgQueue(XTPortQueueDelegate* delegate)
    : delegate_(delegate)
{
}

XTPortMsgQueue::~XTPortMsgQueue()
{
    if (msgPort_)
        msgPort_->invalidate();
}

fnd::Ref<XTPortMsgQueue> XTPortMsgQueue::createWithDelegate(XTPortQueueDelegate* delegate)
{
    return fnd::Ref<XTPortMsgQueue>::adopt(new XTPortMsgQueue(delegate));
}

bool XTPortMsgQueue::hasPort()
{
    std::lock_guard guard(portLock_);
    return static_cast<bool>(msgPort_);
}

void XTPortMsgQueue::addPortToRunLoop(fnd::RunLoop& runLoop)
{
    fnd::Ref<fnd::RunLoopSource> source;
    {
        std::lock_guard guard(portLock_);
        if (msgPort_)
            return;
        // The source holds the queue unretained: the queue invalidates it
        // before it goes away (invalidatePortsForRunloop or the destructor).
        source = fnd::RunLoopSource::create([this] { handleMachMessage(); });
        msgPort_ = source;
        runLoopModes_.assign(1, fnd::RunLoopMode::defaultMode());
    }
    runLoop.addSource(source, fnd::RunLoopMode::defaultMode());
    // Messages posted before the source existed had nothing to signal, so they are announced now.
    if (lockCondition() == 1)
        triggerRunLoop();
}

void XTPortMsgQueue::enableRunLoop(fnd::RunLoop& runLoop, const fnd::String& mode)
{
    if (mode.isEmpty())
        return;
    fnd::RunLoopMode runMode(mode);
    fnd::Ref<fnd::RunLoopSource> source;
    {
        std::lock_guard guard(portLock_);
        // Each mode is recorded once, so that invalidatePortsForRunloop knows where to remove the
        // source.
        if (std::find(runLoopModes_.begin(), runLoopModes_.end(), runMode) == runLoopModes_.end())
            runLoopModes_.push_back(runMode);
        source = msgPort_;
    }
    if (source)
        runLoop.addSource(source, runMode);
}

void XTPortMsgQueue::postMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    uint32_t before = 0;
    XTMsgQueue::postMessage(message, &before);
    // Only the first deliverable message needs a signal. A post that finds others waiting relies
    // on the trigger or drain already under way for them.
    if (before == 0)
        triggerRunLoop();
}

void XTPortMsgQueue::setMinPriority(int32_t priority)
{
    XTMsgQueue::setMinPriority(priority);
    // Lowering the minimum can make queued messages deliverable without a post, so the run loop
    // has to be told here.
    if (lockCondition() == 1)
        triggerRunLoop();
}

void XTPortMsgQueue::triggerRunLoop()
{
    fnd::Ref<fnd::RunLoopSource> source;
    {
        std::lock_guard guard(portLock_);
        // The local reference keeps the source alive for the signal after the lock is released,
        // even if the port is invalidated meanwhile.
        source = msgPort_;
    }
    // Signals merge: a pending trigger already covers this one.
    if (source)
        source->signal();
}

void XTPortMsgQueue::handleMachMessage()
{
    XTPortQueueDelegate* target = delegate();
    const double deadline = fnd::Date::now().timeIntervalSinceReferenceDate() + kDrainSliceSeconds;
    for (;;) {
        uint32_t left = 0;
        {
            // One pool for each message frees its temporary objects before the next is handled,
            // not at the end of the whole slice.
            fnd::AutoreleasePool pool;
            auto message = nextMsgWithCountAfterPop(&left);
            if (message && target)
                target->handleMessage(message);
        }
        // Stopping at 0 is what makes the test in postMessage work: the next post sees a count of
        // 0 and signals again. Leaving with messages still queued needs the explicit trigger
        // below, since later posts would not signal.
        if (left == 0)
            return;
        // Tested after a message has been handled, so each callback makes progress even when one
        // handler outlasts the slice.
        if (fnd::Date::now().timeIntervalSinceReferenceDate() > deadline) {
            // Let the run loop serve its other sources before the rest.
            triggerRunLoop();
            return;
        }
    }
}

void XTPortMsgQueue::invalidatePortsForRunloop(fnd::RunLoop& runLoop)
{
    fnd::Ref<fnd::RunLoopSource> source;
    std::vector<fnd::RunLoopMode> modes;
    {
        std::lock_guard guard(portLock_);
        // Taking the source out under the lock stops further triggers from reaching it before it
        // is removed from the run loop. Queued messages are not touched.
        source = std::move(msgPort_);
        modes = std::move(runLoopModes_);
        runLoopModes_.clear();
    }
    if (!source)
        return;
    for (const auto& mode : modes)
        runLoop.removeSource(source, mode);
    source->invalidate();
}

XTPortQueueDelegate* XTPortMsgQueue::delegate()
{
    std::lock_guard guard(portLock_);
    // A delegate once found is kept for good, while a null answer is not, so the next call asks
    // again.
    if (!delegate_) {
        // Stays the thread that first asked (not retained).
        if (auto lookup = sCurrentDelegateLookup.load())
            delegate_ = lookup();
    }
    return delegate_;
}
