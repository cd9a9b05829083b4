/*
 * Turns calls on a bare id into messages for the job controller. Cancel, pause and resume go out
 * through the general thread with the id in a list; the other two requests leave from the calling
 * thread with the id as a single value. None of them returns a result, so a caller does not learn
 * here whether the work order still exists.
 */
#include "corwick/jobs/XTWorkOrderProxy.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/XTWorkOrderBasic.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Number.hpp"

FND_DEFINE_CLASS(XTWorkOrderProxy)

using namespace xtjc::detail;

fnd::Ref<XTWorkOrderProxy> XTWorkOrderProxy::createWithWorkOrder(const XTWorkOrderBasic& workOrder)
{
    return createWithId(workOrder.id());
}

fnd::Ref<XTWorkOrderProxy> XTWorkOrderProxy::createWithId(uint32_t id)
{
    return fnd::Ref<XTWorkOrderProxy>::adopt(new XTWorkOrderProxy(id));
}

fnd::Ref<fnd::Object> XTWorkOrderProxy::idNumber() const { return fnd::Number::numberWithUnsignedInt(id_); }

void XTWorkOrderProxy::cancel() const
{
    sendGeneralToController(makeMessage(kXTJCTaskCancelWorkOrders, { { kXTJC_WorkIDsKey, idArray(id_) } }));
}

void XTWorkOrderProxy::pause() const
{
    sendGeneralToController(makeMessage(kXTJCTaskSuspendWorkOrders, { { kXTJC_WorkIDsKey, idArray(id_) } }));
}

void XTWorkOrderProxy::resume() const
{
    sendGeneralToController(makeMessage(kXTJCTaskResumeWorkOrders, { { kXTJC_WorkIDsKey, idArray(id_) } }));
}

void XTWorkOrderProxy::doneWithContextWork() const
{
    sendCallerToController(makeMessage(kXTJCTaskDoneWithContextWork, { { kXTJC_WorkOrderIdKey, fnd::Value(id_) } }));
}

void XTWorkOrderProxy::removeItems(const fnd::Ref<fnd::Array>& items) const
{
    // A null list sends nothing, while an empty one is still sent.
    if (!items)
        return;
    sendCallerToController(makeMessage(kXTJCTaskRemoveItemsFromWorkOrder,
        { { xtjc::kItemsKey, fnd::Value(items) }, { kXTJC_WorkOrderIdKey, fnd::Value(id_) } }));
}

fnd::String XTWorkOrderProxy::description() const { return fnd::format("<XTWorkOrderProxy: %u>", id_); }
