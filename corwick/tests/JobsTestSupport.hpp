#pragma once
// Helpers of the job-control tests: a worker that records the steps it is
// asked for and can hold its requests until the test releases them (and one
// that answers progress requests itself), such a worker on a thread of its
// own, an observer that collects JobControl notices on a thread of its own,
// a client that receives final replies, the requests the tests send the
// controller, the fixture of the controller's tests, and handshakes with the
// controller and other threads.

#include "MessagingTestSupport.hpp"
#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTJobController.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Array.hpp"
#include "testing/Eventually.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace jobtest {

/// Records every step; holds performJob requests while `hold` is set.
class RecordingWorker : public XTWorker {
    FND_CLASS(RecordingWorker, XTWorker)
    static fnd::Ref<RecordingWorker> createWithThread(const fnd::Ref<XTThread>& thread)
    {
        auto worker = fnd::Ref<RecordingWorker>::adopt(new RecordingWorker());
        worker->setThread(thread);
        return worker;
    }

    void beginWork(const fnd::Ref<XTMessage>& m) override
    {
        step("beginWork", [this, m] { XTWorker::beginWork(m); });
    }
    void createBatch(const fnd::Ref<XTMessage>& m) override
    {
        step("createBatch", [this, m] { XTWorker::createBatch(m); });
    }
    void beginBatch(const fnd::Ref<XTMessage>& m) override
    {
        step("beginBatch", [this, m] { XTWorker::beginBatch(m); });
    }
    void endBatch(const fnd::Ref<XTMessage>& m) override
    {
        step("endBatch", [this, m] { XTWorker::endBatch(m); });
    }
    void endWork(const fnd::Ref<XTMessage>& m) override
    {
        step("endWork", [this, m] { XTWorker::endWork(m); });
    }
    void suspendWork(const fnd::Ref<XTMessage>& m) override
    {
        step("suspendWork", [this, m] { XTWorker::suspendWork(m); });
    }
    void resumeWork(const fnd::Ref<XTMessage>& m) override
    {
        step("resumeWork", [this, m] { XTWorker::resumeWork(m); });
    }
    void cancelWork(const fnd::Ref<XTMessage>& m) override
    {
        step("cancelWork", [this, m] { XTWorker::cancelWork(m); });
    }
    void shouldCancel(const fnd::Ref<XTMessage>& m) override
    {
        const bool agree = agreeToCancel.load(), withError = answerShouldCancelWithError.load();
        step("shouldCancel", [=] {
            auto payload = fnd::Dictionary::createMutable({ { "shouldCancel", agree } });
            if (withError)
                m->replyWithPayload(payload, XTError::errorWithErrorCode(kFailure));
            else
                m->replyWithPayload(payload);
        });
    }
    void performJob(const fnd::Ref<XTMessage>& m) override
    {
        auto job = m->payload()->objectForKey(kXTJC_JobKey).as<XTJob>();
        const std::string item = job ? job->item().stringValue().str() : std::string("?");
        note("performJob " + item);
        std::lock_guard guard(mutex_);
        if (hold.load()) {
            held_.push_back(m);
            maxHeld_ = std::max(maxHeld_, held_.size());
        } else if (item == failItem_)
            m->replyWithError(XTError::errorWithErrorCode(kFailure));
        else
            m->reply();
    }

    /// The error code of a failed job and of a should-cancel answered with an error.
    static constexpr uint32_t kFailure = 0x20010007;
    /// The job of this item is answered with kFailure (set before the work order runs).
    void failItem(std::string item)
    {
        std::lock_guard guard(mutex_);
        failItem_ = std::move(item);
    }
    /// Requests of the named step (not performJob) wait until releaseStep.
    void holdStep(std::string name)
    {
        std::lock_guard guard(mutex_);
        heldStepNames_.push_back(std::move(name));
    }
    /// Answers the oldest held request of the step; false when none is held.
    bool releaseStep(const std::string& name)
    {
        std::function<void()> answer;
        {
            std::lock_guard guard(mutex_);
            auto it = std::find_if(heldSteps_.begin(), heldSteps_.end(),
                [&](const auto& h) { return h.first == name; });
            if (it == heldSteps_.end())
                return false;
            answer = std::move(it->second);
            heldSteps_.erase(it);
        }
        answer();
        return true;
    }

