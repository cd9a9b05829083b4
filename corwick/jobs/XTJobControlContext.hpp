#pragma once
// XTJobControlContext: a named group of work orders that limits how many of
// them do context work at once. Work orders that find it full wait in its
// queue and are started, in queue order, as slots become free; the context
// can pause, resume and cancel all of them and withdraw items from them.
// Occupied slots are the admitted work orders (the running set) whose
// doingContextWork is YES. State 2 is running, 5 paused. Every change of
// membership is posted to observers (4083-4088, "XTWorkIdKey") from the
// general thread.
// Ownership: lives inside the job controller for the whole process; retains
// the admitted, queued and paused work orders and its proxy.
// Threads: confined to the job controller's thread (the queue and run calls
// check it in debug and sanitizer builds, fnd/OwnerThread.hpp).

#include "corwick/base/XTIntDictionary.hpp"
#include "fnd/Array.hpp"
#include "fnd/Object.hpp"
#include "fnd/OwnerThread.hpp"
#include "fnd/String.hpp"

#include <cstdint>

class XTID;
class XTJobControlContextProxy;
class XTWorkOrder;

class XTJobControlContext : public fnd::Object {
    FND_CLASS(XTJobControlContext, fnd::Object)
    /// initWithName:description:concurrency: an id from the context counter
    /// (the first is 2), state 2, a proxy with the same id and texts.
    static fnd::Ref<XTJobControlContext> createWithName(
        const fnd::String& name, const fnd::String& description, uint32_t concurrency);
    static XTID& idCounter();

    uint32_t id() const noexcept { return id_; }
    const fnd::Ref<XTJobControlContextProxy>& proxy() const noexcept { return proxy_; }
    void setProxy(const fnd::Ref<XTJobControlContextProxy>& proxy);
    int32_t state() const noexcept { return state_; }
    void setState(int32_t state) noexcept { state_ = state; }
    uint32_t concurrentWorkOrders() const noexcept { return concurrentWorkOrders_; }
    void setConcurrentWorkOrders(uint32_t n) noexcept { concurrentWorkOrders_ = n; }
    const fnd::String& name() const noexcept { return name_; }
    fnd::String description() const override { return description_; }

    /// Occupied slots below the limit and state 2.
    bool canRun() const;
    /// Its id is in the running set.
    bool workOrderIsRunning(const XTWorkOrder* workOrder) const;
    /// Notice 4083; into the running set; state 1.
    void addRunningWorkOrder(XTWorkOrder* workOrder);
    /// Notice 4085; appended to the queue; state 11.
    void queueWorkOrder(XTWorkOrder* workOrder);
    /// Notice 4088; to the head of the queue, out of the running set.
    void queueRunningWorkOrder(XTWorkOrder* workOrder);
    /// Notice 4084; out of the running set, else out of the queue.
    void removeRunningWorkOrder(XTWorkOrder* workOrder);
    /// Starts a queued work order (state 5, then a resume request).
    void runWorkOrder(XTWorkOrder* workOrder);
    /// One pass over the queue.
    void runNextWorkOrders();
    void pause();
    void resume();
    void cancel();
    /// Offers each item to the admitted, then the queued work orders; the
    /// items an admitted one removed leave the (mutable) array.
    void removeItems(const fnd::Ref<fnd::Array>& items);

    uint32_t runningCount() const noexcept { return running_->count(); }
    size_t queuedCount() const noexcept { return queued_->count(); }
    /// The queued work orders, in start order.
    const fnd::Ref<fnd::Array>& queued() const noexcept { return queued_; }

protected:
    XTJobControlContext(const fnd::String& name, const fnd::String& description, uint32_t concurrency);
    ~XTJobControlContext() override;

private:
    uint32_t occupiedSlots() const;
    void removeFromQueue(const XTWorkOrder* workOrder);
    bool isQueued(const XTWorkOrder* workOrder) const;

    uint32_t id_;
    fnd::String name_;
    fnd::String description_;
    uint32_t concurrentWorkOrders_;
    int32_t state_;
    fnd::Ref<XTMutableIntDictionary> running_;
    fnd::Ref<fnd::Array> queued_;
    fnd::Ref<XTJobControlContextProxy> proxy_;
    fnd::Ref<fnd::Array> workOrdersPausedByContext_; // made on the first pause
    /// The controller's thread, claimed by the first queue or run call.
    [[no_unique_address]] fnd::HandedOwner controller_;
};
