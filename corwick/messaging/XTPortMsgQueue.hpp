#pragma once
// XTPortMsgQueue: the message queue of a thread that runs a run loop. Posting
// into an empty queue signals a run-loop source of the queue's own (the
// trigger); the run loop then drains the queue on its thread in slices of at
// most 0.15 seconds, handing each message to the delegate's handleMessage,
// and signals itself again when messages are left, so that the loop serves
// its other sources and timers before the rest is drained. Signals that
// arrive before the source performs are merged into one trigger.
// Until addPortToRunLoop runs the queue has no source and posts only queue
// messages; the first addPortToRunLoop triggers once for what is queued.
// Ownership: the queue owns its source; the run loop retains it while it is
// scheduled. The delegate is not retained (it is the thread that owns the
// queue); when none was given it becomes, at first use, the calling thread's
// delegate as answered by the lookup the threads install at start-up
// (setCurrentDelegateLookup: the XTThread current at that moment).
// Threads: posting and triggerRunLoop from any thread; addPortToRunLoop,
// enableRunLoop, invalidatePortsForRunloop and the drain run on the loop's
// own thread.

#include "corwick/messaging/XTMsgQueue.hpp"
#include "fnd/Lock.hpp"
#include "fnd/RunLoop.hpp"
#include "fnd/RunLoopMode.hpp"
#include "fnd/RunLoopSource.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

/// The object a port queue hands its messages to.
class XTPortQueueDelegate {
public:
    /// Handles one message; the result is not used by the queue.
    virtual uint32_t handleMessage(const fnd::Ref<XTMessage>& message) = 0;

protected:
    ~XTPortQueueDelegate() = default;
};

class XTPortMsgQueue : public XTMsgQueue {
    FND_CLASS(XTPortMsgQueue, XTMsgQueue)
    /// Longest slice of one drain, in seconds.
    static constexpr double kDrainSliceSeconds = 0.15;

    /// initWithDelegate: (delegate not retained; may be null).
    static fnd::Ref<XTPortMsgQueue> createWithDelegate(XTPortQueueDelegate* delegate);
    /// Answers the delegate of the calling thread (null when it has none).
    using DelegateLookup = XTPortQueueDelegate* (*)();
    /// Installs how a queue made without a delegate finds one (the threads'
    /// start-up installs the lookup of the current XTThread).
    static void setCurrentDelegateLookup(DelegateLookup lookup);

    /// Nothing when a source exists. Otherwise makes the source, schedules it
    /// in the run loop's default mode, and triggers when deliverable
    /// messages are already queued. Call on the run loop's thread.
    void addPortToRunLoop(fnd::RunLoop& runLoop);
    /// Also schedules the source in `mode` (nothing for an empty mode name).
    void enableRunLoop(fnd::RunLoop& runLoop, const fnd::String& mode);
    /// The base post; a trigger when the queue held no deliverable message.
    void postMessage(const fnd::Ref<XTMessage>& message) override;
    /// The base operation, then a trigger when deliverable messages are queued.
    void setMinPriority(int32_t priority) override;
    /// Signals the source when one exists (merged with pending signals).
    void triggerRunLoop();
    /// The drain run by the run loop when a trigger arrives.
    void handleMachMessage();
    /// Unschedules and invalidates the source; the queue is portless again.
    void invalidatePortsForRunloop(fnd::RunLoop& runLoop);

    /// The delegate (found through the installed lookup when none was given).
    XTPortQueueDelegate* delegate();
    bool hasPort();

protected:
    explicit XTPortMsgQueue(XTPortQueueDelegate* delegate);
    ~XTPortMsgQueue() override;

private:
    std::mutex portLock_; // guards msgPort_, delegate_ and runLoopModes_
    fnd::Ref<fnd::RunLoopSource> msgPort_;
    XTPortQueueDelegate* delegate_; // not retained: the owning thread
    std::vector<fnd::RunLoopMode> runLoopModes_;
};