    /// Answers the oldest held request; false when none is held.
    bool releaseOne()
    {
        fnd::Ref<XTMessage> m;
        {
            std::lock_guard guard(mutex_);
            if (held_.empty())
                return false;
            m = held_.front();
            held_.pop_front();
        }
        m->reply();
        return true;
    }
    size_t maxHeld()
    {
        std::lock_guard guard(mutex_);
        return maxHeld_;
    }
    size_t heldCount()
    {
        std::lock_guard guard(mutex_);
        return held_.size();
    }
    std::vector<std::string> steps()
    {
        std::lock_guard guard(mutex_);
        return steps_;
    }
    size_t countOf(const std::string& step)
    {
        std::lock_guard guard(mutex_);
        size_t n = 0;
        for (const auto& s : steps_)
            n += s.rfind(step, 0) == 0;
        return n;
    }

    std::atomic<bool> hold { false };
    std::atomic<bool> agreeToCancel { true };
    std::atomic<bool> answerShouldCancelWithError { false };

protected:
    RecordingWorker() = default;

private:
    void note(std::string step)
    {
        std::lock_guard guard(mutex_);
        steps_.push_back(std::move(step));
    }
    /// Notes the step and answers it now, or later when the step is held.
    void step(const std::string& name, std::function<void()> answer)
    {
        {
            std::lock_guard guard(mutex_);
            steps_.push_back(name);
            if (std::find(heldStepNames_.begin(), heldStepNames_.end(), name)
                != heldStepNames_.end()) {
                heldSteps_.emplace_back(name, std::move(answer));
                return;
            }
        }
        answer();
    }
    std::mutex mutex_;
    std::vector<std::string> steps_;
    std::deque<fnd::Ref<XTMessage>> held_;
    size_t maxHeld_ = 0;
    std::string failItem_;
    std::vector<std::string> heldStepNames_;
    std::deque<std::pair<std::string, std::function<void()>>> heldSteps_;
};

/// A recording worker that answers progress requests itself ("progressRequest:"
/// in its method table) with a fixed value, keeping the requests' payloads
/// (with the work order's id in place of the work order).
class ProgressWorker : public RecordingWorker {
    FND_CLASS(ProgressWorker, RecordingWorker)
    static fnd::Ref<ProgressWorker> createWithThread(
        const fnd::Ref<XTThread>& thread, double answer)
    {
        auto worker = fnd::Ref<ProgressWorker>::adopt(new ProgressWorker(answer));
        worker->setThread(thread);
        return worker;
    }
    void progressRequest(const fnd::Ref<XTMessage>& m)
    {
        {
            std::lock_guard guard(requestsMutex_);
            // The work order holds this worker: keep its id, not the work order.
            auto copy = fnd::dynamicRefCast<fnd::Dictionary>(m->payload()->mutableCopy());
            if (auto wo = copy->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>())
                copy->setObject(fnd::Value(wo->id()), kXTJC_WorkOrderKey);
            requests_.push_back(copy);
        }
        m->replyWithPayload(fnd::Dictionary::createMutable({ { "progress", answer_ } }));
    }
    std::vector<fnd::Ref<fnd::Dictionary>> requests()
    {
        std::lock_guard guard(requestsMutex_);
        return requests_;
    }

protected:
    explicit ProgressWorker(double answer)
        : answer_(answer)
    {
    }

private:
    const double answer_;
    std::mutex requestsMutex_;
    std::vector<fnd::Ref<fnd::Dictionary>> requests_;
};

/// "item 0" ... "item n-1".
inline fnd::Ref<fnd::Array> items(int n)
{
    auto array = fnd::Array::createMutable();
    for (int i = 0; i < n; ++i)
        array->addObject(fnd::Value("item " + std::to_string(i)));
    return array;
}

/// The controller exists and the hub routes submissions to it.
inline void startController()
{
    XTJobController::start();
    ASSERT_TRUE(lumtest::eventually(
        [] { return msgtest::routedTo(kXTCategoryJobControl, kXTJCTaskNewWorkOrder) > 0; }));
}

/// The fixture of the tests that drive the controller: it runs and takes submissions.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override { startController(); }
};

