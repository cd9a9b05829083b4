// XTFileManager on its own thread: its start by the hub, requests, notices,
// and work orders run by the job controller (result arrays, cancel by the
// delegate after a job or a batch).

#include "FilesTestFolder.hpp"
#include "JobsTestSupport.hpp"

#include "corwick/files/XTFileManager.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "corwick/messaging/XTMessageCode.hpp"
#include "fnd/PropertyList.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace {

using filestest::contentsOf;
using filestest::present;
using filestest::str;

// Answers -1 when the object is not a dictionary, which cannot be mistaken for the 7 the tests
// store.
int64_t numberIn(const fnd::Ref<fnd::Object>& dictionary, const char* key)
{
    auto read = fnd::dynamicRefCast<fnd::Dictionary>(dictionary);
    return read ? read->objectForKey(fnd::Value(key)).integerValue() : -1;
}

/// Starts the manager for one test and stops it afterwards.
struct Manager : ::testing::Test {
    void SetUp() override
    {
        // The instance exists once this returns, but its thread may still be coming up, so the
        // wait below is needed before any request is sent.
        XTFileManager::start();
        ASSERT_TRUE(XTFileManager::sharedInstance());
        ASSERT_TRUE(msgtest::eventuallyPumping([] { return XTFileManager::sharedInstance()->thread()->isRunning(); }));
    }
    // Stops the manager after each test so that the next one starts without its blocked paths or
    // other state. The folder member is destroyed only after this has run.
    void TearDown() override { XTFileManager::stop(); }
    // Sends the operation and waits for it. The outcome is read from the operation itself, which
    // holds the error and the final path afterwards.
    fnd::Ref<XTFileOperation> run(const fnd::Ref<XTFileOperation>& operation)
    {
        return XTFileManager::performSynchronousOperation(operation, XTThread::currentThread());
    }
    FilesTestFolder dir;
};

/// Answers true to the per-job post action once `after` jobs were done.
class CancellingDelegate : public fnd::Object, public XTFileManagerDelegate {
public:
    // With the argument 1 the very first finished job already asks for the cancel.
    explicit CancellingDelegate(int after) : after_(after) { }
    fnd::Value xtFileManagerPerJobPostAction(const fnd::Ref<XTFileOperation>&) override
    {
        // Counts first and compares then, so every call from the given number onwards answers
        // true. The counter is atomic because the calls come from outside the test's own thread.
        return fnd::Value(++done_ >= after_);
    }

private:
    int after_;
    std::atomic<int> done_ { 0 };
};

/// Answers true to every per-batch post action and keeps the sizes of the
/// arrays it was shown first.
class BatchCancellingDelegate : public fnd::Object, public XTFileManagerDelegate {
public:
    // Called with the result arrays after a batch; the true answer asks for the rest of the work
    // order to be cancelled.
    fnd::Value xtFileManagerPerBatchPostAction(const fnd::Ref<fnd::Dictionary>& arrays) override
    {
        // The old value is 0 for one call only, so later batches do not overwrite the sizes kept
        // from the first.
        if (calls++ == 0) {
            firstSuccesses = countIn(arrays, kXTFM_SuccessArrayKey);
            firstFailures = countIn(arrays, kXTFM_FailureArrayKey);
        }
        return fnd::Value(true);
    }
    std::atomic<int> calls { 0 };
    // Starts at -1 so that "never asked" and "no array given" can be told from an empty array,
    // which counts 0.
    std::atomic<long> firstSuccesses { -1 };
    std::atomic<long> firstFailures { -1 };

private:
    static long countIn(const fnd::Ref<fnd::Dictionary>& arrays, std::string_view key)
    {
        auto array = arrays->objectForKey(fnd::Value(key)).as<fnd::Array>();
        return array ? static_cast<long>(array->count()) : -1;
    }
};

// Gives null when the work order has no array under the key, which the test of the skipped
// notification relies on.
fnd::Ref<fnd::Array> arrayOf(const XTWorkOrder& workOrder, std::string_view key)
{
    return workOrder.valueForKey(key).as<fnd::Array>();
}

