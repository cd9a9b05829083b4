#pragma once
// XTCachePage: one cached object: its key, the memory that backs its data, a
// status word (how far its data has come), the asynchronous requests waiting
// for it, and the page lock. Callers hold a page through an XTCachePageRef,
// which pins it. The base page knows nothing of what its data means:
// subclasses override the hooks to say how data is copied, how a reference
// is made (newCachePageRef: a page class used by a cache must override it)
// and how index entries are written.
// Lock rules of the cache, for every subclass of its requests, pages,
// factories, stores, warehouses and policies: The page lock is a mutex, taken
// through XTCachePageGuard, that guards a page's data and state as a whole;
// fills, the interpolation delegate, copies of page data and allocations of
// backing run under it, an upper store's page is locked before a lower store's
// and a page being filled before the page it copies from, and the page lock
// comes before its backing's focus. The cache's road holds no page lock while
// it asks a factory or broker anything but the fill (canHandleRequest,
// newCachePageForRequest, brokerForRequest), so a factory may take locks of
// its own and look pages up under them. Spin locks (a page's field lock, a
// request's thread lock) cover only the retain or swap of a pointer, never a
// call, an allocation, a free or a wait; every other lock lets its waiters
// sleep, and responses are sent with no lock held.
// Ranks (checked builds, fnd/LockRank.hpp; XTCacheLockRanks.hpp states the
// band): the page lock has its store's page rank (siblings), given by the
// store before it first locks the page (setLockRanks), and every backing the
// page is given takes the cache's focus rank. A page nobody filed has the
// default band's first store's ranks.
// Status bits may change without the page lock: every set and clear is an
// atomic OR or AND with a full barrier. copyBackingDataFromPage takes its own
// focus before the source's.
// Ownership: the page owns its key copy and retains its backing, store, cache
// and fulfilment message; the response list holds references to its
// requests. Raw pointer and reference parameters of the page family are
// borrowed for the call, never taken.
// Threads: thread-safe as above; the fields key, backing, store, cache and
// fulfilment message are read and replaced under the field spin lock, the
// response list under its own mutex.

#include "corwick/base/XTObject.hpp"
#include "corwick/cache/XTCacheKey.hpp"
#include "corwick/cache/XTCacheLockRanks.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/detail/XTCachePageMutex.hpp"
#include "fnd/Lock.hpp"
#include "fnd/String.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class XTCache;
class XTCachePageHost;
class XTCachePageRef;
class XTCacheRequest;
class XTCacheStore;
class XTMessage;

// Status word of pages.
inline constexpr uint32_t kXTCachePageRemoved = 0x1;
inline constexpr uint32_t kXTCachePageBackingAllocated = 0x2;
inline constexpr uint32_t kXTCachePageDataPurged = 0x4;
inline constexpr uint32_t kXTCachePageDataRequested = 0x8;
inline constexpr uint32_t kXTCachePageDataInterpolated = 0x10;
inline constexpr uint32_t kXTCachePageDataReady = 0x20;
inline constexpr uint32_t kXTCachePageModified = 0x40;
inline constexpr uint32_t kXTCachePageSynchronous = 0x80;
inline constexpr uint32_t kXTCachePageAborted = 0x100;
inline constexpr uint32_t kXTCachePagePurgable = 0x200;
inline constexpr uint32_t kXTCachePageBackgroundTask = 0x400;

/// The names of the set bits, each followed by ", ", then "Custom Flags: 0x%x"
/// when a custom flag is set; "" for no bits.
fnd::String XTCacheStatusString(const uint32_t* status);

class XTCachePage : public XTObject {
    FND_CLASS(XTCachePage, XTObject)
    /// initWithKey:requiredBackingSize: null for a null key.
    static fnd::Ref<XTCachePage> createWithKey(const fnd::Ref<XTCacheKey>& key, uint32_t requiredBackingSize);
    /// initWithIndexEntry:indexVersion:indexDataType: null when the entry is not understood (always, here).
    static fnd::Ref<XTCachePage> createWithIndexEntry(const void* entry, uint32_t indexVersion, uint32_t indexDataType);

    // Key.
    fnd::Ref<XTCacheKey> key() const;
    /// Keeps a copy of the key when it is a different object, telling nobody.
    void replaceKey(const fnd::Ref<XTCacheKey>& key);
    /// Nothing for the same or an equal key (isEqualToKey); otherwise the
    /// store re-files the page (updateKey), or without a store replaceKey.
    void setKey(const fnd::Ref<XTCacheKey>& key);

    // Backing, store, cache.
    fnd::Ref<XTCacheMemory> backing() const;
    /// Sets or clears "Backing Allocated" with it.
    void setBacking(const fnd::Ref<XTCacheMemory>& backing);
    XTCachePageHost* storeHost() const;
    /// The store as the store class (complete where it is called).
    template<class S = XTCacheStore>
    S* store() const
    {
        return static_cast<S*>(storeHost());
    }
    void setStore(const fnd::Ref<XTCachePageHost>& store);
    XTObject* cacheObject() const;
    /// The cache as the cache class (complete where it is called).
    template<class C = XTCache>
    C* cache() const
    {
        return static_cast<C*>(cacheObject());
    }
    void setCache(const fnd::Ref<XTObject>& cache);

