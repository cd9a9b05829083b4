#pragma once
// XTJob: one item of a work order carried through the worker protocol: the
// performJob request that processes it, the item, the result the worker
// answered and free metadata.
// Ownership: retains its action, result, work order and item; owns its
// metadata. A job lives as long as its batch.
// Threads: confined: read by the worker during a step while the controller
// waits; changed only on the controller's thread between steps.

#include "corwick/base/XTError.hpp"
#include "corwick/base/XTObject.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/Dictionary.hpp"
#include "fnd/Value.hpp"

#include <string_view>

class XTWorkOrder;

class XTJob : public XTObject {
    FND_CLASS(XTJob, XTObject)
    static fnd::Ref<XTJob> create();
    /// initWithWorkOrder:.
    static fnd::Ref<XTJob> createWithWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);

    const fnd::Ref<XTWorkOrder>& workOrder() const noexcept { return workOrder_; }
    void setWorkOrder(const fnd::Ref<XTWorkOrder>& workOrder);
    const fnd::Value& item() const noexcept { return item_; }
    void setItem(const fnd::Value& item) { item_ = item; }
    /// Null before the worker answered.
    const fnd::Ref<XTError>& result() const noexcept { return result_; }
    void setResult(const fnd::Ref<XTError>& result) { result_ = result; }
    /// A new copy of the stored request (same target, task, a copy of the
    /// payload), so each request is a fresh message.
    fnd::Ref<XTMessage> action() const;
    void setAction(const fnd::Ref<XTMessage>& action) { action_ = action; }
    const fnd::Ref<fnd::Dictionary>& metadata() const noexcept { return metadata_; }

    /// "kXTW_Item" reaches the item, other keys the metadata.
    fnd::Value valueForKey(std::string_view key) const override;
    void setValue(const fnd::Value& value, std::string_view key) override;

    /// "XTJob, action: %@ work order: %@".
    fnd::String description() const override;

protected:
    XTJob();
    ~XTJob() override;

private:
    fnd::Ref<XTMessage> action_;
    fnd::Ref<XTError> result_;
    fnd::Ref<XTWorkOrder> workOrder_;
    fnd::Value item_;
    fnd::Ref<fnd::Dictionary> metadata_;
};
