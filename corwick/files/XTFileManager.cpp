// XTFileManager: the synchronous directory creation, the shared instance and
// its thread, the requests, and the worker steps of work orders. The request
// handlers are in XTFileManagerRequests.cpp, the file work of each request in
// XTFileManagerWork.cpp.

#include "corwick/files/XTFileManager.hpp"

#include "corwick/files/XTFile.hpp"
#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/messaging/XTSubscription.hpp"
#include "corwick/threads/XTMessageHub.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Error.hpp"
#include "fnd/Format.hpp"
#include "fnd/Number.hpp"
#include "fnd/Path.hpp"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <vector>

const uint32_t XTFM_DEFAULT_DIR_PERMISSIONS = 0755;

FND_DEFINE_CLASS(XTFileManager)

int32_t XTFileManager::createDirectory(const fnd::String& path, uint32_t filePermissions)
{
    // Works from the top down, one mkdir for each missing level: for "/a/b/c" the prefixes are
    // "/a", "/a/b" and "/a/b/c". An empty path or the bare root makes nothing and answers 0.
    std::vector<fnd::String> components = fnd::path::pathComponents(path);
    bool absolute = !components.empty() && components.front() == "/";
    // The root has nothing to make; a relative path starts at its first component.
    size_t first = absolute ? 1 : 0;
    fnd::String prefix;
    for (size_t i = first; i < components.size(); ++i) {
        const fnd::String& component = components[i];
        if (component == "/")
            continue;
        // The slash goes in front except for the first part of a relative path: "a/b" gives "a",
        // then "a/b", where a leading slash would wrongly point to the root.
        prefix
            = absolute || !prefix.isEmpty() ? fnd::format("%@/%@", prefix, component) : component;
        // A folder that is already there keeps its permissions; filePermissions applies only to
        // the levels made here.
        if (XTFile::directoryExists(prefix))
            continue;
        // The process umask still takes bits away: 0755 under a umask of 027 makes a folder with
        // 0750.
        if (::mkdir(fnd::path::standardize(prefix).c_str(), static_cast<mode_t>(filePermissions))
            != 0) {
            // Saved at once, because the directoryExists check may change errno.
            int error = errno;
            // Made meanwhile by someone else: as good as made here.
            if (error == EEXIST && XTFile::directoryExists(prefix))
                continue;
            // Stops at the first failure and leaves the levels already made in place. A plain file
            // in the way comes out here as EEXIST.
            return error;
        }
    }
    return 0;
}

namespace {

std::mutex& sharedLock()
{
    // Built on first use, so it also works when called during the start-up of other static
    // objects.
    static std::mutex lock;
    return lock;
}

// The one reference that makes a manager the shared instance. Read or replace it only while
// holding sharedLock().
fnd::Ref<XTFileManager>& sharedSlot()
{
    static fnd::Ref<XTFileManager> instance;
    return instance;
}

/// A new empty result array under `key`, unless the work order skips them.
void giveArray(fnd::Object& holder, const XTWorkOrder& workOrder, std::string_view key)
{
    if (!workOrder.valueForKey(kXTFM_SkipResultNotification).boolValue())
        holder.setValue(fnd::Value(fnd::Array::createMutable()), key);
}

// Null when no array was put there, which is how the later steps notice that results are being
// skipped.
fnd::Ref<fnd::Array> arrayIn(const fnd::Object& holder, std::string_view key)
{
    return holder.valueForKey(key).as<fnd::Array>();
}

// The hub starts the manager when it handles MessageHub 2/6.
const bool sStarterInstalled = [] {
    // Runs when the program's static objects are set up and only registers the starter; no thread
    // is made until the starter is called or start is used directly.
    XTMessageHub::setServiceStarter(kXTMHTaskCreateFileManager, [] { XTFileManager::start(); });
    return true;
}();

} // namespace

fnd::Ref<XTFileManager> XTFileManager::create() { return fnd::Ref<XTFileManager>::adopt(new XTFileManager()); }

// Class operations

