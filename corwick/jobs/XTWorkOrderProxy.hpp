#pragma once
// XTWorkOrderProxy: a handle that holds only a work order's id and lets any
// thread pause, resume or cancel it (the task view's buttons), give back its
// context slot or withdraw items, by messages to the job controller's thread.
// Ownership: holds no reference to the work order.
// Threads: immutable once made; every operation may be called from any thread.

#include "fnd/Array.hpp"
#include "fnd/Object.hpp"

#include <cstdint>

class XTWorkOrderBasic;

class XTWorkOrderProxy : public fnd::Object {
    FND_CLASS(XTWorkOrderProxy, fnd::Object)
    /// initWithWorkOrder: stores its id.
    static fnd::Ref<XTWorkOrderProxy> createWithWorkOrder(const XTWorkOrderBasic& workOrder);
    static fnd::Ref<XTWorkOrderProxy> createWithId(uint32_t id);

    uint32_t id() const noexcept { return id_; }
    fnd::Ref<fnd::Object> idNumber() const;

    /// 9/4050, 9/4051, 9/4052 with "XTWorkIDsKey" = [id], from the general
    /// thread straight to the controller's thread.
    void cancel() const;
    void pause() const;
    void resume() const;
    /// 9/4094 with "XTWorkIdKey" = the id, from the calling thread.
    void doneWithContextWork() const;
    /// 9/4093 with "kXTW_Items" and "XTWorkIdKey", from the calling thread.
    void removeItems(const fnd::Ref<fnd::Array>& items) const;

    fnd::String description() const override;

protected:
    explicit XTWorkOrderProxy(uint32_t id) : id_(id) { }
    ~XTWorkOrderProxy() override = default;

private:
    uint32_t id_;
};
