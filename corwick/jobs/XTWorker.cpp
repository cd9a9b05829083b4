/*
 * Carries out a work order step by step through messages on a thread. Attaching a thread
 * subscribes a handler for each step, and changing the thread or shutting down removes them. The
 * base handlers reply at once, except that createBatch first turns the order's next items into
 * jobs. Progress comes from the order's job counts and can include its children. A timeout is a
 * prepared reply set as a cron job's action, which checkTimeoutForReply can tell from an ordinary
 * answer.
 */
#include "corwick/jobs/XTWorker.hpp"

#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTCronJob.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/AutoreleasePool.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTWorker)

float xtjc::progressValue(uint32_t completed, uint32_t total, uint32_t format)
{
    const float done = static_cast<float>(completed);
    const float all = static_cast<float>(total);
    switch (format) {
    case XTProgressFormatCountOfTotal:
    case XTProgressFormatCount:
        return done;
    case XTProgressFormatPercent:
        // 3 of 8 gives 37.5. An order without jobs gives 0 instead of dividing by zero.
        return total == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(all) * 100.0);
    case XTProgressFormatRemaining:
        // Subtracting as floats lets an overrun go negative instead of wrapping: 10 of 8 gives -2.
        return total == 0 ? 0.0f : all - done;
    default:
        return 0.0f;
    }
}

XTWorker::XTWorker() = default;

XTWorker::~XTWorker() = default;

fnd::Ref<XTWorker> XTWorker::create() { return fnd::Ref<XTWorker>::adopt(new XTWorker()); }

fnd::Ref<XTWorker> XTWorker::createWithThread(const fnd::Ref<XTThread>& thread)
{
    auto worker = create();
    // Done only once create() has put the worker under a Ref, because setThread retains this while
    // it subscribes.
    worker->setThread(thread);
    return worker;
}

void XTWorker::setThread(const fnd::Ref<XTThread>& thread)
{
    if (thread == thread_)
        return;
    // The old thread must be left before thread_ is overwritten, or its subscriptions could no
    // longer be reached from here.
    if (thread_)
        thread_->removeSubscriber(fnd::Ref<fnd::Object>::retain(this));
    thread_ = thread;
    if (thread_)
        addSubscriptions();
}

void XTWorker::shutdown() { setThread(nullptr); }

void XTWorker::addSubscriptions()
{
    const fnd::Ref<fnd::Object> self = fnd::Ref<fnd::Object>::retain(this);
    struct Step {
        const char* selector;
        void (XTWorker::*handler)(const fnd::Ref<XTMessage>&);
        uint32_t task;
    };
    static const Step kSteps[] = {
        { "beginWork:", &XTWorker::beginWork, kXTWTaskBeginWork },
        { "createBatch:", &XTWorker::createBatch, kXTWTaskCreateBatch },
        { "beginBatch:", &XTWorker::beginBatch, kXTWTaskBeginBatch },
        { "performJob:", &XTWorker::performJob, kXTWTaskPerformJob },
        { "endBatch:", &XTWorker::endBatch, kXTWTaskEndBatch },
        { "endWork:", &XTWorker::endWork, kXTWTaskEndWork },
        { "suspendWork:", &XTWorker::suspendWork, kXTWTaskSuspendWork },
        { "resumeWork:", &XTWorker::resumeWork, kXTWTaskResumeWork },
        { "shouldCancel:", &XTWorker::shouldCancel, kXTWTaskShouldCancel },
        { "cancelWork:", &XTWorker::cancelWork, kXTWTaskCancelWork },
        { "hadError:", &XTWorker::hadError, kXTWTaskHadError },
    };
    for (const Step& step : kSteps)
        thread_->addObjectSubscriber(self, fnd::Selector(step.selector), XTHandlerFor(step.handler), step.task);
    // Reaches a subclass's registered "progressRequest:" method; the base has none.
    thread_->addObjectSubscriber(self, fnd::Selector("progressRequest:"), kXTWTaskProgress);
    addOtherSubscriptionsForThread(thread_);
}

