// Operation queues: order and concurrency limits, priorities, cancellation,
// waiting, exceptions, the workers' names and life, and the queue's end.

#include "fnd/Exception.hpp"
#include "fnd/Log.hpp"
#include "fnd/OperationQueue.hpp"
#include "fnd/Thread.hpp"
#include "testing/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fnd::OperationQueue;
using fnd::QueuePriority;
using lumtest::eventually;

// Feeds queues with blocks and small Operation subclasses and checks order, overlap, cancellation,
// waiting and the life of the workers. Where the starting order matters the queue is limited to
// one operation at a time, since otherwise the order would be open. Latches hold an operation
// inside its body while the test inspects the queue, and must be released before the test waits
// for the queue to drain. OpqRunLog collects order and overlaps from the workers, and
// opqThreadsNamed counts threads as the kernel sees them.
fnd::Date opqIn(double seconds) { return fnd::Date::dateWithTimeIntervalSinceNow(seconds); }

// Threads of this process whose kernel name is `name`.
int opqThreadsNamed(const std::string& name)
{
    int count = 0;
    std::error_code ignored;
    // Each thread has a folder here whose comm file holds its name and a line end. Linux keeps at
    // most 15 characters of a thread name, so a longer one would never match; "fnd-q-workers" has
    // 13.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread may end between the listing and this read; its file then gives no line and the
        // thread is not counted.
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// Records the order in which operations ran and how many ran at once.
struct OpqRunLog {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inFlight { 0 };
    std::atomic<int> overlaps { 0 };

    std::function<void()> step(int label)
    {
        // The block points back to this log, which therefore has to live until the operation has
        // run.
        return [this, label] {
            // fetch_add answers the value before the addition: 0 for an operation on its own, 1 or
            // more if another is still inside, which counts as an overlap.
            if (inFlight.fetch_add(1) != 0)
                ++overlaps;
            {
                // Guards the vector even if operations do overlap, so a broken limit shows up as a
                // count and not as damaged memory.
                std::lock_guard guard(mutex);
                order.push_back(label);
            }
            inFlight.fetch_sub(1);
        };
    }
};

// Counts how often main() ran.
struct OpqCountingOperation final : fnd::Operation {
    // The counter belongs to the test and must outlive the operation.
    std::atomic<int>* runs;
    explicit OpqCountingOperation(std::atomic<int>* counter) : runs(counter) { }
    void main() override { ++*runs; }
};

// Runs until released, then notes whether it was cancelled meanwhile.
struct OpqBlockingOperation final : fnd::Operation {
    // The test waits for begun to know that main is running, and counts down proceed to let it
    // end.
    std::latch begun { 1 };
    std::latch proceed { 1 };
    std::atomic<bool> sawCancel { false };
    void main() override
    {
        begun.count_down();
        proceed.wait();
        // Read after the release, so a cancellation sent while main was blocked is seen.
        // Cancelling does not interrupt main; the operation has to ask.
        sawCancel = isCancelled();
    }
};

fnd::Ref<fnd::Operation> opqOperation(OpqRunLog& log, int label, QueuePriority priority = QueuePriority::Normal)
{
    auto op = fnd::BlockOperation::create(log.step(label));
    op->setQueuePriority(priority);
    return op;
}

TEST(OperationQueue, MaximumOneRunsOneAtATimeInOrder)
{
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
    OpqRunLog log;
    for (int i = 0; i < 50; ++i)
        queue->addOperation(log.step(i));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i)
        expected.push_back(i);
    // A swapped pair would show in the order, two operations at once in the overlaps; neither
    // check covers the other.
    EXPECT_EQ(log.order, expected);
    EXPECT_EQ(log.overlaps.load(), 0);
}

