// XTFileManager: the request handlers. Each reads its operation and defaults
// (from the job and its work order, or from the payload), does the file work
// (XTFileManagerWork.cpp) and ends through the error handling or the success
// close, which answers the request.

#include "corwick/files/XTFileManager.hpp"

#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkBatch.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "corwick/threads/XTThread.hpp"
#include "fnd/Error.hpp"

#include <cerrno>

namespace {

/// The disk input/output policy of the throttled level.
constexpr int32_t kThrottledDiskPolicy = 3;

// A null holder gives an empty value, so callers may pass a missing work order and get empty
// defaults instead of a crash.
fnd::Value valueIn(const fnd::Object* holder, std::string_view key)
{
    return holder ? holder->valueForKey(key) : fnd::Value();
}

// A missing entry and one that is not a number both come out as 0, so a caller cannot tell them
// from an explicit 0.
uint32_t unsignedIn(const fnd::Object* holder, std::string_view key)
{
    fnd::Value value = valueIn(holder, key);
    return value.isNumber() ? static_cast<uint32_t>(value.unsignedIntegerValue()) : 0;
}

// The arrays belong to the current batch, not to the work order itself. Outside a work order,
// between batches or with no array under the key, nothing is recorded.
void addTo(XTWorkOrder* workOrder, std::string_view key, const fnd::Ref<XTFileOperation>& operation)
{
    if (!workOrder || !workOrder->batch())
        return;
    if (fnd::Ref<fnd::Array> array = workOrder->batch()->valueForKey(key).as<fnd::Array>())
        array->addObject(fnd::Value(operation));
}

} // namespace

// A job in the payload decides where everything comes from: with one, the operation is the job's
// item and the defaults are the work order's; without one, both come from the payload. The two
// sources are never mixed, so a default put beside a job in the payload is ignored.
XTFileManager::Request XTFileManager::requestOf(const fnd::Ref<XTMessage>& message) const
{
    Request request;
    fnd::Ref<fnd::Dictionary> payload = message->payload();
    fnd::Ref<XTJob> job = payload->objectForKey(fnd::Value(kXTJC_JobKey)).as<XTJob>();
    const fnd::Object* holder = payload.get();
    if (job) {
        request.operation = job->item().as<XTFileOperation>();
        request.workOrder = job->workOrder();
        // The raw pointer stays valid because request.workOrder holds a reference for as long as
        // the request lives.
        holder = request.workOrder.get();
    } else {
        request.operation = payload->objectForKey(fnd::Value(kXTFM_OperationKey)).as<XTFileOperation>();
    }
    Defaults& defaults = request.defaults;
    defaults.source = valueIn(holder, kXTFM_SourceKey).as<XTFile>();
    defaults.destination = valueIn(holder, kXTFM_DestinationKey).as<XTFile>();
    defaults.filePermissions = unsignedIn(holder, kXTFM_FilePermissionsKey);
    defaults.dirPermissions = unsignedIn(holder, kXTFM_DirPermissionsKey);
    defaults.delegate = valueIn(holder, kXTFM_DelegatetKey).object();
    // Outside a work order the payload names the dictionary to write and the
    // delete options; in one the operation's context is the dictionary.
    if (!job) {
        defaults.dictionary = payload->objectForKey(fnd::Value(kXTFM_DictionaryKey));
        defaults.deleteOptions = unsignedIn(payload.get(), kXTFM_OptionsKey);
    }
    // The result is attached before any work is done, so that the success reply and the error
    // reply both carry the operation.
    request.reply = message->newReply();
    if (request.reply && request.operation)
        request.reply->setValue(fnd::Value(request.operation), kXTFM_ResultKey);
    return request;
}

