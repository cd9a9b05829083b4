/*
 * Carries a cached item's key, backing memory, status bits and waiting requests, and tells its
 * store about changes to its key, its byte use and its modified state. The references in its
 * fields are read and swapped under fieldLock_, the status word changes atomically, and the
 * response list has a lock of its own. Marking the page ready wakes threads waiting on fill
 * status, while listed requests are answered by separate calls that empty the list first. The last
 * unpin and the removed mark reach the backing through its hooks.
 */
#include "corwick/cache/XTCachePage.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageHost.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "corwick/cache/detail/XTCacheLockedRef.hpp"
#include "corwick/messaging/XTMessage.hpp"
#include "fnd/ClassInfo.hpp"
#include "fnd/Format.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

FND_DEFINE_CLASS(XTCachePage)

namespace {

struct StatusName {
    uint32_t mask;
    const char* text;
};

constexpr StatusName kStatusNames[] = {
    { kXTCachePageBackingAllocated, "Backing Allocated, " },
    { kXTCachePageDataPurged, "Data Purged, " },
    { kXTCachePageDataRequested, "Data Requested, " },
    { kXTCachePageDataInterpolated, "Data Interpolated, " },
    { kXTCachePageDataReady, "Data Ready, " },
    { kXTCachePageModified, "MODIFIED, " },
    { kXTCachePageRemoved, "REMOVED, " },
    { kXTCachePageSynchronous, "Synchronous, " },
    { kXTCachePageAborted, "Aborted, " },
    { kXTCachePagePurgable, "Purgable, " },
};

// How often unpin tries the page lock before it leaves the data loaded (the
// lock may be held by the very thread that drops the last reference).
constexpr int kUnpinLockTries = 64;

// The page whose lock the calling thread holds while it lets go of a
// reference to it (releaseRefLockHeld): its last unpin unloads in place.
thread_local const XTCachePage* tUnpinUnderLock = nullptr;

} // namespace

// Works on one atomic snapshot, so the text is consistent even while other threads change the
// word. The upper 16 bits print as one number: 0x00030000 gives "Custom Flags: 0x3".
fnd::String XTCacheStatusString(const uint32_t* status)
{
    if (!status)
        return fnd::String("");
    const uint32_t word = __atomic_load_n(status, __ATOMIC_SEQ_CST);
    std::string text;
    for (const auto& name : kStatusNames) {
        if (word & name.mask)
            text += name.text;
    }
    if (word >> 16)
        text += fnd::format("Custom Flags: 0x%x", word >> 16).utf8();
    return fnd::String(text.c_str());
}

XTCachePage::XTCachePage() = default;
XTCachePage::~XTCachePage() = default;

fnd::Ref<XTCachePage> XTCachePage::createWithKey(const fnd::Ref<XTCacheKey>& key, uint32_t requiredBackingSize)
{
    auto page = fnd::Ref<XTCachePage>::adopt(new XTCachePage());
    return page->initWithKey(key, requiredBackingSize) ? page : nullptr;
}

// Refuses a null key, which makes the factory answer null. The size is kept in whole pages: with
// 4096-byte pages, 5000 is stored as 8192.
bool XTCachePage::initWithKey(const fnd::Ref<XTCacheKey>& key, uint32_t requiredBackingSize)
{
    if (!key)
        return false;
    key_ = key->copyKey();
    requiredSize_.store(XTCacheMemory::roundToPages(requiredBackingSize), std::memory_order_seq_cst);
    return true;
}

fnd::Ref<XTCachePage> XTCachePage::createWithIndexEntry(const void* entry, uint32_t indexVersion, uint32_t indexDataType)
{
    auto page = fnd::Ref<XTCachePage>::adopt(new XTCachePage());
    return page->initWithIndexEntry(entry, indexVersion, indexDataType) ? page : nullptr;
}

// The base class refuses index entries, so createWithIndexEntry above answers null.
bool XTCachePage::initWithIndexEntry(const void*, uint32_t, uint32_t) { return false; }

// ---- Key ----------------------------------------------------------------------