    // Sizes (bytes).
    uint32_t requiredSize() const noexcept { return requiredSize_.load(std::memory_order_seq_cst); }
    /// Stores the value unchanged.
    void setRequiredSize(uint32_t size) noexcept { requiredSize_.store(size, std::memory_order_seq_cst); }
    /// The required size rounded up to whole virtual-memory pages (what warehouses allocate).
    uint32_t pageAlignedSize() const noexcept;
    /// Resizes the backing to hold `size` bytes (rounded up to whole pages);
    /// keeps the data only when the page is modified, and tells the store's
    /// and its warehouse's byte counts.
    void setRequiredBackingSize(uint32_t size);

    // Status.
    uint32_t status() const noexcept { return status_.load(std::memory_order_seq_cst); }
    const uint32_t* statusWord() const noexcept { return reinterpret_cast<const uint32_t*>(&status_); }
    bool isStatusFlagSet(uint32_t mask) const noexcept { return (status() & mask) == mask; }
    bool isCustomFlagSet(uint32_t n) const noexcept;
    void setCustomFlag(uint32_t n) noexcept;
    void clearCustomFlag(uint32_t n) noexcept;
    bool isRemoved() const noexcept { return isStatusFlagSet(kXTCachePageRemoved); }
    bool isBackingAllocated() const noexcept { return isStatusFlagSet(kXTCachePageBackingAllocated); }
    bool isRequested() const noexcept { return isStatusFlagSet(kXTCachePageDataRequested); }
    bool isInterpolated() const noexcept { return isStatusFlagSet(kXTCachePageDataInterpolated); }
    bool isReady() const noexcept { return isStatusFlagSet(kXTCachePageDataReady); }
    bool isModified() const noexcept { return isStatusFlagSet(kXTCachePageModified); }
    bool isPurgable() const noexcept { return isStatusFlagSet(kXTCachePagePurgable); }
    bool isBackgroundTask() const noexcept { return isStatusFlagSet(kXTCachePageBackgroundTask); }
    /// Marking the page removed also tells its backing (onPageRemoved), once.
    void setIsRemoved(bool on);
    void setIsBackingAllocated(bool on) noexcept { setStatusFlag(kXTCachePageBackingAllocated, on); }
    void setIsRequested(bool on) noexcept { setStatusFlag(kXTCachePageDataRequested, on); }
    void setIsPurgable(bool on) noexcept { setStatusFlag(kXTCachePagePurgable, on); }
    void setIsBackgroundTask(bool on) noexcept { setStatusFlag(kXTCachePageBackgroundTask, on); }
    /// YES also clears "Data Requested". Subclasses extend it and call this.
    virtual void setIsReady(bool ready);
    virtual void setIsInterpolated(bool interpolated);
    /// YES also lists the page for flushing with its store (every time).
    void setIsModified(bool modified);

    // Fulfilment.
    fnd::Ref<XTMessage> fulfillmentMessage() const;
    void setFulfillmentMessage(const fnd::Ref<XTMessage>& message);
    /// YES while a background fill of the page is posted and not yet answered
    /// (a test under the field lock, retaining nothing).
    bool hasFulfillmentMessage() const;

    // The page lock (Lockable: take it through XTCachePageGuard).
    void lock() { lock_.lock(); }
    /// False when the lock is held, also when the calling thread holds it.
    bool tryLock() { return lock_.try_lock(); }
    bool try_lock() { return lock_.try_lock(); }
    void unlock() { lock_.unlock(); }
    /// YES while another thread waits for the page lock (diagnostics, tests).
    bool isLockContended() const { return lock_.underlying().isContended(); }
    /// Gives the page lock the store's page rank and the backing (now and
    /// later) the cache's focus rank. The filing store calls it before it
    /// first locks the page, while no other thread can reach it.
    void setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept;
    /// The ranks the page has (the default band's first store's until set).
    const XTCacheStoreLockRanks& lockRanks() const noexcept
    {
#if FND_THREAD_CHECKS
        return *lockRanks_.load(std::memory_order_relaxed);
#else
        return kXTDefaultCacheLockRanks.stores[0];
#endif
    }

    /// Unpins; at 0 pins a page with backing asks it (under the page lock) to
    /// unload its data. Answers the new pin count. Subclasses call this.
    int32_t unpin() override;
    /// Lets go of `ref`, a reference to this page, while the calling thread
    /// holds the page lock. Should the page's last pin go with it, the data is
    /// unloaded here, under the lock held (unpin would otherwise try a lock
    /// its own thread holds, and leave the data loaded).
    void releaseRefLockHeld(fnd::Ref<XTCachePageRef>&& ref);

    /// A new page of the receiver's class on the key and required size, with no
    /// backing, store, cache, fulfilment message or status (copyPage).
    virtual fnd::Ref<XTCachePage> copyPage() const;
    fnd::Ref<fnd::Object> copy() const override;
    /// Copies the source's data (and with `copyKey` its key) into the own
    /// backing, growing it when needed; marks the page ready and modified.
    /// The caller holds the source page's lock. False when either page has
    /// no backing or the data could not be copied (the page is then unchanged).
    bool copyBackingDataFromPage(XTCachePage& source, bool copyKey);

