#pragma once
// XTWorkOrder: the working work order. Beside the descriptive record it holds
// the worker, the items (one job each, handed out in batches), the task
// numbers of the worker protocol, the batch in progress, the completion
// result and the notification settings. run() submits it to the job
// controller, which then drives it through the protocol; its state changes
// are announced (9/4058) once each.
// Ownership: the work order retains its worker, items, batch, result,
// threads, targets and messages. When freed with shutdownWorker YES it sends
// its worker shutdown first.
// Threads: confined: built on the client's thread; after submission only the
// controller's thread changes its protocol fields, state and counters (other
// threads use its proxy).

#include "corwick/jobs/XTWorkOrderBasic.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "fnd/Enumerator.hpp"
#include "fnd/Selector.hpp"

#include <cstdint>
#include <mutex>

class XTJob;
class XTThread;
class XTWorkBatch;
class XTWorker;
class XTSequentialWorkOrderManager;

class XTWorkOrder : public XTWorkOrderBasic {
    FND_CLASS(XTWorkOrder, XTWorkOrderBasic)
    /// init: not manual, the defaults of every protocol field.
    static fnd::Ref<XTWorkOrder> create();
    /// initWithWorker: null unless the object is an XTWorker.
    static fnd::Ref<XTWorkOrder> createWithWorker(const fnd::Ref<fnd::Object>& worker);

    // The shared results (compared by identity).
    static XTError* completedResult() { return xtjc::completedResult(); }
    static XTError* canceledResult() { return xtjc::canceledResult(); }
    static XTError* completedWithErrorsResult() { return xtjc::completedWithErrorsResult(); }
    static XTError* didNotCompleteResult() { return xtjc::didNotCompleteResult(); }
    /// 9/4050 with "XTWorkIDsKey" = the ids, from the general thread through the hub.
    static void cancelWorkOrders(const fnd::Ref<fnd::Array>& ids);

    /// Submits the work order (9/4053) and answers its proxy.
    fnd::Ref<XTWorkOrderProxy> run();
    /// 9/4050, 9/4051, 9/4052 from the general thread to the controller's thread.
    void cancel();
    void pause();
    void resume();
    /// NO in states 4, 5, 8, 9 and 10.
    bool okToProceed() const noexcept;
    /// Stores the state and announces it (9/4058 through the hub).
    void setState(int32_t state) override;

    // Protocol messages: new object messages aimed at the worker.
    fnd::Ref<XTMessage> beginWorkAction() const;
    fnd::Ref<XTMessage> createBatchAction() const;
    fnd::Ref<XTMessage> endWorkAction() const;
    fnd::Ref<XTMessage> suspendedAction() const;
    fnd::Ref<XTMessage> resumedAction() const;
    fnd::Ref<XTMessage> canceledAction() const;
    fnd::Ref<XTMessage> shouldCancelAction() const;
    fnd::Ref<XTMessage> hadErrorAction() const;
    /// Priority 1 (the controller sends it at defaultPriority).
    fnd::Ref<XTMessage> progressAction() const;

    // Task numbers.
    uint32_t performJobTask() const noexcept { return p_.performJobTask; }
    void setPerformJobTask(uint32_t t) noexcept { p_.performJobTask = t; }
    void setBeginBatchTask(uint32_t t) noexcept { p_.beginBatchTask = t; }
    void setEndBatchTask(uint32_t t) noexcept { p_.endBatchTask = t; }
    void setBeginWorkTask(uint32_t t) noexcept { p_.beginWorkTask = t; }
    void setCreateBatchTask(uint32_t t) noexcept { p_.createBatchTask = t; }
    void setEndWorkTask(uint32_t t) noexcept { p_.endWorkTask = t; }
    void setSuspendWorkTask(uint32_t t) noexcept { p_.suspendWorkTask = t; }
    void setResumeWorkTask(uint32_t t) noexcept { p_.resumeWorkTask = t; }
    void setProgressTask(uint32_t t) noexcept { p_.progressTask = t; }
    void setHadErrorTask(uint32_t t) noexcept { p_.hadErrorTask = t; }
    void setShouldCancelTask(uint32_t t) noexcept { p_.shouldCancelTask = t; }
    void setCancelWorkTask(uint32_t t) noexcept { p_.cancelWorkTask = t; }