void XTFileManager::start()
{
    (void)sStarterInstalled;
    // Held to the end of the function, so two simultaneous starts make one manager. As
    // sharedInstance takes the same lock, nobody can get the manager, and send it requests, before
    // the throttle message is posted.
    std::lock_guard guard(sharedLock());
    if (sharedSlot())
        return;
    fnd::Ref<XTThread> thread = XTThread::createWithName(fnd::String("XTFileManager"));
    thread->setPriority(0);
    fnd::Ref<XTFileManager> manager = create();
    // Set before the manager goes into the slot, because performOperation turns away a manager
    // without a thread.
    manager->setThread(thread);
    sharedSlot() = manager;
    thread->start();
    thread->postMessage(XTMessage::createWithTarget(manager, kXTFMThrottleOperation));
}

void XTFileManager::stop()
{
    fnd::Ref<XTFileManager> manager;
    {
        std::lock_guard guard(sharedLock());
        // The reference is moved out under the lock and the rest done without it, so stopping the
        // thread doesn't hold up callers of sharedInstance, and a later start can make a new
        // manager.
        manager = std::move(sharedSlot());
    }
    if (!manager)
        return;
    fnd::Ref<XTThread> thread = manager->thread();
    // A caller that fetched the manager just before the stop may still hold it; the null thread
    // tells performOperation to send nothing.
    manager->setThread(nullptr);
    if (thread)
        thread->stop();
}

// Null before start and after stop. The returned reference keeps the manager object alive, but not
// its thread, if stop runs meanwhile.
fnd::Ref<XTFileManager> XTFileManager::sharedInstance()
{
    std::lock_guard guard(sharedLock());
    return sharedSlot();
}

void XTFileManager::performOperation(const fnd::Ref<XTFileOperation>& operation)
{
    performOperation(operation, XTThread::generalThread(), nullptr, fnd::Selector(), nullptr);
}

void XTFileManager::performOperation(const fnd::Ref<XTFileOperation>& operation,
    const fnd::Ref<XTThread>& replyThread, const fnd::Ref<fnd::Object>& replyTarget,
    fnd::Selector replySelector, const fnd::Ref<fnd::Object>& toBeReturned)
{
    fnd::Ref<XTFileManager> manager = sharedInstance();
    // Without a manager, an operation or a thread the call ends silently, and no reply message is
    // sent.
    if (!manager || !operation || !manager->thread())
        return;
    fnd::Ref<XTThread> sender = replyThread ? replyThread : XTThread::generalThread();
    // The operation's own code becomes the message's task, which selects the handler subscribed in
    // addOtherSubscriptionsForThread. The operation itself travels under kXTFM_OperationKey.
    fnd::Ref<XTMessage> request = XTMessage::createWithTarget(manager, operation->operation());
    request->setValue(fnd::Value(operation), kXTFM_OperationKey);
    request->setToBeReturned(toBeReturned);
    sender->sendLocalMessage(request, manager->thread(), replyTarget, replySelector);
}

// Answers the same object it was given, not a new one, so the outcome is read from the operation,
// for example through error(). Null means the request was not sent.
fnd::Ref<XTFileOperation> XTFileManager::performSynchronousOperation(
    const fnd::Ref<XTFileOperation>& operation, const fnd::Ref<XTThread>& thread)
{
    fnd::Ref<XTFileManager> manager = sharedInstance();
    if (!manager || !operation || !thread)
        return nullptr;
    fnd::Ref<XTMessage> request = XTMessage::createWithTarget(manager, operation->operation());
    request->setValue(fnd::Value(operation), kXTFM_OperationKey);
    thread->sendLocalMessageSynch(request, manager->thread());
    return operation;
}

