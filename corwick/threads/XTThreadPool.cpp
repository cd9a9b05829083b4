/*
 * Runs one message-handling thread's interface on top of several XTThread members that take from
 * one shared queue and look handlers up in one shared distributor. Posted messages enter that
 * queue, while synchronous sends and timed processing first find which member is the calling
 * thread and work through it. Settings are stored in the pool and then copied to the members. Two
 * plain mutexes split the state: threadListLock_ for the member list, fieldsLock_ for the queue,
 * distributor, name, sizes and waiters. Where both are held, threadListLock_ is taken first, as
 * poolSizeChanged does; the reverse nesting could deadlock.
 */
#include "corwick/threads/XTThreadPool.hpp"

#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThreadDelegate.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "corwick/threads/detail/XTSendRouting.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Date.hpp"
#include "fnd/Log.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

FND_DEFINE_CLASS(XTThreadPool)

using namespace xtthreads::detail;

namespace {

// How long a dying pool waits for each member's loop to end.
constexpr auto kMemberEndWait = std::chrono::seconds(5);

// newThreadWithType(3) makes a pool on the given queue.
const bool sPoolFactoryInstalled = [] {
    // Registration happens as a side effect of initialising this constant at static
    // initialisation, so XTThread can make pools through the factory without naming this class.
    XTThread::setPoolFactory([](const fnd::Ref<XTMsgQueue>& queue) -> fnd::Ref<fnd::Object> {
        return XTThreadPool::createWithQueue(queue);
    });
    return true;
}();

// Category and task must both match, because task numbers repeat across categories: 4 is a perform
// request under ThreadControl but the ended notice under ThreadNotification.
bool isWakeUp(const XTMessage& message)
{
    return message.category() == kXTCategoryThreadControl && message.task() == kXTThreadControlStop;
}

} // namespace

// Creation

XTThreadPool::XTThreadPool(const fnd::Ref<XTMsgQueue>& queue)
    : queue_(queue ? queue : XTMsgQueue::create())
    , distributor_(XTDistributor::createWithThread(this))
{
}