/// Collects notices of the given category and tasks on a thread of its own.
class Observer {
public:
    Observer(uint32_t category, std::initializer_list<uint32_t> tasks)
        : thread_(msgtest::startedThread("Job Observer"))
        , collector_(msgtest::Collector::create())
    {
        std::vector<size_t> before;
        for (uint32_t task : tasks) {
            before.push_back(msgtest::routedTo(category, task));
            thread_->addSubscriber(collector_, msgtest::Collector::selector(), category, task);
        }
        size_t i = 0;
        for (uint32_t task : tasks) {
            const size_t was = before[i++];
            EXPECT_TRUE(
                lumtest::eventually([&] { return msgtest::routedTo(category, task) > was; }));
        }
    }
    ~Observer()
    {
        thread_->removeSubscriber(collector_);
        msgtest::finishThread(thread_);
    }

    /// The notices of `task` about the work order (its "XTWorkIdKey"), or all of them for id 0.
    std::vector<fnd::Ref<XTMessage>> of(uint32_t task, uint32_t id = 0)
    {
        std::vector<fnd::Ref<XTMessage>> out;
        for (size_t i = 0; i < collector_->count(); ++i) {
            auto m = collector_->at(i);
            if (m->task() != task)
                continue;
            if (id && idOf(*m) != id)
                continue;
            out.push_back(m);
        }
        return out;
    }
    /// The states announced for one work order, in arrival order.
    std::vector<int64_t> states(uint32_t id)
    {
        std::vector<int64_t> out;
        for (const auto& [task, state] : trail(id))
            if (task == kXTJCTaskStateChanged)
                out.push_back(state);
        return out;
    }
    /// The last state announced for one work order, -1 before any.
    int64_t lastState(uint32_t id)
    {
        const auto all = states(id);
        return all.empty() ? -1 : all.back();
    }
    /// The sequence of (task, state) pairs about one work order, in arrival order.
    std::vector<std::pair<uint32_t, int64_t>> trail(uint32_t id)
    {
        std::vector<std::pair<uint32_t, int64_t>> out;
        for (size_t i = 0; i < collector_->count(); ++i) {
            auto m = collector_->at(i);
            if (idOf(*m) != id)
                continue;
            fnd::Value state = m->payload()->objectForKey(kXTJCWO_StateKey);
            out.emplace_back(m->task(), state.isNil() ? -1 : state.integerValue());
        }
        return out;
    }
    msgtest::Collector& collector() { return *collector_; }
    /// The thread the notices are collected on.
    const fnd::Ref<XTThread>& thread() const { return thread_; }

    /// The work order a notice is about: its "XTWorkIdKey", else its work order's id.
    static uint32_t idOf(const XTMessage& m)
    {
        fnd::Value id = m.payload()->objectForKey(kXTJC_WorkOrderIdKey);
        if (!id.isNil())
            return static_cast<uint32_t>(id.unsignedIntegerValue());
        auto wo = m.payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrderBasic>();
        return wo ? wo->id() : 0;
    }

private:
    fnd::Ref<XTThread> thread_;
    fnd::Ref<msgtest::Collector> collector_;
};

/// A client thread that receives final replies ("gotMessage:").
struct Client {
    Client()
        : thread(msgtest::startedThread("Job Client"))
        , replies(msgtest::Collector::create())
    {
    }
    ~Client() { msgtest::finishThread(thread); }
    void route(XTWorkOrder& workOrder)
    {
        workOrder.setReplyThread(thread);
        workOrder.setReplyTarget(replies);
        workOrder.setReplySelector(msgtest::Collector::selector());
    }
    fnd::Ref<XTThread> thread;
    fnd::Ref<msgtest::Collector> replies;
};

/// A recording worker on a thread of its own; the worker is shut down before
/// the thread ends.
struct WorkerRig {
    explicit WorkerRig(const char* name = "Job Worker")
        : thread(msgtest::startedThread(name))
        , worker(RecordingWorker::createWithThread(thread))
    {
    }
    ~WorkerRig()
    {
        worker->shutdown();
        msgtest::finishThread(thread);
    }
    WorkerRig(const WorkerRig&) = delete;
    WorkerRig& operator=(const WorkerRig&) = delete;

