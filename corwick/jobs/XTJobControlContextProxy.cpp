/*
 * Turns calls on a context handle into JobControl messages that name the context by its id,
 * without touching the context itself. Pause, resume and cancel share a message form that takes a
 * list of ids, here a list of one, while the limit and item requests carry a single id. The
 * requests return nothing, so a caller learns no outcome from the call.
 */
#include "corwick/jobs/XTJobControlContextProxy.hpp"

#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Number.hpp"

FND_DEFINE_CLASS(XTJobControlContextProxy)

using namespace xtjc::detail;

fnd::Ref<XTJobControlContextProxy> XTJobControlContextProxy::createWithId(
    uint32_t id, const fnd::String& name, const fnd::String& description)
{
    return fnd::Ref<XTJobControlContextProxy>::adopt(new XTJobControlContextProxy(id, name, description));
}

fnd::Ref<fnd::Object> XTJobControlContextProxy::idNumber() const { return fnd::Number::numberWithUnsignedInt(id_); }

void XTJobControlContextProxy::pause() const
{
    sendGeneralToController(makeMessage(kXTJCTaskPauseContexts, { { kXTJC_ContextIDsKey, idArray(id_) } }));
}

void XTJobControlContextProxy::resume() const
{
    sendGeneralToController(makeMessage(kXTJCTaskResumeContexts, { { kXTJC_ContextIDsKey, idArray(id_) } }));
}

void XTJobControlContextProxy::cancel() const
{
    sendGeneralToController(makeMessage(kXTJCTaskCancelContexts, { { kXTJC_ContextIDsKey, idArray(id_) } }));
}

void XTJobControlContextProxy::setConcurrency(int64_t limit) const
{
    sendGeneralToController(makeMessage(kXTJCTaskSetContextConcurrency,
        { { xtjc::kNewConcurrencyKey, fnd::Value(limit) }, { kXTJC_ContextIDKey, fnd::Value(id_) } }));
}

void XTJobControlContextProxy::removeItems(const fnd::Ref<fnd::Array>& items) const
{
    // A null array sends no message at all; an empty one is still sent.
    if (!items)
        return;
    sendGeneralToController(makeMessage(kXTJCTaskRemoveItemsFromContext,
        { { xtjc::kItemsKey, fnd::Value(items) }, { kXTJC_ContextIDKey, fnd::Value(id_) } }));
}
