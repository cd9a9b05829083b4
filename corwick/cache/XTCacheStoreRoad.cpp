// XTCacheStore: the road of a request through the store chain (lookup,
// copy-up from a lower store, making and filling a missing page, pages for
// update).

#include "corwick/cache/XTCacheStore.hpp"

#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheBroker.hpp"
#include "corwick/cache/XTCacheErrors.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheFactory.hpp"
#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "corwick/cache/XTCacheRequest.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

bool hasAllocationError(XTCacheRequest* request)
{
    return request && request->hasError() && XTIsCacheError(request->error().get(), kXTCacheAllocationFailed);
}

bool isCacheError(const fnd::Ref<XTError>& error, uint32_t code)
{
    return XTIsCacheError(error.get(), code);
}

// Ends a request that cannot be served: aborted, with its aborted response.
void abortRequest(XTCacheRequest* request)
{
    request->setIsAborted(true);
    request->abortedRequest();
}

// An asynchronous request joins the page's waiting list. When the fill ended
// while it was joining (the list had been answered already), it is answered
// here, so that no joining request waits for ever.
void joinResponseList(XTCachePage* page, XTCacheRequest* request)
{
    page->addRequestToResponseList(fnd::Ref<XTCacheRequest>::retain(request));
    if (page->isRequested())
        return;
    bool ready;
    bool requested;
    {
        XTCachePageGuard held(*page);
        ready = page->isReady();
        requested = page->isRequested();
    }
    if (requested)
        return; // a new fill took over the list
    page->removeRequestFromResponseList(request);
    if (ready)
        request->completedRequest();
    else
        request->abortedRequest();
}

// An asynchronous request meets a page whose lock another thread holds. A
// fill holds it with "Data Requested" set: the request joins the fill's
// waiters (the guard answered holds nothing). Any other holder (a flush, an
// eviction, a fill being set up) keeps it for a while: the lock is taken
// once it is free, so that the request is either served here or waits with
// the others, never left out. The lock is tried, not waited for (a fill may
// begin meanwhile, which the request joins rather than waits for), and the
// tries soon back off to short sleeps, since a flush may hold the page while
// the next store copies it.
XTCachePageGuard lockOrJoin(XTCachePage* page, XTCacheRequest* request)
{
    constexpr int kQuickTries = 8;
    auto pause = std::chrono::microseconds(50);
    for (int attempt = 0;; ++attempt) {
        XTCachePageGuard tried(*page, std::try_to_lock);
        if (tried.owns_lock())
            return tried;
        if (page->isRequested()) {
            joinResponseList(page, request);
            return tried;
        }
        if (attempt < kQuickTries) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(1000));
        }
    }
}

// The page lock as a request takes it: a synchronous request waits for it,
// an asynchronous one goes through lockOrJoin.
XTCachePageGuard lockForRequest(XTCachePage* page, XTCacheRequest* request, bool synchronous)
{
    if (synchronous)
        return XTCachePageGuard(*page);
    return lockOrJoin(page, request);
}

// The policy handed out a page that an eviction took away between the lookup
// and the pin (its data went down the chain and its backing was freed). Now
// that the page is pinned nothing takes it any more; under its lock the
// eviction has either finished or never began.
bool wasEvicted(XTCachePage* page, bool synchronous)
{
    if (page->isRemoved())
        return true;
    XTCachePageGuard held = synchronous ? XTCachePageGuard(*page) : XTCachePageGuard(*page, std::try_to_lock);
    if (!held.owns_lock())
        return page->isReady() && !page->backing(); // busy: a fill or a flush holds it
    return page->isRemoved() || (page->isReady() && !page->backing());
}

} // namespace

std::chrono::milliseconds XTCacheStore::fillWaitLimit() const noexcept
{
    return std::chrono::milliseconds(fillWaitMilliseconds_.load(std::memory_order_relaxed));
}

void XTCacheStore::setFillWaitLimit(std::chrono::milliseconds limit) noexcept
{
    fillWaitMilliseconds_.store(std::max<int64_t>(limit.count(), 0), std::memory_order_relaxed);
}

