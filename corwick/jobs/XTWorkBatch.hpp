#pragma once
// XTWorkBatch: the jobs of one batch of a work order, handed out one by one
// (nextJob), with the beginBatch and endBatch requests and the beginBatch
// answer. A job's index in the jobs array is its index in the batch.
// Ownership: retains its actions, result, jobs, enumerator and work order;
// owns its metadata. The work order holds its batch in progress.
// Threads: confined, as XTJob.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Array.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Enumerator.hpp"

#include <cstdint>
#include <string_view>

class XTJob;
class XTWorkOrder;

class XTWorkBatch : public XTObject {
    FND_CLASS(XTWorkBatch, XTObject)
    static fnd::Ref<XTWorkBatch> create();
    /// initWithWorkOrder:.
    static fnd::Ref<XTWorkBatch> createWithWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);

    /// Keeps the array and makes an enumerator over it (the handed-out count stays).
    void setJobs(const fnd::Ref<fnd::Array>& jobs);
    const fnd::Ref<fnd::Array>& jobs() const noexcept { return jobs_; }
    uint32_t jobCount() const noexcept { return jobs_ ? static_cast<uint32_t>(jobs_->count()) : 0; }
    /// Counts one more handed out and answers the next job; null when all were taken.
    fnd::Ref<XTJob> nextJob();
    /// The handed-out count while it is below the job count, else -1.
    int32_t nextJobIndex() const noexcept;
    /// The job's index; -1 when it is not in the batch.
    int64_t indexOfJob(const XTJob* job) const;
    /// Null outside the batch.
    fnd::Ref<XTJob> jobForIndex(uint64_t index) const;
    /// Takes every remaining job and answers them.
    fnd::Ref<fnd::Array> unprocessedJobs();

    /// New copies of the stored requests; null when none is stored.
    fnd::Ref<XTMessage> beginBatchAction() const;
    fnd::Ref<XTMessage> endBatchAction() const;
    void setBeginBatchAction(const fnd::Ref<XTMessage>& action) { beginBatchAction_ = action; }
    void setEndBatchAction(const fnd::Ref<XTMessage>& action) { endBatchAction_ = action; }
    bool hasEndBatchAction() const noexcept { return static_cast<bool>(endBatchAction_); }

    const fnd::Ref<XTError>& beginResult() const noexcept { return beginResult_; }
    void setBeginResult(const fnd::Ref<XTError>& result) { beginResult_ = result; }
    const fnd::Ref<XTWorkOrder>& workOrder() const noexcept { return workOrder_; }
    void setWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    const fnd::Ref<fnd::Dictionary>& metadata() const noexcept { return metadata_; }

    /// Both reach the metadata.
    fnd::Value valueForKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;

protected:
    XTWorkBatch();
    ~XTWorkBatch() override;

private:
    fnd::Ref<XTMessage> beginBatchAction_;
    fnd::Ref<XTError> beginResult_;
    fnd::Ref<XTMessage> endBatchAction_;
    int32_t handedOut_ = 0;
    fnd::Ref<fnd::Enumerator> jobEnumerator_;
    fnd::Ref<fnd::Array> jobs_;
    fnd::Ref<XTWorkOrder> workOrder_;
    fnd::Ref<fnd::Dictionary> metadata_;
};