// Compares addresses, so an equal but separate operation does not count. A null array contains
// nothing.
bool contains(const fnd::Ref<fnd::Array>& array, const fnd::Ref<XTFileOperation>& operation)
{
    for (size_t i = 0; array && i < array->count(); ++i)
        if (array->objectAtIndex(i).object().get() == operation.get())
            return true;
    return false;
}

/// Move, folder creation, property-list write and read, checked the same
/// way whether they run as requests or as the jobs of a work order.
struct PlainCase {
    const char* label;
    fnd::Ref<XTFileOperation> operation;
    bool listed; // joins the success array of a work order
    // Runs on the test's thread after the operation is done and looks at both the disk and the
    // operation.
    std::function<void(const XTFileOperation&)> check;
};

// Builds the four cases together with the files they need. The write comes before the read in the
// list, because the read takes the file that the write leaves behind. Some checks hold a reference
// to the folder object, so it must outlive the returned cases; the local paths are copied into
// them instead.
std::vector<PlainCase> plainCases(const FilesTestFolder& dir, bool inWorkOrder)
{
    std::string source = dir.file("a/m", "moved");
    // The move does not create its target folder, so "b" has to be there already. "c" is left out
    // on purpose: the folder case must make both "c" and "c/d".
    dir.folder("b");
    std::string plist = dir.path("out/p.plist");
    dir.folder("out");
    auto dictionary = fnd::Dictionary::create({ { fnd::Value("n"), fnd::Value(7) } });
    // In a work order the dictionary is the operation's context and the
    // destination comes from the work order; a request names both itself.
    auto write = XTFileOperation::createWithSourcePath(std::nullopt,
        inWorkOrder ? std::nullopt : std::optional<fnd::String>(str(plist)), kXTFMWritePListOperation,
        inWorkOrder ? dictionary : nullptr);
    return {
        { "move", XTFileOperation::createMoveWithSourcePath(str(source), str(dir.path("b/m2"))), true,
            [&dir, source](const XTFileOperation& done) {
                EXPECT_FALSE(present(source));
                EXPECT_EQ(contentsOf(dir.path("b/m2")), "moved");
                EXPECT_EQ(done.finalDestinationPath(), str(dir.path("b/m2")));
            } },
        { "create directory",
            XTFileOperation::createWithSourcePath(std::nullopt, str(dir.path("c/d")), kXTFMCreateDirectoryOperation, nullptr),
            false,
            [&dir](const XTFileOperation& done) {
                EXPECT_TRUE(XTFile::directoryExists(str(dir.path("c/d"))));
                EXPECT_EQ(done.finalDestinationPath(), str(dir.path("c/d")));
            } },
        { "write property list", write, true,
            [plist](const XTFileOperation& done) {
                fnd::Value read = fnd::plist::readFile(str(plist));
                EXPECT_EQ(numberIn(read.object(), "n"), 7);
                EXPECT_EQ(done.finalDestinationPath(), str(plist));
            } },
        { "read property list",
            XTFileOperation::createWithSourcePath(str(plist), std::nullopt, kXTFMReadPListOperation, nullptr), true,
            [](const XTFileOperation& done) { EXPECT_EQ(numberIn(done.context(), "n"), 7); } },
    };
}

} // namespace

TEST_F(Manager, SynchronousRequestsCarryTheirResults)
{
    std::string source = dir.file("a/x", "1");
    auto copy = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(source), str(dir.path("b")));
    // The folder "b" does not exist yet, and this option has it made during the copy. The final
    // path is then the folder plus the source's name, "b/x".
    copy->setOptions(kXTFMCreateDestinationOption);
    ASSERT_TRUE(run(copy));
    EXPECT_FALSE(copy->error());
    EXPECT_EQ(copy->finalDestinationPath(), str(dir.path("b/x")));
    EXPECT_TRUE(present(dir.path("b/x")));

    // A failure comes back as the operation's error, with the operation's copy under the path key.
    auto move = XTFileOperation::createMoveWithSourcePath(str(source), str(dir.path("missing/x")));
    run(move);
    ASSERT_TRUE(move->error());
    EXPECT_EQ(move->error()->domain(), str("NSOSStatusErrorDomain"));
    EXPECT_EQ(move->error()->code(), -1);
    // The path key holds an operation here and not a string, so code that reads this key must
    // check the type.
    EXPECT_TRUE(move->error()->userInfo()->objectForKey(fnd::Value(fnd::NSFilePathErrorKey)).as<XTFileOperation>());
    EXPECT_TRUE(present(source));

    // Answers an error object on success too, so the result is tested with hasError and not for
    // null. The mode 0700 gives access to the owner only.
    fnd::Ref<XTError> made = XTFileManager::createDirectory(str(dir.path("c/d")), fnd::Value(0700), XTThread::currentThread());
    EXPECT_FALSE(made->hasError());
    EXPECT_TRUE(XTFile::directoryExists(str(dir.path("c/d"))));
}