    // Responses.
    /// A synchronous request is never added.
    void addRequestToResponseList(const fnd::Ref<XTCacheRequest>& request);
    void removeRequestFromResponseList(XTCacheRequest* request);
    /// Take the whole list and send each request completedRequest (abortedRequest).
    void sendCompletedResponse();
    void sendAbortedResponse();
    /// The number of requests waiting.
    size_t responseCount() const;
    /// Decides whether work for an aborted request can stop: YES when nobody
    /// else waits (clearing "Data Requested"); NO for a request not aborted.
    bool shouldAbortForRequest(XTCacheRequest* request);

    fnd::String descriptionWithPrefix(const fnd::String& prefix) const override;
    fnd::String description() const override;

    // Hooks (base behaviour in brackets).
    /// A new reference on the page (null here: page classes override).
    virtual fnd::Ref<XTCachePageRef> newCachePageRef();
    /// Copies the description of the data from another page of the key (the required size).
    virtual void copyPageDataFromPage(XTCachePage& source);
    /// The cached object built from the data (null).
    virtual fnd::Ref<fnd::Object> object();
    virtual void asynchFulfillmentHandler(const fnd::Ref<XTMessage>& message);
    /// (-1).
    virtual int compareToPage(const XTCachePage& other) const;
    /// (isEqual).
    virtual bool isEqualToPage(const XTCachePage& other) const;

    // Catalog index entries (the index provider calls them for a page class).
    static uint32_t indexVersion() { return 0; }
    static uint32_t indexDataType() { return 0; }
    static uint32_t indexEntrySize() { return 0; }
    static bool verifyIndexEntry(const void* entry, const void* readEntry);
    /// (NO).
    virtual bool initializeIndexEntry(void* entry);
    /// (NO).
    virtual bool updateIndexEntry(void* entry);

protected:
    XTCachePage();
    ~XTCachePage() override;
    /// Copies the key and rounds the size up to whole virtual-memory pages; false for a null key.
    virtual bool initWithKey(const fnd::Ref<XTCacheKey>& key, uint32_t requiredBackingSize);
    /// The entry initialiser; the base gives up (false).
    virtual bool initWithIndexEntry(const void* entry, uint32_t indexVersion, uint32_t indexDataType);
    void setStatusFlag(uint32_t mask, bool on) noexcept
    {
        if (on)
            status_.fetch_or(mask, std::memory_order_seq_cst);
        else
            status_.fetch_and(~mask, std::memory_order_seq_cst);
        // A fill's end (ready set, requested cleared) wakes the waits for it.
        if ((on && (mask & kXTCachePageDataReady)) || (!on && (mask & kXTCachePageDataRequested)))
            announceFillStatus();
    }

public:
    /// Wakes every waitForFillStatus (any page): called when a page's fill ends.
    static void announceFillStatus() noexcept;
    /// Waits until `ended` holds, woken by announceFillStatus, at most `limit`
    /// (the caller checks again what no page status announces, such as an
    /// abort). `ended` reads atomic state only: it runs under a leaf mutex.
    static void waitForFillStatus(const std::function<bool()>& ended, std::chrono::milliseconds limit);

private:
    std::vector<fnd::Ref<XTCacheRequest>> takeResponseList();
    /// Takes the request out of the response list (its lock held); null when absent.
    fnd::Ref<XTCacheRequest> takeRequestLocked(XTCacheRequest* request);

    fnd::Ref<XTCacheMemory> backing_;
    fnd::Ref<XTCachePageHost> store_;
    fnd::Ref<XTObject> cache_;
    std::atomic<uint32_t> requiredSize_ { 0 };
    fnd::Ref<XTCacheKey> key_;
    fnd::Ref<XTMessage> asyncFulfillmentMsg_;
    std::atomic<uint32_t> status_ { 0 };
    std::vector<fnd::Ref<XTCacheRequest>> responseList_;
    // A mutex: adding a request may allocate. A leaf, under every page lock.
    mutable fnd::RankedLock<cache_detail::XTCachePageMutex> responseListLock_ { kXTCacheResponseListLockRank };
    fnd::RankedLock<cache_detail::XTCachePageMutex> lock_ { kXTDefaultCacheLockRanks.stores[0].page };
#if FND_THREAD_CHECKS
    std::atomic<const XTCacheStoreLockRanks*> lockRanks_ { &kXTDefaultCacheLockRanks.stores[0] };
#endif
    mutable fnd::SpinLock fieldLock_; // key_, backing_, store_, cache_, asyncFulfillmentMsg_
};

/// The page lock held for a scope: `XTCachePageGuard held(*page);`, or
/// `XTCachePageGuard tried(*page, std::try_to_lock);` then `tried.owns_lock()`;
/// `unlock()` lets it go early. An exception leaves no page locked.
using XTCachePageGuard = std::unique_lock<XTCachePage>;
