#pragma once
// The two-thread co-ordination of a factory with a background and a
// user-interaction fulfilment thread (file reads, renders). A fill off the
// background thread holds the background thread back: the background thread
// starts no fill while one runs elsewhere, waiting with its page unlocked.
// A fill off the background thread whose key is similar to the one the
// background thread is filling waits, once, for that fill to end, with its
// page unlocked; it does not wait again for a later similar fill (the wait
// only spares a second read of the same image, and waiting again could keep
// a user fill behind a stream of background ones). The wait is reported
// after the page is unlocked, so that whoever is told may lock the page.
// Ownership: the co-ordination is owned by its factory; a Fill borrows the
// co-ordination and the page for its scope.
// Threads: any thread; each Fill runs with its page locked by the caller and
// leaves it locked. The condition locks and the key lock are held only
// briefly, never across a fill or the report of a wait. The key lock takes
// its rank from the band of the factory's cache (setKeyRank, when the
// factory joins the cache), so that it comes under that cache's pages.

#include "fnd/Lock.hpp"
#include "fnd/Ref.hpp"
#include "corwick/cache/XTCacheLockRanks.hpp"
#include "fnd/LockRank.hpp"

#include <cstdint>
#include <functional>
#include <mutex>

class XTCacheKey;
class XTCachePage;

namespace dgfactories {

class FactoryCoordination {
public:
    FactoryCoordination();
    /// The key lock's rank: the factory rank of the factory's cache's band.
    void setKeyRank(const fnd::LockRank& rank) noexcept { keyLock_.setRank(rank); }
    void setKeyRank(const fnd::LockRank&&) = delete;

    /// One fill, co-ordinated for its scope. `coordinate` false (a factory
    /// without a user-interaction thread) makes it do nothing.
    class Fill {
    public:
        /// Waits as the co-ordination requires; `onWait` (may be empty) is
        /// called, with the page unlocked, when a fill off the background
        /// thread waits for the background thread's similar fill.
        Fill(FactoryCoordination& coordination, bool coordinate, bool onBackground, XTCachePage& page,
            fnd::Ref<XTCacheKey> key, const std::function<void()>& onWait);
        ~Fill();
        Fill(const Fill&) = delete;
        Fill& operator=(const Fill&) = delete;

    private:
        FactoryCoordination& coordination_;
        const bool coordinate_;
        const bool onBackground_;
    };

private:
    void blockBackgroundThread();
    void unblockBackgroundThread();
    void waitUntilNoFillElsewhere(XTCachePage& page);

    fnd::Ref<XTCacheKey> fulfillmentKey_; // the background thread's fill, guarded by keyLock_
    fnd::RankedLock<std::mutex> keyLock_ { kXTDefaultCacheLockRanks.factory };
    fnd::Ref<fnd::ConditionLock> suspendFulfillmentThread_; // 1 while fills off the background thread run
    uint32_t suspendCount_ = 0; // those fills, guarded by suspendFulfillmentThread_
    fnd::Ref<fnd::ConditionLock> waitForFulfillmentThread_; // 1 while the background thread fills
};

} // namespace dgfactories
