#pragma once
// XTMsgQueue: the message queue of a thread: eight lists, one per message
// priority (0-7, 7 served first), under one condition lock whose condition is
// 1 while a deliverable message waits and 0 otherwise. A minimum priority
// holds lower-priority messages back without losing them: they stay queued,
// are not counted and are not delivered until the minimum drops.
// Ownership: the queue retains every queued message; the take operations
// (waitForMessage, nextMsg, popMessageWithPredicate) hand that reference to
// the caller.
// Threads: thread-safe; any thread may post, one thread takes (or, for a
// pool, the threads sharing it). Every list and count change is made under
// the condition lock.

#include "corwick/base/XTList.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMsgDest.hpp"
#include "fnd/Lock.hpp"

#include <array>
#include <cstdint>
#include <functional>

class XTMessage;

class XTMsgQueue : public XTObject, public XTMsgDest {
    FND_CLASS(XTMsgQueue, XTObject)
    /// Tests one queued message (the evaluateWithObject: of a predicate).
    using Predicate = std::function<bool(const XTMessage&)>;

    static constexpr int32_t kPriorityCount = 8;

    /// init / msgQueue: condition 0, minimum priority 0, eight empty lists
    /// (block size 100), an id from the process-wide counter.
    static fnd::Ref<XTMsgQueue> create();
    static fnd::Ref<XTMsgQueue> msgQueue() { return create(); }

    /// postMessage:withCountBeforeAdd: without the count.
    void postMessage(const fnd::Ref<XTMessage>& message) override;
    /// Ignores nil. Sets the message's state to 2 (queued) and appends it to
    /// the list of its priority; `countBeforeAdd` (when given) receives the
    /// deliverable count before the message was added.
    void postMessage(const fnd::Ref<XTMessage>& message, uint32_t* countBeforeAdd);
    /// Puts the message at the front of the list of its priority.
    void requeueMsg(const fnd::Ref<XTMessage>& message);

    /// Blocks until a deliverable message waits, takes it (highest priority
    /// first, arrival order within a priority), sets its state to 3.
    fnd::Ref<XTMessage> waitForMessage();
    /// The same without waiting: null when nothing deliverable is queued.
    fnd::Ref<XTMessage> nextMsg();
    /// nextMsg, also reporting the deliverable count left after the take.
    fnd::Ref<XTMessage> nextMsgWithCountAfterPop(uint32_t* countAfterPop);
    /// The message the next take would give, left queued; null when none.
    fnd::Ref<XTMessage> peekNextMsg();

    /// The first message (lists 7 down to 0, held-back ones included) that
    /// the predicate accepts, removed; null when none.
    fnd::Ref<XTMessage> popMessageWithPredicate(const Predicate& predicate);
    /// Removes and releases every accepted message of all eight lists.
    void removeMessagesWithPredicate(const Predicate& predicate);
    /// The number of accepted messages in all eight lists.
    uint32_t countWithPredicate(const Predicate& predicate);
    /// Moves the message from the list of its own priority to the back of
    /// the list of `priority` (0-7); its priority bits stay. Answers 0.
    int32_t changePriority(int32_t priority, const fnd::Ref<XTMessage>& message);

    virtual void setMinPriority(int32_t priority);
    /// Empties all eight lists (releasing their messages); count and condition 0.
    void clear();

    uint32_t count();
    bool isEmpty() { return count() == 0; }
    int32_t minPriority();
    uint32_t receiverID() const noexcept { return queueID_; }
    /// 1 when a list from the minimum up to 7 holds a message, else 0.
    int32_t lockCondition();
    /// The number of messages in lists from the minimum up to 7.
    uint32_t calcMessageCount();

    /// Own block + 8 + the eight lists.
    size_t sizeOf() const override;

protected:
    XTMsgQueue();
    ~XTMsgQueue() override;

private:
    // Each requires lock_ held.
    uint32_t calcMessageCountLocked() const;
    int32_t lockConditionLocked() const;
    fnd::Ref<XTMessage> takeNextLocked();
    void unlockWithComputedCondition();

    uint32_t queueID_;
    fnd::ConditionLock lock_ { 0 };
    uint32_t msgCount_ = 0;
    int32_t minPriority_ = 0;
    std::array<fnd::Ref<XTList>, kPriorityCount> queues_;
};