// The order matters: take the members out, stop them all, wait for each, and only then touch what
// they share. Stopping all of them before the first wait lets the loops wind down side by side.
XTThreadPool::~XTThreadPool()
{
    // Swapped out so that the stops and waits run without threadListLock_. A handler still
    // finishing on a member may call currentMember, which needs that lock, and would otherwise
    // hold up the very loop being waited for.
    std::vector<fnd::Ref<XTThread>> members;
    {
        std::lock_guard guard(threadListLock_);
        members.swap(members_);
    }
    for (const auto& member : members)
        member->stop();
    // The members point back at the pool: let their loops end first. A loop
    // still reads the shared distributor after "Stopped"; releasing its OS
    // thread is the last thing it does before leaving the registry.
    for (const auto& member : members) {
        // The last reference may be dropped on a member's own thread; waiting there for its own
        // loop to end would only use up the whole limit.
        if (member->isCurrentThread())
            continue;
        // The limit is taken afresh for each member, so four members that never end hold the
        // destructor for about 20 seconds.
        const auto limit = std::chrono::steady_clock::now() + kMemberEndWait;
        while ((member->state() != kXTThreadStateStopped || member->OSThread())
            && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A member can outlive the pool, for example through a copy from members(), and its
        // delegate is a plain pointer to this pool.
        member->setDelegate(nullptr);
    }
    // Wake-ups that no member took hold their members (and so the queue):
    // drop them, and answer whatever else is left.
    answerQueuedAfterStop();
    if (queue_)
        queue_->removeMessagesWithPredicate(isWakeUp);
    // setDistributor may have installed a distributor bound to something else; only a binding to
    // this pool is cleared.
    if (distributor_ && distributor_->thread() == this)
        distributor_->setThread(nullptr);
}

fnd::Ref<XTThreadPool> XTThreadPool::createWithQueue(const fnd::Ref<XTMsgQueue>& queue)
{
    return fnd::Ref<XTThreadPool>::adopt(new XTThreadPool(queue));
}

fnd::Ref<XTThreadPool> XTThreadPool::createWithName(const fnd::String& name)
{
    auto pool = createWithQueue(nullptr);
    pool->setType(kXTThreadTypePlain);
    pool->setName(name);
    return pool;
}

// Lifecycle

uint32_t XTThreadPool::start()
{
    // Handlers are subscribed before any member starts, so a member's first message already finds
    // them in the shared distributor.
    if (auto* target = delegate())
        target->addSubscriptionsForThread(this);
    poolSizeChanged();
    setState(kXTThreadStateWaiting);
    return 0;
}

// The state changes first, so that postMessage answers new messages instead of queueing them while
// the queue is being emptied. The members stay in the list afterwards; the wait for their loops is
// in the destructor.
uint32_t XTThreadPool::stop()
{
    setState(kXTThreadStateStopping);
    {
        std::lock_guard guard(threadListLock_);
        for (const auto& member : members_)
            member->stop();
    }
    answerQueuedAfterStop();
    return 0;
}

// Used by stop and again by the destructor, where it also catches what stopping members put back
// into the queue after the first pass.
void XTThreadPool::answerQueuedAfterStop()
{
    // The members' wake-ups stay for them; everything else will not be served.
    auto q = queue();
    while (auto message = q->popMessageWithPredicate([](const XTMessage& m) { return !isWakeUp(m); }))
        answerUnhandled(message);
}

bool XTThreadPool::isRunning() const
{
    const int32_t s = state();
    return s == kXTThreadStateWaiting || s == kXTThreadStateProcessing || s == kXTThreadStateProcessingComplete;
}

bool XTThreadPool::setState(int32_t requested)
{
    // When another thread changes the state in between, the failed exchange reloads `current` and
    // the transition is checked again from that new state, so no change skips the table.
    int32_t current = state_.load();
    do {
        if (!isValidXTThreadStateTransition(current, requested))
            return false;
    } while (!state_.compare_exchange_weak(current, requested));
    return true;
}

// Sizing

void XTThreadPool::poolSizeChanged()
{
    // Size and name are read before the list lock is taken. Callers must hold neither lock, since
    // both mutexes are non-recursive and are taken in here.
    const uint32_t wanted = minPoolSize();
    const fnd::String base = name();
    std::lock_guard guard(threadListLock_);
    auto n = static_cast<uint32_t>(members_.size());
    // The index continues from the present count: growing from 2 to 4 adds "<name> 2" and "<name>
    // 3". Shrinking takes from the back, so the numbers in the list stay gapless and unique.
    while (n < wanted) {
        auto member = XTThread::createWithQueue(queue(), distributor());
        members_.push_back(member);
        member->setName(fnd::String::format("%@ %u", base, n));
        member->setSendStateMessages(false);
        // Set before start, which calls the delegate. The pool's own addSubscriptionsForThread
        // does nothing, so the shared distributor does not receive the same subscriptions once per
        // member.
        member->setDelegate(this);
        member->setPriority(priority());
        member->setDiskPriority(diskPriority());
        member->start();
        ++n;
    }
    while (n > wanted) {
        members_.back()->stop();
        members_.pop_back();
        --n;
    }
}

// Keeps minimum <= maximum: from 2 and 4, a call with 6 makes both 6 and adds members up to six.
// The inner scope releases fieldsLock_ before poolSizeChanged, which locks it again through
// minPoolSize.
void XTThreadPool::setMinPoolSize(uint32_t n)
{
    {
        std::lock_guard guard(fieldsLock_);
        minPoolSize_ = n;
        if (n > maxPoolSize_)
            maxPoolSize_ = n;
    }
    poolSizeChanged();
}

// The mirror case: from 2 and 4, a call with 1 makes both 1 and stops one of two members. A
// maximum that stays at or above the minimum starts and stops nobody.
void XTThreadPool::setMaxPoolSize(uint32_t n)
{
    {
        std::lock_guard guard(fieldsLock_);
        maxPoolSize_ = n;
        if (n < minPoolSize_)
            minPoolSize_ = n;
    }
    poolSizeChanged();
}

uint32_t XTThreadPool::minPoolSize() const
{
    std::lock_guard guard(fieldsLock_);
    return minPoolSize_;
}

uint32_t XTThreadPool::maxPoolSize() const
{
    std::lock_guard guard(fieldsLock_);
    return maxPoolSize_;
}

std::vector<fnd::Ref<XTThread>> XTThreadPool::members() const
{
    std::lock_guard guard(threadListLock_);
    return members_;
}

// Asks each listed member whether it is the calling thread. The returned reference keeps the
// member alive if the pool shrinks meanwhile. A member already removed by shrinking no longer
// counts, even while its loop is finishing.
fnd::Ref<XTThread> XTThreadPool::currentMember() const
{
    std::lock_guard guard(threadListLock_);
    for (const auto& member : members_) {
        if (member->isCurrentThread())
            return member;
    }
    return nullptr;
}

bool XTThreadPool::isCurrentThread() const { return static_cast<bool>(currentMember()); }

// Sending

void XTThreadPool::sendMessage(
    const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector)
{
    if (!message)
        return;
    setReplyRouting(*message, fnd::Ref<fnd::Object>::retain(this), replyTarget, replySelector,
        ReplyRouting::Overwrite);
    // Without a hub nothing is posted, and the caller is not told.
    if (auto* target = hub())
        target->postMessage(message);
}

void XTThreadPool::sendLocalMessage(const fnd::Ref<XTMessage>& message, const fnd::Ref<fnd::Object>& destThread,
    const fnd::Ref<fnd::Object>& replyTarget, fnd::Selector replySelector)
{
    if (!message)
        return;
    setReplyRouting(*message, fnd::Ref<fnd::Object>::retain(this), replyTarget, replySelector,
        ReplyRouting::Overwrite);
    postDirect(message, destThread);
}

// The member is listed before the send so that a reply arriving at once finds it. fieldsLock_ is
// free during the send, because dispatchSynchReply needs it to find the waiter and the sender
// would otherwise block its own reply.
template<class Send>
void XTThreadPool::sendSynchOnMember(const fnd::Ref<XTMessage>& message, Send send)
{
    auto member = message ? currentMember() : nullptr;
    if (!member)
        return;
    {
        std::lock_guard guard(fieldsLock_);
        waiters_.push_back(member);
    }
    send(member);
    std::lock_guard guard(fieldsLock_);
    // A member may be listed twice when a request it handles while waiting makes another send;
    // each send removes one entry.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), member));
}

void XTThreadPool::sendMessageSynch(const fnd::Ref<XTMessage>& message)
{
    sendSynchOnMember(message, [&](const fnd::Ref<XTThread>& member) {
        // The reply goes straight to the member that waits for it.
        message->setReplyToThread(member);
        member->sendMessageSynch(message);
    });
}

void XTThreadPool::sendLocalMessageSynch(const fnd::Ref<XTMessage>& message, const fnd::Ref<XTThread>& destThread)
{
    sendSynchOnMember(message,
        [&](const fnd::Ref<XTThread>& member) { member->sendLocalMessageSynch(message, destThread); });
}

void XTThreadPool::postMessage(const fnd::Ref<XTMessage>& message)
{
    if (!message)
        return;
    // Tested before the state, so a member still waiting gets its reply even after the pool was
    // told to stop.
    if (isSynchReply(*message)) {
        dispatchSynchReply(message);
        return;
    }
    if (state() >= kXTThreadStateStopping) {
        answerUnhandled(message); // no member will take it
        return;
    }
    queue()->postMessage(message);
}

void XTThreadPool::dispatchSynchReply(const fnd::Ref<XTMessage>& reply)
{
    if (!reply)
        return;
    // The reference is copied under the lock and used after it is released, so the member is not
    // called with fieldsLock_ held; the log branch needs the lock free too, as name() takes it.
    fnd::Ref<XTThread> waiter;
    {
        std::lock_guard guard(fieldsLock_);
        if (!waiters_.empty())
            waiter = waiters_.front();
    }
    if (waiter)
        waiter->dispatchSynchReply(reply);
    else
        fnd::log("XTThreadPool '%@': a synchronous reply arrived while no member waits; dropped", name());
}

double XTThreadPool::processMessagesForSeconds(double seconds)
{
    const double start = fnd::Date::now().timeIntervalSinceReferenceDate();
    double elapsed = 0;
    auto member = currentMember();
    if (!member)
        return elapsed; // messages taken here would miss the shared distributor
    auto q = queue();
    bool emptied = false;
    // Time is checked between messages, not during one: with 0.5 seconds and a handler that runs
    // for 2, the call returns about 2. It also ends once the pool is stopping.
    while (state() <= kXTThreadStateProcessingComplete && !emptied && elapsed <= seconds) {
        // One autorelease pool per message, so temporary objects do not pile up over a long run.
        fnd::AutoreleasePool pool;
        uint32_t left = 0;
        auto message = q->nextMsgWithCountAfterPop(&left);
        if (message)
            member->handleMessage(message);
        // Taking the last message ends the loop too, without another request to an empty queue.
        emptied = !message || left == 0;
        elapsed = fnd::Date::now().timeIntervalSinceReferenceDate() - start;
    }
    return elapsed;
}

// Subscriptions

void XTThreadPool::addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t category,
    uint32_t task, bool localOnly)
{
    subscribe(newSubscription(target, selector, nullptr, category, task, localOnly));
}

