// Work orders: ids, display copies, flags, key-value access, items and the
// shared results.

#include "corwick/base/XTID.hpp"
#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "corwick/jobs/XTWorker.hpp"
#include "fnd/Number.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// EXPECT_EXIT runs its statement in a child process, and the "threadsafe" style starts that child
// by executing the test binary again, so ids drawn by other tests cannot shift the numbers. Checks
// inside the child would not reach the parent, so the result travels as the exit code: 0 when the
// ids are 2 and 3, otherwise 1. XTWorkOrder and XTWorkOrderBasic draw from one counter, which is
// why the second object, of the other class, gets 3.
TEST(XTWorkOrderBasic, FirstIdOfTheProcessIsTwo)
{
    // Runs in a fresh process, where the counter does not exist yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto first = XTWorkOrder::create();
            auto second = XTWorkOrderBasic::create();
            std::exit(first->id() == 2 && second->id() == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XTWorkOrderBasic, DisplayCopyKeepsIdentityAndTheDisplayedFields)
{
    auto parent = XTWorkOrder::create();
    parent->setName("Parent");
    auto source = XTWorkOrder::create();
    source->setName("Import");
    source->setWorkDescription("Importing 3 photos");
    source->setProgress(42.5);
    source->setCanPause(false);
    source->setVisible(false);
    source->setState(XTWOStateRunning);
    source->setStateString(fnd::String("Busy"), XTWOStateRunning);
    source->setGroupDisplayName("Group");
    source->setParent(parent);
    source->setContext(XTJobControlContextProxy::createWithId(7, "ctx", "a context"));
    source->setTotalJobs(12);

    // Read after both work orders exist, so only createWithWorkOrder can move the counter before
    // the comparison below. The copy ends with the source's id although the counter advanced.
    const uint32_t before = static_cast<uint32_t>(XTWorkOrderBasic::idCounter().currentID());
    auto copy = XTWorkOrderBasic::createWithWorkOrder(source.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->id(), source->id());
    EXPECT_EQ(copy->proxy(), source->proxy());
    EXPECT_GT(static_cast<uint32_t>(XTWorkOrderBasic::idCounter().currentID()), before); // a fresh id was drawn and lost
    EXPECT_EQ(copy->name(), "Import");
    EXPECT_EQ(copy->workDescription(), "Importing 3 photos");
    EXPECT_EQ(copy->progress(), 42.5);
    EXPECT_FALSE(copy->canPause());
    EXPECT_FALSE(copy->visible());
    EXPECT_EQ(copy->state(), XTWOStateRunning);
    // value_or turns a missing string into an ordinary mismatch. The lookup goes by state, so it
    // succeeds only when both the state and the string table reached the copy.
    EXPECT_EQ(copy->currentStateString().value_or(""), "Busy");
    EXPECT_NE(copy->stateStrings(), source->stateStrings()); // a copy of the table
    EXPECT_EQ(copy->groupDisplayName(), "Group");
    // The 7 is the id given to the context proxy; the copy must still report it.
    EXPECT_EQ(copy->contextId(), 7u);
    EXPECT_EQ(copy->totalJobs(), 0u); // job counts are not copied
    ASSERT_TRUE(copy->parent());
    // The parent is a different object with the same id and name, so changing the real parent's
    // fields later need not show in the copy.
    EXPECT_NE(copy->parent(), fnd::Ref<XTWorkOrderBasic>(parent)); // a display copy of the parent
    EXPECT_EQ(copy->parent()->id(), parent->id());
    EXPECT_EQ(copy->parent()->name(), "Parent");

    // A null source gives null, not an empty record.
    EXPECT_FALSE(XTWorkOrderBasic::createWithWorkOrder(nullptr));
}

TEST(XTWorkOrderBasic, FreshRecordsAndManualWorkOrders)
{
    // The defaults differ by class: a plain XTWorkOrderBasic counts as manual, while an
    // XTWorkOrder does not.
    auto basic = XTWorkOrderBasic::create();
    EXPECT_TRUE(basic->isManualWorkOrder());
    EXPECT_EQ(basic->state(), XTWOStateInitial);
    EXPECT_EQ(basic->progressStringFormat(), 3);
    EXPECT_TRUE(basic->canCancel() && basic->canPause() && basic->visible() && basic->reportProgress());
    EXPECT_EQ(basic->proxy()->id(), basic->id());

    auto working = XTWorkOrder::create();
    EXPECT_FALSE(working->isManualWorkOrder());
    EXPECT_EQ(working->batchSize(), 10u);
    EXPECT_EQ(working->concurrentJobs(), 1u);
    EXPECT_TRUE(working->shutdownWorker());
    EXPECT_EQ(working->performJobTask(), 4072u);

    // newManualWorkOrder differs from create(): both results are manual, but this one can be
    // neither cancelled nor paused and starts in the Beginning state instead of Initial.
    auto manual = XTWorkOrderBasic::newManualWorkOrder();
    EXPECT_TRUE(manual->isManualWorkOrder());
    EXPECT_FALSE(manual->canCancel());
    EXPECT_FALSE(manual->canPause());
    EXPECT_FALSE(manual->shutdownWorker());
    EXPECT_EQ(manual->state(), XTWOStateBeginning);

    // The argument's type is checked at run time: a work order passed as the worker compiles, but
    // the result is null, just as for a null worker.
    EXPECT_FALSE(XTWorkOrder::createWithWorker(XTWorkOrderBasic::create()));
    EXPECT_FALSE(XTWorkOrder::createWithWorker(nullptr));
    auto worker = XTWorker::create();
    auto withWorker = XTWorkOrder::createWithWorker(worker);
    ASSERT_TRUE(withWorker);
    EXPECT_EQ(withWorker->worker(), worker);
}

TEST(XTWorkOrder, OkToProceedByState)
{
    // Raw numbers cover states 0 to 12 without a gap. Work must stop in 4, 5, 8, 9 and 10 and may
    // go on in the rest.
    const struct {
        int32_t state;
        bool ok;
    } cases[] = { { 0, true }, { 1, true }, { 2, true }, { 3, true }, { 4, false }, { 5, false }, { 6, true },
        { 7, true }, { 8, false }, { 9, false }, { 10, false }, { 11, true }, { 12, true } };
    // One work order goes through all the states, so the answer must follow the current state and
    // not stick: after 5 gives false, 6 must give true again.
    auto workOrder = XTWorkOrder::create();
    for (const auto& c : cases) {
        // Adds the state to a failure message, which would otherwise show just two booleans.
        SCOPED_TRACE(c.state);
        workOrder->setState(c.state);
        EXPECT_EQ(workOrder->okToProceed(), c.ok);
    }
}

TEST(XTWorkOrder, ItemsCountOnlyWhenGiven)
{
    auto workOrder = XTWorkOrder::create();
    // The empty list set next must leave this 5 alone; the list of three then replaces it with 3.
    workOrder->setTotalJobs(5);
    workOrder->setItems(fnd::Array::create());
    EXPECT_EQ(workOrder->totalJobs(), 5u);
    workOrder->setItems(fnd::Array::create({ "a", "b", "c" }));
    EXPECT_EQ(workOrder->totalJobs(), 3u);

    // An immutable list is copied rather than changed in place.
    auto given = workOrder->items();
    // The list fetched before the removal keeps its 3 entries while the work order moves on to one
    // with 2. Code that holds the earlier list must fetch it again to see the change.
    EXPECT_TRUE(workOrder->removeItem(fnd::Value("b")));
    EXPECT_EQ(given->count(), 3u);
    EXPECT_EQ(workOrder->items()->count(), 2u);
    // Removing an absent value answers false and leaves the 2 remaining entries.
    EXPECT_FALSE(workOrder->removeItem(fnd::Value("zzz")));
    EXPECT_EQ(workOrder->items()->count(), 2u);
    EXPECT_EQ(workOrder->valueForKey("kXTW_Items").asArray(), workOrder->items());
}

TEST(XTWorkOrderBasic, KeyValueAccessReachesOperationsThenMetadata)
{
    auto workOrder = XTWorkOrder::create();
    workOrder->setName("Named");
    // These keys are answered by the object's own operations. The name never enters the metadata,
    // which the count of 0 at the end confirms.
    EXPECT_EQ(workOrder->valueForKey("idNumber").unsignedIntegerValue(), workOrder->id());
    EXPECT_EQ(workOrder->valueForKey("name").stringValue(), "Named");
    EXPECT_TRUE(workOrder->valueForKey("unknownKey").isNil());
    workOrder->setValue(fnd::Value(17), "unknownKey");
    EXPECT_EQ(workOrder->valueForKey("unknownKey").integerValue(), 17);
    EXPECT_EQ(workOrder->metadata()->objectForKey("unknownKey").integerValue(), 17);
    // Setting nil removes the entry instead of storing an empty value; the final count would
    // otherwise be 1.
    workOrder->setValue(fnd::Value(), "unknownKey");
    EXPECT_TRUE(workOrder->valueForKey("unknownKey").isNil());
    workOrder->setValue(fnd::Value(1), ""); // ignored
    EXPECT_EQ(workOrder->metadata()->count(), 0u);
}

TEST(XTWorkOrderBasic, ParentChildrenAndStateStrings)
{
    auto parent = XTWorkOrderBasic::create();
    auto child = XTWorkOrderBasic::create();
    child->setParent(parent);
    // Null is ignored, so setParent can replace a parent but not clear it.
    child->setParent(nullptr);
    EXPECT_EQ(child->parent(), parent);
    child->setParent(nullptr);

    EXPECT_FALSE(parent->hasChildren());
    for (int i = 0; i < 256; ++i)
        parent->addChild(XTWorkOrderBasic::create());
    EXPECT_TRUE(parent->hasChildren());
    auto first = parent->children()->objectAtIndex(0).as<XTWorkOrderBasic>();
    // The first child is now listed twice, making 257 entries; one removeChild call takes out
    // both, leaving 255.
    parent->addChild(first);
    parent->removeChild(first.get());
    EXPECT_EQ(parent->children()->count(), 255u); // every occurrence removed

    // No string for state 2 means no entry, yet the table itself exists and can be counted.
    child->setStateString(std::nullopt, 2);
    EXPECT_EQ(child->stateStrings()->count(), 0u);
    EXPECT_FALSE(child->currentStateString());
    // The child is still in its initial state, so a string stored for that state becomes the
    // current one at once.
    child->setStateString(fnd::String("Waiting"), XTWOStateInitial);
    EXPECT_EQ(child->currentStateString().value_or(""), "Waiting");

    auto contextProxy = XTJobControlContextProxy::createWithId(4, "c", "d");
    child->setContext(contextProxy);
    EXPECT_TRUE(child->doingContextWork());
    // Unlike the parent, the context can be cleared with null, and its id then reads 0.
    child->setContext(nullptr);
    EXPECT_FALSE(child->doingContextWork());
    EXPECT_EQ(child->contextId(), 0u);
}

TEST(XTWorkOrder, SharedResultsAndDescription)
{
    const struct {
        XTError* result;
        uint32_t code;
    } cases[] = { { XTWorkOrder::completedResult(), 0x100C000D }, { XTWorkOrder::canceledResult(), 0x100C000E },
        { XTWorkOrder::completedWithErrorsResult(), 0x200C000F }, { XTWorkOrder::didNotCompleteResult(), 0x200C0010 } };
    for (const auto& c : cases)
        EXPECT_EQ(c.result->errorCode(), c.code);
    // These are raw pointers, so the check is on identity: repeated calls give the same object.
    EXPECT_EQ(XTWorkOrder::completedResult(), XTWorkOrder::completedResult());

    auto workOrder = XTWorkOrderBasic::create();
    workOrder->setName("N");
    workOrder->setWorkDescription("D");
    workOrder->setProgress(2.5);
    // The whole text is compared, including the missing comma before CAN CANCEL and the progress
    // printed as 2.5 without padding zeros. YES comes from the default of a new record.
    EXPECT_EQ(workOrder->description().str(),
        "ID: " + std::to_string(workOrder->id()) + ", NAME: N, DESCRIPTION: D, PROGRESS: 2.5 CAN CANCEL: YES");
}

TEST(XTWorkOrder, ActionsAimAtTheWorkerWithTheStoredTasks)
{
    auto worker = XTWorker::create();
    auto workOrder = XTWorkOrder::createWithWorker(worker);
    // Only this task is set; the numbers 4070, 4068 and 4069 expected below are defaults.
    workOrder->setCreateBatchTask(3001);
    auto action = workOrder->createBatchAction();
    EXPECT_EQ(action->category(), 0xEFFu);
    EXPECT_EQ(action->task(), 3001u);
    EXPECT_EQ(action->target(), fnd::Ref<fnd::Object>(worker));
    EXPECT_EQ(workOrder->progressAction()->priority(), 1u);
    EXPECT_EQ(workOrder->beginWorkAction()->task(), 4070u);
    auto batch = workOrder->newBatch();
    EXPECT_EQ(batch->beginBatchAction()->task(), 4068u);
    EXPECT_EQ(batch->endBatchAction()->task(), 4069u);
    // Since each call returns a new action, changing one does not alter the next.
    EXPECT_NE(batch->beginBatchAction(), batch->beginBatchAction()); // a fresh copy each time
    EXPECT_EQ(workOrder->newJobWithTask(77)->action()->task(), 77u);
    EXPECT_FALSE(workOrder->addSequentialWorkOrder(XTWorkOrder::create(), 0));
}

} // namespace
