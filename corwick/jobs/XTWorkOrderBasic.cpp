/*
 * Keeps the data that describes a piece of work and reports an owner's changes of it to the job
 * controller. A new record draws its id and then makes a proxy for that id. A display copy starts
 * as such a new record, then takes over the source's identity and visible fields, and does the
 * same for its parents. The post functions for state, progress and description store the new value
 * before they send a message that refers to the record.
 */
#include "corwick/jobs/XTWorkOrderBasic.hpp"

#include "corwick/base/XTID.hpp"
#include "corwick/jobs/XTJobControlContextProxy.hpp"
#include "corwick/jobs/XTWorkOrder.hpp"
#include "corwick/jobs/XTWorkOrderProxy.hpp"
#include "corwick/jobs/detail/XTJobMessages.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"
#include "fnd/Number.hpp"

#include <mutex>

namespace {

// Only object-valued operations are reached through valueForKey.
void setUpWorkOrderBasic(fnd::ClassBuilder<XTWorkOrderBasic>& b)
{
    // Plain values such as progress and state are not registered, so a key lookup for them falls
    // through to the metadata.
    b.property("idNumber", &XTWorkOrderBasic::idNumber)
        .property("name", &XTWorkOrderBasic::name)
        .property("workDescription", &XTWorkOrderBasic::workDescription)
        .property("stateStrings", &XTWorkOrderBasic::stateStrings)
        .property("parent", &XTWorkOrderBasic::parent)
        .property("children", &XTWorkOrderBasic::children)
        .property("proxy", &XTWorkOrderBasic::proxy)
        .property("metadata", &XTWorkOrderBasic::metadata)
        .property("groupDisplayName", &XTWorkOrderBasic::groupDisplayName)
        .property("groupDisplayDescription", &XTWorkOrderBasic::groupDisplayDescription)
        .property("context", &XTWorkOrderBasic::context)
        .property("manualCancelAction", &XTWorkOrderBasic::manualCancelAction);
}

// Each pointer holds a reference given up by leak(), so callers borrow it and must not release it.
// The pointers stay the same, so results can be told apart by comparing them.
struct SharedResults {
    XTError* completed;
    XTError* canceled;
    XTError* completedWithErrors;
    XTError* didNotComplete;
};

const SharedResults& sharedResults()
{
    static const SharedResults results {
        XTError::errorWithSeverity(1, 12, 13).leak(),
        XTError::errorWithSeverity(1, 12, 14).leak(),
        XTError::errorWithSeverity(2, 12, 15).leak(),
        XTError::errorWithSeverity(2, 12, 16).leak(),
    };
    return results;
}

} // namespace

FND_DEFINE_CLASS(XTWorkOrderBasic, setUpWorkOrderBasic)

XTError* xtjc::completedResult() { return sharedResults().completed; }
XTError* xtjc::canceledResult() { return sharedResults().canceled; }
XTError* xtjc::completedWithErrorsResult() { return sharedResults().completedWithErrors; }
XTError* xtjc::didNotCompleteResult() { return sharedResults().didNotComplete; }

XTID& XTWorkOrderBasic::idCounter()
{
    // Made on first use with the value 1 (the function-local static is made
    // under the language's own lock), never freed.
    static XTID* const sCounter = XTID::createWithIntegerValue(1).leak();
    return *sCounter;
}

XTWorkOrderBasic::XTWorkOrderBasic()
    : stateStrings_(XTMutableIntDictionary::create())
    , metadata_(fnd::Dictionary::createMutable())
    , id_(static_cast<uint32_t>(idCounter().nextID()))
{
    // proxy_ is declared before id_ and members are initialized in that order, so an initializer
    // for proxy_ would read id_ before it had a value. Hence the assignment in the body.
    proxy_ = XTWorkOrderProxy::createWithId(id_);
}

XTWorkOrderBasic::~XTWorkOrderBasic() = default;

fnd::Ref<XTWorkOrderBasic> XTWorkOrderBasic::create()
{
    return fnd::Ref<XTWorkOrderBasic>::adopt(new XTWorkOrderBasic());
}

fnd::Ref<XTWorkOrderBasic> XTWorkOrderBasic::createWithWorkOrder(const XTWorkOrderBasic* workOrder)
{
    if (!workOrder)
        return nullptr;
    // create() draws an id that copyDisplayFieldsFrom then overwrites, so copying uses up ids: an
    // order with one parent costs two.
    auto copy = create();
    copy->copyDisplayFieldsFrom(*workOrder);
    return copy;
}

void XTWorkOrderBasic::copyDisplayFieldsFrom(const XTWorkOrderBasic& source)
{
    id_ = source.id_;
    // The proxy made by create() addresses the discarded id; taking the source's proxy makes a
    // cancel or pause through the copy name the source's id.
    setProxy(source.proxy_);
    // Derives doingContextWork_ from the presence of a context, so the copy can show true where
    // the source's flag was cleared by hand.
    setContext(source.contextProxy_);
    groupDisplayName_ = source.groupDisplayName_;
    groupDisplayDescription_ = source.groupDisplayDescription_;
    name_ = source.name_;
    workDescription_ = source.workDescription_;
    progress_ = source.progress_;
    canPause_ = source.canPause_;
    canCancel_ = source.canCancel_;
    visible_ = source.visible_;
    setStateStrings(source.stateStrings_.get());
    state_ = source.state_;
    // Recurses upward until a parent is null, so the chain must not loop. Children are not copied,
    // which keeps the copy from spreading back down the tree.
    parent_ = createWithWorkOrder(source.parent_.get());
}

