/*
 * Runs a message loop on an OS thread of its own: start launches run, which takes messages off the
 * queue, and handleMessage passes what it accepts to a reply target or to the distributor. An
 * atomic state word, changed only where the transition table allows, decides whether the loop goes
 * on. The handover record, under its own mutex, tells start, stop and closeQueue whether a loop is
 * launched or has ended. stop only moves the state and wakes the loop; the loop itself then closes
 * the queue, reports its end and leaves the registry.
 */
#include "corwick/threads/XTThread.hpp"

#include "corwick/threads/XTExceptionObject.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTRunLoopThread.hpp"
#include "corwick/threads/XTThreadDelegate.hpp"
#include "corwick/threads/XTThreadHandover.hpp"
#include "corwick/threads/XTThreadMessages.hpp"
#include "corwick/threads/XTThreadSendOnlyDetached.hpp"
#include "corwick/threads/XTThreadType.hpp"
#include "corwick/threads/detail/XTSendRouting.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Exception.hpp"
#include "fnd/Format.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <thread>

FND_DEFINE_CLASS(XTThread)

namespace {

// Null until setPoolFactory stores one, and atomic because that may happen while another thread is
// in newThreadWithType.
std::atomic<XTThread::PoolFactory> sPoolFactory { nullptr };

} // namespace

// Creation

XTThread::XTThread(const fnd::Ref<XTMsgQueue>& queue, const fnd::Ref<XTDistributor>& distributor, int32_t type,
    bool sharedQueue)
    : type_(type)
    , sharedQueue_(sharedQueue)
    , queue_(queue ? queue : XTMsgQueue::create())
    , distributor_(distributor ? distributor : XTDistributor::createWithThread(this))
    , name_("Unnamed Thread")
    , handover_(std::make_unique<Handover>())
{
    // During construction a virtual call reaches XTThread's own empty hook, not a subclass's
    // override; the same holds for removeSystemHandlers in the destructor.
    addSystemHandlers();
}

XTThread::~XTThread()
{
    removeSystemHandlers();
    // The distributor may outlive this thread through other references, so its back pointer is
    // cleared. One that names another thread is left alone.
    if (distributor_ && distributor_->thread() == this)
        distributor_->setThread(nullptr);
}

fnd::Ref<XTThread> XTThread::create()
{
    return fnd::Ref<XTThread>::adopt(new XTThread(nullptr, nullptr, kXTThreadTypePlain, false));
}

fnd::Ref<XTThread> XTThread::createWithName(const fnd::String& name)
{
    auto thread = create();
    thread->setName(name);
    return thread;
}

fnd::Ref<XTThread> XTThread::createWithQueue(const fnd::Ref<XTMsgQueue>& queue)
{
    // The queue counts as unshared here even when the caller gave it, so closeQueue answers
    // whatever is left in it.
    return fnd::Ref<XTThread>::adopt(new XTThread(queue, nullptr, kXTThreadTypeQueue, false));
}

fnd::Ref<XTThread> XTThread::createWithQueue(const fnd::Ref<XTMsgQueue>& queue, const fnd::Ref<XTDistributor>& distributor)
{
    // Only a queue that was really given is marked shared. With null the constructor makes a new
    // one, and the thread treats it as its own.
    auto thread = fnd::Ref<XTThread>::adopt(new XTThread(queue, distributor, kXTThreadTypeQueue, queue != nullptr));
    thread->setName(fnd::String());
    return thread;
}

// Answers a plain Object because the pool factory does, so a caller that needs an XTThread has to
// cast.
fnd::Ref<fnd::Object> XTThread::newThreadWithType(int32_t type)
{
    switch (type) {
    case kXTThreadTypeRunLoop:
        return XTRunLoopThread::create();
    case kXTThreadTypePool:
        if (auto factory = sPoolFactory.load())
            return factory(XTMsgQueue::create());
        return nullptr;
    case 4:
        return nullptr;
    case kXTThreadTypeSendOnlyDetached:
        return XTThreadSendOnlyDetached::create();
    default:
        return createWithQueue(nullptr);
    }
}

fnd::Ref<XTThread> XTThread::threadWithType(int32_t type)
{
    if (type == kXTThreadTypeRunLoop)
        return XTRunLoopThread::create();
    return createWithQueue(nullptr);
}