TEST_F(Manager, BlockSendsNoticeAndRefusesLaterCopies)
{
    // Set up before the block request, so that its notice cannot be missed.
    jobtest::Observer observer(kXTFMCategory, { kXTFMPathBlockedNotice, kXTFMPathUnblockedNotice });
    std::string disk = dir.folder("Disk/p");
    std::string source = dir.file("x", "1");
    // Blocks "Disk", while the copy below goes to "Disk/p": a block covers the folders beneath the
    // path as well.
    run(XTFileOperation::createWithSourcePath(str(dir.path("Disk")), std::nullopt, kXTFMBlockPathOperation, nullptr));
    // The notice takes its own way to the observer and may arrive after the request has returned,
    // hence the wait.
    ASSERT_TRUE(msgtest::eventuallyPumping([&] { return observer.of(kXTFMPathBlockedNotice).size() == 1; }));
    EXPECT_EQ(observer.of(kXTFMPathBlockedNotice)[0]->payload()->objectForKey(fnd::Value(kXTFM_FilePathKey)).stringValue(),
        str(dir.path("Disk")));

    auto copy = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(source), str(disk));
    run(copy);
    ASSERT_TRUE(copy->error());
    EXPECT_EQ(copy->error()->domain(), str("XTFMErrorDomain"));
    // A refused path has the file manager's own error domain and code, unlike failures that come
    // from the system.
    EXPECT_EQ(copy->error()->code(), kXTFMErrorBlockedPath);
    EXPECT_FALSE(present(disk + "/x"));

    // Unblocking a path that is not on disk changes nothing and sends nothing.
    auto missing = XTFileOperation::createWithSourcePath(str(dir.path("gone")), std::nullopt, kXTFMUnblockPathOperation, nullptr);
    run(missing);
    EXPECT_FALSE(missing->error());
    // Sends one more request through the manager after the unblock, so a notice sent by mistake
    // has had time to turn up before the check for none.
    run(XTFileOperation::createWithSourcePath(std::nullopt, std::nullopt, kXTFMSyncPointOperation, nullptr));
    EXPECT_TRUE(observer.of(kXTFMPathUnblockedNotice).empty());
    // The path blocked earlier is still the only one listed.
    EXPECT_EQ(XTFileManager::sharedInstance()->blockedFilePaths().size(), 1u);
}

TEST_F(Manager, DeleteWithContentsOption)
{
    dir.file("d/one");
    dir.file("d/two");
    dir.folder("d/three");
    auto operation = XTFileOperation::createDeleteWithSourcePath(str(dir.path("d")));
    // The request is built by hand here, because the delete option travels in the message and not
    // in the operation.
    fnd::Ref<XTMessage> request = XTMessage::createWithTarget(XTFileManager::sharedInstance(), kXTFMDeleteOperation);
    request->setValue(fnd::Value(operation), kXTFM_OperationKey);
    request->setValue(fnd::Value(kXTFMDeleteContentsOption), kXTFM_OptionsKey);
    // Returns only when the manager has answered, so the operation can be read at once.
    XTThread::currentThread()->sendLocalMessageSynch(request, XTFileManager::sharedInstance()->thread());
    EXPECT_FALSE(operation->error());
    EXPECT_FALSE(present(dir.path("d")));

    // A hidden entry is not part of the contents: the folder itself then fails.
    dir.file("h/visible");
    dir.file("h/.hidden");
    auto hidden = XTFileOperation::createDeleteWithSourcePath(str(dir.path("h")));
    request = XTMessage::createWithTarget(XTFileManager::sharedInstance(), kXTFMDeleteOperation);
    request->setValue(fnd::Value(hidden), kXTFM_OperationKey);
    request->setValue(fnd::Value(kXTFMDeleteContentsOption), kXTFM_OptionsKey);
    XTThread::currentThread()->sendLocalMessageSynch(request, XTFileManager::sharedInstance()->thread());
    ASSERT_TRUE(hidden->error());
    // The visible file goes first and then removing the folder fails with ENOTEMPTY, since
    // ".hidden" is still inside. What was already deleted is not brought back.
    EXPECT_EQ(hidden->error()->code(), ENOTEMPTY);
    EXPECT_FALSE(present(dir.path("h/visible")));
    EXPECT_TRUE(present(dir.path("h/.hidden")));
}

