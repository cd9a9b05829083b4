#include "corwick/cache/XTCacheDiskCatalogFileStore.hpp"

#include "corwick/cache/XTCacheCatalogFileMemory.hpp"
#include "corwick/cache/XTCacheEvictionPolicy.hpp"
#include "corwick/cache/XTCacheWarehouse.hpp"
#include "corwick/cache/XTCachePage.hpp"
#include "corwick/cache/XTCachePersistentPolicy.hpp"
#include "corwick/cache/XTCacheRequest.hpp"
#include "fnd/ClassInfo.hpp"

FND_DEFINE_CLASS(XTCacheDiskCatalogFileStore)

fnd::Ref<XTCacheDiskCatalogFileStore> XTCacheDiskCatalogFileStore::createWithCatalogFileHandle(
    const fnd::Ref<XTCatalogFileHandle>& handle)
{
    auto store = fnd::Ref<XTCacheDiskCatalogFileStore>::adopt(new XTCacheDiskCatalogFileStore());
    return store->initWithCatalogFileHandle(handle) ? store : nullptr;
}

bool XTCacheDiskCatalogFileStore::initWithCatalogFileHandle(const fnd::Ref<XTCatalogFileHandle>& handle)
{
    if (!handle || !handle->file())
        return false;
    catalog_ = handle;
    return initWithEvictionPolicy(XTCachePersistentPolicy::create(), nullptr);
}

bool XTCacheDiskCatalogFileStore::allocCachePageBacking(XTCachePage* page, XTCacheRequest*)
{
    if (!page)
        return false;
    auto memory = XTCacheCatalogFileMemory::createWithCatalogFileHandle(catalog_, page);
    if (!memory)
        return false;
    page->setBacking(memory);
    return true;
}

bool XTCacheDiskCatalogFileStore::freeCachePageBacking(XTCachePage* page)
{
    if (!page)
        return false;
    page->setBacking(nullptr);
    return true;
}

fnd::Ref<XTCachePage> XTCacheDiskCatalogFileStore::newCachePageLookupForRequest(XTCacheRequest& request)
{
    auto found = catalog_->file()->newIdentifierWithSearchCriteria(fnd::Ref<fnd::Object>::retain(&request));
    auto page = fnd::Ref<XTCachePage>::retain(dynamic_cast<XTCachePage*>(found.get()));
    if (!page)
        return nullptr;
    // A page on disk is whole: it comes with the memory that reads its block.
    if (!page->backing() && !allocCachePageBacking(page.get(), &request))
        return nullptr;
    return page;
}
