/*
 * Posting appends a message to the list of its priority, and taking scans the lists from 7 down to
 * the minimum priority. msgCount_ covers only the lists at or above that minimum, so additions,
 * removals and moves compare the list with minPriority_ before touching it, and setMinPriority
 * counts afresh. Changes end by releasing the lock with a condition that tells whether something
 * deliverable is left, which is what wakes a thread in waitForMessage. The methods ending in
 * Locked expect the caller to hold lock_.
 */
#include "corwick/messaging/XTMsgQueue.hpp"

#include "corwick/base/XTID.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTMsgQueue)

namespace {

constexpr uint32_t kQueueListBlockSize = 100;

// The pointer is not retained, so it is good only while the node stays in its list under lock_.
XTMessage* messageOf(XTListNode* node) { return static_cast<XTMessage*>(node->object); }

} // namespace

XTMsgQueue::XTMsgQueue()
    : queueID_(static_cast<uint32_t>(XTID::globalID().nextID()))
{
    for (auto& list : queues_)
        list = XTList::createWithCapacity(kQueueListBlockSize);
}

XTMsgQueue::~XTMsgQueue() = default;

fnd::Ref<XTMsgQueue> XTMsgQueue::create() { return fnd::Ref<XTMsgQueue>::adopt(new XTMsgQueue()); }

// Invariant helpers (lock_ held).

uint32_t XTMsgQueue::calcMessageCountLocked() const
{
    uint32_t total = 0;
    // A negative minimum acts as 0. A minimum above 7 leaves no list to visit, so everything is
    // held back and the total is 0.
    for (int32_t p = std::max(minPriority_, 0); p < kPriorityCount; ++p)
        total += queues_[p]->count();
    return total;
}

// Looks at the lists themselves, not at msgCount_. With a minimum of 4 and a single message in
// list 2 the answer is 0 and waiters sleep on; lowering the minimum to 2 makes it 1.
int32_t XTMsgQueue::lockConditionLocked() const
{
    for (int32_t p = std::max(minPriority_, 0); p < kPriorityCount; ++p) {
        if (!queues_[p]->isEmpty())
            return 1;
    }
    return 0;
}

// A changed list or minimum must be followed by this and not by a plain unlock, which would leave
// the old condition standing: waiters would sleep beside a waiting message or wake to an empty
// queue.
void XTMsgQueue::unlockWithComputedCondition() { lock_.unlockWithCondition(lockConditionLocked()); }

fnd::Ref<XTMessage> XTMsgQueue::takeNextLocked()
{
    if (minPriority_ >= kPriorityCount)
        return nullptr;
    for (int32_t p = kPriorityCount - 1; p >= std::max(minPriority_, 0); --p) {
        if (!queues_[p]->isEmpty()) {
            auto object = queues_[p]->popFrontObject();
            // The lists scanned here are all at or above the minimum, so the message was counted.
            // The test keeps the unsigned count from wrapping below zero.
            if (msgCount_ > 0)
                --msgCount_;
            return fnd::staticRefCast<XTMessage>(object);
        }
    }
    return nullptr;
}

// Posting

void XTMsgQueue::postMessage(const fnd::Ref<XTMessage>& message) { postMessage(message, nullptr); }

void XTMsgQueue::postMessage(const fnd::Ref<XTMessage>& message, uint32_t* countBeforeAdd)
{
    if (!message)
        return;
    // The state is set before the message is in the list. Once it is there, another thread may
    // take it and mark it received, and a later write here would overwrite that.
    message->setState(kXTMessageStateQueued);
    const int32_t priority = static_cast<int32_t>(message->priority());
    lock_.lock();
    // Only deliverable messages are counted, so 0 can also mean that held-back ones are waiting.
    // XTPortMsgQueue uses this value to decide whether to wake its run loop.
    if (countBeforeAdd)
        *countBeforeAdd = msgCount_;
    queues_[priority]->pushBackObject(message);
    if (priority >= minPriority_)
        ++msgCount_;
    unlockWithComputedCondition();
}

void XTMsgQueue::requeueMsg(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    const int32_t priority = static_cast<int32_t>(message->priority());
    lock_.lock();
    // At the front the message is the next one taken within its priority, though a higher priority
    // still goes first. Its state is left as it was.
    queues_[priority]->pushFrontObject(message);
    if (priority >= minPriority_)
        ++msgCount_;
    unlockWithComputedCondition();
}

// Taking

fnd::Ref<XTMessage> XTMsgQueue::waitForMessage()
{
    // Returns with the lock held once the condition is 1. If more messages remain after the take,
    // the condition stays 1 and the next waiter goes on at once.
    lock_.lockWhenCondition(1);
    auto message = takeNextLocked();
    unlockWithComputedCondition();
    if (message)
        message->setState(kXTMessageStateReceived);
    return message;
}

fnd::Ref<XTMessage> XTMsgQueue::nextMsg() { return nextMsgWithCountAfterPop(nullptr); }

fnd::Ref<XTMessage> XTMsgQueue::nextMsgWithCountAfterPop(uint32_t* countAfterPop)
{
    lock_.lock();
    auto message = takeNextLocked();
    // Read under the same lock as the take, so no post can slip in between the message and its
    // count.
    if (countAfterPop)
        *countAfterPop = msgCount_;
    unlockWithComputedCondition();
    if (message)
        message->setState(kXTMessageStateReceived);
    return message;
}