fnd::Ref<XTWorkOrder> XTWorkOrderBasic::newManualWorkOrder()
{
    auto workOrder = XTWorkOrder::create();
    workOrder->setIsManualWorkOrder(true);
    workOrder->setControllable(false);
    workOrder->setShutdownWorker(false);
    // Written straight to the field, because setState on an XTWorkOrder would also announce the
    // change.
    workOrder->setStateField(XTWOStateBeginning);
    return workOrder;
}

fnd::Ref<fnd::Object> XTWorkOrderBasic::idNumber() const { return fnd::Number::numberWithUnsignedInt(id_); }

void XTWorkOrderBasic::setState(int32_t state) { state_ = state; }

void XTWorkOrderBasic::setProxy(const fnd::Ref<XTWorkOrderProxy>& proxy) { proxy_ = proxy; }

// The dictionary is shared, not copied, and key lookups and setValue use it without a null check,
// so pass a mutable, non-null one.
void XTWorkOrderBasic::setMetadata(const fnd::Ref<fnd::Dictionary>& metadata) { metadata_ = metadata; }

void XTWorkOrderBasic::setChildren(const fnd::Ref<fnd::Array>& children) { children_ = children; }

void XTWorkOrderBasic::setParent(const fnd::Ref<XTWorkOrderBasic>& parent)
{
    if (!parent || parent == parent_)
        return;
    parent_ = parent;
}

// Only the list changes here; the child's own parent link is left to the caller. Adding the same
// child twice stores it twice.
void XTWorkOrderBasic::addChild(const fnd::Ref<XTWorkOrderBasic>& child)
{
    if (!child)
        return;
    if (!children_)
        children_ = fnd::Array::createMutable();
    children_->addObject(fnd::Value(child));
}

void XTWorkOrderBasic::removeChild(const XTWorkOrderBasic* child)
{
    if (!children_ || !child)
        return;
    children_->removeObjectIdenticalTo(fnd::Value::retain(child));
}

void XTWorkOrderBasic::setContext(const fnd::Ref<XTJobControlContextProxy>& context)
{
    if (context == contextProxy_)
        return;
    contextProxy_ = context;
    doingContextWork_ = static_cast<bool>(context);
}

uint32_t XTWorkOrderBasic::contextId() const { return contextProxy_ ? contextProxy_->id() : 0; }

void XTWorkOrderBasic::setStateStrings(const XTIntDictionary* table)
{
    // The table is never left null, which setStateString and currentStateString rely on.
    stateStrings_ = table ? XTMutableIntDictionary::createWithIntDictionary(*table) : XTMutableIntDictionary::create();
}

void XTWorkOrderBasic::setStateString(const std::optional<fnd::String>& text, int32_t state)
{
    if (!text)
        return;
    // The cast matches the one in currentStateString, so negative states work too: -1 is stored
    // and found under 4294967295.
    stateStrings_->setObjectForUnsignedKey(fnd::Value(*text).object(), static_cast<uint32_t>(state));
}

std::optional<fnd::String> XTWorkOrderBasic::currentStateString() const
{
    auto text = stateStrings_->objectForUnsignedKey(static_cast<uint32_t>(state_));
    if (!text)
        return std::nullopt;
    return fnd::Value(text).stringValue();
}

fnd::Ref<XTMessage> XTWorkOrderBasic::manualCancelAction() const
{
    return XTMessage::messageWithMessage(manualCancelAction_.get());
}

fnd::Value XTWorkOrderBasic::valueForUndefinedKey(std::string_view key) const
{
    if (key.empty())
        return {};
    return metadata_->objectForKey(fnd::Value(key));
}

void XTWorkOrderBasic::setValue(const fnd::Value& value, std::string_view key)
{
    if (key.empty())
        return;
    if (value.isNil())
        metadata_->removeObjectForKey(fnd::Value(key));
    else
        metadata_->setObject(value, fnd::Value(key));
}

double XTWorkOrderBasic::runTime() const
{
    if (!startTime_ || !endTime_)
        return 0.0;
    return endTime_->timeIntervalSinceDate(*startTime_);
}

fnd::String XTWorkOrderBasic::description() const
{
    return fnd::format("ID: %d, NAME: %@, DESCRIPTION: %@, PROGRESS: %g CAN CANCEL: %@", id_, fnd::Value(name_),
        fnd::Value(workDescription_), progress_, fnd::Value(canCancel_ ? "YES" : "NO"));
}

void XTWorkOrderBasic::postReport(uint32_t task)
{
    // The payload refers to this record rather than to a snapshot, so a receiver that reads it
    // after a further change sees the newer values.
    xtjc::detail::sendFromGeneralThread(
        xtjc::detail::makeMessage(task, { { kXTJC_WorkOrderKey, fnd::Value::retain(this) } }));
}

void XTWorkOrderBasic::postAddTask() { postReport(kXTJCTaskNewManualWorkOrder); }

void XTWorkOrderBasic::postRemoveTask() { postReport(kXTJCTaskManualWorkOrderEnded); }

void XTWorkOrderBasic::postStatusChange(int32_t state)
{
    // Sets the field directly instead of calling the virtual setState, so an announcing override
    // does not report the same change as well.
    state_ = state;
    postReport(kXTJCTaskManualStatusUpdate);
}

void XTWorkOrderBasic::postProgressChange(double progress)
{
    progress_ = progress;
    postReport(kXTJCTaskManualProgressUpdate);
}

void XTWorkOrderBasic::postDescriptionChange(const fnd::String& text)
{
    if (text == workDescription_)
        return;
    workDescription_ = text;
    postReport(kXTJCTaskManualDescriptionUpdate);
}

fnd::Ref<XTWorkOrder> XTWorkOrderBasic::newWorkOrderForTaskView() { return newManualWorkOrder(); }