fnd::Ref<XTCacheKey> XTCachePage::key() const { return cache_detail::lockedRef(fieldLock_, key_); }

// The new copy is made before the guard and the old key is declared ahead of it, so neither
// copying nor a key's destructor runs under fieldLock_.
void XTCachePage::replaceKey(const fnd::Ref<XTCacheKey>& key)
{
    fnd::Ref<XTCacheKey> copy = key ? key->copyKey() : nullptr;
    fnd::Ref<XTCacheKey> old; // released after the guard
    std::lock_guard guard(fieldLock_);
    if (key_.get() == key.get())
        return;
    old = std::exchange(key_, std::move(copy));
}

// A page in a store is found by its key, so the change goes through the host with both keys; only
// a page without a store swaps the field directly. An equal key changes nothing.
void XTCachePage::setKey(const fnd::Ref<XTCacheKey>& newKey)
{
    auto current = key();
    if (current.get() == newKey.get() || (current && newKey && current->isEqualToKey(*newKey)))
        return;
    if (fnd::Ref<XTCachePageHost> host = cache_detail::lockedRef(fieldLock_, store_))
        host->updateKey(newKey, current, this);
    else
        replaceKey(newKey);
}

// ---- Backing, store, cache ----------------------------------------------------------

fnd::Ref<XTCacheMemory> XTCachePage::backing() const { return cache_detail::lockedRef(fieldLock_, backing_); }

void XTCachePage::setBacking(const fnd::Ref<XTCacheMemory>& backing)
{
    if (backing)
        backing->setFocusRank(lockRanks().focus);
    cache_detail::exchangeLockedRef(fieldLock_, backing_, backing);
    setIsBackingAllocated(static_cast<bool>(backing));
}

// Keeps the address of the ranks, so they must outlive the page. Without the thread checks nothing
// happens.
void XTCachePage::setLockRanks(const XTCacheStoreLockRanks& ranks) noexcept
{
#if FND_THREAD_CHECKS
    lockRanks_.store(&ranks, std::memory_order_relaxed);
    lock_.setRank(ranks.page);
    std::lock_guard guard(fieldLock_);
    if (backing_)
        backing_->setFocusRank(ranks.focus);
#else
    (void)ranks;
#endif
}

XTCachePageHost* XTCachePage::storeHost() const
{
    std::lock_guard guard(fieldLock_);
    return store_.get();
}

void XTCachePage::setStore(const fnd::Ref<XTCachePageHost>& store)
{
    cache_detail::exchangeLockedRef(fieldLock_, store_, store);
}

XTObject* XTCachePage::cacheObject() const
{
    std::lock_guard guard(fieldLock_);
    return cache_.get();
}

void XTCachePage::setCache(const fnd::Ref<XTObject>& cache)
{
    cache_detail::exchangeLockedRef(fieldLock_, cache_, cache);
}

// ---- Sizes --------------------------------------------------------------------

uint32_t XTCachePage::pageAlignedSize() const noexcept { return XTCacheMemory::roundToPages(requiredSize()); }

// With 4096-byte pages and 8192 bytes required and present, 5000 changes nothing, while 9000
// raises both to 12288 and adds 4096 to the host's two byte counts. With no backing only the
// required size changes.
void XTCachePage::setRequiredBackingSize(uint32_t size)
{
    const uint32_t rounded = XTCacheMemory::roundToPages(size);
    auto memory = backing();
    if (rounded <= requiredSize() && (!memory || memory->capacity() >= rounded))
        return;
    setRequiredSize(rounded);
    if (!memory)
        return;
    // Only modified data is carried over; otherwise the focus is taken for update and
    // changeCapacity resets the length to 0.
    const bool keep = isModified();
    if (keep)
        memory->lockFocus();
    else
        memory->lockFocusForUpdate();
    // Measured on both sides because a failed allocation leaves the capacity as it was, and then
    // nothing may be charged.
    const uint32_t before = memory->capacity();
    memory->changeCapacity(rounded, keep);
    const uint32_t after = memory->capacity();
    if (auto* host = storeHost()) {
        if (after > before) {
            host->addBytesUsed(after - before);
            host->addWarehouseBytesUsed(after - before);
        } else if (before > after) {
            host->subtractBytesUsed(before - after);
            host->subtractWarehouseBytesUsed(before - after);
        }
    }
    memory->unlockFocusForPage(this);
}