void XTThread::setPoolFactory(PoolFactory factory) { sPoolFactory.store(factory); }

// Lifecycle

uint32_t XTThread::start()
{
    // The state alone can't stop a double start: it stays "Initialized" until run reaches
    // "Waiting". loopActive, tested and set under one lock, covers that gap, so of two
    // simultaneous callers one launches the loop and the other just answers noError.
    if (isRunning())
        return XTError::noError();
    {
        std::lock_guard guard(handover_->mutex);
        if (handover_->loopActive)
            return XTError::noError(); // a loop is already on its way
        handover_->loopActive = true;
    }
    // Done before the OS thread exists, so that the loop's first message already finds the perform
    // and synchronize handlers.
    subscribeSystemHandlers();
    bool detached = false;
    {
        fnd::AutoreleasePool pool;
        // The closure retains the thread, which keeps it alive until run takes its own reference,
        // even if the caller lets go at once.
        detached = static_cast<bool>(
            detachOSThread([self = fnd::Ref<XTThread>::retain(this)] { self->run(); }));
    }
    if (!detached) {
        // No loop will run: take back what start did, so that nothing waits
        // for this thread and a later start begins afresh.
        unsubscribeSystemHandlers();
        {
            std::lock_guard guard(handover_->mutex);
            handover_->loopActive = false;
        }
        // A stop that came in meanwhile was told yes: the thread ends stopped.
        setState(kXTThreadStateStopped);
        fnd::log("XTThread '%@': the system could not start its thread", name());
        return kXTErrorThreadNotStarted;
    }
    if (auto* target = delegate())
        target->addSubscriptionsForThread(this);
    return XTError::noError();
}

fnd::Ref<fnd::Thread> XTThread::detachOSThread(std::function<void()> loop)
{
    return fnd::Thread::detach(std::move(loop), name());
}

uint32_t XTThread::stop()
{
    // A started thread whose loop has not reached "Waiting" yet is stopped
    // too (1 -> 5): its loop then ends before it takes a message. Refusing
    // it would lose the stop and leave the loop running for ever.
    bool launched = false;
    {
        std::lock_guard guard(handover_->mutex);
        launched = handover_->loopActive && !handover_->closed;
    }
    // A failed exchange reloads "from" with the actual state, and the loop judges it again. If the
    // loop goes from Processing to ProcessingComplete in between, the first exchange fails and the
    // next one moves ProcessingComplete to Stopping.
    int32_t from = state();
    for (;;) {
        const bool running = from == kXTThreadStateWaiting || from == kXTThreadStateProcessing
            || from == kXTThreadStateProcessingComplete;
        if (!running && !(launched && from == kXTThreadStateInitialized))
            return kXTErrorNotRunning;
        if (state_.compare_exchange_weak(from, kXTThreadStateStopping, std::memory_order_seq_cst))
            break;
    }
    if (from == kXTThreadStateInitialized)
        return XTError::noError(); // the loop sees state 5 before it ever waits
    wakeLoopForStop();
    return XTError::noError();
}

void XTThread::wakeLoopForStop()
{
    // Only wakes the loop: the loop refuses to handle it (5 cannot go to 3).
    auto wakeUp = XTMessage::createWithCategory(kXTCategoryThreadControl, kXTThreadControlStop, 7);
    // The target marks whose wake-up this is: isOwnWakeUp compares it, and on a shared queue the
    // other threads use it to find the owner.
    wakeUp->setTarget(fnd::Ref<fnd::Object>::retain(this));
    auto q = queue();
    // Held across the post. closeQueue sets closed under the same mutex before it drains, so a
    // wake-up is either queued in time to be drained or not queued at all.
    std::lock_guard guard(handover_->mutex);
    // A loop that has already ended needs no wake-up (and must not keep one queued).
    if (!handover_->closed)
        q->postMessage(wakeUp);
}

bool XTThread::isRunning() const
{
    const int32_t s = state();
    return s == kXTThreadStateWaiting || s == kXTThreadStateProcessing || s == kXTThreadStateProcessingComplete;
}

