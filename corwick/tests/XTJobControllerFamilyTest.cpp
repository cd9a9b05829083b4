// The job controller with parents and children: a parent waits for its
// children, pause and resume pass to them, a cancel passes to them unless
// the parent cancels them itself, and a parent's termination cancels them.

#include "JobsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using jobtest::Client;
using jobtest::Observer;
using lumtest::eventually;

// A parent work order and its child, each of its own worker (holding its
// jobs) and answered to a client of its own.
struct Family {
    // By default one item fills one batch, so releasing a single job ends the work. Tests that
    // need work left over pass 2 and 1.
    explicit Family(int itemCount = 1, uint32_t batchSize = 10)
    {
        // Both must hold before anything runs, or a work order could finish before the test has
        // linked the two.
        parentRig.worker->hold = childRig.worker->hold = true;
        parent = parentRig.workOrder(itemCount, batchSize);
        child = childRig.workOrder(itemCount, batchSize);
    }
    /// Runs the parent, then the child under it, each until its worker holds a job.
    void run()
    {
        // A failed ASSERT only leaves this helper, so callers wrap run() in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(parentRig.runUntilHeld(parentClient, parent));
        // Linked after the parent has started but before the child runs, so the child is already
        // part of the family when the controller first handles it.
        child->setParent(parent);
        ASSERT_TRUE(childRig.runUntilHeld(childClient, child));
    }
    /// Stops holding and answers the held jobs, the child's first.
    void finish()
    {
        // Cleared before the release, so that jobs arriving afterwards are answered at once and
        // not held again.
        childRig.worker->hold = parentRig.worker->hold = false;
        childRig.worker->releaseOne();
        parentRig.worker->releaseOne();
    }

    // With a client for each, a reply count tells which of the two work orders has ended.
    Client parentClient, childClient;
    jobtest::WorkerRig parentRig { "Parent Worker" }, childRig { "Child Worker" };
    fnd::Ref<XTWorkOrder> parent, child;
};

TEST_F(XTJobControllerTest, ParentWaitsForItsChild)
{
    Family family;
    ASSERT_NO_FATAL_FAILURE(family.run());

    family.parentRig.worker->releaseOne();
    ASSERT_TRUE(eventually([&] { return family.parentRig.worker->countOf("endWork") == 1; }));
    // Follows the path a reply would take, from the parent's worker through the controller to its
    // client, so that a count of 0 shows it was withheld and not merely late.
    jobtest::syncInTurn(
        { family.parentRig.thread, XTJobController::thread(), family.parentClient.thread });
    EXPECT_EQ(family.parentClient.replies->count(), 0u); // waits for its child
    EXPECT_TRUE(jobtest::contains(jobtest::listedIds(true), family.parent->id()));

    family.childRig.worker->releaseOne();
    ASSERT_TRUE(family.childClient.replies->waitForCount(1));
    ASSERT_TRUE(family.parentClient.replies->waitForCount(1));
    EXPECT_FALSE(family.parent->hasChildren());
    EXPECT_EQ(family.parent->result(), XTWorkOrder::completedResult());
}

TEST_F(XTJobControllerTest, PauseAndResumePassToChildren)
{
    Observer observer(kXTCategoryJobControl, { kXTJCTaskStateChanged });
    // Two batches of one item leave each work order a second job to send after the resume.
    Family family(2, 1);
    ASSERT_NO_FATAL_FAILURE(family.run());

    family.parent->pause();
    ASSERT_TRUE(eventually([&] {
        return observer.lastState(family.parent->id()) == XTWOStatePaused
            && observer.lastState(family.child->id()) == XTWOStatePaused;
    }));
    EXPECT_EQ(family.childRig.worker->countOf("suspendWork"), 1u);
    // Finishes the jobs in flight; the ones held next are therefore the second jobs, sent because
    // of the resume.
    family.parentRig.worker->releaseOne();
    family.childRig.worker->releaseOne();
    family.parent->resume();
    ASSERT_TRUE(eventually([&] {
        return family.parentRig.worker->heldCount() == 1
            && family.childRig.worker->heldCount() == 1;
    }));
    EXPECT_EQ(family.childRig.worker->countOf("resumeWork"), 1u);
    family.finish();
    ASSERT_TRUE(family.childClient.replies->waitForCount(1));
    ASSERT_TRUE(family.parentClient.replies->waitForCount(1));
    EXPECT_EQ(family.child->completedJobs(), 2u);
    EXPECT_EQ(family.parent->result(), XTWorkOrder::completedResult());
}