// ---- Status -------------------------------------------------------------------

bool XTCachePage::isCustomFlagSet(uint32_t n) const noexcept
{
    const uint32_t mask = XTCacheCustomFlagMask(n);
    return (status() & mask) == mask;
}

void XTCachePage::setCustomFlag(uint32_t n) noexcept { setStatusFlag(XTCacheCustomFlagMask(n), true); }

void XTCachePage::clearCustomFlag(uint32_t n) noexcept { setStatusFlag(XTCacheCustomFlagMask(n), false); }

namespace {

// The waits for fills to end, process-wide: a leaf mutex held only to sleep
// and to wake, and the number of waiters, so that a status change with no
// waiter takes no lock.
struct FillStatusWaits {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> waiters { 0 };
};

FillStatusWaits& fillStatusWaits()
{
    static FillStatusWaits* waits = new FillStatusWaits(); // used until the process ends
    return *waits;
}

} // namespace

// Call it after the status change. A waiter counts itself before testing its condition, and the
// count is read here after the change, so in sequentially consistent order either the waiter is
// seen or it sees the new status.
void XTCachePage::announceFillStatus() noexcept
{
    FillStatusWaits& w = fillStatusWaits();
    if (w.waiters.load(std::memory_order_seq_cst) == 0)
        return;
    { std::lock_guard held(w.lock); } // a waiter that found nothing ended is asleep
    w.changed.notify_all();
}

// Returns when the condition holds or the limit passes, without saying which, so the caller must
// look again. The condition runs with the wait mutex held: it must not call setIsReady(true) or
// announceFillStatus, which would lock that mutex again.
void XTCachePage::waitForFillStatus(const std::function<bool()>& ended, std::chrono::milliseconds limit)
{
    FillStatusWaits& w = fillStatusWaits();
    std::unique_lock held(w.lock);
    w.waiters.fetch_add(1, std::memory_order_seq_cst);
    w.changed.wait_for(held, limit, ended);
    w.waiters.fetch_sub(1, std::memory_order_seq_cst);
}

void XTCachePage::setIsReady(bool ready)
{
    if (!ready) {
        setStatusFlag(kXTCachePageDataReady, false);
        return;
    }
    // Ready and no longer requested in one step: a page seen ready is never
    // seen still requested (a purge passes requested pages over as in use).
    uint32_t word = status_.load(std::memory_order_relaxed);
    // A failed exchange reloads word, so bits other threads set meanwhile survive: requested and
    // modified becomes ready and modified.
    while (!status_.compare_exchange_weak(word, (word | kXTCachePageDataReady) & ~kXTCachePageDataRequested,
        std::memory_order_seq_cst, std::memory_order_relaxed)) {
    }
    announceFillStatus();
}

void XTCachePage::setIsRemoved(bool on)
{
    if (!on) {
        setStatusFlag(kXTCachePageRemoved, false);
        return;
    }
    // The previous word tells the first caller from later ones, so onPageRemoved runs once however
    // many threads mark the page, until the flag is cleared.
    const uint32_t before = status_.fetch_or(kXTCachePageRemoved, std::memory_order_seq_cst);
    if (before & kXTCachePageRemoved)
        return;
    // A memory that keeps the data elsewhere (a catalog file) lets go of it now.
    if (auto memory = backing())
        memory->onPageRemoved(this);
}

void XTCachePage::setIsInterpolated(bool interpolated)
{
    setStatusFlag(kXTCachePageDataInterpolated, interpolated);
}

// The flag goes up before the page is offered to the host's flush list. The offer is repeated on
// each true call, even when the flag was already set.
void XTCachePage::setIsModified(bool modified)
{
    setStatusFlag(kXTCachePageModified, modified);
    if (!modified)
        return;
    if (fnd::Ref<XTCachePageHost> host = cache_detail::lockedRef(fieldLock_, store_))
        host->addPageToFlushList(this);
}