TEST_F(Manager, WorkOrderFillsResultArrays)
{
    // Work orders are run by the job controller, so it must be up before run() is called.
    jobtest::startController();
    jobtest::Client client;
    auto operations = fnd::Array::createMutable();
    for (const char* name : { "a", "b", "c" })
        operations->addObject(fnd::Value(XTFileOperation::createCopyWithSourcePath(str(dir.file(std::string("src/") + name, name)), str(dir.path(std::string("dst/") + name)))));
    // Its source is never created, so this one job fails while the three around it succeed.
    auto failing = XTFileOperation::createCopyWithSourcePath(str(dir.path("src/none")), str(dir.path("dst/none")));
    operations->addObject(fnd::Value(failing));
    // Needed before the run, since these copies do not ask for their destination folder to be
    // made.
    dir.folder("dst");

    fnd::Ref<XTWorkOrder> workOrder = XTFileManager::newWorkOrderForOperations(operations);
    ASSERT_TRUE(workOrder);
    // Four operations in batches of two, so the arrays have to collect results across more than
    // one batch.
    workOrder->setBatchSize(2);
    client.route(*workOrder);
    workOrder->run();
    // The single reply comes when the whole order is done; the arrays are complete only after it,
    // which is why they are read below and not earlier.
    ASSERT_TRUE(client.replies->waitForCount(1, 20.0));
    EXPECT_EQ(arrayOf(*workOrder, kXTFM_SuccessArrayKey)->count(), 3u);
    ASSERT_EQ(arrayOf(*workOrder, kXTFM_FailureArrayKey)->count(), 1u);
    // The array holds the caller's own operation object, so its error can be read from either
    // side.
    EXPECT_EQ(arrayOf(*workOrder, kXTFM_FailureArrayKey)->objectAtIndex(0).as<XTFileOperation>().get(), failing.get());
    EXPECT_TRUE(failing->error());
    EXPECT_TRUE(present(dir.path("dst/c")));
    EXPECT_EQ(operations->count(), 4u); // the caller's list is left alone

    // Skipping the result notification makes no arrays.
    auto skipped = XTFileManager::newWorkOrderForOperations(fnd::Array::create(
        { fnd::Value(XTFileOperation::createCopyWithSourcePath(str(dir.path("src/a")), str(dir.path("dst/a2")))) }));
    // Must be set before the run. The copy is still made; only the lists of results are left out.
    skipped->setValue(fnd::Value(true), kXTFM_SkipResultNotification);
    client.route(*skipped);
    skipped->run();
    // The client already holds the reply of the first order, so the count to wait for is 2.
    ASSERT_TRUE(client.replies->waitForCount(2, 20.0));
    EXPECT_FALSE(arrayOf(*skipped, kXTFM_SuccessArrayKey));
    EXPECT_FALSE(arrayOf(*skipped, kXTFM_FailureArrayKey));
    EXPECT_TRUE(present(dir.path("dst/a2")));
}