bool XTThread::setState(int32_t requested)
{
    int32_t current = state_.load(std::memory_order_seq_cst);
    do {
        // Tested again on each pass, because a failed exchange loads the state another thread has
        // just set. No transition is applied on the strength of an outdated state.
        if (!isValidXTThreadStateTransition(current, requested))
            return false;
    } while (!state_.compare_exchange_weak(current, requested, std::memory_order_seq_cst));
    return true;
}

bool XTThread::isCurrentThread() const
{
    const pid_t mine = machThread();
    // The id is 0 until the loop records it, so a thread that was never started is not current
    // anywhere.
    return mine != 0 && mine == currentMachThread();
}

bool XTThread::isEqual(const fnd::Object& other) const
{
    if (this == &other)
        return true;
    // Two threads are the same when they run on the same OS thread; threads
    // without one (not started) equal only themselves.
    auto* thread = dynamic_cast<const XTThread*>(&other);
    if (!thread)
        return false;
    auto mine = OSThread();
    return mine && mine == thread->OSThread();
}

size_t XTThread::hash() const { return std::hash<const void*>()(this); }

fnd::String XTThread::descriptionWithPrefix(const fnd::String& prefix) const
{
    auto stateName = XTThreadStateName(state());
    auto handlers = distributor()->descriptionWithPrefix(fnd::String::format("%@\t\t", prefix));
    return fnd::String::format("%@<XTThread:%p '%@' state: %@, handlers:\n%@>", prefix,
        static_cast<const void*>(this), name(), stateName ? *stateName : fnd::String(), handlers);
}

size_t XTThread::sizeOf() const
{
    size_t total = heapBlockSize() + sizeof(Handover) + queue()->sizeOf() + distributor()->sizeOf();
    if (auto os = OSThread())
        total += os->heapBlockSize();
    total += name().utf8().size();
    return total;
}

// The loop

void XTThread::run()
{
    // Keeps the object alive to the last line, since removeThread may drop the registry's
    // reference while run still uses members.
    fnd::Ref<XTThread> self = fnd::Ref<XTThread>::retain(this);
    fnd::AutoreleasePool pool;
    setOSThread(fnd::Ref<fnd::Thread>::retain(&fnd::Thread::current()));
    // Must come before addThread: currentThread finds a registered thread by the kernel id
    // recorded here.
    loadMachThreadInfo();
    addThread(self);
    // Refused if stop has already moved the state to 5. runLoopBody then ends without taking a
    // message, and the closing steps below still run.
    setState(kXTThreadStateWaiting);
    applyStoredPriorities();
    sendNotification(kXTThreadNotificationRunning);
    runLoopBody();
    closeQueue();
    setState(kXTThreadStateStopped);
    sendNotification(kXTThreadNotificationEnded);
    removeSubscriber(self);
    withdrawSubscriptions();
    setOSThread(nullptr);
    removeThread(this);
}

void XTThread::runLoopBody()
{
    while (state() <= kXTThreadStateProcessingComplete) {
        // A pool for each pass frees a message's autoreleased objects before the next wait,
        // instead of piling them up until the thread ends.
        fnd::AutoreleasePool pool;
        auto message = queue()->waitForMessage();
        if (message)
            handleMessage(message);
    }
}

void XTThread::withdrawSubscriptions()
{
    auto own = distributor();
    // A distributor that belongs to another thread keeps its subscriptions, because that thread
    // still serves them.
    if (own->thread() == this)
        own->unsubscribeAll();
}

void XTThread::closeQueue()
{
    {
        // Closed before the drain below, so that no wake-up can slip in behind it.
        std::lock_guard guard(handover_->mutex);
        handover_->closed = true;
        handover_->loopActive = false;
    }
    if (sharesQueue())
        return; // the other threads on the queue serve what is left
    // Nothing queued here will be handled: answer whoever waits for it.
    auto q = queue();
    while (auto message = q->popMessageWithPredicate([](const XTMessage&) { return true; }))
        answerUnhandled(message);
}

void XTThread::answerUnhandled(const fnd::Ref<XTMessage>& message) { xtthreads::detail::answerUnhandled(message); }

bool XTThread::isOwnWakeUp(const XTMessage& message) const
{
    return message.category() == kXTCategoryThreadControl && message.task() == kXTThreadControlStop
        && message.target().get() == this;
}