// ---- Fulfilment ---------------------------------------------------------------

fnd::Ref<XTMessage> XTCachePage::fulfillmentMessage() const
{
    return cache_detail::lockedRef(fieldLock_, asyncFulfillmentMsg_);
}

void XTCachePage::setFulfillmentMessage(const fnd::Ref<XTMessage>& message)
{
    cache_detail::exchangeLockedRef(fieldLock_, asyncFulfillmentMsg_, message);
}

bool XTCachePage::hasFulfillmentMessage() const
{
    std::lock_guard guard(fieldLock_);
    return static_cast<bool>(asyncFulfillmentMsg_);
}

// ---- Pins ---------------------------------------------------------------------

int32_t XTCachePage::unpin()
{
    const int32_t count = XTObject::unpin();
    if (count != 0)
        return count;
    auto memory = backing();
    if (!memory)
        return count;
    if (tUnpinUnderLock == this) {
        memory->unloadDataForPage(this);
        return count;
    }
    for (int i = 0; i < kUnpinLockTries; ++i) {
        XTCachePageGuard tried(*this, std::try_to_lock);
        if (tried.owns_lock()) {
            memory->unloadDataForPage(this);
            break;
        }
        std::this_thread::yield();
    }
    return count;
}

// The caller must hold this page's lock. The previous marker is put back afterwards, so a release
// nested inside another page's release leaves the outer one intact.
void XTCachePage::releaseRefLockHeld(fnd::Ref<XTCachePageRef>&& ref)
{
    const XTCachePage* outer = std::exchange(tUnpinUnderLock, this);
    ref = nullptr;
    tUnpinUnderLock = outer;
}

// ---- Copies -------------------------------------------------------------------

fnd::Ref<XTCachePage> XTCachePage::copyPage() const
{
    // The copy gets the key and the required size only, not the backing, its data or the store.
    auto copy = fnd::Ref<XTCachePage>::adopt(new XTCachePage());
    return copy->initWithKey(key(), requiredSize()) ? copy : nullptr;
}

fnd::Ref<fnd::Object> XTCachePage::copy() const { return copyPage(); }

// Fails before taking a focus when either side has no backing. Both focuses stay held until the
// flags are set, so no other focus holder meets copied bytes on a page not yet marked.
bool XTCachePage::copyBackingDataFromPage(XTCachePage& source, bool copyKey)
{
    auto own = backing();
    auto theirs = source.backing();
    if (!own || !theirs)
        return false;
    own->lockFocusForUpdate();
    theirs->lockFocus();
    if (copyKey)
        setKey(source.key());
    bool copied = true;
    // An empty source counts as a successful copy, so the page is still marked ready and modified.
    if (theirs->memoryLength() == 0) {
        own->setMemoryLength(0);
    } else {
        if (theirs->memoryLength() > own->capacity()) {
            const uint32_t before = own->capacity();
            // Grows to the source's capacity, dropping the old bytes: 10000 bytes from a
            // 12288-byte backing into one of 8192 give 12288, and the host is charged 4096. If the
            // growth fails, copyDataFromMemory answers false because the data does not fit.
            own->changeCapacity(theirs->capacity(), false);
            const uint32_t after = own->capacity();
            if (auto* host = storeHost(); host && after > before) {
                host->addBytesUsed(after - before);
                host->addWarehouseBytesUsed(after - before);
            }
        }
        copied = own->copyDataFromMemory(*theirs);
    }
    if (copied) {
        setIsReady(true);
        setIsModified(true);
    }
    theirs->unlockFocusForPage(&source);
    own->unlockFocusForPage(this);
    return copied;
}

// ---- Responses ----------------------------------------------------------------

void XTCachePage::addRequestToResponseList(const fnd::Ref<XTCacheRequest>& request)
{
    // Synchronous requests are not listed, so the send calls below do not answer them. A request
    // already listed is not added again.
    if (!request || request->isSynchronous())
        return;
    std::lock_guard guard(responseListLock_);
    if (std::find(responseList_.begin(), responseList_.end(), request) == responseList_.end())
        responseList_.push_back(request);
}

