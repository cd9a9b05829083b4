#pragma once
// XTThread: the unit of concurrency of the core services. Each owns an
// operating-system thread, a message queue (XTMsgQueue) and a distributor
// (XTDistributor), and runs a loop that takes the next message from its queue
// and hands it to its distributor, which calls the subscribed handlers on
// that thread. Messages arrive through the hub (sendMessage and its forms) or
// straight into a thread's queue (sendLocalMessage); a sender may wait for
// the reply (sendMessageSynch, sendLocalMessageSynch).
// A thread moves through the states of XTThreadState.hpp under their fixed
// table. The tasks it sends and serves, their payload keys and the result
// codes of its answers are in XTThreadMessages.hpp, its types in
// XTThreadType.hpp, the delegate protocol in XTThreadDelegate.hpp, and the
// object that carries a handler's exception in XTExceptionObject.hpp.
// Synchronous replies never enter the queue: they are handed over to the
// waiting thread through a per-thread slot. While a thread waits there, the
// synchronous requests posted to it (and those already in its queue) are
// handled on it at once, so that a send to one's own thread, or two threads
// sending synchronously to each other, cannot deadlock. A synchronous message
// that nobody subscribes to, that is still queued when its thread stops, or
// that reaches a thread whose loop has ended, is answered with an error.
// Messages that name a method (perform requests) reach only methods of the
// target's registered method table.
// Priority levels 0-5 map onto the scheduler's priority range for ordinary
// threads; where that range is empty (Linux) they map onto nice values:
// 10, 5, 0, -2, -5, -10 (raising needs privileges; a refused change stays
// stored and reported).
// Ownership: a thread retains its queue, distributor, OS thread and name; the
// loop holds one reference while it runs and the registry one while the
// thread is registered; the delegate and the hub are not retained. In this
// header and in every header of the threads folder, a raw pointer parameter
// is borrowed for the call, never taken: where one is kept (a delegate, a
// hub, a run loop), the member says so and the object is not retained.
// Threads: thread-safe: any thread may post, send, stop, subscribe and read
// or set the properties (under the thread's field lock); the loop and the
// handlers run on the thread's own OS thread. The class registry is guarded
// by its own lock; the sent and received counters are relaxed atomics.

#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "corwick/messaging/XTMsgQueue.hpp"
#include "corwick/messaging/XTPortMsgQueue.hpp"
#include "corwick/threads/XTThreadSample.hpp"
#include "corwick/threads/XTThreadState.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Thread.hpp"
#include "fnd/ThreadInfo.hpp"
#include "fnd/Value.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

class XTMessageHub;
class XTThread;
class XTThreadDelegate;

class XTThread : public XTObject, public XTThreadProtocol, public XTPortQueueDelegate {
    FND_CLASS(XTThread, XTObject)
    // Creation (none starts the thread).
    /// init: type 1, name "Unnamed Thread".
    static fnd::Ref<XTThread> create();
    /// initWithName: type 1.
    static fnd::Ref<XTThread> createWithName(const fnd::String& name);
    /// initWithQueue: (a new queue when null): type 0, priority 2, state 1.
    static fnd::Ref<XTThread> createWithQueue(const fnd::Ref<XTMsgQueue>& queue);
    /// initWithQueue:distributor: (new ones when null); the name is nil.
    /// Used by pools: a thread made on a given queue shares it, so the
    /// messages it takes while stopping are put back for the others.
    static fnd::Ref<XTThread> createWithQueue(
        const fnd::Ref<XTMsgQueue>& queue, const fnd::Ref<XTDistributor>& distributor);
    static fnd::Ref<XTThread> newThread() { return createWithQueue(nullptr); }
    static fnd::Ref<XTThread> thread() { return createWithQueue(nullptr); }
    static fnd::Ref<XTThread> threadWithQueue(const fnd::Ref<XTMsgQueue>& queue) { return createWithQueue(queue); }
    /// 2: a run-loop thread; 3: a pool (through the installed pool factory;
    /// null without one); 4: null; 5: a send-only detached thread; else plain.
    static fnd::Ref<fnd::Object> newThreadWithType(int32_t type);
    /// 2: a run-loop thread; any other value a plain thread.
    static fnd::Ref<XTThread> threadWithType(int32_t type);
    /// The factory of newThreadWithType(3): a pool on the given new queue.
    using PoolFactory = fnd::Ref<fnd::Object> (*)(const fnd::Ref<XTMsgQueue>& queue);
    static void setPoolFactory(PoolFactory factory);

