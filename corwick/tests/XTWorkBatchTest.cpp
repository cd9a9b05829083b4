// Workers, batches, jobs, the sequential manager, reply time-outs and the
// default progress computation, driven without the job controller.

#include "MessagingTestSupport.hpp"
#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTSequentialWorkOrderManager.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "corwick/threads/XTCronJob.hpp"

#include <gtest/gtest.h>

namespace {

using msgtest::Collector;

/// A request aimed at the worker whose replies reach `replies` at once.
fnd::Ref<XTMessage> requestTo(const fnd::Ref<XTWorker>& worker, uint32_t task, const fnd::Ref<Collector>& replies,
    const fnd::Ref<XTWorkOrder>& workOrder = nullptr)
{
    auto request = XTMessage::createWithTarget(worker, task);
    // The collector takes the place of the reply thread, so answers land in it during the call and
    // no loop has to run.
    request->setReplyToThread(replies);
    request->setReplyToTarget(replies);
    request->setReplyToSelector(Collector::selector());
    if (workOrder)
        request->payload()->setObject(fnd::Value(workOrder), kXTJC_WorkOrderKey);
    return request;
}

// Calls the worker's method directly instead of posting, so the reply is there when the call
// returns. Where the batch was handed out before is remembered between calls, so repeated calls
// with the same work order move on through its items.
fnd::Ref<XTWorkBatch> nextBatch(const fnd::Ref<XTWorker>& worker, const fnd::Ref<XTWorkOrder>& workOrder)
{
    auto replies = Collector::create();
    worker->createBatch(requestTo(worker, kXTWTaskCreateBatch, replies, workOrder));
    EXPECT_EQ(replies->count(), 1u);
    // The count check above does not end the function, so a missing reply must be tested again
    // before it is read.
    return replies->count() ? replies->at(0)->payload()->objectForKey(kXTJC_WorkBatchKey).as<XTWorkBatch>() : nullptr;
}

// Each value equals its position, which lets a test check the order of the items as well as their
// number.
fnd::Ref<fnd::Array> numbered(int n)
{
    auto array = fnd::Array::createMutable();
    for (int i = 0; i < n; ++i)
        array->addObject(fnd::Value(i));
    return array;
}

TEST(XTWorker, CreateBatchHandsOutTheItemsInBatches)
{
    auto worker = XTWorker::create();
    auto workOrder = XTWorkOrder::createWithWorker(worker);
    workOrder->setItems(numbered(25));
    std::vector<uint32_t> sizes;
    // Runs on across the rounds, so an item that is repeated, skipped or out of order between two
    // batches shows up as a wrong value.
    int expectedItem = 0;
    for (int round = 0; round < 4; ++round) {
        auto batch = nextBatch(worker, workOrder);
        ASSERT_TRUE(batch);
        sizes.push_back(batch->jobCount());
        EXPECT_EQ(batch->workOrder(), workOrder);
        for (uint32_t i = 0; i < batch->jobCount(); ++i)
            EXPECT_EQ(batch->jobForIndex(i)->item().integerValue(), expectedItem++);
    }
    // With no batch size set, 25 items come out as 10, 10 and 5. The following request still gets
    // a batch, but an empty one: that marks the end, not a missing batch.
    EXPECT_EQ(sizes, (std::vector<uint32_t> { 10, 10, 5, 0 }));

    // Without items the first batch is already empty.
    auto empty = XTWorkOrder::createWithWorker(worker);
    EXPECT_EQ(nextBatch(worker, empty)->jobCount(), 0u);
}

TEST(XTWorker, OperationInTheMetadataSetsThePerformJobTask)
{
    auto worker = XTWorker::create();
    auto workOrder = XTWorkOrder::createWithWorker(worker);
    workOrder->setItems(numbered(3));
    // Three items in batches of 2 make one batch of two jobs and one of a single job, so the
    // operation is checked beyond the first batch as well.
    workOrder->setBatchSize(2);
    workOrder->setValue(fnd::Value(4000), "kXTW_Operation"); // tasks are 12-bit
    for (int round = 0; round < 2; ++round) {
        auto batch = nextBatch(worker, workOrder);
        for (const fnd::Value& job : *batch->jobs())
            EXPECT_EQ(job.as<XTJob>()->action()->task(), 4000u);
    }
}

TEST(XTWorker, DefaultAnswersAndShouldCancelYes)
{
    auto worker = XTWorker::create();
    auto replies = Collector::create();
    worker->beginWork(requestTo(worker, kXTWTaskBeginWork, replies));
    worker->shouldCancel(requestTo(worker, kXTWTaskShouldCancel, replies));
    ASSERT_EQ(replies->count(), 2u);
    EXPECT_FALSE(replies->at(0)->hasError());
    EXPECT_TRUE(replies->at(1)->payload()->objectForKey("shouldCancel").boolValue());
    // The worker has no such method of its own, so a caller has to ask before it sends this
    // selector.
    EXPECT_FALSE(worker->respondsToSelector(fnd::Selector("progressRequest:")));
}

TEST(XTWorkBatch, HandsOutJobsInOrder)
{
    auto workOrder = XTWorkOrder::create();
    auto batch = workOrder->newBatch();
    auto jobs = fnd::Array::createMutable();
    for (int i = 0; i < 3; ++i) {
        auto job = workOrder->newJob();
        job->setItem(fnd::Value(i));
        jobs->addObject(fnd::Value(job));
    }
    batch->setJobs(jobs);
    // Asking for the index does not hand out the job; it moves on when nextJob is called.
    EXPECT_EQ(batch->nextJobIndex(), 0);
    auto first = batch->nextJob();
    EXPECT_EQ(batch->indexOfJob(first.get()), 0);
    EXPECT_EQ(batch->nextJobIndex(), 1);
    // This is more than a look: it takes the two remaining jobs out of the hand-out. Afterwards
    // nextJob has nothing to give and the next index is -1.
    auto rest = batch->unprocessedJobs();
    ASSERT_EQ(rest->count(), 2u);
    EXPECT_EQ(rest->objectAtIndex(0).as<XTJob>()->item().integerValue(), 1);
    EXPECT_FALSE(batch->nextJob());
    EXPECT_EQ(batch->nextJobIndex(), -1);
    EXPECT_FALSE(batch->jobForIndex(3));

    // Keys: the job's item, else metadata.
    first->setValue(fnd::Value("x"), "kXTW_Item");
    // This key is routed to the job's item, while any other name, such as "other" below, ends up
    // in the metadata.
    EXPECT_EQ(first->valueForKey("kXTW_Item").stringValue(), "x");
    first->setValue(fnd::Value(3), "other");
    EXPECT_EQ(first->metadata()->objectForKey("other").integerValue(), 3);
}

TEST(XTSequentialWorkOrderManager, InsertsAfterTheCurrentWorkOrder)
{
    auto four = fnd::Array::createMutable();
    std::vector<fnd::Ref<XTWorkOrder>> made;
    for (int i = 0; i < 4; ++i) {
        made.push_back(XTWorkOrder::create());
        four->addObject(fnd::Value(made.back()));
    }
    auto manager = XTSequentialWorkOrderManager::createWithWorkOrders(four);
    EXPECT_EQ(manager->firstWorkOrder(), made[0]);
    // Moves the manager on to index 1. The insertions below are relative to this position, so the
    // order of these calls matters.
    EXPECT_EQ(manager->nextWorkOrder(), made[1]); // the second runs
    auto inserted = XTWorkOrder::create();
    // Position 1 puts the new work order right behind the current one, at index 2 of the list, so
    // it is the next to run. Position 2 is refused and leaves the list alone: 4 + 1 = 5.
    EXPECT_TRUE(manager->addWorkOrder(inserted, 1));
    EXPECT_FALSE(manager->addWorkOrder(XTWorkOrder::create(), 2));
    auto list = manager->workOrders();
    ASSERT_EQ(list->count(), 5u);
    EXPECT_EQ(list->objectAtIndex(2).as<XTWorkOrder>(), inserted);
    EXPECT_EQ(manager->nextWorkOrder(), inserted);
    // Position 0 is accepted as well and brings the count to 6.
    EXPECT_TRUE(manager->addWorkOrder(XTWorkOrder::create(), 0));
    EXPECT_EQ(manager->workOrders()->count(), 6u);
    four->removeAllObjects(); // the manager keeps its own copy
    EXPECT_EQ(manager->workOrders()->count(), 6u);
    EXPECT_FALSE(XTSequentialWorkOrderManager::createWithWorkOrders(fnd::Array::create())->firstWorkOrder());
}

TEST(XTWorker, ReplyTimeOutIsRecognised)
{
    auto worker = XTWorker::create();
    auto replies = Collector::create();
    auto awaited = requestTo(worker, 0x900, replies);
    auto cron = worker->setTimeout(2.0, awaited, fnd::Value("too slow"), fnd::Value("importer"));
    ASSERT_TRUE(cron);
    EXPECT_EQ(cron->name(), "Import Timeout Cron");
    EXPECT_FALSE(cron->isRecurring());
    EXPECT_EQ(cron->fireInterval(), 2.0);
    EXPECT_EQ(cron->jobDescription(), "importer");
    // The job is fired by hand, so the test need not wait two seconds. What it sends arrives in
    // the collector like any reply, and the worker must tell it apart from a real one.
    cron->fire();
    ASSERT_EQ(replies->count(), 1u);
    auto timeout = worker->checkTimeoutForReply(replies->at(0));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->objectForKey("Error").stringValue(), "too slow");
    EXPECT_EQ(timeout->objectForKey("Sender").stringValue(), "importer");