TEST(OperationQueue, ManySubmittersNeverRunTwoAtOnceWithMaximumOne)
{
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    OpqRunLog log;
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
        submitters.emplace_back([&, t] {
            // The label carries its submitter: the eighth operation of submitter 2 gets 2 * 1000 +
            // 7 = 2007, and 2007 / 1000 gives 2 again. Since i stays below 250, the ranges cannot
            // meet.
            for (int i = 0; i < 250; ++i)
                queue->addOperation(log.step(t * 1000 + i));
        });
    for (auto& submitter : submitters)
        submitter.join();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(log.order.size(), 1000u);
    EXPECT_EQ(log.overlaps.load(), 0);
    // Each submitter's operations ran in the order it added them.
    for (int t = 0; t < 4; ++t) {
        // Below the lowest label, which is 0 for submitter 0. Only labels of one submitter are
        // compared, because the order between submitters is open.
        int last = -1;
        for (int label : log.order)
            if (label / 1000 == t) {
                EXPECT_GT(label, last);
                last = label;
            }
    }
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, SuspendedQueueStartsByPriorityThenOrderOnceResumed)
{
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    // Suspended before anything is added; otherwise a worker could start the VeryLow operation
    // before the more urgent ones are there.
    queue->setSuspended(true);
    EXPECT_TRUE(queue->isSuspended());
    OpqRunLog log;
    // Added lowest first; the two normal ones keep their order.
    const std::pair<int, QueuePriority> added[] = {
        { 1, QueuePriority::VeryLow }, { 2, QueuePriority::Normal }, { 3, QueuePriority::Low },
        { 4, QueuePriority::VeryHigh }, { 5, QueuePriority::Normal }, { 6, QueuePriority::High },
    };
    std::vector<fnd::Ref<fnd::Operation>> ops;
    for (auto [label, priority] : added) {
        ops.push_back(opqOperation(log, label, priority));
        queue->addOperation(ops.back());
    }
    EXPECT_EQ(queue->operationCount(), 6u);
    auto listed = queue->operations();
    ASSERT_EQ(listed.size(), 6u);
    for (size_t i = 0; i < ops.size(); ++i)
        EXPECT_EQ(listed[i], ops[i]); // in the order of addition
    // Nothing starts while suspended.
    EXPECT_FALSE(ops[0]->waitUntilFinished(opqIn(0.05)));
    EXPECT_TRUE(log.order.empty());

    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    // VeryHigh 4 comes first, then High 6, the two normal ones 2 and 5 in the order of addition,
    // Low 3 and VeryLow 1.
    EXPECT_EQ(log.order, (std::vector<int> { 4, 6, 2, 5, 3, 1 }));
    for (auto& op : ops)
        EXPECT_TRUE(op->isFinished());
}

TEST(OperationQueue, CancelAllFinishesPendingOperationsWithoutRunningThem)
{
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto blocker = fnd::make<OpqBlockingOperation>();
    std::atomic<int> runs { 0 };
    std::vector<fnd::Ref<fnd::Operation>> pending;
    // Takes the only slot, so the three counting operations stay pending until the blocker is
    // released.
    queue->addOperation(blocker);
    for (int i = 0; i < 3; ++i) {
        pending.push_back(fnd::make<OpqCountingOperation>(&runs));
        queue->addOperation(pending.back());
    }
    // Without this wait the blocker might itself still be pending when everything is cancelled,
    // and would be dropped like the others.
    blocker->begun.wait();
    EXPECT_TRUE(blocker->isExecuting());
    queue->cancelAllOperations();
    for (auto& op : pending) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished()); // at once, not when its turn comes
        EXPECT_FALSE(op->isExecuting());
    }
    EXPECT_TRUE(blocker->isCancelled()); // the running one is told, and decides
    // The cancelled operations have already left the count; the remaining one is the blocker
    // inside main.
    EXPECT_EQ(queue->operationCount(), 1u);
    blocker->proceed.count_down();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(blocker->isFinished());
    EXPECT_TRUE(blocker->sawCancel);
    EXPECT_EQ(runs.load(), 0);

    // On a suspended queue too; an operation cancelled by itself is skipped when its turn comes.
    queue->setSuspended(true);
    auto single = fnd::make<OpqCountingOperation>(&runs);
    queue->addOperation(single);
    // Cancelled alone while the queue is suspended. Its finished state is checked only after the
    // queue has drained, unlike above, where cancelling everything finishes the pending ones at
    // once.
    single->cancel();
    auto other = fnd::make<OpqCountingOperation>(&runs);
    queue->addOperation(other);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(single->isFinished());
    EXPECT_EQ(runs.load(), 1); // only `other`
}