TEST_F(Manager, DelegateCancelMarksTheRestCancelled)
{
    jobtest::startController();
    jobtest::Client client;
    dir.folder("dst");
    auto operations = fnd::Array::createMutable();
    // Five separate operations leave several still to do when the delegate asks for the cancel
    // after the first.
    for (int i = 0; i < 5; ++i) {
        std::string name = "f" + std::to_string(i);
        operations->addObject(fnd::Value(XTFileOperation::createCopyWithSourcePath(
            str(dir.file("src/" + name, name)), str(dir.path("dst/" + name)))));
    }
    fnd::Ref<XTWorkOrder> workOrder = XTFileManager::newWorkOrderForOperations(operations);
    workOrder->setValue(fnd::Value(fnd::make<CancellingDelegate>(1)), kXTFM_DelegatetKey);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1, 20.0));

    size_t done = arrayOf(*workOrder, kXTFM_SuccessArrayKey)->count();
    fnd::Ref<fnd::Array> failures = arrayOf(*workOrder, kXTFM_FailureArrayKey);
    EXPECT_GE(done, 1u);
    // Only bounds are checked: jobs already under way may still finish after the cancel was asked
    // for, so between 1 and 4 copies succeed.
    EXPECT_LT(done, 5u);
    // Each operation ends up in one of the two arrays, so none is lost by the cancel.
    EXPECT_EQ(done + failures->count(), 5u);
    for (size_t i = 0; i < failures->count(); ++i) {
        auto operation = failures->objectAtIndex(i).as<XTFileOperation>();
        // Cancelled operations are listed as failures but marked as cancelled, and they must have
        // left no file at their destination.
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_FALSE(present(operation->destinationPath()->str()));
    }
}

TEST(XTFileManagerStart, HubMessageStartsAThrottledManager)
{
    // Clears away a manager that may still be running, so the one found below can only come from
    // the message.
    XTFileManager::stop();
    ASSERT_FALSE(XTFileManager::sharedInstance());
    // The main thread takes the hub message and creates the manager, so the instance does not
    // exist yet when this returns.
    XTThread::mainThread()->sendMessage(XTMessage::createWithCategory(kXTCategoryMessageHub, kXTMHTaskCreateFileManager));
    ASSERT_TRUE(msgtest::eventuallyPumping([] {
        fnd::Ref<XTFileManager> manager = XTFileManager::sharedInstance();
        // The null test must come first, since the instance appears some time after the message.
        // The disk priority is part of the wait because it is what tells this throttled start from
        // a plain one.
        return manager && manager->thread()->isRunning() && manager->thread()->diskPriority() == 3;
    }));

    FilesTestFolder dir;
    // Shows that a manager started this way also serves requests.
    fnd::Ref<XTError> made = XTFileManager::createDirectory(str(dir.path("served")), fnd::Value(0700), XTThread::currentThread());
    EXPECT_FALSE(made->hasError());
    EXPECT_TRUE(XTFile::directoryExists(str(dir.path("served"))));
    // This test has no fixture to stop the manager for it.
    XTFileManager::stop();
}

TEST_F(Manager, RequestsRunOnTheManagersThread)
{
    // The content for the property-list write. As a request the operation carries no dictionary of
    // its own, so the message brings it.
    auto dictionary = fnd::Dictionary::create({ { fnd::Value("n"), fnd::Value(7) } });
    for (const PlainCase& c : plainCases(dir, false)) {
        SCOPED_TRACE(c.label);
        // The operation's own number becomes the task of the message, which is how the manager
        // knows what to do.
        fnd::Ref<XTMessage> request = XTMessage::createWithTarget(XTFileManager::sharedInstance(), c.operation->operation());
        request->setValue(fnd::Value(c.operation), kXTFM_OperationKey);
        // Sent along with every case to keep the loop plain, though only the write has a use for
        // it.
        request->setValue(fnd::Value(dictionary), kXTFM_DictionaryKey);
        XTThread::currentThread()->sendLocalMessageSynch(request, XTFileManager::sharedInstance()->thread());
        EXPECT_FALSE(c.operation->error());
        c.check(*c.operation);
    }
}