    /// A new batch whose begin and end actions go to the worker.
    fnd::Ref<XTWorkBatch> newBatch();
    /// A new job whose action is a performJob message (performJobTask).
    fnd::Ref<XTJob> newJob();
    fnd::Ref<XTJob> newJobWithTask(uint32_t task);

    // Items.
    /// Retains the array; a non-empty one sets totalJobs to its count.
    void setItems(const fnd::Ref<fnd::Array>& items);
    const fnd::Ref<fnd::Array>& items() const noexcept { return p_.items; }
    void setItemEnumerator(const fnd::Ref<fnd::Enumerator>& e) { p_.itemEnumerator = e; }
    const fnd::Ref<fnd::Enumerator>& itemEnumerator() const noexcept { return p_.itemEnumerator; }
    /// Removes the first equal element (an immutable list becomes a mutable
    /// copy); YES when found. A withdrawn item is not performed later.
    bool removeItem(const fnd::Value& item);
    /// YES while an equal element is among the items.
    bool containsItem(const fnd::Value& item) const;
    /// An enumerator over the items as they are now (a copy).
    fnd::Ref<fnd::Enumerator> newItemsEnumerator() const;

    /// "kXTW_ItemEnumerator" and "kXTW_Items" reach the enumerator and the items.
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;

    // Counters.
    void incrementCompletedJobs(uint32_t n) noexcept { setCompletedJobs(completedJobs() + n); }
    void incrementJobsInFlight() noexcept { ++p_.jobsInFlight; }
    void decrementJobsInFlight() noexcept
    {
        if (p_.jobsInFlight > 0)
            --p_.jobsInFlight;
    }
    uint32_t jobsInFlight() const noexcept { return p_.jobsInFlight; }

    /// Keeps a new reply made from the message (null clears).
    void setWorkOrderInitialRequestReply(const fnd::Ref<XTMessage>& message);
    /// Stores the given reply itself (the controller's own step).
    void setStoredInitialRequestReply(const fnd::Ref<XTMessage>& reply) { p_.initialRequestReply = reply; }
    const fnd::Ref<XTMessage>& workOrderInitialRequestReply() const noexcept { return p_.initialRequestReply; }

    // The remaining record fields.
    const fnd::Ref<XTWorker>& worker() const noexcept { return p_.worker; }
    void setWorker(const fnd::Ref<XTWorker>& worker);
    uint32_t concurrentJobs() const noexcept { return p_.concurrentJobs; }
    void setConcurrentJobs(uint32_t n) noexcept { p_.concurrentJobs = n; }
    uint32_t batchSize() const noexcept { return p_.batchSize; }
    void setBatchSize(uint32_t n) noexcept { p_.batchSize = n; }
    const fnd::Ref<XTWorkBatch>& batch() const noexcept { return p_.batch; }
    void setBatch(const fnd::Ref<XTWorkBatch>& batch);
    int32_t stage() const noexcept { return p_.stage; }
    void setStage(int32_t stage) noexcept { p_.stage = stage; }
    /// Null before the work order ends.
    XTError* result() const noexcept { return p_.result.get(); }
    void setResult(XTError* result) { p_.result = fnd::Ref<XTError>::retain(result); }
    int32_t lastWorkingState() const noexcept { return p_.lastWorkingState; }
    void setLastWorkingState(int32_t s) noexcept { p_.lastWorkingState = s; }
    int32_t defaultPriority() const noexcept { return p_.defaultPriority; }
    void setDefaultPriority(int32_t p) noexcept { p_.defaultPriority = p; }
    bool shutdownWorker() const noexcept { return p_.shutdownWorker; }
    void setShutdownWorker(bool on) noexcept { p_.shutdownWorker = on; }
    const fnd::Ref<XTThread>& replyThread() const noexcept { return p_.replyThread; }
    void setReplyThread(const fnd::Ref<XTThread>& thread);
    const fnd::Ref<fnd::Object>& replyTarget() const noexcept { return p_.replyTarget; }
    void setReplyTarget(const fnd::Ref<fnd::Object>& target) { p_.replyTarget = target; }
    fnd::Selector replySelector() const noexcept { return p_.replySelector; }
    void setReplySelector(fnd::Selector selector) noexcept { p_.replySelector = selector; }
    const fnd::Ref<fnd::Object>& toBeReturned() const noexcept { return p_.toBeReturned; }
    void setToBeReturned(const fnd::Ref<fnd::Object>& object) { p_.toBeReturned = object; }
    const fnd::Ref<XTThread>& resultNotificationThread() const noexcept { return p_.resultNotificationThread; }
    void setResultNotificationThread(const fnd::Ref<XTThread>& thread);
    const fnd::Ref<fnd::Object>& resultNotificationTarget() const noexcept { return p_.resultNotificationTarget; }
    void setResultNotificationTarget(const fnd::Ref<fnd::Object>& t) { p_.resultNotificationTarget = t; }
    uint32_t resultNotificationTask() const noexcept { return p_.resultNotificationTask; }
    void setResultNotificationTask(uint32_t t) noexcept { p_.resultNotificationTask = t; }
    uint32_t resultNotificationFrequency() const noexcept { return p_.resultNotificationFrequency; }
    void setResultNotificationFrequency(uint32_t f) noexcept { p_.resultNotificationFrequency = f; }
    const fnd::Ref<XTThread>& errorNotificationThread() const noexcept { return p_.errorNotificationThread; }
    void setErrorNotificationThread(const fnd::Ref<XTThread>& thread);
    const fnd::Ref<fnd::Object>& errorNotificationTarget() const noexcept { return p_.errorNotificationTarget; }
    void setErrorNotificationTarget(const fnd::Ref<fnd::Object>& t) { p_.errorNotificationTarget = t; }
    uint32_t errorNotificationTask() const noexcept { return p_.errorNotificationTask; }
    void setErrorNotificationTask(uint32_t t) noexcept { p_.errorNotificationTask = t; }
    /// 0 after every job, 1 after every batch, other values never.
    uint32_t errorNotificationFrequency() const noexcept { return p_.errorNotificationFrequency; }
    void setErrorNotificationFrequency(uint32_t f) noexcept { p_.errorNotificationFrequency = f; }