// Does the work through a request on the manager's thread, unlike the overload that returns an
// errno. The result tells three cases apart: -1 when nothing was sent, the operation's own error,
// or the shared no-error object.
fnd::Ref<XTError> XTFileManager::createDirectory(
    const fnd::String& path, const fnd::Value& filePermissions, const fnd::Ref<XTThread>& thread)
{
    fnd::Ref<XTFileOperation> operation = XTFileOperation::createWithSourcePath(
        std::nullopt, path, kXTFMCreateDirectoryOperation, nullptr);
    // A value that isn't a number is passed on as 0.
    operation->setDirPermissions(
        filePermissions.isNumber() ? static_cast<uint32_t>(filePermissions.unsignedIntegerValue()) : 0);
    fnd::Ref<XTFileOperation> done = performSynchronousOperation(operation, thread);
    if (!done)
        return XTError::errorWithDomain(fnd::String(fnd::NSOSStatusErrorDomain), -1);
    if (done->error())
        return done->error();
    return fnd::Ref<XTError>::retain(XTError::noErrorObj());
}

fnd::Ref<XTWorkOrder> XTFileManager::newWorkOrderForOperations(const fnd::Ref<fnd::Array>& operations)
{
    return newWorkOrderForOperations(operations, XTThread::generalThread(), nullptr, fnd::Selector(), nullptr);
}

fnd::Ref<XTWorkOrder> XTFileManager::newWorkOrderForOperations(const fnd::Ref<fnd::Array>& operations,
    const fnd::Ref<XTThread>& replyThread, const fnd::Ref<fnd::Object>& replyTarget,
    fnd::Selector replySelector, const fnd::Ref<fnd::Object>& toBeReturned)
{
    fnd::Ref<XTFileManager> manager = sharedInstance();
    if (!manager)
        return nullptr;
    fnd::Ref<XTWorkOrder> workOrder = XTWorkOrder::createWithWorker(manager);
    // The order gets its own array because createBatch removes items from it as it goes; the
    // caller's array stays whole. Null operations give an order with no items.
    fnd::Ref<fnd::Array> items = fnd::Array::createMutable();
    if (operations)
        items->addObjectsFromArray(*operations);
    workOrder->setItems(items);
    // Counted now, while the list is still complete; createBatch shortens it later.
    workOrder->setTotalJobs(static_cast<uint32_t>(items->count()));
    // The worker is the shared manager, which serves other requests too, so the end of one order
    // must not shut it down.
    workOrder->setShutdownWorker(false);
    workOrder->setReplyThread(replyThread ? replyThread : XTThread::generalThread());
    workOrder->setReplyTarget(replyTarget);
    workOrder->setReplySelector(replySelector);
    workOrder->setToBeReturned(toBeReturned);
    return workOrder;
}

// Subscriptions

void XTFileManager::addOtherSubscriptionsForThread(const fnd::Ref<XTThread>& thread)
{
    // One row ties a task code to a selector name and the member function that handles it. An
    // operation code without a row here gets no handler from this table.
    struct Entry {
        uint32_t task;
        const char* selector;
        void (XTFileManager::*handler)(const fnd::Ref<XTMessage>&);
    };
    // Copy and move share a handler, as do block and unblock, so those handlers have to look at
    // the request to tell which one was asked for.
    static const Entry entries[] = {
        { kXTFMCopyOperation, "performCopyMove:", &XTFileManager::performCopyMove },
        { kXTFMMoveOperation, "performCopyMove:", &XTFileManager::performCopyMove },
        { kXTFMDeleteOperation, "performDelete:", &XTFileManager::performDelete },
        { kXTFMWritePListOperation, "performWritePList:", &XTFileManager::performWritePList },
        { kXTFMReadPListOperation, "performReadPList:", &XTFileManager::performReadPList },
        { kXTFMSyncPointOperation, "performSyncPoint:", &XTFileManager::performSyncPoint },
        { kXTFMBlockPathOperation, "performBlockUnblockFilePath:",
            &XTFileManager::performBlockUnblockFilePath },
        { kXTFMUnblockPathOperation, "performBlockUnblockFilePath:",
            &XTFileManager::performBlockUnblockFilePath },
        { kXTFMCreateDirectoryOperation, "performCreateDirectory:",
            &XTFileManager::performCreateDirectory },
        { kXTFMThrottleOperation, "setIoPriorityThrottle:", &XTFileManager::setIoPriorityThrottle },
    };
    fnd::Ref<XTFileManager> self = fnd::Ref<XTFileManager>::retain(this);
    for (const Entry& entry : entries)
        thread->addObjectSubscriber(
            self, fnd::Selector(entry.selector), XTHandlerFor(entry.handler), entry.task);
    XTWorker::addOtherSubscriptionsForThread(thread);
}