fnd::Ref<XTMessage> XTMsgQueue::peekNextMsg()
{
    std::lock_guard guard(lock_);
    if (minPriority_ >= kPriorityCount)
        return nullptr;
    for (int32_t p = kPriorityCount - 1; p >= std::max(minPriority_, 0); --p) {
        // The message stays queued in its current state, so another thread may take it before the
        // caller acts on it.
        if (!queues_[p]->isEmpty())
            return fnd::staticRefCast<XTMessage>(queues_[p]->frontObject());
    }
    return nullptr;
}

// Searching

fnd::Ref<XTMessage> XTMsgQueue::popMessageWithPredicate(const Predicate& predicate)
{
    fnd::Ref<XTMessage> found;
    lock_.lock();
    // The scan starts at 7 and goes down to 0 whatever the minimum is. The predicate runs with
    // lock_ held, so posters and takers wait for it.
    for (int32_t p = kPriorityCount - 1; p >= 0 && !found; --p) {
        for (XTListNode* node = queues_[p]->head(); node; node = node->next) {
            if (predicate(*messageOf(node))) {
                found = fnd::staticRefCast<XTMessage>(queues_[p]->removeNode(node));
                // A held-back message was never counted, so removing it must leave the count
                // alone.
                if (p >= minPriority_ && msgCount_ > 0)
                    --msgCount_;
                break;
            }
        }
    }
    unlockWithComputedCondition();
    return found;
}

void XTMsgQueue::removeMessagesWithPredicate(const Predicate& predicate)
{
    std::vector<fnd::Ref<fnd::Object>> removed; // released after the lock
    lock_.lock();
    for (int32_t p = kPriorityCount - 1; p >= 0; --p) {
        for (XTListNode* node = queues_[p]->head(); node;) {
            // Fetched first, because the node may be gone once removeNode has run.
            XTListNode* next = node->next;
            if (predicate(*messageOf(node))) {
                removed.push_back(queues_[p]->removeNode(node));
                if (p >= minPriority_ && msgCount_ > 0)
                    --msgCount_;
            }
            node = next;
        }
    }
    unlockWithComputedCondition();
}

uint32_t XTMsgQueue::countWithPredicate(const Predicate& predicate)
{
    std::lock_guard guard(lock_);
    uint32_t total = 0;
    // Held-back lists are included, so the result can exceed count().
    for (const auto& list : queues_) {
        for (XTListNode* node = list->head(); node; node = node->next)
            total += predicate(*messageOf(node)) ? 1 : 0;
    }
    return total;
}

int32_t XTMsgQueue::changePriority(int32_t priority, const fnd::Ref<XTMessage>& message)
{
    if (!message || priority < 0 || priority >= kPriorityCount)
        return 0;
    const int32_t from = static_cast<int32_t>(message->priority());
    lock_.lock();
    for (XTListNode* node = queues_[from]->head(); node; node = node->next) {
        if (node->object == message.get()) {
            auto object = queues_[from]->removeNode(node);
            queues_[priority]->pushBackObject(object);
            // The count changes only when the move crosses the minimum. With a minimum of 4,
            // moving from 5 to 2 subtracts one, from 2 to 6 adds one, and from 5 to 7 changes
            // nothing.
            if (from >= minPriority_ && priority < minPriority_)
                --msgCount_;
            else if (from < minPriority_ && priority >= minPriority_)
                ++msgCount_;
            break;
        }
    }
    unlockWithComputedCondition();
    return 0;
}

void XTMsgQueue::setMinPriority(int32_t priority)
{
    lock_.lock();
    minPriority_ = priority;
    // With three messages in list 2 and one in list 5, a minimum of 0 counts 4 and a minimum of 4
    // counts 1. Lowering the minimum can turn the condition to 1 and so wake a waiter without any
    // post.
    msgCount_ = calcMessageCountLocked();
    unlockWithComputedCondition();
}

void XTMsgQueue::clear()
{
    std::array<fnd::Ref<XTList>, kPriorityCount> old;
    lock_.lock();
    for (int32_t p = 0; p < kPriorityCount; ++p) {
        old[p] = std::move(queues_[p]);
        // A fresh list goes in before the lock is released, so other threads never meet an empty
        // slot.
        queues_[p] = XTList::createWithCapacity(kQueueListBlockSize);
    }
    msgCount_ = 0;
    lock_.unlockWithCondition(0);
    // The old lists, and the messages they hold, are released here, outside the lock.
}

// Reading

uint32_t XTMsgQueue::count()
{
    std::lock_guard guard(lock_);
    return msgCount_;
}

int32_t XTMsgQueue::minPriority()
{
    std::lock_guard guard(lock_);
    return minPriority_;
}

int32_t XTMsgQueue::lockCondition()
{
    std::lock_guard guard(lock_);
    return lockConditionLocked();
}

uint32_t XTMsgQueue::calcMessageCount()
{
    std::lock_guard guard(lock_);
    return calcMessageCountLocked();
}

size_t XTMsgQueue::sizeOf() const
{
    size_t total = heapBlockSize() + 8;
    for (const auto& list : queues_)
        total += list->sizeOf();
    return total;
}