// Only the parent is canceled here. With the flag off, the child's worker is asked too and the
// child ends as canceled; with it on, the child is left to the parent, whose worker does nothing
// about it, so the child completes.
TEST_F(XTJobControllerTest, CancelPassesToChildrenUnlessTheParentCancelsThem)
{
    for (bool parentCancelsChildren : { false, true }) {
        SCOPED_TRACE(parentCancelsChildren);
        Family family;
        family.parent->setParentCancelsChildren(parentCancelsChildren);
        ASSERT_NO_FATAL_FAILURE(family.run());

        family.parent->cancel();
        ASSERT_TRUE(
            eventually([&] { return family.parentRig.worker->countOf("shouldCancel") == 1; }));
        if (!parentCancelsChildren) {
            ASSERT_TRUE(
                eventually([&] { return family.childRig.worker->countOf("shouldCancel") == 1; }));
        }
        // Lets the controller work through its messages before the held jobs are answered, so the
        // cancel is not overtaken by the end of the work.
        jobtest::syncWithController();
        family.finish();
        ASSERT_TRUE(family.childClient.replies->waitForCount(1));
        ASSERT_TRUE(family.parentClient.replies->waitForCount(1)); // after its child
        EXPECT_EQ(family.parent->result(), XTWorkOrder::canceledResult());
        EXPECT_EQ(family.child->result(),
            parentCancelsChildren ? XTWorkOrder::completedResult() : XTWorkOrder::canceledResult());
        // Checked again at the end: with the flag on, there was no earlier wait that would have
        // noticed a question.
        EXPECT_EQ(family.childRig.worker->countOf("shouldCancel"), parentCancelsChildren ? 0u : 1u);
    }
}

// A parent that ends through an error does not wait for its child. Its reply comes while the child
// still holds a job, and the child is canceled afterwards.
TEST_F(XTJobControllerTest, TerminationCancelsTheChildren)
{
    Family family;
    // Removed before the run, so the parent starts normally and fails only once its batch is over.
    family.parentRig.thread->removeObjectSubscriber(family.parentRig.worker, kXTWTaskEndBatch);
    ASSERT_NO_FATAL_FAILURE(family.run());

    family.parentRig.worker->releaseOne(); // its endBatch finds no subscriber
    ASSERT_TRUE(family.parentClient.replies->waitForCount(1));
    EXPECT_EQ(family.parentClient.replies->at(0)->errorCode(), 0x20020005u);
    ASSERT_TRUE(eventually([&] { return family.childRig.worker->countOf("shouldCancel") == 1; }));
    // The child's cancel waits for its job in flight, so the job must be answered before the reply
    // can come.
    family.childRig.worker->releaseOne();
    ASSERT_TRUE(family.childClient.replies->waitForCount(1));
    EXPECT_EQ(family.child->result(), XTWorkOrder::canceledResult());
    EXPECT_EQ(family.childRig.worker->countOf("cancelWork"), 1u);
    // Both must be gone from the controller's list, the terminated parent as well as the canceled
    // child.
    const auto listed = jobtest::listedIds(true);
    EXPECT_FALSE(jobtest::contains(listed, family.parent->id()));
    EXPECT_FALSE(jobtest::contains(listed, family.child->id()));
}

} // namespace