void XTCacheStore::waitForFill(XTCachePage* page, XTCacheRequest* request) const
{
    // The status bits change atomically, so the wait reads them without the
    // page lock; once they say the fill ended, the page lock is taken once:
    // the filler holds it from its work until "Data Ready" is set, so what is
    // read under it is final.
    // A fill queued for this very thread would never run while it waits: the
    // page is then answered as it is, not ready. The wait wakes when a fill
    // ends; an abort, or a fill queued here meanwhile, is seen within 10 ms.
    // A fill that outlasts the limit leaves the request with the page as it
    // is (not ready, still requested): the caller decides what to do.
    constexpr auto kLookAgain = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + fillWaitLimit();
    for (;;) {
        if (XTCacheFactory::isFillQueuedForCurrentThread(*page))
            return;
        if (request->isAborted() || page->isReady() || !page->isRequested()) {
            XTCachePageGuard held(*page);
            if (request->isAborted() || page->isReady() || !page->isRequested())
                return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        XTCachePage::waitForFillStatus([&] { return page->isReady() || !page->isRequested(); },
            std::min(left, kLookAgain));
    }
}

fnd::Ref<XTCachePageRef> XTCacheStore::newObjectForRequest(XTCacheRequest* request)
{
    if (!request)
        return nullptr;
    fnd::Ref<XTCachePageRef> ref = newObjectLookupRequest(request, this);
    if (!ref) {
        if (request->isAborted())
            return nullptr;
        return newObjectFulfillRequest(request);
    }
    const fnd::Ref<XTCachePage> page = fnd::Ref<XTCachePage>::retain(ref->page());
    const bool synchronous = request->isSynchronous();
    XTCachePageGuard held = lockForRequest(page.get(), request, synchronous);
    if (!held.owns_lock())
        return ref; // joined the fill's waiters

    if (!page->isReady() && !page->isRequested() && !request->isAborted()) {
        // The page needs filling.
        if (!page->backing() && !allocCachePageBacking(page.get(), request)) {
            if (page->backing())
                return ref; // made meanwhile
            page->setIsRemoved(true);
            ref = nullptr;
            held.unlock();
            if (request->isAborted())
                return nullptr;
            return newObjectFulfillRequest(request);
        }
        page->setIsRequested(true);
        page->addRequestToResponseList(fnd::Ref<XTCacheRequest>::retain(request));
        held.unlock();
        // Factories are asked with no page locked: their canHandleRequest may
        // take locks of their own, under which other threads look pages up.
        XTCache* owner = cache();
        fnd::Ref<XTCacheBroker> broker = owner ? owner->brokerForRequest(request) : nullptr;
        if (!broker) {
            // Nobody can fill it: the page stays empty and every waiter hears so.
            page->removeRequestFromResponseList(request);
            page->setIsRequested(false);
            page->sendAbortedResponse();
            abortRequest(request);
            return nullptr;
        }
        broker->cacheStore(this, request, ref.get());
        return ref;
    }
    if (!page->isReady() && page->isRequested()) {
        held.unlock();
        if (synchronous)
            waitForFill(page.get(), request);
        else
            joinResponseList(page.get(), request);
    }
    return ref;
}

fnd::Ref<XTCachePageRef> XTCacheStore::newObjectLookupForRequest(XTCacheRequest* request)
{
    if (!request || !evictionPolicy_)
        return nullptr;
    fnd::Ref<XTCachePage> page = evictionPolicy_->newCachePageLookupForRequest(*request);
    if (!page || page->isRemoved())
        return nullptr;
    return page->newCachePageRef();
}

fnd::Ref<XTError> XTCacheStore::filePage(
    XTCacheRequest* request, fnd::Ref<XTCachePage>& page, XTCachePageGuard& held, fnd::Ref<XTCachePageRef>& ref)
{
    // `held` holds `page` on entry; on return it holds the page kept.
    fnd::Ref<XTError> error = evictionPolicy_->addPage(page, request);
    for (int attempt = 0; error && isCacheError(error, kXTCacheDuplicateKey) && attempt < 2; ++attempt) {
        // Another thread filed the key meanwhile: continue with its page.
        if (fnd::Ref<XTCachePageRef> existing = newObjectLookupInEvictionPolicyForRequest(request)) {
            held.unlock();
            page = fnd::Ref<XTCachePage>::retain(existing->page());
            held = XTCachePageGuard(*page);
            ref = existing;
            return nullptr;
        }
        if (hasAllocationError(request))
            return request->error();
        // It went again before we could take it: file ours once more.
        error = evictionPolicy_->addPage(page, request);
    }
    return error;
}

fnd::Ref<XTCachePageRef> XTCacheStore::newObjectLookupRequest(XTCacheRequest* request, XTCacheStore* rootStore)
{
    if (fnd::Ref<XTCachePageRef> ref = newObjectLookupInEvictionPolicyForRequest(request))
        return ref;
    if (fnd::Ref<XTCachePageRef> ref = newObjectOnEvictionPolicyLookupFailureForRequest(request, rootStore))
        return ref;
    fnd::Ref<XTCacheStore> next = successor();
    if (!next)
        return nullptr;
    fnd::Ref<XTCachePageRef> lower = next->newObjectLookupRequest(request, rootStore);
    if (!lower)
        return nullptr;
    if (this != rootStore)
        return lower;

    // At the root store a page found lower down is copied up.
    XTCachePage* source = lower->page();
    XTCache* owner = cache();
    if (!source->isReady() || !owner || !owner->brokerForRequest(request))
        return nullptr;
    fnd::Ref<XTCachePage> page = source->copyPage();
    if (!page)
        return nullptr;
    page->setLockRanks(lockRanks()); // before the first lock: the page is not shared yet
    fnd::Ref<XTCachePageRef> ref;
    XTCachePageGuard held(*page);
    page->setCache(fnd::Ref<XTObject>::retain(owner));
    page->setStore(fnd::Ref<XTCachePageHost>::retain(this));
    if (filePage(request, page, held, ref))
        return nullptr;
    if (!page->backing())
        allocCachePageBacking(page.get(), request);
    if (hasAllocationError(request)) {
        page->setIsRemoved(true);
        return nullptr;
    }
    if (!ref)
        ref = page->newCachePageRef();
    if (!page->isReady()) {
        // The upper page before the lower one: the flush order.
        XTCachePageGuard sourceHeld(*source);
        if (page->copyBackingDataFromPage(*source, false))
            page->copyPageDataFromPage(*source);
    }
    held.unlock();
    return ref;
}

fnd::Ref<XTCachePageRef> XTCacheStore::newObjectLookupInEvictionPolicyForRequest(XTCacheRequest* request)
{
    fnd::Ref<XTCachePageRef> ref = evictionPolicy_->newCachePageRefLookupForRequest(*request);
    if (!ref)
        return nullptr;
    const fnd::Ref<XTCachePage> page = fnd::Ref<XTCachePage>::retain(ref->page());
    const bool synchronous = request->isSynchronous();
    if (wasEvicted(page.get(), synchronous))
        return nullptr;
    if (!page->isRemoved() && !page->backing()) {
        XTCachePageGuard held = lockForRequest(page.get(), request, synchronous);
        if (held.owns_lock()) {
            if (!page->backing())
                allocCachePageBacking(page.get(), request);
            if (!page->isReady() && page->backing()) {
                if (fnd::Ref<XTCacheStore> next = successor())
                    next->lookupRequest(request, page.get());
            }
        }
    }
    if (hasAllocationError(request)) {
        page->setIsRemoved(true);
        return nullptr;
    }
    return ref;
}

bool XTCacheStore::lookupRequest(XTCacheRequest* request, XTCachePage* intoPage)
{
    bool answer = false;
    fnd::Ref<XTCachePage> own = evictionPolicy_->newCachePageLookupForRequest(*request);
    if (own && own->isReady()) {
        // Upper page (held by the caller) before lower page: the flush order.
        XTCachePageGuard held(*own);
        answer = intoPage->copyBackingDataFromPage(*own, false);
        if (answer)
            intoPage->copyPageDataFromPage(*own);
    } else if (fnd::Ref<XTCacheStore> next = successor()) {
        answer = next->lookupRequest(request, intoPage);
    }
    addPageToFlushList(intoPage);
    return answer;
}

void XTCacheStore::adoptNewPage(XTCachePage& page, XTCacheRequest& request, XTCache* owner)
{
    page.setCache(fnd::Ref<XTObject>::retain(owner));
    page.setStore(fnd::Ref<XTCachePageHost>::retain(this));
    page.setIsPurgable(request.isPurgable());
}

fnd::Ref<XTCachePageRef> XTCacheStore::newObjectFulfillRequest(XTCacheRequest* request)
{
    XTCache* owner = cache();
    fnd::Ref<XTCacheBroker> broker = owner ? owner->brokerForRequest(request) : nullptr;
    if (!broker) {
        abortRequest(request);
        return nullptr;
    }
    fnd::Ref<XTCachePage> page = broker->newCachePageForRequest(request);
    if (!page) {
        // Nothing can be made (a copy-on-write source without its object):
        // the same end as a request that no broker handles.
        abortRequest(request);
        return nullptr;
    }
    fnd::Ref<XTCachePageRef> ref; // released after the page lock
    page->setLockRanks(lockRanks());
    XTCachePageGuard held(*page);
    adoptNewPage(*page, *request, owner);
    if (fnd::Ref<XTError> error = filePage(request, page, held, ref)) {
        page->setIsRemoved(true);
        held.unlock();
        abortRequest(request);
        return nullptr;
    }
    if (!page->backing() && !allocCachePageBacking(page.get(), request)) {
        if (hasAllocationError(request)) {
            page->setIsRemoved(true);
            held.unlock();
            if (fnd::Ref<XTCacheKey> key = page->key())
                evictionPolicy_->removeCachedObjectForKey(*key);
            request->abortedRequest();
        }
        return nullptr;
    }
    if (!ref)
        ref = page->newCachePageRef();
    if (!ref || (page->isReady() && !page->isInterpolated()))
        return ref;
    if (page->isRequested()) {
        // The page filed by another thread is being filled: join it rather
        // than fill it a second time.
        held.unlock();
        if (request->isSynchronous())
            waitForFill(page.get(), request);
        else
            joinResponseList(page.get(), request);
        return ref;
    }
    page->setIsRequested(true);
    page->addRequestToResponseList(fnd::Ref<XTCacheRequest>::retain(request));
    held.unlock();
    if (!broker->cacheStore(this, request, ref.get())) {
        ref = nullptr;
        page->setIsRequested(false);
        page->setIsReady(false);
        return nullptr;
    }
    return ref;
}

fnd::Ref<XTCachePageRef> XTCacheStore::newCachePageRefForUpdate(XTCacheRequest* request)
{
    if (!request)
        return nullptr;
    if (fnd::Ref<XTCachePageRef> ref = evictionPolicy_->newCachePageRefLookupForRequest(*request)) {
        const fnd::Ref<XTCachePage> page = fnd::Ref<XTCachePage>::retain(ref->page());
        {
            XTCachePageGuard held(*page);
            if (!page->backing())
                allocCachePageBacking(page.get(), request);
        }
        if (!hasAllocationError(request))
            return ref;
        page->setIsRemoved(true);
    }
    if (request->hasError())
        return nullptr;
    XTCache* owner = cache();
    fnd::Ref<XTCacheBroker> broker = owner ? owner->brokerForRequest(request) : nullptr;
    fnd::Ref<XTCachePage> page = broker ? broker->newCachePageForRequest(request) : nullptr;
    if (!page)
        return nullptr;
    fnd::Ref<XTCachePageRef> ref;
    fnd::Ref<XTError> error;
    page->setLockRanks(lockRanks());
    {
        XTCachePageGuard held(*page);
        adoptNewPage(*page, *request, owner);
        error = filePage(request, page, held, ref);
        if (!error) {
            if (!page->backing())
                allocCachePageBacking(page.get(), request);
            if (!ref)
                ref = page->newCachePageRef();
        }
    }
    if (hasAllocationError(request)) {
        page->setIsRemoved(true);
        return nullptr;
    }
    if (error) {
        if (isCacheError(error, kXTCacheExceededCapacity)) {
            if (fnd::Ref<XTCacheStore> next = successor())
                return next->newCachePageRefForUpdate(request);
        }
        return nullptr;
    }
    return ref;
}