    // Lifecycle.
    /// Subscribes the system handlers, starts the loop on a new OS thread and
    /// asks the delegate for its subscriptions. 0x10010000 (also when running
    /// or already starting). When the system gives no OS thread the system
    /// handlers are withdrawn, the delegate is not asked, the state stays as
    /// it was (a stop that came in meanwhile leaves it "Stopped") and the
    /// answer is kXTErrorThreadNotStarted; a later start may try again.
    virtual uint32_t start();
    /// 0x30010001 when not running; else state 5 and wakeLoopForStop. A
    /// started thread whose loop has not reached "Waiting" yet also goes to
    /// state 5 (its loop ends before taking a message; no wake-up).
    virtual uint32_t stop();
    bool isRunning() const;
    int32_t state() const noexcept { return state_.load(std::memory_order_seq_cst); }
    /// Applies the transition table; false (state unchanged) when refused.
    bool setState(int32_t state);
    bool isCurrentThread() const;
    bool isEqual(const fnd::Object& other) const override;
    size_t hash() const override;
    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override { return descriptionWithPrefix(fnd::String()); }
    size_t sizeOf() const override;

    // Sending. Each full form raises the sent count by one.
    void sendMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& replyTarget,
        fnd::Selector replySelector) override;
    void sendMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& replyTarget)
    {
        sendMessage(message, replyTarget, fnd::Selector());
    }
    void sendMessage(const fnd::Ref<XTMessage>& message) { sendMessage(message, nullptr, fnd::Selector()); }
    /// Straight into `destThread`'s postMessage (a message destination),
    /// bypassing the hub; the reply routing is overwritten.
    void sendLocalMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destThread,
        const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector);
    void sendLocalMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destThread,
        const fnd::Ref<fnd::Object>& replyTarget)
    {
        sendLocalMessage(message, destThread, replyTarget, fnd::Selector());
    }
    void sendLocalMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destThread)
    {
        sendLocalMessage(message, destThread, nullptr, fnd::Selector());
    }
    /// Sends through the hub and waits for the reply, whose payload and
    /// error are copied into the message (state 7, reply flag). Call it on
    /// the calling thread's own XTThread.
    virtual void sendMessageSynch(const fnd::Ref<XTMessage>& message);
    /// Posts to `destThread` and waits likewise. A null or not running
    /// destination: no send; the message gets error code 1, state 7 and the
    /// reply flag.
    virtual void sendLocalMessageSynch(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTThread>& destThread);
    /// A synchronous reply goes to dispatchSynchReply; a synchronous request
    /// arriving while this thread waits for a reply is handed over to be
    /// handled at once; after the loop ended, a message that wants an
    /// answer is answered with 0x30050005; anything else is queued.
    void postMessage(const fnd::Ref<XTMessage>& message) override;
    /// Hands the reply to the thread waiting in waitForSynchReply.
    virtual void dispatchSynchReply(const fnd::Ref<XTMessage>& reply);
    /// Blocks until a reply is handed over (serving synchronous requests
    /// meanwhile); null when the wait is interrupted by an exception.
    virtual fnd::Ref<XTMessage> waitForSynchReply();
    /// A ThreadNotification (category 4) of `task` with "XTThread" = this thread.
    void sendNotification(uint32_t task);

    // Receiving.
    /// The message loop; runs on the thread's own OS thread.
    virtual void run();
    /// Handles one message (the port queues' delegate entry).
    uint32_t handleMessage(const fnd::Ref<XTMessage>& message) override;
    /// Handles queued messages on the calling thread for about `seconds`;
    /// answers the seconds spent.
    double processMessagesForSeconds(double seconds);
    void setMinMessagePriority(int32_t priority);
    int32_t minMessagePriority() const;
    void clearQueue();
    bool acceptsSynchronousMessages() const { return true; }
    bool acceptsAsynchronousMessages() const { return true; }

    // Subscriptions (through the distributor).
    void addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t category,
        uint32_t task, bool localOnly = false);
    /// The same, delivering through `handler`.
    void addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, XTSubscriptionHandler handler,
        uint32_t category, uint32_t task, bool localOnly = false);
    /// No selector: the target receives the message through its postMessage.
    void addSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool localOnly = false);
    /// A local-only subscription to object messages (0xEFF) of `task` aimed at the target.
    void addObjectSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t task);
    void addObjectSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
        XTSubscriptionHandler handler, uint32_t task);
    void removeObjectSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t task);
    void removeSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task);
    void removeSubscriber(const fnd::Ref<fnd::Object>& target);
    bool hasObjectSubscription(const fnd::Ref<fnd::Object>& target, uint32_t task);
    void subscribe(const fnd::Ref<XTSubscription>& subscription);
    void unsubscribe(const fnd::Ref<fnd::Object>& target);
    void setAllReceiver(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
        XTSubscriptionHandler handler = nullptr);
    void disableAllReceiver();

    // Cross-thread calls: a ThreadControl 3/4 request that calls `selector`
    // of the target's registered method table on `onThread` (with `object`
    // as its argument unless nil). Nothing is sent without target, selector
    // or destination.
    void makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Value& object,
        const fnd::Ref<XTThread>& onThread, bool waitUntilDone);
    void makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Value& object,
        const fnd::Ref<XTThread>& onThread)
    {
        makeObject(target, selector, object, onThread, false);
    }
    void makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
        const fnd::Ref<XTThread>& onThread, bool waitUntilDone)
    {
        makeObject(target, selector, fnd::Value(), onThread, waitUntilDone);
    }
    void makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Ref<XTThread>& onThread)
    {
        makeObject(target, selector, fnd::Value(), onThread, false);
    }
    /// Destination = this thread, sent from this thread, not waiting.
    void makeObject(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, const fnd::Value& object = {});
    /// Destination = this thread, sent from (and waited on by) the calling
    /// thread's XTThread.
    void makeObjectWaitUntilDone(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
        const fnd::Value& object, bool waitUntilDone);
    /// Returns once `thread` has taken a ThreadControl 3/5 message of that
    /// message priority from its queue.
    void synchWithThread(const fnd::Ref<XTThread>& thread, uint32_t priority = kXTDefaultMessagePriority);
    /// The calling thread's XTThread synchronises with this thread.
    void synchronize();
    void performSelectorHandler(const fnd::Ref<XTMessage>& message);
    void synchronizeHandler(const fnd::Ref<XTMessage>& message);

    // Properties.
    fnd::String name() const override;
    void setName(const fnd::String& name);
    int32_t priority() const noexcept { return priority_.load(std::memory_order_relaxed); }
    void setPriority(int32_t level);
    int32_t diskPriority() const noexcept { return diskPriority_.load(std::memory_order_relaxed); }
    void setDiskPriority(int32_t value);
    fnd::Ref<XTMsgQueue> queue() const;
    void setQueue(const fnd::Ref<XTMsgQueue>& queue);
    fnd::Ref<XTDistributor> distributor() const;
    void setDistributor(const fnd::Ref<XTDistributor>& distributor);
    fnd::Ref<fnd::Thread> OSThread() const;
    virtual void setOSThread(const fnd::Ref<fnd::Thread>& thread);
    /// The run loop of a run-loop thread while its loop runs; else null.
    fnd::RunLoop* runLoop() const;
    void setRunLoop(fnd::RunLoop* runLoop);
    XTThreadDelegate* delegate() const;
    void setDelegate(XTThreadDelegate* delegate);
    int32_t type() const noexcept { return type_.load(std::memory_order_relaxed); }
    void setType(int32_t type) noexcept { type_.store(type, std::memory_order_relaxed); }
    uint32_t threadID() const noexcept { return threadID_.load(std::memory_order_relaxed); }
    void setThreadID(uint32_t threadID) noexcept { threadID_.store(threadID, std::memory_order_relaxed); }
    /// The hub, looked up on first use and kept (not retained).
    XTMessageHub* hub();
    void setMessageHub(XTMessageHub* hub);
    /// The OS thread's thread dictionary; null before the loop runs.
    fnd::Dictionary* threadStorage() const;
    void setSendStateMessages(bool on) noexcept { sendStateMessages_.store(on); }
    bool isSendStateMessagesEnabled() const noexcept { return sendStateMessages_.load(); }
    void setMinPoolSize(uint32_t) { }
    void setMaxPoolSize(uint32_t) { }
    uint32_t receivedCount() const noexcept { return received_.load(std::memory_order_relaxed); }
    uint32_t sentCount() const noexcept { return sent_.load(std::memory_order_relaxed); }
    /// The kernel thread id recorded by loadMachThreadInfo (0 before).
    pid_t machThread() const noexcept { return machThread_.load(std::memory_order_acquire); }

    // Registry and lookups.
    /// Assigns the next thread ID and appends the thread.
    static void addThread(const fnd::Ref<XTThread>& thread);
    static void removeThread(const XTThread* thread);
    /// The first registered thread whose kernel thread is the caller's; null when none.
    static fnd::Ref<XTThread> currentThread();
    static fnd::Ref<XTThread> currentThreadNoAssert() { return currentThread(); }
    static bool isXTThread() { return static_cast<bool>(currentThread()); }
    static fnd::Ref<XTThread> threadForMachThread(pid_t machThread);
    static pid_t currentMachThread();
    /// An array of each registered thread's threadInfo.
    static fnd::Ref<fnd::Array> threadList();
    /// An array of each registered thread's threadStatusInfo.
    static fnd::Ref<fnd::Array> threadStatus();
    static void inspectThreadList();
    /// "XT_ThreadNameKey", "XT_ThreadIDKey", "XT_ThreadStateKey" (the
    /// state), "XT_ThreadTypeKey" (the type).
    fnd::Ref<fnd::Dictionary> threadInfo();
    fnd::Ref<fnd::Dictionary> threadStatusInfo();

    // Priority levels.
    /// Level 0 = min, level k = min(min + k * ((max - min) / 6), max).
    static std::array<int, 6> priorityMapForRange(fnd::sys::PriorityRange range);
    /// The map in use: the scheduler's range, or nice values when it is empty.
    static const std::array<int, 6>& priorityMap();
    static bool priorityMapUsesNiceValues();

    // CPU sampling.
    /// Records the caller's kernel thread and pthread, then updateMachThreadInfo.
    void loadMachThreadInfo();
    void updateMachThreadInfo();
    XTThreadSample_st* sampleThread(XTThreadSample_st* sample) const;
    double userTime();
    double systemTime();
    double totalTime();
    double cpuPercent();

    // Shared threads and start-up (XTCoreInit runs them at load time).
    static fnd::Ref<XTThread> mainThread();
    static fnd::Ref<XTThread> generalThread();
    static fnd::Ref<XTThread> proxyThread();
    static void initMainThread();
    /// A synchronous send for callers that are no XTThread, made by the
    /// proxy thread on the caller's behalf.
    static void sendSynchMessage(const fnd::Ref<XTMessage>& message);

