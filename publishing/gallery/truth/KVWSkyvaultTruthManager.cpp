// The truth manager: requests queued on the general thread, served one at a
// time on its worker thread.
#include "publishing/gallery/truth/KVWSkyvaultTruthManager.hpp"

#include "publishing/gallery/account/KVWNimbrelUtilsImpl.hpp"

#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTRunLoopThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Log.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace {

// Passes requests one at a time to a worker thread that is made on demand and retired when the
// queue runs dry. processRequest starts a request or queues it; _processRequestMsg wraps it in a
// delegate and sends that delegate a work message. The worker's reply reaches taskComplete, which
// starts the next request, answers the original sender and invalidates the delegate. Synchronous
// callers block meanwhile, so they must be on neither the general thread nor the worker.
void setUpManagerClass(fnd::ClassBuilder<KVWSkyvaultTruthManager>& builder)
{
    builder.method("processRequest:", &KVWSkyvaultTruthManager::processRequest)
        .method("taskComplete:", &KVWSkyvaultTruthManager::taskComplete);
}

// Guards both the registering of the category and the making of the manager.
std::mutex gMakeMutex;
KVWSkyvaultTruthManager* gManager = nullptr; // lives for the process
std::atomic<uint32_t> gCategory { 0 };
std::atomic<KVWNimbrelUtilsImpl*> gUtilities { nullptr };

constexpr uint32_t kWorkerPriority = 1;

// Made first on a worker thread, so it ends after every other object of the
// thread (its network engine among them): its end tells the thread is done.
struct WorkerEndSignal {
    std::shared_ptr<std::promise<void>> ended;
    ~WorkerEndSignal()
    {
        // The promise is set only on a thread where run stored one.
        if (ended)
            ended->set_value();
    }
};
thread_local WorkerEndSignal tWorkerEnd;

std::mutex gWorkerEndMutex;
std::shared_future<void> gLastWorkerEnd; // under gWorkerEndMutex

} // namespace

// The worker: a run-loop thread that tells when it has wholly ended.
class KVWSkyvaultTruthWorker final : public XTRunLoopThread {
    FND_CLASS(KVWSkyvaultTruthWorker, XTRunLoopThread)
public:
    static fnd::Ref<KVWSkyvaultTruthWorker> create()
    {
        auto thread = fnd::Ref<KVWSkyvaultTruthWorker>::adopt(new KVWSkyvaultTruthWorker());
        thread->setQueue(XTPortMsgQueue::createWithDelegate(thread.get()));
        // KVWSkyvaultTruthSendSynchronously recognises the worker by this name, so the two must
        // change together.
        thread->setName("KVWSkyvaultTruthManager");
        return thread;
    }
    void run() override
    {
        // Touching the thread-local here constructs it before the run loop creates its own;
        // thread-locals are destroyed in reverse order, so this one goes last.
        tWorkerEnd.ended = ended_;
        XTRunLoopThread::run();
    }
    std::shared_future<void> ended() const { return future_; }

private:
    KVWSkyvaultTruthWorker() = default;
    std::shared_ptr<std::promise<void>> ended_ = std::make_shared<std::promise<void>>();
    // get_future may be called only once per promise, so the shared future is made here and copied
    // out. It must stay declared after ended_, which it reads.
    std::shared_future<void> future_ = ended_->get_future().share();
};

FND_DEFINE_CLASS_NAMED(KVWSkyvaultTruthWorker, "KVWSkyvaultTruthWorker", nullptr)

FND_DEFINE_CLASS_NAMED(KVWSkyvaultTruthManager, "KVWSkyvaultTruthManager", setUpManagerClass)

uint32_t KVWSkyvaultTruthManager::messageCategory()
{
    // Zero means not registered yet. Later calls return here without the lock; the second test
    // under the lock stops two threads from both registering.
    if (uint32_t category = gCategory.load())
        return category;
    std::lock_guard<std::mutex> lock(gMakeMutex);
    if (!gCategory.load())
        gCategory.store(XTMessage::registerMessageCategoryForName("KVWSkyvaultTruthManager"));
    return gCategory.load();
}

KVWSkyvaultTruthManager* KVWSkyvaultTruthManager::truthManager()
{
    // Must come before the lock: messageCategory takes the same mutex, which is not recursive, so
    // calling it under the lock would deadlock.
    const uint32_t category = messageCategory();
    std::lock_guard<std::mutex> lock(gMakeMutex);
    if (!gManager) {
        auto manager = fnd::Ref<KVWSkyvaultTruthManager>::adopt(new KVWSkyvaultTruthManager());
        fnd::Ref<XTThread> general = XTThread::generalThread();
        for (uint32_t task = KVWSkyvaultTruthRead; task <= KVWSkyvaultTruthOverlay; ++task)
            general->addSubscriber(manager, fnd::Selector("processRequest:"),
                XTHandlerFor(&KVWSkyvaultTruthManager::processRequest), category, task);
        // The reference is given up on purpose, so the manager is never released.
        gManager = manager.leak();
    }
    return gManager;
}

