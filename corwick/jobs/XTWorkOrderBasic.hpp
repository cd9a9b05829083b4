#pragma once
// XTWorkOrderBasic: the descriptive record of one piece of background work
// (identity, name, description, state, progress, parent and children,
// display flags, metadata). Observers receive display copies of it
// (initWithWorkOrder); a fresh one is manual: its owner reports state,
// progress and description itself (postStatusChange and its companions) and
// the job controller only relays them. XTWorkOrder adds the worker protocol.
// Ids come from one process-wide counter made with the value 1, so the first
// id drawn is 2; sequential work-order managers draw from it too.
// Ownership: the record retains its name, description, proxy, context proxy,
// parent, children, dates, metadata and cancel action. A child retains its
// parent and the parent its children until the controller removes the child.
// Threads: confined: built on the client's thread; once submitted, changed
// only on the job controller's thread (a manual work order's owner changes
// its own fields and announces each change through the general thread).

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTIntDictionary.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/jobs/XTJobControl.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Array.hpp"
#include "fnd/Date.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/String.hpp"
#include "fnd/Value.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

class XTID;
class XTWorkOrder;
class XTWorkOrderProxy;
class XTJobControlContextProxy;

class XTWorkOrderBasic : public XTObject {
    FND_CLASS(XTWorkOrderBasic, XTObject)
    /// init: the initial values, a fresh id and a new proxy.
    static fnd::Ref<XTWorkOrderBasic> create();
    /// A display copy of the work order (null for null): its id, proxy,
    /// context, group texts, name, description, progress, flags, state
    /// strings and state; the parent a display copy of the source's parent.
    static fnd::Ref<XTWorkOrderBasic> createWithWorkOrder(const XTWorkOrderBasic* workOrder);
    /// A new manual XTWorkOrder: not cancelable or pausable, no worker
    /// shut-down, state 1.
    static fnd::Ref<XTWorkOrder> newManualWorkOrder();
    static fnd::Ref<XTWorkOrder> newWorkOrderForTaskView();

    /// The process-wide id counter (first id drawn: 2).
    static XTID& idCounter();

    // Getters.
    uint32_t id() const noexcept { return id_; }
    /// The id as a number object.
    fnd::Ref<fnd::Object> idNumber() const;
    const fnd::String& name() const noexcept { return name_; }
    const fnd::String& workDescription() const noexcept { return workDescription_; }
    double progress() const noexcept { return progress_; }
    uint32_t totalJobs() const noexcept { return totalJobs_; }
    uint32_t completedJobs() const noexcept { return completedJobs_; }
    int32_t progressStringFormat() const noexcept { return progressStringFormat_; }
    int32_t state() const noexcept { return state_; }
    bool canCancel() const noexcept { return canCancel_; }
    bool canPause() const noexcept { return canPause_; }
    bool visible() const noexcept { return visible_; }
    bool reportProgress() const noexcept { return reportProgress_; }
    bool parentCancelsChildren() const noexcept { return parentCancelsChildren_; }
    const fnd::Ref<XTMutableIntDictionary>& stateStrings() const noexcept { return stateStrings_; }
    const fnd::Ref<XTWorkOrderBasic>& parent() const noexcept { return parent_; }
    /// The children (null before the first addChild).
    const fnd::Ref<fnd::Array>& children() const noexcept { return children_; }
    const fnd::Ref<XTWorkOrderProxy>& proxy() const noexcept { return proxy_; }
    const fnd::Ref<fnd::Dictionary>& metadata() const noexcept { return metadata_; }
    const fnd::String& groupDisplayName() const noexcept { return groupDisplayName_; }
    const fnd::String& groupDisplayDescription() const noexcept { return groupDisplayDescription_; }
    bool doingContextWork() const noexcept { return doingContextWork_; }
    /// The context proxy, or null.
    const fnd::Ref<XTJobControlContextProxy>& context() const noexcept { return contextProxy_; }
    bool isManualWorkOrder() const noexcept { return isManualWorkOrder_; }
    const std::optional<fnd::Date>& startTime() const noexcept { return startTime_; }
    const std::optional<fnd::Date>& endTime() const noexcept { return endTime_; }

    // Setters of plain values.
    void setProgress(double progress) noexcept { progress_ = progress; }
    void setTotalJobs(uint32_t n) noexcept { totalJobs_ = n; }
    void setCompletedJobs(uint32_t n) noexcept { completedJobs_ = n; }
    void setProgressStringFormat(int32_t format) noexcept { progressStringFormat_ = format; }
    /// Stores the state; XTWorkOrder also announces it.
    virtual void setState(int32_t state);
    void setCanCancel(bool on) noexcept { canCancel_ = on; }
    void setCanPause(bool on) noexcept { canPause_ = on; }
    void setVisible(bool on) noexcept { visible_ = on; }
    void setReportProgress(bool on) noexcept { reportProgress_ = on; }
    void setDoingContextWork(bool on) noexcept { doingContextWork_ = on; }
    void setIsManualWorkOrder(bool on) noexcept { isManualWorkOrder_ = on; }
    void setParentCancelsChildren(bool on) noexcept { parentCancelsChildren_ = on; }
    /// Sets both canCancel and canPause.
    void setControllable(bool on) noexcept { canCancel_ = canPause_ = on; }

