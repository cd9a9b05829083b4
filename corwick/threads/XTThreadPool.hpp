#pragma once
// XTThreadPool: answers the thread protocol like XTThread but serves its
// messages with several member threads that share one message queue and one
// distributor. A message sent to the pool, directly or through the hub (the
// distributor is bound to the pool, so the hub routes subscribed codes to
// it), goes into the shared queue; whichever member waits takes it and hands
// it to the shared distributor, so handlers run on any member, several at a
// time. The pool runs exactly its minimum number of members (default 2, the
// maximum of 4 only bounds the minimum), named "<name> 0", "<name> 1", ...
// Stopping a member loses nothing: a stopping member puts back what it took,
// and a member's wake-up reaches that member. Synchronous sends made through
// the pool wait on the calling member and their replies go to it; a
// synchronous reply posted to the pool itself is handed to the member waiting
// in such a send. Once the pool is stopped, messages that want an answer are
// answered with "Error, Thread, Not Exist" (0x30050005) instead of waiting.
// Ownership: the pool retains its queue, distributor and members; members
// and the distributor point back at the pool without retaining it; the
// delegate and the hub are not retained. Destroying the pool stops its
// members and waits (bounded) for their loops to end.
// Threads: thread-safe: the member list is guarded by the thread-list lock;
// the other fields by the fields lock; the state is atomic. Handlers may run
// concurrently on different members.

#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTDistributor.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "corwick/messaging/XTMsgQueue.hpp"
#include "corwick/threads/XTThread.hpp"
#include "corwick/threads/XTThreadDelegate.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "fnd/Selector.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class XTMessageHub;

class XTThreadPool : public XTObject, public XTThreadProtocol, public XTThreadDelegate {
    FND_CLASS(XTThreadPool, XTObject)
    /// initWithQueue: (a new queue when null): minimum 2, maximum 4, state 1,
    /// type 3, no name, no member yet.
    static fnd::Ref<XTThreadPool> createWithQueue(const fnd::Ref<XTMsgQueue>& queue);
    static fnd::Ref<XTThreadPool> create() { return createWithQueue(nullptr); }
    /// initWithName: type 1.
    static fnd::Ref<XTThreadPool> createWithName(const fnd::String& name);

    // Lifecycle.
    /// The delegate's subscriptions, members up to the minimum, state 2. Answers 0.
    uint32_t start();
    /// State 5 and every member stopped; queued messages that want an answer
    /// are answered. Answers 0.
    uint32_t stop();
    bool isRunning() const;
    int32_t state() const noexcept { return state_.load(); }
    /// The thread transition table; false (state unchanged) when refused.
    bool setState(int32_t state);

    // Sizing.
    /// Starts or stops members (the last ones first) until the minimum runs.
    void poolSizeChanged();
    /// Raises the maximum to n when n exceeds it.
    void setMinPoolSize(uint32_t n);
    /// Lowers the minimum to n when n is below it.
    void setMaxPoolSize(uint32_t n);
    uint32_t minPoolSize() const;
    uint32_t maxPoolSize() const;
    /// A copy of the member list.
    std::vector<fnd::Ref<XTThread>> members() const;