void XTFileManager::askPerJobPostAction(const fnd::Ref<XTFileOperation>& operation,
    XTWorkOrder* workOrder, const fnd::Ref<fnd::Object>& delegate)
{
    // The cast gives null for a missing delegate and for an object that does not adopt the
    // protocol; both count as no answer. The work order is tested last, so the delegate is still
    // told about operations outside a work order, where its answer has no effect.
    auto* answering = dynamic_cast<XTFileManagerDelegate*>(delegate.get());
    if (answering && operation && isYes(answering->xtFileManagerPerJobPostAction(operation))
        && workOrder)
        workOrder->cancel();
}

bool XTFileManager::handlePerformJobError(int64_t code, const fnd::String& domain,
    const fnd::Ref<XTFileOperation>& operation, XTWorkOrder* workOrder,
    const fnd::Ref<XTMessage>& reply, const fnd::Ref<fnd::Object>& delegate,
    const fnd::Ref<fnd::Dictionary>& userInfo)
{
    if (code == 0)
        return false;
    fnd::Ref<fnd::Dictionary> info = fnd::Dictionary::createMutable();
    if (userInfo)
        info->addEntriesFromDictionary(*userInfo);
    // The error holds a copy because the operation is about to hold the error: storing the
    // operation itself would make the two refer to each other. The copy is taken before setError,
    // so it does not carry the new error. Being set after the caller's entries, it replaces one of
    // theirs under the same key.
    if (operation)
        info->setObject(fnd::Value(operation->copyOperation()), fnd::Value(fnd::NSFilePathErrorKey));
    fnd::Ref<XTError> error = XTError::errorWithDomain(domain, code, info);
    if (operation)
        operation->setError(error);
    // One failed operation is enough to mark the whole work order, while the operation itself is
    // listed in its batch only.
    if (workOrder) {
        workOrder->setResult(XTWorkOrder::completedWithErrorsResult());
        addTo(workOrder, kXTFM_FailureArrayKey, operation);
    }
    if (operation && (operation->options() & kXTFMNotifyFailureOption))
        sendNotice(kXTFMOperationFailedNotice, nullptr, error);
    // The reply goes out before the delegate is asked, the reverse of the success close in finish.
    if (reply)
        reply->sendReplyWithError(error);
    askPerJobPostAction(operation, workOrder, delegate);
    return true;
}

// Each handler that reads a Request ends here exactly once. A failure is answered entirely by
// handlePerformJobError, and the early return keeps a second reply from being sent. On success a
// cancel by the delegate is made before the reply goes out.
void XTFileManager::finish(Request& request, const Failure& failure, bool listed)
{
    if (failure) {
        handlePerformJobError(failure.code, failure.domain, request.operation,
            request.workOrder.get(), request.reply, request.defaults.delegate, failure.userInfo);
        return;
    }
    if (listed)
        addTo(request.workOrder.get(), kXTFM_SuccessArrayKey, request.operation);
    askPerJobPostAction(request.operation, request.workOrder.get(), request.defaults.delegate);
    if (request.reply)
        request.reply->sendReply();
}

void XTFileManager::sendNotice(
    uint32_t task, const fnd::Ref<fnd::Dictionary>& payload, const fnd::Ref<XTError>& error) const
{
    fnd::Ref<XTMessage> notice = XTMessage::createWithCategory(kXTFMCategory, task);
    if (payload)
        notice->setPayload(payload);
    if (error)
        notice->setError(error);
    // Without a general thread the notice is dropped silently; the request's own outcome does not
    // depend on it.
    if (fnd::Ref<XTThread> general = XTThread::generalThread())
        general->sendMessage(notice);
}

namespace {

// EINVAL is not 0, so this counts as a failure and takes the error path, which skips the steps
// that need an operation.
XTFileManager::Failure missingOperation()
{
    return { EINVAL, fnd::String(fnd::NSOSStatusErrorDomain), nullptr };
}

} // namespace

void XTFileManager::performCopyMove(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    finish(request, request.operation ? copyMoveItem(*request.operation, request.defaults) : missingOperation(), true);
}