    // Setters of objects.
    void setName(const fnd::String& name) { name_ = name; }
    void setWorkDescription(const fnd::String& text) { workDescription_ = text; }
    void setProxy(const fnd::Ref<XTWorkOrderProxy>& proxy);
    void setStartTime(std::optional<fnd::Date> date) { startTime_ = date; }
    void setEndTime(std::optional<fnd::Date> date) { endTime_ = date; }
    void setMetadata(const fnd::Ref<fnd::Dictionary>& metadata);
    void setChildren(const fnd::Ref<fnd::Array>& children);
    void setManualCancelAction(const fnd::Ref<XTMessage>& action) { manualCancelAction_ = action; }
    void setGroupDisplayName(const fnd::String& text) { groupDisplayName_ = text; }
    void setGroupDisplayDescription(const fnd::String& text) { groupDisplayDescription_ = text; }
    /// Ignored for null or the present parent: a parent cannot be cleared.
    void setParent(const fnd::Ref<XTWorkOrderBasic>& parent);

    // Children.
    void addChild(const fnd::Ref<XTWorkOrderBasic>& child);
    /// Removes every occurrence.
    void removeChild(const XTWorkOrderBasic* child);
    bool hasChildren() const noexcept { return children_ && children_->count() > 0; }

    // Context.
    /// Retains the proxy; doingContextWork becomes YES for a proxy, NO for null.
    void setContext(const fnd::Ref<XTJobControlContextProxy>& context);
    /// The context's id; 0 without a context.
    uint32_t contextId() const;

    // State strings.
    /// Replaces the table with an owned copy (an empty table for null).
    void setStateStrings(const XTIntDictionary* table);
    /// A null (nil) text is ignored.
    void setStateString(const std::optional<fnd::String>& text, int32_t state);
    /// The text for the present state, or nil.
    std::optional<fnd::String> currentStateString() const;

    /// A new copy of the stored cancel action (null when none).
    fnd::Ref<XTMessage> manualCancelAction() const;

    // Key-value access: an object-valued operation of that name first, else
    // the metadata; setValue always reaches the metadata (nil removes).
    fnd::Value valueForUndefinedKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;

    /// Seconds from the start to the end time (0 without both).
    double runTime() const;
    /// "ID: %d, NAME: %@, DESCRIPTION: %@, PROGRESS: %g CAN CANCEL: %@".
    fnd::String description() const override;
    /// A hook for subclasses; does nothing here.
    virtual void addItem(const fnd::Value& item) { (void)item; }

    // Reports of a manual work order's owner (through the general thread).
    void postAddTask();
    void postRemoveTask();
    void postStatusChange(int32_t state);
    void postProgressChange(double progress);
    /// Sends nothing when the text is the one already held.
    void postDescriptionChange(const fnd::String& text);

protected:
    XTWorkOrderBasic();
    ~XTWorkOrderBasic() override;
    /// The display-copy step (base init already ran).
    void copyDisplayFieldsFrom(const XTWorkOrderBasic& source);
    void setStateField(int32_t state) noexcept { state_ = state; }
    void postReport(uint32_t task);

private:
    fnd::String name_;
    fnd::String workDescription_;
    fnd::Ref<XTWorkOrderProxy> proxy_;
    fnd::Ref<XTJobControlContextProxy> contextProxy_;
    bool doingContextWork_ = false;
    int32_t state_ = XTWOStateInitial;
    int32_t progressStringFormat_ = XTProgressFormatPercent;
    fnd::Ref<XTWorkOrderBasic> parent_;
    fnd::Ref<fnd::Array> children_; // made on the first addChild
    fnd::Ref<XTMutableIntDictionary> stateStrings_;
    fnd::Ref<XTMessage> manualCancelAction_;
    std::optional<fnd::Date> startTime_;
    std::optional<fnd::Date> endTime_;
    fnd::Ref<fnd::Dictionary> metadata_;
    fnd::String groupDisplayName_;
    fnd::String groupDisplayDescription_;
    double progress_ = 0.0;
    uint32_t id_;
    uint32_t totalJobs_ = 0;
    uint32_t completedJobs_ = 0;
    bool canCancel_ = true;
    bool canPause_ = true;
    bool visible_ = true;
    bool reportProgress_ = true;
    bool parentCancelsChildren_ = false;
    bool isManualWorkOrder_ = true;
};

/// The shared completion results, made once and never freed.
namespace xtjc {
XTError* completedResult();
XTError* canceledResult();
XTError* completedWithErrorsResult();
XTError* didNotCompleteResult();
} // namespace xtjc