void XTThreadPool::addSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector,
    XTSubscriptionHandler handler, uint32_t category, uint32_t task, bool localOnly)
{
    subscribe(newSubscription(target, selector, std::move(handler), category, task, localOnly));
}

// Object subscriptions are local-only entries in a category of their own; removeObjectSubscriber
// has to name the same category and task to find them.
void XTThreadPool::addObjectSubscriber(const fnd::Ref<fnd::Object>& target, fnd::Selector selector, uint32_t task)
{
    addSubscriber(target, selector, kXTCategoryLocalObject, task, true);
}

void XTThreadPool::removeSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t category, uint32_t task, bool synch)
{
    distributor()->unsubscribe(target, category, task, synch);
}

void XTThreadPool::removeObjectSubscriber(const fnd::Ref<fnd::Object>& target, uint32_t task)
{
    removeSubscriber(target, kXTCategoryLocalObject, task, false);
}

void XTThreadPool::removeSubscriber(const fnd::Ref<fnd::Object>& target) { distributor()->unsubscribe(target); }
void XTThreadPool::subscribe(const fnd::Ref<XTSubscription>& subscription) { distributor()->subscribe(subscription); }
void XTThreadPool::unsubscribe(const fnd::Ref<fnd::Object>& target) { distributor()->unsubscribe(target); }