uint32_t XTThread::handleMessage(const fnd::Ref<XTMessage>& message)
{
    // Neither case touches the state or the received count.
    if (!message || message->isCancelled())
        return 0;
    // This transition is the gate against stop. If stop came first the move is refused; if it
    // comes later, the message is still handled and the loop ends afterwards.
    if (!setState(kXTThreadStateProcessing)) {
        // Stopping: the message is not handled here.
        if (!isOwnWakeUp(*message)) {
            if (sharesQueue())
                queue()->requeueMsg(message); // another thread on the queue takes it
            else
                answerUnhandled(message);
        }
        addReceived();
        return 0;
    }
    if (sharesQueue() && message->category() == kXTCategoryThreadControl && message->task() == kXTThreadControlStop) {
        // Another thread's wake-up on a shared queue: hand it back for its owner.
        auto* owner = dynamic_cast<XTThread*>(message->target().get());
        if (owner && owner != this && owner->state() == kXTThreadStateStopping) {
            // The state is already Processing here, so it goes back to Waiting through
            // ProcessingComplete. The yield gives the owner a chance to take its wake-up before
            // this thread meets it again.
            queue()->requeueMsg(message);
            setState(kXTThreadStateProcessingComplete);
            setState(kXTThreadStateWaiting);
            std::this_thread::yield();
            return 0;
        }
    }
    dispatchMessage(message);
    // If stop was called during the dispatch, both moves are refused, the state stays Stopping and
    // runLoopBody ends.
    setState(kXTThreadStateProcessingComplete);
    setState(kXTThreadStateWaiting);
    addReceived();
    return 0;
}

void XTThread::dispatchMessage(const fnd::Ref<XTMessage>& message)
{
    // A reply goes to its target's selector when the target responds to it, otherwise to the
    // target's postMessage if it is a message destination. With neither it is dropped.
    if (message->isReply()) {
        const auto& target = message->replyToTarget();
        const fnd::Selector selector = message->replyToSelector();
        try {
            if (target && selector && target->respondsToSelector(selector)) {
                const fnd::Value argument(message);
                target->perform(selector, std::span<const fnd::Value>(&argument, 1));
            } else if (auto* destination = dynamic_cast<XTMsgDest*>(target.get())) {
                destination->postMessage(message);
            }
        } catch (const std::exception& e) {
            fnd::log("XTThread '%@': a reply handler raised: %s", name(), e.what());
        } catch (...) {
            // As for requests below: nothing a handler raises leaves the loop.
            fnd::log("XTThread '%@': a reply handler raised an unknown exception", name());
        }
        return;
    }
    auto answerRaised = [&](const fnd::Exception& exception) {
        fnd::log("XTThread '%@': a handler of %@ raised %@", name(), describeMsgCode(message->msgCode()),
            exception.description());
        // Without a reply target or a waiting sender, or without a thread to reply to, the
        // exception is only logged.
        const bool routed = (message->replyToTarget() || message->isSynchronous()) && message->replyToThread();
        if (!routed)
            return;
        if (auto reply = message->newReply()) {
            reply->payload()->setObject(XTExceptionObject::create(exception), kXTExceptionKey);
            reply->sendReplyWithError(XTError::errorWithErrorCode(kXTErrorHandlerRaised));
        }
    };
    try {
        distributor()->distributeMessage(message);
    } catch (const fnd::Exception& exception) {
        // An fnd::Exception reaches the sender as raised; anything else is wrapped as
        // NSGenericException, with its what() text where there is one.
        answerRaised(exception);
    } catch (const std::exception& exception) {
        answerRaised(fnd::Exception(fnd::String(fnd::NSGenericException), fnd::String(exception.what())));
    } catch (...) {
        answerRaised(fnd::Exception(fnd::String(fnd::NSGenericException), fnd::String("unknown exception")));
    }
}

double XTThread::processMessagesForSeconds(double seconds)
{
    const double start = fnd::Date::now().timeIntervalSinceReferenceDate();
    double elapsed = 0;
    for (;;) {
        uint32_t left = 0;
        {
            fnd::AutoreleasePool pool;
            auto message = queue()->nextMsgWithCountAfterPop(&left);
            if (message)
                handleMessage(message);
            else
                left = 0;
        }
        elapsed = fnd::Date::now().timeIntervalSinceReferenceDate() - start;
        // Time is tested after each message, so a handler is never cut short and at least one
        // message is tried. With seconds = 0.5 and handlers of 0.2 s, elapsed reads 0.2, 0.4, then
        // 0.6, and the call ends after the third. It ends sooner when the queue is empty or the
        // thread is stopping.
        if (state() > kXTThreadStateProcessingComplete || left == 0 || elapsed > seconds)
            break;
    }
    return elapsed;
}