TEST(OperationQueue, WaitingForAllAndForSomeOperations)
{
    auto queue = OperationQueue::create();
    EXPECT_GE(queue->maxConcurrentOperationCount(), 1); // the processor count
    std::atomic<int> runs { 0 };
    std::vector<fnd::Ref<fnd::Operation>> ops;
    for (int i = 0; i < 200; ++i)
        ops.push_back(fnd::make<OpqCountingOperation>(&runs));
    // The second argument makes the call wait for these operations, so the checks below need no
    // further wait.
    queue->addOperations(ops, true);
    EXPECT_EQ(runs.load(), 200);
    for (auto& op : ops)
        EXPECT_TRUE(op->isFinished());

    for (int i = 0; i < 200; ++i)
        queue->addOperation([&runs] { ++runs; });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_TRUE(queue->operations().empty());
    EXPECT_EQ(runs.load(), 400);
    // With nothing left to do the answer is true even though the deadline is already reached.
    EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(opqIn(0)));

    // An operation goes on one queue once.
    EXPECT_THROW(queue->addOperation(ops.front()), fnd::Exception);
    auto queued = fnd::make<OpqCountingOperation>(&runs);
    // Suspension keeps the operation unfinished. The second queue thus refuses one that is still
    // waiting, not only one that has run, and the short wait below has something to time out on.
    queue->setSuspended(true);
    queue->addOperation(queued);
    EXPECT_THROW(OperationQueue::create()->addOperation(queued), fnd::Exception);
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(opqIn(0.02)));
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    // 200 added together, 200 blocks and the queued one; the refused additions ran nothing.
    EXPECT_EQ(runs.load(), 401);
}

// Once the wait returns, the workers hold nothing of the finished
// operations: what a block captured is released (a waiter may count on it,
// as a cache does to let go of a context). Many rounds, since a worker that
// let go after reporting drained would be caught only now and then.
TEST(OperationQueue, WaitingReturnsOnlyOnceTheWorkersLetGoOfTheOperations)
{
    auto queue = OperationQueue::create();
    // Two workers, so that one could find the queue empty while the other has yet to let go of its
    // operation.
    queue->setMaxConcurrentOperationCount(2);
    int held = 0;
    for (int round = 0; round < 300; ++round) {
        auto token = std::make_shared<int>(round);
        std::weak_ptr<int> watch = token;
        // The block becomes the only owner of the token, so the weak pointer expires exactly when
        // the block is destroyed.
        queue->addOperation([token = std::move(token)] { (void)*token; });
        auto cancelled = fnd::BlockOperation::create([] { });
        // Cancelled before it is added, so each round also takes the path of an operation that is
        // dropped without running.
        cancelled->cancel();
        queue->addOperation(fnd::Ref<fnd::Operation>(cancelled));
        cancelled = nullptr;
        queue->waitUntilAllOperationsAreFinished();
        // Checked at once, without polling: the release must already have happened when the wait
        // returns, not soon after.
        held += watch.expired() ? 0 : 1;
    }
    EXPECT_EQ(held, 0);
}

TEST(OperationQueue, ExceptionInMainIsLoggedAndTheQueueGoesOn)
{
    std::mutex linesMutex;
    std::vector<std::string> lines;
    auto previous = fnd::setLogSinkForTesting([&](std::string_view line) {
        // Lines are logged from the queue's workers, so the vector needs the lock.
        std::lock_guard guard(linesMutex);
        lines.emplace_back(line);
    });
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    queue->setName("Throwing Queue");
    auto platformThrow = fnd::BlockOperation::create([] { fnd::raise(fnd::NSGenericException, "boom"); });
    auto standardThrow = fnd::BlockOperation::create([] { throw std::runtime_error("bang"); });
    std::atomic<bool> after { false };
    queue->addOperation(platformThrow);
    queue->addOperation(standardThrow);
    queue->addOperation([&] { after = true; });
    queue->waitUntilAllOperationsAreFinished();
    // Put back before the assertions, because a failed ASSERT leaves the function and the sink
    // refers to locals that would then be gone.
    fnd::setLogSinkForTesting(previous);

    EXPECT_TRUE(after);
    EXPECT_TRUE(platformThrow->isFinished());
    EXPECT_TRUE(standardThrow->isFinished());
    // One at a time, the lines come in the order of addition. The platform exception is logged
    // with its name and reason, the standard one with its what() text alone.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Exception!!!: NSGenericException: boom"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Throwing Queue"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Exception!!!: bang"), std::string::npos) << lines[1];
}