protected:
    /// initWithQueue:distributor: with the type; `sharedQueue` marks a
    /// queue given by the caller and shared with other threads.
    XTThread(const fnd::Ref<XTMsgQueue>& queue, const fnd::Ref<XTDistributor>& distributor, int32_t type,
        bool sharedQueue);
    ~XTThread() override;

    /// Wakes a loop that stop() moved to state 5 so that it tests its state:
    /// a wake-up message (3/3, priority 7) in its queue.
    virtual void wakeLoopForStop();
    /// Hooks (empty here).
    virtual void addSystemHandlers() { }
    virtual void removeSystemHandlers() { }
    /// Subscribes ThreadControl 3/4 and 3/5, local only.
    void subscribeSystemHandlers();
    /// Withdraws what subscribeSystemHandlers subscribed.
    void unsubscribeSystemHandlers();
    /// Starts the OS thread that runs `loop` (start's detach); null when the
    /// system cannot start one. Overridable, so that a subclass can supply
    /// the OS thread, or refuse one.
    virtual fnd::Ref<fnd::Thread> detachOSThread(std::function<void()> loop);
    /// Delivers a message that handleMessage accepted: a reply to its reply
    /// target, any other message to the distributor. Whatever a handler
    /// raises ends here: it is logged, and a request whose sender can take a
    /// reply is answered with kXTErrorHandlerRaised.
    void dispatchMessage(const fnd::Ref<XTMessage>& message);
    /// Answers (with kXTErrorThreadGone) a message that will not be handled
    /// and whose sender waits for or asked for an answer.
    static void answerUnhandled(const fnd::Ref<XTMessage>& message);
    /// Ends the loop's life: no more queueing; what is queued is answered.
    void closeQueue();
    /// At the loop's end: a thread with a distributor of its own withdraws
    /// every subscription, so the hub stops routing to it.
    void withdrawSubscriptions();
    /// Runs the per-message loop body for a plain thread.
    void runLoopBody();
    void applyStoredPriorities();
    bool sharesQueue() const noexcept { return sharedQueue_; }
    void addReceived() noexcept { received_.fetch_add(1, std::memory_order_relaxed); }
    void addSent() noexcept { sent_.fetch_add(1, std::memory_order_relaxed); }
    /// For run-loop threads: refuse hand-overs after the reply port is gone.
    void setReplyPortValid(bool valid);