void XTThread::setMinMessagePriority(int32_t priority) { queue()->setMinPriority(priority); }
int32_t XTThread::minMessagePriority() const { return queue()->minPriority(); }
void XTThread::clearQueue() { queue()->clear(); }

// Properties

fnd::String XTThread::name() const
{
    std::lock_guard guard(fieldsLock_);
    return name_;
}

void XTThread::setName(const fnd::String& name)
{
    // Declared outside the locked block, so the old name is released after the spin lock is free.
    fnd::String old;
    {
        std::lock_guard guard(fieldsLock_);
        old = std::exchange(name_, name);
    }
}

// Answers a reference of the caller's own, so the queue stays valid even if setQueue replaces it
// meanwhile.
fnd::Ref<XTMsgQueue> XTThread::queue() const
{
    std::lock_guard guard(fieldsLock_);
    return queue_;
}

void XTThread::setQueue(const fnd::Ref<XTMsgQueue>& queue)
{
    // Null is ignored, and the constructor always sets a queue, so callers use queue() without a
    // test. setDistributor keeps the same rule.
    if (!queue)
        return;
    // Declared before the guard and so destroyed after it: a last release, which may run a whole
    // destructor, happens outside the spin lock.
    fnd::Ref<XTMsgQueue> old;
    std::lock_guard guard(fieldsLock_);
    if (queue_ != queue)
        old = std::exchange(queue_, queue);
}

fnd::Ref<XTDistributor> XTThread::distributor() const
{
    std::lock_guard guard(fieldsLock_);
    return distributor_;
}

void XTThread::setDistributor(const fnd::Ref<XTDistributor>& distributor)
{
    if (!distributor)
        return;
    fnd::Ref<XTDistributor> old;
    std::lock_guard guard(fieldsLock_);
    if (distributor_ != distributor)
        old = std::exchange(distributor_, distributor);
}

fnd::Ref<fnd::Thread> XTThread::OSThread() const
{
    std::lock_guard guard(fieldsLock_);
    return osThread_;
}

// Unlike the queue and the distributor, null is accepted: run clears the OS thread this way at its
// end.
void XTThread::setOSThread(const fnd::Ref<fnd::Thread>& thread)
{
    fnd::Ref<fnd::Thread> old;
    std::lock_guard guard(fieldsLock_);
    if (osThread_ != thread)
        old = std::exchange(osThread_, thread);
}

fnd::RunLoop* XTThread::runLoop() const
{
    std::lock_guard guard(fieldsLock_);
    return runLoop_;
}

void XTThread::setRunLoop(fnd::RunLoop* runLoop)
{
    std::lock_guard guard(fieldsLock_);
    runLoop_ = runLoop;
}

XTThreadDelegate* XTThread::delegate() const
{
    std::lock_guard guard(fieldsLock_);
    return delegate_;
}

void XTThread::setDelegate(XTThreadDelegate* delegate)
{
    std::lock_guard guard(fieldsLock_);
    delegate_ = delegate;
}

XTMessageHub* XTThread::hub()
{
    // Takes no lock, so two first callers may both do the lookup. After setMessageHub(nullptr) the
    // next call looks the hub up again.
    XTMessageHub* found = hub_.load(std::memory_order_acquire);
    if (!found) {
        found = XTMessageHub::hub();
        hub_.store(found, std::memory_order_release);
    }
    return found;
}

void XTThread::setMessageHub(XTMessageHub* hub) { hub_.store(hub, std::memory_order_release); }

fnd::Dictionary* XTThread::threadStorage() const
{
    // Null again once run has cleared the OS thread, so the storage can be reached only while the
    // loop lives.
    auto os = OSThread();
    return os ? &os->threadDictionary() : nullptr;
}

void XTThread::setReplyPortValid(bool valid)
{
    std::lock_guard guard(handover_->mutex);
    handover_->replyPortValid = valid;
}
