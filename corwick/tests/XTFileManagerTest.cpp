// XTFileManager on its own thread: synchronous requests, notices, and work
// orders run by the job controller (result arrays, cancel by the delegate).

#include "FilesTestFolder.hpp"
#include "JobsTestSupport.hpp"

#include "corwick/files/XTFileManager.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

bool present(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

fnd::String str(const std::string& text) { return fnd::String(text); }

/// Starts the manager for one test and stops it afterwards.
struct Manager : ::testing::Test {
    void SetUp() override
    {
        XTFileManager::start();
        ASSERT_TRUE(XTFileManager::sharedInstance());
        ASSERT_TRUE(msgtest::eventually([] { return XTFileManager::sharedInstance()->thread()->isRunning(); }));
    }
    void TearDown() override { XTFileManager::stop(); }
    fnd::Ref<XTFileOperation> run(const fnd::Ref<XTFileOperation>& operation)
    {
        return XTFileManager::performSynchronousOperation(operation, XTThread::currentThread());
    }
    FilesTestFolder dir;
};

/// Answers true to the per-job post action once `after` jobs were done.
class CancellingDelegate : public fnd::Object, public XTFileManagerDelegate {
public:
    explicit CancellingDelegate(int after) : after_(after) { }
    fnd::Value xtFileManagerPerJobPostAction(const fnd::Ref<XTFileOperation>&) override
    {
        return fnd::Value(++done_ >= after_);
    }

private:
    int after_;
    std::atomic<int> done_ { 0 };
};

fnd::Ref<fnd::Array> arrayOf(const XTWorkOrder& workOrder, std::string_view key)
{
    return workOrder.valueForKey(key).as<fnd::Array>();
}

} // namespace

TEST_F(Manager, SynchronousRequestsCarryTheirResults)
{
    std::string source = dir.file("a/x", "1");
    auto copy = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(source), str(dir.path("b")));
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
    EXPECT_TRUE(move->error()->userInfo()->objectForKey(fnd::Value(fnd::NSFilePathErrorKey)).as<XTFileOperation>());
    EXPECT_TRUE(present(source));

    fnd::Ref<XTError> made = XTFileManager::createDirectory(str(dir.path("c/d")), fnd::Value(0700), XTThread::currentThread());
    EXPECT_FALSE(made->hasError());
    EXPECT_TRUE(XTFile::directoryExists(str(dir.path("c/d"))));
}

TEST_F(Manager, BlockSendsNoticeAndRefusesLaterCopies)
{
    jobtest::Observer observer(kXTFMCategory, { kXTFMPathBlockedNotice, kXTFMPathUnblockedNotice });
    std::string disk = dir.folder("Disk/p");
    std::string source = dir.file("x", "1");
    run(XTFileOperation::createWithSourcePath(str(dir.path("Disk")), std::nullopt, kXTFMBlockPathOperation, nullptr));
    ASSERT_TRUE(msgtest::eventually([&] { return observer.of(kXTFMPathBlockedNotice).size() == 1; }));
    EXPECT_EQ(observer.of(kXTFMPathBlockedNotice)[0]->payload()->objectForKey(fnd::Value(kXTFM_FilePathKey)).stringValue(),
        str(dir.path("Disk")));

    auto copy = XTFileOperation::createCopyWithSourcePathIntoDestinationPath(str(source), str(disk));
    run(copy);
    ASSERT_TRUE(copy->error());
    EXPECT_EQ(copy->error()->domain(), str("XTFMErrorDomain"));
    EXPECT_EQ(copy->error()->code(), kXTFMErrorBlockedPath);
    EXPECT_FALSE(present(disk + "/x"));

    // Unblocking a path that is not on disk changes nothing and sends nothing.
    auto missing = XTFileOperation::createWithSourcePath(str(dir.path("gone")), std::nullopt, kXTFMUnblockPathOperation, nullptr);
    run(missing);
    EXPECT_FALSE(missing->error());
    run(XTFileOperation::createWithSourcePath(std::nullopt, std::nullopt, kXTFMSyncPointOperation, nullptr));
    EXPECT_TRUE(observer.of(kXTFMPathUnblockedNotice).empty());
    EXPECT_EQ(XTFileManager::sharedInstance()->blockedFilePaths().size(), 1u);
}

TEST_F(Manager, DeleteWithContentsOption)
{
    dir.file("d/one");
    dir.file("d/two");
    dir.folder("d/three");
    auto operation = XTFileOperation::createDeleteWithSourcePath(str(dir.path("d")));
    fnd::Ref<XTMessage> request = XTMessage::createWithTarget(XTFileManager::sharedInstance(), kXTFMDeleteOperation);
    request->setValue(fnd::Value(operation), kXTFM_OperationKey);
    request->setValue(fnd::Value(kXTFMDeleteContentsOption), kXTFM_OptionsKey);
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
    EXPECT_EQ(hidden->error()->code(), ENOTEMPTY);
    EXPECT_FALSE(present(dir.path("h/visible")));
    EXPECT_TRUE(present(dir.path("h/.hidden")));
}

TEST_F(Manager, WorkOrderFillsResultArrays)
{
    jobtest::startController();
    jobtest::Client client;
    auto operations = fnd::Array::createMutable();
    for (const char* name : { "a", "b", "c" })
        operations->addObject(fnd::Value(XTFileOperation::createCopyWithSourcePath(str(dir.file(std::string("src/") + name, name)), str(dir.path(std::string("dst/") + name)))));
    auto failing = XTFileOperation::createCopyWithSourcePath(str(dir.path("src/none")), str(dir.path("dst/none")));
    operations->addObject(fnd::Value(failing));
    dir.folder("dst");

    fnd::Ref<XTWorkOrder> workOrder = XTFileManager::newWorkOrderForOperations(operations);
    ASSERT_TRUE(workOrder);
    workOrder->setBatchSize(2);
    client.route(*workOrder);
    workOrder->run();
    ASSERT_TRUE(client.replies->waitForCount(1, 20.0));
    EXPECT_EQ(arrayOf(*workOrder, kXTFM_SuccessArrayKey)->count(), 3u);
    ASSERT_EQ(arrayOf(*workOrder, kXTFM_FailureArrayKey)->count(), 1u);
    EXPECT_EQ(arrayOf(*workOrder, kXTFM_FailureArrayKey)->objectAtIndex(0).as<XTFileOperation>().get(), failing.get());
    EXPECT_TRUE(failing->error());
    EXPECT_TRUE(present(dir.path("dst/c")));
    EXPECT_EQ(operations->count(), 4u); // the caller's list is left alone

    // Skipping the result notification makes no arrays.
    auto skipped = XTFileManager::newWorkOrderForOperations(fnd::Array::create(
        { fnd::Value(XTFileOperation::createCopyWithSourcePath(str(dir.path("src/a")), str(dir.path("dst/a2")))) }));
    skipped->setValue(fnd::Value(true), kXTFM_SkipResultNotification);
    client.route(*skipped);
    skipped->run();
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
    EXPECT_LT(done, 5u);
    EXPECT_EQ(done + failures->count(), 5u);
    for (size_t i = 0; i < failures->count(); ++i) {
        auto operation = failures->objectAtIndex(i).as<XTFileOperation>();
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_FALSE(present(operation->destinationPath()->str()));
    }
}
