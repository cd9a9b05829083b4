/*
 * Serves copy-on-write requests in two steps: one method makes a page by copying the source
 * cache's page and giving it the request's key, the other fills a page with the source page's
 * data. Each step asks the source cache anew and holds the returned reference while it uses the
 * page. A request lacking a source cache or source request fails in both.
 */
#include "corwick/cache/XTCacheCOWFactory.hpp"

#include "fnd/ClassInfo.hpp"

#include "corwick/base/XTID.hpp"
#include "corwick/cache/XTCache.hpp"
#include "corwick/cache/XTCacheCOWRequest.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"

FND_DEFINE_CLASS(XTCacheCOWFactory)

namespace {

/// The first tag handed out is one more than this.
constexpr int32_t kXTCacheCOWFirstID = 61680; // 0xF0F0

// The source cache's page for the source request, asked synchronously.
fnd::Ref<XTCachePageRef> sourceObject(XTCacheCOWRequest& request)
{
    XTCache* sourceCache = request.sourceCache<XTCache>();
    const fnd::Ref<XTCacheRequest>& source = request.sourceRequest();
    if (!sourceCache || !source)
        return nullptr;
    const bool wasSynchronous = source->isSynchronous();
    // The fill needs the data before it returns, so the source must not load in the background.
    // The old setting is put back because the copy-on-write request keeps this source request, and
    // newCachePageForRequest uses it as it stands.
    source->setIsSynchronous(true);
    fnd::Ref<XTCachePageRef> ref = sourceCache->newObjectForRequest(source.get());
    source->setIsSynchronous(wasSynchronous);
    return ref;
}

} // namespace

fnd::Ref<XTCacheCOWFactory> XTCacheCOWFactory::create()
{
    return fnd::Ref<XTCacheCOWFactory>::adopt(new XTCacheCOWFactory());
}

uint32_t XTCacheCOWFactory::nextCOWTag()
{
    static fnd::Ref<XTID> sXTCacheCOWID = XTID::createWithIntegerValue(kXTCacheCOWFirstID); // never freed
    return static_cast<uint32_t>(sXTCacheCOWID->nextID());
}

bool XTCacheCOWFactory::canHandleRequest(XTCacheRequest* request)
{
    return dynamic_cast<XTCacheCOWRequest*>(request) != nullptr;
}

fnd::Ref<XTCachePage> XTCacheCOWFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* cow = dynamic_cast<XTCacheCOWRequest*>(request);
    if (!cow || !cow->sourceCache<XTCache>() || !cow->sourceRequest())
        return nullptr;
    fnd::Ref<XTCachePageRef> source = cow->sourceCache<XTCache>()->newObjectForRequest(cow->sourceRequest().get());
    if (!source)
        return nullptr;
    XTCachePage* sourcePage = source->page();
    fnd::Ref<XTCachePage> copy;
    {
        // Released before the copy is locked below, so this method holds one page lock at a time.
        XTCachePageGuard held(*sourcePage);
        copy = sourcePage->copyPage();
    }
    if (!copy)
        return nullptr;
    XTCachePageGuard held(*copy);
    // Detached and given the new key, the copy cannot pass for the source cache's page.
    copy->setCache(nullptr);
    copy->replaceKey(request->key());
    held.unlock();
    return copy;
}

bool XTCacheCOWFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    auto* cow = dynamic_cast<XTCacheCOWRequest*>(request);
    if (!cow || !intoPageRef)
        return false;
    fnd::Ref<XTCachePageRef> source = sourceObject(*cow);
    if (!source)
        return false;
    XTCachePage* sourcePage = source->page();
    XTCachePage* page = intoPageRef->page();
    // A source still not ready fails the fill before the target page is touched.
    if (!sourcePage->isReady())
        return false;
    page->setIsRequested(false);
    XTCachePageGuard held(*sourcePage); // the page being filled is locked first
    return page->copyBackingDataFromPage(*sourcePage, false); // ready and modified
}
