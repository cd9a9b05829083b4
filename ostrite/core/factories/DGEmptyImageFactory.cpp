// The empty-image factory: fills tier-3 empty-image pages with a fill value.

#include "ostrite/core/factories/DGEmptyImageFactory.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePageRef.hpp"
#include "fnd/ClassInfo.hpp"
#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePage.hpp"
#include "ostrite/core/requests/DGEmptyImageRequest.hpp"

#include <cfloat>

// Serves empty-image requests and declines any other kind. A request first gets a page built from
// it; fulfilment then writes the request's fill value straight into the page's backing, without
// reading from a store. The cache override wraps the base fulfilment to control the page's ready
// state.
FND_DEFINE_CLASS(DGEmptyImageFactory)

fnd::Ref<DGEmptyImageFactory> DGEmptyImageFactory::create()
{
    return fnd::Ref<DGEmptyImageFactory>::adopt(new DGEmptyImageFactory());
}

bool DGEmptyImageFactory::canHandleRequest(XTCacheRequest* request)
{
    return dynamic_cast<DGEmptyImageRequest*>(request) != nullptr;
}

fnd::Ref<XTCachePage> DGEmptyImageFactory::newCachePageForRequest(XTCacheRequest* request)
{
    auto* empty = dynamic_cast<DGEmptyImageRequest*>(request);
    return empty ? DGEmptyImageCachePage::createWithRequest(*empty) : nullptr;
}

bool DGEmptyImageFactory::cacheCacheStoreOnFulfillRequestIntoPageRef(
    XTCache*, XTCacheStore*, XTCacheRequest* request, XTCachePageRef* intoPageRef)
{
    auto* empty = dynamic_cast<DGEmptyImageRequest*>(request);
    if (!empty || !intoPageRef)
        return false;
    if (empty->fillValue() == FLT_MAX)
        return true;
    XTCachePage* page = intoPageRef->page();
    fnd::Ref<XTCacheMemory> backing = page->backing();
    // A page without backing has nothing to fill, and that counts as success, not failure.
    if (!backing)
        return true;
    // The bytes are touched only while the focus is held, and the modified mark is set before the
    // focus is given up.
    backing->lockFocusForUpdate();
    DGMemFloatFill(backing->bytes(), backing->capacity(), empty->fillValue()); // every whole 32-bit word
    page->setIsModified(true);
    backing->unlockFocusForPage(page);
    return true;
}

bool DGEmptyImageFactory::cache(
    XTCache* cache, XTCacheStore* cacheStore, XTCacheRequest* fulfillRequest, XTCachePageRef* intoPageRef)
{
    const bool answer = XTCacheFactory::cache(cache, cacheStore, fulfillRequest, intoPageRef);
    // This has to follow the base call, so that it overrides any ready state set during
    // fulfilment.
    if (intoPageRef)
        intoPageRef->page()->setIsReady(false);
    return answer;
}