void XTFileManager::performDelete(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    if (!request.operation)
        return finish(request, missingOperation(), true);
    Failure failed;
    // The list is also empty for a plain delete or an empty folder, and then only the single
    // delete below runs. A failure found here skips both the entries and the folder.
    std::vector<fnd::Ref<XTFileOperation>> contents
        = contentDeleteOperations(*request.operation, request.defaults, failed);
    if (!failed && !contents.empty()) {
        // The entries go first, each on its own; the folder only when every
        // one of them went.
        Defaults entryDefaults;
        // Only the delegate is handed on. The request's source, destination and delete options
        // concern the folder and must not be applied to its entries.
        entryDefaults.delegate = request.defaults.delegate;
        fnd::Ref<fnd::Array> failures = fnd::Array::createMutable();
        for (const fnd::Ref<XTFileOperation>& entry : contents) {
            if (Failure entryFailed = deleteItem(*entry, entryDefaults)) {
                // The null work order, reply and delegate keep this to the entry's own error and,
                // if its options ask for one, a notice. The request is still answered once, for
                // the folder, by finish.
                handlePerformJobError(entryFailed.code, entryFailed.domain, entry, nullptr, nullptr,
                    nullptr, entryFailed.userInfo);
                failures->addObject(fnd::Value(entry));
            }
        }
        // With three entries of which the second fails, the first and third are still deleted,
        // "failures" holds one operation, and the folder stays with code 6.
        if (failures->count() > 0)
            failed = Failure { kXTFMErrorContentsNotDeleted, fnd::String(XTFMErrorDomain),
                fnd::Dictionary::create({ { fnd::Value("failures"), fnd::Value(failures) } }) };
    }
    if (!failed)
        failed = deleteItem(*request.operation, request.defaults);
    finish(request, failed, true);
}

void XTFileManager::performCreateDirectory(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    // Passing false keeps a created directory out of the success array; a failure is still added
    // to the failure array.
    finish(request, request.operation ? createDirectoryItem(*request.operation, request.defaults) : missingOperation(), false);
}

void XTFileManager::performWritePList(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    finish(request, request.operation ? writePListItem(*request.operation, request.defaults) : missingOperation(), true);
}

void XTFileManager::performReadPList(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    finish(request, request.operation ? readPListItem(*request.operation, request.defaults) : missingOperation(), true);
}

void XTFileManager::performSyncPoint(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    // A default Failure has code 0, so this takes the success close even without an operation. As
    // requests run one at a time on the manager's thread, the reply cannot fall in the middle of
    // another request's file work.
    finish(request, Failure {}, false);
}

void XTFileManager::performBlockUnblockFilePath(const fnd::Ref<XTMessage>& message)
{
    Request request = requestOf(message);
    if (!request.operation)
        return finish(request, missingOperation(), false);
    bool changed = false;
    Failure failed = blockUnblockItem(*request.operation, request.defaults, changed);
    // A request that changed nothing still gets a success reply, but no notice is sent and it is
    // not listed as a success.
    if (!failed && changed) {
        uint32_t task = request.operation->operation() == kXTFMBlockPathOperation
            ? kXTFMPathBlockedNotice
            : kXTFMPathUnblockedNotice;
        sendNotice(task,
            fnd::Dictionary::create({ { fnd::Value(kXTFM_FilePathKey),
                fnd::Value(*request.operation->sourcePath()) } }),
            nullptr);
    }
    finish(request, failed, changed);
}

void XTFileManager::setIoPriorityThrottle(const fnd::Ref<XTMessage>& message)
{
    // The setting applies to whichever thread runs this handler, so it has to arrive as a message
    // on the manager's thread. The request needs no operation and is answered directly, without
    // finish, even when there is no current thread object.
    if (fnd::Ref<XTThread> current = XTThread::currentThread())
        current->setDiskPriority(kThrottledDiskPolicy);
    message->reply();
}
