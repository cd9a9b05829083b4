/*
 * Carries one item through the worker protocol and gives keyed access to it. The item has a member
 * of its own while other keys share the metadata dictionary, so both key methods must test for the
 * item key first. Reading the action builds a new message each time, which description() does too.
 */
#include "corwick/jobs/XTJob.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

FND_DEFINE_CLASS(XTJob)

XTJob::XTJob() : metadata_(fnd::Dictionary::createMutable()) { }

XTJob::~XTJob() = default;

fnd::Ref<XTJob> XTJob::create() { return fnd::Ref<XTJob>::adopt(new XTJob()); }

fnd::Ref<XTJob> XTJob::createWithWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder)
{
    auto job = create();
    job->workOrder_ = workOrder;
    return job;
}

void XTJob::setWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder) { workOrder_ = workOrder; }

fnd::Ref<XTMessage> XTJob::action() const { return XTMessage::messageWithMessage(action_.get()); }

fnd::Value XTJob::valueForKey(std::string_view key) const
{
    if (key == xtjc::kItemKey)
        return item_;
    return metadata_->objectForKey(fnd::Value(key));
}

void XTJob::setValue(const fnd::Value& value, std::string_view key)
{
    if (key == xtjc::kItemKey) {
        item_ = value;
        return;
    }
    // Nil removes the entry; for the item key above, nil is simply stored.
    if (value.isNil())
        metadata_->removeObjectForKey(fnd::Value(key));
    else
        metadata_->setObject(value, fnd::Value(key));
}

fnd::String XTJob::description() const
{
    return fnd::format("XTJob, action: %@ work order: %@", fnd::Value(action()), fnd::Value(workOrder_));
}