    /// Does nothing.
    void dumpData() { }
    /// No operation of the system sets a sequential manager, so this answers NO.
    bool addSequentialWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder, uint32_t position);

protected:
    XTWorkOrder();
    ~XTWorkOrder() override;

private:
    fnd::Ref<XTMessage> actionWithTask(uint32_t task) const;

    // The record, in its declared order.
    struct Private {
        fnd::Ref<XTWorker> worker;
        uint32_t concurrentJobs = 1;
        bool shutdownWorker = true;
        fnd::Ref<fnd::Object> replyTarget;
        fnd::Selector replySelector;
        fnd::Ref<XTThread> replyThread;
        fnd::Ref<fnd::Object> toBeReturned;
        fnd::Ref<XTThread> resultNotificationThread;
        fnd::Ref<fnd::Object> resultNotificationTarget;
        uint32_t resultNotificationTask = kXTWTaskNotification;
        uint32_t resultNotificationFrequency = 2;
        fnd::Ref<XTThread> errorNotificationThread;
        fnd::Ref<fnd::Object> errorNotificationTarget;
        uint32_t errorNotificationTask = kXTWTaskNotification;
        uint32_t errorNotificationFrequency = 2;
        int32_t lastWorkingState = XTWOStateInitial;
        uint32_t jobsInFlight = 0;
        int32_t stage = XTWOStageBeginWork;
        fnd::Ref<XTError> result;
        fnd::Ref<XTWorkBatch> batch;
        uint32_t batchSize = 10;
        fnd::Ref<fnd::Enumerator> itemEnumerator;
        fnd::Ref<fnd::Array> items;
        fnd::Ref<XTMessage> initialRequestReply;
        uint32_t performJobTask = kXTWTaskPerformJob;
        uint32_t beginBatchTask = kXTWTaskBeginBatch;
        uint32_t endBatchTask = kXTWTaskEndBatch;
        uint32_t beginWorkTask = kXTWTaskBeginWork;
        uint32_t createBatchTask = kXTWTaskCreateBatch;
        uint32_t endWorkTask = kXTWTaskEndWork;
        uint32_t suspendWorkTask = kXTWTaskSuspendWork;
        uint32_t resumeWorkTask = kXTWTaskResumeWork;
        uint32_t progressTask = kXTWTaskProgress;
        uint32_t hadErrorTask = kXTWTaskHadError;
        uint32_t shouldCancelTask = kXTWTaskShouldCancel;
        uint32_t cancelWorkTask = kXTWTaskCancelWork;
        int32_t defaultPriority = 3;
        fnd::Ref<XTSequentialWorkOrderManager> sequentialManager;
    };
    Private p_;
    mutable std::mutex itemsMutex_; // p_.items: removals on the controller's thread, batches on the worker's
};
