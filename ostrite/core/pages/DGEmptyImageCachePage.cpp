// The empty-image page: a page with no pixels of its own to read.

#include "ostrite/core/pages/DGImageCachePage.hpp"

#include "ostrite/core/formats/DGPixelFormats.hpp"
#include "ostrite/core/pages/DGImageCachePageDataInputStreamer.hpp"
#include "ostrite/core/pages/detail/DGCachePageLayout.hpp"
#include "ostrite/core/requests/DGImageRequest.hpp"

#include "corwick/cache/XTCacheMemory.hpp"
#include "corwick/cache/XTCachePageHost.hpp"

#include "fnd/ClassInfo.hpp"

// Makes and copies the page used for empty-image requests, with the same size computation as an
// ordinary image page. Creation works out row bytes and required size first, so a request whose
// sizes are refused never allocates a page.
FND_DEFINE_CLASS(DGEmptyImageCachePage)

fnd::Ref<DGEmptyImageCachePage> DGEmptyImageCachePage::createWithRequest(DGImageRequest& request)
{
    uint32_t rowBytes = 0;
    uint32_t required = 0;
    if (!dgpages::pageSizesForRequest(request, &rowBytes, &required))
        return nullptr;
    auto page = fnd::Ref<DGEmptyImageCachePage>::adopt(new DGEmptyImageCachePage());
    return page->initWithImageKey(request.imageKey(), required, rowBytes) ? page : nullptr;
}

fnd::Ref<XTCachePage> DGEmptyImageCachePage::copyPage() const
{
    auto copy = fnd::Ref<DGEmptyImageCachePage>::adopt(new DGEmptyImageCachePage());
    if (!copy->initWithKey(key(), requiredSize()))
        return nullptr;
    // Must follow initWithKey: setBpr ties the value to the key the page holds at that moment.
    copy->setBpr(bpr());
    return copy;
}