// Read when a request starts, so a change affects later delegates only. Null brings back the
// shared instance.
void KVWSkyvaultTruthManager::setUtilities(KVWNimbrelUtilsImpl* utilities) { gUtilities.store(utilities); }

fnd::Ref<XTMessage> KVWSkyvaultTruthRequest(KVWSkyvaultTruthTask task)
{
    return XTMessage::createWithCategory(KVWSkyvaultTruthManager::messageCategory(), task);
}

bool KVWSkyvaultTruthSendSynchronously(const fnd::Ref<XTMessage>& message)
{
    fnd::Ref<XTThread> here = XTThread::currentThread();
    // Called for its effect: the manager must have subscribed before the message is sent, or
    // nothing would handle it.
    KVWSkyvaultTruthManager* manager = KVWSkyvaultTruthManager::truthManager();
    (void)manager;
    // The general thread queues and completes requests and the worker serves them, so either would
    // wait for itself.
    if (!here || here == XTThread::generalThread() || here->name() == fnd::String("KVWSkyvaultTruthManager")) {
        fnd::log("KVWSkyvaultTruthManager: a synchronous request needs a core-services thread other than the general "
                 "and the worker thread; not sent");
        return false;
    }
    // True means only that the message was sent; the caller must look in its payload for the
    // outcome.
    here->sendMessageSynch(message);
    return true;
}

fnd::Value KVWSkyvaultTruthPayloadValue(const XTMessage& message, std::string_view key)
{
    return message.hasPayload() ? message.payload()->objectForKey(fnd::String(key)) : fnd::Value();
}

bool KVWSkyvaultTruthManager::waitForWorkerEnd(std::chrono::milliseconds limit)
{
    std::shared_future<void> ended;
    {
        std::lock_guard<std::mutex> lock(gWorkerEndMutex);
        // Copied out so that the lock is not held during the wait. A worker started meanwhile is
        // not waited for.
        ended = gLastWorkerEnd;
    }
    // With no worker ever made the future is invalid, which counts as ended.
    return !ended.valid() || ended.wait_for(limit) == std::future_status::ready;
}

void KVWSkyvaultTruthManager::processRequest(const fnd::Ref<XTMessage>& message)
{
    if (!message || message->isReply())
        return;
    if (!worker_) {
        auto worker = KVWSkyvaultTruthWorker::create();
        worker->setPriority(kWorkerPriority);
        {
            std::lock_guard<std::mutex> lock(gWorkerEndMutex);
            // Published before the start, so waitForWorkerEnd cannot miss a running worker.
            gLastWorkerEnd = worker->ended();
        }
        worker->start();
        worker_ = worker;
    }
    // At most one request is in flight; the others wait in order of arrival.
    if (inFlightMsgs.empty())
        _processRequestMsg(message);
    else
        waitingMsgs.push_back(message);
}

void KVWSkyvaultTruthManager::_processRequestMsg(const fnd::Ref<XTMessage>& message)
{
    KVWNimbrelUtilsImpl* utilities = gUtilities.load();
    if (!utilities)
        utilities = KVWNimbrelUtilsImpl::sharedNimbrelUtils();
    auto delegate = KVWSkyvaultTruthDelegate::initWithThread(worker_, message, utilities);
    inFlightMsgs.push_back(delegate);
    // A read, 1, becomes work task 5, and an overlay, 4, becomes 8. The two halves of the enum
    // must keep this distance.
    const uint32_t task = message->task() + 4; // 1-4 to 5-8
    auto work = XTMessage::createWithTarget(delegate, task);
    // Lets taskComplete find the delegate from the reply alone.
    work->setToBeReturned(delegate);
    fnd::Ref<XTThread> here = XTThread::currentThread();
    if (!here)
        here = XTThread::generalThread();
    here->sendLocalMessage(work, worker_, fnd::Ref<fnd::Object>::retain(this), fnd::Selector("taskComplete:"));
}

void KVWSkyvaultTruthManager::taskComplete(const fnd::Ref<XTMessage>& reply)
{
    if (!reply)
        return;
    auto delegate = fnd::dynamicRefCast<KVWSkyvaultTruthDelegate>(reply->toBeReturned());
    if (!delegate)
        return;
    std::erase(inFlightMsgs, delegate);
    fnd::Ref<XTThread> retired;
    if (inFlightMsgs.empty()) {
        if (!waitingMsgs.empty()) {
            // The next request starts before the finished one is answered.
            fnd::Ref<XTMessage> next = waitingMsgs.front();
            waitingMsgs.pop_front();
            _processRequestMsg(next);
        } else {
            // Clearing worker_ now makes a request that arrives later start a new worker instead
            // of using one about to stop.
            retired = std::move(worker_);
        }
    }
    if (fnd::Ref<XTMessage> answer = delegate->originalMessage->newReply()) {
        // The answer gets its own copy of the dictionary, apart from the worker's reply.
        if (reply->hasPayload())
            answer->setPayload(fnd::dynamicRefCast<fnd::Dictionary>(reply->payload()->mutableCopy()));
        answer->sendReply();
    }
    delegate->invalidate();
    // Stopped last, after the delegate has removed its subscriptions from that thread.
    if (retired)
        retired->stop();
}