    // Sending.
    /// Reply thread = the pool, reply target and selector overwritten, then the hub.
    void sendMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& replyTarget,
        fnd::Selector replySelector) override;
    void sendMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& replyTarget)
    {
        sendMessage(message, replyTarget, fnd::Selector());
    }
    void sendMessage(const fnd::Ref<XTMessage>& message) { sendMessage(message, nullptr, fnd::Selector()); }
    /// The same routing, then straight into `destThread`'s postMessage.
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
    /// The calling member makes the synchronous send and receives the reply;
    /// called on a thread that is no member, nothing is sent.
    void sendMessageSynch(const fnd::Ref<XTMessage>& message);
    void sendLocalMessageSynch(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTThread>& destThread);
    /// A synchronous reply goes to dispatchSynchReply; after stop a message
    /// that wants an answer is answered; anything else joins the shared queue.
    void postMessage(const fnd::Ref<XTMessage>& message) override;
    /// Hands the reply to the member waiting in a synchronous send made
    /// through the pool (logged and dropped when none waits).
    void dispatchSynchReply(const fnd::Ref<XTMessage>& reply);
    /// Whether a member is the calling thread.
    bool isCurrentThread() const;
    /// Handles shared-queue messages on the calling member for about
    /// `seconds` (the time is tested before each message; 0 takes none).
    /// On a thread that is no member nothing is taken. Answers the seconds spent.
    double processMessagesForSeconds(double seconds);

    // Subscriptions (through the shared distributor).
    void addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t category,
        uint32_t task, bool localOnly = false);
    void addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, XTSubscriptionHandler handler,
        uint32_t category, uint32_t task, bool localOnly = false);
    void addSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool localOnly = false)
    {
        addSubscriber(target, fnd::Selector(), category, task, localOnly);
    }
    void addObjectSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t task);
    void removeSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool synch);
    void removeSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task)
    {
        removeSubscriber(target, category, task, false);
    }
    void removeObjectSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t task);
    void removeSubscriber(const fnd::Ref<fnd::Object>& target);
    void subscribe(const fnd::Ref<XTSubscription>& subscription);
    void unsubscribe(const fnd::Ref<fnd::Object>& target);
    void setAllReceiver(const fnd::Ref<fnd::Object>& target, fnd::Selector selector);
    void disableAllReceiver();
    bool hasObjectSubscription(const fnd::Ref<fnd::Object>& target, uint32_t task);
    void setMinMessagePriority(int32_t priority);
    int32_t minMessagePriority() const;
    void clearQueue();

    // Properties.
    int32_t priority() const noexcept { return priority_.load(); }
    /// Also on every member while the pool runs (and on members started later).
    void setPriority(int32_t level);
    int32_t diskPriority() const noexcept { return diskPriority_.load(); }
    void setDiskPriority(int32_t value);
    fnd::String name() const override;
    void setName(const fnd::String& name);
    int32_t type() const noexcept { return type_.load(); }
    void setType(int32_t type) noexcept { type_.store(type); }
    XTThreadDelegate* delegate() const;
    void setDelegate(XTThreadDelegate* delegate);
    void setSendStateMessages(bool on) noexcept { sendStateMessages_.store(on); }
    bool isSendStateMessagesEnabled() const noexcept { return sendStateMessages_.load(); }
    fnd::Ref<XTMsgQueue> queue() const;
    /// Kept, then handed to every member.
    void setQueue(const fnd::Ref<XTMsgQueue>& queue);
    fnd::Ref<XTDistributor> distributor() const;
    void setDistributor(const fnd::Ref<XTDistributor>& distributor);
    /// The hub, looked up on first use and kept (not retained).
    XTMessageHub* hub();
    void setMessageHub(XTMessageHub* hub) noexcept { hub_.store(hub); }

    // The thread protocol's remaining operations, which a pool does not serve.
    void synchronize() { }
    void synchWithThread(const fnd::Ref<XTThread>&, uint32_t = kXTDefaultMessagePriority) { }
    void makeObject(const fnd::Ref<fnd::Object>&, fnd::Selector, const fnd::Value& = {}) { }
    void addSubscriptionsForThread(fnd::Object*) override { }
    uint32_t threadID() const noexcept { return 0; }
    double cpuPercent() const noexcept { return 0.0; }
    double userTime() const noexcept { return 0.0; }
    double systemTime() const noexcept { return 0.0; }
    double totalTime() const noexcept { return 0.0; }
    /// The sample is not filled; answers null.
    XTThreadSample_st* sampleThread(XTThreadSample_st*) const noexcept { return nullptr; }

    fnd::String description() const override;

protected:
    explicit XTThreadPool(const fnd::Ref<XTMsgQueue>& queue);
    ~XTThreadPool() override;

private:
    /// The member running on the calling thread, or null.
    fnd::Ref<XTThread> currentMember() const;
    /// Lets the calling member make a synchronous send (`send(member)`),
    /// listed as a waiter meanwhile so that a synchronous reply posted to the
    /// pool reaches it. Nothing is sent on a thread that is no member.
    template<class Send>
    void sendSynchOnMember(const fnd::Ref<XTMessage>& message, Send send);
    void answerQueuedAfterStop();

    std::atomic<XTThreadDelegate*> delegate_ { nullptr }; // not retained
    mutable std::mutex threadListLock_; // guards members_
    std::vector<fnd::Ref<XTThread>> members_;
    std::atomic<XTMessageHub*> hub_ { nullptr }; // not retained
    mutable std::mutex fieldsLock_; // guards queue_, distributor_, name_, the sizes and waiters_
    fnd::Ref<XTMsgQueue> queue_;
    fnd::Ref<XTDistributor> distributor_;
    fnd::String name_;
    std::atomic<int32_t> state_ { kXTThreadStateInitialized };
    std::atomic<int32_t> type_ { kXTThreadTypePool };
    std::atomic<int32_t> priority_ { 2 };
    std::atomic<int32_t> diskPriority_ { 0 };
    std::atomic<bool> sendStateMessages_ { false };
    uint32_t minPoolSize_ = 2;
    uint32_t maxPoolSize_ = 4;
    std::vector<fnd::Ref<XTThread>> waiters_; // members in a synchronous send made through the pool
};