// The requester gets its answer from these replies, so an override takes over the duty to reply.
void XTWorker::beginWork(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::beginBatch(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::performJob(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::endBatch(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::endWork(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::suspendWork(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::resumeWork(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::cancelWork(const fnd::Ref<XTMessage>& request) { request->reply(); }
void XTWorker::hadError(const fnd::Ref<XTMessage>& request) { request->reply(); }

void XTWorker::shouldCancel(const fnd::Ref<XTMessage>& request)
{
    // Agrees to the cancellation by default.
    request->replyWithPayload(fnd::Dictionary::createMutable({ { xtjc::kShouldCancelKey, true } }));
}

void XTWorker::createBatch(const fnd::Ref<XTMessage>& request)
{
    auto payload = fnd::Dictionary::createMutable();
    auto workOrder = request->payload()->objectForKey(kXTJC_WorkOrderKey).as<XTWorkOrder>();
    if (workOrder) {
        const uint32_t batchSize = workOrder->batchSize();
        if (!workOrder->itemEnumerator()) {
            // Later batches continue where this one stops.
            workOrder->setItemEnumerator(workOrder->newItemsEnumerator());
        }
        auto jobs = fnd::Array::createMutable();
        {
            // Autoreleased temporaries from the loop go before the reply is sent; jobs is declared
            // outside so that it outlives the pool.
            fnd::AutoreleasePool pool;
            // With batch size 3 and items A to E, of which B was withdrawn but is still
            // enumerated, this batch gets A, C and D and the next one only E. A batch size of 0
            // gives no jobs.
            while (jobs->count() < batchSize) {
                fnd::Value item = workOrder->itemEnumerator()->nextObject();
                if (item.isNil())
                    break;
                if (!workOrder->containsItem(item))
                    continue; // withdrawn since the first batch
                fnd::Value operation = workOrder->metadata()->objectForKey(xtjc::kOperationKey);
                // A number under this key replaces the order's perform task before the job is made
                // and stays set afterwards; other values leave the task alone.
                if (operation.isNumber())
                    workOrder->setPerformJobTask(static_cast<uint32_t>(operation.unsignedIntegerValue()));
                auto job = workOrder->newJob();
                job->setItem(item);
                jobs->addObject(fnd::Value(job));
            }
        }
        auto batch = workOrder->newBatch();
        batch->setJobs(jobs);
        // An order whose items have run out still yields a batch, with an empty job list; the key
        // is absent only when the request carried no XTWorkOrder.
        payload->setObject(fnd::Value(batch), kXTJC_WorkBatchKey);
    }
    request->replyWithPayload(payload);
}

float XTWorker::progressForWorkOrder(XTWorkOrder* workOrder, uint32_t progressStringFormat, bool aggregate)
{
    if (!workOrder)
        return 0.0f;
    const float own = xtjc::progressValue(workOrder->completedJobs(), workOrder->totalJobs(), progressStringFormat);
    if (!aggregate || progressStringFormat != XTProgressFormatPercent || !workOrder->hasChildren())
        return own;
    double sum = own;
    uint32_t n = 0;
    for (const fnd::Value& value : *workOrder->children()) {
        auto child = value.as<XTWorkOrder>();
        if (!child)
            continue;
        // A child without a worker, or whose worker lacks the protocol, is left out of both the
        // sum and n, so it does not pull the average down.
        auto* protocol = dynamic_cast<XTJCProgressProtocol*>(child->worker().get());
        if (!protocol)
            continue;
        ++n;
        sum += protocol->progressForWorkOrder(child.get(), XTProgressFormatPercent, aggregate);
    }
    // The order's own value is one more part, hence n + 1: own 50 with children at 100 and 30
    // gives 180 / 3 = 60. Each counted child weighs the same, whatever its job count.
    return static_cast<float>(sum / static_cast<double>(n + 1));
}

void XTWorker::setTimeout(double seconds, const fnd::Ref<XTMessage>& message, const fnd::Value& failure,
    const fnd::Value& sender, const fnd::Ref<XTCronJob>& cron)
{
    if (!message || !cron)
        return;
    auto reply = message->newReply();
    if (!reply)
        return; // nobody waits for an answer to this message
    reply->setValue(failure, kXTW_TimeoutReasonKey);
    reply->setValue(sender, kXTW_TimeoutSenderKey);
    cron->setFireInterval(seconds);
    cron->setIsRecurring(false);
    cron->setName(fnd::String(kXTW_TimeoutCronName));
    cron->setJobDescription(sender.isNil() ? fnd::String() : sender.stringValue());
    cron->setAction(reply);
    // This entry marks the reply as a timeout: checkTimeoutForReply looks for it.
    reply->setValue(fnd::Value(cron), kXTW_TimeoutCronKey);
}

fnd::Ref<XTCronJob> XTWorker::setTimeout(
    double seconds, const fnd::Ref<XTMessage>& message, const fnd::Value& failure, const fnd::Value& sender)
{
    auto cron = XTCronJob::createWithFireInterval(seconds, false, fnd::String(kXTW_TimeoutCronName), nullptr);
    // The cron job is returned even when the message expects no reply; it then has no action.
    setTimeout(seconds, message, failure, sender, cron);
    return cron;
}

// Null means no timeout, an empty dictionary a timeout without a reason; otherwise "Error" is set,
// and "Sender" if known. The marker is removed on the way, so asking again about the same reply
// gives null.
fnd::Ref<fnd::Dictionary> XTWorker::checkTimeoutForReply(const fnd::Ref<XTMessage>& reply) const
{
    if (!reply || !reply->hasPayload())
        return nullptr;
    auto payload = reply->payload();
    auto cron = payload->objectForKey(kXTW_TimeoutCronKey).as<XTCronJob>();
    if (!cron)
        return nullptr;
    // The entry only serves this recognition; dropping it breaks the cycle
    // between the cron job (which holds the reply) and the reply.
    payload->removeObjectForKey(kXTW_TimeoutCronKey);
    // A suspended cron job counts as no timeout.
    if (cron->isSuspended())
        return nullptr;
    auto answer = fnd::Dictionary::createMutable();
    fnd::Value reason = payload->objectForKey(kXTW_TimeoutReasonKey);
    if (reason.isNil())
        return answer;
    answer->setObject(reason, "Error");
    fnd::Value sender = payload->objectForKey(kXTW_TimeoutSenderKey);
    if (!sender.isNil())
        answer->setObject(sender, "Sender");
    return answer;
}
