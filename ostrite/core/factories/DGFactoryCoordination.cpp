// The two-thread co-ordination of the file-read and render factories.

#include "ostrite/core/factories/detail/DGFactoryCoordination.hpp"

#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCachePage.hpp"

namespace dgfactories {

// Keeps a background fill and an interactive fill from doing similar work at once. A Fill object
// spans one fill: its constructor waits or announces the fill, and its destructor undoes that.
// Interactive fills raise a count that holds new background fills at a gate, and wait themselves
// only when the running background fill has a similar key. Callers enter with the page locked,
// since a wait unlocks it and locks it again.
FactoryCoordination::FactoryCoordination()
    : suspendFulfillmentThread_(fnd::Ref<fnd::ConditionLock>::adopt(new fnd::ConditionLock(0)))
    , waitForFulfillmentThread_(fnd::Ref<fnd::ConditionLock>::adopt(new fnd::ConditionLock(0)))
{
}

void FactoryCoordination::blockBackgroundThread()
{
    suspendFulfillmentThread_->lock();
    ++suspendCount_;
    suspendFulfillmentThread_->unlockWithCondition(1);
}

void FactoryCoordination::unblockBackgroundThread()
{
    suspendFulfillmentThread_->lock();
    // Interactive fills may overlap: with two open, the first to end leaves the count at 1 and the
    // gate shut, and the second opens it.
    if (suspendCount_ > 0)
        --suspendCount_;
    suspendFulfillmentThread_->unlockWithCondition(suspendCount_ > 0 ? 1 : 0);
}

void FactoryCoordination::waitUntilNoFillElsewhere(XTCachePage& page)
{
    if (suspendFulfillmentThread_->tryLockWhenCondition(0)) {
        suspendFulfillmentThread_->unlock();
        return;
    }
    // Sleeping with the page locked could block the very interactive fill being waited for, if it
    // needs this page.
    page.unlock();
    suspendFulfillmentThread_->lockWhenCondition(0);
    suspendFulfillmentThread_->unlock();
    page.lock();
}

FactoryCoordination::Fill::Fill(FactoryCoordination& coordination, bool coordinate, bool onBackground,
    XTCachePage& page, fnd::Ref<XTCacheKey> key, const std::function<void()>& onWait)
    : coordination_(coordination)
    , coordinate_(coordinate)
    , onBackground_(onBackground)
{
    if (!coordinate_)
        return;
    if (onBackground_) {
        coordination_.waitUntilNoFillElsewhere(page);
        // The key and the running mark change together, so that a similar fill
        // that sees the key also finds the mark to wait for.
        std::lock_guard keyHeld(coordination_.keyLock_);
        coordination_.fulfillmentKey_ = std::move(key);
        coordination_.waitForFulfillmentThread_->lock();
        coordination_.waitForFulfillmentThread_->unlockWithCondition(1);
        return;
    }
    coordination_.blockBackgroundThread();
    bool similar = false;
    {
        std::lock_guard keyHeld(coordination_.keyLock_);
        similar = coordination_.fulfillmentKey_ && key && coordination_.fulfillmentKey_->isSimilarToKey(*key);
    }
    if (similar) {
        // The callback and the wait both run without the page lock or the key lock, so the
        // background fill can finish and clear its key.
        page.unlock();
        if (onWait)
            onWait();
        coordination_.waitForFulfillmentThread_->lockWhenCondition(0);
        coordination_.waitForFulfillmentThread_->unlock();
        page.lock();
    }
}

FactoryCoordination::Fill::~Fill()
{
    if (!coordinate_)
        return;
    if (!onBackground_) {
        coordination_.unblockBackgroundThread();
        return;
    }
    fnd::Ref<XTCacheKey> done; // released outside the key lock
    {
        // The key goes before the mark drops to 0, so a woken waiter does not find the finished
        // fill's key.
        std::lock_guard keyHeld(coordination_.keyLock_);
        done = std::move(coordination_.fulfillmentKey_);
        coordination_.fulfillmentKey_ = nullptr;
    }
    coordination_.waitForFulfillmentThread_->lock();
    coordination_.waitForFulfillmentThread_->unlockWithCondition(0);
}

} // namespace dgfactories