// Worker steps

namespace {

// Null when the payload carries no work order; the worker steps below then leave the request to
// XTWorker.
fnd::Ref<XTWorkOrder> workOrderOf(const fnd::Ref<XTMessage>& request)
{
    return request->payload()->objectForKey(fnd::Value(kXTJC_WorkOrderKey)).as<XTWorkOrder>();
}

} // namespace

void XTFileManager::beginWork(const fnd::Ref<XTMessage>& request)
{
    if (fnd::Ref<XTWorkOrder> workOrder = workOrderOf(request)) {
        struct Pair {
            std::string_view file;
            std::string_view path;
        };
        // Turns a source or destination given only as a path string into a file object. A file
        // already set wins, and a path that isn't a string is ignored.
        for (Pair keys : { Pair { kXTFM_SourceKey, kXTFM_SourcePathKey },
                 Pair { kXTFM_DestinationKey, kXTFM_DestinationPathKey } }) {
            fnd::Value path = workOrder->valueForKey(keys.path);
            if (workOrder->valueForKey(keys.file).isNil() && path.isString())
                workOrder->setValue(fnd::Value(XTFile::fileWithPath(path.stringValue())), keys.file);
        }
        // The order's result arrays are made before XTWorker starts the work, so that endBatch
        // finds them when it merges the first batch.
        giveArray(*workOrder, *workOrder, kXTFM_SuccessArrayKey);
        giveArray(*workOrder, *workOrder, kXTFM_FailureArrayKey);
    }
    XTWorker::beginWork(request);
}

// Takes the next operations off the front of the order's list, wraps each in a job and replies
// with the batch. It answers the request itself; XTWorker's version runs only when there is no
// work order.
void XTFileManager::createBatch(const fnd::Ref<XTMessage>& request)
{
    fnd::Ref<XTWorkOrder> workOrder = workOrderOf(request);
    if (!workOrder) {
        XTWorker::createBatch(request);
        return;
    }
    fnd::Ref<fnd::Array> jobs = fnd::Array::createMutable();
    fnd::Ref<fnd::Array> items = workOrder->items();
    // A batch size of 0 counts as 1; otherwise the loop would take nothing and the list would
    // never get shorter.
    uint32_t size = workOrder->batchSize() ? workOrder->batchSize() : 1;
    while (items && items->count() > 0 && jobs->count() < size) {
        fnd::Value item = items->objectAtIndex(0);
        // Removed before the type check, so an item that isn't a file operation is dropped and
        // doesn't count towards the size. With size 3 and five items, the second being foreign,
        // the batch holds items 1, 3 and 4, and item 5 stays.
        items->removeObjectAtIndex(0);
        fnd::Ref<XTFileOperation> operation = item.as<XTFileOperation>();
        if (!operation)
            continue;
        fnd::Ref<XTJob> job = workOrder->newJobWithTask(operation->operation());
        job->setItem(item);
        jobs->addObject(fnd::Value(job));
    }
    // A batch is made and sent even when the list has run out; its job array is then empty.
    fnd::Ref<XTWorkBatch> batch = workOrder->newBatch();
    batch->setJobs(jobs);
    // The batch collects its own results, and endBatch adds them to the order's arrays.
    giveArray(*batch, *workOrder, kXTFM_SuccessArrayKey);
    giveArray(*batch, *workOrder, kXTFM_FailureArrayKey);
    request->replyWithPayload(
        fnd::Dictionary::createMutable({ { fnd::Value(kXTJC_WorkBatchKey), fnd::Value(batch) } }));
}