private:
    struct Handover;
    bool waitUntilHandedOver(fnd::Ref<XTMessage>* reply);
    fnd::Ref<XTMessage> takeQueuedSynchRequest();
    bool isOwnWakeUp(const XTMessage& message) const;

    std::atomic<uint32_t> received_ { 0 };
    std::atomic<uint32_t> sent_ { 0 };
    std::atomic<uint32_t> threadID_ { 0 };
    std::atomic<pid_t> machThread_ { 0 };
    std::atomic<pthread_t> pthread_ {};
    std::atomic<int32_t> state_ { kXTThreadStateInitialized };
    std::atomic<int32_t> type_;
    std::atomic<int32_t> priority_ { 2 };
    std::atomic<int32_t> diskPriority_ { 0 };
    std::atomic<bool> sendStateMessages_ { false };
    std::atomic<XTMessageHub*> hub_ { nullptr };
    const bool sharedQueue_;

    mutable fnd::SpinLock fieldsLock_; // guards the fields below
    fnd::Ref<XTMsgQueue> queue_;
    fnd::Ref<XTDistributor> distributor_;
    fnd::Ref<fnd::Thread> osThread_;
    fnd::RunLoop* runLoop_ = nullptr; // the OS thread's own loop
    XTThreadDelegate* delegate_ = nullptr; // not retained
    fnd::String name_;

    std::unique_ptr<Handover> handover_;
    XTThreadSample_st machInfo_ {}; // refreshed by updateMachThreadInfo on the thread itself
    mutable std::mutex sampleLock_; // guards machInfo_ and sample_
    XTThreadSample_st sample_ {};
};