TEST(OperationQueue, WorkersAreNamedAfterTheQueueStayWithinTheMaximumAndEndWhenIdle)
{
    const std::string name = "fnd-q-workers";
    auto queue = OperationQueue::create();
    queue->setName(fnd::String(name));
    EXPECT_EQ(queue->name().str(), name);
    queue->setMaxConcurrentOperationCount(3);
    std::latch release(1);
    std::atomic<int> started { 0 };
    std::mutex namesMutex;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        queue->addOperation([&] {
            {
                std::lock_guard guard(namesMutex);
                names.push_back(fnd::Thread::current().name().str());
            }
            ++started;
            release.wait();
        });
    // All operations block on the latch, so the count stops at the maximum: three are inside and
    // nine wait.
    ASSERT_TRUE(eventually([&] { return started == 3; }));
    EXPECT_EQ(opqThreadsNamed(name), 3);
    // Running operations count as well as waiting ones: 3 + 9 = 12.
    EXPECT_EQ(queue->operationCount(), 12u);
    release.count_down();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(started.load(), 12);
    for (auto& n : names)
        EXPECT_EQ(n, name);
    // Workers may linger for a while after the last operation, but the later nine must not have
    // brought in more than three.
    EXPECT_LE(opqThreadsNamed(name), 3);
    // Idle workers end by themselves.
    EXPECT_TRUE(eventually([&] { return opqThreadsNamed(name) == 0; }, std::chrono::seconds(20)));
    // And the queue makes new ones when work comes again.
    std::atomic<bool> ran { false };
    queue->addOperation([&] { ran = true; });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran);
}

TEST(OperationQueue, DestroyingTheQueueWaitsForRunningAndDropsPending)
{
    auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    std::latch started(1);
    std::latch release(1);
    std::atomic<bool> completed { false };
    auto running = fnd::BlockOperation::create([&] {
        started.count_down();
        release.wait();
        completed = true;
    });
    std::atomic<int> runs { 0 };
    auto pending = fnd::make<OpqCountingOperation>(&runs);
    queue->addOperation(running);
    queue->addOperation(pending);
    // The first operation has to hold the slot before the queue goes; still pending, it would be
    // dropped like the second.
    started.wait();

    // Taken here because the releaser would get its own number; it is this thread that falls
    // asleep in the queue's destruction.
    const pid_t self = static_cast<pid_t>(::gettid());
    std::thread releaser([&] {
        // Release only once the destroying thread sleeps in the queue's end.
        EXPECT_TRUE(eventually([&] { return lumtest::isAsleep(self); }));
        release.count_down();
    });
    // Gives up the last reference, so the destruction runs on this thread and blocks until the
    // running operation returns.
    queue = nullptr;
    EXPECT_TRUE(completed); // the running one ran to its end first
    releaser.join();
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(pending->isFinished());
    EXPECT_TRUE(pending->isCancelled());
    EXPECT_EQ(runs.load(), 0);

    // A queue whose last reference goes inside its own operation ends without waiting for itself.
    std::atomic<bool> ended { false };
    std::latch go(1);
    auto own = OperationQueue::create();
    // The block owns a second reference to its own queue; mutable lets it give that reference up
    // while it runs.
    auto probe = fnd::BlockOperation::create([keep = own, &go, &ended]() mutable {
        // Holds the operation until the test has dropped its reference. Otherwise the one inside
        // the block might not be the last, and the queue would end on the test's thread.
        go.wait();
        // The queue is destroyed on its own worker, where waiting for the running operation would
        // mean waiting for this very block.
        keep = nullptr; // the last reference
        ended = true;
    });
    own->addOperation(probe);
    own = nullptr;
    go.count_down();
    // Bounded, so a queue that waited for itself fails the test instead of hanging here.
    EXPECT_TRUE(probe->waitUntilFinished(opqIn(10)));
    EXPECT_TRUE(ended);
}

} // namespace