    /// A work order of this worker with `itemCount` items (none: no item
    /// list), not yet run; the worker stays after it.
    fnd::Ref<XTWorkOrder> workOrder(int itemCount, uint32_t batchSize = 10)
    {
        auto workOrder = XTWorkOrder::createWithWorker(worker);
        if (itemCount > 0)
            workOrder->setItems(items(itemCount));
        workOrder->setBatchSize(batchSize);
        workOrder->setShutdownWorker(false);
        return workOrder;
    }
    /// A work order of this worker over `list` in the context, not yet run.
    fnd::Ref<XTWorkOrder> workOrder(const fnd::Ref<XTJobControlContextProxy>& context,
        const fnd::Ref<fnd::Array>& list = items(1), uint32_t batchSize = 10)
    {
        auto workOrder = XTWorkOrder::createWithWorker(worker);
        workOrder->setItems(list);
        workOrder->setBatchSize(batchSize);
        workOrder->setShutdownWorker(false);
        workOrder->setContext(context);
        return workOrder;
    }
    /// The same, routed to the client and run.
    fnd::Ref<XTWorkOrder> submit(Client& client, const fnd::Ref<XTJobControlContextProxy>& context,
        const fnd::Ref<fnd::Array>& list = items(1), uint32_t batchSize = 10)
    {
        auto made = workOrder(context, list, batchSize);
        client.route(*made);
        made->run();
        return made;
    }
    /// Routes the work order to the client, runs it and waits (bounded) until
    /// the worker holds `held` jobs (set `hold` first); false on time-out.
    bool runUntilHeld(Client& client, const fnd::Ref<XTWorkOrder>& workOrder, size_t held = 1)
    {
        client.route(*workOrder);
        workOrder->run();
        return lumtest::eventually([&] { return worker->heldCount() == held; });
    }
    /// Stops holding and answers every held job.
    void finish()
    {
        worker->hold = false;
        while (worker->releaseOne()) { }
    }

    fnd::Ref<XTThread> thread;
    fnd::Ref<RecordingWorker> worker;
};

/// The work order a final reply carries.
inline fnd::Ref<XTWorkOrder> finalWorkOrder(const fnd::Ref<XTMessage>& reply)
{
    return reply->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>();
}

/// The ids the controller lists (synchronously, from the test's thread).
inline std::vector<uint32_t> listedIds(bool includeHidden)
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskListWorkOrders);
    if (includeHidden)
        request->payload()->setObject(true, "includeHiddenTasks");
    XTThread::currentThread()->sendMessageSynch(request);
    std::vector<uint32_t> ids;
    if (auto tasks = request->payload()->objectForKey("tasks").asArray())
        for (const fnd::Value& v : *tasks)
            ids.push_back(v.as<XTWorkOrderBasic>()->id());
    return ids;
}

inline bool contains(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

/// A synchronous progress request (9/4055) for one work order.
inline fnd::Ref<XTMessage> requestProgress(uint32_t id, uint32_t format = 0)
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskProgressRequest);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(id) }), kXTJC_WorkIDsKey);
    request->payload()->setObject(fnd::Value(format), kXTJC_ProgressFormatKey);
    XTThread::currentThread()->sendMessageSynch(request);
    return request;
}

/// A cancel request (9/4050) posted straight to the controller, optionally forced.
inline void cancelRequest(uint32_t id, bool force)
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskCancelWorkOrders);
    request->payload()->setObject(fnd::Array::create({ fnd::Value(id) }), kXTJC_WorkIDsKey);
    if (force)
        request->payload()->setObject(true, "XTJC_ForceCancel");
    XTThread::currentThread()->sendLocalMessage(request, XTJobController::thread());
}

/// Returns once the controller has handled every message posted straight to
/// its thread from this thread before the call (a list request answered in
/// queue order).
inline void syncWithController()
{
    auto request = XTMessage::createWithCategory(kXTCategoryJobControl, kXTJCTaskListWorkOrders);
    XTThread::currentThread()->sendLocalMessageSynch(request, XTJobController::thread());
    EXPECT_TRUE(request->payload()->objectForKey("tasks").asArray());
}

/// Returns once each thread, in turn, has taken every message queued to it
/// before at the default priority or above (its 3/5 synchronise request
/// waits behind them), so a message one of them passed on to the next is
/// taken too. Orders a check that nothing more happened after the threads'
/// last messages, without a sleep.
inline void syncInTurn(std::initializer_list<fnd::Ref<XTThread>> threads)
{
    auto self = XTThread::currentThread();
    ASSERT_TRUE(self);
    for (const auto& thread : threads) {
        ASSERT_TRUE(thread && thread->isRunning());
        self->synchWithThread(thread);
    }
}

/// The hub's thread, for syncInTurn.
inline fnd::Ref<XTThread> hubThread() { return fnd::Ref<XTThread>::retain(XTMessageHub::hub()); }

} // namespace jobtest

/// The fixture of the job controller's tests, whose files share its suite.
class XTJobControllerTest : public jobtest::ControllerTest { };