// responseListLock_ must be held. The reference is handed out so that the caller can drop it after
// unlocking; null means the request was not listed.
fnd::Ref<XTCacheRequest> XTCachePage::takeRequestLocked(XTCacheRequest* request)
{
    auto it = std::find_if(
        responseList_.begin(), responseList_.end(), [&](const auto& r) { return r.get() == request; });
    if (it == responseList_.end())
        return nullptr;
    fnd::Ref<XTCacheRequest> taken = std::move(*it);
    responseList_.erase(it);
    return taken;
}

void XTCachePage::removeRequestFromResponseList(XTCacheRequest* request)
{
    fnd::Ref<XTCacheRequest> removed; // released after the guard
    std::lock_guard guard(responseListLock_);
    removed = takeRequestLocked(request);
}

// Swapping empties the list under the lock, so two threads sending responses cannot both answer
// one entry.
std::vector<fnd::Ref<XTCacheRequest>> XTCachePage::takeResponseList()
{
    std::lock_guard guard(responseListLock_);
    std::vector<fnd::Ref<XTCacheRequest>> taken;
    taken.swap(responseList_);
    return taken;
}

void XTCachePage::sendCompletedResponse()
{
    // The callbacks run with the list lock free, so they may add requests; those wait for a later
    // send.
    for (const auto& request : takeResponseList())
        request->completedRequest();
}

void XTCachePage::sendAbortedResponse()
{
    for (const auto& request : takeResponseList())
        request->abortedRequest();
}

size_t XTCachePage::responseCount() const
{
    std::lock_guard guard(responseListLock_);
    return responseList_.size();
}

// Takes the aborted request off the list, then gives up the fill only if no live request remains.
// With A aborted and B waiting the answer is false; when B is aborted too, its call answers true
// and clears the requested flag.
bool XTCachePage::shouldAbortForRequest(XTCacheRequest* request)
{
    if (!request || !request->isAborted())
        return false;
    fnd::Ref<XTCacheRequest> removed; // released after the guard
    std::lock_guard guard(responseListLock_);
    removed = takeRequestLocked(request);
    for (const auto& waiting : responseList_) {
        if (!waiting->isAborted())
            return false;
    }
    // Cleared with the list lock still held, so no request can join the list between the check and
    // the change.
    setIsRequested(false);
    return true;
}

// ---- Descriptions and hooks ---------------------------------------------------

fnd::String XTCachePage::descriptionWithPrefix(const fnd::String& prefix) const
{
    const fnd::String inner = fnd::format("%@\t", prefix);
    auto k = key();
    auto memory = backing();
    const uint32_t word = status();
    return fnd::format("%@<XTCachePage:%p backing:%s pinned:%s status:%@\n%@\n%@>", prefix,
        static_cast<const void*>(this), memory ? "YES" : "NO", isPinned() ? "YES" : "NO",
        XTCacheStatusString(&word), k ? k->descriptionWithPrefix(inner) : inner,
        memory ? memory->descriptionWithPrefix(inner) : inner);
}

fnd::String XTCachePage::description() const { return descriptionWithPrefix(fnd::String("")); }

fnd::Ref<XTCachePageRef> XTCachePage::newCachePageRef() { return nullptr; }

// Only the required size is taken over; copyBackingDataFromPage is what moves bytes.
void XTCachePage::copyPageDataFromPage(XTCachePage& source) { setRequiredSize(source.requiredSize()); }

fnd::Ref<fnd::Object> XTCachePage::object() { return nullptr; }

void XTCachePage::asynchFulfillmentHandler(const fnd::Ref<XTMessage>&) { }

int XTCachePage::compareToPage(const XTCachePage&) const { return -1; }

bool XTCachePage::isEqualToPage(const XTCachePage& other) const { return isEqual(other); }

bool XTCachePage::verifyIndexEntry(const void*, const void*) { return false; }

bool XTCachePage::initializeIndexEntry(void*) { return false; }

bool XTCachePage::updateIndexEntry(void*) { return false; }