void XTThreadPool::setAllReceiver(const fnd::Ref<fnd::Object>& target, fnd::Selector selector)
{
    distributor()->setAllReceiver(target, selector);
}

void XTThreadPool::disableAllReceiver() { distributor()->disableAllReceiver(); }

bool XTThreadPool::hasObjectSubscription(const fnd::Ref<fnd::Object>& target, uint32_t task)
{
    return xtthreads::detail::hasObjectSubscription(*distributor(), target, task);
}

void XTThreadPool::setMinMessagePriority(int32_t priority) { queue()->setMinPriority(priority); }
int32_t XTThreadPool::minMessagePriority() const { return queue()->minPriority(); }
void XTThreadPool::clearQueue() { queue()->clear(); }

// Properties

void XTThreadPool::setPriority(int32_t level)
{
    // Stored even when the pool is not running; poolSizeChanged copies the value to members it
    // starts later. setDiskPriority works the same way.
    priority_.store(level);
    if (!isRunning())
        return;
    std::lock_guard guard(threadListLock_);
    for (const auto& member : members_)
        member->setPriority(level);
}

void XTThreadPool::setDiskPriority(int32_t value)
{
    diskPriority_.store(value);
    if (!isRunning())
        return;
    std::lock_guard guard(threadListLock_);
    for (const auto& member : members_)
        member->setDiskPriority(value);
}

fnd::String XTThreadPool::name() const
{
    std::lock_guard guard(fieldsLock_);
    return name_;
}

void XTThreadPool::setName(const fnd::String& name)
{
    std::lock_guard guard(fieldsLock_);
    name_ = name;
}

XTThreadDelegate* XTThreadPool::delegate() const { return delegate_.load(); }
void XTThreadPool::setDelegate(XTThreadDelegate* delegate) { delegate_.store(delegate); }

fnd::Ref<XTMsgQueue> XTThreadPool::queue() const
{
    std::lock_guard guard(fieldsLock_);
    return queue_;
}

// Null or the present queue changes nothing, so the pool is never left without one. fieldsLock_ is
// released before the member list is locked, because poolSizeChanged calls queue() while holding
// threadListLock_.
void XTThreadPool::setQueue(const fnd::Ref<XTMsgQueue>& queue)
{
    {
        std::lock_guard guard(fieldsLock_);
        if (!queue || queue == queue_)
            return;
        queue_ = queue;
    }
    std::lock_guard guard(threadListLock_);
    for (const auto& member : members_)
        member->setQueue(queue);
}

fnd::Ref<XTDistributor> XTThreadPool::distributor() const
{
    std::lock_guard guard(fieldsLock_);
    return distributor_;
}

// Follows the same rules and lock order as setQueue.
void XTThreadPool::setDistributor(const fnd::Ref<XTDistributor>& distributor)
{
    {
        std::lock_guard guard(fieldsLock_);
        if (!distributor || distributor == distributor_)
            return;
        distributor_ = distributor;
    }
    std::lock_guard guard(threadListLock_);
    for (const auto& member : members_)
        member->setDistributor(distributor);
}

// A null result is not final: the next call looks again. A hub given through setMessageHub
// beforehand is used without a lookup.
XTMessageHub* XTThreadPool::hub()
{
    XTMessageHub* found = hub_.load(std::memory_order_acquire);
    if (!found) {
        found = XTMessageHub::hub();
        hub_.store(found, std::memory_order_release);
    }
    return found;
}

// Name, state and member count are read one after another, not under a common lock, so they may
// belong to slightly different moments.
fnd::String XTThreadPool::description() const
{
    return fnd::String::format("<XTThreadPool:%p '%@' state: %d, members: %u>", static_cast<const void*>(this),
        name(), state(), static_cast<uint32_t>(members().size()));
}