void XTFileManager::endBatch(const fnd::Ref<XTMessage>& request)
{
    fnd::Ref<XTWorkOrder> workOrder = workOrderOf(request);
    fnd::Ref<XTWorkBatch> batch
        = request->payload()->objectForKey(fnd::Value(kXTJC_WorkBatchKey)).as<XTWorkBatch>();
    if (workOrder && batch) {
        fnd::Ref<fnd::Array> successes = arrayIn(*batch, kXTFM_SuccessArrayKey);
        fnd::Ref<fnd::Array> failures = arrayIn(*batch, kXTFM_FailureArrayKey);
        // Merged before the delegate is asked, so the order's totals already include this batch
        // when the delegate looks at them.
        if (fnd::Ref<fnd::Array> all = arrayIn(*workOrder, kXTFM_SuccessArrayKey); all && successes)
            all->addObjectsFromArray(*successes);
        if (fnd::Ref<fnd::Array> all = arrayIn(*workOrder, kXTFM_FailureArrayKey); all && failures)
            all->addObjectsFromArray(*failures);
        // Null both when no delegate is set and when the stored object doesn't implement the
        // delegate interface.
        auto* delegate = dynamic_cast<XTFileManagerDelegate*>(
            workOrder->valueForKey(kXTFM_DelegatetKey).object().get());
        if (delegate) {
            // Holds just this batch's arrays, not the totals. When results are skipped the
            // delegate is still called, with an empty dictionary.
            fnd::Ref<fnd::Dictionary> arrays = fnd::Dictionary::createMutable();
            if (successes)
                arrays->setObject(fnd::Value(successes), fnd::Value(kXTFM_SuccessArrayKey));
            if (failures)
                arrays->setObject(fnd::Value(failures), fnd::Value(kXTFM_FailureArrayKey));
            // A yes cancels the whole order. This happens before XTWorker::endBatch, so the base
            // step already sees the cancelled order.
            if (isYes(delegate->xtFileManagerPerBatchPostAction(arrays)))
                workOrder->cancel();
        }
    }
    XTWorker::endBatch(request);
}

// Unfinished operations sit in two places: jobs of the current batch not yet processed, and items
// not yet put in a batch. With ten operations, a batch size of 4 and three jobs unprocessed, 3 are
// marked through the batch and 6 through the item list.
void XTFileManager::cancelWork(const fnd::Ref<XTMessage>& request)
{
    if (fnd::Ref<XTWorkOrder> workOrder = workOrderOf(request)) {
        if (fnd::Ref<XTWorkBatch> batch = workOrder->batch()) {
            fnd::Ref<fnd::Array> failures = arrayIn(*batch, kXTFM_FailureArrayKey);
            fnd::Ref<fnd::Array> left = batch->unprocessedJobs();
            for (size_t i = 0; left && i < left->count(); ++i) {
                fnd::Ref<XTJob> job = left->objectAtIndex(i).as<XTJob>();
                fnd::Ref<XTFileOperation> operation = job ? job->item().as<XTFileOperation>() : nullptr;
                if (!operation)
                    continue;
                // Marked even when results are skipped, so whoever holds the operation can still
                // see that it was cancelled.
                operation->setCancelled(true);
                if (failures)
                    failures->addObject(fnd::Value(operation));
            }
        }
        // These operations never belonged to a batch, so they go straight into the order's
        // failures; the ones above went into the batch's array, which endBatch merges.
        fnd::Ref<fnd::Array> failures = arrayIn(*workOrder, kXTFM_FailureArrayKey);
        fnd::Ref<fnd::Array> items = workOrder->items();
        for (size_t i = 0; items && i < items->count(); ++i) {
            fnd::Ref<XTFileOperation> operation = items->objectAtIndex(i).as<XTFileOperation>();
            if (!operation)
                continue;
            operation->setCancelled(true);
            if (failures)
                failures->addObject(fnd::Value(operation));
        }
    }
    // Called last, so the operations are marked and listed before XTWorker carries on with the
    // cancellation.
    XTWorker::cancelWork(request);
}