TEST_F(Manager, WorkOrderRunsEveryKindOfRequest)
{
    jobtest::startController();
    jobtest::Client client;
    std::vector<PlainCase> cases = plainCases(dir, true);
    auto operations = fnd::Array::createMutable();
    for (const PlainCase& c : cases)
        operations->addObject(fnd::Value(c.operation));
    fnd::Ref<XTWorkOrder> workOrder = XTFileManager::newWorkOrderForOperations(operations);
    // Fills in for the write, the one operation here that has neither a destination nor a read to
    // do. The move and the new folder name their own paths, and their checks prove that this value
    // does not replace them.
    workOrder->setValue(fnd::Value(str(dir.path("out/p.plist"))), kXTFM_DestinationPathKey);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1, 20.0));

    EXPECT_NE(workOrder->result(), XTWorkOrder::completedWithErrorsResult());
    EXPECT_EQ(arrayOf(*workOrder, kXTFM_FailureArrayKey)->count(), 0u);
    fnd::Ref<fnd::Array> successes = arrayOf(*workOrder, kXTFM_SuccessArrayKey);
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(c.operation->error());
        // The new folder succeeds but is not listed. With an empty failure array as well, it
        // appears in neither, so counting the arrays does not count every job.
        EXPECT_EQ(contains(successes, c.operation), c.listed);
        c.check(*c.operation);
    }
}

TEST_F(Manager, FailureNoticeOnlyWithItsOption)
{
    jobtest::Observer observer(kXTFMCategory, { kXTFMOperationFailedNotice });
    // Fails because the file does not exist, but has no option set and so must stay without a
    // notice.
    auto quiet = XTFileOperation::createWithSourcePath(str(dir.path("none.plist")), std::nullopt, kXTFMReadPListOperation, nullptr);
    auto loud = XTFileOperation::createCopyWithSourcePath(str(dir.path("none")), str(dir.path("copy")));
    loud->setOptions(kXTFMNotifyFailureOption);
    run(quiet);
    // Runs after the quiet one on purpose: the order lets a wrong notice show up first.
    run(loud);
    ASSERT_TRUE(quiet->error());
    ASSERT_TRUE(loud->error());
    // Notices arrive in order: a notice of the quiet failure would come first.
    ASSERT_TRUE(msgtest::eventuallyPumping([&] { return observer.of(kXTFMOperationFailedNotice).size() == 1; }));
    fnd::Ref<XTMessage> notice = observer.of(kXTFMOperationFailedNotice)[0];
    // The notice carries the same error object as the operation, not a copy of it.
    EXPECT_EQ(notice->error().get(), loud->error().get());
    EXPECT_EQ(notice->error()->code(), ENOENT);
}

TEST_F(Manager, BatchDelegateCancelsTheRest)
{
    jobtest::startController();
    jobtest::Client client;
    dir.folder("dst");
    // Six batches of two leave plenty of work to cancel after the first batch has been reported.
    constexpr size_t kCount = 12;
    auto operations = fnd::Array::createMutable();
    for (size_t i = 0; i < kCount; ++i) {
        std::string name = "f" + std::to_string(i);
        operations->addObject(fnd::Value(XTFileOperation::createCopyWithSourcePath(
            str(dir.file("src/" + name, name)), str(dir.path("dst/" + name)))));
    }
    fnd::Ref<XTWorkOrder> workOrder = XTFileManager::newWorkOrderForOperations(operations);
    workOrder->setBatchSize(2);
    auto delegate = fnd::make<BatchCancellingDelegate>();
    workOrder->setValue(fnd::Value(delegate), kXTFM_DelegatetKey);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1, 20.0));

    // The first call must see exactly one full batch: two successes and an empty failure array,
    // not a missing one, which would read as -1.
    EXPECT_EQ(delegate->firstSuccesses.load(), 2);
    EXPECT_EQ(delegate->firstFailures.load(), 0);
    size_t done = arrayOf(*workOrder, kXTFM_SuccessArrayKey)->count();
    fnd::Ref<fnd::Array> failures = arrayOf(*workOrder, kXTFM_FailureArrayKey);
    // The first batch is done before the delegate is asked, so at least 2 copies succeed. Others
    // may finish before the cancel takes hold, so the upper bound is only "not all 12".
    EXPECT_GE(done, 2u);
    EXPECT_LT(done, kCount);
    EXPECT_EQ(done + failures->count(), kCount);
    for (size_t i = 0; i < failures->count(); ++i) {
        auto operation = failures->objectAtIndex(i).as<XTFileOperation>();
        EXPECT_TRUE(operation->isCancelled());
        // A cancelled copy must not have been started, or its file would be found at the
        // destination.
        EXPECT_FALSE(present(operation->destinationPath()->str()));
    }
}
