/*
 * Hands out the jobs of one batch through an enumerator and counts the calls. setJobs must come
 * first, since nextJob answers null without an enumerator. indexOfJob and jobForIndex translate
 * between a job and its place without moving the enumerator. The begin and end requests and free
 * key/value metadata travel with the batch.
 */
#include "corwick/jobs/XTWorkBatch.hpp"

#include "corwick/jobs/XTJob.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTWorkBatch)

XTWorkBatch::XTWorkBatch() : metadata_(fnd::Dictionary::createMutable()) { }

XTWorkBatch::~XTWorkBatch() = default;

fnd::Ref<XTWorkBatch> XTWorkBatch::create() { return fnd::Ref<XTWorkBatch>::adopt(new XTWorkBatch()); }

fnd::Ref<XTWorkBatch> XTWorkBatch::createWithWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    auto batch = create();
    batch->workOrder_ = workOrder;
    return batch;
}

void XTWorkBatch::setWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder) { workOrder_ = workOrder; }

void XTWorkBatch::setJobs(const fnd::Ref<fnd::Array>& jobs)
{
    // Setting the same array again must not make a new enumerator, which would hand out the jobs
    // from the start again.
    if (jobs == jobs_)
        return;
    jobs_ = jobs;
    jobEnumerator_ = jobs ? jobs->objectEnumerator() : nullptr;
}

fnd::Ref<XTJob> XTWorkBatch::nextJob()
{
    // Counts before looking, so a call that answers null counts too. With three jobs, nextJobIndex
    // answers 1 after the first call and -1 after the third.
    ++handedOut_;
    if (!jobEnumerator_)
        return nullptr;
    return jobEnumerator_->nextObject().as<XTJob>();
}

int32_t XTWorkBatch::nextJobIndex() const noexcept
{
    if (handedOut_ < 0)
        return handedOut_;
    return static_cast<uint32_t>(handedOut_) < jobCount() ? handedOut_ : -1;
}

int64_t XTWorkBatch::indexOfJob(const XTJob* job) const
{
    if (!jobs_ || !job)
        return -1;
    // Compares by identity, so an equal but different job is not found.
    const size_t index = jobs_->indexOfObjectIdenticalTo(fnd::Value::retain(job));
    return index == fnd::kNotFound ? -1 : static_cast<int64_t>(index);
}

fnd::Ref<XTJob> XTWorkBatch::jobForIndex(uint64_t index) const
{
    if (!jobs_ || index >= jobs_->count())
        return nullptr;
    return jobs_->objectAtIndex(index).as<XTJob>();
}

fnd::Ref<fnd::Array> XTWorkBatch::unprocessedJobs()
{
    auto remaining = fnd::Array::createMutable();
    // Moves the batch's own enumerator to its end, so nextJob answers null afterwards.
    while (auto job = nextJob())
        remaining->addObject(fnd::Value(job));
    return remaining;
}

fnd::Ref<XTMessage> XTWorkBatch::beginBatchAction() const
{
    return XTMessage::messageWithMessage(beginBatchAction_.get());
}

fnd::Ref<XTMessage> XTWorkBatch::endBatchAction() const { return XTMessage::messageWithMessage(endBatchAction_.get()); }

fnd::Value XTWorkBatch::valueForKey(std::string_view key) const { return metadata_->objectForKey(fnd::Value(key)); }

void XTWorkBatch::setValue(const fnd::Value& value, std::string_view key)
{
    if (value.isNil())
        metadata_->removeObjectForKey(fnd::Value(key));
    else
        metadata_->setObject(value, fnd::Value(key));
}