    // An ordinary answer, and a time-out whose job was suspended.
    EXPECT_FALSE(worker->checkTimeoutForReply(awaited->newReply()));
    // The suspended job's own message is checked, so its content is that of a time-out; the
    // suspension alone makes it count as none.
    auto suspended = worker->setTimeout(2.0, requestTo(worker, 0x901, replies), fnd::Value("r"), fnd::Value());
    suspended->setIsSuspended(true);
    EXPECT_FALSE(worker->checkTimeoutForReply(suspended->action()));

    // Without a sender only the reason is reported.
    auto noSender = worker->setTimeout(1.0, requestTo(worker, 0x902, replies), fnd::Value("r"), fnd::Value());
    auto answer = worker->checkTimeoutForReply(noSender->action());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->count(), 1u);
}

TEST(XTJobProgress, ValueByFormat)
{
    // With 3 of 12 done, format 3 gives the percentage, 25, and format 4 what is left, 9. Formats
    // 1 and 2 both give the completed count, and 0 and 5 give 0. A total of 0 also gives 0, so the
    // percentage must not divide by it.
    const struct {
        uint32_t completed, total, format;
        float value;
    } cases[] = {
        { 3, 12, 3, 25.0f }, { 3, 12, 4, 9.0f }, { 3, 12, 1, 3.0f }, { 3, 12, 2, 3.0f }, { 3, 12, 0, 0.0f },
        { 3, 12, 5, 0.0f }, { 0, 0, 3, 0.0f }, { 0, 0, 4, 0.0f }, { 1, 3, 3, static_cast<float>(100.0 / 3.0) },
    };
    auto worker = XTWorker::create();
    auto workOrder = XTWorkOrder::createWithWorker(worker);
    // One work order serves all cases, so both counts are set again each time before the progress
    // is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.completed << "/" << c.total << " format " << c.format);
        workOrder->setCompletedJobs(c.completed);
        workOrder->setTotalJobs(c.total);
        EXPECT_EQ(worker->progressForWorkOrder(workOrder.get(), c.format, false), c.value);
    }
}

TEST(XTJobProgress, AggregatedPercentAveragesTheChildren)
{
    auto worker = XTWorker::create();
    auto parent = XTWorkOrder::createWithWorker(worker);
    parent->setTotalJobs(2);
    parent->setCompletedJobs(1);
    for (uint32_t done : { 0u, 1u }) { // 0 % and 25 %
        // Each child has a worker of its own, which is what makes it count in the average.
        auto child = XTWorkOrder::createWithWorker(XTWorker::create());
        child->setTotalJobs(4);
        child->setCompletedJobs(done);
        parent->addChild(child);
    }
    parent->addChild(XTWorkOrderBasic::create()); // no worker: not counted
    EXPECT_EQ(worker->progressForWorkOrder(parent.get(), 3, true), 25.0f); // (50 + 0 + 25) / 3
    // Without aggregation the children are ignored and the parent's own 1 of 2 gives 50.
    EXPECT_EQ(worker->progressForWorkOrder(parent.get(), 3, false), 50.0f);
    EXPECT_EQ(worker->progressForWorkOrder(parent.get(), 1, true), 1.0f); // only percent aggregates
}

} // namespace
