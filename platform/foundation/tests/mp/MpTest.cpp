// Multiprocessing services: queues, tasks with termination notices, deletion
// waking waiters, and the processor count.

#include "fnd/mp.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

using namespace fnd::mp;
using fnd::Ref;

// A limit can only lower the count: one above the real number has no effect, and 0 removes it. The
// limit outlasts the call that sets it, so the test ends by setting it to 0.
TEST(Mp, ProcessorsScheduledHonoursLimit)
{
    uint32_t all = processorsScheduled();
    EXPECT_GE(all, 1u);
    setProcessorLimit(1);
    EXPECT_EQ(processorsScheduled(), 1u);
    setProcessorLimit(all + 5);
    EXPECT_EQ(processorsScheduled(), all);
    setProcessorLimit(0);
    EXPECT_EQ(processorsScheduled(), all);
}

TEST(Mp, QueueDeliversInOrder)
{
    auto q = Queue::create();
    EXPECT_EQ(q->notify({ 1, 2, 3 }), kNoErr);
    EXPECT_EQ(q->notify({ 4, 5, 6 }), kNoErr);
    Message m;
    ASSERT_EQ(q->wait(&m), kNoErr);
    // The first message is {1, 2, 3} and the second {4, 5, 6}, so these parameters also show the
    // order of delivery.
    EXPECT_EQ(m.param1, 1u);
    EXPECT_EQ(m.param3, 3u);
    ASSERT_EQ(q->wait(&m), kNoErr);
    EXPECT_EQ(m.param2, 5u);
}

TEST(Mp, DeletionWakesWaitersWithFailure)
{
    auto q = Queue::create();
    // 1 marks a wait that has not returned; the check before deletion relies on it.
    std::atomic<int32_t> seen { 1 };
    std::atomic<pid_t> waiting { 0 };
    std::thread waiter([&] {
        // Publishes the Linux thread id so that the main thread can see when this one sleeps; 0
        // means it has not started yet.
        waiting = static_cast<pid_t>(::gettid());
        seen = q->wait(nullptr);
    });
    // Delete only once the waiter sleeps in its wait, so that the deletion has to wake it.
    EXPECT_TRUE(lumtest::eventually([&] { return waiting != 0 && lumtest::isAsleep(waiting); }));
    EXPECT_EQ(seen.load(), 1);
    q->deleteQueue();
    // The join makes sure the result of the wait has been stored before it is read.
    waiter.join();
    EXPECT_EQ(seen.load(), kQueueDeleted);
    // A deleted queue fails at once in both directions, so a late wait does not block.
    EXPECT_EQ(q->wait(nullptr), kQueueDeleted);
    EXPECT_EQ(q->notify({}), kQueueDeleted);
}

// Neither the job nor the counter it points to is owned by the task, so both must stay alive until
// the termination notice arrives.
struct Job {
    Ref<Queue> start;
    std::atomic<int>* ran;
};

// Blocks on the start queue, then returns the first parameter as the task's status, which arrives
// as param3 of the termination notice. If the wait fails, its error is the status and ran stays
// unchanged.
int32_t entry(void* p)
{
    auto* job = static_cast<Job*>(p);
    Message m;
    int32_t s = job->start->wait(&m);
    if (s != kNoErr)
        return s;
    job->ran->fetch_add(1);
    return int32_t(m.param1);
}

TEST(Mp, TasksPostTerminationNoticeWithStatus)
{
    // More tasks than processors: the pool grows so that all wait at once.
    constexpr int kTasks = 40;
    auto done = Queue::create();
    std::atomic<int> ran { 0 };
    Job jobs[kTasks];
    for (int i = 0; i < kTasks; ++i) {
        // Filled in before the task is created, since the task may read it at once.
        jobs[i] = Job { Queue::create(), &ran };
        Ref<Task> task;
        // The 7 and the index come back as param1 and param2 of the notice.
        ASSERT_EQ(Task::create(&entry, &jobs[i], done, 7, uintptr_t(i), &task), kNoErr);
        EXPECT_TRUE(task);
    }
    // Starts the tasks only after the last one exists, so none can finish early and free its place
    // for another.
    for (int i = 0; i < kTasks; ++i)
        jobs[i].start->notify({ uintptr_t(i), 0, 0 });
    long statusSum = 0;
    for (int i = 0; i < kTasks; ++i) {
        Message m;
        ASSERT_EQ(done->wait(&m), kNoErr);
        EXPECT_EQ(m.param1, 7u);
        // Notices may come in a different order from the starts, so each is checked against
        // itself. The sum, 40 * 39 / 2 = 780, then guards against lost or repeated ones.
        EXPECT_EQ(m.param3, m.param2);  // each task returned its own index
        statusSum += long(m.param3);
    }
    EXPECT_EQ(ran.load(), kTasks);
    EXPECT_EQ(statusSum, long(kTasks) * (kTasks - 1) / 2);
}

TEST(Mp, DeletedStartQueueEndsTask)
{
    auto done = Queue::create();
    std::atomic<int> ran { 0 };
    Job job { Queue::create(), &ran };
    ASSERT_EQ(Task::create(&entry, &job, done, 0, 0, nullptr), kNoErr);
    // The task may or may not have reached its wait yet; both cases end with the same status.
    job.start->deleteQueue();
    Message m;
    ASSERT_EQ(done->wait(&m), kNoErr);
    // param3 is an unsigned machine word, so it is cast back to the signed 32-bit status for the
    // comparison.
    EXPECT_EQ(int32_t(intptr_t(m.param3)), kQueueDeleted);
    EXPECT_EQ(ran.load(), 0);
}

TEST(Mp, InjectedCreationFailure)
{
    // 0 makes the next creation fail, and -1 below switches the failure off again. The job can be
    // used twice because the failed call started no task that could take its message.
    failTaskCreationAfter(0);
    std::atomic<int> ran { 0 };
    Job job { Queue::create(), &ran };
    EXPECT_EQ(Task::create(&entry, &job, nullptr, 0, 0, nullptr), kTaskCreateFailed);
    failTaskCreationAfter(-1);
    auto done = Queue::create();
    ASSERT_EQ(Task::create(&entry, &job, done, 0, 0, nullptr), kNoErr);
    job.start->notify({ 3, 0, 0 });
    Message m;
    ASSERT_EQ(done->wait(&m), kNoErr);
    EXPECT_EQ(m.param3, 3u);
}

} // namespace
